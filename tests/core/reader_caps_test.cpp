// What a load may take is capped by this machine's memory, and everything it holds counts against
// the caps, however the file is shaped: cells that come out of order, thousands of small sheets, a
// table of shared strings. Each shape is built in memory here; a cap is set small where the test
// needs it to bite.
#include <QtTest>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture_writer.h"
#include "workbook/shared_strings.h"
#include "workbook/sheet_parser.h"
#include "workbook/workbook.h"

using namespace velmora::workbook;
namespace fx = velmora::fixture;

namespace {

// Sheet XML of `rows` rows of `cols` numbers each, rows written in the order given.
std::string sheet_of(const std::vector<std::uint32_t>& row_order, std::uint32_t cols) {
    std::string xml = "<worksheet><sheetData>";
    for (const std::uint32_t r : row_order) {
        xml += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::uint32_t c = 0; c < cols; ++c) {
            xml +=
                "<c r=\"" + cell_name(r, c) + "\"><v>" + std::to_string(r * cols + c) + "</v></c>";
        }
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>";
}

// Parses `xml` as one sheet, fed in pieces of `piece` bytes as the loader feeds it.
sheet parse_sheet(const sheet_context& ctx, const std::string& xml, std::size_t piece = 4096) {
    sheet_parser p(ctx, "S", xml.size());
    std::string buf;
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min(piece, xml.size() - at);
        buf.append(xml, at, n);
        at += n;
        const bool final = at == xml.size();
        const char* rest = p.feed(buf.data(), buf.data() + buf.size(), final);
        buf.erase(0, static_cast<std::size_t>(rest - buf.data()));
        if (final) break;
    }
    return p.finish();
}

struct shared_table {
    std::string pool;
    slot_array refs;
    QStringList texts() const {
        QStringList out;
        for (std::size_t i = 0; i < refs.size(); ++i) {
            const std::string_view t =
                std::string_view(pool).substr(refs[i] >> 24, refs[i] & 0xFFFFFF);
            out << QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
        }
        return out;
    }
};

// Parses a shared-string part cut into two pieces at `cut`, as two reads of the part may cut it.
shared_table parse_shared(const sheet_context& ctx, const std::string& xml, std::size_t cut) {
    shared_strings_parser p(ctx, "xl/sharedStrings.xml", xml.size());
    // Exactly the bytes of each piece, so that a read past its end would be caught.
    auto first = std::make_unique<char[]>(cut + 1);
    std::memcpy(first.get(), xml.data(), cut);
    const char* rest = p.feed(first.get(), first.get() + cut, false);
    const std::string second =
        std::string(rest, static_cast<const char*>(first.get() + cut)) + xml.substr(cut);
    auto whole = std::make_unique<char[]>(second.size() + 1);
    std::memcpy(whole.get(), second.data(), second.size());
    p.feed(whole.get(), whole.get() + second.size(), true);
    shared_table t;
    p.finish(t.pool, t.refs);
    return t;
}

std::string sst(const std::string& items) {
    return "<?xml version=\"1.0\"?><sst xmlns=\"x\" count=\"9\">" + items + "</sst>";
}

}  // namespace

class reader_caps_test : public QObject {
    Q_OBJECT

private slots:
    // The same cells, in order and out of it, under a cap of 12 bytes a cell: in order a cell
    // takes its 8-byte slot and fits; out of order it also needs its position and, while it is
    // put in place, a sort order, so the same cells must not fit.
    void cells_out_of_order_count_all_they_take_data() {
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("fits");
        QTest::newRow("rows in order") << false << true;
        QTest::newRow("rows in reverse") << true << false;
    }
    void cells_out_of_order_count_all_they_take() {
        QFETCH(bool, reversed);
        QFETCH(bool, fits);
        constexpr std::uint32_t rows = 5000, cols = 10;
        std::vector<std::uint32_t> order(rows);
        for (std::uint32_t r = 0; r < rows; ++r) order[r] = reversed ? rows - 1 - r : r;
        std::atomic<std::uint64_t> used{0};
        sheet_context ctx;
        ctx.file = "t.xlsx";
        ctx.memory_used = &used;
        ctx.memory_limit = std::uint64_t{12} * rows * cols;
        try {
            const sheet sh = parse_sheet(ctx, sheet_of(order, cols));
            QVERIFY2(fits, "cells out of order must not pass for 8 bytes each");
            QCOMPARE(sh.cell_count(), std::size_t{rows * cols});
            QCOMPARE(sh.row(4321).at(7).number, 43217.0);
            // What stays charged is what the sheet keeps.
            QCOMPARE(used.load(), std::uint64_t(sh.memory_bytes() - sh.text_bytes()));
        } catch (const workbook_error& e) {
            QVERIFY2(!fits, e.what());
            QCOMPARE(e.kind(), error_kind::too_large);
            QCOMPARE(QString::fromStdString(e.sheet()), QString("S"));
        }
        // Without the cap both read alike.
        sheet_context free_ctx;
        const sheet sh = parse_sheet(free_ctx, sheet_of(order, cols));
        QCOMPARE(sh.row(4321).at(7).number, 43217.0);
        QCOMPARE(sh.row_count(), rows);
    }

