// velmora-correlate: correlates a TIFF image stack and saves it as a workbook in the exports'
// layout (--out), or writes the lag axis, every pixel's curves and SDs, the intensity, N&B, the
// saturated pixels and a pixel's trace as CSV with every number in full precision (--out-csv).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "data_export/table.h"
#include "export_writer/workbook_writer.h"
#include "model/correlated_stack.h"
#include "shell/worker_threads.h"
#include "stack/correlate.h"
#include "stack/stack_error.h"

namespace vs = velmora::stack;

namespace {

// Turns the command line into one settings object, runs a single correlation with it and writes
// the result as a workbook, as CSV rows, or as both. Parsing finishes before any image is read, so
// a mistyped option costs no computing time. The settings carry a pointer to the interrupt flag
// and, on a terminal, a progress callback into the correlation, and the workbook save polls the
// same flag through its own callback. Errors travel as exceptions to the end of main, which turns
// them into the exit status: 2 for a wrong command line, 130 after an interrupt and 1 for other
// failures.
const char* const usage =
    "usage: velmora-correlate STACK.tif [options] --out EXPORT.xlsx\n"
    "       velmora-correlate STACK.tif [options] --out-csv FILE\n"
    "  --frame-time S          seconds per frame (else the file's)\n"
    "  --region X,Y,W,H        camera pixels (default: the whole frame)\n"
    "  --binning B             B x B pixels summed (default 1)\n"
    "  --overlap               binned pixels one camera pixel apart\n"
    "  --background V          a constant per camera pixel (default 0)\n"
    "  --background-min        the stack's minimum\n"
    "  --dark FILE             the per-pixel mean of a dark stack\n"
    "  --bleach KIND           none, polynomial, single, double, sliding, segments (default none)\n"
    "  --order N               polynomial order 1..8 (default 4)\n"
    "  --window N              frames of the sliding window\n"
    "  --segments N            linear segments\n"
    "  --p P --q Q             the correlator (default 16 and 8)\n"
    "  --first F --last L      frames, from 1\n"
    "  --normalisation NAME    symmetric (default) or standard\n"
    "  --ccf DX,DY             spatial cross-correlation distance in binned pixels\n"
    "  --channels lr|tb        two colours as the halves of each frame\n"
    "  --shift X,Y             of the second channel's half\n"
    "  --offset V --s-factor S camera offset and S factor for N&B\n"
    "  --pixel-size UM         the camera pixel, um\n"
    "  --magnification M --na NA\n"
    "  --wavelength NM[,NM]    emission wavelength, one for both colours or one each\n"
    "  --sigma S[,S]           lateral PSF factor, one for both colours or one each\n"
    "                          (the optics the derived parameters and fits read)\n"
    "  --trace-pixel N         also the intensity trace of output pixel N (row by row, from 0)\n"
    "  --threads N             worker threads, at most the CPUs this process may use (default)\n"
    "  --out EXPORT.xlsx       the workbook, in the exports' layout\n"
    "  --out-csv FILE          where the CSV goes; - for standard output\n"
    "  --version               the version\n";

// Set by Ctrl-C (or a TERM): the correlation and the save stop at their next check and leave no
// file behind; a second Ctrl-C ends the program at once.
std::atomic<bool> interrupted{false};

// Does no more than a signal handler may: it stores to a lock-free atomic and restores the default
// action for the signal that came. That reset is what lets a second signal of the same kind end
// the program while the first is still waiting to be noticed.
extern "C" void on_interrupt(int signal) {
    interrupted.store(true);
    std::signal(signal, SIG_DFL);
}

// Not derived from std::exception, so it reaches its own handler in main, which adds the usage
// text and returns 2. The message is a plain member, read as e.what without parentheses.
struct usage_error {
    std::string what;
};

// The choice `given` names in the correlator's table `names`; a usage error for any other.
template <class T>
T named(std::span<const std::pair<std::string_view, T>> names, std::string_view given,
        const char* what) {
    // The comparison is exact, case included, and the first match wins.
    for (const auto& [name, value] : names) {
        if (name == given) return value;
    }
    throw usage_error{"unknown " + std::string(what) + " \"" + std::string(given) + "\""};
}

// Reads the whole of the text as one number with std::from_chars, whatever the locale. A leading
// space or plus sign is refused, and so is a minus sign when T is unsigned.
template <class T>
T parse(std::string_view text, std::string_view option) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Both tests are needed: ec reports text that is no number or does not fit T, while the end
    // pointer catches what is left over. For "12x" the conversion succeeds with 12 but stops at
    // the x, so the text is refused.
    if (ec != std::errc{} || end != text.data() + text.size())
        throw usage_error{std::string(option) + " takes a number, not \"" + std::string(text) +
                          "\""};
    return v;
}

