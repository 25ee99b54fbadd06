// The package writer behind every fixture and sample export: if it writes a wrong number or a
// wrong reference, tests elsewhere fail for the wrong reason.
#include <QtTest>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fcs/sheet_readers.h"
#include "support/fixture_writer.h"
#include "workbook/cell_text.h"
#include "workbook/workbook.h"
#include "workbook/zip_archive.h"
#include "xlsx_writer/sample_export.h"
#include "xlsx_writer/xlsx_writer.h"

namespace xw = velmora::xlsx_writer;
namespace fx = velmora::fixture;
namespace wb = velmora::workbook;
namespace fcs = velmora::fcs;

namespace {

std::unique_ptr<wb::workbook> load(const std::string& bytes) {
    return wb::load_workbook_from_memory(bytes, "fixture.xlsx");
}

QString kind_name(wb::cell_kind k) { return QString::fromUtf8(wb::cell_kind_name(k)); }

}  // namespace

// Lets fx::cell travel as a column of a QTest data table, which stores its values by meta type.
// The macro specialises a global template, so it has to stay outside the unnamed namespace.
Q_DECLARE_METATYPE(velmora::fixture::cell)

class writer_test : public QObject {
    Q_OBJECT

private slots:
    void java_double_data();
    void java_double();
    void java_double_round_trips();
    void sheet_xml_references();
    void lag_axis_layout_data();
    void lag_axis_layout();
    void export_is_reproducible();
    void export_options_refused_data();
    void export_options_refused();
    void zip_refuses_entries_past_4_gib();
    void package_parts_omitted_replaced_and_stored();
    void fixture_cells_load_as_written_data();
    void fixture_cells_load_as_written();
    void fixture_placed_cells_widen_the_sheet();
    void export_layout();
};

// The texts pin Java's form: plain decimals for magnitudes from 1e-3 up to but excluding 1e7,
// otherwise one digit before the point and an E exponent. At least one digit follows the point in
// both.
void writer_test::java_double_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer gets .0") << 16.0 << "16.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("lower bound of plain form") << 0.001 << "0.001";
    QTest::newRow("just below 1e-3 is scientific") << 0.0009 << "9.0E-4";
    QTest::newRow("one digit mantissa keeps .0") << 1e-6 << "1.0E-6";
    QTest::newRow("long mantissa") << 1.1788212826602587e-12 << "1.1788212826602587E-12";
    QTest::newRow("just below 1e7 is plain") << 9999999.0 << "9999999.0";
    QTest::newRow("1e7 is scientific") << 1e7 << "1.0E7";
    QTest::newRow("digits spanning the point") << 123456.789 << "123456.789";
    QTest::newRow("leading fraction zeros") << 0.0123 << "0.0123";
    // The product is not the double nearest 0.009, so the text needs its extra digits to read back
    // as the same value.
    QTest::newRow("binary fraction noise kept") << 9 * 0.001 << "0.009000000000000001";
    QTest::newRow("negative") << -2.5e-12 << "-2.5E-12";
    QTest::newRow("large exponent") << 1.5e300 << "1.5E300";
    // A single digit, 5E-324, would already read back as this value; Java's form has a digit after
    // the point, hence 4.9.
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << "4.9E-324";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NaN";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "Infinity";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-Infinity";
}

void writer_test::java_double() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(xw::java_double(value)), text);
}

// Exports are only useful if every written number reads back as the same double.
void writer_test::java_double_round_trips() {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint64_t> bits;
    int checked = 0;
    while (checked < 20000) {
        // Even rounds keep the raw bit pattern, of either sign and up to the extreme exponents.
        // Odd rounds replace it by a value from 0.5 up to 1.5 times a power of two between 2^-29
        // and 2^29, roughly 9.3e-10 to 8e8, which covers both 1e-3 and 1e7.
        double v = std::bit_cast<double>(bits(rng));
        if (!std::isfinite(v)) continue;
        // Also cover the everyday range around the plain/scientific boundaries.
        if (checked % 2) v = std::ldexp(std::fmod(std::abs(v), 1.0) + 0.5, int(checked % 60) - 30);
        const std::string s = xw::java_double(v);
        double back = 0;
        // from_chars ignores the locale; requiring ptr at the end rejects text that is a number
        // only in its first part.
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
        QVERIFY2(ec == std::errc() && ptr == s.data() + s.size(), s.c_str());
        QVERIFY2(back == v, s.c_str());
        ++checked;
    }
}

