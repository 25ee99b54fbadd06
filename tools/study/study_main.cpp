// velmora-study: one row per workbook below a folder, with the statistics of one fit parameter
// over the pixels that pass the filter, as CSV on standard output or into a file.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch/filter_expression.h"
#include "batch/fit_text.h"
#include "batch/study_rows.h"
#include "data_export/safe_file.h"
#include "data_export/table.h"
#include "study/study_table.h"

namespace {

namespace fs = std::filesystem;
namespace batch = velmora::batch;
namespace data_export = velmora::data_export;

// Kept apart from the help text because a wrong command line prints this much alone, ahead of its
// message, while --help prints both.
const char* const usage_line =
    "usage: velmora-study FOLDER [--parameter NAME] [--group CF|ACF1|ACF2] [--filter EXPR]...\n"
    "                     [--fit OPTIONS] [--csv OUT] [--maps DIR] [--compare]\n";

// The marker @FIT@ must stay in this text exactly once: parse looks it up and puts the list of fit
// options in its place, and the replacement throws if the marker is not found.
const char* const help_text =
    "\n"
    "Reads every .xlsx and .xlsm workbook below FOLDER and prints the study table as CSV, one\n"
    "row per workbook: its path below FOLDER, its condition (the first folder below FOLDER,\n"
    "\"(top)\" for none), whether it is included in comparisons (1), its pixels, valid pixels and\n"
    "pixels passing the filter, and over the passing pixels the number of finite values, mean,\n"
    "median, standard deviation (n - 1) and interquartile range of the parameter. A workbook\n"
    "that cannot be read, or cannot apply a filter range, gets its error in the last column, and\n"
    "so does a folder below FOLDER that cannot be read. A filter naming a parameter that no\n"
    "workbook has is refused.\n"
    "\n"
    "options:\n"
    "  --parameter NAME  fit parameter, as headed in the fit-parameter sheet (default D)\n"
    "  --group G         the fit-parameter sheet \"G - Fit Parameters\": CF (default), ACF1, ACF2\n"
    "  --filter EXPR     keep pixels with NAME<=VALUE, NAME>=VALUE or LOW<=NAME<=HIGH (bounds\n"
    "                    included); repeat for more parameters, e.g. --filter \"reduced Chi2<=2\"\n"
    "  --fit OPTIONS     fit every workbook's curves again before summarising (velmora-fit's\n"
    "                    model, on every usable core), adding the table \"Fit 1\" whose\n"
    "                    columns the parameter and the filter may name: --parameter \"Fit 1: D\",\n"
    "                    \"Fit 1: D [um2/s]\", \"Fit 1: reduced Chi2\"... A pixel counts where "
    "its\n"
    "                    refit is valid. OPTIONS are comma-separated items, e.g.\n"
    "                    \"components=2, fix G=0\":\n"
    "@FIT@"
    "  --csv OUT         write the table to OUT instead of standard output (- for it)\n"
    "  --maps DIR        write each workbook's parameter map as a 32-bit float TIFF below DIR\n"
    "  --compare         print the comparison of the conditions instead of the table: per\n"
    "                    condition its workbooks and the mean of their medians with its 95%\n"
    "                    CI; beside it the tests, a pair's figures read as the later condition\n"
    "                    against the earlier (\"drug vs ctrl\": drug - ctrl). Two conditions:\n"
    "                    Welch t (primary), Mann-Whitney U, Hedges g, Cliff delta; more:\n"
    "                    Kruskal-Wallis, Welch ANOVA (primary), then every pair by Games-Howell\n"
    "                    (primary) and by Dunn with Holm's correction. Workbooks that failed or\n"
    "                    have no passing pixel take no part; the latter are named on stderr\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Exit status: 0 when every workbook was read (and its map written), 3 when some failed (the\n"
    "table still comes out), 1 when nothing could be done.\n";

// Where the help lists the fit options.
constexpr std::string_view fit_items = "@FIT@";

// The fit options' list as the help shows it, two more blanks in.
std::string indented_fit_help() {
    std::string out;
    const std::string_view text = batch::fit_text_help();
    std::size_t at = 0;
    // Copies one line per turn together with its newline, hence the + 1 in the length: a line from
    // 0 with its newline at 10 takes 11 characters, and the next starts at 11. The loop counts on
    // each line, the last one too, ending in a newline.
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out += "  ";
        out += text.substr(at, end - at + 1);
        at = end + 1;
    }
    return out;
}

