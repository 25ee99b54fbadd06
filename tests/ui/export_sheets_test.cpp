// Everything an export holds beyond its CF curves and fit parameters, in the real main window: the
// further names in the metric lists and the filter, maps and histograms of them, the physical
// pixel size in a map's TIFF, the MSD views, and the figures of the More button.
#include <qcustomplot.h>
#include <tiffio.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>
#include <cmath>
#include <memory>

#include "app/ui/main_window.h"
#include "curves/plot_modes.h"
#include "fcs/observation_area.h"
#include "fcs/views.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/wrapping_text.h"
#include "further_figures/ui/sheet_windows.h"
#include "maps/ui/filter_dialog.h"
#include "maps/ui/heatmap.h"
#include "maps/ui/linked_views.h"
#include "model/export_source.h"
#include "model/ui/loaded_model.h"
#include "model/ui/select_file.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "support/capture_output.h"
#include "support/fixture_writer.h"
#include "support/memory_workbook.h"
#include "support/ui/main_window_fixture.h"
#include "workbook/ui/commands.h"

// The views every workbook offers, in their order: those not kept for the workbooks holding
// their sheets.
inline QStringList always_listed_views() {
    QStringList names;
    for (const velmora::fcs::view& v : velmora::fcs::views()) {
        if (!v.only_when_present) names << QString::fromUtf8(v.name);
    }
    return names;
}

namespace vt = velmora::test;
using velmora::test::entries;
using namespace velmora;
using figure::figure_window;

namespace {

// False for a greyed entry, but also for a text the box does not hold or a model of another kind.
// A negated check therefore proves greying only together with a check that the entry exists.
bool enabled_entry(const QComboBox* box, const QString& text) {
    const auto* items = qobject_cast<const QStandardItemModel*>(box->model());
    const int row = box->findText(text);
    return row >= 0 && items && items->item(row)->isEnabled();
}

// Settings with everything the observation areas need, under the old names.
vt::mem_sheet optics_settings() {
    // The first row is the header. Binning X stands alone here, yet the TIFF test expects the same
    // pixel side along both axes.
    return {"Experimental settings",
            {{"Parameter Name", "Parameter Value"},
             {"PixelSize", 24.0},
             {"Magnification", 100.0},
             {"NA", 1.49},
             {"Binning X", 2.0},
             {"Lambda", 515.0},
             {"Sigma", 0.8}}};
}

// Four pixels (0..1, 0..1), the last with a failed fit; N = 1..4, D = 1..4 x 1e-12 m2/s.
vt::mem_sheet params() {
    std::vector<vt::pixel_params> p;
    // Pixels run row by row: i % 2 is x and i / 2 is y, so i = 2 is (0, 1) and values for (x, y)
    // end up in cell y * 2 + x. The pixel i = 3 carries values too, but is marked as not fitted.
    for (int i = 0; i < 4; ++i) p.push_back({i % 2, i / 2, {i + 1.0, (i + 1.0) * 1e-12}, i != 3});
    return vt::fit_param_sheet(p);
}

// The main window with a workbook given in memory, opened as Select File opens it.
struct session : vt::main_window_fixture {
    explicit session(const std::vector<vt::mem_sheet>& book) {
        if (!book.empty()) open(book);
    }

