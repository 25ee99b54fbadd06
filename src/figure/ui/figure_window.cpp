#include "figure/ui/figure_window.h"

#include <qcustomplot.h>

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QSizePolicy>
#include <QToolBar>
#include <QVBoxLayout>
#include <exception>
#include <initializer_list>

#include "figure/ui/curve_layer.h"

// The built-in icons live in a resource of the static UI library, which the linker keeps only when
// asked to by name.
static void load_figure_icons() { Q_INIT_RESOURCE(figure_icons); }

namespace velmora::figure {

namespace {

// The first icon of the desktop's theme among `names` (the freedesktop name first, then those of
// the big themes), else the built-in drawing, so that no button is ever blank.
QIcon themed_icon(std::initializer_list<const char*> names, const char* builtin) {
    for (const char* name : names) {
        if (QIcon::hasThemeIcon(QLatin1String(name))) return QIcon::fromTheme(QLatin1String(name));
    }
    return QIcon(QStringLiteral(":/figure_icons/%1.svg").arg(QLatin1String(builtin)));
}

// The figure window's actions: text, what the tooltip says, icons, shortcuts. The tooltip names
// the shortcuts, so that they can be found without a manual.
struct action_spec {
    const char* object_name;
    const char* text;
    const char* tip;
    std::initializer_list<const char*> theme_icons;
    const char* builtin_icon;  // empty: none (actions kept off the toolbar)
    QList<QKeySequence> keys;
};

QAction* make_action(QWidget* owner, const action_spec& spec) {
    auto* action = new QAction(QString::fromUtf8(spec.text), owner);
    action->setObjectName(QLatin1String(spec.object_name));
    if (*spec.builtin_icon) action->setIcon(themed_icon(spec.theme_icons, spec.builtin_icon));
    action->setShortcuts(spec.keys);
    QStringList keys;
    for (const QKeySequence& k : spec.keys) keys << k.toString(QKeySequence::NativeText);
    QString tip = QString::fromUtf8(spec.tip);
    if (!keys.isEmpty()) tip += QStringLiteral(" (%1)").arg(keys.join(QStringLiteral(", ")));
    action->setToolTip(tip);
    action->setStatusTip(QString::fromUtf8(spec.tip));
    owner->addAction(action);
    return action;
}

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

save_choice desktop_data_chooser(QWidget* parent, const QString& filters) {
    QString selected;
    save_choice choice;
    choice.path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export the figure's data"),
                                               QString(), filters, &selected);
    choice.format = selected;
    return choice;
}

QString default_readout(double x, double y) {
    return QStringLiteral("x=%1  y=%2").arg(x, 0, 'g', 4).arg(y, 0, 'g', 4);
}

}  // namespace

