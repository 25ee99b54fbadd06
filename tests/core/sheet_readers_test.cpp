/*
 * Checks the functions that turn sheets into numbers, pixel labels, curve tables, fit-parameter
 * tables, sets of valid pixels and a lag axis. The slots go from single texts and cells up to
 * whole sheets. Rows are written as cell literals, make_workbook builds a workbook in memory from
 * them, and the reader under test runs on that, so no file is opened. build_lookup and
 * lookup_curve are handed a sheet, while the other sheet readers are handed the workbook and find
 * their sheet by name. Tables refer back to the workbook's cells, so a test keeps the workbook
 * alive while it uses one.
 */
#include "fcs/sheet_readers.h"

#include <QtTest>
#include <cmath>
#include <limits>
#include <optional>

#include "support/memory_workbook.h"

using namespace velmora::workbook;
using namespace velmora::fcs;
using velmora::text::parse_int;
using namespace velmora::test;

// QFETCH passes column values through QVariant, which needs these types declared at global scope,
// before the slots that use them.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<pixel_coord>)
Q_DECLARE_METATYPE(std::optional<std::int64_t>)
Q_DECLARE_METATYPE(velmora::test::mem_cell)

namespace {

// Same value, NaN equal to NaN, and -0 distinguished from +0 only by sign of infinity checks.
bool same(std::optional<double> a, std::optional<double> b) {
    // Once this check and the next have passed, both sides hold a value and may be dereferenced.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // NaN is unequal to itself, so without this line a correct NaN result would fail.
    if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
    return *a == *b;
}

// Seventeen significant digits tell any two doubles apart, so a failure by the last bit is visible
// in the message.
QByteArray show(std::optional<double> v) {
    return v ? QByteArray::number(*v, 'g', 17) : QByteArray("none");
}

// A cell that is no number becomes -999 instead of being left out, so a wrong kind of cell fails
// the comparison rather than shortening the list unseen.
std::vector<double> numbers(const cell_list& cells) {
    std::vector<double> out;
    for (const cell_value& c : cells) out.push_back(c.kind == cell_kind::number ? c.number : -999);
    return out;
}

// One sheet that holds every kind of row the curve reader must sort out.
std::shared_ptr<workbook> mixed_curve_rows() {
    // Three pixels come out of these nine rows. The heading, the empty row, the row with a
    // formatted but empty label, the formula that spells (5, 5) and the row with formatting far to
    // the right give none. (1, 0) comes twice, (2, 0) has no values, and (3, 0) has both a blank
    // text and a formatted empty cell between its numbers.
    return make_workbook({{"CF",
                           {
                               {"heading", "lag 0", "lag 1"},
                               {"(1, 0)", 9.0, {}, 1.0, 2.0, 3.0},
                               {"(2, 0)"},
                               {},
                               {mc::styled(), 5.0, 6.0},
                               {mc::formula("(5, 5)"), 1.0, 2.0},
                               {"(3, 0)", 0.0, mc::text("  "), mc::styled(), 4.0},
                               {"(1, 0)", 0.0, 7.0},
                               {{}, {}, {}, {}, {}, {}, {}, mc::styled()},
                           }}});
}

}  // namespace