// The streaming builder writes its own references; a slip there shifts every cell of an export.
void writer_test::sheet_xml_references() {
    xw::sheet_xml s;
    s.begin_row();
    s.text("a<&>\"b");
    // A1 is taken, so 25 skipped columns are B to Z and the next cell lands on AA, the first
    // two-letter reference.
    s.skip(25);
    s.number(1.0);  // column AA
    s.begin_row();  // closes the first row on its own
    s.number(2.0);
    const std::string xml = s.take();
    QVERIFY(xml.find("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a&lt;&amp;&gt;&quot;b</t>"
                     "</is></c><c r=\"AA1\" t=\"n\"><v>1.0</v></c></row>") != std::string::npos);
    QVERIFY(xml.find("<row r=\"2\"><c r=\"A2\" t=\"n\"><v>2.0</v></c></row></sheetData>") !=
            std::string::npos);
}

void writer_test::lag_axis_layout_data() {
    QTest::addColumn<int>("p");
    QTest::addColumn<int>("q");
    QTest::addColumn<int>("channels");
    // Channels are 1 + P + (Q - 1) * P/2, here 1 + 16 + 7 * 8 = 73.
    QTest::newRow("P16 Q8") << 16 << 8 << 73;
    QTest::newRow("P32 Q8") << 32 << 8 << 145;
    QTest::newRow("P32 Q10") << 32 << 10 << 177;
    QTest::newRow("one group") << 4 << 1 << 5;
}

// Multiple-tau: lag 0, then P channels one frame apart, then groups of P/2 whose spacing doubles.
void writer_test::lag_axis_layout() {
    QFETCH(int, p);
    QFETCH(int, q);
    QFETCH(int, channels);
    const double ft = 0.001;
    QCOMPARE(int(xw::channel_count(p, q)), channels);
    const auto tau = xw::lag_times(p, q, ft);
    const auto widths = xw::bin_widths(p, q);
    QCOMPARE(int(tau.size()), channels);
    QCOMPARE(int(widths.size()), channels);
    QCOMPARE(tau[0], 0.0);
    for (int k = 1; k < channels; ++k) {
        // Each step from the previous lag must equal the channel's width in frames; the tolerance
        // absorbs the rounding of the subtraction.
        QVERIFY(std::abs(tau[k] - tau[k - 1] - widths[k] * ft) < 1e-12);
        // Integer division picks the group. With P=16, channels 17 to 24 give 0 and width 2, 25 to
        // 32 give 1 and width 4, and the last, 72, gives 55 / 8 = 6 and width 128.
        const double expected = k <= p ? 1.0 : std::ldexp(1.0, (k - p - 1) / (p / 2) + 1);
        QCOMPARE(widths[k], expected);
    }
}

void writer_test::export_is_reproducible() {
    fx::temp_dir tmp;
    auto opts = fx::small_export_options();
    // Whole files are compared, so anything in the package that varies between runs, a time stamp
    // for instance, fails the test.
    auto read = [](const std::filesystem::path& p) {
        QFile f(QString::fromStdString(p.string()));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    const auto a = read(fx::write_export(tmp.file("a.xlsx"), opts));
    opts.threads = 3;  // the order of the parts must not depend on the threads
    const auto b = read(fx::write_export(tmp.file("b.xlsx"), opts));
    // threads stays at 3, and a and b have to agree, so only the seed can make c differ.
    opts.seed = 2;
    const auto c = read(fx::write_export(tmp.file("c.xlsx"), opts));
    // Two unreadable files would also compare equal, as empty arrays.
    QVERIFY(!a.isEmpty());
    QCOMPARE(a, b);
    QVERIFY(a != c);
}

void writer_test::export_options_refused_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("zero width") << "width";
    QTest::newRow("odd P") << "p";
    QTest::newRow("zero Q") << "q";
    QTest::newRow("zero binning") << "binning";
    QTest::newRow("negative frame time") << "frame_time";
    QTest::newRow("more pixels than rows") << "pixels";
}

