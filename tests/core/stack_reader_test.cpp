// The stack reader: every sample type, classic and BigTIFF, either byte order, codecs, the frame
// time of ImageJ and OME descriptions, ImageJ's large-stack layout, and each kind of bad input
// refused with its kind, the file and the page.
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "stack/correlate.h"
#include "stack/stack_error.h"
#include "stack/tiff_stack.h"
#include "stack_test_tiff.h"

using namespace velmora;
using namespace velmora::stack;
using velmora::test::tiff_page_options;
using velmora::test::tiff_stack_options;
using velmora::test::write_tiff_stack;

// QFETCH and addColumn carry the enum through Qt's metatype system, which needs this declaration.
// It has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(velmora::stack::error_kind)

namespace {

// Gives whole numbers from 1 to 97, which fit an 8-bit sample and are exact in a float, so one
// pattern serves the different sample types. For example t = 2, x = 4, y = 2 gives 14 + 12 + 22 =
// 48, then 49. Consecutive frames differ at each pixel, so a reader returning the wrong neighbour
// is caught.
double pattern(std::uint64_t t, std::uint32_t x, std::uint32_t y) {
    return double((t * 7 + x * 3 + y * 11) % 97) + 1.0;
}

// ImageJ's layout of a large stack, written byte by byte as ImageJ does: one page whose strip
// is the first frame, the other frames' bytes following it; `cut` bytes short.
void write_imagej_raw(const std::string& path, std::uint32_t w, std::uint32_t h,
                      std::uint32_t frames, std::size_t cut) {
    std::string desc = "ImageJ=1.54f\nimages=" + std::to_string(frames) +
                       "\nframes=" + std::to_string(frames) + "\nfinterval=2.5\ntunit=ms\n";
    // A TIFF text field counts its closing NUL, so it is added before the size is used for the
    // entry and for the data offset.
    desc.push_back('\0');
    std::vector<unsigned char> f;
    // Both writers put the low byte first, to match the "II" mark in the header whatever machine
    // runs the test.
    auto u16 = [&](std::uint32_t v) {
        f.push_back(v & 0xff);
        f.push_back((v >> 8) & 0xff);
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back((v >> (8 * i)) & 0xff);
    };
    f.insert(f.end(), {'I', 'I', 42, 0});
    // The first directory starts at byte 8, directly after the eight header bytes.
    u32(8);
    const std::uint32_t entries = 10;
    // The directory takes 2 bytes for the count, 12 for each entry and 4 for the link to the next
    // one, so the description starts at 8 + 2 + 120 + 4 = 134 and the samples follow it. Adding an
    // entry below means raising `entries`, or both offsets go wrong.
    const std::uint32_t desc_at = 8 + 2 + entries * 12 + 4;
    const std::uint32_t data_at = desc_at + static_cast<std::uint32_t>(desc.size());
    u16(entries);
    // An entry is 12 bytes. A single 16-bit value sits in the first half of the 4-byte value field
    // and the rest is padding; other entries hold a 32-bit value or the offset of their data.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t v) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(v);
            u16(0);
        } else
            u32(v);
    };
    // TIFF wants the entries in ascending order of tag, so a new one has to go in its place and
    // not at the end.
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 1, 16);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(270, 2, static_cast<std::uint32_t>(desc.size()), desc_at);
    entry(273, 4, 1, data_at);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, h);
    // The strip covers the first frame only, 4 * 3 * 2 = 24 bytes for the usual call. The reader
    // has to find the later frames from the description.
    entry(279, 4, 1, w * h * 2);
    // A link of 0 ends the chain: the file has one page however many frames it announces.
    u32(0);
    f.insert(f.end(), desc.begin(), desc.end());
    for (std::uint32_t t = 0; t < frames; ++t)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) u16(static_cast<std::uint32_t>(pattern(t, x, y)));
    // Bytes are dropped from the end, so the last frames suffer first. `cut` must not exceed the
    // file's size, or the unsigned subtraction wraps.
    f.resize(f.size() - cut);
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