// Prints the message and hands back the status for main to return; it does not end the program
// itself, so its result has to be returned.
int fail(const std::string& message) {
    std::fprintf(stderr, "velmora-study: %s\n", message.c_str());
    return 1;
}

// Filled by parse and read by main. An empty csv means standard output; the folder for the maps
// and the optional fit are kept inside options, since study_rows needs them.
struct command_line {
    fs::path folder;
    batch::study_options options;
    std::optional<fs::path> csv;
    bool compare = false;
};

// The parsed command line, or the message for a wrong one.
std::optional<std::string> parse(int argc, char** argv, command_line& out, bool& done) {
    bool have_folder = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An empty argument and a lone "-" count as the folder, and so does whatever follows "--",
        // which lets a folder's name begin with a dash.
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            if (have_folder) return "only one FOLDER can be given: " + std::string(arg);
            out.folder = argv[i];
            have_folder = true;
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Returns before the check for a missing folder, so help works without one. Setting
            // done tells main to stop with success, which a return without a message alone would
            // not.
            std::fputs(usage_line, stdout);
            std::string help = help_text;
            help.replace(help.find(fit_items), fit_items.size(), indented_fit_help());
            std::fputs(help.c_str(), stdout);
            done = true;
            return std::nullopt;
        }
        if (arg == "--compare") {
            out.compare = true;
            continue;
        }
        if (arg == "--version") {
            std::printf("velmora-study %s\n", VELMORA_VERSION);
            done = true;
            return std::nullopt;
        }
        // --name VALUE or --name=VALUE
        const std::size_t eq = arg.find('=');
        // The first "=" divides name and value, so "--filter=D<=2" gives the name "--filter" and
        // the value "D<=2". Without an "=" the name is the whole argument.
        const std::string name(arg.substr(0, eq));
        std::string value;
        // Names are checked before a value is fetched, so a mistyped option at the end is reported
        // as unknown and not as lacking a value. --compare with "=" ends here as well. An option
        // added to the chain below must be added to this list too, and the last branch there
        // relies on --maps being the one name left.
        if (name != "--parameter" && name != "--group" && name != "--filter" && name != "--csv" &&
            name != "--maps" && name != "--fit") {
            return "unknown option " + name;
        }
        // "--csv=" arrives as an empty value and is caught by the option's own check. In the other
        // form the next argument is taken even if it starts with a dash, which "--csv -" needs.
        if (eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return "missing value for " + name;
        }
        if (name == "--parameter") {
            if (value.empty()) return "--parameter needs a name";
            out.options.parameter = value;
        } else if (name == "--group") {
            if (!batch::is_study_group(value))
                return "--group " + value + ": the groups are CF, ACF1 and ACF2";
            out.options.group = value;
        } else if (name == "--filter") {
            // Each --filter adds its range to those already given. Only the form is checked here;
            // whether any workbook has the named parameter is known once they are read, and main
            // reports that error.
            try {
                batch::add_range(out.options.filter, batch::parse_filter_expression(value));
            } catch (const batch::filter_syntax_error& e) {
                return std::string("--filter: ") + e.what();
            }
        } else if (name == "--fit") {
            // Unlike the filters, a second --fit replaces the first.
            try {
                out.options.fit = batch::parse_fit_text(value);
            } catch (const batch::fit_text_error& e) {
                return std::string("--fit: ") + e.what();
            }
        } else if (name == "--csv") {
            if (value.empty()) return "--csv needs a file name";
            // "-" is standard output, as for most tools; a file of that name is "./-".
            if (value == "-") {
                // Clears a file named earlier, so the last --csv decides.
                out.csv.reset();
            } else {
                out.csv = value;
            }
        } else {
            if (value.empty()) return "--maps needs a folder";
            out.options.maps_dir = value;
        }
    }
    if (!have_folder) return "no FOLDER given";
    return std::nullopt;
}

// The comparison of the conditions as the Compare figure's Export Data writes it. The workbooks
// it leaves out for want of values are named on standard error, as the failed ones already are.
data_export::table comparison_export(const std::vector<batch::study_entry>& entries,
                                     std::string_view parameter) {
    namespace study = velmora::study;
    std::vector<study::study_row> rows;
    rows.reserve(entries.size());
    for (const batch::study_entry& e : entries) rows.push_back(e.row);
    const study::comparison c = study::compare(rows);
    for (const study::left_out_row& r : c.left_out) {
        // main has already printed these workbooks' errors by the time it calls this function;
        // naming them here would report them twice.
        if (r.reason == study::left_out_reason::error) continue;
        // The reason is copied into a string to get a terminated text for %s; the copy lives until
        // the call has returned.
        std::fprintf(stderr, "velmora-study: left out of the comparison: %s (%s)\n", r.path.c_str(),
                     std::string(study::reason_text(r.reason)).c_str());
    }
    return study::comparison_table(c, parameter);
}

}  // namespace