    QStringList grid_of(const QString& metric) {
        shell::set_shown_text(state.ui.grid_metric_box, metric);
        return press(state.ui.grid_btn);
    }
    // Runs the More menu's entry `text`.
    QStringList more(const QString& text) {
        press(state.ui.more_btn);
        QMenu* menu = further_figures::more_menu(state);
        if (!menu) return {QStringLiteral("no menu")};
        for (QAction* a : menu->actions()) {
            if (a->text() == text) return run([a] { a->trigger(); });
        }
        return {QStringLiteral("no entry ") + text};
    }
};

// Select File of a workbook that Load Folder found at `file`, read from `book`.
void select_from_disk(session& s, const std::vector<vt::mem_sheet>& book,
                      const std::string& file = "/data/exp 1/run1.xlsx") {
    const std::filesystem::path path(file);
    s.state.read_workbook = [book](const std::filesystem::path& f, const auto&) {
        return vt::make_owned_workbook(book, f.string());
    };
    const QString name = QString::fromStdString(path.filename().string());
    s.state.found_in = path.parent_path();
    s.state.found = {{name, path}};
    workbook::update_file_dropdown(s.state);
    s.press(s.state.ui.select_file_btn);
}

// Looks for a visible figure window with a child of type T and keeps the last match in Qt's list,
// or null without one. closed() is asked as well because a closed window exists until its deferred
// deletion runs.
template <class T>
figure_window* newest_with() {
    figure_window* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* f = qobject_cast<figure_window*>(w);
        if (f && f->isVisible() && !f->closed() && f->findChild<T*>()) found = f;
    }
    return found;
}

// Finds a window by object name. The search by content would not do for the dCCF figure, since it
// holds heatmap cells just as a parameter map does.
figure_window* window_named(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* f = qobject_cast<figure_window*>(w);
        if (f && f->isVisible() && !f->closed() && f->objectName() == name) return f;
    }
    return nullptr;
}

// Lets unique_ptr close the file on each way out of the test, including a failed check. unique_ptr
// does not call it for null, so a failed TIFFOpen is no special case.
struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

