// Makes the README's pictures: the main window (after loading the first workbook of the given
// folder, when one is given), the correlation figure of one pixel, a heatmap, and the linked
// views: a click on the map with the fit report it plots, a fit of every pixel again, the
// histogram, the scatter plot with chosen points outlined on the map, and the filter. Run by
// scripts/screenshots under Xvfb; not part of the viewer, which takes no command line.
//
//   velmora-screenshots OUTPUT_DIR [EXAMPLES_DIR]
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/ui/main_window.h"
#include "curves/plot_modes.h"
#include "fcs/views.h"
#include "figure/ui/figure_window.h"
#include "fitview/ui/commands.h"
#include "fitview/ui/fit_dialog.h"
#include "further_figures/ui/sheet_windows.h"
#include "maps/ui/filter_dialog.h"
#include "maps/ui/heatmap_link.h"
#include "param_views/ui/histogram_window.h"
#include "param_views/ui/scatter_window.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "stackview/ui/commands.h"
#include "stackview/ui/stack_dialog.h"
#include "studyview/ui/commands.h"
#include "studyview/ui/study_window.h"

namespace {

bool save(QWidget* w, const QString& file) {
    QApplication::processEvents();
    const bool ok = w->grab().save(file, "PNG");
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write",
                 qPrintable(file));
    return ok;
}

void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

// Windows side by side on white, tops aligned, as one picture.
bool save_side_by_side(const std::vector<QWidget*>& windows, const QString& file) {
    QApplication::processEvents();
    std::vector<QPixmap> shots;
    int width = 0, height = 0;
    for (QWidget* w : windows) {
        shots.push_back(w->grab());
        width += shots.back().width() + (shots.size() > 1 ? 12 : 0);
        height = std::max(height, shots.back().height());
    }
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    int x = 0;
    for (const QPixmap& p : shots) {
        painter.drawPixmap(x, 0, p);
        x += p.width() + 12;
    }
    painter.end();
    const bool ok = image.save(file, "PNG");
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write",
                 qPrintable(file));
    return ok;
}

template <class T>
QWidget* newest_with() {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->findChild<T*>()) found = w;
    }
    return found;
}

