// Every workbook of the conformance corpus, read with our reader and compared cell by cell with
// the dump that a widely used general-purpose reader gives for it.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "workbook/cell_text.h"
#include "workbook/workbook.h"

using namespace velmora::workbook;

namespace {

// Files where our answer differs from the reference on purpose, and why.
const std::map<QString, const char*> known_differences = {
    {"hyperlinks",
     "the reference widens the used range to column C because a hyperlink covers B1:C2; only "
     "cells stored in the sheet (formatting-only ones included) count for us"},
    {"strict_iso_paths",
     "the reference does not recognise the strict-conformance namespaces and finds no sheets; "
     "we read the sheet through its relationships"},
};

// Sheets we list that the reference leaves out: chart sheets, which are sheets of the workbook
// but hold no cells. Each must be there with no rows.
const std::multimap<QString, QString> chart_sheets = {
    {"any_sheets", "Chart"},
    {"issue438", "Chart1"},
};

// Text for failure messages. Seventeen digits make any two different doubles print differently, so
// a mismatch in the last bit can be seen.
QString describe(const cell_value& v) {
    const QString kind = QString::fromUtf8(cell_kind_name(v.kind));
    switch (v.kind) {
        case cell_kind::empty:
            return kind;
        case cell_kind::boolean:
            return v.number != 0 ? "true" : "false";
        case cell_kind::number:
        case cell_kind::date:
            return QString("%1 %2").arg(kind).arg(v.number, 0, 'g', 17);
        case cell_kind::text:
        case cell_kind::formula:
        case cell_kind::error:
            return kind + " \"" + QString::fromStdString(std::string(v.text)) + "\"";
    }
    // Reached only by a kind outside the enumerators; the switch has no default, so a compiler can
    // warn when a new kind is added.
    return {};
}

// Numbers by value, dates by kind only, texts exactly; formula and error texts are strings in the
// reference.
bool same(const cell_value& v, const QJsonValue& e) {
    if (e.isNull()) return v.kind == cell_kind::empty;
    if (e.isBool()) return v.kind == cell_kind::boolean && (v.number != 0) == e.toBool();
    // Exact equality, with no tolerance: both sides must have read the same double.
    if (e.isDouble()) return v.kind == cell_kind::number && v.number == e.toDouble();
    if (e.isString()) {
        // The text is passed with its length, because it is a piece of characters that need not
        // end in a zero byte.
        return (v.kind == cell_kind::text || v.kind == cell_kind::formula ||
                v.kind == cell_kind::error) &&
               QString::fromUtf8(v.text.data(), static_cast<qsizetype>(v.text.size())) ==
                   e.toString();
    }
    // JSON has no dates, NaN or infinities, so the dump wraps them: an object with a date key, or
    // a number key holding nan, inf or -inf. For dates the kind is enough.
    if (e.isObject()) {
        QJsonObject o = e.toObject();
        if (o.contains("date")) return v.kind == cell_kind::date;
        QString special = o.value("number").toString();
        if (v.kind != cell_kind::number) return false;
        if (special == "nan") return std::isnan(v.number);
        if (special == "inf") return v.number == INFINITY;
        if (special == "-inf") return v.number == -INFINITY;
    }
    // An array or an unknown special name ends here and counts as a mismatch, so an unexpected
    // dump cannot pass unnoticed.
    return false;
}

}  // namespace