// Shortens a file by reading it whole and writing it back. `drop` must not exceed its size, since
// the subtraction is unsigned.
void truncate_file(const std::string& path, std::size_t drop) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the same path is opened again and emptied for writing.
    in.close();
    bytes.resize(bytes.size() - drop);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Opens and reads every frame, as the correlator's passes do.
void read_all(const std::string& path) {
    tiff_stack s(path);
    // The width is widened before multiplying, because the product of two 32-bit sides can pass 32
    // bits.
    std::vector<double> frame(std::size_t{s.info().width} * s.info().height);
    for (std::uint64_t t = 0; t < s.info().frames; ++t) s.read_frame(t, frame);
}

}  // namespace

class stack_reader_test : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Names are reused from row to row, so each row overwrites the file of the one before. The
    // directory lasts as long as the test object.
    std::string file(const char* name) { return dir_.filePath(name).toStdString(); }

private slots:
    void reads_every_layout_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("compression");
        QTest::addColumn<bool>("bigtiff");
        QTest::addColumn<bool>("big_endian");
        QTest::addColumn<double>("scale");  // so that signed and float samples are exercised
        QTest::newRow("16-bit") << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false
                                << false << 1.0;
        QTest::newRow("8-bit") << 8 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false
                               << false << 1.0;
        // With this scale the values reach 97 * 40000 = 3,880,000, too large for 16 bits, so a
        // reader that took only half of each sample would fail.
        QTest::newRow("32-bit") << 32 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false
                                << false << 40000.0;
        QTest::newRow("signed 32-bit")
            << 32 << int(SAMPLEFORMAT_INT) << int(COMPRESSION_NONE) << false << false << -3.0;
        QTest::newRow("signed 16-bit")
            << 16 << int(SAMPLEFORMAT_INT) << int(COMPRESSION_NONE) << false << false << -1.0;
        // A quarter of a whole number is exact in binary, so the value survives the trip through a
        // 32-bit float.
        QTest::newRow("float") << 32 << int(SAMPLEFORMAT_IEEEFP) << int(COMPRESSION_NONE) << false
                               << false << 0.25;
        QTest::newRow("BigTIFF") << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << true
                                 << false << 1.0;
        QTest::newRow("big-endian")
            << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false << true << 1.0;
        // Also written as BigTIFF, so the byte order and the wider offsets are tried together.
        QTest::newRow("big-endian float")
            << 32 << int(SAMPLEFORMAT_IEEEFP) << int(COMPRESSION_NONE) << true << true << 0.5;
        QTest::newRow("deflate") << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_ADOBE_DEFLATE)
                                 << false << false << 1.0;
        QTest::newRow("LZW") << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_LZW) << false
                             << false << 1.0;
    }
    void reads_every_layout() {
        QFETCH(int, bits);
        QFETCH(int, format);
        QFETCH(int, compression);
        QFETCH(bool, bigtiff);
        QFETCH(bool, big_endian);
        QFETCH(double, scale);
        tiff_stack_options o;
        o.frames = 6;
        // The sides differ, 5 across and 3 down, so a reader that swaps width and height cannot
        // pass.
        o.page = {5, 3, static_cast<std::uint16_t>(bits), static_cast<std::uint16_t>(format),
                  static_cast<std::uint16_t>(compression)};
        o.bigtiff = bigtiff;
        o.big_endian = big_endian;
        const std::string path = file("layout.tif");
        // The writer and the checks below share this function, so what is expected cannot drift
        // from what was stored.
        const auto value = [&](std::uint64_t t, std::uint32_t x, std::uint32_t y) {
            return pattern(t, x, y) * scale;
        };
        write_tiff_stack(path, o, value);
        tiff_stack s(path);
        QCOMPARE(s.info().width, 5u);
        QCOMPARE(s.info().height, 3u);
        QCOMPARE(s.info().frames, std::uint64_t{6});
        QCOMPARE(s.info().bigtiff, bigtiff);
        // No description was set, so no frame time may be reported.
        QVERIFY(!s.info().frame_time);
        std::vector<double> frame(15);
        // In order, then back to an earlier frame.
        for (std::uint64_t t : {0, 1, 2, 3, 4, 5, 2}) {
            // The list ends 5, 2: a reader that can only step forward through the pages would fail
            // on the last one.
            s.read_frame(t, frame);
            for (std::uint32_t y = 0; y < 3; ++y)
                for (std::uint32_t x = 0; x < 5; ++x) QCOMPARE(frame[y * 5 + x], value(t, x, y));
        }
    }

    // The correlator reads each frame's samples as stored, twice over (its two passes); the
    // second time a page stored plainly is read straight from the file. Both times the samples
    // must be the page's in the machine's order, whatever the layout.
    void reads_samples_twice_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("compression");
        QTest::addColumn<bool>("big_endian");
        QTest::addColumn<int>("rows_per_strip");  // 0: one strip
        QTest::addColumn<bool>("imagej_raw");
        QTest::newRow("16-bit") << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false
                                << 0 << false;
        QTest::newRow("16-bit, a strip per row")
            << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false << 1 << false;
        // Three rows in strips of two leave a last strip with a single row, shorter than the
        // first.
        QTest::newRow("16-bit, strips of two rows")
            << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false << 2 << false;
        QTest::newRow("big-endian 16-bit")
            << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << true << 0 << false;
        QTest::newRow("big-endian float")
            << 32 << int(SAMPLEFORMAT_IEEEFP) << int(COMPRESSION_NONE) << true << 0 << false;
        QTest::newRow("8-bit") << 8 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false << 0
                               << false;
        QTest::newRow("deflate") << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_ADOBE_DEFLATE)
                                 << false << 0 << false;
        QTest::newRow("deflate, a strip per row")
            << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_ADOBE_DEFLATE) << false << 1
            << false;
        // Here the flag selects write_imagej_raw; of the other columns, only bits and format still
        // matter, for checking and decoding the samples.
        QTest::newRow("ImageJ large stack")
            << 16 << int(SAMPLEFORMAT_UINT) << int(COMPRESSION_NONE) << false << 0 << true;
    }
    void reads_samples_twice() {
        QFETCH(int, bits);
        QFETCH(int, format);
        QFETCH(int, compression);
        QFETCH(bool, big_endian);
        QFETCH(int, rows_per_strip);
        QFETCH(bool, imagej_raw);
        const std::string path = file("samples.tif");
        const std::uint32_t w = 5, h = 3;
        // The ImageJ file has its own shape, 4 x 3 with 9 frames; w and h are used only for the
        // other branch, and the checks take the sides from the reader.
        const std::uint64_t frames = imagej_raw ? 9 : 6;
        if (imagej_raw) {
            write_imagej_raw(path, 4, 3, 9, 0);
        } else {
            tiff_stack_options o;
            o.frames = frames;
            o.page = {w,
                      h,
                      static_cast<std::uint16_t>(bits),
                      static_cast<std::uint16_t>(format),
                      static_cast<std::uint16_t>(compression),
                      static_cast<std::uint32_t>(rows_per_strip)};
            o.big_endian = big_endian;
            write_tiff_stack(path, o, pattern);
        }
        // One reader serves both passes. Opening a new one for the second would lose what the
        // first pass left behind and never try the direct reading.
        tiff_stack s(path);
        const std::size_t pixels = std::size_t{s.info().width} * s.info().height;
        const std::size_t size = sample_bytes(s.info().type);
        QCOMPARE(size, std::size_t(bits / 8));
        std::vector<unsigned char> samples(pixels * size);
        std::vector<double> frame(pixels);
        // Turns one stored sample into a double. The bytes are copied out with memcpy because a
        // byte buffer need not be aligned for a float or a 16-bit number, and they are taken in
        // the machine's order, which is what read_samples has to deliver.
        const auto as_double = [&](std::size_t i) {
            const unsigned char* p = samples.data() + i * size;
            // Float is told by its format, before the size; the rows of this test leave only
            // unsigned samples of one or two bytes after it.
            if (format == SAMPLEFORMAT_IEEEFP) {
                float f;
                std::memcpy(&f, p, 4);
                return double(f);
            }
            if (size == 1) return double(*p);
            std::uint16_t u;
            std::memcpy(&u, p, 2);
            return double(u);
        };
        // The first pass goes through the frames in order and the second starts again at frame 0,
        // with the same values expected from both.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint64_t t = 0; t < frames; ++t) {
                s.read_samples(t, samples);
                for (std::uint32_t y = 0; y < s.info().height; ++y)
                    for (std::uint32_t x = 0; x < s.info().width; ++x)
                        QCOMPARE(as_double(std::size_t{y} * s.info().width + x), pattern(t, x, y));
            }
        }
        // An earlier frame as doubles after its samples were read straight from the file.
        s.read_frame(2, frame);
        for (std::uint32_t y = 0; y < s.info().height; ++y)
            for (std::uint32_t x = 0; x < s.info().width; ++x)
                QCOMPARE(frame[std::size_t{y} * s.info().width + x], pattern(2, x, y));
        // A span of the wrong size is refused rather than written past.
        std::vector<unsigned char> short_span(pixels * size - 1);
        // The span is one byte short of a frame, the smallest shortage there can be.
        QVERIFY_THROWS_EXCEPTION(stack_error, s.read_samples(0, short_span));
    }

    void frame_time_from_the_description_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<double>("seconds");  // 0: none
        // Without a tunit the interval is taken as seconds; the next row, in ms, turns 1.5 into
        // 0.0015.
        QTest::newRow("ImageJ") << "ImageJ=1.54f\nimages=4\nframes=4\nfinterval=0.002\n" << 0.002;
        QTest::newRow("ImageJ ms") << "ImageJ=1.54f\nimages=4\nslices=4\nfinterval=1.5\ntunit=ms\n"
                                   << 0.0015;
        QTest::newRow("ImageJ none") << "ImageJ=1.54f\nimages=4\nframes=4\n" << 0.0;
        // An interval of 0 counts as no frame time, as if the line were absent.
        QTest::newRow("ImageJ zero") << "ImageJ=1.54f\nimages=4\nfinterval=0\n" << 0.0;
        QTest::newRow("OME")
            << "<?xml version=\"1.0\"?><OME xmlns=\"x\"><Image><Pixels DimensionOrder=\"XYZCT\" "
               "SizeC=\"1\" SizeT=\"4\" SizeZ=\"1\" TimeIncrement=\"0.5\" "
               "TimeIncrementUnit=\"ms\"/></Image></OME>"
            << 0.0005;
        // The attributes are in single quotes and there is no unit, which means seconds.
        QTest::newRow("OME seconds")
            << "<OME><Image><Pixels SizeT='4' TimeIncrement='0.001'></Pixels></Image></OME>"
            << 0.001;
        // An interval that is not a number leaves the frame time empty and does not stop the file
        // from opening.
        QTest::newRow("OME text") << "<OME><Pixels SizeT=\"4\" TimeIncrement=\"fast\"/></OME>"
                                  << 0.0;
    }
    void frame_time_from_the_description() {
        QFETCH(QString, description);
        QFETCH(double, seconds);
        tiff_stack_options o;
        // Matches the four images or time points that the descriptions announce, so only the frame
        // time is in question.
        o.frames = 4;
        o.description = description.toStdString();
        const std::string path = file("described.tif");
        write_tiff_stack(path, o, pattern);
        tiff_stack s(path);
        QCOMPARE(s.info().frames, std::uint64_t{4});
        // 0.0 is the table's mark for none and is never calculated, so comparing it exactly is
        // sound.
        if (seconds == 0.0) {
            QVERIFY(!s.info().frame_time);
        } else {
            // Checked first, because taking the value of an empty optional is undefined.
            QVERIFY(s.info().frame_time);
            QCOMPARE(*s.info().frame_time, seconds);
        }
    }

    // The file has a single page, so a count of nine shows that the frames came from the
    // description. Its interval of 2.5 with a unit of ms has to come out as 0.0025 s.
    void imagej_large_stack_layout() {
        const std::string path = file("imagej_raw.tif");
        write_imagej_raw(path, 4, 3, 9, 0);
        tiff_stack s(path);
        QCOMPARE(s.info().frames, std::uint64_t{9});
        QCOMPARE(*s.info().frame_time, 0.0025);
        std::vector<double> frame(12);
        for (std::uint64_t t = 0; t < 9; ++t) {
            s.read_frame(t, frame);
            for (std::uint32_t y = 0; y < 3; ++y)
                for (std::uint32_t x = 0; x < 4; ++x) QCOMPARE(frame[y * 4 + x], pattern(t, x, y));
        }
    }

    // Each bad stack: the kind, the file and the page (0: none) of the error, whether it comes
    // on opening or on reading the frames.
    void bad_input_data() {
        // The name selects both the file to build and the branch that builds it in bad_input, so a
        // new row with a file needs a branch there.
        QTest::addColumn<QString>("name");
        QTest::addColumn<velmora::stack::error_kind>("kind");
        // Pages are counted from 1, while the frame index t starts at 0: the page altered at t = 2
        // is reported as page 3.
        QTest::addColumn<qulonglong>("page");
        QTest::newRow("missing") << "missing.tif" << error_kind::not_found << 0ull;
        QTest::newRow("not a TIFF") << "text.tif" << error_kind::not_a_tiff << 0ull;
        QTest::newRow("one frame") << "one.tif" << error_kind::not_a_stack << 0ull;
        QTest::newRow("other size") << "sizes.tif" << error_kind::mismatch << 3ull;
        QTest::newRow("other type") << "types.tif" << error_kind::mismatch << 4ull;
        QTest::newRow("truncated data") << "cut.tif" << error_kind::damaged << 5ull;
        QTest::newRow("truncated chain") << "cut_chain.tif" << error_kind::damaged << 5ull;
        QTest::newRow("unsupported codec") << "jp2.tif" << error_kind::unsupported << 1ull;
        // The first page is good here, so the codec has to be checked beyond the page the file
        // opens with.
        QTest::newRow("codec on a later page")
            << "jp2_later.tif" << error_kind::unsupported << 2ull;
        QTest::newRow("RGB") << "rgb.tif" << error_kind::unsupported << 1ull;
        QTest::newRow("64-bit samples") << "double.tif" << error_kind::unsupported << 1ull;
        QTest::newRow("channels") << "channels.tif" << error_kind::not_a_stack << 0ull;
        // Six whole frames remain, so frame 7 is the first that cannot be read.
        QTest::newRow("ImageJ cut") << "imagej_cut.tif" << error_kind::damaged << 7ull;
        QTest::newRow("huge frame") << "huge.tif" << error_kind::unsupported << 1ull;
        // Three pages are there of the eight announced, so page 4 is the first one missing.
        QTest::newRow("ImageJ pages missing") << "imagej_pages.tif" << error_kind::damaged << 4ull;
    }
    void bad_input() {
        QFETCH(QString, name);
        QFETCH(velmora::stack::error_kind, kind);
        QFETCH(qulonglong, page);
        // missing.tif has no branch below, so it is never written and the reader meets a path
        // without a file.
        const std::string path = file(name.toUtf8().constData());
        tiff_stack_options o;
        o.frames = 5;
        if (name == "text.tif") {
            std::ofstream(path) << "Frame,Intensity\n1,200\n";
        } else if (name == "one.tif") {
            o.frames = 1;
            write_tiff_stack(path, o, pattern);
        } else if (name == "sizes.tif") {
            // The hook changes the options of one page while the others keep theirs.
            o.vary = [](std::uint64_t t, tiff_page_options& p) {
                if (t == 2) p.width = 6;
            };
            write_tiff_stack(path, o, pattern);
        } else if (name == "types.tif") {
            o.vary = [](std::uint64_t t, tiff_page_options& p) {
                if (t == 3) p.bits = 8;
            };
            write_tiff_stack(path, o, pattern);
        } else if (name == "cut.tif") {
            // libtiff writes a page's data before its directory: this cuts through the last
            // directory into the last page's data.
            write_tiff_stack(path, o, pattern);
            // A directory of 11 entries takes 2 + 132 + 4 = 138 bytes; ten more reach into the
            // samples before it. A change in the number of tags written moves this cut.
            truncate_file(path, 2 + 11 * 12 + 4 + 10);
        } else if (name == "cut_chain.tif") {
            write_tiff_stack(path, o, pattern);
            // Forty bytes is less than the 138 of that last directory, so its beginning stays and
            // its end is gone: the chain breaks at page 5 while the samples are whole.
            truncate_file(path, 40);
        } else if (name == "jp2.tif" || name == "jp2_later.tif") {
            const bool later = name == "jp2_later.tif";
            // `later` is captured by value, so the stored function does not depend on a local
            // variable of this branch.
            o.vary = [later](std::uint64_t t, tiff_page_options& p) {
                if (t == (later ? 1u : 0u)) p.compression = COMPRESSION_JP2000;
            };
            write_tiff_stack(path, o, pattern);
        } else if (name == "rgb.tif") {
            TIFF* tif = TIFFOpen(path.c_str(), "w");
            for (int t = 0; t < 3; ++t) {
                TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
                TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                // Four pixels of three one-byte samples make 12 bytes. Their values do not matter,
                // since the layout alone is refused.
                unsigned char px[12] = {};
                TIFFWriteEncodedStrip(tif, 0, px, 12);
                // Ends the page and starts an empty one, which is why the tags are set again on
                // each turn.
                TIFFWriteDirectory(tif);
            }
            // Closing finishes the file, which has to happen before read_all opens it by its path.
            TIFFClose(tif);
        } else if (name == "double.tif") {
            o.page.bits = 64;
            o.page.format = SAMPLEFORMAT_IEEEFP;
            TIFF* tif = TIFFOpen(path.c_str(), "w");
            for (int t = 0; t < 3; ++t) {
                TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
                TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 64);
                TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                // A page of 2 x 1 pixels at 8 bytes each gives the 16 bytes written below.
                double px[2] = {1, 2};
                TIFFWriteEncodedStrip(tif, 0, px, 16);
                TIFFWriteDirectory(tif);
            }
            TIFFClose(tif);
        } else if (name == "channels.tif") {
            o.frames = 4;
            // Four images are two channels of two frames, so the pages are not a plain series in
            // time and the file is refused as a whole, with page 0.
            o.description = "ImageJ=1.54f\nimages=4\nchannels=2\nframes=2\n";
            write_tiff_stack(path, o, pattern);
        } else if (name == "imagej_cut.tif") {
            // 9 frames of 24 bytes announced; six whole frames and part of the seventh left.
            write_imagej_raw(path, 4, 3, 9, 2 * 24 + 5);
        } else if (name == "huge.tif") {
            // A header claiming 70000 x 70000 pixels over a few bytes of data.
            write_imagej_raw(path, 4, 3, 2, 0);
            // Opened for both reading and writing so that the existing file is kept; writing alone
            // would empty it.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            // 70000 is 0x00011170, stored low byte first as the header's byte order demands.
            const char side[4] = {'\x70', '\x11', '\x01', '\x00'};
            // Past the 8-byte header and the 2-byte count, the value field is 8 bytes into the
            // first entry, which is the width. The height's is one entry of 12 bytes further on.
            f.seekp(8 + 2 + 8);
            f.write(side, 4);
            f.seekp(8 + 2 + 12 + 8);
            f.write(side, 4);
        } else if (name == "imagej_pages.tif") {
            o.frames = 3;
            o.description = "ImageJ=1.54f\nimages=8\nframes=8\n";
            write_tiff_stack(path, o, pattern);
        }
        // Opening and reading are both inside the try, because some of these files are refused by
        // the constructor and others may fail only when a frame is read.
        try {
            read_all(path);
            QFAIL("no error");
        } catch (const stack_error& e) {
            QCOMPARE(e.kind(), kind);
            QCOMPARE(e.file(), path);
            QCOMPARE(e.page(), std::uint64_t{page});
            // The message has to begin with the path, not merely contain it.
            QVERIFY2(std::string(e.what()).find(path) == 0, e.what());
            // Page 0 means that the error belongs to the whole file, so no page number is looked
            // for in the text.
            if (page != 0)
                QVERIFY2(
                    std::string(e.what()).find("page " + std::to_string(page)) != std::string::npos,
                    e.what());
        }
    }
};

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(stack_reader_test)
#include "stack_reader_test.moc"
