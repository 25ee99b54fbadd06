/*
 * Wraps one QCustomPlot in a window and turns toolbar, shortcut and mouse input into changes of
 * its view or into files. The constructor connects the actions to the methods below and the mouse
 * signals to a single-shot timer: while the view changes, the curve layers are in their moving
 * state, and when the timer fires they leave it and are redrawn if needed. Save and Export Data
 * ask for a file and report failures through replaceable callbacks, so the same code serves the
 * desktop's dialogs and any other dialog seam. Choosing a format and writing the data are free
 * functions that work on the answer the callback gave.
 */
#include "figure/ui/figure_window.h"

#include <qcustomplot.h>

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QSizePolicy>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <exception>

#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_actions.h"
#include "shell/number_format.h"

namespace velmora::figure {

// The returned chooser holds its own copy of the seam's function, so it may be kept after `ask` is
// gone. The note is fetched at each call, so the caption tells the figure's state at the time of
// saving; a parent that is no figure_window, or a null one, gets the plain caption.
file_chooser save_chooser(const shell::dialog_seam& ask) {
    return [choose = ask.choose_save_file](QWidget* parent, const QString& filters) {
        QString caption = QStringLiteral("Save the figure");
        if (auto* fig = qobject_cast<figure_window*>(parent); fig && !fig->save_note().isEmpty()) {
            caption += QStringLiteral(" - ") + fig->save_note();
        }
        const shell::file_choice chosen = choose(parent, caption, filters);
        // The filter text becomes a format name here. A filter that matches none gives an empty
        // format, which chosen_format() replaces with the first one.
        return save_choice{chosen.path, format_of_filter(chosen.filter)};
    };
}

file_chooser data_chooser(const shell::dialog_seam& ask) {
    return [choose = ask.choose_save_file](QWidget* parent, const QString& filters) {
        const shell::file_choice chosen =
            choose(parent, QStringLiteral("Export the figure's data"), filters);
        // Unlike save_chooser(), this hands on the filter text itself, because export_data_as()
        // compares it with each data_format's filter.
        return save_choice{chosen.path, chosen.filter};
    };
}

save_choice desktop_save_chooser(QWidget* parent, const QString& filters) {
    return save_chooser(shell::desktop_dialogs())(parent, filters);
}

save_choice desktop_data_chooser(QWidget* parent, const QString& filters) {
    return data_chooser(shell::desktop_dialogs())(parent, filters);
}

void desktop_error_report(QWidget* parent, const QString& title, const QString& text) {
    shell::desktop_dialogs().error(parent, title, text);
}

QString readout_number(double value, int digits) {
    return QString::fromStdString(shell::number_to_digits(value, digits));
}

// Replaces the three desktop callbacks the constructor has set. Since the window deletes itself on
// close, the caller must release the pointer once the window is shown, or it would be deleted
// twice.
std::unique_ptr<figure_window> make_figure_window(const QString& object_name, const QString& title,
                                                  const shell::dialog_seam& ask) {
    auto window = std::make_unique<figure_window>();
    window->setObjectName(object_name);
    window->setWindowTitle(title);
    window->setAccessibleName(title);
    window->choose_save_file = save_chooser(ask);
    window->choose_data_file = data_chooser(ask);
    window->report_error = ask.error;
    return window;
}

namespace {

QString default_readout(double x, double y) {
    return QStringLiteral("x=%1  y=%2").arg(readout_number(x), readout_number(y));
}

}  // namespace

figure_window::figure_window(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Closing destroys the object, so it has to live on the heap, and pointers to it kept
    // elsewhere end with the close.
    setAttribute(Qt::WA_DeleteOnClose);
    choose_save_file = desktop_save_chooser;
    choose_data_file = desktop_data_chooser;
    report_error = desktop_error_report;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    home_ = make_figure_action(this, figure_action::home);
    pan_ = make_figure_action(this, figure_action::pan);
    zoom_ = make_figure_action(this, figure_action::zoom);
    save_ = make_figure_action(this, figure_action::save);
    export_ = make_figure_action(this, figure_action::export_data);
    copy_ = make_figure_action(this, figure_action::copy);
    leave_mode_ = make_figure_action(this, figure_action::leave_mode);
    close_ = make_figure_action(this, figure_action::close);
    keep_figure_keys(this);
    connect(home_, &QAction::triggered, this, &figure_window::go_home);
    connect(save_, &QAction::triggered, this, &figure_window::save);
    connect(export_, &QAction::triggered, this, &figure_window::export_data);
    connect(copy_, &QAction::triggered, this, &figure_window::copy_image);
    connect(close_, &QAction::triggered, this, &QWidget::close);
    // Stays off until set_data_table() or add_data_format() supplies a writer.
    export_->setEnabled(false);

    pan_->setCheckable(true);
    zoom_->setCheckable(true);
    // Pan and Zoom exclude each other, and a second press releases the mode.
    auto* modes = new QActionGroup(this);
    modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    modes->addAction(pan_);
    modes->addAction(zoom_);
    // The group's triggered signal follows a user's press or shortcut, not setChecked(), so code
    // that changes the check marks itself has to call set_drag_mode() afterwards, as Escape's
    // handler below does.
    connect(modes, &QActionGroup::triggered, this, [this] { set_drag_mode(); });
    connect(leave_mode_, &QAction::triggered, this, [this] {
        pan_->setChecked(false);
        zoom_->setChecked(false);
        set_drag_mode();
    });

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("figure_toolbar"));
    toolbar_->setAccessibleName(QStringLiteral("figure toolbar"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar_->addActions({home_, pan_, zoom_});
    toolbar_->addSeparator();
    toolbar_->addActions({save_, export_, copy_});

    auto* spacer = new QWidget(toolbar_);
    // Takes up the free width, which pushes the read-out to the far end of the toolbar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    readout_label_ = new QLabel(toolbar_);
    readout_label_->setObjectName(QStringLiteral("readout_label"));
    readout_label_->setContentsMargins(4, 0, 8, 0);
    toolbar_->addWidget(readout_label_);

    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("canvas"));
    // Axis and colour-bar numbers take the plot's locale; they use "." on every desktop.
    plot_->setLocale(QLocale::c());
    plot_->setAutoAddPlottableToLegend(false);
    plot_->setNoAntialiasingOnDrag(true);
    // The figure, not a control added beside it, has the keyboard when the window opens, and
    // takes it back when clicked.
    plot_->setFocusPolicy(Qt::StrongFocus);
    plot_->setFocus(Qt::OtherFocusReason);
    layout->addWidget(toolbar_);
    layout->addWidget(plot_, 1);

    readout_ = default_readout;
    // Without tracking, Qt reports mouse moves only while a button is held, and the read-out would
    // not follow a hovering cursor.
    plot_->setMouseTracking(true);
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { show_readout(event->pos()); });

