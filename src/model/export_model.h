// One loaded imaging-FCS export as every command, study worker and script sees it: the lag axis,
// the fit tables with their headers and valid pixels, the pixel labels, the parameters by name,
// the settings and the curves of any sheet as dense arrays.
//
// Each part is derived from the workbook on first use and kept for the model's life, so that a
// command run again reads nothing; a model made from arrays (export_source) has its parts filled
// from the start and no sheet behind it. Parts may be asked for from several threads at once; each
// is derived once. A part that cannot be derived (a missing sheet, say) throws the reader's error,
// and the same error again each time it is asked for.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/derived_params.h"
#include "fcs/export_names.h"
#include "fcs/further_sheets.h"
#include "fcs/pixel_filter.h"
#include "fcs/settings_names.h"
#include "fcs/sheet_readers.h"
#include "model/curve_matrix.h"
#include "workbook/workbook.h"

namespace velmora::model {

using fcs::group;

// "CF - Fit Parameters", "ACF1 - Fit Parameters", "ACF2 - Fit Parameters".
inline std::string fit_sheet_of(group g) {
    return fcs::sheet_name(g, fcs::group_sheet::fit_parameters);
}
// The group whose fit-parameter sheet is `sheet`, or none.
inline std::optional<group> group_of_fit_sheet(std::string_view sheet) {
    const auto s = fcs::group_sheet_of(sheet);
    if (!s || s->kind != fcs::group_sheet::fit_parameters) return std::nullopt;
    return s->in;
}

// What a caller needs of an export, so that the rest is never derived and, by a reader that can
// leave sheets out, never loaded: a study of many workbooks asks for the settings and one fit
// table, and never inflates a curve sheet.
struct parts {
    // Every sheet, whatever the others ask: what the viewer's Select File and a script that names
    // no sheets open.
    bool whole = false;
    bool settings = false;
    bool lag_axis = false;
    // Per group: its fit table, header and valid pixels. The pixel labels, the grid and the
    // parameters are those of the CF group.
    std::array<bool, fcs::group_count> fit_groups{};
    // The "N&B" sheet, for "Number" and "Brightness".
    bool number_brightness = false;
    // The further sheets that are parts of the model (fcs::further_sheet::model_part), by kind.
    bool further(fcs::further_kind k) const;
    void need(fcs::further_kind k);
    std::vector<std::string> curve_sheets;
};

// The sheets that `p` reads, each once: settings, lag time, the fit sheets in group order, "N&B",
// then the curve sheets in the order given. Empty for `whole`, which names no sheet but reads
// them all.
std::vector<std::string> sheets_for(const parts& p);
// The parts that read exactly `sheets`: the settings, the lag axis, a group's fit table, a further
// sheet the model reads as a part, each by its sheet's name; any other sheet as a curve sheet.
parts parts_reading(const std::vector<std::string>& sheets);

// The pixels of the CF fit table and where each stands in the grid of its labels: one column per
// distinct x label and one row per distinct y label, both ascending.
struct pixel_labels {
    std::vector<pixel_coord> pixels;  // in sheet order (first appearance)
    std::vector<std::int64_t> x_labels;
    std::vector<std::int64_t> y_labels;
    std::vector<std::size_t> column_of;  // per pixel, an index into x_labels
    std::vector<std::size_t> row_of;     // per pixel, an index into y_labels
};

// Where each of `pixels` stands in the grid of `x_labels` and `y_labels` (distinct, ascending, and
// holding the pixels' labels): the one place a pixel's column and row are ranked, for the model's
// labels and for a grid of a few pixels over a whole table's labels (a study's passing pixels).
pixel_labels place_pixels(std::vector<std::int64_t> x_labels, std::vector<std::int64_t> y_labels,
                          std::vector<pixel_coord> pixels);

// The same over the grid of the pixels' own distinct labels.
pixel_labels place_pixels(std::vector<pixel_coord> pixels);

struct export_source;

class export_model {
public:
    // `tables` names further parameter tables of `wb`, each a sheet laid out as "CF - Fit
    // Parameters" (a fit computed later, say): their parameters are offered as "<table>: <header>"
    // wherever a fit parameter is.
    explicit export_model(std::shared_ptr<const workbook::workbook> wb,
                          std::vector<std::string> tables = {});
    // The export `source` gives as arrays, its parts filled from them and nothing read: no sheet
    // stands behind it (book() holds none), and a part it does not give is missing as a sheet
    // the workbook lacks. Throws std::invalid_argument when an array does not fit its pixels or
    // channels.
    explicit export_model(const export_source& source);
    ~export_model();
    export_model(const export_model&) = delete;
    export_model& operator=(const export_model&) = delete;

