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

#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "model/export_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora::maps {

class filter_dialog : public QWidget {
    Q_OBJECT
public:
    // A window of `parent` listing the names of `columns`, then the available `further` names,
    // filled from `current`; a further name that cannot be computed is listed greyed, its
    // tooltip saying what it lacks.
    filter_dialog(const fcs::col_map& columns, const fcs::pixel_filter& current, QWidget* parent,
                  const std::vector<model::export_model::further_name>& further = {});

    // The filter the fields describe, or none with `error` telling which field cannot be used.
    std::optional<fcs::pixel_filter> read(QString* error) const;

    // Reads the fields and hands the filter to on_apply, or reports the bad field.
    void apply();
    void set_status(const QString& text);

    std::function<void(const fcs::pixel_filter&)> on_apply;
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