class export_sheets_test : public QObject {
    Q_OBJECT

private slots:
    // The further names follow the header in the metric lists and the filter; one that cannot be
    // computed is there, greyed, saying what it lacks.
    // An export that a source filled from arrays, with no workbook behind it, takes the place of
    // the loaded workbook as one Select File read: its views, its parameters with the derived
    // ones, Plot, Grid and the settings, while the workbook before it goes.
    void an_export_from_arrays_is_loaded_as_a_workbook_is() {
        session s({vt::settings_sheet(), params()});
        const std::weak_ptr<const model::export_model> before = s.state.model;
        const std::vector<fcs::pixel_coord> px{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        model::export_source src;
        src.path = "/data/stack 1.tif";
        src.lag_axis = {1e-3, 2e-3, 4e-3};
        src.settings = {{"PixelSize", "24"}, {"Magnification", "100"}, {"NA", "1.49"},
                        {"Binning X", "2"},  {"Lambda", "515"},        {"Sigma", "0.8"}};
        std::vector<double> curves;
        for (int p = 0; p < 4; ++p) {
            for (double g : {0.3, 0.2, 0.1}) curves.push_back(g * (p + 1));
        }
        src.curves = {{"CF", px, 3, curves},
                      {"CF - Standard Deviation", px, 3, std::vector<double>(12, 0.01)}};
        src.tables = {{"CF - Fit Parameters",
                       px,
                       {"N", "D"},
                       {{1, 2, 3, 4}, {1e-12, 2e-12, 3e-12, 4e-12}},
                       {true, true, true, false}}};

        s.run([&] { s.state.show_export(model::make_export(src)); });
        QVERIFY(before.expired());
        QCOMPARE(s.state.ui.file_status->text(), QString("File: stack 1.tif\n"));
        QVERIFY(entries(s.state.ui.sheet_box).contains("CF"));
        const QStringList metrics = entries(s.state.ui.grid_metric_box);
        QCOMPARE(metrics.mid(0, 2), (QStringList{"N", "D"}));
        QVERIFY(metrics.contains("D [um2/s]"));
        QVERIFY(enabled_entry(s.state.ui.grid_metric_box, "D [um2/s]"));
        QCOMPARE(entries(s.state.ui.scatter_metric_box), metrics);

        QCOMPARE(s.grid_of("D [um2/s]"), (QStringList{"GRID: double matrix (2, 2)"}));
        shell::set_shown_text(s.state.ui.sheet_box, "CF");
        shell::set_shown_text(s.state.ui.mode_box, "All");
        const QStringList trace = s.press(s.state.ui.plot_btn);
        QVERIFY2(trace.contains("Number of lines: 3"), qPrintable(trace.join(" | ")));
        // The settings as the source gave them, one pair a row.
        s.press(s.state.ui.settings_btn);
        auto* table = s.window->findChild<QTableView*>(QStringLiteral("settings_table"));
        QVERIFY(table);
        QCOMPARE(table->model()->rowCount(), 6);
        QCOMPARE(table->model()->index(2, 0).data().toString(), QString("NA"));
        QCOMPARE(table->model()->index(2, 1).data().toString(), QString("1.49"));
        QVERIFY2(s.boxes.isEmpty(), qPrintable(s.boxes.join(" | ")));
        QVERIFY2(s.state.ui.command_status->isHidden(),
                 qPrintable(s.state.ui.command_status->text()));
    }

    // The further names follow the header in the metric lists and the filter; one that cannot be
    // computed is there, greyed, saying what it lacks.
    void metric_lists_offer_further_names() {
        // These settings lack four of the inputs that c needs, which is what greys it below.
        session s({vt::settings_sheet(), params()});
        const QStringList grid = entries(s.state.ui.grid_metric_box);
        QCOMPARE(grid.first(), QString("N"));
        // The header's names fill rows 0 to 13, so the derived ones start at 14. mid(14) runs to
        // the end of the list, which also proves that nothing follows them.
        QCOMPARE(grid.indexOf("valid pixels"), 13);
        QCOMPARE(grid.mid(14),
                 (QStringList{"D [um2/s]", "D2 [um2/s]", "D3 [um2/s]", "|v| [um/s]", "c [1/um2]"}));
        QCOMPARE(entries(s.state.ui.scatter_metric_box), grid);
        QVERIFY(enabled_entry(s.state.ui.grid_metric_box, "D [um2/s]"));
        QVERIFY(!enabled_entry(s.state.ui.grid_metric_box, "c [1/um2]"));
        QVERIFY(!enabled_entry(s.state.ui.scatter_metric_box, "c [1/um2]"));
        // Finding the row shows that the greyed name is listed. Its tooltip gives the missing
        // settings by their present names, while optics_settings supplies such values under older
        // ones.
        const int c = s.state.ui.grid_metric_box->findText("c [1/um2]");
        QCOMPARE(s.state.ui.grid_metric_box->itemData(c, Qt::ToolTipRole).toString(),
                 QString("needs Magnification, NA, Emission wavelength 1, Lateral PSF (xy) 1"));

        // The dialog is searched for among the main window's children, so it has to be created
        // with that window as an ancestor.
        s.press(s.state.ui.filter_btn);
        auto* dialog = s.window->findChild<maps::filter_dialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->min_entry("N")->isEnabled());
        QVERIFY(dialog->min_entry("|v| [um/s]")->isEnabled());
        QVERIFY(!dialog->min_entry("c [1/um2]")->isEnabled());
        QVERIFY(dialog->max_entry("c [1/um2]")->toolTip().contains("NA"));
    }

    // A wavelength written in um goes into c all the same: Select File says so in the red line,
    // naming the setting and its value, and the metric lists' entry says it in its tooltip.
    void implausible_settings_are_told_where_offered() {
        session s({});
        vt::mem_sheet settings = optics_settings();
        for (vt::mem_row& row : settings.rows) {
            if (row[0].text == "Lambda") row[1] = 0.515;
        }
        select_from_disk(s, {settings, params()});
        const QString said =
            "from implausible settings: Emission wavelength 1 = 0.515 (plausible: 200 to 2000 nm)";
        QVERIFY(!s.state.ui.command_status->isHidden());
        QCOMPARE(s.state.ui.command_status->text(), "Select File: c [1/um2] " + said);
        for (QComboBox* box : {s.state.ui.grid_metric_box, s.state.ui.scatter_metric_box}) {
            QVERIFY(enabled_entry(box, "c [1/um2]"));
            QCOMPARE(box->itemData(box->findText("c [1/um2]"), Qt::ToolTipRole).toString(), said);
            QCOMPARE(box->itemData(box->findText("D [um2/s]"), Qt::ToolTipRole).toString(),
                     QString());
        }

        // Its statistics in the status bar say it too.
        s.grid_of("c [1/um2]");
        QCOMPARE(s.state.ui.grid_status->toolTip().section(QChar(10), 0, 1),
                 "Statistics of \"c [1/um2]\" over the map of run1.xlsx, in /data/exp 1\n" + said);

        // Plausible settings: nothing to tell.
        select_from_disk(s, {optics_settings(), params()});
        QVERIFY(s.state.ui.command_status->isHidden());
    }

