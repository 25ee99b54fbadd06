/*
 * Shows a plot in a top-level window with a toolbar for the view and for saving, and a label that
 * follows the cursor. Toolbar presses change the plot's interaction settings, and mouse moves pass
 * through a replaceable formatter to the label. Going home restores the axis ranges stored by the
 * latest remember_home(), so that call belongs after the axes have been given their full view.
 * Saving goes through two replaceable hooks, one choosing path and format and one reporting a
 * failure.
 */
#include "curves/ui/figure_window.h"

#include <qcustomplot.h>

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSizePolicy>
#include <QToolBar>
#include <QVBoxLayout>
#include <exception>

#include "curves/ui/curve_layer.h"

namespace velmora::curves {

namespace {

// The parent is a plain QWidget here, so the cast decides whether there is a save note to add to
// the caption. Qt returns an empty path when the user cancels, and save() takes that as nothing to
// do.
save_choice desktop_save_chooser(QWidget* parent, const QString& filters) {
    QString selected;
    save_choice choice;
    QString caption = QStringLiteral("Save the figure");
    if (auto* fig = qobject_cast<figure_window*>(parent); fig && !fig->save_note().isEmpty()) {
        caption += QStringLiteral(" - ") + fig->save_note();
    }
    choice.path = QFileDialog::getSaveFileName(parent, caption, QString(), filters, &selected);
    choice.format = format_of_filter(selected);
    return choice;
}

QString default_readout(double x, double y) {
    return QStringLiteral("tau=%1  G=%2").arg(x, 0, 'g', 4).arg(y, 0, 'g', 4);
}

}  // namespace

figure_window::figure_window(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Closing deletes the window, so it must be created on the heap, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    choose_save_file = desktop_save_chooser;
    report_error = [](QWidget* p, const QString& title, const QString& text) {
        QMessageBox::critical(p, title, text);
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("figure_toolbar"));
    home_ = toolbar_->addAction(QStringLiteral("Home"), this, &figure_window::go_home);
    home_->setObjectName(QStringLiteral("home_action"));
    home_->setToolTip(QStringLiteral("Back to the full view"));
    pan_ = toolbar_->addAction(QStringLiteral("Pan"));
    pan_->setObjectName(QStringLiteral("pan_action"));
    pan_->setToolTip(QStringLiteral("Drag to move the view"));
    zoom_ = toolbar_->addAction(QStringLiteral("Zoom"));
    zoom_->setObjectName(QStringLiteral("zoom_action"));
    zoom_->setToolTip(QStringLiteral("Drag a rectangle to zoom into"));
    pan_->setCheckable(true);
    zoom_->setCheckable(true);
    // Pan and Zoom exclude each other, and a second press releases the mode.
    auto* modes = new QActionGroup(this);
    modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    modes->addAction(pan_);
    modes->addAction(zoom_);
    // The signal comes from a press, not from setChecked(), so code that checks an action itself
    // has to call set_drag_mode() as well.
    connect(modes, &QActionGroup::triggered, this, [this] { set_drag_mode(); });
    save_ = toolbar_->addAction(QStringLiteral("Save"), this, &figure_window::save);
    save_->setObjectName(QStringLiteral("save_action"));
    save_->setToolTip(QStringLiteral("Save the figure to a file"));

    // An empty widget that takes the spare width, which pushes the readout to the right end of the
    // toolbar.
    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    readout_label_ = new QLabel(toolbar_);
    readout_label_->setObjectName(QStringLiteral("readout_label"));
    readout_label_->setContentsMargins(4, 0, 8, 0);
    toolbar_->addWidget(readout_label_);

    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("canvas"));
    // This applies to plottables created later, so it is set before anything is drawn.
    plot_->setAutoAddPlottableToLegend(false);
    plot_->setNoAntialiasingOnDrag(true);
    layout->addWidget(toolbar_);
    layout->addWidget(plot_, 1);

    readout_ = default_readout;
    plot_->setMouseTracking(true);
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { show_readout(event->pos()); });
    // Reads both actions and the plot, so it has to wait until they exist.
    set_drag_mode();
    resize(640, 480);
}

QString figure_window::description() const {
    return QStringLiteral("Figure(%1x%2)").arg(width()).arg(height());
}

// An empty function brings the default back, so show_readout() can call readout_ without testing
// it.
void figure_window::set_readout(std::function<QString(double, double)> readout) {
    readout_ = readout ? std::move(readout) : default_readout;
}

