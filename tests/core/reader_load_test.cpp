// What a caller asks of a load: only some sheets, and to stop. A load told to stop ends its
// threads before it returns; a load of some sheets never touches the others' parts.
#include <dirent.h>

#include <QtTest>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_writer.h"
#include "workbook/workbook.h"

using namespace velmora::workbook;
namespace fx = velmora::fixture;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Threads of this process now.
int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

// Sheets A, B and C; B's part is not XML at all, so that reading it fails. A holds a shared
// string.
std::string book_with_a_broken_sheet() {
    fx::options opts;
    opts.replaced_parts["xl/worksheets/sheet2.xml"] = "this is not a sheet";
    return fx::fixture_bytes({fx::sheet{"A", {{fx::shared("from the table"), 1}}},
                              fx::sheet{"B", {{2}}}, fx::sheet{"Chart-free C", {{3, "c"}}}},
                             opts);
}

// Enough sheets and cells that the load runs on every core for a while.
std::string big_book() {
    std::vector<fx::sheet> sheets;
    for (int s = 0; s < 8; ++s) {
        fx::sheet sh{"S" + std::to_string(s)};
        for (int r = 0; r < 2000; ++r) {
            std::vector<fx::cell> row;
            for (int c = 0; c < 40; ++c) row.emplace_back(r * 0.001 + c);
            sh.rows.push_back(std::move(row));
        }
        sheets.push_back(std::move(sh));
    }
    return fx::fixture_bytes(sheets);
}

}  // namespace

class reader_load_test : public QObject {
    Q_OBJECT

private slots:
    void only_the_sheets_asked_for_are_read_data() {
        QTest::addColumn<std::vector<std::string>>("asked");
        QTest::addColumn<std::vector<std::string>>("read");
        QTest::newRow("two of three and a name the file lacks")
            << std::vector<std::string>{"Chart-free C", "A", "absent"}
            << std::vector<std::string>{"A", "Chart-free C"};
        QTest::newRow("none") << std::vector<std::string>{} << std::vector<std::string>{};
    }
    void only_the_sheets_asked_for_are_read() {
        QFETCH(std::vector<std::string>, asked);
        QFETCH(std::vector<std::string>, read);
        const std::string bytes = book_with_a_broken_sheet();
        // The whole load reads B and fails there...
        try {
            load_workbook_from_memory(bytes, "t.xlsx");
            QFAIL("sheet B is no sheet");
        } catch (const workbook_error& e) {
            QCOMPARE(e.kind(), error_kind::damaged);
            QCOMPARE(e.sheet(), std::string("B"));
        }
        // ...a load of the others never looks at it.
        load_options options;
        options.sheets = asked;
        const auto wb = load_workbook_from_memory(bytes, "t.xlsx", options);
        QCOMPARE(wb->sheet_names(), (std::vector<std::string>{"A", "B", "Chart-free C"}));
        std::vector<std::string> names_read;
        for (const auto& s : wb->sheets()) names_read.push_back(s.name());
        QCOMPARE(names_read, read);
        for (const std::string name : {"A", "B", "Chart-free C"}) {
            const bool is_read = std::find(read.begin(), read.end(), name) != read.end();
            QVERIFY(wb->has_sheet(name));
            QCOMPARE(wb->sheet_read(name), is_read);
            QCOMPARE(wb->find_sheet(name) != nullptr, is_read);
            if (is_read) continue;
            try {
                wb->sheet_by_name(name);
                QFAIL("a sheet not read cannot be had");
            } catch (const workbook_error& e) {
                QCOMPARE(e.kind(), error_kind::missing_sheet);
                QCOMPARE(e.sheet(), name);
            }
        }
        QVERIFY(!wb->has_sheet("absent"));
        QVERIFY(!wb->sheet_read("absent"));
        if (wb->sheet_read("A")) {
            QCOMPARE(std::string(wb->sheet_by_name("A").row(0).at(0).text),
                     std::string("from the table"));
            QCOMPARE(wb->sheet_by_name("Chart-free C").row(0).at(0).number, 3.0);
        }
    }

    // Told to stop, at the start or while its threads read sheets, the load throws a cancelled
    // error, asks nothing more of its caller, and leaves no thread behind.
    void a_load_told_to_stop_ends_its_threads_data() {
        QTest::addColumn<int>("stop_at_call");
        QTest::newRow("at the start") << 1;
        QTest::newRow("while sheets are read") << 2;
    }
    void a_load_told_to_stop_ends_its_threads() {
        QFETCH(int, stop_at_call);
        static const std::string bytes = big_book();
        const int threads_before = thread_count();
        int calls = 0, calls_after_stop = 0;
        std::vector<double> fractions;
        load_options options;
        options.progress = [&](double fraction) {
            if (calls >= stop_at_call) ++calls_after_stop;
            fractions.push_back(fraction);
            return ++calls < stop_at_call;
        };
        try {
            load_workbook_from_memory(bytes, "big.xlsx", options);
            QFAIL("a stopped load must not give a workbook");
        } catch (const workbook_error& e) {
            QCOMPARE(e.kind(), error_kind::cancelled);
            QCOMPARE(e.file(), std::string("big.xlsx"));
        }
        QCOMPARE(calls, stop_at_call);
        QCOMPARE(calls_after_stop, 0);
        QCOMPARE(fractions.front(), 0.0);
        QCOMPARE(thread_count(), threads_before);

        // Going on to the end, the same load reports from 0 to 1 and gives every sheet.
        fractions.clear();
        options.progress = [&](double fraction) {
            fractions.push_back(fraction);
            return true;
        };
        const auto wb = load_workbook_from_memory(bytes, "big.xlsx", options);
        QCOMPARE(wb->sheets().size(), std::size_t{8});
        QCOMPARE(fractions.front(), 0.0);
        QCOMPARE(fractions.back(), 1.0);
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        QCOMPARE(thread_count(), threads_before);
    }
};

QTEST_GUILESS_MAIN(reader_load_test)
#include "reader_load_test.moc"
