// Makes the README's pictures: the main window (after loading the first workbook of the given
// folder, when one is given), the correlation figure of one pixel and a heatmap. Run by
// scripts/screenshots under Xvfb; not part of the viewer, which takes no command line.
//
//   velmora-screenshots OUTPUT_DIR [EXAMPLES_DIR]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>

#include "app/ui/main_window.h"
#include "curves/plot_modes.h"
#include "curves/ui/figure_window.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "workbook/views.h"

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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [EXAMPLES_DIR]\n", argv[0]);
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
    const velmora::workbook::view& both_cf = velmora::workbook::views()[2];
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
    return ok ? 0 : 1;
}
