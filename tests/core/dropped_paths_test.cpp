// What a drop of files and folders on the main window asks to load.
#include "workbook/dropped_paths.h"

#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using velmora::workbook::drop_request_for;
using paths = std::vector<fs::path>;

// Builds a small temporary folder once, then hands drop_request_for lists of paths under it and
// checks which folder and file the returned request names. Each table row gives paths relative to
// that folder, and the row test joins them to root, so initTestCase has to run first. An empty
// expected folder stands for no request, an empty expected file for a request with a folder only.
class dropped_paths_test : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    fs::path root;

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        root = fs::path(dir.path().toStdString());
        // The folder is made before the loop because an output stream does not create missing
        // parent folders, and run 1/a.xlsx needs one.
        fs::create_directories(root / "run 1");
        for (const char* name : {"run 1/a.xlsx", "b.xlsm", "notes.txt", "UPPER.XLSX"}) {
            std::ofstream(root / name) << "x";
        }
    }

    void requests_by_what_was_dropped_data() {
        QTest::addColumn<QStringList>("dropped");  // relative to the temporary folder
        QTest::addColumn<QString>("folder");       // empty: no request
        QTest::addColumn<QString>("file");
        QTest::newRow("a folder") << QStringList{"run 1"} << "run 1"
                                  << "";
        QTest::newRow("a workbook: its folder, then itself")
            << QStringList{"run 1/a.xlsx"} << "run 1"
            << "run 1/a.xlsx";
        QTest::newRow("the first usable item wins")
            << QStringList{"notes.txt", "missing", "b.xlsm", "run 1"} << "."
            << "b.xlsm";
        QTest::newRow("other files ask for nothing") << QStringList{"notes.txt"} << ""
                                                     << "";
        QTest::newRow("name endings are case-sensitive, as in the scan")
            << QStringList{"UPPER.XLSX"} << ""
            << "";
        QTest::newRow("a path that does not exist") << QStringList{"gone.xlsx"} << ""
                                                    << "";
        QTest::newRow("nothing dropped") << QStringList{} << ""
                                         << "";
    }

    void requests_by_what_was_dropped() {
        QFETCH(QStringList, dropped);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        paths items;
        for (const QString& d : dropped) items.push_back(root / d.toStdString());
        const auto request = drop_request_for(items);
        QCOMPARE(request.has_value(), !folder.isEmpty());
        // Past this line request is dereferenced, so rows that expect no request end here.
        if (!request) return;
        // The expected folder may be root joined with a dot, so both sides are normalised before
        // they are compared; the file is compared as spelled.
        QCOMPARE(fs::weakly_canonical(request->folder),
                 fs::weakly_canonical(root / folder.toStdString()));
        QCOMPARE(request->file.has_value(), !file.isEmpty());
        if (request->file) QCOMPARE(*request->file, root / file.toStdString());
    }
};

QTEST_APPLESS_MAIN(dropped_paths_test)
#include "dropped_paths_test.moc"
