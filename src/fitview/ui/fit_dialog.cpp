/*
 * Sets up a fit run: fills the controls from the export and turns them into a fit_form. A new
 * group refills the optics through optics_of(), a new model rebuilds the parameter table, and
 * update_area() keeps the area label in step with both. Typed values live in the widgets alone
 * until read() parses them, stopping at the first field it cannot use. Runs, renames and
 * comparisons go out through the on_ callbacks, and show_sets() lists the sets. Rows of the group,
 * pixel and set lists serve as indices into their sources, so the orders must match.
 */
#include "fitview/ui/fit_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <map>
#include <string>

#include "fcs/settings_names.h"
#include "fitview/fit_sets.h"
#include "shell/number_format.h"
#include "text/field_text.h"

namespace velmora::fitview {

namespace {

// This order is the index used throughout the class: show_optics(), update_area() and
// model_changed() address entries by number, and read() pairs entry i with its i-th field pointer.
constexpr const char* optics_names[fit_dialog::optics_count] = {
    "a (um)", "w (um)", "wz (um)", "rx (um)", "ry (um)", "q2", "q3"};
// The order matches the header labels set in the constructor. The last three must stay adjacent,
// because loops run from start_column to upper_column and subtract to get an array index:
// lower_column is 3, so it takes slot 2 of the kept texts and slot 1 of the values in read().
enum column { name_column, free_column, start_column, lower_column, upper_column };

// NaN or infinity becomes an empty field, which field_number() reads back as NaN.
QString number_text(double v) {
    return std::isfinite(v) ? QString::fromStdString(shell::number_in_full(v)) : QString();
}

// A field's number, NaN when empty; none when it holds anything else.
std::optional<double> field_number(const QString& text) {
    // fit::none is returned as a value, so the optional is filled: a blank field is valid input
    // meaning "not given", while nullopt is left for text that does not parse.
    if (text.trimmed().isEmpty()) return fit::none;
    return text::to_number(text.toStdString());
}

// The object name takes the part before the first space, so "wz (um)" gives optics_wz. The
// accessible name keeps the unit and is what read() puts in its messages.
QLineEdit* entry(QWidget* parent, const QString& accessible) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("optics_") + accessible.section(QLatin1Char(' '), 0, 0));
    e->setAccessibleName(accessible);
    e->setMaximumWidth(110);
    return e;
}

}  // namespace

