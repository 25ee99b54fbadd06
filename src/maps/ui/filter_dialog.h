// The filter dialog: every fit parameter of the loaded workbook with an optional minimum and
// maximum, and the "Use filter" check box. Apply, Enter in a field and the check box hand the
// filter on; a field that is not a number, or not one a double can hold, and a minimum above its
// maximum are named in a message and nothing changes.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "workbook/pixel_filter.h"
#include "workbook/sheet_readers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora::maps {

class filter_dialog : public QWidget {
    Q_OBJECT
public:
    // A window of `parent` listing the names of `columns`, filled from `current`.
    filter_dialog(const workbook::col_map& columns, const workbook::pixel_filter& current,
                  QWidget* parent);

    // The filter the fields describe, or none with `error` telling which field cannot be used.
    std::optional<workbook::pixel_filter> read(QString* error) const;

    // Reads the fields and hands the filter to on_apply, or reports the bad field.
    void apply();
    void set_status(const QString& text);

    std::function<void(const workbook::pixel_filter&)> on_apply;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> report_error;

    QCheckBox* use_box() const { return use_box_; }
    QPushButton* apply_button() const { return apply_btn_; }
    QLabel* status_label() const { return status_; }
    // The fields of the parameter named `name`, or null.
    QLineEdit* min_entry(const QString& name) const;
    QLineEdit* max_entry(const QString& name) const;

private:
    struct row {
        QString name;
        QLineEdit* min;
        QLineEdit* max;
    };
    std::vector<row> rows_;
    QCheckBox* use_box_ = nullptr;
    QPushButton* apply_btn_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace velmora::maps