void writer_test::export_options_refused() {
    QFETCH(QString, field);
    auto o = fx::small_export_options();
    if (field == "width") o.width = 0;
    if (field == "p") o.p = 15;
    if (field == "q") o.q = 0;
    if (field == "binning") o.binning = 0;
    if (field == "frame_time") o.frame_time = -1.0;
    // One row per pixel: 1025 * 1025 = 1050625 exceeds the 1048576 rows of an xlsx sheet, while
    // 1024 * 1024 would just fit.
    if (field == "pixels") o.width = o.height = 1025;
    QVERIFY_THROWS_EXCEPTION(xw::writer_error, xw::check_export_options(o));
}

// A silently wrapped 32-bit size would make an archive that readers misread.
void writer_test::zip_refuses_entries_past_4_gib() {
    xw::zip_writer zip;
    xw::compressed_entry e;
    e.name = "xl/worksheets/sheet1.xml";
    e.method = 8;
    // One more than a 32-bit field holds; cut to 32 bits it would read 0.
    e.uncompressed_size = 0x100000000ull;
    // The size is only declared, so one byte of data spares the test a 4 GiB buffer.
    e.data = "x";
    QVERIFY_THROWS_EXCEPTION(xw::writer_error, zip.add(e));
}

// Broken-file fixtures depend on omitted and replaced parts really being so.
void writer_test::package_parts_omitted_replaced_and_stored() {
    fx::options opts;
    opts.omitted_parts = {"xl/styles.xml"};
    // The first name exists in the package, as the part of sheet B, and gets new bytes; the second
    // does not and is added.
    opts.replaced_parts = {{"xl/worksheets/sheet2.xml", "not xml"}, {"xl/stray.bin", "\x01"}};
    opts.extra_parts = {{"docProps/app.xml", "<Properties/>", {}}};
    opts.level = 0;
    const std::string bytes = fx::fixture_bytes({{"A", {{1.0}}}, {"B", {{2.0}}}}, opts);
    wb::zip::archive zip(bytes, "fixture.xlsx");
    QVERIFY(zip.find("xl/styles.xml") == nullptr);
    const auto* replaced = zip.find("xl/worksheets/sheet2.xml");
    QVERIFY(replaced);
    // Method 0 is ZIP's stored form, which level 0 asks for; inflate still has to return the bytes
    // as they are.
    QCOMPARE(replaced->method, std::uint16_t{0});
    QCOMPARE(zip.inflate(*replaced, 1 << 20), std::string("not xml"));
    const auto* extra = zip.find("docProps/app.xml");
    QVERIFY(extra);
    QCOMPARE(zip.inflate(*extra, 1 << 20), std::string("<Properties/>"));
    const auto* stray = zip.find("xl/stray.bin");
    QVERIFY(stray);
    QCOMPARE(zip.inflate(*stray, 1 << 20), std::string("\x01"));
    QVERIFY(zip.find("[Content_Types].xml"));
    QVERIFY(zip.find("xl/_rels/workbook.xml.rels"));
}