// `m` must not be null, since its groups and path are read here. groups_ is filled once and not
// changed afterwards, which keeps its indices equal to the rows of the group box.
fit_dialog::fit_dialog(std::shared_ptr<const model::export_model> m, QWidget* parent)
    : QWidget(parent, Qt::Window), owner_(m), groups_(fit_groups(*m)) {
    setObjectName(QStringLiteral("fit_dialog"));
    setAccessibleName(QStringLiteral("Fit"));
    setWindowTitle(QStringLiteral("Fit - ") +
                   QString::fromStdString(m->path().filename().string()));
    auto* layout = new QVBoxLayout(this);

    auto* model_row = new QHBoxLayout;
    model_row->addWidget(new QLabel(QStringLiteral("Group"), this));
    group_ = new QComboBox(this);
    group_->setObjectName(QStringLiteral("fit_group_box"));
    group_->setAccessibleName(QStringLiteral("group"));
    for (fcs::group g : groups_) group_->addItem(QString::fromUtf8(fcs::group_name(g).data()));
    model_row->addWidget(group_);
    model_row->addWidget(new QLabel(QStringLiteral("Components"), this));
    components_ = new QSpinBox(this);
    components_->setObjectName(QStringLiteral("fit_components_box"));
    components_->setAccessibleName(QStringLiteral("components"));
    components_->setRange(1, 3);
    model_row->addWidget(components_);
    flow_ = new QCheckBox(QStringLiteral("Flow"), this);
    triplet_ = new QCheckBox(QStringLiteral("Triplet"), this);
    three_d_ = new QCheckBox(QStringLiteral("3-D"), this);
    for (QCheckBox* b : {flow_, triplet_, three_d_}) {
        b->setAccessibleName(b->text());
        model_row->addWidget(b);
    }
    flow_->setObjectName(QStringLiteral("fit_flow_box"));
    triplet_->setObjectName(QStringLiteral("fit_triplet_box"));
    three_d_->setObjectName(QStringLiteral("fit_three_d_box"));
    model_row->addStretch(1);
    layout->addLayout(model_row);

    params_ = new QTableWidget(0, 5, this);
    params_->setObjectName(QStringLiteral("fit_parameter_table"));
    params_->setAccessibleName(QStringLiteral("parameter table"));
    params_->setHorizontalHeaderLabels({QStringLiteral("Parameter"), QStringLiteral("Free"),
                                        QStringLiteral("Start"), QStringLiteral("Lower"),
                                        QStringLiteral("Upper")});
    params_->verticalHeader()->setVisible(false);
    params_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    params_->setToolTip(QStringLiteral(
        "In the export's units (D in m2/s, v in m/s). An empty start comes from each curve, an "
        "empty bound is the parameter's own."));
    layout->addWidget(params_, 1);

    auto* optics_box = new QGroupBox(QStringLiteral("Optics"), this);
    optics_box->setAccessibleName(QStringLiteral("optics"));
    auto* optics_grid = new QGridLayout(optics_box);
    for (int i = 0; i < optics_count; ++i) {
        const QString name = QString::fromLatin1(optics_names[i]);
        optics_[static_cast<std::size_t>(i)] = entry(optics_box, name);
        optics_grid->addWidget(new QLabel(name, optics_box), 0, i);
        optics_grid->addWidget(optics_[static_cast<std::size_t>(i)], 1, i);
        // update_area() writes to area_, created further down, so no entry may be given a text
        // before that; the first values arrive through group_changed() at the end.
        connect(optics_[static_cast<std::size_t>(i)], &QLineEdit::textChanged, this,
                [this] { update_area(); });
    }
    area_ = new QLabel(optics_box);
    area_->setObjectName(QStringLiteral("fit_area_label"));
    area_->setAccessibleName(QStringLiteral("observation area"));
    optics_grid->addWidget(area_, 2, 0, 1, optics_count);
    missing_ = new QLabel(optics_box);
    missing_->setObjectName(QStringLiteral("fit_missing_label"));
    missing_->setAccessibleName(QStringLiteral("missing settings"));
    missing_->setWordWrap(true);
    missing_->setStyleSheet(QStringLiteral("color: #b00020;"));
    optics_grid->addWidget(missing_, 3, 0, 1, optics_count);
    // The settings the export lacks, to type; a and w follow them.
    settings_row_ = new QHBoxLayout;
    optics_grid->addLayout(settings_row_, 4, 0, 1, optics_count);
    layout->addWidget(optics_box);

    auto* run_row = new QHBoxLayout;
    run_row->addWidget(new QLabel(QStringLiteral("Pixels"), this));
    pixels_ = new QComboBox(this);
    pixels_->setObjectName(QStringLiteral("fit_pixels_box"));
    pixels_->setAccessibleName(QStringLiteral("pixels"));
    for (const pixel_choice_entry& e : pixel_choices())
        pixels_->addItem(QString::fromUtf8(e.label.data(), static_cast<qsizetype>(e.label.size())));
    run_row->addWidget(pixels_);
    weighted_ = new QCheckBox(QStringLiteral("Weight by SD"), this);
    weighted_->setObjectName(QStringLiteral("fit_weighted_box"));
    weighted_->setAccessibleName(weighted_->text());
    weighted_->setChecked(true);
    run_row->addWidget(weighted_);
    export_start_ = new QCheckBox(QStringLiteral("Start from the export's fit"), this);
    export_start_->setObjectName(QStringLiteral("fit_export_start_box"));
    export_start_->setAccessibleName(export_start_->text());
    export_start_->setToolTip(QStringLiteral(
        "Free parameters start from the export's fit of each pixel where it has one"));
    run_row->addWidget(export_start_);
    run_row->addStretch(1);
    run_ = new QPushButton(QStringLiteral("&Run"), this);
    run_->setObjectName(QStringLiteral("fit_run_btn"));
    // Spelled out because text() would bring the mnemonic's ampersand along.
    run_->setAccessibleName(QStringLiteral("Run"));
    run_->setToolTip(QStringLiteral("Fit the chosen pixels (Alt+R)"));
    run_row->addWidget(run_);
    average_ = new QPushButton(QStringLiteral("Fit &average"), this);
    average_->setObjectName(QStringLiteral("fit_average_btn"));
    average_->setAccessibleName(QStringLiteral("Fit average"));
    average_->setToolTip(
        QStringLiteral("Fit the mean curve of the chosen pixels, SD / sqrt(n) of their curves "
                       "as its SD (Alt+A)"));
    run_row->addWidget(average_);
    layout->addLayout(run_row);
    average_text_ = new QLabel(this);
    average_text_->setObjectName(QStringLiteral("fit_average_label"));
    average_text_->setAccessibleName(QStringLiteral("average fit"));
    average_text_->setWordWrap(true);
    average_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    average_text_->setVisible(false);
    layout->addWidget(average_text_);

    auto* sets_box = new QGroupBox(QStringLiteral("Fit sets"), this);
    sets_box->setAccessibleName(QStringLiteral("fit sets"));
    auto* sets_layout = new QGridLayout(sets_box);
    sets_ = new QListWidget(sets_box);
    sets_->setObjectName(QStringLiteral("fit_set_list"));
    sets_->setAccessibleName(QStringLiteral("fit set list"));
    sets_->setToolTip(QStringLiteral("The set chosen here is drawn in a fit report"));
    sets_->setMaximumHeight(90);
    sets_layout->addWidget(sets_, 0, 0, 1, 3);
    name_ = new QLineEdit(sets_box);
    name_->setObjectName(QStringLiteral("fit_name_entry"));
    name_->setAccessibleName(QStringLiteral("fit set name"));
    sets_layout->addWidget(name_, 1, 0);
    rename_ = new QPushButton(QStringLiteral("Re&name"), sets_box);
    rename_->setObjectName(QStringLiteral("fit_rename_btn"));
    rename_->setAccessibleName(QStringLiteral("Rename"));
    rename_->setToolTip(QStringLiteral("Give the chosen set the name typed (Alt+N)"));
    sets_layout->addWidget(rename_, 1, 1);
    compare_ = new QPushButton(QStringLiteral("&Compare"), sets_box);
    compare_->setObjectName(QStringLiteral("fit_compare_btn"));
    compare_->setAccessibleName(QStringLiteral("Compare"));
    compare_->setToolTip(QStringLiteral("Compare the fit sets of the group (Alt+C)"));
    sets_layout->addWidget(compare_, 1, 2);
    layout->addWidget(sets_box);

    // Connected after the boxes are filled, so that adding the first group, which makes it
    // current, does not run a handler on a half-built window. The first group_changed() is
    // therefore called by hand below.
    connect(group_, &QComboBox::currentIndexChanged, this, [this] { group_changed(); });
    connect(components_, &QSpinBox::valueChanged, this, [this] { model_changed(); });
    for (QCheckBox* b : {flow_, triplet_, three_d_})
        connect(b, &QCheckBox::toggled, this, [this] { model_changed(); });
    connect(run_, &QPushButton::clicked, this, [this] {
        if (on_run) on_run();
    });
    connect(average_, &QPushButton::clicked, this, [this] {
        if (on_average) on_average();
    });
    connect(compare_, &QPushButton::clicked, this, [this] {
        if (on_compare) on_compare();
    });
    connect(rename_, &QPushButton::clicked, this, [this] {
        // currentRow() is -1 when no set is chosen, which the cast would turn into a huge index.
        if (on_rename && sets_->currentRow() >= 0)
            on_rename(static_cast<std::size_t>(sets_->currentRow()), name_->text());
    });
    connect(sets_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0) return;
        // The name is cut from the row text, so this separator has to be the one show_sets()
        // writes: "A  (B, 12 of 20 pixels valid)" gives "A".
        name_->setText(sets_->item(row)->text().section(QStringLiteral("  ("), 0, 0));
        if (on_choose) on_choose(static_cast<std::size_t>(row));
    });

    group_changed();
    show_sets(nullptr);
    resize(620, 640);
}

