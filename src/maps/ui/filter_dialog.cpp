/*
 * Shows a window with a minimum and a maximum field for each parameter and turns their texts into
 * a pixel filter. The constructor fills rows_, which the lookups and read later walk in the same
 * order. The window keeps no copy of the filter it was opened with: the fields and the check box
 * are the only state. The buttons, Enter and the check box lead to apply, which calls read and
 * passes the result to on_apply or the message to report_error. The owner sets on_apply after
 * construction.
 */
#include "maps/ui/filter_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <tuple>

#include "curves/lag_window.h"
#include "shell/ui/dialogs.h"

namespace velmora::maps {

namespace {

// The accessible text, such as "minimum of" and the parameter name, doubles as the object name, so
// one field can be found among many. An absent bound goes through bound_text too, and the
// placeholder shows whenever the field is blank.
QLineEdit* bound_field(QWidget* parent, const QString& accessible,
                       const std::optional<double>& value) {
    auto* e = new QLineEdit(QString::fromStdString(fcs::bound_text(value)), parent);
    e->setObjectName(accessible);
    e->setAccessibleName(accessible);
    e->setPlaceholderText(QStringLiteral("none"));
    e->setMaximumWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14);
    return e;
}

}  // namespace

filter_dialog::filter_dialog(const fcs::col_map& columns, const fcs::pixel_filter& current,
                             QWidget* parent,
                             const std::vector<model::export_model::further_name>& further)
    : QWidget(parent, Qt::Window) {
    // Closing destroys the window, so a plain pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("filter_dialog"));
    setWindowTitle(QStringLiteral("Filter"));
    setAccessibleName(QStringLiteral("Filter"));
    // A default that the owner can replace, as the member is public.
    report_error = shell::desktop_dialogs().error;

    auto* outer = new QVBoxLayout(this);
    auto* note = new QLabel(
        QStringLiteral("Pixels outside any range count as not valid. Bounds are inclusive; "
                       "leave a field blank for no bound."),
        this);
    note->setWordWrap(true);
    outer->addWidget(note);

    auto* table = new QWidget(this);
    auto* grid = new QGridLayout(table);
    grid->addWidget(new QLabel(QStringLiteral("<b>Parameter</b>"), table), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("<b>Minimum</b>"), table), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("<b>Maximum</b>"), table), 0, 2);
    // An empty missing text means the parameter can be used; names from columns get that, while a
    // further name brings its own reason.
    struct listed {
        std::string name;
        std::string missing;
    };
    std::vector<listed> names;
    for (const auto& entry : columns) names.push_back({entry.first, {}});
    for (const auto& f : further) names.push_back({f.name, f.missing});
    // Row 0 of the layout holds the headings. After the loop r is one past the last parameter, and
    // the stretch set there takes the spare height so that the rows stay together at the top.
    int r = 1;
    for (const auto& [name_text, missing] : names) {
        const QString name = QString::fromStdString(name_text);
        // Null when the current filter has no range for this name; both fields then start without
        // a bound.
        const fcs::param_range* range = current.range_of(name_text);
        auto* label = new QLabel(name.isEmpty() ? QStringLiteral("(no name)") : name, table);
        // Without this, QLabel would guess the format, and a name that looks like markup would be
        // rendered instead of shown as it is.
        label->setTextFormat(Qt::PlainText);
        row entry{name,
                  bound_field(table, QStringLiteral("minimum of ") + name,
                              range ? range->min : std::nullopt),
                  bound_field(table, QStringLiteral("maximum of ") + name,
                              range ? range->max : std::nullopt)};
        label->setBuddy(entry.min);
        // Disabling only stops editing. The row still joins rows_, so read takes its bounds along
        // and a range already set on this parameter survives Apply.
        if (!missing.empty()) {
            const QString why = QString::fromStdString(missing);
            for (QWidget* w : std::initializer_list<QWidget*>{label, entry.min, entry.max}) {
                w->setEnabled(false);
                w->setToolTip(why);
            }
        }
        grid->addWidget(label, r, 0);
        grid->addWidget(entry.min, r, 1);
        grid->addWidget(entry.max, r, 2);
        for (QLineEdit* e : {entry.min, entry.max}) {
            connect(e, &QLineEdit::returnPressed, this, &filter_dialog::apply);
        }
        rows_.push_back(entry);
        ++r;
    }
    grid->setRowStretch(r, 1);
    // A workbook may carry many parameters; the list scrolls rather than outgrow the screen.
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(table);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);

    use_box_ = new QCheckBox(QStringLiteral("Use filter"), this);
    use_box_->setObjectName(QStringLiteral("use_filter_box"));
    use_box_->setAccessibleName(QStringLiteral("Use filter"));
    use_box_->setChecked(current.enabled);
    // The clicked signal, unlike toggled, is not emitted by setChecked, so setting the box from
    // code applies nothing.
    connect(use_box_, &QCheckBox::clicked, this, &filter_dialog::apply);
    outer->addWidget(use_box_);

    auto* buttons = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("filter_dialog_status"));
    status_->setAccessibleDescription(QStringLiteral("filter status"));
    apply_btn_ = new QPushButton(QStringLiteral("Apply"), this);
    apply_btn_->setObjectName(QStringLiteral("filter_apply_btn"));
    apply_btn_->setAutoDefault(false);
    connect(apply_btn_, &QPushButton::clicked, this, &filter_dialog::apply);
    auto* close_btn = new QPushButton(QStringLiteral("Close"), this);
    close_btn->setObjectName(QStringLiteral("filter_close_btn"));
    close_btn->setAutoDefault(false);
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(status_, 1);
    buttons->addWidget(apply_btn_);
    buttons->addWidget(close_btn);
    outer->addLayout(buttons);
    // The height grows with the rows up to a limit: 5 rows give 270, while 18 would give 660 and
    // are cut to 640, where the scroll area takes over.
    resize(420, std::min(120 + 30 * static_cast<int>(rows_.size()), 640));
}