// The data function pairs each corpus file with its JSON dump, one row per file. The test loads
// the file, sets aside known differences and chart sheets, and then walks sheets, rows and columns
// by index, stopping at the first cell that differs.
class corpus_test : public QObject {
    Q_OBJECT

private slots:
    void reads_like_the_reference_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QDir files(QStringLiteral(VELMORA_CORPUS_DIR) + "/files");
        // The corpus is part of the repository: its absence is a broken checkout, not a skip.
        if (!files.exists()) {
            // The row has an empty dump path, which the first check of the test turns into a
            // failure that names the folder.
            QTest::newRow("no corpus") << files.path() << QString();
            return;
        }
        // Sorting by name gives the rows the same order on any file system.
        for (const QFileInfo& f : files.entryInfoList(QDir::Files, QDir::Name)) {
            // completeBaseName cuts off just the last suffix, so a.b.xlsx looks for a.b.json. Two
            // files that differ only in their suffix would share one dump.
            QString expected =
                QStringLiteral(VELMORA_CORPUS_DIR) + "/expected/" + f.completeBaseName() + ".json";
            QTest::newRow(f.completeBaseName().toUtf8().constData())
                << f.absoluteFilePath() << expected;
        }
    }

    void reads_like_the_reference() {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QVERIFY2(!expected.isEmpty(), qPrintable("the conformance corpus is missing: " + file));
        QFile ef(expected);
        QVERIFY2(ef.open(QIODevice::ReadOnly), qPrintable("no reference dump " + expected));
        QJsonObject ref = QJsonDocument::fromJson(ef.readAll()).object();

        std::unique_ptr<workbook> wb;
        QString error;
        // An error is kept for later and does not fail at once, since the reference may have
        // failed on the same file. Its cause is checked here in either case.
        try {
            wb = load_workbook(file.toStdString());
        } catch (const workbook_error& e) {
            error = QString::fromStdString(e.what());
            QVERIFY2(!e.cause().empty(), "an error must say why");
        }
        // Looked at after loading, so that files the reference rejects still go through our
        // reader; any exception other than workbook_error would still fail the test.
        if (ref.contains("error")) {
            // The reference could not read it; a clean error and a sound read both pass.
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString name = QFileInfo(file).completeBaseName();
        // Comes after the error check: a file listed as a known difference must still load, and
        // only the comparison of cells is skipped.
        if (auto it = known_differences.find(name); it != known_differences.end()) {
            QSKIP(it->second);
        }

        // Pointers into the workbook, which wb keeps alive to the end of the test. Removing one
        // from this list leaves the workbook itself as it was.
        std::vector<const sheet*> ours;
        for (const sheet& sh : wb->sheets()) ours.push_back(&sh);
        // For a file without chart sheets the range is empty and the loop does nothing.
        const auto [charts_begin, charts_end] = chart_sheets.equal_range(name);
        for (auto it = charts_begin; it != charts_end; ++it) {
            const auto chart = std::find_if(ours.begin(), ours.end(), [&](const sheet* sh) {
                return QString::fromStdString(sh->name()) == it->second;
            });
            QVERIFY2(chart != ours.end(), qPrintable("no chart sheet " + it->second));
            QCOMPARE((*chart)->row_count(), std::uint32_t{0});
            // Taking the chart sheet out lets the remaining sheets line up by index with the
            // reference's list, whatever its position was.
            ours.erase(chart);
        }

        QJsonArray sheets = ref.value("sheets").toArray();
        // The loop below indexes our list by the reference's count, so the counts must agree
        // first.
        QCOMPARE(static_cast<qsizetype>(ours.size()), sheets.size());
        for (qsizetype i = 0; i < sheets.size(); ++i) {
            const sheet& sh = *ours[static_cast<std::size_t>(i)];
            QJsonObject es = sheets[i].toObject();
            QCOMPARE(QString::fromStdString(sh.name()), es.value("name").toString());
            QJsonArray rows = es.value("rows").toArray();
            QCOMPARE(static_cast<qsizetype>(sh.row_count()), rows.size());
            for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
                QJsonArray er = rows[r].toArray();
                // Each row of the dump is as wide as the whole sheet, with null for the cells it
                // lacks.
                QCOMPARE(static_cast<qsizetype>(sh.column_count()), er.size());
                row_view row = sh.row(r);
                for (std::uint32_t c = 0; c < sh.column_count(); ++c) {
                    cell_value v = row.at(c);
                    // Row and column count from 0 here, and cell_name turns them into the name a
                    // user would see.
                    if (!same(v, er[c])) {
                        QFAIL(qPrintable(
                            QString("sheet \"%1\" cell %2: we read %3, the reference %4")
                                .arg(es.value("name").toString())
                                .arg(QString::fromStdString(cell_name(r, c)))
                                .arg(describe(v))
                                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{er[c]})
                                                           .toJson(QJsonDocument::Compact)))));
                    }
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(corpus_test)
#include "corpus_test.moc"