    // The closed file list says where its file lies; the status bar's statistics say whose they
    // are, also once another workbook is loaded.
    void the_file_list_and_the_statistics_say_whose_they_are() {
        session s({});
        select_from_disk(s, {optics_settings(), params()});
        QCOMPARE(s.state.ui.file_box->toolTip(), QString("In /data/exp 1"));
        s.grid_of("D [um2/s]");
        const QString owner(
            "Statistics of \"D [um2/s]\" over the map of run1.xlsx, in /data/exp 1");
        QCOMPARE(s.state.ui.grid_status->toolTip().section('\n', 0, 0), owner);
        select_from_disk(s, {optics_settings(), params()}, "/data/other/run2.xlsx");
        QCOMPARE(s.state.ui.file_box->toolTip(), QString("In /data/other"));
        QCOMPARE(s.state.ui.grid_status->toolTip().section('\n', 0, 0), owner);
    }

    // A derived name draws its map, counts in the status statistics and filters the pixels.
    void maps_histograms_and_the_filter_take_derived_names() {
        session s({optics_settings(), params()});
        // 1e-12 m2/s is 1 um2/s, so the cells are 1, 2, 3 and 4. The mean of 2.5 is (1 + 2 + 3 +
        // 4) / 4: the pixel with the failed fit counts in the map.
        QCOMPARE(s.grid_of("D [um2/s]"), (QStringList{"GRID: double matrix (2, 2)"}));
        QVERIFY2(s.state.ui.grid_status->text().contains(QString::fromUtf8("mean=2.500×10^0")),
                 qPrintable(s.state.ui.grid_status->text()));
        figure_window* map = newest_with<maps::heatmap_cells>();
        QVERIFY(map);
        const maps::grid& g = *maps::heatmap_cells::of(map)->cells;
        QCOMPARE(g.cells, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));

        shell::set_shown_text(s.state.ui.grid_metric_box, "c [1/um2]");
        const QStringList histogram = s.press(s.state.ui.histogram_btn);
        QCOMPARE(histogram.size(), 1);
        // Here the count is 3, not 4: the histogram leaves out the pixel whose fit failed.
        QVERIFY2(histogram[0].startsWith("HISTOGRAM: c [1/um2] 3 "), qPrintable(histogram[0]));

