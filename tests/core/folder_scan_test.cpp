/*
 * Builds small folder trees in temporary directories and checks which workbook files scan_folder
 * returns, in what order and under which names. The order of a directory listing is not specified,
 * so check_walk lists the tree again and compares, while other tests sort the results or use trees
 * where only one order is right. Further tests cover name endings, links, folders that cannot be
 * read and names that are not UTF-8. For those, found_file keeps the raw bytes and display_name
 * makes readable text from them.
 */
#include "workbook/folder_scan.h"

#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velmora::workbook::found_file;
using velmora::workbook::scan_folder;

namespace {

// The temporary stream is closed at the end of its statement, so the file is on disk when touch
// returns.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

std::vector<std::string> names(const std::vector<found_file>& found) {
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.name);
    return out;
}

// Compares the paths as text, without asking the disk. From /r/s1, /r/s1/t/d.xlsx is t/d.xlsx and
// lies under it, while /r/s2/c.xlsx is ../s2/c.xlsx and does not.
bool under(const fs::path& p, const fs::path& folder) {
    auto rel = p.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// Checks the walk against what the file system lists, folder by folder: within `folder`, the
// results are its own workbook files in listing order, followed by one contiguous block per
// sub-folder, the blocks in listing order.
void check_walk(const std::vector<found_file>& found, std::size_t& pos, const fs::path& folder) {
    // pos is one cursor shared by the whole recursion: each call starts where the previous one
    // stopped and moves it past the entries it has matched.
    std::vector<fs::path> files, folders;
    // Relies on an unchanged folder being listed in the same order here as it was during the scan.
    for (const auto& e : fs::directory_iterator(folder)) {
        // is_directory follows links, so a linked folder has to be dropped before the next test
        // would queue it for descent.
        if (e.is_symlink() && e.is_directory()) continue;
        if (e.is_directory()) {
            folders.push_back(e.path());
        } else if (velmora::workbook::is_workbook_name(e.path().filename().string())) {
            files.push_back(e.path());
        }
    }
    for (const auto& f : files) {
        // Guards the index below when the scan returned too few files.
        QVERIFY2(pos < found.size(), f.c_str());
        QCOMPARE(QString::fromStdString(found[pos].path.string()),
                 QString::fromStdString(f.string()));
        ++pos;
    }
    for (const auto& sub : folders) {
        const std::size_t start = pos;
        check_walk(found, pos, sub);
        // A failed check returns only from the call it stands in. Without this line the caller
        // would go on with pos at the wrong place.
        if (QTest::currentTestFailed()) return;
        // A sub-folder without workbooks leaves start equal to pos, and nothing is checked for it.
        for (std::size_t i = start; i < pos; ++i) QVERIFY(under(found[i].path, sub));
    }
}

}  // namespace

class folder_scan_test : public QObject {
    Q_OBJECT

private slots:
    void walk_is_depth_first_in_listing_order() {
        QTemporaryDir tmp;
        const fs::path root = tmp.path().toStdString();
        // Enough siblings that listing order and creation or name order are unlikely to agree.
        for (const char* f : {"a.xlsx", "z.xlsm", "m.xlsx", "b.xlsx"}) touch(root / f);
        for (const char* s : {"s1", "s2", "s3", "s4", "s5"}) {
            touch(root / s / "c.xlsx");
            touch(root / s / "t" / "d.xlsx");
            touch(root / s / "t" / "u" / "e.xlsm");
            // Created after the sub-folder t, yet it must be listed before the files in t.
            touch(root / s / "f.xlsx");
        }
        const auto found = scan_folder(root);
        QCOMPARE(found.size(), std::size_t(4 + 5 * 4));
        std::size_t pos = 0;
        check_walk(found, pos, root);
        // check_walk only proves that the expected files are there in order; this shows that
        // nothing follows them.
        QCOMPARE(pos, found.size());
    }

    void a_folder_files_come_before_its_subfolders() {
        QTemporaryDir tmp;
        const fs::path root = tmp.path().toStdString();
        // The deeper file is created first, so plain creation order would give the wrong answer.
        touch(root / "sub" / "b.xlsm");
        touch(root / "a.xlsx");
        QCOMPARE(names(scan_folder(root)), (std::vector<std::string>{"a.xlsx", "b.xlsm"}));
    }

