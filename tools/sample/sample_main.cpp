// velmora-sample: writes a realistic export of any size for tests, benchmarks and examples.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "simulated_stack.h"
#include "xlsx_writer/sample_export.h"
#include "xlsx_writer/xlsx_writer.h"

namespace {

namespace xw = velmora::xlsx_writer;

// Goes to standard output for --help and, when no output file is named, to standard error. The
// ranges and defaults in it are plain text, so a change to the checks in main or to the defaults
// of the option structs has to be made here as well.
const char* const usage =
    "usage: velmora-sample [options] OUT.xlsx\n"
    "\n"
    "Writes an imaging-FCS export: \"Experimental settings\", \"Lag Time\", then the sheets\n"
    "G, \"G - Standard Deviation\", \"G - Fit Functions\", \"G - Residuals\" and\n"
    "\"G - Fit Parameters\" for G = CF (and ACF1, ACF2 with --dual). Rows run y outer, x inner;\n"
    "curves are noisy 2-D diffusion curves with their fits. The same options and seed always\n"
    "give the same file.\n"
    "\n"
    "options:\n"
    "  --width N        pixels per row of the region (default 21)\n"
    "  --height N       rows of pixels (default 21)\n"
    "  --x0 N, --y0 N   label of the first pixel (default 0); labels step by the binning\n"
    "  --binning N      binning, written as \"N x N\" (default 1)\n"
    "  --p N            correlator P, even (default 16)\n"
    "  --q N            correlator Q (default 8); channels = P + (Q-1)*P/2 + 1\n"
    "  --frame-time S   frame time in seconds (default 0.001)\n"
    "  --dual           dual-colour export (CF, ACF1, ACF2)\n"
    "  --seed N         noise seed (default 1)\n"
    "  --invalid F      share of pixels with a failed fit, 0..1 (default 0.03)\n"
    "  --digits N       significant digits kept in curves and parameters, 1..17; 0 keeps\n"
    "                   full precision (default 0); fewer make a much smaller file\n"
    "  --level N        deflate level 0..12, 0 stores (default 1)\n"
    "  --threads N      sheets built at once (default: one per core)\n"
    "  --exporter-form  start every sheet as the analysis software does: <dimension ref=\"A1\"/>\n"
    "                   whatever the size, sheet views and a row format before the data\n"
    "  --help           this text\n"
    "\n"
    "further content, none of it written unless asked for:\n"
    "  --settings-style old|new\n"
    "                   names of the settings: new (default) \"Pixel size\", \"Binning\"\n"
    "                   \"2 x 2\", \"Emission wavelength 1\", \"Lateral PSF (xy) 1\" ...; old\n"
    "                   \"PixelSize\", \"Binning X\", \"Lambda\", \"Sigma\" ... with numbers as\n"
    "                   number cells\n"
    "  --image-path P   an \"Image path\" setting\n"
    "  --setting NAME=VALUE\n"
    "                   write the setting NAME with VALUE instead (repeatable); an empty\n"
    "                   VALUE leaves it out\n"
    "  --physical       particle numbers from about 40 molecules per um2 and channel\n"
    "                   through the observation areas of the settings; with --dual, N of\n"
    "                   CF from a bound fraction\n"
    "  --bound-fraction F\n"
    "                   that fraction, above 0 and at most 1 (default 0.3); implies\n"
    "                   --physical\n"
    "  --model-curves   curves made from the refit's model of a square pixel seen through the\n"
    "                   PSF of the settings (one species; CF of --dual through the mean PSF,\n"
    "                   two pixels apart with --setting \"CCF=X x Y\"), the SD sheet's values\n"
    "                   their Gaussian noise, and the truth they were made from as the fit\n"
    "                   parameters and fit functions; otherwise curves decay as\n"
    "                   1 / (1 + tau / tauD)\n"
    "  --msd            \"G - MSD\" sheets: 4 D tau per pixel and lag\n"
    "  --diffusion-law  a \"Diffusion law\" sheet: Aeff, Time, SD per binning 1..5, the line\n"
    "  --nb             an \"N&B\" sheet: Coordinate, Number, Brightness per pixel\n"
    "  --dccf           \"dCCF - D\" sheets for D = horizontal, vertical, diagonal up and\n"
    "                   diagonal down\n"
    "  --dccf-direction D\n"
    "                   a \"dCCF - D\" sheet (repeatable)\n"
    "  --psf            a \"PSF\" sheet: Binning, then D and SD for PSF factors 0.7, 0.8, 0.9\n"
    "  --all-sheets     --msd --diffusion-law --nb --dccf --psf\n"
    "\n"
    "a simulated camera stack instead of an export (OUT.tif, 16-bit, one frame per page):\n"
    "  --stack          particles diffusing in 2-D through a Gaussian PSF onto square pixels,\n"
    "                   Poisson counts on a camera offset; --width, --height, --frame-time and\n"
    "                   --seed as above, the optics of the exports' settings\n"
    "  --frames N       frames (default 20000)\n"
    "  --diffusion D    um2/s (default 1)\n"
    "  --density C      particles per um2 (default 2)\n"
    "  --brightness B   photons per particle per second (default 50000)\n"
    "  --background B   photons per pixel per frame (default 5)\n"
    "  --offset V       camera counts added to every pixel (default 100)\n"
    "  --bleach-time S  time constant of an exponential bleaching (default 0: none)\n";

// Ends the program with status 2, which stands for a wrong command line; main returns 1 when
// writing the file fails, so a script can tell the two apart. Since the function does not return,
// callers carry on below a check as if it had passed.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "velmora-sample: %s\n", message.c_str());
    std::exit(2);
}

