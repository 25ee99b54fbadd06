// velmora-fit: every pixel of one or more exports fitted again, as CSV on standard output or into
// a file, and the fitted parameters' maps as TIFF.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch/export_fit.h"
#include "batch/fit_text.h"
#include "data_export/safe_file.h"
#include "data_export/table.h"
#include "maps/grid.h"
#include "maps/grid_export.h"
#include "model/export_model.h"
#include "text/field_text.h"
#include "workbook/workbook.h"

namespace {

namespace fs = std::filesystem;
namespace batch = velmora::batch;
namespace data_export = velmora::data_export;
namespace fit = velmora::fit;
namespace fcs = velmora::fcs;
namespace model = velmora::model;

// Loads each export in turn, fits all its pixels with one shared set of options and gathers the
// rows of all files into a single table, which is written at the end. parse fills the command line
// first and settles the model before any file is opened. Each file is fitted on its own, so one
// that fails is reported and counted while the others go on. Maps are written file by file as the
// fits finish. The two counts, fitted and failed, decide whether there is a table at all and what
// the exit status is.
const char* const usage_line =
    "usage: velmora-fit FILE... [--group CF|ACF1|ACF2] [--components 1|2|3] [--flow] [--triplet]\n"
    "                   [--fix NAME=VALUE]... [--unweighted] [--a UM] [--w UM]\n"
    "                   [--optics a=UM,w=UM,wz=UM,rx=UM,ry=UM,q2=X,q3=X] [--csv OUT]\n"
    "                   [--maps DIR]\n";

// Printed after the usage line and only for --help; a wrong command line gets the usage line and
// its message alone.
const char* const help_text =
    "\n"
    "Fits the correlation curve of every pixel of each export again, on every usable core, with\n"
    "the model of camera FCS: a square pixel of side a seen through a Gaussian PSF of 1/e2 radius\n"
    "w, one to three diffusing species, optionally flow and a triplet term. The fit is weighted "
    "by\n"
    "1 / SD^2 of the sheet \"<group> - Standard Deviation\" (unweighted, with a warning, where an\n"
    "export lacks it); lag 0 is never fitted. a and w come from the export's settings (pixel\n"
    "size, magnification, binning; NA, emission wavelength, lateral PSF factor).\n"
    "\n"
    "The CSV has one row per pixel: the file, its x and y labels, each free parameter and its\n"
    "standard error (\"D\", \"D SE\"; N, D (m2/s), vx, vy (m/s), G, F2, D2, F3, D3, FTrip, TTrip,\n"
    "the export's headers and units), chi2, reduced Chi2, AICc, BIC, dof, iterations, converged\n"
    "(1 or 0) and the reason a pixel has no fit (empty where it has). Numbers are written in full\n"
    "precision with \".\" as decimal point, whatever the locale.\n"
    "\n"
    "options:\n"
    "  --group G          the curves of the sheet G: CF (default), ACF1, ACF2\n"
    "  --components K     diffusing species, 1 (default) to 3\n"
    "  --flow             fit a flow vx, vy\n"
    "  --triplet          fit a triplet fraction FTrip and time TTrip\n"
    "  --fix NAME=VALUE   hold a parameter at a value in the export's unit, e.g. --fix G=0;\n"
    "                     repeat for more\n"
    "  --unweighted       fit without the standard deviation\n"
    "  --a UM, --w UM     the pixel side and the PSF radius on the sample, um, instead of the\n"
    "                     settings'\n"
    "  --optics LIST      optics as comma-separated NAME=VALUE items, any of:\n"
    "                       a=UM, w=UM  as --a and --w\n"
    "                       wz=UM       a light sheet's 1/e2 half-thickness: the model in\n"
    "                                   three dimensions\n"
    "                       rx=UM, ry=UM  the separation of the pixels correlated, instead of\n"
    "                                   the CCF setting's\n"
    "                       q2=X, q3=X  the brightness of species 2 and 3 relative to the\n"
    "                                   first (default 1)\n"
    "  --csv OUT          write the table to OUT instead of standard output (- for it)\n"
    "  --maps DIR         write a 32-bit float TIFF per free parameter and of reduced Chi2 into\n"
    "                     DIR: <file name without extension>_<group>_fit_<parameter>.tif\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "\n"
    "Exit status: 0 when every export was fitted (and its maps written), 3 when some could not\n"
    "be (the table of the others still comes out; a pixel without a fit is no failure, its\n"
    "reason is in the table), 1 when nothing could be done.\n";

// Returns the status 1 so that a caller can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "velmora-fit: %s\n", message.c_str());
    return 1;
}

