// The Stack dialog's fields read into the correlator's settings: every number with "." whatever
// the locale, the choices from their tables, and a field that does not read named.
#include "stackview/stack_form.h"

#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "stack_test_tiff.h"

using namespace velmora;

namespace {

// Describes a stack without writing a file, since read_form is given only this description and the
// form. An empty frame_time plays a file that gives none.
stack::stack_info info_of(std::uint32_t w, std::uint32_t h, std::optional<double> frame_time) {
    stack::stack_info i;
    i.width = w;
    i.height = h;
    i.frames = 1000;
    i.frame_time = frame_time;
    return i;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data runs first and
// supplies the rows for the slot of the same name without that ending.
class stack_form_test : public QObject {
    Q_OBJECT
private slots:
    void defaults_and_choices() {
        stackview::stack_form f;
        const stack::correlate_settings s = stackview::read_form(f, info_of(8, 6, 0.002));
        QVERIFY(!s.frame_time);  // the file's
        QCOMPARE(s.bleach, stack::bleach_kind::polynomial);
        QCOMPARE(s.polynomial_order, 4u);
        QCOMPARE(s.p, 16u);
        QCOMPARE(s.q, 8u);
        QCOMPARE(s.width, 0u);
        QVERIFY(!s.trace_pixel && !s.na);

        // The blanks around the number are dropped. The second description below has no frame
        // time, so 0.001 can come only from this field.
        f.frame_time = " 1e-3 ";
        // Choices are held as positions in tables: 2 picks dark_stack here and 1 picks left_right
        // for the channels below. Reordering a table changes what these numbers select.
        f.background = 2;
        f.dark_stack = "dark.tif";
        f.bleach = 4;  // sliding window
        f.window = "50";
        f.channels = 1;
        f.na = "1.49";
        f.binning = "2";
        f.x = "1";
        const stack::correlate_settings t = stackview::read_form(f, info_of(8, 6, std::nullopt));
        QCOMPARE(*t.frame_time, 1e-3);
        QCOMPARE(t.background, stack::background_kind::dark_stack);
        QCOMPARE(t.dark_stack, std::string("dark.tif"));
        QCOMPARE(t.bleach, stack::bleach_kind::sliding_window);
        QCOMPARE(t.window, 50u);
        QCOMPARE(t.channels, stack::channel_split::left_right);
        QCOMPARE(*t.na, 1.49);
        // The left half is 4 wide: from x = 1, one bin of 2 across and 3 down.
        f.trace_x = "0";
        f.trace_y = "2";
        // Columns 1 to 3 of the half hold one whole bin, so the grid is 1 wide and pixel (0, 2)
        // has index 2 * 1 + 0 = 2.
        QCOMPARE(*stackview::read_form(f, info_of(8, 6, 1.0)).trace_pixel, std::size_t(2));
        // That grid has only column 0, so x = 1 is refused although the full frame would have room
        // for it.
        f.trace_x = "1";
        QVERIFY_THROWS_EXCEPTION(stackview::form_error,
                                 stackview::read_form(f, info_of(8, 6, 1.0)));
    }

    void trace_pixel_counts_row_by_row() {
        stackview::stack_form f;
        f.binning = "2";
        f.trace_x = "1";
        f.trace_y = "2";
        // 8 x 6 in bins of 2: 4 x 3 pixels; (1, 2) is the tenth.
        QCOMPARE(*stackview::read_form(f, info_of(8, 6, 1.0)).trace_pixel, std::size_t(9));
        // Overlapping bins start at each camera pixel: 8 - 2 + 1 = 7 across and 6 - 2 + 1 = 5
        // down. The same (1, 2) therefore moves from 2 * 4 + 1 = 9 to 2 * 7 + 1 = 15.
        f.overlap = true;  // 7 x 5
        QCOMPARE(*stackview::read_form(f, info_of(8, 6, 1.0)).trace_pixel, std::size_t(15));
    }

    // Times are the frame number times the frame time, so three frames at 0.5 s give 0, 0.5 and 1.
    // An empty result gives a table without rows rather than an error.
    void trace_exports_with_its_times() {
        stack::correlate_result r;
        r.trace_raw = {10, 12, 11};
        r.trace_corrected = {10, 11.5, 11.25};
        const data_export::table t = stackview::trace_table(r, 0.5);
        QCOMPARE(t.columns.size(), std::size_t(3));
        QCOMPARE(t.columns[0].heading, std::string("t (s)"));
        QCOMPARE(t.columns[0].values, (std::vector<double>{0, 0.5, 1.0}));
        QCOMPARE(t.columns[2].values, r.trace_corrected);
        QCOMPARE(stackview::trace_table({}, 0.5).row_count(), std::size_t(0));
    }

    // The trace x and y count in the grid the correlator puts out, which a spatial
    // cross-correlation narrows by its distance and two colours halve: the trace drawn is that
    // pixel's, and one beyond the grid is refused naming the field.
    void trace_pixel_is_the_correlated_grids_data() {
        QTest::addColumn<QString>("binning");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("tx");
        QTest::addColumn<int>("ty");
        QTest::addColumn<bool>("inside");
        QTest::newRow("plain") << "1" << 0 << 0 << 0 << 3 << 2 << true;
        QTest::newRow("ccf right") << "1" << 1 << 0 << 0 << 0 << 1 << true;
        // The sign of a distance does not change how much it takes away: -2 and -1 leave 6 columns
        // and 5 rows, and (4, 3) lies within them.
        QTest::newRow("ccf left and up") << "1" << -2 << -1 << 0 << 4 << 3 << true;
        // Bins of 2 make 4 x 3, one row of distance leaves 4 x 2, and (3, 1) is the last pixel of
        // that.
        QTest::newRow("ccf down, binned") << "2" << 0 << 1 << 0 << 3 << 1 << true;
        QTest::newRow("two colours") << "1" << 0 << 0 << 1 << 3 << 4 << true;
        // Half of 8 columns is 4, numbered 0 to 3, so x = 4 is the first column refused.
        QTest::newRow("beyond the first colour's half") << "1" << 0 << 0 << 1 << 4 << 0 << false;
        QTest::newRow("beyond the ccf grid") << "1" << 1 << 0 << 0 << 7 << 0 << false;
        // A distance of two rows leaves rows 0 to 3, so here it is y that lies outside while x
        // fits.
        QTest::newRow("beyond the ccf rows") << "1" << 0 << -2 << 0 << 0 << 4 << false;
    }
    void trace_pixel_is_the_correlated_grids() {
        QFETCH(QString, binning);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(int, channels);
        QFETCH(int, tx);
        QFETCH(int, ty);
        QFETCH(bool, inside);
        // Every camera pixel its own level, so that a trace tells whose it is.
        const QTemporaryDir dir;
        // The directory and the file in it are deleted when dir goes out of scope, so the stack
        // must be read and correlated before this slot returns.
        const std::string file = dir.filePath("grid.tif").toStdString();
        velmora::test::tiff_stack_options o;
        o.frames = 64;
        o.page.width = 8;
        o.page.height = 6;
        velmora::test::write_tiff_stack(
            file, o, [](std::uint64_t t, std::uint32_t x, std::uint32_t y) {
                // The part that changes with time runs through 0 to 4 and averages close to 2 over
                // the 64 frames, differing by less than 0.1 between pixels. The fixed parts differ
                // by at least 1, so no two pixels share a mean.
                return 100.0 + 10.0 * y + x + static_cast<double>((t * 7 + x + 3 * y) % 5);
            });
        stackview::stack_form f;
        f.path = file;
        f.frame_time = "0.001";
        f.bleach = 0;  // none
        f.p = "4";
        f.q = "2";
        f.binning = binning.toStdString();
        f.ccf_dx = std::to_string(dx);
        f.ccf_dy = std::to_string(dy);
        f.channels = static_cast<std::size_t>(channels);
        f.trace_x = std::to_string(tx);
        f.trace_y = std::to_string(ty);
        const stack::stack_info info = stackview::read_preview(f.path).info;
        try {
            const stack::correlate_settings s = stackview::read_form(f, info);
            // Reached only when read_form accepted the trace, so a row that should be refused
            // fails here.
            QVERIFY2(inside, "read");
            const stack::correlate_result r = stack::correlate(f.path, s);
            QVERIFY(std::size_t(tx) < r.width && std::size_t(ty) < r.height);
            double mean = 0.0;
            for (double v : r.trace_raw) mean += v / static_cast<double>(r.trace_raw.size());
            // The correlator's own width turns the trace position into an index. If the form and
            // the correlator disagreed about the grid, the mean would be another pixel's. QCOMPARE
            // allows for the rounding of the summed doubles.
            QCOMPARE(mean, r.intensity[std::size_t(ty) * r.width + std::size_t(tx)]);
        } catch (const stackview::form_error& e) {
            QVERIFY2(!inside, e.what());
            // A position outside the grid is reported under Trace x, even in the row where only y
            // is too large.
            QCOMPARE(QString::fromStdString(e.field()), QString("Trace x"));
        }
    }

    void fields_that_do_not_read_are_named_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("file_time");
        QTest::addColumn<QString>("named");
        QTest::newRow("no frame time anywhere") << "frame_time"
                                                << "" << false << "Frame time (s)";
        // A typed value is judged as it is: the file has a frame time here, yet 0 is refused
        // rather than replaced by it.
        QTest::newRow("frame time 0") << "frame_time"
                                      << "0" << true << "Frame time (s)";
        QTest::newRow("frame time as text") << "frame_time"
                                            << "fast" << true << "Frame time (s)";
        QTest::newRow("decimal comma") << "frame_time"
                                       << "0,5" << true << "Frame time (s)";
        QTest::newRow("binning 0") << "binning"
                                   << "0" << true << "Binning";
        QTest::newRow("binning half") << "binning"
                                      << "1.5" << true << "Binning";
        QTest::newRow("odd P") << "p"
                               << "15" << true << "P";
        QTest::newRow("order 9") << "order"
                                 << "9" << true << "Order";
        // Twenty nines exceed the largest 64-bit unsigned number, about 1.8e19, so the field must
        // be refused and not wrapped or clamped.
        QTest::newRow("huge first frame") << "first_frame"
                                          << "99999999999999999999" << true << "First frame";
        QTest::newRow("negative NA") << "na"
                                     << "-1" << true << "NA";
        QTest::newRow("S factor 0") << "s_factor"
                                    << "0" << true << "S factor";
        // The trace needs both coordinates; with x alone, the error names the field left empty.
        QTest::newRow("trace x alone") << "trace_x"
                                       << "1" << true << "Trace y";
        QTest::newRow("trace outside") << "trace_both"
                                       << "9" << true << "Trace x";
    }
    void fields_that_do_not_read_are_named() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, file_time);
        QFETCH(QString, named);
        // The fields not under test keep their defaults, which read without error, so the error
        // can come only from the one set below.
        stackview::stack_form f;
        const std::string t = text.toStdString();
        if (field == "frame_time") f.frame_time = t;
        if (field == "binning") f.binning = t;
        if (field == "p") f.p = t;
        if (field == "order") f.order = t;
        if (field == "first_frame") f.first_frame = t;
        if (field == "na") f.na = t;
        if (field == "s_factor") f.s_factor = t;
        if (field == "trace_x") f.trace_x = t;
        if (field == "trace_both") f.trace_x = f.trace_y = t;
        try {
            (void)stackview::read_form(
                f, info_of(8, 6, file_time ? std::optional(1.0) : std::nullopt));
            QFAIL("read");
        } catch (const stackview::form_error& e) {
            QCOMPARE(QString::fromStdString(e.field()), named);
            QVERIFY2(QString(e.what()).startsWith(named + ": "), e.what());
        }
    }
};

QTEST_APPLESS_MAIN(stack_form_test)
#include "stack_form_test.moc"