    // Every sheet is charged what it takes, not a block of cells for its first: 70,000 sheets
    // of two cells each are 140,000 cells, which any machine holds.
    void many_small_sheets_load() {
        constexpr int count = 70000;
        std::vector<fx::sheet> sheets;
        sheets.reserve(count);
        for (int i = 0; i < count; ++i) {
            sheets.push_back(fx::sheet{"S" + std::to_string(i), {{i, 0.5}}});
        }
        fx::options opts;
        opts.level = 0;
        const std::string bytes = fx::fixture_bytes(sheets, opts);
        sheets.clear();
        const auto wb = load_workbook_from_memory(bytes, "many.xlsx");
        QCOMPARE(wb->sheets().size(), std::size_t{count});
        QCOMPARE(wb->sheet_by_name("S69999").row(0).at(0).number, 69999.0);
        QCOMPARE(wb->sheet_by_name("S12345").row(0).at(1).number, 0.5);
        // Kept as compactly as one large sheet of the same cells, give or take each sheet's own
        // bookkeeping.
        std::size_t cells = 0;
        for (const auto& s : wb->sheets()) cells += s.cell_count();
        QCOMPARE(cells, std::size_t{2 * count});
    }

    // The shared strings read piece by piece: wherever a piece ends, the table is the same.
    void shared_strings_read_across_pieces() {
        const std::string xml =
            sst("<si><t>plain</t></si>\n"
                "<si><t xml:space=\"preserve\"> kept </t></si>"
                "<si><t>a &amp; b</t></si>"
                "<si/>"
                "<si><r><t>rich</t></r><r><rPr><b/></rPr><t> text</t></r>"
                "<rPh sb=\"0\" eb=\"1\"><t>phonetic</t></rPh></si>"
                "<si><t><![CDATA[<raw>]]></t></si>"
                "<si><t>line\r\nend</t></si>"
                "<si><t></t></si>");
        const QStringList expected = {"plain",     " kept ", "a & b",     "",
                                      "rich text", "<raw>",  "line\nend", ""};
        sheet_context ctx;
        for (std::size_t cut = 0; cut <= xml.size(); ++cut) {
            const QStringList got = parse_shared(ctx, xml, cut).texts();
            if (got != expected) {
                QFAIL(qPrintable(QString("cut at %1: %2").arg(cut).arg(got.join('|'))));
            }
        }
    }

    // Each shared string costs its 8-byte reference and its text, and both count against the
    // caps the cells and texts of the sheets count against.
    void shared_strings_count_against_the_caps_data() {
        QTest::addColumn<std::uint64_t>("memory_limit");
        QTest::addColumn<std::uint64_t>("text_limit");
        QTest::addColumn<bool>("fits");
        constexpr std::uint64_t n = 200000;
        QTest::newRow("room for both") << 9 * n + 8192 << n << true;
        QTest::newRow("references beyond the memory cap") << 4 * n << ~std::uint64_t{0} << false;
        QTest::newRow("texts beyond the text cap") << ~std::uint64_t{0} << n / 2 << false;
    }
    void shared_strings_count_against_the_caps() {
        QFETCH(std::uint64_t, memory_limit);
        QFETCH(std::uint64_t, text_limit);
        QFETCH(bool, fits);
        constexpr std::size_t n = 200000;
        std::string items;
        items.reserve(n * 18);
        for (std::size_t i = 0; i < n; ++i)
            items += "<si><t>" + std::string(1, char('a' + i % 26)) + "</t></si>";
        const std::string xml = sst(items);
        std::atomic<std::uint64_t> memory{0}, text{0};
        sheet_context ctx;
        ctx.file = "t.xlsx";
        ctx.memory_used = &memory;
        ctx.memory_limit = memory_limit;
        ctx.text_used = &text;
        ctx.text_limit = text_limit;
        try {
            const shared_table t = parse_shared(ctx, xml, xml.size() / 3);
            QVERIFY2(fits, "the table must count against the caps");
            QCOMPARE(t.refs.size(), n);
            QCOMPARE(t.pool.size(), n);
            QVERIFY2(t.refs.footprint_bytes() <= 8 * n + 4096,
                     qPrintable(QString::number(t.refs.footprint_bytes())));
            QVERIFY2(t.pool.capacity() <= 2 * n, qPrintable(QString::number(t.pool.capacity())));
            QCOMPARE(memory.load(), std::uint64_t(t.refs.footprint_bytes()));
            QCOMPARE(text.load(), std::uint64_t(n));
        } catch (const workbook_error& e) {
            QVERIFY2(!fits, e.what());
            QCOMPARE(e.kind(), error_kind::too_large);
        }
    }

    // Through the loader: a table of many short strings loads, and the sheets find them.
    void a_large_shared_string_table_loads() {
        fx::sheet s{"S"};
        for (int i = 0; i < 3000; ++i) {
            s.rows.push_back({fx::shared("t" + std::to_string(i)), i});
        }
        const auto wb = load_workbook_from_memory(fx::fixture_bytes({s}), "t.xlsx");
        QCOMPARE(wb->shared_string_count(), std::size_t{3000});
        QCOMPARE(std::string(wb->sheet_by_name("S").row(2999).at(0).text), std::string("t2999"));
    }
};

QTEST_GUILESS_MAIN(reader_caps_test)
#include "reader_caps_test.moc"