        s.press(s.state.ui.filter_btn);
        auto* dialog = s.window->findChild<maps::filter_dialog*>();
        // Of the three fitted pixels, with D = 1, 2 and 3, only the first is at most 1.5, hence "1
        // of 3".
        dialog->max_entry("D [um2/s]")->setText("1.5");
        dialog->use_box()->setChecked(true);
        QCOMPARE(s.run([&] { dialog->apply(); }), (QStringList{"FILTER: 1 of 3 pixels pass"}));
        QCOMPARE(s.state.ui.filter_status->text(), QString("Filter: 1 of 3 pixels pass"));
    }

    // Export Data's TIFF of a map holds the side of a pixel so that Fiji measures in microns.
    void map_tiff_carries_the_pixel_size() {
        session s({optics_settings(), params()});
        s.grid_of("N");
        figure_window* map = newest_with<maps::heatmap_cells>();
        QVERIFY(map);
        const auto& formats = map->data_formats();
        // Takes the writer from the window's list of formats and calls it directly, so no file
        // dialog is involved.
        const auto tiff = std::find_if(formats.begin(), formats.end(), [](const auto& f) {
            return f.extension == QStringLiteral("tif");
        });
        QVERIFY(tiff != formats.end());
        fixture::temp_dir dir;
        const std::filesystem::path file = dir.file("map.tif");
        tiff->write(file);

        std::unique_ptr<TIFF, tiff_closer> tif(TIFFOpen(file.c_str(), "r"));
        QVERIFY(tif);
        // TIFFGetField fills these through untyped variable arguments, so the types must match the
        // tags exactly: float for a resolution, 16 bits for the unit. The description points into
        // memory of the open TIFF and must not be used after it closes.
        float x_resolution = 0, y_resolution = 0;
        std::uint16_t unit = 0;
        char* description = nullptr;
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &x_resolution));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &y_resolution));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description));
        // 24 um camera pixels at 100x, binned 2 x 2: 0.48 um a side, 1 / 0.48 pixels per um.
        QVERIFY2(std::abs(x_resolution - 1 / 0.48) < 1e-4,
                 qPrintable(QString::number(x_resolution)));
        QCOMPARE(y_resolution, x_resolution);
        // TIFF itself knows inches and centimetres but not microns, so the unit is left out here
        // and named in the ImageJ description instead.
        QCOMPARE(unit, std::uint16_t{RESUNIT_NONE});
        const QString text = QString::fromUtf8(description);
        QVERIFY2(text.startsWith("ImageJ="), description);
        QVERIFY2(text.contains("\nunit=micron\n"), description);
        QVERIFY2(text.contains("parameter map: N"), description);
    }

    // The MSD views are listed for a workbook that holds them, after the others, and plot in
    // every mode against lag time.
    void msd_views_are_listed_and_plot_in_every_mode() {
        fixture::temp_dir dir;
        xlsx_writer::export_options with = fixture::small_export_options();
        with.msd = true;
        const auto msd_file = fixture::write_export(dir.file("msd.xlsx"), with);
        const auto plain_file = fixture::write_export(dir.file("plain.xlsx"));
        const model::export_model msd_book(workbook::load_workbook(msd_file));
        const model::export_model plain_book(workbook::load_workbook(plain_file));
        const QStringList plain = model::view_names(plain_book);
        QCOMPARE(plain, always_listed_views());
        const QStringList msd{"CF - MSD", "ACF1 - MSD", "ACF2 - MSD"};
        QCOMPARE(model::view_names(msd_book), plain + msd);

        session s({});
        s.state.model = std::make_shared<const model::export_model>(
            std::shared_ptr<const workbook::workbook>(workbook::load_workbook(msd_file).release()));
        shell::set_entries(s.state.ui.sheet_box, model::view_names(*s.state.model));
        shell::set_shown_text(s.state.ui.sheet_box, "ACF1 - MSD");
        s.state.ui.x_entry->setText("0");
        s.state.ui.y_entry->setText("0");
        s.state.ui.x2_entry->setText("1");
        s.state.ui.y2_entry->setText("1");
        for (const curves::plot_mode_entry& mode : curves::plot_modes()) {
            shell::set_shown_text(s.state.ui.mode_box, QString::fromUtf8(mode.name));
            const QStringList trace = s.press(s.state.ui.plot_btn);
            QVERIFY2(s.state.ui.command_status->text().isEmpty(),
                     qPrintable(s.state.ui.command_status->text()));
            QVERIFY2(!trace.contains("Number of lines: 0"), qPrintable(trace.join(" | ")));
            QCustomPlot* plot = s.state.current_fig->data()->canvas();
            QCOMPARE(plot->yAxis->label(), QString("MSD [um2]"));
            QCOMPARE(plot->xAxis->label(), QString("tau [s]"));
        }
    }

    // The stored line is stated; the refit follows the points picked, by box or by click.
    void diffusion_law_refits_over_the_points_picked() {
        session s({optics_settings(),
                   params(),
                   {"Diffusion law",
                    {{"Aeff", "Time", "SD", "intercept", "slope", "fit start", "fit end"},
                     {1.0, 2.0, 1.0, 0.1, 1.9, 1.0, 3.0},
                     {2.0, 4.0, 1.0},
                     {3.0, 6.5, 1.0},
                     {4.0, 20.0, 1.0}}}});
        QCOMPARE(s.more("Diffusion Law"), (QStringList{"DIFFUSION LAW: 4 3"}));
        figure_window* window = window_named("diffusion_law_window");
        QVERIFY(window);
        further_figures::law_view* law = further_figures::law_view::of(window);
        QVERIFY(law);
        QCOMPARE(
            law->stored_text(),
            QString::fromUtf8("Stored fit: intercept = 1.000×10^-1 s  slope = 1.900×10^0 s/um2"));
        // The stored range, points 1 to 3, with equal SDs: slope 2.25, intercept -1/3.
        QCOMPARE(law->used(), (std::vector<bool>{true, true, true, false}));
        QVERIFY(law->refit());
        QCOMPARE(law->refit()->slope, 2.25);
        QVERIFY(std::abs(law->refit()->intercept + 1.0 / 3.0) < 1e-12);
        QVERIFY2(law->refit_text().startsWith("Refit over 3 of 4 points (weighted by 1/SD2)"),
                 qPrintable(law->refit_text()));

        law->point_box(2)->click();  // point 3 out: the line through points 1 and 2
        QCOMPARE(law->used(), (std::vector<bool>{true, true, false, false}));
        QVERIFY(std::abs(law->refit()->slope - 2.0) < 1e-12);
        QVERIFY(std::abs(law->refit()->intercept) < 1e-12);
        law->toggle(1);
        QVERIFY(!law->refit());
        QCOMPARE(law->refit_text(), QString("Refit: fewer than two points with distinct Aeff"));
        QVERIFY(!law->point_box(1)->isChecked());
    }

    // A refit that runs out of the first view widens it, so that the line is never cut off; a
    // point left out is struck through in a colour of its own and named in the legend; the fit's
    // statements break into lines in a narrow window rather than being cut.
    void diffusion_law_keeps_its_refit_in_view_and_marks_what_is_left_out() {
        session s({optics_settings(),
                   params(),
                   {"Diffusion law",
                    {{"Aeff", "Time", "SD"},
                     {1.0, 2.0, 1.0},
                     {2.0, 4.0, 1.0},
                     {3.0, 6.5, 1.0},
                     {4.0, 20.0, 1.0}}}});
        s.more("Diffusion Law");
        figure_window* window = window_named("diffusion_law_window");
        QVERIFY(window);
        further_figures::law_view* law = further_figures::law_view::of(window);
        QCustomPlot* plot = window->canvas();
        const auto graph = [&](const QString& name) -> QCPGraph* {
            for (int i = 0; i < plot->graphCount(); ++i) {
                if (plot->graph(i)->name() == name) return plot->graph(i);
            }
            return nullptr;
        };
        QCPGraph* refit = graph("Refit");
        QCPGraph* left_out = graph("Left out of the fit");
        QVERIFY(refit && left_out);
        // Points 3 and 4 alone: slope 13.5, intercept -34, far below the first view.
        law->set_used(0, false);
        law->set_used(1, false);
        QVERIFY(std::abs(law->refit()->intercept + 34.0) < 1e-9);
        for (auto it = refit->data()->constBegin(); it != refit->data()->constEnd(); ++it) {
            QVERIFY2(
                plot->xAxis->range().contains(it->key) && plot->yAxis->range().contains(it->value),
                qPrintable(QStringLiteral("(%1, %2)").arg(it->key).arg(it->value)));
        }
        QCOMPARE(left_out->dataCount(), 2);
        const QCPScatterStyle mark = left_out->scatterStyle();
        QCOMPARE(mark.shape(), QCPScatterStyle::ssCrossCircle);
        QVERIFY(mark.size() > graph("Points")->scatterStyle().size());
        QVERIFY(mark.pen().color() != graph("Points")->pen().color() &&
                mark.pen().color() != QColor(Qt::white));
        QVERIFY(plot->legend->hasItemWithPlottable(left_out));

        window->resize(420, 400);
        plot->replot();
        auto* text = plot->findChild<figure::wrapping_text*>("law_refit");
        QVERIFY(text);
        QVERIFY2(text->shown_text().contains('\n'), qPrintable(text->shown_text()));
        QVERIFY(text->shown_text().contains("slope = "));
    }

    // Number and Brightness are map parameters; each dCCF direction is a heatmap; the PSF is a
    // figure of one line per factor. A sheet that lacks a column says so, naming the sheet.
    void further_sheets_as_maps_and_figures() {
        // The N&B rows are out of order and one pixel is missing, so the values can be right only
        // if they are placed by coordinate and not by row.
        session s({optics_settings(),
                   params(),
                   {"N&B",
                    {{"Coordinate", "Number", "Brightness"},
                     {"(1, 1)", 40.0, 0.5},
                     {"(0, 0)", 10.0, 2.0},
                     {"(1, 0)", 20.0, 1.5}}},
                   {"dCCF - horizontal", {{"", 0.0, 1.0, 2.0}, {0.0, 1, 2, 3}, {1.0, 4, 5, 6}}},
                   {"PSF",
                    {{"Binning", "D (0.7)", "SD (0.7)", "D (0.8)", "SD (0.8)"},
                     {1.0, 1.2, 0.1, 1.0, 0.1},
                     {2.0, 1.1, 0.1, 1.0, 0.1}}}});
        QVERIFY(enabled_entry(s.state.ui.grid_metric_box, "Number"));
        s.grid_of("Brightness");
        const maps::grid& g = *maps::heatmap_cells::of(newest_with<maps::heatmap_cells>())->cells;
        QVERIFY(std::isnan(g.cells[2]));  // (0, 1) has no N&B row
        QCOMPARE(g.cells[0], 2.0);
        QCOMPARE(g.cells[1], 1.5);
        QCOMPARE(g.cells[3], 0.5);

        press_more_lists(s, {"dCCF - horizontal", "PSF"});
        // The first row and first column of the sheet are axis values, which leaves 2 rows of 3
        // cells.
        QCOMPARE(s.more("dCCF - horizontal"),
                 (QStringList{"DCCF: horizontal double matrix (2, 3)"}));
        figure_window* dccf = window_named("dccf_window");
        QVERIFY(dccf);
        QCOMPARE(maps::heatmap_cells::of(dccf)->cells->cells,
                 (std::vector<double>{1, 2, 3, 4, 5, 6}));

        QCOMPARE(s.more("PSF"), (QStringList{"PSF: 2 2"}));
        figure_window* psf = window_named("psf_window");
        QVERIFY(psf);
        // The four value columns form two pairs of D and SD, and each pair gives one line, named
        // after the factor in its header.
        QCOMPARE(psf->canvas()->graphCount(), 2);
        QCOMPARE(psf->canvas()->graph(1)->name(), QString("PSF 0.8"));
    }

    // The message has to name the sheet, the column and the workbook, so a user knows which file
    // to look at.
    void a_sheet_without_a_column_names_it() {
        session s(
            {optics_settings(), params(), {"N&B", {{"Coordinate", "Number"}, {"(0, 0)", 10.0}}}});
        s.grid_of("Brightness");
        const QString status = s.state.ui.command_status->text();
        QVERIFY2(status.contains("N&B") && status.contains("Brightness"), qPrintable(status));
        QVERIFY2(status.contains("run1.xlsx"), qPrintable(status));

        // Without any further sheet, More says so.
        session plain({optics_settings(), params()});
        // The press is answered with one information box, recorded by the session.
        plain.press(plain.state.ui.more_btn);
        QCOMPARE(plain.boxes.size(), 1);
        QVERIFY2(plain.boxes[0].startsWith("information: More: "), qPrintable(plain.boxes[0]));
    }

private:
    static void press_more_lists(session& s, const QStringList& expected) {
        s.press(s.state.ui.more_btn);
        QMenu* menu = further_figures::more_menu(s.state);
        QVERIFY(menu);
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        QCOMPARE(texts, expected);
        menu->hide();
    }
};

// Supplies main with a QApplication. The moc output is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(export_sheets_test)
#include "export_sheets_test.moc"