    // The wheel zooms and a drag pans or draws a rectangle: each step of either is shown from
    // the lines' last picture, and the lines are drawn exactly once the view rests.
    settle_ = new QTimer(this);
    // Starting a running timer begins its interval anew: wheel turns at 0, 100 and 200 ms lead to
    // one timeout at 400 ms, not three.
    settle_->setSingleShot(true);
    settle_->setInterval(settle_ms);
    connect(settle_, &QTimer::timeout, this, &figure_window::view_settles);
    // QCustomPlot emits this signal before it changes the ranges, so the layers are already in the
    // moving state when the zoom is painted.
    connect(plot_, &QCustomPlot::mouseWheel, this, [this] {
        view_moves();
        settle_->start();
    });
    connect(plot_, &QCustomPlot::mousePress, this, [this] {
        view_moves();
        // A drag may pause for longer than the interval while the button is down; with the timer
        // stopped the view cannot settle until the release starts it again.
        settle_->stop();
    });
    connect(plot_, &QCustomPlot::mouseRelease, this, [this] { settle_->start(); });
    // Called once here so that the wheel zooms before any mode has been picked.
    set_drag_mode();
    resize(640, 480);
}

QString figure_window::description() const {
    return QStringLiteral("Figure(%1x%2)").arg(width()).arg(height());
}

void figure_window::set_readout(std::function<QString(double, double)> readout) {
    // An empty function brings back the default, so show_readout() can call readout_ without
    // testing it.
    readout_ = readout ? std::move(readout) : default_readout;
}