// One row per fixture cell kind: what the header promises is what a loaded workbook holds.
void writer_test::fixture_cells_load_as_written_data() {
    QTest::addColumn<fx::cell>("cell");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("text");
    // The order of << has to match the addColumn calls. Where the kind is neither number, date nor
    // boolean, the number is a filler that is not compared.
    auto row = [](const char* name, fx::cell c, const char* kind, double number, const char* text) {
        QTest::newRow(name) << c << QString(kind) << number << QString::fromUtf8(text);
    };
    row("number literal", fx::cell(1.25e-12), "number", 1.25e-12, "");
    row("int literal", fx::cell(7), "number", 7, "");
    row("inline text keeps blanks", fx::cell(" (1, 2) "), "text", 0, " (1, 2) ");
    row("inline text escaped", fx::text("a<b&c"), "text", 0, "a<b&c");
    row("shared text", fx::shared("Lag"), "text", 0, "Lag");
    row("rich shared text joins runs", fx::shared_xml("<r><t>ab</t></r><r><t>cd</t></r>"), "text",
        0, "abcd");
    row("str text", fx::str("3.5"), "text", 0, "3.5");
    // The fixture takes the formula without its equals sign; the loaded text carries one, and the
    // cached 3.0 does not replace it.
    row("formula gives its text", fx::formula("SUM(A1:A2)", 3.0), "formula", 0, "=SUM(A1:A2)");
    row("date style", fx::date(45000.5), "date", 45000.5, "");
    // The letters of " days" stand in quotes in this format, so they are literal text and not date
    // codes.
    row("red days style is no date", fx::styled(fx::num(2.0), fx::style::red_days), "number", 2.0,
        "");
    row("boolean", fx::boolean(true), "boolean", 1.0, "");
    row("error", fx::error("#DIV/0!"), "error", 0, "#DIV/0!");
    row("style only is empty", fx::style_only(), "empty", 0, "");
    // Raw XML carries its own reference; B1 matches the second column, where the test puts the
    // cell.
    row("raw element", fx::raw("<c r=\"B1\" t=\"b\"><v>0</v></c>"), "boolean", 0.0, "");
}

void writer_test::fixture_cells_load_as_written() {
    QFETCH(fx::cell, cell);
    QFETCH(QString, kind);
    QFETCH(double, number);
    QFETCH(QString, text);
    auto book = load(fx::fixture_bytes({{"S", {{"label", cell}}}}));
    const auto& sheet = book->sheet_by_name("S");
    QCOMPARE(sheet.row_count(), 1u);
    QCOMPARE(sheet.column_count(), 2u);
    const auto v = sheet.row(0).at(1);
    QCOMPARE(kind_name(v.kind), kind);
    if (v.kind == wb::cell_kind::number || v.kind == wb::cell_kind::date ||
        v.kind == wb::cell_kind::boolean) {
        QCOMPARE(v.number, number);
    }
    // Compared for every kind, so numbers, dates and booleans must come back with an empty text.
    QCOMPARE(QString::fromUtf8(v.text.data(), int(v.text.size())), text);
}

// Shared formulas, cells without r and placed cells: the shapes only hand-written XML gives.
void writer_test::fixture_placed_cells_widen_the_sheet() {
    fx::sheet s{"S",
                {{fx::shared_master("A1*2", "B1:B2", 0, 2.0), fx::no_ref(fx::num(5.0))},
                 {fx::shared_child(0, 4.0)}}};
    // Positions are 0-based: this is E10, and the formatting alone stretches the sheet to 10 rows
    // and 5 columns.
    s.at(9, 4, fx::style_only());
    auto book = load(fx::fixture_bytes({s}));
    const auto& sheet = book->sheet_by_name("S");
    QCOMPARE(sheet.row_count(), 10u);
    QCOMPARE(sheet.column_count(), 5u);
    QCOMPARE(sheet.row(0).at(0).text, std::string_view("=A1*2"));
    QCOMPARE(sheet.row(0).at(1).number, 5.0);  // took the next position
    // The child stores only group 0; its text is the master's with the reference moved down one
    // row, A1*2 to A2*2.
    QCOMPARE(sheet.row(1).at(0).text, std::string_view("=A2*2"));
    QVERIFY(sheet.row(9).at(4).empty());
}