    const workbook::workbook& book() const { return *wb_; }
    const std::shared_ptr<const workbook::workbook>& source() const { return wb_; }

    // The file that errors name: the workbook's, or the one a source of arrays gave.
    const std::filesystem::path& path() const { return wb_->path(); }
    // The date system of the fit headers (a workbook's; false for arrays).
    bool date1904() const { return wb_->date1904(); }
    // Whether the export has its "Experimental settings", whether loaded or left out.
    bool has_settings() const;
    // Whether the export holds the sheet `name`: the workbook's (loaded or left out), or one a
    // source of arrays gave (a curve set, a parameter table, the lag axis, the settings). What
    // the view list and the guards ask, so that they need no workbook.
    bool has_sheet(std::string_view name) const;
    // Whether it holds any sheet at all.
    bool has_sheets() const;
    // Whether the group has pixels to map, filter, sample and fit: its fit table's rows, or for an
    // export made from arrays without that table (a stack not yet fitted) its curves' pixels.
    bool has_pixels(group g = group::cf) const;

    // As read_lag_axis reads "Lag Time".
    const std::vector<double>& lag_axis() const;
    // "Experimental settings" as name/value pairs (fcs::read_settings).
    const fcs::settings& settings() const;

    // Whether the export has the group's fit-parameter sheet.
    bool has_group(group g) const;
    // Whether the model was made from arrays (export_source) rather than read from a file.
    bool from_arrays() const;
    // The values at lag 0 per pixel of curves(sheet), which a source of arrays may give for its
    // saved workbook; null where it gave none (and for a workbook read from a file).
    const std::vector<double>* lag_zero(std::string_view sheet) const;
    // The group's header (get_fit_param_columns), fit table (build_fit_param_lookup) and valid
    // pixels (build_valid_pixels), each read once.
    const fcs::col_map& columns(group g = group::cf) const;
    const fcs::fit_param_table& fit_table(group g = group::cf) const;
    const fcs::valid_pixels& valid(group g = group::cf) const;

    // The CF fit table's pixels and grid; every per-pixel array below is aligned to `pixels`.
    const pixel_labels& labels() const;
    // The values of column `column` of the CF fit table per pixel: NaN where the row is too
    // short or the cell empty or not a number (fcs::param_value).
    const std::vector<double>& column(int column) const;

    // The parameters the export offers by name, in the order a metric list shows them, and their
    // values per pixel (null for a name it does not offer): the CF header names, then the
    // available further names (further_names()).
    std::vector<std::string> param_names() const;
    const std::vector<double>* param(std::string_view name) const;

    // The parameter tables: the fit-parameter sheets of the groups the export has, in group
    // order, then the further tables it was made with, then those added since (add_table).
    std::vector<std::string> tables() const;
    // Adds the parameter table `name` (a fit computed after the export was loaded, say) without
    // a sheet behind it: per column of `columns` one value per pixel of labels().pixels (NaN for
    // none), and per pixel whether its fit is valid. Its parameters are offered from then on as
    // "<name>: <column>" wherever a fit parameter is (param_names(), further_names(), param(),
    // passing(), the study), after the tables before it. The model's tables only grow: a part
    // handed out before stays valid and holds what it held, so a model shared as const among
    // threads takes a table while they read it. Throws std::invalid_argument when the arrays do
    // not fit the pixels, or the name is a table's already or makes a name already offered.
    void add_table(std::string name, std::vector<std::string> columns,
                   std::vector<std::vector<double>> values, std::vector<bool> valid) const;

    // The header, fit table and valid pixels of a further table; throws workbook_error when the
    // workbook lacks its sheet.
    const fcs::col_map& table_columns(std::string_view table) const;
    const fcs::fit_param_table& table_rows(std::string_view table) const;
    const fcs::valid_pixels& table_valid(std::string_view table) const;