void figure_window::set_drag_mode() {
    // The wheel always zooms about the cursor; dragging pans or draws a zoom rectangle.
    QCP::Interactions interactions = QCP::iRangeZoom;
    if (pan_->isChecked()) interactions |= QCP::iRangeDrag;
    plot_->setInteractions(interactions);
    plot_->setSelectionRectMode(zoom_->isChecked() ? QCP::srmZoom : QCP::srmNone);
    // Visits the axis rects that exist now; one added later keeps its own drag and zoom settings
    // until the mode next changes.
    for (int i = 0; i < plot_->axisRectCount(); ++i) {
        QCPAxisRect* rect = plot_->axisRect(i);
        rect->setRangeDrag(Qt::Horizontal | Qt::Vertical);
        rect->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    }
}

void figure_window::show_readout(const QPoint& pos) {
    QCPAxisRect* rect = plot_->axisRectAt(pos);
    // The rect found by position includes its margins, where the tick labels stand; only the inner
    // rect is plot area, so over the margins the read-out is emptied.
    if (!rect || !rect->rect().contains(pos)) {
        readout_label_->clear();
        return;
    }
    const double x = rect->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
    const double y = rect->axis(QCPAxis::atLeft)->pixelToCoord(pos.y());
    readout_label_->setText(readout_(x, y));
}

// Replaces an earlier record instead of adding to it. The axis pointers are not owned and may go
// stale, which is why go_home() looks each one up before using it.
void figure_window::remember_home() {
    home_view_.clear();
    for (int i = 0; i < plot_->axisRectCount(); ++i) {
        for (QCPAxis* axis : plot_->axisRect(i)->axes()) {
            home_view_.push_back({axis, axis->range().lower, axis->range().upper});
        }
    }
}

// Only sets the state; the next replot, brought on by the wheel, the drag or go_home(), makes it
// visible.
void figure_window::view_moves() {
    for (int i = 0; i < plot_->plottableCount(); ++i) {
        if (auto* layer = qobject_cast<curve_layer*>(plot_->plottable(i))) {
            layer->set_view_moving(true);
        }
    }
}

void figure_window::view_settles() {
    bool moved = false;
    for (int i = 0; i < plot_->plottableCount(); ++i) {
        if (auto* layer = qobject_cast<curve_layer*>(plot_->plottable(i))) {
            // Once one layer has answered yes the others are not asked, yet each still leaves the
            // moving state, which must happen before the single replot below.
            moved = moved || layer->last_drawing() == curve_layer::drawing::moved;
            layer->set_view_moving(false);
        }
    }
    if (moved) plot_->replot();
}

void figure_window::go_home() {
    // The view Home returns to is usually the one the figure opened at, kept as a picture; when
    // it is not, Home is a step of the view like a wheel turn.
    view_moves();
    settle_->start();
    bool restored = false;
    for (const axis_view& v : home_view_) {
        // An axis removed since remember_home() must not be touched.
        bool alive = false;
        for (int i = 0; i < plot_->axisRectCount() && !alive; ++i) {
            // Compares addresses only, so a removed axis is never dereferenced.
            alive = plot_->axisRect(i)->axes().contains(v.axis);
        }
        if (!alive) continue;
        v.axis->setRange(v.lower, v.upper);
        restored = true;
    }
    // Reached when no view was remembered and also when all remembered axes are gone.
    if (!restored) plot_->rescaleAxes();
    plot_->replot();
}

// With the PNG filter chosen, "a.SVG" gives "svg" and "a.jpeg" gives "jpg", while "run.v2" ends in
// no known format and stays "png". The result is empty only if the choice names no format and
// `formats` is empty.
QString chosen_format(const save_choice& choice, const std::vector<QString>& formats) {
    QString format = choice.format;
    // A name that already ends in a known format wins over the filter, as users expect.
    const QString suffix = QFileInfo(choice.path).suffix().toLower();
    for (const QString& f : formats) {
        if (suffix == f || (f == QLatin1String("jpg") && suffix == QLatin1String("jpeg"))) {
            format = f;
        }
    }
    return format.isEmpty() && !formats.empty() ? formats.front() : format;
}