// Splits at commas and wants exactly n numbers. For "0,0,64,32" the pieces start at 0, 2, 4 and 7.
// An empty piece, as in "1,,2", fails in parse, and so does a trailing comma.
template <class T>
std::vector<T> parse_list(std::string_view text, std::string_view option, std::size_t n) {
    std::vector<T> out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        // The last piece has no comma after it, and npos as the length makes substr run to the end
        // of the text.
        out.push_back(parse<T>(
            text.substr(pos, comma == std::string_view::npos ? comma : comma - pos), option));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    // Counted only once every piece is parsed, so a malformed number is reported before a wrong
    // count. Callers can index the first n entries without checking again.
    if (out.size() != n)
        throw usage_error{std::string(option) + " takes " + std::to_string(n) + " numbers"};
    return out;
}

// An optical setting, a length or ratio above 0: anything else would only show up later, in
// the derived parameters and fits, as maps of nonsense.
double positive(double v, std::string_view option) {
    // Written as a negation so that NaN, which compares false with everything, is refused too.
    // std::from_chars accepts "nan" and "inf" for a double, so both can get this far.
    if (!(v > 0.0) || !std::isfinite(v))
        throw usage_error{std::string(option) + " must be above 0"};
    return v;
}

// A quantity of each colour: one number for both, or the two separated by a comma.
std::pair<double, double> parse_one_or_two(std::string_view text, std::string_view option) {
    // Without a comma the number is used twice: "520" gives 520 and 520, while "520,600" gives 520
    // and 600. Each value has to pass positive.
    if (text.find(',') == std::string_view::npos) {
        const double v = positive(parse<double>(text, option), option);
        return {v, v};
    }
    const auto both = parse_list<double>(text, option, 2);
    return {positive(both[0], option), positive(both[1], option)};
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside.
// The text a,"b" becomes "a,""b""", which a CSV reader turns back into the original.
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Writes one line of kind, x, y and then n values read from v, which must point to at least n
// doubles. Only the kind is quoted; x and y go out as they are, so callers pass digits or an empty
// string. With n of 0 the line ends after y.
void write_row(std::ostream& out, const std::string& kind, const std::string& x,
               const std::string& y, const double* v, std::size_t n) {
    out << csv_field(kind) << ',' << x << ',' << y;
    for (std::size_t i = 0; i < n; ++i) out << ',' << vs::number_text(v[i]);
    out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    try {
        vs::correlate_settings s;
        std::string path, out_path, out_workbook;
        // The views point into argv, which lasts as long as main does, so nothing is copied until
        // an option stores its value.
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string_view a = args[i];
            // Takes the next argument and moves i onto it, so the loop does not see it again as an
            // option. It must be called once per option. The argument is taken whatever it starts
            // with, which is what lets "--ccf -1,0" work.
            const auto value = [&]() -> std::string_view {
                if (i + 1 >= args.size()) throw usage_error{std::string(a) + " needs a value"};
                return args[++i];
            };
            // Acts at once, so arguments after it are not looked at, while a mistake before it has
            // already been thrown.
            if (a == "--help" || a == "-h") {
                std::cout << usage;
                return 0;
            } else if (a == "--version") {
                std::cout << "velmora-correlate " VELMORA_VERSION "\n";
                return 0;
            } else if (a == "--frame-time")
                s.frame_time = parse<double>(value(), a);
            else if (a == "--region") {
                const auto r = parse_list<std::uint32_t>(value(), a, 4);
                s.x = r[0], s.y = r[1], s.width = r[2], s.height = r[3];
            } else if (a == "--binning")
                s.binning = parse<std::uint32_t>(value(), a);
            else if (a == "--overlap")
                s.overlap = true;
            else if (a == "--background") {
                // The three background options set the same field and the last one given decides.
                // After "--background 5 --background-min" the kind is minimum, although the value
                // 5 is still stored.
                s.background = vs::background_kind::constant;
                s.background_value = parse<double>(value(), a);
            } else if (a == "--background-min")
                s.background = vs::background_kind::minimum;
            else if (a == "--dark") {
                s.background = vs::background_kind::dark_stack;
                s.dark_stack = std::string(value());
            } else if (a == "--bleach") {
                s.bleach = named(vs::bleach_short_names(), value(), "bleach correction");
            } else if (a == "--order")
                s.polynomial_order = parse<std::uint32_t>(value(), a);
            else if (a == "--window")
                s.window = parse<std::uint32_t>(value(), a);
            else if (a == "--segments")
                s.segments = parse<std::uint32_t>(value(), a);
            else if (a == "--p")
                s.p = parse<std::uint32_t>(value(), a);
            else if (a == "--q")
                s.q = parse<std::uint32_t>(value(), a);
            else if (a == "--first")
                s.first_frame = parse<std::uint64_t>(value(), a);
            else if (a == "--last")
                s.last_frame = parse<std::uint64_t>(value(), a);
            else if (a == "--normalisation") {
                s.norm = named(vs::normalisation_names(), value(), "normalisation");
            } else if (a == "--ccf") {
                const auto d = parse_list<std::int32_t>(value(), a, 2);
                s.ccf_dx = d[0], s.ccf_dy = d[1];
            } else if (a == "--channels") {
                const std::string_view k = value();
                if (k == "lr")
                    s.channels = vs::channel_split::left_right;
                else if (k == "tb")
                    s.channels = vs::channel_split::top_bottom;
                else
                    throw usage_error{"--channels takes lr or tb"};
            } else if (a == "--shift") {
                const auto d = parse_list<std::int32_t>(value(), a, 2);
                s.shift_x = d[0], s.shift_y = d[1];
            } else if (a == "--offset")
                s.camera_offset = parse<double>(value(), a);
            else if (a == "--s-factor")
                s.s_factor = parse<double>(value(), a);
            else if (a == "--threads")
                s.threads = parse<unsigned>(value(), a);
            else if (a == "--pixel-size")
                s.pixel_size = positive(parse<double>(value(), a), a);
            else if (a == "--magnification")
                s.magnification = positive(parse<double>(value(), a), a);
            else if (a == "--na")
                s.na = positive(parse<double>(value(), a), a);
            else if (a == "--wavelength")
                std::tie(s.lambda1, s.lambda2) = parse_one_or_two(value(), a);
            else if (a == "--sigma")
                std::tie(s.sigma1, s.sigma2) = parse_one_or_two(value(), a);
            else if (a == "--trace-pixel")
                s.trace_pixel = parse<std::size_t>(value(), a);
            else if (a == "--out")
                out_workbook = std::string(value());
            else if (a == "--out-csv")
                out_path = std::string(value());
            else if (!a.empty() && a[0] == '-' && a != "-")
                throw usage_error{"unknown option " + std::string(a)};
            else if (path.empty())
                path = std::string(a);
            else
                throw usage_error{"one stack at a time"};
        }
        // As many threads as the CPUs the process may use, never more, whatever was asked.
        if (s.threads) s.threads = std::min(s.threads, velmora::shell::usable_cpus());
        // Both outputs may be asked for together and then share one correlation. An empty string
        // given as a file name counts as not given.
        if (path.empty() || (out_path.empty() && out_workbook.empty()))
            throw usage_error{"a stack and --out or --out-csv are needed"};
        // A folder that is not there fails the save in any case: say so before the stack is read
        // and correlated, which can take minutes.
        if (!out_workbook.empty()) {
            // A bare name such as "a.xlsx" has an empty parent path and means the current folder,
            // so it skips the test.
            const std::filesystem::path folder = std::filesystem::path(out_workbook).parent_path();
            std::error_code ec;
            // With ec passed in, a folder that cannot be examined gives false instead of throwing
            // a filesystem error, and is reported here like one that does not exist.
            if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
                throw velmora::data_export::export_error(out_workbook, std::strerror(ENOENT));
        }
        // A signal handler may touch an atomic only if it is lock-free; on a platform where it is
        // not, the build stops here.
        static_assert(std::atomic<bool>::is_always_lock_free);
        // Installed only after the arguments are accepted; until then Ctrl-C keeps its default
        // effect and ends the program directly.
        std::signal(SIGINT, on_interrupt);
        std::signal(SIGTERM, on_interrupt);
        // The flag has static storage, so the pointer stays valid for any worker that reads it.
        s.cancel = &interrupted;
        // Progress is shown only if standard error is a terminal, which keeps the carriage returns
        // out of logs.
        const bool terminal = ::isatty(STDERR_FILENO) != 0;
        if (terminal) {
            s.progress = [](double share) {
                // The carriage return makes each report overwrite the last, and the fixed width of
                // three leaves no stray digits. The share is cut, not rounded: 0.999 shows as 99%.
                // The flush is needed because the line has no newline yet.
                std::fprintf(stderr, "\rcorrelating %3d%%", static_cast<int>(share * 100.0));
                std::fflush(stderr);
            };
        }
        const vs::correlate_result r = vs::correlate(path, s);
        if (terminal) std::fputc('\n', stderr);
        if (!out_workbook.empty()) {
            velmora::export_writer::save_options options;
            // A large workbook takes longer to write than to correlate: the line goes on.
            options.progress = [terminal](double share) {
                if (terminal) {
                    std::fprintf(stderr, "\rsaving      %3d%%", static_cast<int>(share * 100.0));
                    std::fflush(stderr);
                }
                // Polled on every report, terminal or not: the callback is installed in both cases
                // because its return value also carries the interrupt, as false.
                return !interrupted.load();
            };
            // The export built from the result is needed only for this statement; the CSV below
            // reads r directly.
            velmora::export_writer::save_workbook(*velmora::model::correlated_export(r, path),
                                                  out_workbook, options);
            if (terminal) std::fputc('\n', stderr);
        }
        if (out_path.empty()) return 0;
        // Catches an interrupt that came after the last check of the correlation or the save,
        // before the CSV file is opened and emptied. The handler below sees the flag and reports
        // an interruption.
        if (interrupted.load()) throw vs::stack_error(vs::error_kind::cancelled, path, "cancelled");

        // Declared outside the branch because the reference below may refer to it for the rest of
        // the block. With "-" it is never opened.
        std::ofstream file;
        if (out_path != "-") {
            // Binary mode keeps the line ends as a bare newline on every platform, and trunc drops
            // what the file held.
            file.open(out_path, std::ios::binary | std::ios::trunc);
            if (!file) throw vs::stack_error(vs::error_kind::io, out_path, std::strerror(errno));
        }
        std::ostream& out = out_path == "-" ? std::cout : file;
        const std::size_t nch = r.lag_times.size();
        // write_row takes doubles, so the lags counted in frames are converted into a copy first.
        std::vector<double> frames(r.lag_frames.begin(), r.lag_frames.end());
        write_row(out, "lag_frames", "", "", frames.data(), nch);
        write_row(out, "lag_time", "", "", r.lag_times.data(), nch);
        for (const auto& g : r.curves) {
            // The curves lie pixel after pixel with nch values each, so pixel p starts at p * nch.
            // With 3 lags, pixel 2 takes entries 6 to 8. The standard deviations are laid out the
            // same way.
            for (std::size_t p = 0; p < r.pixels.size(); ++p) {
                const std::string x = std::to_string(r.pixels[p].first),
                                  y = std::to_string(r.pixels[p].second);
                write_row(out, g.name, x, y, g.values.data() + p * nch, nch);
                write_row(out, g.name + " - Standard Deviation", x, y, g.sd.data() + p * nch, nch);
            }
        }
        for (std::size_t p = 0; p < r.pixels.size(); ++p) {
            const std::string x = std::to_string(r.pixels[p].first),
                              y = std::to_string(r.pixels[p].second);
            write_row(out, "intensity", x, y, &r.intensity[p], 1);
            // An empty intensity2 leaves the row out, whereas the other quantities are read for
            // each pixel and need an entry per pixel.
            if (!r.intensity2.empty()) write_row(out, "intensity2", x, y, &r.intensity2[p], 1);
            write_row(out, "number", x, y, &r.number[p], 1);
            write_row(out, "brightness", x, y, &r.brightness[p], 1);
            // Copied into a double because write_row reads its values through a pointer to double.
            const double clipped = r.saturated[p];
            write_row(out, "saturated", x, y, &clipped, 1);
        }
        // The traces are rows of their own length, not of the lag count, and are labelled with the
        // coordinates of the chosen pixel and not with its index.
        if (s.trace_pixel) {
            const auto [tx, ty] = r.pixels[*s.trace_pixel];
            write_row(out, "trace", std::to_string(tx), std::to_string(ty), r.trace_raw.data(),
                      r.trace_raw.size());
            write_row(out, "trace corrected", std::to_string(tx), std::to_string(ty),
                      r.trace_corrected.data(), r.trace_corrected.size());
        }
        // These rows have another shape, setting, name and value, with no x and y, so a reader has
        // to look at the first field before it splits the rest.
        for (const auto& [name, value] : r.settings)
            out << "setting," << csv_field(name) << ',' << csv_field(value) << '\n';
        // Flushed before the test, or a full disk might show only when the stream is destroyed,
        // after success was returned. A stream's failure state persists, so this one test covers
        // every row above.
        out.flush();
        if (!out)
            throw vs::stack_error(vs::error_kind::io, out_path, "the CSV could not be written");
        return 0;
    } catch (const usage_error& e) {
        std::cerr << "velmora-correlate: " << e.what << "\n" << usage;
        return 2;
    } catch (const std::exception& e) {
        // A cancelled correlation also arrives as an exception, so the flag is asked first.
        // Whatever was thrown, once the flag is set the run counts as interrupted, not failed.
        if (interrupted.load()) {
            // As a shell reports a program ended by Ctrl-C.
            std::cerr << "\nvelmora-correlate: interrupted\n";
            // 128 + 2, which is 130.
            return 128 + SIGINT;
        }
        std::cerr << "velmora-correlate: " << e.what() << "\n";
        return 1;
    }
}
