// The Fit dialog: the group, the model, the parameter table, the optics and the pixels of a run,
// read once into a fitview::fit_form; and the fit sets made so far, to rename, to show in a fit
// report and to compare.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fitview/fit_form.h"
#include "model/export_model.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace velmora::fitview {

class fit_sets;

class fit_dialog : public QWidget {
    Q_OBJECT

public:
    // A window of `parent` over the export `m`, which it reads while it is built and as the
    // group changes (its optics).
    fit_dialog(std::shared_ptr<const model::export_model> m, QWidget* parent);

    // Whether the dialog was opened over `m`; it does not keep its export loaded.
    bool shows(const model::export_model* m) const {
        const auto owner = owner_.lock();
        return m && owner.get() == m;
    }

    // The form as the controls hold it; none with `error` naming the field that cannot be read.
    std::optional<fit_form> read(QString* error) const;

    // Lists the fit sets of `sets` (none: no set yet), selecting the one a fit report shows.
    void show_sets(const fit_sets* sets);

    std::function<void()> on_run;
    std::function<void()> on_average;
    std::function<void()> on_compare;
    std::function<void(std::size_t index, const QString& name)> on_rename;
    std::function<void(std::size_t index)> on_choose;

    QComboBox* group_box() const { return group_; }
    QSpinBox* components_box() const { return components_; }
    QCheckBox* flow_box() const { return flow_; }
    QCheckBox* triplet_box() const { return triplet_; }
    QCheckBox* three_d_box() const { return three_d_; }
    QTableWidget* parameter_table() const { return params_; }
    QLineEdit* optics_entry(int index) const { return optics_[static_cast<std::size_t>(index)]; }
    QLabel* missing_label() const { return missing_; }
    // The entry of a setting the export lacks, or null.
    QLineEdit* setting_entry(fcs::quantity q) const {
        for (const auto& [what, e] : setting_entries_)
            if (what == q) return e;
        return nullptr;
    }
    QLabel* area_label() const { return area_; }
    QComboBox* pixels_box() const { return pixels_; }
    QCheckBox* weighted_box() const { return weighted_; }
    QCheckBox* export_start_box() const { return export_start_; }
    QPushButton* run_button() const { return run_; }
    QPushButton* average_button() const { return average_; }
    // The fit of the mean curve last made, or what kept it from being made.
    QLabel* average_label() const { return average_text_; }
    QPushButton* compare_button() const { return compare_; }
    QListWidget* set_list() const { return sets_; }
    QLineEdit* name_entry() const { return name_; }
    QPushButton* rename_button() const { return rename_; }

    // The optics entries in the order a, w, wz, rx, ry, q2, q3.
    static constexpr int optics_count = 7;

private:
    void group_changed();
    void settings_typed();
    void show_optics(const optics_start& o);
    void model_changed();
    void update_area();
    fit::model read_model() const;

    std::weak_ptr<const model::export_model> owner_;
    std::vector<fcs::group> groups_;
    QComboBox* group_ = nullptr;
    QSpinBox* components_ = nullptr;
    QCheckBox* flow_ = nullptr;
    QCheckBox* triplet_ = nullptr;
    QCheckBox* three_d_ = nullptr;
    QTableWidget* params_ = nullptr;
    std::array<QLineEdit*, optics_count> optics_{};
    QLabel* missing_ = nullptr;
    QHBoxLayout* settings_row_ = nullptr;
    std::vector<std::pair<fcs::quantity, QLineEdit*>> setting_entries_;
    QLabel* area_ = nullptr;
    QComboBox* pixels_ = nullptr;
    QCheckBox* weighted_ = nullptr;
    QCheckBox* export_start_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* average_ = nullptr;
    QLabel* average_text_ = nullptr;
    QPushButton* compare_ = nullptr;
    QListWidget* sets_ = nullptr;
    QLineEdit* name_ = nullptr;
    QPushButton* rename_ = nullptr;
};

}  // namespace velmora::fitview