// A left click on the map's cell, as the mouse gives it.
void click_cell(velmora::figure::figure_window* map, double col, double row) {
    QCustomPlot* plot = map->canvas();
    const QPointF at(plot->xAxis->coordToPixel(col), plot->yAxis->coordToPixel(row));
    for (auto [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                 std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
        QMouseEvent e(type, at, plot->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(plot, &e);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [EXAMPLES_DIR [STUDY_DIR [STACK]]]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString examples = argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).absolutePath() : "";

    velmora::shell::app_state state;
    // No person is there to answer: every dialog is answered here.
    state.ask.warning = state.ask.error =
        state.ask.information = [](QWidget*, const QString& title, const QString& text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        };
    state.ask.choose_folder = [&](QWidget*) { return examples; };
    state.ask.choose_color = [](QWidget*, const QString&) { return std::optional<QColor>(); };

    auto window = velmora::app::build_main_window(state);
    window->show();
    settle();
    if (examples.isEmpty()) return save(window.get(), out.filePath("main_window.png")) ? 0 : 1;

    state.ui.load_folder_btn->click();
    state.ui.select_file_btn->click();
    // The measured and the fitted CF curve of one pixel.
    const velmora::fcs::view& both_cf = velmora::fcs::views()[2];
    velmora::shell::set_shown_text(state.ui.sheet_box, QString::fromUtf8(both_cf.name));
    velmora::shell::set_shown_text(
        state.ui.mode_box,
        QString::fromUtf8(velmora::curves::plot_mode_name(velmora::curves::plot_mode::single)));
    state.ui.x_entry->setText("10");
    state.ui.y_entry->setText("10");
    state.ui.plot_btn->click();
    settle();
    bool ok = save(window.get(), out.filePath("main_window.png"));
    if (!state.current_fig || !*state.current_fig) {
        std::fprintf(stderr, "no correlation figure was drawn\n");
        return 1;
    }
    QWidget* figure = state.current_fig->data();
    figure->resize(800, 560);
    settle();
    ok = save(figure, out.filePath("figure.png")) && ok;

    // A heatmap of the diffusion coefficient, with the same toolbar.
    velmora::shell::set_shown_text(state.ui.grid_metric_box, "D");
    velmora::shell::set_shown_text(state.ui.cmap_box, "viridis");
    state.ui.grid_btn->click();
    settle();
    QWidget* heatmap = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle().startsWith("2D Heatmap")) heatmap = w;
    }
    if (!heatmap) {
        std::fprintf(stderr, "no heatmap was drawn\n");
        return 1;
    }
    heatmap->resize(640, 540);
    settle();
    ok = save(heatmap, out.filePath("heatmap.png")) && ok;

    // A click on the map plots that pixel's fit report; the pixel is outlined.
    using velmora::figure::figure_window;
    auto* map = qobject_cast<figure_window*>(heatmap);
    // The first fit report of the view table, the cross-correlation's.
    const auto views = velmora::fcs::views();
    const auto report = std::find_if(views.begin(), views.end(),
                                     [](const velmora::fcs::view& v) { return v.fit_report(); });
    velmora::shell::set_shown_text(
        state.ui.sheet_box, QString::fromUtf8(report->name.data(), qsizetype(report->name.size())));
    state.ui.plot_on_top_var->setChecked(false);
    map->resize(520, 440);
    settle();
    click_cell(map, 14, 6);
    figure->resize(640, 520);
    settle();
    ok = save_side_by_side({map, figure}, out.filePath("map_click_fit_report.png")) && ok;

    // The histogram of D on a log axis, and N against D with a rectangle of points chosen.
    state.ui.histogram_btn->click();
    QWidget* histogram = newest_with<velmora::param_views::histogram_view>();
    auto* histogram_view =
        velmora::param_views::histogram_view::of(qobject_cast<figure_window*>(histogram));
    histogram_view->log_box()->setChecked(true);
    histogram->resize(560, 420);
    velmora::shell::set_shown_text(state.ui.grid_metric_box, "N");
    velmora::shell::set_shown_text(state.ui.scatter_metric_box, "D");
    state.ui.scatter_btn->click();
    auto* scatter = qobject_cast<figure_window*>(newest_with<velmora::param_views::scatter_view>());
    scatter->resize(560, 420);
    settle();
    auto* scatter_view = velmora::param_views::scatter_view::of(scatter);
    QCustomPlot* points = scatter->canvas();
    scatter_view->rectangle_button()->setChecked(true);
    scatter_view->select_rectangle(
        {points->xAxis->coordToPixel(1.0e-12), points->yAxis->coordToPixel(10.0)},
        {points->xAxis->coordToPixel(1.3e-12), points->yAxis->coordToPixel(7.5)});
    settle();
    ok = save_side_by_side({histogram, scatter, map}, out.filePath("histogram_scatter.png")) && ok;

    // The filter: reduced Chi2 at most 1.2 and N from 7 makes holes in the map.
    scatter_view->clear_selection();
    state.ui.filter_btn->click();
    settle();
    auto* dialog = window->findChild<velmora::maps::filter_dialog*>();
    if (!dialog) {
        std::fprintf(stderr, "no filter dialog\n");
        return 1;
    }
    dialog->min_entry("N")->setText("7");
    dialog->max_entry("reduced Chi2")->setText("1.2");
    dialog->use_box()->click();
    dialog->resize(420, 480);
    settle();
    ok = save_side_by_side({dialog, map, window.get()}, out.filePath("filter.png")) && ok;
    // Every pixel of the export whose curves follow the fit model fitted again with one
    // component: the Fit dialog, and a pixel's fit report with the new fit beside the export's.
    dialog->use_box()->click();
    dialog->hide();
    // The maps of the export before leave, so that the map found next is the new one.
    map->close();
    settle();
    velmora::shell::set_shown_text(state.ui.file_box, "sample_21x21_model.xlsx");
    state.ui.select_file_btn->click();
    velmora::shell::set_shown_text(state.ui.grid_metric_box, "D");
    state.ui.grid_btn->click();
    settle();
    auto* model_map = qobject_cast<figure_window*>(newest_with<velmora::maps::heatmap_link>());
    if (!model_map) {
        std::fprintf(stderr, "no heatmap of the model export\n");
        return 1;
    }
    velmora::shell::set_shown_text(
        state.ui.sheet_box, QString::fromUtf8(report->name.data(), qsizetype(report->name.size())));
    model_map->resize(520, 440);
    settle();
    state.ui.fit_btn->click();
    settle();
    velmora::fitview::fit_dialog* fit = velmora::fitview::open_fit_dialog(state);
    if (!fit) {
        std::fprintf(stderr, "no Fit dialog\n");
        return 1;
    }
    fit->run_button()->click();
    settle();
    click_cell(model_map, 8, 12);
    settle();
    QWidget* model_report =
        state.current_fig && *state.current_fig ? state.current_fig->data() : figure;
    model_report->resize(640, 520);
    fit->resize(600, 620);
    settle();
    ok = save_side_by_side({fit, model_report}, out.filePath("fit.png")) && ok;
    fit->close();
    model_map->close();

    // A camera stack correlated into an export: the Stack dialog over its mean image, then the
    // intensity trace of one pixel and the map of its mean intensity.
    if (argc > 4) {
        const QString stack = QString::fromLocal8Bit(argv[4]);
        state.ask.choose_open_file = [stack](QWidget*, const QString&, const QString&) {
            return stack;
        };
        state.ui.stack_btn->click();
        settle();
        velmora::stackview::stack_dialog* stack_dialog = velmora::stackview::last_stack_dialog();
        if (!stack_dialog) {
            std::fprintf(stderr, "no Stack dialog\n");
            return 1;
        }
        stack_dialog->field("Trace x")->setText("5");
        stack_dialog->field("Trace y")->setText("9");
        stack_dialog->field("NA")->setText("1.49");
        stack_dialog->field("Pixel size (um)")->setText("24");
        stack_dialog->field("Magnification")->setText("100");
        stack_dialog->field("Wavelength 1 (nm)")->setText("515");
        stack_dialog->field("PSF factor 1")->setText("0.8");
        stack_dialog->resize(1040, 600);
        settle();
        ok = save(stack_dialog, out.filePath("stack.png")) && ok;
        stack_dialog->correlate_button()->click();
        settle();
        QWidget* trace = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle().startsWith("Intensity trace")) trace = w;
        }
        velmora::shell::set_shown_text(state.ui.grid_metric_box, "Intensity: Mean");
        state.ui.grid_btn->click();
        settle();
        QWidget* mean_map = newest_with<velmora::maps::heatmap_link>();
        if (!trace || !mean_map) {
            std::fprintf(stderr, "no trace or map of the correlated stack\n");
            return 1;
        }
        trace->resize(560, 400);
        mean_map->resize(480, 400);
        settle();
        ok = save_side_by_side({trace, mean_map, window.get()}, out.filePath("stack_result.png")) &&
             ok;
    }
    if (argc <= 3) return ok ? 0 : 1;

    // A study of a folder of workbooks in condition folders, its Compare figure, and the
    // diffusion law of one workbook that holds the further sheets.
    const QString study = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
    state.ask.choose_folder = [study](QWidget*) { return study; };
    state.ui.load_folder_btn->click();
    state.ui.study_btn->click();
    settle();
    velmora::studyview::study_window* study_window = velmora::studyview::last_study_window();
    if (!study_window) {
        std::fprintf(stderr, "no study window\n");
        return 1;
    }
    study_window->resize(980, 380);
    figure_window* compare = study_window->open_compare();
    compare->resize(560, 440);
    settle();
    ok = save(study_window, out.filePath("study.png")) && ok;
    ok = save(compare, out.filePath("study_compare.png")) && ok;

    velmora::shell::set_shown_text(state.ui.file_box, "cell_4.xlsx");
    state.ui.select_file_btn->click();
    state.ui.more_btn->click();
    QWidget* law = nullptr;
    if (QMenu* menu = velmora::further_figures::more_menu(state)) {
        for (QAction* a : menu->actions()) {
            if (a->text() == "Diffusion Law") a->trigger();
        }
        menu->hide();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle().startsWith("Diffusion Law")) law = w;
    }
    if (!law) {
        std::fprintf(stderr, "no diffusion-law window\n");
        return 1;
    }
    law->resize(640, 480);
    settle();
    ok = save(law, out.filePath("diffusion_law.png")) && ok;
    return ok ? 0 : 1;
}