// Compares the exact name, case included, and returns the first match.
QLineEdit* filter_dialog::min_entry(const QString& name) const {
    for (const row& r : rows_) {
        if (r.name == name) return r.min;
    }
    return nullptr;
}

QLineEdit* filter_dialog::max_entry(const QString& name) const {
    for (const row& r : rows_) {
        if (r.name == name) return r.max;
    }
    return nullptr;
}

// Stops at the first field or pair that fails, so one message names one problem. The ranges are
// read whether or not the box is checked, which lets a switched-off filter keep its bounds.
std::optional<fcs::pixel_filter> filter_dialog::read(QString* error) const {
    fcs::pixel_filter filter;
    filter.enabled = use_box_->isChecked();
    for (const row& r : rows_) {
        const fcs::bound_entry lo = fcs::parse_bound(r.min->text().toStdString());
        const fcs::bound_entry hi = fcs::parse_bound(r.max->text().toStdString());
        // Pairs each parsed bound with its field and its word, so both share one message; the
        // minimum is reported first when both are bad.
        for (const auto& [entry, field, which] :
             {std::tuple{lo, r.min, "minimum"}, std::tuple{hi, r.max, "maximum"}}) {
            if (entry.ok) continue;
            // A caller that only wants to know whether the fields are usable may pass null.
            if (error) {
                *error = QStringLiteral("The %1 of %2, \"%3\", %4.")
                             .arg(QLatin1String(which), r.name, field->text(),
                                  QString::fromUtf8(fcs::bound_problem_text(entry.problem)));
                // On a desktop that writes a decimal comma, "0,5" is what the user meant.
                const QByteArray typed = field->text().toUtf8();
                const auto point = QLocale().decimalPoint() == QLatin1Char(',')
                                       ? curves::with_decimal_point(typed.toStdString())
                                       : std::nullopt;
                if (point) {
                    *error += QStringLiteral(" Write it with a point: %1.")
                                  .arg(QString::fromStdString(*point));
                }
            }
            return std::nullopt;
        }
        // One bound alone cannot contradict itself. Equal bounds are accepted: 2 and 2 let exactly
        // 2 pass, as both ends are inclusive.
        if (lo.value && hi.value && *lo.value > *hi.value) {
            if (error) {
                *error = QStringLiteral(
                             "The minimum of %1, %2, is above its maximum, %3: no pixel could "
                             "pass.")
                             .arg(r.name, r.min->text().trimmed(), r.max->text().trimmed());
            }
            return std::nullopt;
        }
        // A row with both fields blank adds no range, while a blank minimum with a maximum of 5
        // adds one that is open below.
        if (lo.value || hi.value)
            filter.ranges.push_back({r.name.toStdString(), lo.value, hi.value});
    }
    return filter;
}

void filter_dialog::apply() {
    QString error;
    const auto filter = read(&error);
    if (!filter) {
        // Called without a check, so report_error must hold a function whenever the window is in
        // use.
        report_error(this, QStringLiteral("Filter"), error);
        return;
    }
    // Calling an empty std::function throws, so a filter read before on_apply is set goes nowhere.
    if (on_apply) on_apply(*filter);
}

void filter_dialog::set_status(const QString& text) { status_->setText(text); }

}  // namespace velmora::maps
