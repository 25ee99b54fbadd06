// velmora-inspect as conformance checks use it: the exact JSON form, and one line on standard
// error with exit status 1 for a file it cannot show.
#include <QProcess>
#include <QtTest>

#include "support/fixture_writer.h"
#include "workbook/cell_text.h"
#include "xlsx_writer/xlsx_writer.h"

namespace fx = velmora::fixture;

namespace {

// The tests run the built program itself, found under the build folder.
const QString tool = QStringLiteral(VELMORA_BINARY_DIR) + "/tools/inspect/velmora-inspect";

struct run_result {
    // Stays -1 when the program did not exit normally, so a crash cannot pass for the status 1
    // that failures expects.
    int code = -1;
    QString out, err;
};

// Arguments go to the program as a list, without a shell, so spaces or quotes in a path need no
// escaping. The two output channels are read separately, because the tests demand that one of them
// be empty.
run_result inspect(const QStringList& args) {
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

class reader_inspect_test : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test, so a build without the tool skips them instead of
    // failing.
    void init() {
        if (!QFileInfo::exists(tool)) QSKIP("velmora-inspect is not built");
    }

    void json_form() {
        fx::temp_dir tmp;
        fx::sheet s{"Data \"1\""};
        // E1 is absent and F1 makes the sheet six columns wide. Row 1 therefore has null in fifth
        // place, row 2 ends in one null and row 3 in three. The tab and the line break in F1 must
        // come out as escapes.
        s.raw_sheet_data =
            R"(<row r="1"><c r="A1"><v>5</v></c><c r="B1"><v>0.001</v></c><c r="C1"><v>1.0E-6</v></c><c r="D1"><v>1.1788212826602587E-12</v></c><c r="F1" t="inlineStr"><is><t>a "q" \ &#9; line
two é</t></is></c></row>)"
            R"(<row r="2"><c r="A2" t="b"><v>1</v></c><c r="B2" t="b"><v>0</v></c><c r="C2" s="1"><v>45000</v></c><c r="D2" t="e"><v>#N/A</v></c><c r="E2"><f>A1*2</f><v>10</v></c></row>)"
            R"(<row r="3"><c r="A3"><v>nan</v></c><c r="B3"><v>inf</v></c><c r="C3"><v>-inf</v></c></row>)";
        auto path = fx::write_fixture(tmp.file("kinds.xlsx"), {s, fx::sheet{"Empty"}});
        run_result r = inspect({"--json", QString::fromStdString(path.string())});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString());
        // The expected text is taken from date_text, so this test fixes the object around a date
        // but not how the date is written.
        const QString date = QString::fromStdString(velmora::workbook::date_text(45000, false));
        // JSON has no nan or infinity, hence the small objects for them. A formula is shown as its
        // text, not as its stored result 10.
        QCOMPARE(
            r.out,
            "{\"sheets\":[{\"name\":\"Data \\\"1\\\"\",\"rows\":["
            "[5,0.001,1e-06,1.1788212826602587e-12,null,\"a \\\"q\\\" \\\\ \\t line\\ntwo é\"],"
            "[true,false,{\"date\":\"" +
                date +
                "\"},\"#N/A\",\"=A1*2\",null],"
                "[{\"number\":\"nan\"},{\"number\":\"inf\"},{\"number\":\"-inf\"},null,null,null]"
                "]},{\"name\":\"Empty\",\"rows\":[]}]}\n");
    }

    void failures_data() {
        QTest::addColumn<QString>("name");
        // Empty bytes mean that no file is written, which is how the missing file row works.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cause");
        QTest::newRow("not a workbook") << "notes.xlsx" << QByteArray("just text") << "not a zip";
        QTest::newRow("missing file") << "absent.xlsx" << QByteArray() << "cannot open";
        // Two cells in opposite corners, with indices counted from zero, span 1048576 by 16384
        // cells, over 17 thousand million. The second has only a style and still widens the used
        // range.
        std::string sparse =
            fx::fixture_bytes({fx::sheet{"S"}.at(0, 0, 1).at(1048575, 16383, fx::style_only())});
        QTest::newRow("used range too large to print")
            << "sparse.xlsx" << QByteArray(sparse.data(), static_cast<qsizetype>(sparse.size()))
            << "A1:XFD1048576";
    }

    void failures() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cause);
        fx::temp_dir tmp;
        const QString path = QString::fromStdString(tmp.file(name.toStdString()).string());
        if (!bytes.isEmpty()) {
            // The file is closed at the end of this block, so its contents are written out before
            // the tool starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QElapsedTimer timer;
        timer.start();
        run_result r = inspect({"--json", path});
        QVERIFY2(timer.elapsed() < 20000, "must answer within seconds");
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith("velmora-inspect: " + path + ": "), qPrintable(r.err));
        QVERIFY2(r.err.contains(cause), qPrintable(r.err));
        // One line break in all, and the next check puts it at the end: the message is a single
        // complete line.
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(r.err.endsWith('\n'));
    }

    void summary() {
        fx::temp_dir tmp;
        auto path = fx::write_fixture(tmp.file("s.xlsx"),
                                      {fx::sheet{"CF", {{"(0, 0)", 1.5, 2.5}, {"(1, 0)", 3.5}}}});
        run_result r = inspect({QString::fromStdString(path.string())});
        QCOMPARE(r.code, 0);
        // The longer first row sets the width, giving A1:C2. The summary is searched for
        // fragments, since a figure such as peak memory differs from run to run.
        QVERIFY2(r.out.contains("\"CF\"  A1:C2"), qPrintable(r.out));
        QVERIFY2(r.out.contains("number 3"), qPrintable(r.out));
        QVERIFY2(r.out.contains("text 2"), qPrintable(r.out));
        QVERIFY2(r.out.contains("peak memory"), qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(reader_inspect_test)
#include "reader_inspect_test.moc"