// Refills what depends on the group. Values typed for lacking settings are dropped with their
// entries, while wz and any filled q2 and q3 stay.
void fit_dialog::group_changed() {
    const int index = group_->currentIndex();
    if (index < 0) {
        missing_->setText(QStringLiteral("The export has no fit table to fit the curves of."));
        run_->setEnabled(false);
        model_changed();
        return;
    }
    const auto m = owner_.lock();
    if (!m) return;  // another export is loaded: the dialog refuses to run
    const optics_start o = optics_of(*m, groups_[static_cast<std::size_t>(index)]);
    // takeAt() hands over the layout item but does not delete the widget in it, so both are
    // deleted. The closing stretch has no widget, and deleting a null pointer does nothing.
    while (QLayoutItem* item = settings_row_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These pointers now name deleted widgets, so they must go before settings_typed() or
    // setting_entry() walks the list again.
    setting_entries_.clear();
    for (fcs::quantity q : o.lacking) {
        const QString name = QString::fromUtf8(fcs::display_name(q).data());
        settings_row_->addWidget(new QLabel(name, this));
        auto* e = new QLineEdit(this);
        e->setObjectName(QStringLiteral("fit_setting_entry"));
        e->setAccessibleName(name);
        e->setMaximumWidth(80);
        settings_row_->addWidget(e);
        setting_entries_.emplace_back(q, e);
        connect(e, &QLineEdit::textChanged, this, [this] { settings_typed(); });
    }
    settings_row_->addStretch(1);
    show_optics(o);
    model_changed();
}

// Recomputes the optics at each change of a setting's text. It calls show_optics() rather than
// group_changed(), which would delete the very entry being typed in. The list is built afresh, so
// a setting whose text no longer parses drops out of the calculation.
void fit_dialog::settings_typed() {
    const int index = group_->currentIndex();
    const auto m = owner_.lock();
    if (index < 0 || !m) return;
    std::vector<typed_setting> typed;
    for (const auto& [q, e] : setting_entries_) {
        const std::string text = e->text().toStdString();
        const std::optional<double> v =
            q == fcs::quantity::binning ? fcs::parse_binning(text) : text::to_number(text);
        if (v) typed.emplace_back(q, *v);
    }
    show_optics(optics_of(*m, groups_[static_cast<std::size_t>(index)], typed));
}

// Writes a, w, rx and ry over whatever the entries held, typed values included, and blanks a or w
// when `o` has none. wz is left alone, and q2 and q3 get 1 only when empty, the same value read()
// puts in for an empty one.
void fit_dialog::show_optics(const optics_start& o) {
    optics_[0]->setText(o.a ? number_text(*o.a) : QString());
    optics_[1]->setText(o.w ? number_text(*o.w) : QString());
    optics_[3]->setText(number_text(o.rx));
    optics_[4]->setText(number_text(o.ry));
    if (optics_[5]->text().isEmpty()) optics_[5]->setText(QStringLiteral("1"));
    if (optics_[6]->text().isEmpty()) optics_[6]->setText(QStringLiteral("1"));
    // The settings' values in full, shown from their first digit.
    for (QLineEdit* e : optics_) e->setCursorPosition(0);
    // read() appends this text to its message when a or w is empty, so it has to be cleared, not
    // just hidden, once nothing is missing.
    missing_->setText(o.missing.empty() ? QString() : QString::fromStdString(o.missing));
    missing_->setVisible(!o.missing.empty());
}

// Leaves the optics at their defaults; update_area() fills in those it needs leniently, read()
// fills them with error reports.
fit::model fit_dialog::read_model() const {
    fit::model m;
    m.components = components_->value();
    m.flow = flow_->isChecked();
    m.triplet = triplet_->isChecked();
    m.three_d = three_d_->isChecked();
    return m;
}

// Rebuilds the table with one row for each parameter in_model() accepts, in the order of
// fit::param. Texts and check marks are carried over by name, because row numbers shift when a
// parameter comes or goes.
void fit_dialog::model_changed() {
    // What was typed for a parameter stays while it is in the model, and comes back with it.
    std::map<QString, std::array<QString, 4>> typed;
    // Read before setRowCount(0), which deletes the items holding these texts. Slot 0 is the check
    // mark as 1 or 0, slots 1 to 3 are start, lower and upper.
    for (int r = 0; r < params_->rowCount(); ++r) {
        const QString name = params_->item(r, name_column)->text();
        typed[name] = {
            params_->item(r, free_column)->checkState() == Qt::Checked ? QStringLiteral("1")
                                                                       : QStringLiteral("0"),
            params_->item(r, start_column)->text(), params_->item(r, lower_column)->text(),
            params_->item(r, upper_column)->text()};
    }
    const fit::model m = read_model();
    params_->setRowCount(0);
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const auto p = static_cast<fit::param>(j);
        if (!fit::in_model(m, p)) continue;
        const int r = params_->rowCount();
        params_->insertRow(r);
        const QString name = QString::fromUtf8(fit::param_name(p).data());
        auto* name_item = new QTableWidgetItem(name);
        // Not editable: the name is the key by which texts are carried over and read() finds the
        // parameter.
        name_item->setFlags(Qt::ItemIsEnabled);
        params_->setItem(r, name_column, name_item);
        auto* free_item = new QTableWidgetItem;
        free_item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A parameter new to the table starts free, with empty start and bounds.
        const auto kept = typed.find(name);
        free_item->setCheckState(kept == typed.end() || kept->second[0] == QLatin1String("1")
                                     ? Qt::Checked
                                     : Qt::Unchecked);
        free_item->setData(Qt::AccessibleTextRole, name + QStringLiteral(" free"));
        params_->setItem(r, free_column, free_item);
        for (int c = start_column; c <= upper_column; ++c) {
            auto* item =
                new QTableWidgetItem(kept == typed.end() ? QString() : kept->second[c - 1]);
            params_->setItem(r, c, item);
        }
    }
    // Disabled rather than cleared, so the text is there again when the option returns.
    optics_[2]->setEnabled(m.three_d);
    optics_[5]->setEnabled(m.components >= 2);
    optics_[6]->setEnabled(m.components >= 3);
    // Toggling 3-D changes the label's quantity and unit without changing an entry's text, so
    // textChanged would not trigger this.
    update_area();
}

