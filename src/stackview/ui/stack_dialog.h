// The Stack dialog: the correlator's settings beside the stack's mean image with the region drawn
// on it, and Correlate, which the command that opened the dialog runs.
#pragma once

#include <QDialog>
#include <functional>

#include "stackview/stack_form.h"

class QCheckBox;
class QFormLayout;
class QComboBox;
class QCustomPlot;
class QCPItemRect;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora::stackview {

class stack_dialog : public QDialog {
    Q_OBJECT
public:
    // "Stack - <file>" over `parent`, its fields filled from `form` and the image from `preview`.
    stack_dialog(QWidget* parent, stack_preview preview, const stack_form& form);

    // The fields as they stand, read once.
    stack_form form() const;
    const stack_preview& preview() const { return preview_; }

    // The field of a setting by the label the dialog shows it under ("Binning"), for tests.
    QLineEdit* field(const QString& label) const;
    QComboBox* list(const QString& label) const;
    QPushButton* correlate_button() const { return correlate_; }
    // What went wrong with the last Correlate, in the dialog's own red line; hidden when nothing.
    void show_problem(const QString& text);
    QString problem() const;

    // Run by Correlate.
    std::function<void()> on_correlate;
    // Asks for a stack's file under the given caption (the dark stack's); empty when none.
    std::function<QString(const QString& caption)> choose_file;

private:
    QLineEdit* add_field(QFormLayout* form, const QString& label, const std::string& text,
                         const QString& tip = {});
    QComboBox* add_list(QFormLayout* form, const QString& label, const QStringList& entries,
                        std::size_t current);
    void update_region();
    void update_enabled();

    stack_preview preview_;
    std::string path_;
    QCustomPlot* plot_ = nullptr;
    QCPItemRect* region_ = nullptr;
    QCheckBox* overlap_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* correlate_ = nullptr;
    QPushButton* choose_dark_ = nullptr;
    std::vector<std::pair<QString, QLineEdit*>> fields_;
    std::vector<std::pair<QString, QComboBox*>> lists_;
};

}  // namespace velmora::stackview