// Reads the whole argument as one number of type T. With "12x" from_chars stops at the x, so ptr
// differs from end and the value is refused; empty text and a number too large for T show up in
// ec. A minus sign is accepted for signed and floating types alone: "-5" is good for --x0 and
// refused for --width. The decimal point is "." in any locale.
template <class T>
T parse(std::string_view option, const char* text) {
    T value{};
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end) {
        fail("bad value for " + std::string(option) + ": " + text);
    }
    return value;
}

// Adds the directions not yet asked for, so that --dccf twice writes each sheet once.
void add_dccf(xw::export_options& o, const std::vector<std::string>& directions) {
    // The search runs over what has been added so far, so a repeat within the given list is
    // dropped too, and the directions stay in the order in which they were first asked for.
    for (const auto& d : directions) {
        if (std::find(o.dccf_directions.begin(), o.dccf_directions.end(), d) ==
            o.dccf_directions.end())
            o.dccf_directions.push_back(d);
    }
}

}  // namespace

int main(int argc, char** argv) {
    xw::export_options o;
    velmora::sample::stack_options so;
    bool stack = false;
    std::string out;
    // Options take effect in the order given, so a repeated --width keeps its last value. The
    // output name may stand anywhere among them, which is why its absence can be judged only after
    // the loop.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // see it again. It is taken whatever it looks like, which lets "--x0 -5" work. arg still
        // names the option afterwards, as the messages need. Call it once per option: a second
        // call would swallow another argument.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail("missing value for " + std::string(arg));
            return argv[++i];
        };
        // Help ends the run at once, with no output file needed. Arguments before it have already
        // been checked, so a bad value ahead of --help still ends with status 2.
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--width") {
            o.width = parse<std::uint32_t>(arg, value());
        } else if (arg == "--height") {
            o.height = parse<std::uint32_t>(arg, value());
        } else if (arg == "--x0") {
            o.x0 = parse<std::int64_t>(arg, value());
        } else if (arg == "--y0") {
            o.y0 = parse<std::int64_t>(arg, value());
        } else if (arg == "--binning") {
            o.binning = parse<std::uint32_t>(arg, value());
        } else if (arg == "--p") {
            o.p = parse<std::uint32_t>(arg, value());
        } else if (arg == "--q") {
            o.q = parse<std::uint32_t>(arg, value());
        } else if (arg == "--frame-time") {
            o.frame_time = parse<double>(arg, value());
        } else if (arg == "--dual") {
            o.dual = true;
        } else if (arg == "--seed") {
            o.seed = parse<std::uint64_t>(arg, value());
        } else if (arg == "--invalid") {
            o.invalid_fraction = parse<double>(arg, value());
            // Written as a negated range because from_chars also reads "nan": every comparison
            // with NaN is false, so the negation refuses it, where a test for below 0 or above 1
            // would let it through.
            if (!(o.invalid_fraction >= 0.0 && o.invalid_fraction <= 1.0)) {
                fail("--invalid must lie in 0..1");
            }
        } else if (arg == "--digits") {
            o.digits = parse<std::uint32_t>(arg, value());
            // The type is unsigned, so a negative number has already failed in parse and the upper
            // bound is the one left to check.
            if (o.digits > 17) fail("--digits must lie in 0..17");
        } else if (arg == "--level") {
            // Read as a signed int, so that -1 gets the message about the range instead of being
            // called a bad value.
            o.level = parse<int>(arg, value());
            if (o.level < 0 || o.level > 12) fail("--level must lie in 0..12");
        } else if (arg == "--exporter-form") {
            o.exporter_form = true;
        } else if (arg == "--settings-style") {
            const std::string_view style = value();
            if (style == "old") {
                o.settings = xw::settings_style::old;
            } else if (style == "new") {
                o.settings = xw::settings_style::current;
            } else {
                fail("--settings-style must be old or new");
            }
        } else if (arg == "--image-path") {
            o.image_path = value();
        } else if (arg == "--setting") {
            const std::string_view setting = value();
            // The first "=" divides name from value, so a value may hold more of them: "A=b=c"
            // sets A to "b=c". An empty name is refused, while "A=" is accepted and stores an
            // empty value, the request to leave that setting out.
            const std::size_t eq = setting.find('=');
            if (eq == std::string_view::npos || eq == 0) fail("--setting takes NAME=VALUE");
            o.settings_changed[std::string(setting.substr(0, eq))] =
                std::string(setting.substr(eq + 1));
        } else if (arg == "--physical") {
            o.physical = true;
        } else if (arg == "--model-curves") {
            o.model_curves = true;
        } else if (arg == "--bound-fraction") {
            // A bound fraction has a meaning only with physical particle numbers, so the option
            // turns them on by itself. Zero is refused and 1 accepted; the negated test refuses
            // NaN too.
            o.physical = true;
            o.bound_fraction = parse<double>(arg, value());
            if (!(o.bound_fraction > 0.0 && o.bound_fraction <= 1.0)) {
                fail("--bound-fraction must lie in (0, 1]");
            }
        } else if (arg == "--msd") {
            o.msd = true;
        } else if (arg == "--diffusion-law") {
            o.diffusion_law = true;
        } else if (arg == "--nb") {
            o.number_brightness = true;
        } else if (arg == "--dccf") {
            add_dccf(o, xw::default_dccf_directions());
        } else if (arg == "--dccf-direction") {
            // The name is passed on as typed, with no check here against the default directions.
            add_dccf(o, {value()});
        } else if (arg == "--psf") {
            o.psf = true;
        } else if (arg == "--all-sheets") {
            // Switches on the extra sheets alone; --dual, --physical and the form of the curves
            // stay as they were. The directions go through add_dccf, so combining this with --dccf
            // or --dccf-direction adds none twice.
            o.msd = o.diffusion_law = o.number_brightness = o.psf = true;
            add_dccf(o, xw::default_dccf_directions());
        } else if (arg == "--threads") {
            o.threads = parse<unsigned>(arg, value());
        } else if (arg == "--stack") {
            // Just notes the choice, so --stack may come before or after the options it uses. The
            // stack's numbers below are checked for form here and for range in
            // write_simulated_stack, so "--frames 1" ends with status 1, not 2.
            stack = true;
        } else if (arg == "--frames") {
            so.frames = parse<std::uint32_t>(arg, value());
        } else if (arg == "--diffusion") {
            so.diffusion = parse<double>(arg, value());
        } else if (arg == "--density") {
            so.density = parse<double>(arg, value());
        } else if (arg == "--brightness") {
            so.brightness = parse<double>(arg, value());
        } else if (arg == "--background") {
            so.background = parse<double>(arg, value());
        } else if (arg == "--offset") {
            so.offset = parse<double>(arg, value());
        } else if (arg == "--bleach-time") {
            so.bleach_time = parse<double>(arg, value());
        } else if (arg.size() > 1 && arg[0] == '-') {
            fail("unknown option " + std::string(arg) + " (see --help)");
        } else if (out.empty()) {
            out = arg;
        } else {
            fail("more than one output file given");
        }
    }
    // Also reached when the only name given was an empty string.
    if (out.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (stack) {
        // These four options are shared by both modes but parsed into the export's struct. They
        // are copied whether given or not, so in this mode the export's defaults replace those of
        // stack_options. A further shared option needs its own line here.
        so.width = o.width;
        so.height = o.height;
        so.frame_time = o.frame_time;
        so.seed = o.seed;
        try {
            velmora::sample::write_simulated_stack(so, out);
            std::printf("%s: %u x %u pixels, %u frames\n", out.c_str(), so.width, so.height,
                        so.frames);
        } catch (const std::exception& e) {
            // Options out of range and a file that cannot be written both arrive here as
            // exceptions and give status 1.
            std::fprintf(stderr, "velmora-sample: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    try {
        // A steady clock, so that a change of the system time during a long run cannot distort the
        // duration. It covers making the content and writing the file together.
        const auto start = std::chrono::steady_clock::now();
        const auto stats = xw::write_sample_export(o, out);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Sizes are in units of a million bytes. The cell count is cast because %llu needs exactly
        // that type on every platform. With the default P = 16 and Q = 8, the formula in the usage
        // text gives 16 + 7 * 8 + 1 = 73 channels.
        std::printf(
            "%s: %u x %u pixels, %u channels, %llu cells, %.1f MB of sheet XML, %.1f MB, "
            "%.2f s\n",
            out.c_str(), o.width, o.height, xw::channel_count(o.p, o.q),
            static_cast<unsigned long long>(stats.cells), stats.xml_bytes / 1e6,
            stats.file_bytes / 1e6, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