    void endings_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listed");
        QTest::newRow("xlsx") << "run.xlsx" << true;
        QTest::newRow("xlsm") << "run.xlsm" << true;
        // Endings match by exact case, and only the end of the name counts, so book.xlsx.bak is
        // out while a bare .xlsx is in.
        QTest::newRow("upper-case ending") << "DATA.XLSX" << false;
        QTest::newRow("mixed-case ending") << "run.Xlsm" << false;
        QTest::newRow("old format") << "book.xls" << false;
        QTest::newRow("backup copy") << "book.xlsx.bak" << false;
        QTest::newRow("office lock file") << "~$run.xlsx" << true;
        QTest::newRow("only the ending") << ".xlsx" << true;
        QTest::newRow("blank in the name") << "my run.xlsx" << true;
        QTest::newRow("non-ASCII name") << "Messung-ä.xlsx" << true;
    }
    void endings() {
        QFETCH(QString, name);
        QFETCH(bool, listed);
        QTemporaryDir tmp;
        const fs::path root = tmp.path().toStdString();
        touch(root / name.toStdString());
        const auto found = scan_folder(root);
        QCOMPARE(found.size(), listed ? 1u : 0u);
        if (listed) {
            QCOMPARE(QString::fromStdString(found[0].name), name);
            QCOMPARE(found[0].path, root / name.toStdString());
        }
    }

    void duplicate_names_are_all_listed_with_their_own_paths() {
        QTemporaryDir tmp;
        const fs::path root = tmp.path().toStdString();
        touch(root / "x" / "run.xlsx");
        touch(root / "y" / "run.xlsx");
        const auto found = scan_folder(root);
        // Both names are equal, so the order in which x and y are listed does not matter here.
        QCOMPARE(names(found), (std::vector<std::string>{"run.xlsx", "run.xlsx"}));
        QVERIFY(found[0].path != found[1].path);
        QCOMPARE(found[0].path.filename(), fs::path("run.xlsx"));
    }

    // Names come as the file system's bytes; what the list shows must be readable text, and
    // names that differ must still differ.
    void display_names_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("run1.xlsx") << "run1.xlsx";
        QTest::newRow("UTF-8 stays") << QByteArray("caf\xC3\xA9.xlsx") << "café.xlsx";
        QTest::newRow("four-byte UTF-8 stays")
            << QByteArray("\xF0\x9F\x94\xAC.xlsx") << QString::fromUtf8("\xF0\x9F\x94\xAC.xlsx");
        // A byte that does not form valid UTF-8 is shown as the character of the same number: E9
        // becomes U+00E9. The malformed sequences below are likewise shown byte by byte.
        QTest::newRow("Latin-1 e acute") << QByteArray("caf\xE9.xlsx") << "café.xlsx";
        QTest::newRow("Latin-1 e grave") << QByteArray("caf\xE8.xlsx") << "cafè.xlsx";
        QTest::newRow("Latin-1 umlauts") << QByteArray("M\xFCller_\xC4.xlsx") << "Müller_Ä.xlsx";
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF.xlsx") << "À¯.xlsx";
        QTest::newRow("encoded surrogate")
            << QByteArray("\xED\xA0\x80.xlsx") << "í\u00A0\u0080.xlsx";
        QTest::newRow("cut-off sequence at the end") << QByteArray("a\xE2\x82") << "aâ\u0082";
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "ô\u0090\u0080\u0080";
    }
    void display_names() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const std::string text =
            velmora::workbook::display_name(std::string_view(bytes.constData(), bytes.size()));
        QCOMPARE(QString::fromStdString(text), shown);
        // fromUtf8 replaces invalid input, so getting identical bytes back proves that the text is
        // valid UTF-8.
        QVERIFY(QString::fromUtf8(text).toUtf8() == QByteArray::fromStdString(text));
    }

    void names_that_are_not_utf8_keep_their_bytes() {
        QTemporaryDir tmp;
        const fs::path root = tmp.path().toStdString();
        touch(root / "caf\xE9.xlsx");
        touch(root / "caf\xE8.xlsx");
        auto found = scan_folder(root);
        std::sort(found.begin(), found.end(),
                  [](const found_file& a, const found_file& b) { return a.name < b.name; });
        QCOMPARE(names(found), (std::vector<std::string>{"caf\xE8.xlsx", "caf\xE9.xlsx"}));
        for (const found_file& f : found) {
            // The path must still open the file, which works only if its bytes were not converted
            // on the way.
            QVERIFY(fs::is_regular_file(f.path));
            QCOMPARE(f.path.filename().string(), f.name);
        }
        QVERIFY(velmora::workbook::display_name(found[0].name) !=
                velmora::workbook::display_name(found[1].name));
    }

    void links() {
        QTemporaryDir tmp;
        const fs::path root = tmp.path().toStdString();
        // Lies beside the scanned tree, so elsewhere.xlsx could turn up only by following a link.
        const fs::path outside = root / "outside";
        touch(outside / "elsewhere.xlsx");
        const fs::path tree = root / "tree";
        touch(tree / "real.xlsx");
        fs::create_directory_symlink(outside, tree / "folder_link");
        // Points back to the scanned folder itself; entering it would list real.xlsx again and
        // again.
        fs::create_directory_symlink(tree, tree / "loop");
        fs::create_symlink(tree / "real.xlsx", tree / "file_link.xlsx");
        // The target is never created, yet the link is listed, because only links to folders are
        // left out.
        fs::create_symlink(tree / "missing.xlsx", tree / "dangling.xlsx");
        fs::create_directory_symlink(outside, tree / "folder_link.xlsx");

        auto found = names(scan_folder(tree));
        std::sort(found.begin(), found.end());
        // Links to folders are neither entered nor listed, whatever their name; any other link
        // is a file.
        QCOMPARE(found, (std::vector<std::string>{"dangling.xlsx", "file_link.xlsx", "real.xlsx"}));
    }

    void unreadable_or_missing_folders_are_passed_over() {
        QTemporaryDir tmp;
        const fs::path root = tmp.path().toStdString();
        QVERIFY(scan_folder(root / "does-not-exist").empty());
        touch(root / "plain.xlsx");
        // A file given in place of a folder yields an empty result, even when it is a workbook
        // itself.
        QVERIFY(scan_folder(root / "plain.xlsx").empty());

        touch(root / "closed" / "hidden.xlsx");
        touch(root / "open" / "seen.xlsx");
        fs::permissions(root / "closed", fs::perms::none);
        const auto found = names(scan_folder(root));
        // Access is restored before any check can leave the function, as the temporary directory
        // could not otherwise be emptied.
        fs::permissions(root / "closed", fs::perms::owner_all);
        // Root can read the closed folder, so hidden.xlsx would be found and the expectation would
        // not hold.
        if (::geteuid() == 0) QSKIP("permissions do not bind root");
        std::vector<std::string> expected{"plain.xlsx", "seen.xlsx"};
        auto sorted = found;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, expected);
    }
};

QTEST_APPLESS_MAIN(folder_scan_test)
#include "folder_scan_test.moc"
