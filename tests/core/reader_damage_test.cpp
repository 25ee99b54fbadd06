// Files that are not workbooks, are damaged, or are built to hurt: each must end in a
// workbook_error that names the file and the cause, never a crash, a hang or runaway memory.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "support/fixture_writer.h"
#include "workbook/workbook.h"
#include "workbook/zip_archive.h"

using namespace velmora::workbook;
namespace fx = velmora::fixture;

// The kind column of refused_data is stored through Qt's metatype system, so error_kind has to be
// declared to it. The macro has to stand outside every namespace, which is why it comes before the
// helpers and spells the type out in full.
Q_DECLARE_METATYPE(velmora::workbook::error_kind)

namespace {

// Builds a one-sheet workbook in memory in which the given XML takes the place of generated rows,
// so a test can write cells by hand. The sheet is called S, the name the error must repeat.
std::string stored_package(const std::string& sheet_data) {
    fx::sheet s{"S"};
    s.raw_sheet_data = sheet_data;
    fx::options opts;
    opts.level = 0;
    return fx::fixture_bytes({s}, opts);
}

QString data_dir() { return QStringLiteral(VELMORA_SOURCE_DIR) + "/tests/data/reader"; }

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data only fills a table,
// and the slot named without that ending then runs once for each row.
class reader_damage_test : public QObject {
    Q_OBJECT

private slots:
    // Damaged and hostile files, each named after its fault (tests/data/reader/README.md says
    // how each was made), and what the error must say.
    void refused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<error_kind>("kind");
        using k = error_kind;
        // Limits are tried one step past the end: a sheet has 1048576 rows and its last column is
        // XFD, so row 1048577 and column XFE are the first that must be refused. The cause is a
        // fragment of the message, not the whole of it, so wording around it may change freely.
        const struct {
            const char* file;
            const char* cause;
            error_kind kind;
        } cases[] = {
            {"empty_file.xlsx", "empty", k::not_a_workbook},
            {"plain_text.xlsx", "not a zip", k::not_a_workbook},
            {"legacy_or_encrypted_ole_container.xlsx", "encrypted or legacy .xls", k::unsupported},
            {"cut_in_half.xlsx", "truncated", k::damaged},
            {"last_bytes_lost.xlsx", "", k::damaged},
            {"data_damaged_crc.xlsx", "CRC", k::damaged},
            {"encrypted_entry.xlsx", "encrypted", k::unsupported},
            {"absurd_claimed_size.xlsx", "", k::damaged},
            {"size_claimed_too_small.xlsx", "more than its claimed size", k::damaged},
            {"unknown_compression_method.xlsx", "compression method 14", k::unsupported},
            {"entry_outside_the_file.xlsx", "outside the file", k::damaged},
            {"row_beyond_the_last_row.xlsx", "1048577", k::damaged},
            {"cell_beyond_the_last_column.xlsx", "XFE1", k::damaged},
            {"cell_beyond_the_last_row.xlsx", "A1048577", k::damaged},
            {"cells_without_r_past_the_last_column.xlsx", "more columns", k::damaged},
            {"malformed_cell_reference.xlsx", "1A", k::damaged},
            {"missing_shared_string.xlsx", "shared string 5", k::damaged},
            {"undeclared_entity.xlsx", "entity", k::damaged},
            {"document_type_declaration.xlsx", "DTD", k::damaged},
            {"endless_nesting_in_the_sheet.xlsx", "nested too deeply", k::damaged},
            {"endless_nesting_in_a_cell.xlsx", "nested too deeply", k::damaged},
            {"sheet_xml_cut_short.xlsx", "ends inside", k::damaged},
            {"shared_formula_flood.xlsx", "shared formulas", k::too_large},
            {"zip_bomb.xlsx", "zip bomb", k::too_large},
        };
        for (const auto& c : cases) {
            QTest::newRow(c.file) << data_dir() + "/" + c.file << QString(c.cause) << c.kind;
        }
    }