// What parse hands to main. An unset csv means standard output and an unset maps means no maps.
struct command_line {
    std::vector<fs::path> files;
    batch::export_fit_options options;
    // Kept by name until all arguments are read, because which names are valid depends on the
    // model. A name given twice keeps its last value.
    std::map<std::string, double> fixed;
    std::optional<fs::path> csv;
    std::optional<fs::path> maps;
};

// Empty for text that is no number and also for infinity and NaN, so callers have one case to
// refuse.
std::optional<double> number_of(const std::string& text) {
    const auto v = velmora::text::to_number(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// The parsed command line, or the message for a wrong one.
std::optional<std::string> parse(int argc, char** argv, command_line& out, bool& done) {
    // The caller has to look at two results: a returned message means a wrong command line, while
    // done means that the help or the version was printed and nothing is left to do.
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as file names, and so does everything after "--",
        // which is how a file whose name starts with a dash can be given.
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            out.files.emplace_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_line, stdout);
            std::fputs(help_text, stdout);
            done = true;
            return std::nullopt;
        }
        if (arg == "--version") {
            std::printf("velmora-fit %s\n", VELMORA_VERSION);
            done = true;
            return std::nullopt;
        }
        // These take no value. "--flow=1" does not match here and ends below as an unknown option.
        if (arg == "--flow" || arg == "--triplet" || arg == "--unweighted") {
            if (arg == "--flow") out.options.request.model.flow = true;
            if (arg == "--triplet") out.options.request.model.triplet = true;
            if (arg == "--unweighted") out.options.weighted = false;
            continue;
        }
        // --name VALUE or --name=VALUE
        const std::size_t eq = arg.find('=');
        // Cut at the first "=" only, so "--fix=G=0" gives the name --fix and the value G=0.
        // Without one, eq is npos and substr returns the whole argument.
        const std::string name(arg.substr(0, eq));
        static const std::string_view valued[] = {"--group", "--components", "--fix", "--a",
                                                  "--w",     "--optics",     "--csv", "--maps"};
        // Checked before a value is fetched, so a mistyped option is reported as unknown and not
        // as lacking a value.
        if (std::find(std::begin(valued), std::end(valued), name) == std::end(valued))
            return "unknown option " + name;
        std::string value;
        if (eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            // Taken whatever it starts with, so negative numbers and "-" can be values.
            value = argv[++i];
        } else {
            return "missing value for " + name;
        }
        if (name == "--group") {
            const auto g = fcs::group_named(value);
            if (!g) return "--group " + value + ": the groups are CF, ACF1 and ACF2";
            out.options.in = *g;
        } else if (name == "--components") {
            if (value != "1" && value != "2" && value != "3")
                return "--components " + value + ": give 1, 2 or 3";
            // The test above leaves only the characters 1 to 3, so subtracting '0' gives the
            // count.
            out.options.request.model.components = value[0] - '0';
        } else if (name == "--fix") {
            const std::size_t at = value.find('=');
            // The position is tested first, since npos + 1 would wrap to 0 and read the whole text
            // as the number. Past the check below, at is a real position.
            const auto v = at == std::string::npos ? std::nullopt : number_of(value.substr(at + 1));
            if (!v) return "--fix " + value + ": give NAME=VALUE, e.g. G=0";
            out.fixed[value.substr(0, at)] = *v;
        } else if (name == "--a" || name == "--w") {
            const auto v = number_of(value);
            if (!v || *v <= 0.0) return name + " " + value + ": give a length in um above 0";
            (name == "--a" ? out.options.a : out.options.w) = *v;
        } else if (name == "--optics") {
            try {
                // The options so far go in and the returned set replaces them whole, so what
                // earlier arguments set must come back in it. A later --a or --w overwrites its
                // own field again.
                out.options = batch::parse_optics_text(value, out.options);
            } catch (const batch::fit_text_error& e) {
                return "--optics: " + std::string(e.what());
            }
        } else if (name == "--csv") {
            if (value.empty()) return "--csv needs a file name";
            // "-" is standard output, as for most tools; a file of that name is "./-".
            if (value == "-")
                out.csv.reset();
            else
                out.csv = value;
        } else {
            if (value.empty()) return "--maps needs a folder";
            out.maps = value;
        }
    }
    if (out.files.empty()) return "no FILE given";
    // The parameters held, each one of the model's.
    fit::fit_request& r = out.options.request;
    // Done after the loop so that the order of arguments does not matter: "--fix vx=0 --flow" is
    // as good as the reverse, because flow is known by now.
    for (const auto& [name, v] : out.fixed) {
        bool found = false;
        for (std::size_t j = 0; j < fit::param_count; ++j) {
            const auto p = static_cast<fit::param>(j);
            // The name has to match and the parameter has to belong to the chosen model; without
            // --flow, vx is refused with the message below.
            if (fit::param_name(p) != name || !fit::in_model(r.model, p)) continue;
            // A held parameter is taken out of the fit and its value goes into start, the field a
            // free one would begin from.
            r.params[j].free = false;
            r.params[j].start = v;
            found = true;
        }
        if (!found) return "--fix " + name + ": not a parameter of this model";
    }
    return std::nullopt;
}