// Derives the interactions from the two check marks alone, so it can run at any time. With neither
// checked, only the wheel acts. The loop reaches just the plot areas that exist at the time of the
// call.
void figure_window::set_drag_mode() {
    // The wheel always zooms about the cursor; dragging pans or draws a zoom rectangle.
    QCP::Interactions interactions = QCP::iRangeZoom;
    if (pan_->isChecked()) interactions |= QCP::iRangeDrag;
    plot_->setInteractions(interactions);
    plot_->setSelectionRectMode(zoom_->isChecked() ? QCP::srmZoom : QCP::srmNone);
    for (int i = 0; i < plot_->axisRectCount(); ++i) {
        QCPAxisRect* rect = plot_->axisRect(i);
        rect->setRangeDrag(Qt::Horizontal | Qt::Vertical);
        rect->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    }
}

// axisRectAt() also matches the margins around a plot area, where the tick labels are; the second
// test rejects those. The coordinates come from the axes of the area under the cursor, so with
// several areas each is read in its own units.
void figure_window::show_readout(const QPoint& pos) {
    QCPAxisRect* rect = plot_->axisRectAt(pos);
    if (!rect || !rect->rect().contains(pos)) {
        readout_label_->clear();
        return;
    }
    const double x = rect->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
    const double y = rect->axis(QCPAxis::atLeft)->pixelToCoord(pos.y());
    readout_label_->setText(readout_(x, y));
}

// Replaces the earlier view. The axes are kept as bare pointers, which is why go_home() looks them
// up before using them.
void figure_window::remember_home() {
    home_view_.clear();
    for (int i = 0; i < plot_->axisRectCount(); ++i) {
        for (QCPAxis* axis : plot_->axisRect(i)->axes()) {
            home_view_.push_back({axis, axis->range().lower, axis->range().upper});
        }
    }
}

void figure_window::go_home() {
    bool restored = false;
    for (const axis_view& v : home_view_) {
        // An axis removed since remember_home() must not be touched.
        bool alive = false;
        for (int i = 0; i < plot_->axisRectCount() && !alive; ++i) {
            alive = plot_->axisRect(i)->axes().contains(v.axis);
        }
        if (!alive) continue;
        v.axis->setRange(v.lower, v.upper);
        restored = true;
    }
    // Nothing was remembered, or none of the remembered axes is left: fit the axes to the data
    // instead.
    if (!restored) plot_->rescaleAxes();
    plot_->replot();
}

void figure_window::save() {
    const save_choice choice = choose_save_file(this, figure_filters());
    if (choice.path.isEmpty()) return;
    try {
        QString format = choice.format;
        // A name that already ends in a known format wins over the filter, as users expect.
        const QString suffix = QFileInfo(choice.path).suffix().toLower();
        // With jpg among the formats, "fit.JPEG" gives the suffix "jpeg" and so the format jpg,
        // whatever filter was chosen. A suffix that matches no format, such as "v2" in "run.v2",
        // leaves the filter's choice in force.
        for (const QString& f : figure_formats()) {
            if (suffix == f || (f == QLatin1String("jpg") && suffix == QLatin1String("jpeg"))) {
                format = f;
            }
        }
        if (format.isEmpty()) format = QStringLiteral("png");
        save_figure(plot_, choice.path, format);
    } catch (const std::exception& e) {
        report_error(this, QStringLiteral("Save failed"), QString::fromUtf8(e.what()));
    }
}

// The order of the tests matters: the first covers three formats including PDF, so the note for
// PDF alone is reached only when the first does not hold. The result is empty without a curve
// layer or when neither test holds.
QString figure_window::save_note() const {
    const curve_layer* layer = curve_layer::find(plot_);
    if (!layer) return {};
    const QString dpi = QString::number(kVectorLineDpi);
    if (layer->exports_as_image(false)) {
        return QStringLiteral("PDF, SVG and PostScript hold its %1 lines as one %2 dpi image")
            .arg(layer->line_count())
            .arg(dpi);
    }
    if (layer->exports_as_image(true)) {
        return QStringLiteral("PDF holds its %1 lines as one %2 dpi image")
            .arg(layer->line_count())
            .arg(dpi);
    }
    return {};
}

void figure_window::closeEvent(QCloseEvent* event) {
    // Qt defers the deletion to the event loop, so the object outlives this call for a while; the
    // flag marks it as closed in the meantime.
    closed_ = true;
    QWidget::closeEvent(event);
}

}  // namespace velmora::curves