    // The two loads go through the same checks and differ only in the name expected in front: the
    // path for the file on disk, and the name passed in for the bytes in memory.
    void refused() {
        QFETCH(QString, file);
        QFETCH(QString, cause);
        QFETCH(error_kind, kind);
        QFile f(file);
        // Checked before any load, so that a missing data file is reported as missing and is not
        // mistaken for a wrong cause.
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable("missing test file " + file));
        const QByteArray bytes = f.readAll();
        // Read from disk piece by piece, and whole from memory: the same damage, the same answer.
        try {
            load_workbook(file.toStdString());
            // QFAIL records the failure and leaves the slot; it does not throw a workbook_error,
            // so the catch below cannot swallow it.
            QFAIL("a damaged file must not load");
        } catch (const workbook_error& e) {
            QVERIFY2(QString(e.what()).startsWith(file + ": "), e.what());
            // The comparison ignores case and looks at the cause alone. A file name such as
            // encrypted_entry.xlsx contains the expected word itself, so searching what() would
            // prove nothing.
            QVERIFY2(QString::fromStdString(e.cause()).contains(cause, Qt::CaseInsensitive),
                     e.what());
            // The kind that was seen is put into the failure text by name, together with the
            // message, so a mismatch can be understood without a debugger.
            QVERIFY2(
                e.kind() == kind,
                qPrintable(QString::fromUtf8(error_kind_name(e.kind()).data()) + ": " + e.what()));
        }
        try {
            // The length is passed along because zip data contains zero bytes; a view made from
            // the pointer alone would end at the first of them.
            load_workbook_from_memory(std::string_view(bytes.constData(), bytes.size()),
                                      "bad.xlsx");
            QFAIL("a damaged file must not load");
        } catch (const workbook_error& e) {
            QVERIFY2(QString(e.what()).startsWith("bad.xlsx: "), e.what());
            QVERIFY2(QString::fromStdString(e.cause()).contains(cause, Qt::CaseInsensitive),
                     e.what());
            QCOMPARE(e.kind(), kind);
        }
    }

    // A read the system refuses is reported with the system's reason, not as a file cut short;
    // a file that ends early while it is read is. The reads go through a stand-in for pread that
    // fails every read, or those of the sheet's data.
    void failing_reads_give_their_cause_data() {
        QTest::addColumn<bool>("at_the_start");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("cause");
        QTest::newRow("EIO reading the directory") << true << EIO << "Input/output error";
        QTest::newRow("EIO reading a sheet") << false << EIO << "Input/output error";
        QTest::newRow("ENOMEM reading a sheet") << false << ENOMEM << "Cannot allocate memory";
        QTest::newRow("the file ends while a sheet is read")
            << false << 0 << "changed or was cut short while reading";
    }
    // Writes a good workbook, finds where its sheet data lies, then loads it through a reader that
    // fails in just that range, or everywhere. The file itself is never damaged, so whatever goes
    // wrong comes from the reads.
    void failing_reads_give_their_cause() {
        QFETCH(bool, at_the_start);
        QFETCH(int, error);
        QFETCH(QString, cause);
        fx::temp_dir tmp;
        fx::sheet s{"S"};
        for (int r = 0; r < 200; ++r) s.rows.push_back({r, r * 0.5, "text"});
        const auto path = fx::write_fixture(tmp.file("book.xlsx"), {s});
        QFile f(QString::fromStdString(path.string()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Opened on the intact bytes only to learn where the compressed data of the sheet starts
        // and how long it is.
        const zip::archive zip(std::string_view(bytes.constData(), bytes.size()), "book.xlsx");
        const zip::entry* sheet_part = zip.find("xl/worksheets/sheet1.xml");
        QVERIFY(sheet_part);
        // Reads that start in [from, to) fail.
        const std::uint64_t from = at_the_start ? 0 : zip.data_offset(*sheet_part);
        // Only the start of a read counts. With sheet data at offset 500 and 1200 bytes long,
        // reads starting at 500 to 1699 fail, while one starting at 499 goes through. For
        // at_the_start the range covers every offset but the very largest, so the first read
        // already fails.
        const std::uint64_t to =
            at_the_start ? ~std::uint64_t{0} : from + sheet_part->compressed_size;

        const int fd = ::open(path.c_str(), O_RDONLY);
        QVERIFY(fd >= 0);
        // The source is given the file's true size, so a read that returns 0 inside the sheet
        // contradicts that size; this is what the last row of the table relies on.
        const zip::byte_source source(
            fd, static_cast<std::uint64_t>(bytes.size()),
            [from, to, error](int fd, char* dst, std::size_t n, std::uint64_t offset) -> long {
                if (offset >= from && offset < to) {
                    if (error == 0) return 0;
                    // Follows the convention of pread: the reason goes into errno and the result
                    // is -1. It is set directly before returning so that no other call can
                    // overwrite it.
                    errno = error;
                    return -1;
                }
                return ::pread(fd, dst, n, static_cast<off_t>(offset));
            });
        try {
            load_workbook_from_source(source, "book.xlsx");
            QFAIL("a failing read must not load");
        } catch (const workbook_error& e) {
            // All rows expect io, the early end of file included: a file that changes under the
            // reader is not the same as one that was damaged from the start.
            QCOMPARE(e.kind(), error_kind::io);
            QVERIFY2(QString::fromStdString(e.cause()).contains(cause), e.what());
            QVERIFY2(QString(e.what()).startsWith("book.xlsx: cannot read the file"), e.what());
        }
        ::close(fd);
    }

    // Anything but a regular file is refused at once, saying what it is: opening a named pipe
    // waits for a writer, for ever if none comes.
    void non_regular_files_refused_data() {
        // Selects the branch that creates the object; "device" has no branch of its own and falls
        // to the last else.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("named pipe") << "pipe"
                                    << "a named pipe";
        QTest::newRow("link to a named pipe") << "link"
                                              << "a named pipe";
        QTest::newRow("folder") << "folder"
                                << "a folder";
        QTest::newRow("socket") << "socket"
                                << "a socket";
        QTest::newRow("character device") << "device"
                                          << "a character device";
    }
    void non_regular_files_refused() {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        fx::temp_dir tmp;
        std::filesystem::path path = tmp.file("x.xlsx");
        if (kind == "pipe" || kind == "link") {
            // For "link" the pipe gets a name of its own and x.xlsx becomes a symbolic link to it;
            // for "pipe" the pipe is x.xlsx itself. Both rows expect the same cause, so the check
            // has to follow links, yet the error must name the path that was asked for.
            const auto pipe = tmp.file(kind == "link" ? "pipe" : "x.xlsx");
            QVERIFY(::mkfifo(pipe.c_str(), 0600) == 0);
            if (kind == "link") std::filesystem::create_symlink(pipe, path);
        } else if (kind == "folder") {
            std::filesystem::create_directory(path);
        } else if (kind == "socket") {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // The address holds its path in a small fixed array. The strict comparison leaves room
            // for the ending zero that strcpy writes: an array of 108 bytes takes a path of at
            // most 107.
            QVERIFY(path.native().size() < sizeof addr.sun_path);
            std::strcpy(addr.sun_path, path.c_str());
            // Binding is what creates the socket's entry in the folder, and the entry stays there
            // after the descriptor is closed.
            QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0);
            ::close(fd);
        } else {
            // Creating a device node needs privileges, so one that the system already has is used.
            path = "/dev/null";
        }
        // On a thread of its own, so that a load that blocks fails the test instead of hanging it.
        using outcome = std::pair<std::string, error_kind>;
        // Shared with the thread, because after a timeout this slot returns while the detached
        // thread may still be running. A promise on the stack would be gone by the time the thread
        // set it.
        auto result = std::make_shared<std::promise<outcome>>();
        std::future<outcome> done = result->get_future();
        std::thread([result, path] {
            try {
                load_workbook(path);
                // A load that succeeds is reported as an ordinary outcome. Its text does not start
                // with the path, so the checks below fail on it, and they all stay in the test's
                // own thread.
                result->set_value({"loaded", error_kind::damaged});
            } catch (const workbook_error& e) {
                result->set_value({e.what(), e.kind()});
            }
        }).detach();
        // The wait has a limit and get() is called only once the result is ready, since get() by
        // itself would wait without end.
        QVERIFY2(done.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
                 "the load blocked");
        const auto [what, kind_seen] = done.get();
        const QString error = QString::fromStdString(what);
        QVERIFY2(error.startsWith(QString::fromStdString(path.string()) + ": "), qPrintable(error));
        QVERIFY2(error.endsWith("not a regular file but " + cause), qPrintable(error));
        QVERIFY2(kind_seen == error_kind::not_a_workbook, qPrintable(error));
    }

    void sheet_and_cell_named_in_the_error() {
        try {
            // The type "s" makes 9 an index into the shared strings, and there is no such entry.
            // The fault therefore shows up while C3 is read, when both sheet and cell are known.
            load_workbook_from_memory(
                stored_package("<row r=\"3\"><c r=\"C3\" t=\"s\"><v>9</v></c></row>"), "bad.xlsx");
            QFAIL("must not load");
        } catch (const workbook_error& e) {
            QCOMPARE(QString::fromStdString(e.sheet()), QString("S"));
            QCOMPARE(QString::fromStdString(e.cell()), QString("C3"));
            QVERIFY2(QString(e.what()).startsWith("bad.xlsx: sheet \"S\", cell C3: "), e.what());
        }
    }

    // Every file of the folder, those above and inputs that once broke the reader (found by
    // fuzzing): each must load or fail cleanly.
    void regression_inputs_data() {
        QTest::addColumn<QString>("path");
        const auto files =
            QDir(data_dir()).entryInfoList({"*.xlsx", "*.xlsm"}, QDir::Files, QDir::Name);
        // Listing a folder that does not exist gives an empty list and no error, so that case is
        // caught here.
        QVERIFY2(!files.isEmpty(), qPrintable("no files in " + data_dir()));
        for (const QFileInfo& f : files) {
            QTest::newRow(f.fileName().toUtf8().constData()) << f.absoluteFilePath();
        }
    }

    // Loading and throwing a workbook_error both pass; an exception of another type, or a crash,
    // does not.
    void regression_inputs() {
        QFETCH(QString, path);
        try {
            auto wb = load_workbook(path.toStdString());
            for (const auto& sh : wb->sheets()) {
                for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
                    row_view row = sh.row(r);
                    // Walking the cells matters as much as loading: each column must lie within
                    // the sheet's column count, and each value is asked for although the result is
                    // dropped.
                    for (auto c = row.begin(); c != row.end(); ++c) {
                        QVERIFY(c->col < sh.column_count());
                        (void)row.value(*c);
                    }
                }
            }
        } catch (const workbook_error& e) {
            QVERIFY2(!e.cause().empty(), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(reader_damage_test)
#include "reader_damage_test.moc"