figure_window::figure_window(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    choose_save_file = desktop_save_chooser;
    choose_data_file = desktop_data_chooser;
    report_error = [](QWidget* p, const QString& title, const QString& text) {
        QMessageBox::critical(p, title, text);
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    load_figure_icons();
    using K = QKeySequence;
    home_ = make_action(this, {"home_action",
                               "Home",
                               "Back to the full view",
                               {"go-home"},
                               "home",
                               {K(Qt::Key_Home), K(Qt::Key_H)}});
    pan_ = make_action(this, {"pan_action",
                              "Pan",
                              "Drag to move the view",
                              {"transform-move", "object-move"},
                              "pan",
                              {K(Qt::Key_P)}});
    zoom_ = make_action(this, {"zoom_action",
                               "Zoom",
                               "Drag a rectangle to zoom into",
                               {"zoom-select", "zoom-in"},
                               "zoom",
                               {K(Qt::Key_Z)}});
    save_ = make_action(this, {"save_action",
                               "Save",
                               "Save the figure to a file",
                               {"document-save"},
                               "save",
                               {K(Qt::CTRL | Qt::Key_S)}});
    export_ = make_action(this, {"export_action",
                                 "Export Data...",
                                 "Save the numbers behind the figure to a file",
                                 {"document-export", "x-office-spreadsheet"},
                                 "export_data",
                                 {K(Qt::CTRL | Qt::Key_E)}});
    copy_ = make_action(this, {"copy_action",
                               "Copy",
                               "Copy the figure as an image",
                               {"edit-copy"},
                               "copy",
                               {K(Qt::CTRL | Qt::Key_C)}});
    leave_mode_ = make_action(this, {"leave_mode_action",
                                     "Leave Pan or Zoom",
                                     "Leave pan or zoom mode",
                                     {},
                                     "",
                                     {K(Qt::Key_Escape)}});
    close_ = make_action(this, {"close_action",
                                "Close",
                                "Close the window",
                                {"window-close"},
                                "",
                                {K(Qt::CTRL | Qt::Key_W)}});
    connect(home_, &QAction::triggered, this, &figure_window::go_home);
    connect(save_, &QAction::triggered, this, &figure_window::save);
    connect(export_, &QAction::triggered, this, &figure_window::export_data);
    connect(copy_, &QAction::triggered, this, &figure_window::copy_image);
    connect(close_, &QAction::triggered, this, &QWidget::close);
    export_->setEnabled(false);

    pan_->setCheckable(true);
    zoom_->setCheckable(true);
    // Pan and Zoom exclude each other, and a second press releases the mode.
    auto* modes = new QActionGroup(this);
    modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    modes->addAction(pan_);
    modes->addAction(zoom_);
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
    layout->addWidget(toolbar_);
    layout->addWidget(plot_, 1);

    readout_ = default_readout;
    plot_->setMouseTracking(true);
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { show_readout(event->pos()); });
    set_drag_mode();
    resize(640, 480);
}

QString figure_window::description() const {
    return QStringLiteral("Figure(%1x%2)").arg(width()).arg(height());
}

void figure_window::set_readout(std::function<QString(double, double)> readout) {
    readout_ = readout ? std::move(readout) : default_readout;
}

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

void figure_window::set_data_table(std::function<data_export::table()> make) {
    data_format csv{QStringLiteral("CSV table (*.csv)"), QStringLiteral("csv"), {}, {}};
    csv.write = [make = std::move(make)](const std::filesystem::path& path) {
        data_export::save_csv(path, make());
    };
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
    QStringList filters;
    for (const data_format& f : data_formats_) filters << f.filter;
    const save_choice choice = choose_data_file(this, filters.join(QStringLiteral(";;")));
    if (choice.path.isEmpty()) return;

    const QString suffix = QFileInfo(choice.path).suffix().toLower();
    const data_format* chosen = nullptr;
    for (const data_format& f : data_formats_) {
        if (!chosen && (choice.format == f.filter || choice.format == f.extension)) chosen = &f;
    }
    const auto writes = [&](const data_format* f) {
        return f && (suffix == f->extension || f->also.contains(suffix));
    };
    // Two formats may share an extension (a wide and a long CSV table): the chosen one then wins.
    const data_format* format = writes(chosen) ? chosen : nullptr;
    bool typed = format != nullptr;
    for (const data_format& f : data_formats_) {
        if (!typed && writes(&f)) {
            format = &f;
            typed = true;
        }
    }
    if (!format) format = chosen;
    if (!format) format = &data_formats_.front();
    const QString path = typed ? choice.path : choice.path + QLatin1Char('.') + format->extension;
    try {
        format->write(std::filesystem::path(QFile::encodeName(path).toStdString()));
    } catch (const std::exception& e) {
        report_error(this, QStringLiteral("Export failed"), QString::fromUtf8(e.what()));
    }
}

void figure_window::copy_image() {
    QGuiApplication::clipboard()->setImage(plot_->toPixmap().toImage());
}

void figure_window::closeEvent(QCloseEvent* event) {
    closed_ = true;
    QWidget::closeEvent(event);
}

}  // namespace velmora::figure