void figure_window::save() {
    const save_choice choice = choose_save_file(this, figure_filters());
    if (choice.path.isEmpty()) return;
    // An exception must not escape into Qt's event loop, which called this slot, so a failure ends
    // as a message.
    try {
        save_figure(plot_, choice.path, chosen_format(choice, figure_formats()));
    } catch (const std::exception& e) {
        report_error(this, QStringLiteral("Save failed"), QString::fromUtf8(e.what()));
    }
}

// `make` runs when the file is written, not when the format is registered, so the file holds the
// data of that moment; what `make` throws is reported like a failure to write.
data_format csv_format(std::function<data_export::table()> make) {
    data_format csv{QStringLiteral("CSV table (*.csv)"), QStringLiteral("csv"), {}, {}};
    csv.write = [make = std::move(make)](const std::filesystem::path& path) {
        data_export::save_csv(path, make());
    };
    return csv;
}

void figure_window::set_data_table(std::function<data_export::table()> make) {
    data_format csv = csv_format(std::move(make));
    // A second call replaces the table instead of listing CSV twice. CSV stays in front, where
    // export_data_as() finds its last fallback.
    if (!data_formats_.empty() && data_formats_.front().extension == csv.extension) {
        data_formats_.front() = std::move(csv);
    } else {
        data_formats_.insert(data_formats_.begin(), std::move(csv));
    }
    export_->setEnabled(true);
}

void figure_window::add_data_format(data_format format) {
    data_formats_.push_back(std::move(format));
    export_->setEnabled(true);
}

void figure_window::export_data() {
    if (data_formats_.empty()) return;
    if (has_data && !has_data()) {
        report_error(this, QStringLiteral("Export Data"),
                     QStringLiteral("The figure holds nothing to export."));
        return;
    }
    export_data_as(this, data_formats_, choose_data_file, report_error);
}

void export_data_as(QWidget* parent, const std::vector<data_format>& formats,
                    const file_chooser& choose, const error_report& report) {
    if (formats.empty()) return;
    QStringList filters;
    for (const data_format& f : formats) filters << f.filter;
    // ";;" is what Qt's file dialogs expect between filters.
    const save_choice choice = choose(parent, filters.join(QStringLiteral(";;")));
    if (choice.path.isEmpty()) return;

    const QString suffix = QFileInfo(choice.path).suffix().toLower();
    const data_format* chosen = nullptr;
    for (const data_format& f : formats) {
        // A chooser may answer with the whole filter text or with the bare extension; the first
        // format that matches is taken.
        if (!chosen && (choice.format == f.filter || choice.format == f.extension)) chosen = &f;
    }
    const auto writes = [&](const data_format* f) {
        return f && (suffix == f->extension || f->also.contains(suffix));
    };
    // Two formats may share an extension (a wide and a long CSV table): the chosen one then wins.
    const data_format* format = writes(chosen) ? chosen : nullptr;
    bool typed = format != nullptr;
    // Runs only when the chosen format does not write the typed extension: "a.tiff" under a CSV
    // filter goes to the first format listing "tiff" as its extension or in `also`.
    for (const data_format& f : formats) {
        if (!typed && writes(&f)) {
            format = &f;
            typed = true;
        }
    }
    if (!format) format = chosen;
    if (!format) format = &formats.front();
    // An ending that no format writes counts as part of the name: "run.v2" under the CSV filter
    // becomes "run.v2.csv".
    const QString path = typed ? choice.path : choice.path + QLatin1Char('.') + format->extension;
    try {
        format->write(std::filesystem::path(QFile::encodeName(path).toStdString()));
    } catch (const std::exception& e) {
        report(parent, QStringLiteral("Export failed"), QString::fromUtf8(e.what()));
    }
}

void figure_window::copy_image() {
    // Renders the plot alone, so the toolbar and read-out are not in the image.
    QGuiApplication::clipboard()->setImage(plot_->toPixmap().toImage());
}

void figure_window::closeEvent(QCloseEvent* event) {
    // Set first because Qt deletes the closed window later, from the event loop, and closed() must
    // tell the truth in between.
    closed_ = true;
    QWidget::closeEvent(event);
}

}  // namespace velmora::figure
