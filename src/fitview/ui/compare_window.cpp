/*
 * Shows a finished fit_comparison as two read-only tables and a button. The constructor builds
 * everything from the comparison it is given and keeps no reference to it, so the window stays as
 * it was when opened, whatever is fitted later. The button does no work of its own but calls
 * on_map, which the opener sets after construction.
 */
#include "fitview/ui/compare_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "shell/number_format.h"

namespace velmora::fitview {

namespace {

// A median or ratio that is NaN or infinite shows as a dash.
QString number(double v) {
    return std::isfinite(v) ? QString::fromStdString(shell::number_to_digits(v, 4))
                            : QStringLiteral("-");
}

// Takes a fraction, not a percentage: 0.25 shows as "25 %".
QString share(double v) {
    return std::isfinite(v) ? QString::fromStdString(shell::number_to_digits(100.0 * v, 3)) +
                                  QStringLiteral(" %")
                            : QStringLiteral("-");
}

// Starts without rows; the headings alone fix the number of columns, so rows added later must give
// their cells in the same order.
QTableWidget* table(QWidget* parent, const char* name, const QString& accessible,
                    const QStringList& headings) {
    auto* t = new QTableWidget(0, static_cast<int>(headings.size()), parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setAccessibleName(accessible);
    t->setHorizontalHeaderLabels(headings);
    t->verticalHeader()->setVisible(false);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return t;
}

// The row count before the insertion is the index of the new row. The table takes ownership of the
// items.
void put_row(QTableWidget* t, const QStringList& cells) {
    const int r = t->rowCount();
    t->insertRow(r);
    for (int c = 0; c < cells.size(); ++c) t->setItem(r, c, new QTableWidgetItem(cells[c]));
}

}  // namespace

// The Qt::Window flag makes this a window of its own although it has a parent, which still owns
// it: it is destroyed with the parent if not closed before.
compare_window::compare_window(const QString& file, const fit_comparison& c, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("compare_fits_window"));
    setAccessibleName(QStringLiteral("Compare fits"));
    setWindowTitle(QStringLiteral("Compare fits - ") + file);
    auto* layout = new QVBoxLayout(this);

    // One column per parameter any set holds, in the order the sets give them.
    QStringList params;
    for (const set_comparison& s : c.sets)
        for (const median_value& m : s.medians)
            if (!params.contains(QString::fromStdString(m.param)))
                params << QString::fromStdString(m.param);
    QStringList headings{QStringLiteral("Fit set"), QStringLiteral("Valid pixels"),
                         QStringLiteral("Preferred by"), QStringLiteral("Preferred by BIC")};
    for (const QString& p : params) headings << QStringLiteral("median ") + p;
    layout->addWidget(new QLabel(
        QStringLiteral("Per pixel the lower AICc (and, apart, the lower BIC); %1 pixels are "
                       "fitted validly by every set.")
            .arg(c.compared),
        this));
    sets_ = table(this, "compare_set_table", QStringLiteral("fit set table"), headings);
    for (const set_comparison& s : c.sets) {
        QStringList cells{QString::fromStdString(s.table), QString::number(s.valid),
                          share(s.preferring), share(s.preferring_bic)};
        // Walks the parameters in heading order, not in the set's own, so that each median lands
        // under its heading. If one set holds A and B and another only A, the second shows a dash
        // under B.
        for (const QString& p : params) {
            QString cell = QStringLiteral("-");
            for (const median_value& m : s.medians)
                if (QString::fromStdString(m.param) == p) cell = number(m.median);
            cells << cell;
        }
        put_row(sets_, cells);
    }
    layout->addWidget(sets_, 1);

    layout->addWidget(new QLabel(QStringLiteral("Against the export's own fit"), this));
    versus_ = table(
        this, "compare_export_table", QStringLiteral("export fit table"),
        {QStringLiteral("Fit set"), QStringLiteral("Parameter"), QStringLiteral("Median ratio"),
         QStringLiteral("Agreeing to 1e-4"), QStringLiteral("Pixels")});
    // One row for each set and parameter compared with the export; a set with nothing to compare
    // adds no row.
    for (const set_comparison& s : c.sets) {
        for (const export_agreement& e : s.versus_export) {
            put_row(versus_,
                    {QString::fromStdString(s.table), QString::fromStdString(e.param),
                     number(e.median_ratio), share(e.agreeing), QString::number(e.pixels)});
        }
    }
    layout->addWidget(versus_, 1);

    // The ampersand makes Alt+M press the button, as the tooltip says; the accessible name leaves
    // it out.
    map_ = new QPushButton(QStringLiteral("Preferred model &map"), this);
    map_->setObjectName(QStringLiteral("compare_map_btn"));
    map_->setAccessibleName(QStringLiteral("Preferred model map"));
    map_->setToolTip(QStringLiteral("The set each pixel prefers, as a Grid (Alt+M)"));
    connect(map_, &QPushButton::clicked, this, [this] {
        // Tested at the click, as on_map may be unset; the button then does nothing.
        if (on_map) on_map();
    });
    layout->addWidget(map_, 0, Qt::AlignLeft);
    resize(680, 420);
}

}  // namespace velmora::fitview