// Where the maps of a file go: its name without extension, made unique among the files.
std::string map_stem(const fs::path& file, std::map<std::string, int>& used) {
    std::string stem = file.stem().string();
    // A new key starts at 0, so the first file of a name gets 1 and no suffix. With a/run.xlsx and
    // b/run.xlsx the stems are run and run_2.
    const int n = ++used[stem];
    if (n > 1) stem.append(1, '_').append(std::to_string(n));
    return stem;
}

// Replaces spaces and both kinds of slash, so that a column name cannot add a folder to the path:
// "reduced Chi2" becomes "reduced_Chi2".
std::string file_part(std::string name) {
    for (char& c : name)
        if (c == ' ' || c == '/' || c == '\\') c = '_';
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    command_line cl;
    bool done = false;
    if (const auto wrong = parse(argc, argv, cl, done)) {
        std::fputs(usage_line, stderr);
        return fail(*wrong);
    }
    // Closing standard output writes out what is still buffered, so help sent to a full disk gives
    // 1 and not 0.
    if (done) return std::fclose(stdout) != 0 ? fail("cannot write standard output") : 0;
    if (cl.maps) {
        std::error_code ec;
        // Created once before any fit, so an unusable folder is noticed before computing starts. A
        // folder that already exists is no error.
        fs::create_directories(*cl.maps, ec);
        if (ec) return fail("cannot create the folder " + cl.maps->string() + ": " + ec.message());
    }

    std::vector<data_export::column> columns;
    std::size_t failed = 0, fitted = 0;
    std::map<std::string, int> stems;
    const std::string group(fcs::group_name(cl.options.in));
    for (const fs::path& file : cl.files) {
        // One try per file: an exception ends this file only, and the loop goes on with the next.
        try {
            model::parts whole;
            whole.whole = true;
            const auto m = model::load_export(file, whole);
            const batch::export_fit result = batch::fit_export(*m, cl.options);
            if (result.sd_missing)
                std::fprintf(stderr,
                             "velmora-fit: warning: %s: no \"%s - Standard Deviation\" "
                             "sheet, the fit is unweighted\n",
                             file.c_str(), group.c_str());
            const auto& pixels = m->labels().pixels;
            // The columns as the first file gives them; every file has the same model's.
            if (columns.empty()) {
                // The order set here, file, x, y, the results and the reason, is the one the rows
                // below are filled in by position. A change to one needs the same change to the
                // other.
                columns.push_back({"file", {}, {}});
                columns.push_back({"x", {}});
                columns.push_back({"y", {}});
                for (const std::string& c : result.columns) columns.push_back({c, {}});
                columns.push_back({"reason", {}, {}});
            }
            // Each pass adds one entry to every column, so the columns stay equally long across
            // files. The rows are added after the fit has returned; a file whose loading or
            // fitting throws leaves none behind.
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                std::size_t c = 0;
                columns[c++].texts.push_back(file.string());
                columns[c++].values.push_back(double(pixels[i].x));
                columns[c++].values.push_back(double(pixels[i].y));
                // c starts at 3 here and grows by one for each result, so after this loop it
                // stands on the reason column.
                for (const auto& v : result.values) columns[c++].values.push_back(v[i]);
                const auto s = result.set.status[i];
                columns[c].texts.push_back(
                    s == fit::fit_status::ok ? std::string() : std::string(fit::status_text(s)));
            }
            if (cl.maps) {
                // Called only for a file that has been fitted, so a failed one uses up no number.
                const std::string stem = map_stem(file, stems);
                for (std::size_t c = 0; c < result.columns.size(); ++c) {
                    const std::string& name = result.columns[c];
                    // A parameter is recognised by the column after it: "D" followed by "D SE"
                    // counts, while "D SE" itself does not. The bound is tested first because the
                    // last column has no neighbour.
                    const bool parameter =
                        c + 1 < result.columns.size() && result.columns[c + 1] == name + " SE";
                    if (!parameter && name != "reduced Chi2") continue;
                    const fs::path out =
                        *cl.maps / (stem + "_" + group + "_fit_" + file_part(name) + ".tif");
                    // The values come one per pixel in the order of the labels, which supply the
                    // positions in the image.
                    const auto grid = velmora::maps::build_grid(m->labels(), result.values[c]);
                    data_export::save_float_tiff(out, velmora::maps::grid_image(grid, name));
                }
            }
            // Reached only when the maps are written too. If one cannot be saved, the file counts
            // as failed although its rows are already in the table.
            ++fitted;
        } catch (const velmora::workbook::workbook_error& e) {
            // Handlers are tried in order, so the general one for std::exception has to stay last.
            // Some messages are printed as they are and others with the file's name in front.
            ++failed;
            std::fprintf(stderr, "velmora-fit: %s\n", e.what());
        } catch (const fit::fit_error& e) {
            ++failed;
            std::fprintf(stderr, "velmora-fit: %s: %s\n", file.c_str(), e.what());
        } catch (const data_export::export_error& e) {
            ++failed;
            std::fprintf(stderr, "velmora-fit: %s\n", e.what());
        } catch (const std::exception& e) {
            ++failed;
            std::fprintf(stderr, "velmora-fit: %s: %s\n", file.c_str(), e.what());
        }
    }
    // The reasons have been printed by now, file by file, so no further message is needed.
    if (fitted == 0) return 1;
    const data_export::table table{columns};
    try {
        if (cl.csv)
            data_export::save_csv(*cl.csv, table);
        else
            data_export::write_standard_output(data_export::to_csv(table));
    } catch (const data_export::export_error& e) {
        return fail(e.what());
    }
    // Writes out the last buffered bytes and tells whether they arrived; a table cut short by a
    // full disk must not end in status 0.
    if (std::fclose(stdout) != 0) return fail("cannot write standard output");
    // With 2 files fitted and 1 failed the status is 3, which lets a script tell a partial table
    // from a complete one.
    return failed > 0 ? 3 : 0;
}