// The tests share no state: each one builds its own workbook, so they can run singly and in any
// order.
class sheet_readers_test : public QObject {
    Q_OBJECT

private slots:
    // Blanks around the text are dropped, and what is left must be a number from its first
    // character to its last. An underscore counts only between two digits, so "1_000.2_5" is
    // 1000.25 while "1_.5" is nothing.
    void text_to_number_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("expected");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const std::optional<double> none;
        QTest::newRow("integer") << "42" << std::optional(42.0);
        QTest::newRow("blanks around") << " \t1.5\n " << std::optional(1.5);
        // In UTF-8 the no-break space is two bytes, C2 A0, so trimming single-byte blanks would
        // not be enough.
        QTest::newRow("no-break spaces around") << "\u00a02.5\u00a0" << std::optional(2.5);
        QTest::newRow("signed exponent") << "-2.5E-3" << std::optional(-0.0025);
        QTest::newRow("plus sign, leading point") << "+.5" << std::optional(0.5);
        QTest::newRow("trailing point") << "7." << std::optional(7.0);
        QTest::newRow("trailing point then exponent") << "1.e2" << std::optional(100.0);
        // Compared with ==, so the text must give the very double the compiler makes of the same
        // digits.
        QTest::newRow("exact real export form")
            << "1.1788212826602587E-12" << std::optional(1.1788212826602587e-12);
        QTest::newRow("underscores between digits") << "1_000.2_5" << std::optional(1000.25);
        QTest::newRow("underscores in exponent") << "1e1_0" << std::optional(1e10);
        QTest::newRow("double underscore") << "1__0" << none;
        QTest::newRow("leading underscore") << "_1" << none;
        QTest::newRow("trailing underscore") << "1_" << none;
        QTest::newRow("underscore before point") << "1_.5" << none;
        QTest::newRow("underscore after point") << "1._5" << none;
        // The sign is accepted, but same() treats all NaNs as equal and so does not check that it
        // is kept.
        QTest::newRow("nan any case with sign") << "-NaN" << std::optional(nan);
        QTest::newRow("inf") << "iNf" << std::optional(inf);
        QTest::newRow("negative infinity") << " -Infinity " << std::optional(-inf);
        // A parser that stops at the longest match would take "inf" here and leave "in" over; the
        // leftover must make the whole text fail.
        QTest::newRow("cut-off infinity") << "infin" << none;
        QTest::newRow("nan with payload") << "nan(1)" << none;
        // A number too large or too small for a double is still a number: it becomes infinity with
        // its sign, or zero. std::from_chars reports both as out of range, so they are easily lost
        // when the parsing changes.
        QTest::newRow("overflow is infinite") << "-1e999" << std::optional(-inf);
        QTest::newRow("underflow is zero") << "1e-999" << std::optional(0.0);
        // strtod would read this as 26, and "nan(1)" as a NaN; both are refused here.
        QTest::newRow("hexadecimal") << "0x1A" << none;
        QTest::newRow("exponent without digits") << "1e" << none;
        QTest::newRow("exponent alone") << "e5" << none;
        QTest::newRow("lone point") << "." << none;
        QTest::newRow("lone sign") << "-" << none;
        QTest::newRow("double sign") << "+-1" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("blanks only") << "   " << none;
        QTest::newRow("inner blank") << "1 2" << none;
        QTest::newRow("decimal comma") << "1,5" << none;
        QTest::newRow("trailing junk") << "12abc" << none;
        QTest::newRow("Fortran exponent") << "1d5" << none;
    }
    void text_to_number() {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, expected);
        // The view passed to to_number points into this array, so it needs a name that lives past
        // the call.
        const QByteArray utf8 = text.toUtf8();
        const auto got = to_number(std::string_view(utf8.constData(), utf8.size()));
        QVERIFY2(same(got, expected), show(got) + " != " + show(expected));
    }

    // The kind of the cell decides, not what it holds: the date carries the number 45000 and still
    // gives nothing, while text goes through the same parsing as above, blanks included.
    void cell_to_number_data() {
        QTest::addColumn<mem_cell>("cell");
        QTest::addColumn<std::optional<double>>("expected");
        const std::optional<double> none;
        QTest::newRow("number") << mem_cell(2.5) << std::optional(2.5);
        QTest::newRow("true") << mc::boolean(true) << std::optional(1.0);
        QTest::newRow("false") << mc::boolean(false) << std::optional(0.0);
        QTest::newRow("numeric text") << mc::text(" 3 ") << std::optional(3.0);
        QTest::newRow("date never converts") << mc::date(45000) << none;
        QTest::newRow("formula never converts") << mc::formula("1+1") << none;
        QTest::newRow("error") << mc::error("#N/A") << none;
        QTest::newRow("formatting only") << mc::styled() << none;
    }
    void cell_to_number() {
        QFETCH(mem_cell, cell);
        QFETCH(std::optional<double>, expected);
        const auto wb = make_workbook({{"S", {{cell}}}});
        const auto got = to_number(wb->sheets()[0].row(0).at(0));
        QVERIFY2(same(got, expected), show(got) + " != " + show(expected));
    }

    // A whole number outside 64 bits is held at the nearest limit instead of being refused.
    // Anything that is not purely a sign and digits gives nothing, so "3.0" is no integer even
    // though its value is whole.
    void int_parsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<std::int64_t>>("expected");
        const std::optional<std::int64_t> none;
        QTest::newRow("plain") << "12" << std::optional<std::int64_t>(12);
        QTest::newRow("blanks and plus") << "  +7 " << std::optional<std::int64_t>(7);
        QTest::newRow("negative") << "-3" << std::optional<std::int64_t>(-3);
        QTest::newRow("leading zeros") << "007" << std::optional<std::int64_t>(7);
        QTest::newRow("decimal point") << "3.0" << none;
        QTest::newRow("plus minus") << "+-3" << none;
        QTest::newRow("sign then blank") << "- 3" << none;
        QTest::newRow("empty") << "" << none;
        const auto max = std::numeric_limits<std::int64_t>::max();
        const auto min = std::numeric_limits<std::int64_t>::min();
        QTest::newRow("largest 64-bit") << "9223372036854775807" << std::optional(max);
        // This is the maximum plus one, the first value that has to be held at the limit; the row
        // before it still fits.
        QTest::newRow("one past the largest saturates")
            << "9223372036854775808" << std::optional(max);
        QTest::newRow("beyond 64 bits saturates") << "99999999999999999999" << std::optional(max);
        QTest::newRow("negative beyond 64 bits saturates")
            << " -99999999999999999999 " << std::optional(min);
        // The text is 72 characters long but its value is 42, so overflow can't be judged by
        // length.
        QTest::newRow("leading zeros beyond 64 digits")
            << std::string(70, '0').append("42").c_str() << std::optional<std::int64_t>(42);
        // Reaching the limit must not end the scan: the letter after the digits still makes the
        // text invalid.
        QTest::newRow("beyond 64 bits then a letter") << "99999999999999999999x" << none;
    }
    void int_parsing() {
        QFETCH(QString, text);
        QFETCH(std::optional<std::int64_t>, expected);
        QCOMPARE(parse_int(text.toStdString()), expected);
    }

    // A label is two integers with one comma between them, with or without parentheses, and only a
    // text cell can hold one. Values beyond 64 bits are refused here, where parse_int alone would
    // hold them at the limit.
    void coord_labels_data() {
        QTest::addColumn<mem_cell>("cell");
        QTest::addColumn<std::optional<pixel_coord>>("expected");
        const std::optional<pixel_coord> none;
        const std::optional<pixel_coord> p35 = pixel_coord{3, 5};
        QTest::newRow("export form") << mem_cell("(3, 5)") << p35;
        QTest::newRow("bare") << mem_cell("3,5") << p35;
        QTest::newRow("blanks inside parentheses") << mem_cell("( 3 , 5 )") << p35;
        QTest::newRow("doubled parentheses") << mem_cell("((3, 5))") << p35;
        // Zero is a proper coordinate, so (0, 0) must differ from having no label at all.
        QTest::newRow("origin is a pixel")
            << mem_cell("(0, 0)") << std::optional(pixel_coord{0, 0});
        QTest::newRow("signs") << mem_cell("(-2, +4)") << std::optional(pixel_coord{-2, 4});
        QTest::newRow("64-bit extremes")
            << mem_cell("(9223372036854775807, -9223372036854775808)")
            << std::optional(pixel_coord{std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()});
        // Held at the limit, these would be one pixel with every other label beyond it.
        QTest::newRow("beyond 64 bits is no label")
            << mem_cell("(99999999999999999999, -99999999999999999999)") << none;
        QTest::newRow("one past the largest is no label")
            << mem_cell("(9223372036854775808, 0)") << none;
        QTest::newRow("one past the smallest is no label")
            << mem_cell("(0, -9223372036854775809)") << none;
        // These equal the limits exactly once the zeros are gone. They must be accepted, so a
        // check for overflow can't go by the number of digits or by the result being a limit.
        QTest::newRow("the limits with leading zeros")
            << mem_cell("(+009223372036854775807, -0009223372036854775808)")
            << std::optional(pixel_coord{std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()});
        QTest::newRow("three pieces") << mem_cell("(3, 5, 1)") << none;
        QTest::newRow("decimal piece") << mem_cell("(3.0, 5)") << none;
        QTest::newRow("semicolon") << mem_cell("3;5") << none;
        QTest::newRow("empty piece") << mem_cell("(3,)") << none;
        QTest::newRow("heading") << mem_cell("Coordinate") << none;
        QTest::newRow("number cell") << mem_cell(35) << none;
        QTest::newRow("formula spelling a label") << mc::formula("(3, 5)") << none;
    }
    void coord_labels() {
        QFETCH(mem_cell, cell);
        QFETCH(std::optional<pixel_coord>, expected);
        const auto wb = make_workbook({{"S", {{cell}}}});
        const auto got = parse_coord(wb->sheets()[0].row(0).at(0));
        QCOMPARE(got, expected);
        // QCOMPARE has already left the slot on a mismatch, so expected holds a value here.
        // Looking it up in a set made from the parsed pixel shows that equal pixels are also found
        // as equal, the 64-bit extremes included.
        if (got) QVERIFY(valid_pixels{*got}.contains(*expected));
    }

    void curve_rows() {
        const auto wb = mixed_curve_rows();
        const curve_table table = build_lookup(wb->sheets()[0]);

        // Walking the table gives the pixels in the order of their first rows in the sheet.
        std::vector<pixel_coord> order;
        for (const auto& [pixel, values] : table) order.push_back(pixel);
        // (1, 0) appears twice: it keeps its first place and takes the later row's values.
        QCOMPARE(order, (std::vector<pixel_coord>{{1, 0}, {2, 0}, {3, 0}}));
        // The later row for this pixel holds 0 and 7. The 0 is dropped as the lag-0 value, which
        // leaves 7, and nothing of the earlier row remains.
        QCOMPARE(numbers(*table.find({1, 0})), (std::vector<double>{7.0}));
        // A label with no values still has an entry, with an empty list; it is not the same as a
        // pixel the sheet lacks.
        QVERIFY(table.find({2, 0})->empty());
        // The blank text stays a value (it fails conversion later, where it is drawn); the
        // formatting-only cell closes up like an empty one.
        const cell_list& gappy = *table.find({3, 0});
        QCOMPARE(gappy.size(), std::size_t{2});
        QCOMPARE(gappy[0].kind, cell_kind::text);
        QCOMPARE(gappy[0].text, std::string_view("  "));
        QCOMPARE(gappy[1].number, 4.0);
    }

    // One pixel's curve read alone is the table's entry for it, repeated pixels included.
    void one_curve_equals_the_tables_entry() {
        const auto wb = mixed_curve_rows();
        const velmora::workbook::sheet& sheet = wb->sheets()[0];
        const curve_table table = build_lookup(sheet);
        // The last two must be found by neither way: (5, 5) is spelled only by a formula and (9,
        // 9) is nowhere in the sheet.
        for (const pixel_coord p : {pixel_coord{1, 0}, {2, 0}, {3, 0}, {5, 5}, {9, 9}}) {
            const auto alone = lookup_curve(sheet, p);
            const cell_list* entry = table.find(p);
            // Both ways must agree on whether the pixel exists before either result is
            // dereferenced; a pixel missing from both is then skipped.
            QCOMPARE(alone.has_value(), entry != nullptr);
            if (!entry) continue;
            QCOMPARE(alone->size(), entry->size());
            for (std::size_t i = 0; i < entry->size(); ++i) {
                QCOMPARE((*alone)[i].kind, (*entry)[i].kind);
                QCOMPARE((*alone)[i].number, (*entry)[i].number);
                QCOMPARE((*alone)[i].text, (*entry)[i].text);
            }
        }
    }

    void curve_row_gap_drops_before_first() {
        // 9, empty, 1, 2, 3: the gap closes first, then 9 is the dropped lag-0 value.
        const auto wb = make_workbook({{"CF", {{"(0, 0)", 9.0, {}, 1.0, 2.0, 3.0}}}});
        QCOMPARE(numbers(*build_lookup(wb->sheets()[0]).find({0, 0})),
                 (std::vector<double>{1.0, 2.0, 3.0}));
    }

    // Both sheets exist but have no rows, which is a valid, empty result. A sheet that is missing
    // altogether is an error instead.
    void empty_sheet_gives_empty_tables() {
        const auto wb = make_workbook({{"CF", {}}, {"CF - Fit Parameters", {}}});
        QVERIFY(build_lookup(wb->sheets()[0]).empty());
        QVERIFY(build_fit_param_lookup(*wb).empty());
        QVERIFY(get_fit_param_columns(*wb).empty());
        QVERIFY(build_valid_pixels(*wb).empty());
    }

    // A number names its column as a spreadsheet shows it in the General format.
    void numeric_header_names_data() {
        QTest::addColumn<double>("header");
        QTest::addColumn<QString>("name");
        QTest::newRow("million") << 1000000.0 << "1000000";
        QTest::newRow("ten thousandth") << 0.0001 << "0.0001";
        QTest::newRow("fraction") << 2.5 << "2.5";
        // General format has no room for twelve digits and turns to an exponent with six
        // significant digits. The million above has to stay written out, which a plain %g would
        // turn into 1e+06.
        QTest::newRow("twelve digits") << 123456789012.0 << "1.23457E+11";
    }
    void numeric_header_names() {
        QFETCH(double, header);
        QFETCH(QString, name);
        // The first column is left empty, so the header stands at index 1 and the empty column
        // gets no entry.
        const auto wb = make_workbook({{"CF - Fit Parameters", {{{}, header}}}});
        QCOMPARE(get_fit_param_columns(*wb), (col_map{{name.toStdString(), 1}}));
    }

    void header_map() {
        const auto wb = make_workbook(
            {{"CF - Fit Parameters",
              {{{}, "N", " D\t", {}, "N", "   ", 7.0, mc::styled(), mc::boolean(true)}}}});
        // Of the two columns named N, at 1 and 4, the later wins. " D" with its tab is trimmed to
        // "D", the blank text becomes an empty name at 5, and the empty cells at 3 and 7 give no
        // name. The truth value is named as a spreadsheet shows it, TRUE.
        const col_map expected = {{"N", 4}, {"D", 2}, {"", 5}, {"7", 6}, {"TRUE", 8}};
        QCOMPARE(get_fit_param_columns(*wb), expected);
    }

    // The formatted cell in the last row is the fifth, so the sheet and each row of the table are
    // 5 wide. "Coordinate" and "junk" are no labels, which leaves two pixels.
    void fit_rows_are_whole_rows() {
        const auto wb = make_workbook({{"CF - Fit Parameters",
                                        {{"Coordinate", "N", "D"},
                                         {"(0, 1)", {}, 2.0},
                                         {"junk", 1.0},
                                         {"(0, 1)", 3.0},
                                         {"(5, 5)", {}, {}, {}, mc::styled()}}}});
        const fit_param_table table = build_fit_param_lookup(*wb);
        QCOMPARE(table.size(), std::size_t{2});
        // Every row spans the sheet's used width, so a column index addresses it directly.
        const fit_row& row = *table.find({0, 1});
        QCOMPARE(row.size(), std::size_t{5});
        QCOMPARE(row[0].text, std::string_view("(0, 1)"));
        QCOMPARE(row[1].number, 3.0);
        // The earlier row for (0, 1) had 2 in this column. It is empty now because a later row
        // replaces the earlier one whole; the two are not merged.
        QVERIFY(row[2].empty());
        QCOMPARE(table.find({5, 5})->size(), std::size_t{5});
    }

    // One cell of formatting at XFD1 widens the sheet to 16,384 columns: the rows still address
    // every column, but hold only the cells the file stores for them.
    void fit_rows_hold_only_their_values() {
        std::vector<mem_row> rows{{"Coordinate", "N", "D"}};
        // The header row alone reaches the last column, index 16383. The data rows below have four
        // cells each, and the sheet's width comes to them from this row.
        rows[0].resize(16384);
        rows[0].back() = mc::styled();
        for (int i = 0; i < 3; ++i) rows.push_back({coord_label(i, 0), 1.0 + i, {}, mc::styled()});
        rows.push_back({"(9, 9)", {}, {}, 7.0});
        // A table reads its rows where the workbook keeps them.
        const auto wb = make_workbook({{"CF - Fit Parameters", rows}});
        // The workbook has its own variable because the table refers to its rows; made from a
        // temporary, the table would outlive them.
        const fit_param_table table = build_fit_param_lookup(*wb);
        QCOMPARE(table.size(), std::size_t{4});
        for (const auto& [pixel, row] : table) {
            QCOMPARE(row.size(), std::size_t{16384});
            // Four is the number of cells written for each data row. Storing every row at full
            // width would give 16384 here.
            QVERIFY2(row.held() <= 4, qPrintable(QString::number(row.held())));
            // Past the cells it holds, a row gives an empty cell by index and through at() alike.
            QVERIFY(row[16383].empty());
            QVERIFY(row.at(16383).empty());
        }
        // The row for (2, 0) was made with i = 2, so its second cell is 1 + 2 = 3.
        QCOMPARE(table.find({2, 0})->at(1).number, 3.0);
        QVERIFY(table.find({2, 0})->at(2).empty());
        QCOMPARE(table.find({9, 9})->at(3).number, 7.0);
        // One past the last column throws, so an unheld column is empty but a column outside the
        // sheet is an error.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, table.find({9, 9})->at(16384));
    }

    // Only a plain number exactly equal to 1, or the truth value true, marks a pixel as valid.
    // Text, a date and a formula don't count even when they read as 1, and there is no tolerance
    // for a number close to it.
    void valid_status_data() {
        QTest::addColumn<mem_cell>("status");
        QTest::addColumn<bool>("valid");
        QTest::newRow("number 1") << mem_cell(1.0) << true;
        QTest::newRow("truth value true") << mc::boolean(true) << true;
        QTest::newRow("truth value false") << mc::boolean(false) << false;
        QTest::newRow("text 1") << mem_cell("1") << false;
        QTest::newRow("number 0") << mem_cell(0.0) << false;
        QTest::newRow("number 2") << mem_cell(2.0) << false;
        QTest::newRow("nearly 1") << mem_cell(1.0000000001) << false;
        QTest::newRow("date serial 1") << mc::date(1.0) << false;
        QTest::newRow("formula =1") << mc::formula("1") << false;
        QTest::newRow("missing") << mem_cell() << false;
    }
    void valid_status() {
        QFETCH(mem_cell, status);
        QFETCH(bool, valid);
        mem_row row(15, mem_cell(0.0));
        row[0] = "(2, 3)";
        // The status is the fifteenth column, index 14; the zeros in the other columns can't make
        // the pixel valid by themselves.
        row[14] = status;
        // A second row keeps the sheet 15 columns wide when the status cell is absent.
        mem_row wide(15, mem_cell(0.0));
        // This is no pixel label, so the row sets the width and adds no pixel.
        wide[0] = "other";
        const auto wb = make_workbook({{"CF - Fit Parameters", {row, wide}}});
        QCOMPARE(build_valid_pixels(*wb).contains({2, 3}), valid);
    }

    void valid_pixels_rules() {
        mem_row ok(15, mem_cell(0.0));
        ok[14] = 1.0;
        // The row is taken by value, so each call changes its own copy and ok can be used again.
        auto labelled = [](mem_row r, const char* label, double status) {
            r[0] = label;
            r[14] = status;
            return r;
        };
        // Valid once valid: a later row with status 0 does not undo it, while the fit-parameter
        // table keeps that later row.
        const auto wb =
            make_workbook({{"CF - Fit Parameters",
                            {labelled(ok, "Coordinate", 1.0), labelled(ok, "(4, 2)", 1.0),
                             labelled(ok, "(4, 2)", 0.0), labelled(ok, "(1, 1)", 0.0)}}});
        const valid_pixels valid = build_valid_pixels(*wb);
        // "Coordinate" has status 1 but is no label, and (1, 1) has status 0, so only (4, 2) is
        // left.
        QCOMPARE(valid, (valid_pixels{{4, 2}}));
        QCOMPARE(build_fit_param_lookup(*wb).find({4, 2})->at(14).number, 0.0);

        // Only 14 used columns: no row has a status cell.
        mem_row narrow(14, mem_cell(1.0));
        // The other cells are all 1, so taking the status from the last column there is, index 13,
        // would wrongly make this pixel valid.
        narrow[0] = "(4, 2)";
        QVERIFY(build_valid_pixels(*make_workbook({{"CF - Fit Parameters", {narrow}}})).empty());
    }

    // The axis is read from the second column. Cells that give no number are skipped, and then the
    // first number found is dropped as lag 0.
    void lag_axis_data() {
        QTest::addColumn<std::vector<mem_row>>("rows");
        QTest::addColumn<std::vector<double>>("expected");
        QTest::newRow("heading and lag 0 dropped")
            << std::vector<mem_row>{{"S/N", "LagTime"}, {0, 0.0}, {1, 1e-6}, {2, 2e-6}}
            << std::vector<double>{1e-6, 2e-6};
        // The second column gives 0, 1e-6 from the padded text and 1 from the truth value; the
        // empty cells, "n/a" and the formula give nothing. Dropping the leading 0 leaves 1e-6 and
        // 1.
        QTest::newRow("text numbers, gaps and junk")
            << std::vector<mem_row>{{{}, 0.0},
                                    {1, " 1e-6 "},
                                    {},
                                    {2, {}},
                                    {3, "n/a"},
                                    {4, mc::formula("B2*2")},
                                    {5, mc::boolean(true)}}
            << std::vector<double>{1e-6, 1.0};
        // The heading gives no number and the single 0 is the one dropped, so the axis is empty
        // without being an error.
        QTest::newRow("only one number")
            << std::vector<mem_row>{{"S/N", "LagTime"}, {0, 0.0}} << std::vector<double>{};
        QTest::newRow("no cells") << std::vector<mem_row>{} << std::vector<double>{};
    }
    void lag_axis() {
        QFETCH(std::vector<mem_row>, rows);
        QFETCH(std::vector<double>, expected);
        QCOMPARE(read_lag_axis(*make_workbook({{"Lag Time", rows}})), expected);
    }

    // Rows that never reach the second column are an error, unlike a sheet with no rows at all,
    // which gives an empty axis.
    void lag_axis_without_column_b_is_an_error() {
        const auto wb = make_workbook({{"Lag Time", {{"S/N"}, {0}, {1}}}}, "one-column.xlsx");
        try {
            read_lag_axis(*wb);
            QFAIL("no error");
        } catch (const workbook_error& e) {
            QCOMPARE(e.file(), std::string("one-column.xlsx"));
            QCOMPARE(e.sheet(), std::string("Lag Time"));
        }
    }

    void missing_sheet_names_file_and_sheet() {
        const auto wb = make_workbook({{"CF", {{"(0, 0)", 1.0}}}}, "plain.xlsx");
        // The readers return different types; wrapped in lambdas that discard the result, they fit
        // one array and share the checks below.
        const std::function<void()> readers[] = {
            [&] { read_lag_axis(*wb); },
            [&] { build_valid_pixels(*wb); },
            [&] { build_fit_param_lookup(*wb); },
            [&] { get_fit_param_columns(*wb); },
        };
        for (const auto& read : readers) {
            try {
                read();
                QFAIL("no error");
            } catch (const workbook_error& e) {
                QCOMPARE(e.file(), std::string("plain.xlsx"));
                // The readers look for different sheets, so the test asks only that some sheet is
                // named and that the message repeats that name.
                QVERIFY(!e.sheet().empty());
                QVERIFY(std::string(e.what()).find(e.sheet()) != std::string::npos);
            }
        }
    }
};

// Runs without an application object, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(sheet_readers_test)
#include "sheet_readers_test.moc"
