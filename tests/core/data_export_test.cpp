// The data behind the figures: the CSV and TIFF writers, read back by a strict reader and by
// libtiff, and the tables the correlation figure and the heatmap hand them.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_export/safe_file.h"
#include "data_export/table.h"
#include "figure/line_table.h"
#include "maps/grid_export.h"
#include "support/small_disk.h"
#include "support/strict_csv.h"

using namespace velmora;
using data_export::column;
using data_export::table;
using test::read_csv_strictly;
using test::records;

namespace {

// In these tests NaN stands for a cell without a value: the writers are expected to turn it into
// an empty CSV field, and field_value turns that field back into NaN.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The number a field holds, read back as a spreadsheet or script would; NaN for an empty field.
double field_value(const std::string& field) {
    // from_chars reports an error on an empty range, so the empty field has to be caught first.
    // This is the inverse of the writer's rule for NaN.
    if (field.empty()) return NaN;
    double v = 0;
    // from_chars takes no notice of the locale, skips no leading blanks and stops at the first
    // character that does not fit. The test of end therefore matters: "1.5x" parses as 1.5 with
    // end at the x, and is refused.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    if (ec != std::errc() || end != field.data() + field.size()) {
        throw std::runtime_error("not a number: " + field);
    }
    return v;
}

// Comparing bits tells -0.0 from 0.0, which == would call equal, and shows a difference in the
// last digit. NaNs count as equal whatever their payload, since an empty field cannot carry one.
bool same_bits(double a, double b) {
    return std::isnan(a) ? std::isnan(b)
                         : std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A decimal comma everywhere the standard library would look for one.
struct comma_decimal : std::numpunct<char> {
    // With this facet a stream prints 1234.5 as "1.234,5": the comma ends the whole part and a dot
    // separates groups of three digits. Both would ruin a CSV number, the comma by splitting the
    // field.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// A file that cannot be opened gives the same empty string as an empty file, so a missing file
// shows up as a failed comparison with the expected text rather than as an error of its own.
std::string read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// As the deleter of a unique_ptr this closes the TIFF even when a failing QVERIFY returns early
// from the test. unique_ptr does not call it for a null handle, so a failed TIFFOpen needs no
// special case.
struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// The kind of node a path names itself, a symbolic link being one kind.
char node_kind(const std::string& path) {
    // lstat looks at the link itself where stat would follow it. With stat, a link to a file and a
    // plain file put in its place would both give 'f', and the replacement would go unnoticed. '-'
    // means that lstat failed, as it does when nothing has that name.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return '-';
    if (S_ISLNK(st.st_mode)) return 'l';
    if (S_ISFIFO(st.st_mode)) return 'p';
    if (S_ISCHR(st.st_mode)) return 'c';
    if (S_ISDIR(st.st_mode)) return 'd';
    if (S_ISSOCK(st.st_mode)) return 's';
    return S_ISREG(st.st_mode) ? 'f' : '?';
}

}  // namespace

// Test data columns travel through QVariant, so addColumn and QFETCH need this type registered.
// The macro belongs outside any namespace and before the first use, which is in
// tiff_pixel_size_data.
Q_DECLARE_METATYPE(std::optional<double>)

class data_export_test : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: it runs the one ending in _data first, then calls the slot
    // without the suffix once per row. A renamed test slot must take its data slot along.
    void numbers_read_back_exactly_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("a tenth") << 0.1 << "0.1";
        QTest::newRow("whole") << 12.0 << "12";
        QTest::newRow("negative zero") << -0.0 << "-0";
        QTest::newRow("lag time") << 1.0e-6 << "1e-06";
        // This is the double just above 0.3, the result of 0.1 + 0.2. Cut to 16 digits it would
        // read back as 0.3, a different number.
        QTest::newRow("needs 17 digits") << 0.30000000000000004 << "0.30000000000000004";
        QTest::newRow("smallest subnormal") << 5e-324 << "5e-324";
        QTest::newRow("largest") << 1.7976931348623157e308 << "1.7976931348623157e+308";
        QTest::newRow("NaN is an empty field") << NaN << "";
        QTest::newRow("infinity") << Inf << "inf";
        QTest::newRow("minus infinity") << -Inf << "-inf";
    }
    void numbers_read_back_exactly() {
        QFETCH(double, value);
        QFETCH(QString, text);
        const std::string field = data_export::number_field(value);
        QCOMPARE(QString::fromStdString(field), text);
        // The infinities are checked by their text alone. Finite values and NaN also make the
        // round trip through field_value, where the sign of zero and the last bit count.
        if (std::isfinite(value) || std::isnan(value))
            QVERIFY(same_bits(field_value(field), value));
    }

    // The second column holds the field exactly as it stands in the file, with the outer quotes
    // and the doubled inner ones.
    void fields_are_quoted_when_they_must_be_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "CF"
                               << "CF";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("pixel label with comma") << "a.xlsx (4,3)"
                                                << "\"a.xlsx (4,3)\"";
        QTest::newRow("quote doubled") << "the \"best\" fit"
                                       << "\"the \"\"best\"\" fit\"";
        QTest::newRow("line feed") << "two\nlines"
                                   << "\"two\nlines\"";
        QTest::newRow("carriage return") << "a\rb"
                                         << "\"a\rb\"";
        // Some CSV readers trim blanks around an unquoted field, so quotes keep a blank at either
        // end part of the text.
        QTest::newRow("leading blank kept") << " D"
                                            << "\" D\"";
        QTest::newRow("trailing blank kept") << "D "
                                             << "\"D \"";
        QTest::newRow("backslash and semicolon need nothing") << "y \\ x; z"
                                                              << "y \\ x; z";
        QTest::newRow("non-ASCII as UTF-8") << "τ µs"
                                            << "τ µs";
        // Text a spreadsheet would run as a formula is marked as text with an apostrophe.
        QTest::newRow("formula") << "=HYPERLINK(\"http://x\")"
                                 << "\"'=HYPERLINK(\"\"http://x\"\")\"";
        // The apostrophe does not bring quotes with it. This text has no comma, double quote or
        // line break, so it gets the mark alone.
        QTest::newRow("plus") << "+cmd|' /C calc'!A0"
                              << "'+cmd|' /C calc'!A0";
        QTest::newRow("minus, not a number") << "-2+3"
                                             << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        QTest::newRow("leading tab") << "\t=1"
                                     << "'\t=1";
        // Two rules meet here: the leading carriage return calls for the apostrophe, and a
        // carriage return anywhere calls for quotes. The apostrophe goes inside the quotes, as
        // part of the text.
        QTest::newRow("leading carriage return") << "\r=1"
                                                 << "\"'\r=1\"";
        QTest::newRow("formula with a comma") << "=A1,B1"
                                              << "\"'=A1,B1\"";
        // A leading minus is not enough to earn the mark: "-1.5e-3" is a number as a whole and
        // stays bare, while "-2+3" above only begins like one.
        QTest::newRow("a negative number as text stays a number") << "-1.5e-3"
                                                                  << "-1.5e-3";
        QTest::newRow("sign inside is harmless") << "D [um2/s] - 1"
                                                 << "D [um2/s] - 1";
    }
    void fields_are_quoted_when_they_must_be() {
        QFETCH(QString, text);
        QFETCH(QString, field);
        // toStdString gives UTF-8 and fromStdString reads UTF-8, so the row with the Greek letter
        // checks that its bytes pass through unchanged.
        QCOMPARE(QString::fromStdString(data_export::csv_field(text.toStdString())), field);
    }

    void csv_reads_back_with_a_strict_reader() {
        // Columns of different lengths, headings that need quoting, NaN, and a number that needs
        // every digit.
        const table t{{
            {"tau [s]", {1e-6, 2e-6, 4e-6}},
            {"a.xlsx (4,3)", {1.0 / 3.0, NaN}},
            {"say \"hi\"\r\nthere", {-2.5e-300, 0.1, 1e300}},
            {"", {}},
        }};
        std::ostringstream out;
        // A stream set up for a decimal comma must not change a single number.
        out.imbue(std::locale(std::locale::classic(), new comma_decimal));
        data_export::write_csv(out, t);
        // The stream writer and the string writer must agree byte for byte, which lets the other
        // tests check to_csv alone.
        QCOMPARE(out.str(), data_export::to_csv(t));

        const records rows = read_csv_strictly(out.str());
        // One heading row and three lines for the longest columns. The line break inside the third
        // heading sits between quotes, so it must not count as the end of a record.
        QCOMPARE(rows.size(), std::size_t{4});
        QCOMPARE(rows[0],
                 (std::vector<std::string>{"tau [s]", "a.xlsx (4,3)", "say \"hi\"\r\nthere", ""}));
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            const std::vector<double>& values = t.columns[c].values;
            for (std::size_t r = 0; r < 3; ++r) {
                // Columns shorter than the longest are filled up with empty fields. The second
                // column has two values, so its third line is expected empty, just like the NaN
                // stored in its second. The last column has no values and is empty on all three
                // lines.
                const double expected = r < values.size() ? values[r] : NaN;
                QVERIFY2(same_bits(field_value(rows[r + 1][c]), expected),
                         (rows[r + 1][c] + " in column " + std::to_string(c)).c_str());
            }
        }
    }

    // Names beside numbers, as a table with one line per workbook has them: text is quoted as a
    // field needs, and a text column as long as the longest sets the number of lines.
    void text_columns_sit_beside_numbers() {
        // A column holds a heading, then numbers, then texts; a text column leaves its numbers
        // empty. Here the three names set the row count, while the other two columns run out
        // earlier.
        const table t{{
            {"workbook", {}, {"ctrl/cell 1.xlsx", "drug, 10 uM/\"b\".xlsx", " lead"}},
            {"median", {1.5, NaN}},
            {"error", {}, {""}},
        }};
        QCOMPARE(t.row_count(), std::size_t{3});
        const records rows = read_csv_strictly(data_export::to_csv(t));
        QCOMPARE(rows.size(), std::size_t{4});
        QCOMPARE(rows[1], (std::vector<std::string>{"ctrl/cell 1.xlsx", "1.5", ""}));
        QCOMPARE(rows[2], (std::vector<std::string>{"drug, 10 uM/\"b\".xlsx", "", ""}));
        // The blank before "lead" survives the trip, and both shorter columns have run out by this
        // line.
        QCOMPARE(rows[3], (std::vector<std::string>{" lead", "", ""}));
    }

    // The reader the other checks rely on must itself refuse what RFC 4180 does not allow.
    void strict_reader_refuses_loose_csv_data() {
        // The rows break one rule apiece. In the unterminated case the line end is swallowed by
        // the open quote, so the text ends inside a field; in the last one a record of one field
        // follows a heading of two.
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("line feed alone") << QByteArray("a,b\n1,2\n");
        QTest::newRow("no line end") << QByteArray("a,b");
        QTest::newRow("bare quote") << QByteArray("a\"b\r\n");
        QTest::newRow("unterminated quote") << QByteArray("\"a\r\n");
        QTest::newRow("uneven records") << QByteArray("a,b\r\n1\r\n");
    }
    void strict_reader_refuses_loose_csv() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, read_csv_strictly(text.toStdString()));
    }

    // Headings and text columns come from the workbook; numbers never get an apostrophe.
    void workbook_text_is_never_run_as_a_formula() {
        // The minus sign appears in all three roles: the number -2.5, the text "-x.xlsx" and the
        // heading "-log D". Only the text and the heading may get the apostrophe, so the writer
        // has to decide by where a value comes from and not by its first character alone.
        const table t{{
            {"=1+1", {-2.5, NaN}},
            {"file", {}, {"@evil.xlsx", "-x.xlsx"}},
            {"-log D", {-1e-300}},
        }};
        const records rows = read_csv_strictly(data_export::to_csv(t));
        QCOMPARE(rows[0], (std::vector<std::string>{"'=1+1", "file", "'-log D"}));
        QCOMPARE(rows[1], (std::vector<std::string>{"-2.5", "'@evil.xlsx", "-1e-300"}));
        QCOMPARE(rows[2], (std::vector<std::string>{"", "'-x.xlsx", ""}));
    }

    void empty_tables_give_a_heading_row_only() {
        // A table without columns still gives one line end, which reads as a single record. A
        // column without values adds its heading but no line below it.
        QCOMPARE(data_export::to_csv(table{}), std::string("\r\n"));
        QCOMPARE(data_export::to_csv(table{{{"x", {}}}}), std::string("x\r\n"));
    }

    void saved_csv_is_the_table_and_failures_name_the_file() {
        QTemporaryDir dir;
        const table t{{{"x", {1.5, NaN, 3}}, {"y", {2}}}};
        const QString path = dir.filePath("out.csv");
        // An earlier, longer file is replaced, not overwritten in part.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The new content is only 19 bytes long, so writing over the old file without cutting it
        // would leave 981 of these letters behind.
        old.write(QByteArray(1000, 'z'));
        old.close();
        data_export::save_csv(path.toStdString(), t);
        // In the second line x is NaN and y has run out, which leaves just the comma. In the third
        // only y is missing.
        QCOMPARE(read_file(path), std::string("x,y\r\n1.5,2\r\n,\r\n3,\r\n"));

        // Two different failures: the folder of the target does not exist, and the target is
        // itself a folder.
        for (const QString& bad : {dir.filePath("missing/out.csv"), dir.path()}) {
            try {
                data_export::save_csv(bad.toStdString(), t);
                QFAIL("no error");
            } catch (const data_export::export_error& e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(bad), e.what());
                // The error must carry the path the caller gave, not the name of some helper file,
                // because that is the name a user can recognise.
                QCOMPARE(QString::fromStdString(e.path().string()), bad);
            }
        }
    }

    // Only a plain file (or a new name) is replaced by a new file; anything else named as the
    // target keeps being what it was: as root, replacing /dev/null would break the system.
    void nodes_that_are_not_files_stay_what_they_are_data() {
        // The test slot branches on these words. Both rows that begin with "fifo" make the same
        // pipe, and only "fifo read" also opens its reading end.
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("error");  // empty: written through
        QTest::newRow("FIFO a program reads") << "fifo read"
                                              << "";
        // Opening a pipe for writing normally waits until a reader appears, which would hang the
        // caller. The save must instead come back with this message.
        QTest::newRow("FIFO nobody reads") << "fifo"
                                           << "no program is reading from the pipe";
        QTest::newRow("character device") << "device"
                                          << "";
        QTest::newRow("link to /dev/null") << "link null"
                                           << "";
        QTest::newRow("link to a full device") << "link full"
                                               << "No space left on device";
        QTest::newRow("link to a file") << "link file"
                                        << "";
        QTest::newRow("folder") << "folder"
                                << "it is a folder";
        QTest::newRow("socket") << "socket"
                                << "it is a socket, not a file";
    }
    void nodes_that_are_not_files_stay_what_they_are() {
        QFETCH(QString, node);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const std::string path = dir.filePath("out.csv").toStdString();
        const std::string file = dir.filePath("real.csv").toStdString();
        // The value -1 means that no socket was made, so the cleanup further down closes a
        // descriptor only in the socket case.
        int socket_fd = -1;
        if (node.startsWith("fifo")) {
            QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        } else if (node == "device") {
            // The null device's numbers; only root may make a device node.
            if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                QSKIP("making a device node needs root");
            }
        } else if (node == "link null") {
            QCOMPARE(::symlink("/dev/null", path.c_str()), 0);
        } else if (node == "link full") {
            if (::access("/dev/full", W_OK) != 0) QSKIP("no /dev/full here");
            QCOMPARE(::symlink("/dev/full", path.c_str()), 0);
        } else if (node == "link file") {
            QFile old(QString::fromStdString(file));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(1000, 'z'));
            old.close();
            // The link's target is relative and is resolved from the folder of the link, so it
            // leads to real.csv in the temporary folder whatever the current directory is.
            QCOMPARE(::symlink("real.csv", path.c_str()), 0);
        } else if (node == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("out.csv"));
        } else if (node == "socket") {
            socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path is an array of fixed size. snprintf keeps within it and ends the text with
            // a zero.
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            // bind is what creates the socket's node in the folder. Closing the descriptor later
            // does not remove the node, so its kind can still be compared after the cleanup.
            QCOMPARE(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        const char kind = node_kind(path);
        // The CSV takes 30003 bytes: 3 for the heading line and 5000 times 6 for "0.25" and its
        // line end. That is less than the 65536 bytes a Linux pipe holds by default. A much larger
        // table would not fit, and nothing reads here until the save has returned.
        const table t{{{"x", std::vector<double>(5000, 0.25)}}};
        const std::string expected = data_export::to_csv(t);

        // The read end is open before the write, and the table fits in the pipe's buffer.
        int read_end = -1;
        // Without O_NONBLOCK this open would wait for a writer, which only arrives further down in
        // the same thread.
        if (node == "fifo read") read_end = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        QString got;
        try {
            data_export::save_csv(path, t);
        } catch (const data_export::export_error& e) {
            // The message is only stored here. A failing check returns from the slot at once, so
            // the checks wait until the pipe has been drained and the descriptors are closed.
            got = QString::fromUtf8(e.what());
        }
        std::string read_back;
        if (read_end >= 0) {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(read_end, buf, sizeof buf)) > 0) read_back.append(buf, n);
            ::close(read_end);
        }
        if (socket_fd >= 0) ::close(socket_fd);
        if (error.isEmpty()) {
            QVERIFY2(got.isEmpty(), qPrintable(got));
        } else {
            QCOMPARE(got, "cannot write " + QString::fromStdString(path) + ": " + error);
        }
        QCOMPARE(node_kind(path), kind);
        if (node == "fifo read") QVERIFY(read_back == expected);
        if (node == "link file") QVERIFY(read_file(QString::fromStdString(file)) == expected);
        // No temporary file is left beside it.
        const QStringList left =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        // The "link file" case rightly has two entries, the link and real.csv; the other cases
        // have just the node.
        QVERIFY2(left.size() == (node == "link file" ? 2 : 1), qPrintable(left.join(", ")));
    }

    void tiff_reads_back_with_libtiff() {
        QTemporaryDir dir;
        data_export::float_image image;
        image.width = 3;
        image.height = 2;
        // Pixels lie row by row, so the pixel in row r and column c is at r * 3 + c. NaN, a tiny
        // negative value and one close to the largest float would not survive scaling to integers
        // or clamping.
        image.pixels = {1.5f, std::numeric_limits<float>::quiet_NaN(), -2e-7f, 0.0f, 3e38f, 7.0f};
        image.description = "map: D\nx labels, left to right: 1 2 3";
        const QString path = dir.filePath("map.tif");
        data_export::save_float_tiff(path.toStdString(), image);

        std::unique_ptr<TIFF, tiff_closer> tif(TIFFOpen(path.toLocal8Bit().constData(), "r"));
        QVERIFY(tif);
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 0, format = 0, samples = 0, photometric = 0;
        // libtiff sets this pointer to memory of its own, valid while the file is open. It must
        // not be freed, and the text has to be used before tif goes out of scope.
        char* description = nullptr;
        // TIFFGetField takes untyped arguments and returns 0 when the tag is absent. The variable
        // behind the pointer must have exactly the tag's type: 32 bits for width and height, 16
        // bits for the four tags after them.
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &format));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric));
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description));
        QCOMPARE(width, 3u);
        QCOMPARE(height, 2u);
        QCOMPARE(bits, std::uint16_t{32});
        QCOMPARE(format, std::uint16_t{SAMPLEFORMAT_IEEEFP});
        QCOMPARE(samples, std::uint16_t{1});
        QCOMPARE(photometric, std::uint16_t{PHOTOMETRIC_MINISBLACK});
        QCOMPARE(std::string(description), image.description);
        std::vector<float> row(3);
        for (std::uint32_t r = 0; r < 2; ++r) {
            // The buffer must hold a whole scanline, here three floats or 12 bytes. The call
            // returns 1 on success and -1 on an error.
            QCOMPARE(TIFFReadScanline(tif.get(), row.data(), r, 0), 1);
            for (std::size_t c = 0; c < 3; ++c) {
                const float expected = image.pixels[r * 3 + c];
                // NaN is unequal to itself, so it needs its own test; the other pixels must match
                // exactly, without a tolerance.
                QVERIFY(std::isnan(expected) ? std::isnan(row[c]) : row[c] == expected);
            }
        }
    }

    // A known pixel size becomes the resolution in pixels per micron and an ImageJ header that
    // names the unit, the two things Fiji reads a length from; without one neither is written.
    void tiff_pixel_size_data() {
        QTest::addColumn<std::optional<double>>("pixel_um");
        QTest::addColumn<bool>("scaled");
        QTest::newRow("0.48 um") << std::optional<double>(0.48) << true;
        QTest::newRow("none") << std::optional<double>() << false;
        QTest::newRow("0 is no size") << std::optional<double>(0.0) << false;
        QTest::newRow("NaN is no size")
            << std::optional<double>(std::numeric_limits<double>::quiet_NaN()) << false;
    }

    void tiff_pixel_size() {
        QFETCH(std::optional<double>, pixel_um);
        QFETCH(bool, scaled);
        QTemporaryDir dir;
        data_export::float_image image{2, 1, {1, 2}, "map: N\n", pixel_um};
        const QString path = dir.filePath("map.tif");
        data_export::save_float_tiff(path.toStdString(), image);
        std::unique_ptr<TIFF, tiff_closer> tif(TIFFOpen(path.toLocal8Bit().constData(), "r"));
        QVERIFY(tif);
        float resolution = 0;
        std::uint16_t unit = 0;
        char* description = nullptr;
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description));
        const std::string text(description);
        if (!scaled) {
            QCOMPARE(text, image.description);
            // Without a usable size the tag has to be absent, not merely zero. A size of 0 would
            // otherwise lead to a division by zero, and NaN would spread into the resolution.
            QVERIFY(!TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &resolution));
            return;
        }
        QCOMPARE(text, "ImageJ=1.11a\nunit=micron\n" + image.description);
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &resolution));
        // A size of 0.48 microns gives 1 / 0.48, about 2.0833 pixels per micron. TIFF stores a
        // resolution as a fraction of two integers, hence the small tolerance.
        QVERIFY(std::abs(resolution - 1 / 0.48f) < 1e-4f);
        QVERIFY(TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &resolution));
        QVERIFY(std::abs(resolution - 1 / 0.48f) < 1e-4f);
        // An absent unit tag would be reported here as its default, the inch. The check therefore
        // proves that the writer set "none"; the micron is named only in the description.
        QVERIFY(TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit));
        QCOMPARE(unit, std::uint16_t{RESUNIT_NONE});
    }

    void tiff_failures_name_the_file_and_leave_nothing() {
        QTemporaryDir dir;
        data_export::float_image image{2, 2, {1, 2, 3, 4}, ""};
        const QString missing = dir.filePath("missing/map.tif");
        // The save runs twice: here to prove that the error has the right type, and below to look
        // at its message, which this macro does not hand over.
        QVERIFY_THROWS_EXCEPTION(data_export::export_error,
                                 data_export::save_float_tiff(missing.toStdString(), image));
        try {
            data_export::save_float_tiff(missing.toStdString(), image);
        } catch (const data_export::export_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(missing), e.what());
        }
        // Three pixels are left for an image of 2 x 2. The mismatch must be refused, and no file
        // of that name may remain.
        image.pixels.pop_back();
        const QString uneven = dir.filePath("uneven.tif");
        QVERIFY_THROWS_EXCEPTION(data_export::export_error,
                                 data_export::save_float_tiff(uneven.toStdString(), image));
        QVERIFY(!QFile::exists(uneven));
    }

    // A disk that fills up part way: the writer says so with the system's words, the earlier
    // file of that name is exactly as it was, and nothing else is left in the folder.
    void failed_writes_leave_the_file_as_it_was_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("room");  // bytes the disk takes before it is full
        for (const char* format : {"csv", "tif"}) {
            for (bool existing : {false, true}) {
                // A room of 0 fails on the first byte, 7 shortly after the start and 4000 far into
                // the data. With two formats, each with and without an earlier file, this makes
                // twelve rows.
                for (int room : {0, 7, 4000}) {
                    QTest::addRow("%s, %s file, full after %d bytes", format,
                                  existing ? "an earlier" : "no", room)
                        << format << existing << room;
                }
            }
        }
    }
    void failed_writes_leave_the_file_as_it_was() {
        QFETCH(QString, format);
        QFETCH(bool, existing);
        QFETCH(int, room);
        QTemporaryDir dir;
        const QString path = dir.filePath("out." + format);
        const std::string before = "the earlier file\n";
        using perms = std::filesystem::perms;
        // In octal this is 0640, neither the owner-only 0600 nor the common 0644, so a replacement
        // that does not take over the old permissions is likely to show.
        const perms kept_mode = perms::owner_read | perms::owner_write | perms::group_read;
        if (existing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(before.data(), static_cast<qint64>(before.size()));
            old.close();
            std::filesystem::permissions(path.toStdString(), kept_mode);
        }
        table t{{{"x", {}}, {"y", {}}}};
        // Both outputs must be larger than the greatest room, or the fault would not be reached
        // and the test would stop at "no error". A line of this table takes at least 5 bytes, so
        // the CSV exceeds 10000 bytes; the image holds 1200 floats, 4800 bytes.
        for (int i = 0; i < 2000; ++i) {
            t.columns[0].values.push_back(i * 0.5);
            t.columns[1].values.push_back(1.0 / (i + 1));
        }
        data_export::float_image image{40, 30, std::vector<float>(1200, 1.5f), "map: D"};
        const auto write = [&] {
            if (format == "csv") {
                data_export::save_csv(path.toStdString(), t);
            } else {
                data_export::save_float_tiff(path.toStdString(), image);
            }
        };
        {
            // The fault lasts as long as this object. The extra braces end it before write() is
            // called again, so the second call has to succeed.
            const data_export::write_fault full(static_cast<std::size_t>(room));
            try {
                write();
                QFAIL("no error");
            } catch (const data_export::export_error& e) {
                QCOMPARE(QString::fromStdString(e.path().string()), path);
                QCOMPARE(QString::fromUtf8(e.what()),
                         "cannot write " + path + ": No space left on device");
            }
        }
        // Hidden files are counted too, so a temporary file with a dot in front of its name would
        // be found. Without an earlier file the folder must be empty again.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), existing ? 1 : 0);
        if (existing) QCOMPARE(read_file(path), before);

        // Once there is room again the file is replaced whole and keeps its permissions.
        write();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"out." + format});
        // More than 4000 bytes proves that even the largest room really cut the earlier attempt
        // short.
        QVERIFY(read_file(path).size() > 4000);
        if (existing)
            QVERIFY(std::filesystem::status(path.toStdString()).permissions() == kept_mode);
    }

    // The same on a real file system that fills up, where one can be mounted.
    void a_full_disk_leaves_the_file_as_it_was() {
        // Mounting a file system takes rights the test may not have, in which case the test is
        // skipped with the reason.
        test::small_disk disk(64 * 1024);
        if (!disk.mounted()) QSKIP(qPrintable(disk.why_not()));
        const QString path = disk.file_path("out.csv");
        data_export::save_csv(path.toStdString(), table{{{"x", {1.0, 2.0}}}});
        const std::string before = read_file(path);
        // The order matters: the earlier file has to be saved and read while there is still space.
        disk.fill();
        // 50000 lines of 13 bytes come to about 650 kB, some ten times the whole disk, so the save
        // would fail even if the old file's space were reused.
        table big{{{"x", std::vector<double>(50000, 0.123456789)}}};
        QVERIFY_THROWS_EXCEPTION(data_export::export_error,
                                 data_export::save_csv(path.toStdString(), big));
        QCOMPARE(read_file(path), before);
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"filler", "out.csv"}));
    }

    void heatmap_table_has_x_labels_across_and_y_labels_down() {
        maps::grid g;
        g.rows = 2;
        g.cols = 3;
        // Cells lie row by row: the first three belong to y label -1 and the last three to 2. The
        // NaN is at row 0, column 1, under x label 5, and must become an empty field there.
        g.cells = {1.0, NaN, 3.0, 4.0, 5.0, 0.25};
        g.x_labels = {3, 5, 9};
        g.y_labels = {-1, 2};
        const records rows = read_csv_strictly(data_export::to_csv(maps::grid_table(g)));
        const records expected{
            {"y \\ x", "3", "5", "9"}, {"-1", "1", "", "3"}, {"2", "4", "5", "0.25"}};
        QCOMPARE(rows, expected);

        const data_export::float_image image = maps::grid_image(g, "D [um2/s]");
        QCOMPARE(image.width, std::size_t{3});
        QCOMPARE(image.height, std::size_t{2});
        // Row 0, the smallest y label, comes first: the top of the image.
        QCOMPARE(image.pixels[0], 1.0f);
        QVERIFY(std::isnan(image.pixels[1]));
        // Index 5 is row 1, column 2, the last cell. Together with index 0 it shows that the image
        // is neither flipped nor transposed.
        QCOMPARE(image.pixels[5], 0.25f);
        const QString description = QString::fromStdString(image.description);
        QVERIFY2(description.contains("D [um2/s]"), image.description.c_str());
        QVERIFY2(description.contains("left to right: 3 5 9"), image.description.c_str());
        QVERIFY2(description.contains("top to bottom: -1 2"), image.description.c_str());
    }

    void heatmap_of_a_table_without_pixels_is_headed_by_indices() {
        // This grid has no labels, so its single column and single row are headed by their index,
        // 0, and the cell without a value stays empty.
        const maps::grid g;  // the 1 x 1 grid of no value
        QCOMPARE(read_csv_strictly(data_export::to_csv(maps::grid_table(g))),
                 (records{{"y \\ x", "0"}, {"0", ""}}));
    }

    void lines_form_one_block_per_lag_axis() {
        const std::vector<double> axis{1e-6, 1e-5, 1e-4};
        // The copy has the same values at another address. The overlay is expected in the block of
        // axis, so lines must be grouped by the values of their axis and not by the pointer.
        const std::vector<double> same_times = axis;  // an overlay of the same window
        const std::vector<double> other{2e-6, 2e-5};
        const std::vector<double> a{1, 2, 3}, b{4, 5}, c{6, 7, 8, 9}, d{10, 11}, e{12, 13, 14};
        const std::vector<figure::line_data> lines{
            {"a", &axis, a},        {"other 1", &other, c},  // longer than its axis: cut to it
            {"b", &axis, b},                                 // shorter than its axis: ends early
            {"none", nullptr, a},                            // no axis: not drawn, not exported
            {"other 2", &other, d}, {"overlay", &same_times, e},
        };
        const records rows =
            read_csv_strictly(data_export::to_csv(figure::line_table(lines, "tau [s]")));
        // Blocks come in the order in which their axis first appears, and lines keep their order
        // within a block, although the two are mixed in the input. The second axis has only two
        // times, so its three columns are empty in the last row. Of c only 6 and 7 remain, and b
        // ends after 5.
        const records expected{
            {"tau [s]", "a", "b", "overlay", "tau [s]", "other 1", "other 2"},
            {"1e-06", "1", "4", "12", "2e-06", "6", "10"},
            {"1e-05", "2", "5", "13", "2e-05", "7", "11"},
            {"1e-04", "3", "", "14", "", "", ""},
        };
        QCOMPARE(rows, expected);
        // Without lines there is not even a time column.
        QVERIFY(figure::line_table({}, "tau [s]").columns.empty());
    }
};

// This generates the main function, which runs the private slots as tests. The class with Q_OBJECT
// is defined in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(data_export_test)
#include "data_export_test.moc"