// Runs while the user types, so it reports no errors: an unreadable entry counts like an empty
// one. When observation_size() gives no value, the label names what is needed, with 3-D on "V_eff:
// needs a and w and wz".
void fit_dialog::update_area() {
    fit::model m = read_model();
    const auto value = [&](int i) {
        return field_number(optics_[static_cast<std::size_t>(i)]->text()).value_or(fit::none);
    };
    m.optics.a = value(0);
    m.optics.w = value(1);
    m.optics.wz = value(2);
    const std::optional<double> size = observation_size(m);
    const QString name = m.three_d ? QStringLiteral("V_eff") : QStringLiteral("A_eff");
    const QString unit = m.three_d ? QStringLiteral("um3") : QStringLiteral("um2");
    area_->setText(size ? name + QStringLiteral(" = ") +
                              QString::fromStdString(shell::number_to_digits(*size, 4)) +
                              QLatin1Char(' ') + unit
                        : name + QStringLiteral(": needs a and w") +
                              (m.three_d ? QStringLiteral(" and wz") : QString()));
}

// Fills a local form and returns it once the group, the optics and the parameters have passed in
// that order, so a failure yields no partial form. `error` may be null.
std::optional<fit_form> fit_dialog::read(QString* error) const {
    const auto fail = [&](const QString& text) -> std::optional<fit_form> {
        if (error) *error = text;
        return std::nullopt;
    };
    fit_form form;
    const int g = group_->currentIndex();
    if (g < 0) return fail(QStringLiteral("The export has no fit table to fit the curves of."));
    form.in = groups_[static_cast<std::size_t>(g)];
    form.model = read_model();
    // In the order of optics_names. The pointers lead into form.model, so read_model() has to be
    // assigned first; assigning it later would overwrite the parsed values.
    double* fields[optics_count] = {
        &form.model.optics.a,  &form.model.optics.w,  &form.model.optics.wz, &form.model.optics.rx,
        &form.model.optics.ry, &form.model.optics.q2, &form.model.optics.q3};
    for (int i = 0; i < optics_count; ++i) {
        const QLineEdit* e = optics_[static_cast<std::size_t>(i)];
        const std::optional<double> v = field_number(e->text());
        if (!v) return fail(e->accessibleName() + QStringLiteral(" is not a number: ") + e->text());
        *fields[i] = *v;
    }
    // An empty separation or brightness is the neutral one; an empty a or w is missing.
    for (int i : {3, 4}) {
        if (std::isnan(*fields[i])) *fields[i] = 0.0;
    }
    for (int i : {5, 6}) {
        if (std::isnan(*fields[i])) *fields[i] = 1.0;
    }
    // The wz entry is disabled without 3-D, so an empty one is normal there and becomes 0 instead
    // of staying NaN.
    if (!form.model.three_d && std::isnan(form.model.optics.wz)) form.model.optics.wz = 0.0;
    for (int i : {0, 1}) {
        if (std::isnan(*fields[i])) {
            return fail(
                QStringLiteral("The fit needs ") +
                optics_[static_cast<std::size_t>(i)]->accessibleName() +
                (missing_->text().isEmpty() ? QString() : QStringLiteral(": ") + missing_->text()));
        }
    }
    // Parameters outside the model have no row and keep the defaults of form.params. The items are
    // used without null checks because model_changed() fills all five cells of a row.
    for (int r = 0; r < params_->rowCount(); ++r) {
        const QString name = params_->item(r, name_column)->text();
        // The table's names were written from fit::param_name(), so the search ends on a match
        // before j reaches param_count.
        std::size_t j = 0;
        while (j < fit::param_count &&
               QString::fromUtf8(fit::param_name(static_cast<fit::param>(j)).data()) != name)
            ++j;
        fit::param_setting& s = form.params[j];
        s.free = params_->item(r, free_column)->checkState() == Qt::Checked;
        double* values[3] = {&s.start, &s.lower, &s.upper};
        // An empty cell is stored as NaN. For an unreadable one the column header goes into the
        // message: x typed under Upper ends in "upper is not a number: x".
        for (int c = start_column; c <= upper_column; ++c) {
            const QString text = params_->item(r, c)->text();
            const std::optional<double> v = field_number(text);
            if (!v) {
                return fail(name + QLatin1Char(' ') +
                            params_->horizontalHeaderItem(c)->text().toLower() +
                            QStringLiteral(" is not a number: ") + text);
            }
            *values[c - start_column] = *v;
        }
        // A fixed parameter is stored once for the set, not per pixel: it needs its value.
        if (!s.free && std::isnan(s.start))
            return fail(name + QStringLiteral(" is fixed: give its start value"));
    }
    form.weighted = weighted_->isChecked();
    form.start_from_export = export_start_->isChecked();
    // A current index of -1 counts as the first choice.
    form.pixels =
        pixel_choices()[static_cast<std::size_t>(std::max(0, pixels_->currentIndex()))].choice;
    return form;
}