// The sample layout as the readers see it: an offset, binned region catches label slips.
void writer_test::export_layout() {
    // tmp is declared before book and so destroyed after it; the folder outlives the workbook read
    // from it.
    fx::temp_dir tmp;
    auto o = fx::small_export_options();
    o.width = 3;
    o.height = 2;
    o.x0 = 5;
    o.y0 = 7;
    o.binning = 2;
    o.p = 4;
    o.q = 3;
    o.invalid_fraction = 0.2;
    const std::size_t channels = xw::channel_count(o.p, o.q);
    auto book = wb::load_workbook(fx::write_export(tmp.file("e.xlsx"), o));

    std::vector<std::string> names;
    for (const auto& s : book->sheets()) names.push_back(s.name());
    QVERIFY(names == xw::export_sheet_names(true));

    const auto& settings = book->sheet_by_name("Experimental settings");
    bool binning_seen = false;
    for (std::uint32_t r = 0; r < settings.row_count(); ++r) {
        QVERIFY(settings.row(r).at(1).is_text());  // every value is written as text
        if (settings.row(r).at(0).text == "Binning") {
            QCOMPARE(settings.row(r).at(1).text, std::string_view("2 x 2"));
            binning_seen = true;
        }
    }
    // Without the flag a missing Binning row would pass unnoticed.
    QVERIFY(binning_seen);

    const auto tau = xw::lag_times(o.p, o.q, o.frame_time);
    // The reader leaves out lag 0, hence begin() + 1. Exact equality asks that each lag survive
    // the trip through text unchanged.
    QVERIFY(fcs::read_lag_axis(*book) == std::vector<double>(tau.begin() + 1, tau.end()));

    const std::vector<fcs::pixel_coord> order{{5, 7}, {7, 7}, {9, 7}, {5, 9}, {7, 9}, {9, 9}};
    for (const char* name : {"CF", "ACF1 - Fit Functions", "ACF2 - Residuals"}) {
        const auto& sheet = book->sheet_by_name(name);
        QCOMPARE(sheet.row_count(), std::uint32_t(order.size()));
        QCOMPARE(sheet.column_count(), std::uint32_t(channels + 1));
        const auto table = fcs::build_lookup(sheet);
        std::vector<fcs::pixel_coord> seen;
        for (const auto& [pixel, values] : table) seen.push_back(pixel);
        QVERIFY2(seen == order, name);
    }

    const auto valid = fcs::build_valid_pixels(*book);
    QCOMPARE(valid.size(), order.size() - 1);  // 20 % of 6 pixels rounds to one failed fit
    const auto& fits = book->sheet_by_name("CF - Fit Functions");
    const auto params = fcs::build_fit_param_lookup(*book);
    for (std::uint32_t r = 0; r < fits.row_count(); ++r) {
        const auto row = fits.row(r);
        const auto pixel = *fcs::parse_coord(row.at(0));
        const bool is_valid = valid.count(pixel) != 0;
        for (std::uint32_t k = 0; k < channels; ++k) {
            // Non-zero values are expected only in the inner channels of a valid pixel: with 9
            // channels k runs from 1 to 6, and 0, 7 and 8 stay zero, as does the whole row of a
            // failed fit.
            const bool in_range = is_valid && k >= 1 && k + 2 < channels;
            QCOMPARE(row.at(k + 1).number != 0.0, in_range);
        }
        const double d = (*params.find(pixel))[2].number;
        // A failed fit leaves exactly 0, a valid one a value strictly between 1e-13 and 1e-11.
        QVERIFY(is_valid ? d > 1e-13 && d < 1e-11 : d == 0.0);
    }
    const auto columns = fcs::get_fit_param_columns(*book);
    QCOMPARE(columns.back().first, std::string("valid pixels"));
    // Counted from 0, so column O, where fit_param_sheet in memory_workbook.cpp puts its flag too.
    QCOMPARE(columns.back().second, 14);
}

QTEST_APPLESS_MAIN(writer_test)
#include "writer_test.moc"