    // Whether the export holds the fit tables of both auto-correlation channels (or, made from
    // arrays without them, both channels' curves).
    bool dual() const;
    // The optical settings of settings(); every quantity missing when the export has no
    // settings sheet or the load left it out.
    const fcs::optics& optics() const;

    // A name offered beyond the CF header: "ACF1: <header>" and "ACF2: <header>" for the headers
    // of those groups' fit tables, "<table>: <header>" for the further tables' headers (tables()
    // order) each followed by what derives from that table's own columns ("Fit 1: D [um2/s]",
    // fcs::derived_for_table), then the derived parameters (fcs::derived_for) of this kind of
    // export, in table order, then "Number" and "Brightness" of an "N&B" sheet. A name the CF
    // header already holds (an older export's "q") is left to the header. A derived parameter that
    // cannot be computed is listed with what it lacks. Sheets the load left out count as absent.
    struct further_name {
        std::string name;
        group in = group::cf;  // a pixel's value counts where this group's fit is valid
        std::string missing;   // fcs::needs_text of what it lacks; empty when available
        std::string header;    // for "ACF1: <header>", the header it reads; empty if derived
        std::string sheet;     // a further sheet it reads ("N&B"); empty otherwise
        // fcs::implausible_text of the settings it derives from that look wrong; empty if none.
        std::string implausible;
        // For "<table>: <header>" and what derives from it, the further table it reads; empty
        // otherwise.
        std::string table;
        bool available() const { return missing.empty(); }
    };
    // The list as it stands: a table added later makes a new one, and this one stays good for
    // the model's life.
    const std::vector<further_name>& further_names() const;
    // The values per pixel of labels().pixels of an available further name, computed once; NaN
    // where the pixel lacks a value (a pixel that an ACF table lacks, a missing cell). Null for
    // any other name, header names included.
    const std::vector<double>* further_param(std::string_view name) const;
    // The entry of `name` in further_names(), or null.
    const further_name* find_further(std::string_view name) const;

    // The curves of any sheet (build_lookup's rows, decoded). Throws workbook_error when the
    // workbook lacks the sheet.
    const curve_matrix& curves(std::string_view sheet) const;

    // The pixels passing `filter` (fcs::apply_filter over the CF fit table and its valid
    // pixels, with its header naming the parameters; a range naming an available further name
    // limits by its values). The last filter's result is kept, so that
    // every command after a change of filter reads it without counting again.
    std::shared_ptr<const fcs::filter_result> passing(const fcs::pixel_filter& filter) const;
    // Takes out of `passing` the pixels outside a range of `filter` that names an available
    // further name, not one of `columns` (whose ranges fcs::apply_filter applies).
    void limit_by_further_names(const fcs::pixel_filter& filter, const fcs::col_map& columns,
                                fcs::valid_pixels& passing) const;

    // The further sheets drawn as figures of their own (the More menu), read as a figure asks for
    // them: a figure's matrix may be large, and `check` refuses one beyond the memory at hand
    // before it is made. Each throws workbook_error when the export lacks the sheet.
    fcs::diffusion_law_table diffusion_law() const;
    std::vector<std::string> dccf_directions() const;  // none without such sheets
    fcs::dccf_matrix dccf(std::string_view direction, const fcs::matrix_check& check = {}) const;
    fcs::psf_table psf(const fcs::matrix_check& check = {}) const;

    // How many times a part walked a sheet of the workbook, for tests and benchmarks: a command
    // run again over parts already derived adds nothing.
    std::size_t sheet_reads() const;

private:
    std::vector<further_name> list_further_names() const;

    struct impl;
    std::shared_ptr<const workbook::workbook> wb_;
    std::unique_ptr<impl> d_;
};

// Loads only the sheets the parts `what` asks for from the workbook at `file` and makes its
// model; the other sheets are listed but hold nothing. `progress` takes the fraction done on the
// calling thread and stops the load by answering false (workbook_error of kind cancelled).
// Throws workbook_error.
std::shared_ptr<const export_model> load_export(const std::filesystem::path& file,
                                                const parts& what,
                                                const std::function<bool(double)>& progress = {});
// The same with the reader's options (its threads, a memory budget shared with other loads);
// their sheets are those `what` reads.
std::shared_ptr<const export_model> load_export(const std::filesystem::path& file,
                                                const parts& what, workbook::load_options options);

}  // namespace velmora::model