// Rebuilds the list with row i standing for entries()[i], the index on_rename and on_choose pass
// on. Null leaves the list empty and the set controls disabled.
void fit_dialog::show_sets(const fit_sets* sets) {
    // clear() and setCurrentRow() would otherwise emit currentRowChanged and call on_choose as if
    // the user had picked a set. With the signal held back, name_ is filled by hand below.
    const QSignalBlocker quiet(sets_);
    sets_->clear();
    if (sets) {
        for (const fit_entry& e : sets->entries()) {
            std::size_t valid = 0;
            for (std::size_t i = 0; i < e.set->pixels; ++i) valid += e.set->valid(i) ? 1 : 0;
            sets_->addItem(QString::fromStdString(e.table) + QStringLiteral("  (") +
                           QString::fromUtf8(fcs::group_name(e.in).data()) + QStringLiteral(", ") +
                           QString::number(valid) + QStringLiteral(" of ") +
                           QString::number(e.fitted) + QStringLiteral(" pixels valid") +
                           (e.set->cancelled ? QStringLiteral(", cancelled") : QString()) +
                           QLatin1Char(')'));
        }
        if (sets->shown) {
            sets_->setCurrentRow(static_cast<int>(*sets->shown));
            name_->setText(QString::fromStdString(sets->entries()[*sets->shown].table));
        }
    }
    const bool any = sets && !sets->entries().empty();
    rename_->setEnabled(any);
    compare_->setEnabled(any);
    name_->setEnabled(any);
}

}  // namespace velmora::fitview