int main(int argc, char** argv) {
    command_line cl;
    bool done = false;
    // A message from parse means nothing has been read yet: the short usage and the message go to
    // standard error and the status is 1.
    if (const auto wrong = parse(argc, argv, cl, done)) {
        std::fputs(usage_line, stderr);
        return fail(*wrong);
    }
    // --help and --version, like the table, must reach standard output whole.
    if (done) return std::fclose(stdout) != 0 ? fail("cannot write standard output") : 0;

    // Made before the workbooks are read, so that a folder that cannot be created ends the run at
    // once and not after a long refit. One that is already there is no error.
    if (cl.options.maps_dir) {
        std::error_code ec;
        fs::create_directories(*cl.options.maps_dir, ec);
        if (ec)
            return fail("cannot create the folder " + cl.options.maps_dir->string() + ": " +
                        ec.message());
    }
    // Progress only where a person watches; a log file or a pipe gets the table and errors alone.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (terminal) {
        // Each call goes back to the start of the line and erases it, so the progress stays on one
        // line. index counts from 0 and is shown from 1.
        cl.options.progress = [](std::size_t index, std::size_t count, const std::string& path) {
            std::fprintf(stderr, "\r\x1b[K[%zu/%zu] %s", index + 1, count, path.c_str());
            std::fflush(stderr);
        };
    }
    std::vector<batch::study_entry> entries;
    // A workbook's own trouble is kept in its entry and the run goes on. The exceptions caught
    // here concern the study as a whole, so they end it with status 1 and without a table.
    try {
        entries = batch::study_rows(cl.folder, cl.options);
    } catch (const batch::study_error& e) {
        return fail(e.what());
    } catch (const batch::filter_name_error& e) {
        return fail(std::string("--filter: ") + e.what());
    }
    // Wipes the last progress line, so that the errors below do not start behind a leftover path.
    if (terminal && !entries.empty()) std::fputs("\r\x1b[K", stderr);

    std::size_t failed = 0;
    for (const auto& entry : entries) {
        // An entry can carry both errors, for instance when a map could not be written, so failed
        // counts errors and not workbooks. That is enough, since it is only compared with zero.
        // The list holds pointers to spare copies of the strings.
        for (const std::string* error : {&entry.row.error, &entry.map_error}) {
            if (error->empty()) continue;
            ++failed;
            std::fprintf(stderr, "velmora-study: %s\n", error->c_str());
        }
    }
    // Like the warnings after it, a note on the refit leaves the exit status alone.
    for (const auto& entry : entries) {
        if (entry.fit_note.empty()) continue;
        std::fprintf(stderr, "velmora-study: warning: %s: %s\n", entry.row.path.c_str(),
                     entry.fit_note.c_str());
    }
    // A number from settings that look wrong is still a number: said, not counted as a failure.
    for (const auto& entry : entries) {
        if (entry.implausible.empty()) continue;
        std::fprintf(stderr, "velmora-study: warning: %s: %s\n", entry.row.path.c_str(),
                     entry.implausible.c_str());
    }
    // In the comparison, the names of left-out workbooks go to standard error while the table is
    // built, so they follow the errors and warnings above.
    const data_export::table table = cl.compare
                                         ? comparison_export(entries, cl.options.parameter)
                                         : batch::study_export(entries, cl.options.parameter);
    // Failing to deliver the table gives status 1 on either way out, even if some workbooks failed
    // too: 1 takes precedence over 3.
    if (cl.csv) {
        try {
            data_export::save_csv(*cl.csv, table);
        } catch (const data_export::export_error& e) {
            return fail(e.what());
        }
    } else {
        try {
            data_export::write_standard_output(data_export::to_csv(table));
        } catch (const data_export::export_error& e) {
            return fail(e.what());
        }
    }
    // Not a failure: the table has been written without workbook rows, and with failed still 0 the
    // status is 0 as well.
    if (entries.empty()) {
        std::fprintf(stderr, "velmora-study: no workbooks below %s\n", cl.folder.c_str());
    }
    // A close that fails (a full disk seen only now, a network file system) loses what was
    // written.
    if (std::fclose(stdout) != 0) return fail("cannot write standard output");
    return failed > 0 ? 3 : 0;
}
