#include "export_writer/workbook_writer.h"

#include <locale.h>
#include <unistd.h>
#include <unzip.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data_export/safe_file.h"
#include "data_export/table.h"
#include "fcs/further_sheets.h"
#include "fcs/sheet_readers.h"
#include "model/curve_matrix.h"

namespace velmora::export_writer {

namespace {

// What a sheet holds at most (rows and columns of the file format).
constexpr std::size_t max_rows = 1048576;
constexpr std::size_t max_columns = 16384;

// The C library prints numbers through the thread's locale: under a comma-decimal desktop locale
// libxlsxwriter would write "0,5". The writing thread takes the "C" locale while it writes.
class c_locale_scope {
public:
    c_locale_scope() : c_(newlocale(LC_ALL_MASK, "C", nullptr)) {
        if (c_) before_ = uselocale(c_);
    }
    ~c_locale_scope() {
        if (c_) {
            uselocale(before_);
            freelocale(c_);
        }
    }
    c_locale_scope(const c_locale_scope&) = delete;
    c_locale_scope& operator=(const c_locale_scope&) = delete;

private:
    locale_t c_;
    locale_t before_ = LC_GLOBAL_LOCALE;
};

// A temporary file a workbook is assembled in, removed whatever happens.
class temporary_file {
public:
    explicit temporary_file(const std::filesystem::path& target) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-workbook-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw data_export::export_error(target, std::strerror(errno));
        ::close(fd);
        path_ = pattern;
    }
    ~temporary_file() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The shortest text that reads back as `v`, "." whatever the locale.
std::string shortest_text(double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc{} ? end : buf);
}

// Whether the 16 significant digits libxlsxwriter prints read back as `v` (in the "C" locale
// the writing thread is in).
bool prints_exactly(double v) {
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%.16G", v);
    double back = 0.0;
    const auto [end, ec] = std::from_chars(buf, buf + n, back);
    // Bit for bit: "-0" must come back negative.
    return ec == std::errc{} && end == buf + n &&
           std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(v);
}

// The cells of one sheet a number was written into as text, to be made number cells again.
class cell_marks {
public:
    void mark(std::size_t row, std::size_t col) {
        if (rows_.size() <= row) rows_.resize(row + 1);
        auto& r = rows_[row];
        if (r.size() <= col) r.resize(col + 1);
        r[col] = true;
        any_ = true;
    }
    bool marked(std::size_t row, std::size_t col) const {
        return row < rows_.size() && col < rows_[row].size() && rows_[row][col];
    }
    bool any() const { return any_; }

private:
    std::vector<std::vector<bool>> rows_;
    bool any_ = false;
};

// The sheets of one workbook as libxlsxwriter builds them; every failure names the target and,
// for a cell, the sheet and the cell.
//
// libxlsxwriter (1.1.4, as Debian builds it) prints a number cell with "%.16G", and about half
// of all doubles need 17 significant digits to read back as themselves; the library offers no
// other way to write a number. So a number that 16 digits do not give back is written as an
// inline string of its shortest exact text, its cell marked, and once the library has finished
// the package, those cells alone are rewritten as number cells holding that text
// (exact_numbers below). Every other part of the file is the library's.
class sheet_writer {
public:
    sheet_writer(const std::filesystem::path& target, const std::string& file) : target_(target) {
        lxw_workbook_options options{};
        // Rows go to disk as they are finished, so a large grid is never held twice; the
        // temporary files go where the workbook is assembled. In this mode every text is an
        // inline string, the form exact_numbers looks for.
        options.constant_memory = LXW_TRUE;
        options.use_zip64 = LXW_TRUE;
        tmpdir_ = std::filesystem::temp_directory_path().string();
        options.tmpdir = tmpdir_.data();
        wb_ = workbook_new_opt(file.c_str(), &options);
        if (!wb_) fail("the workbook could not be started");
    }
    ~sheet_writer() {
        if (wb_) workbook_close(wb_);
    }
    sheet_writer(const sheet_writer&) = delete;
    sheet_writer& operator=(const sheet_writer&) = delete;

    void add_sheet(const std::string& name) {
        sheet_ = workbook_add_worksheet(wb_, name.c_str());
        name_ = name;
        if (!sheet_) fail("the sheet \"" + name + "\" could not be added");
        marks_.emplace_back();
    }

    void text(std::size_t row, std::size_t col, const std::string& value) {
        check(
            row, col,
            worksheet_write_string(sheet_, lxw_row_t(row), lxw_col_t(col), value.c_str(), nullptr));
    }

    // A number cell; NaN and the infinities, which no number cell holds, as the exports' text.
    void number(std::size_t row, std::size_t col, double value) {
        if (std::isnan(value)) return text(row, col, "NaN");
        if (std::isinf(value)) return text(row, col, value < 0 ? "-Infinity" : "Infinity");
        if (!prints_exactly(value)) {
            text(row, col, shortest_text(value));
            marks_.back().mark(row, col);
            return;
        }
        check(row, col,
              worksheet_write_number(sheet_, lxw_row_t(row), lxw_col_t(col), value, nullptr));
    }

    void close() {
        lxw_workbook* wb = wb_;
        wb_ = nullptr;
        const lxw_error e = workbook_close(wb);
        if (e != LXW_NO_ERROR) fail(lxw_strerror(e));
    }

    // Per sheet in the order added (the package's sheet1.xml, sheet2.xml, ...), its marked cells.
    const std::vector<cell_marks>& marks() const { return marks_; }

    [[noreturn]] void fail(const std::string& cause) const {
        throw data_export::export_error(target_, cause);
    }

    [[noreturn]] void fail_at(std::size_t row, std::size_t col, const std::string& cause) const {
        std::string cell(1, 'R');
        cell += std::to_string(row + 1);
        cell += 'C';
        cell += std::to_string(col + 1);
        if (row < max_rows && col < max_columns) {
            char name[LXW_MAX_CELL_NAME_LENGTH];
            lxw_rowcol_to_cell(name, lxw_row_t(row), lxw_col_t(col));
            cell = name;
        }
        fail("sheet \"" + name_ + "\", cell " + cell + ": " + cause);
    }

private:
    void check(std::size_t row, std::size_t col, lxw_error e) const {
        if (e != LXW_NO_ERROR) fail_at(row, col, lxw_strerror(e));
    }

    std::filesystem::path target_;
    std::string tmpdir_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    std::string name_;
    std::vector<cell_marks> marks_;
};

// (row, column) from 0 of a cell reference such as "AB12"; none for anything else.
std::optional<std::pair<std::size_t, std::size_t>> parse_ref(std::string_view ref) {
    std::size_t i = 0, col = 0, row = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') col = col * 26 + (ref[i++] - 'A' + 1);
    const std::size_t letters = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') row = row * 10 + (ref[i++] - '0');
    if (letters == 0 || letters > 3 || i == letters || i != ref.size() || row == 0) return {};
    return std::pair{row - 1, col - 1};
}

// Rewrites a worksheet's XML as it streams by: each marked cell, an inline string as
// libxlsxwriter writes it (<c r="B2" t="inlineStr"><is><t>TEXT</t></is></c>), becomes the number
// cell <c r="B2"><v>TEXT</v></c>; everything else passes unchanged.
class marked_cells_to_numbers {
public:
    explicit marked_cells_to_numbers(const cell_marks& marks) : marks_(marks) {}

    // Appends the rewritten XML of what is complete so far to `out`; `last` at the end.
    void feed(std::string_view chunk, bool last, std::string& out) {
        static constexpr std::string_view open = "<c r=\"";
        static constexpr std::string_view inline_text = "\" t=\"inlineStr\"><is><t>";
        static constexpr std::string_view close = "</t></is></c>";
        buf_.append(chunk);
        std::size_t pos = 0;
        for (;;) {
            const std::size_t c = buf_.find(open, pos);
            if (c == std::string::npos) {
                // The tail may hold the start of the next cell's tag.
                const std::size_t keep = last ? 0 : std::min(buf_.size() - pos, open.size() - 1);
                out.append(buf_, pos, buf_.size() - pos - keep);
                pos = buf_.size() - keep;
                break;
            }
            out.append(buf_, pos, c - pos);
            const std::size_t ref_start = c + open.size();
            const std::size_t quote = buf_.find('"', ref_start);
            const std::size_t tag_end = quote == std::string::npos ? quote : buf_.find('>', quote);
            if (tag_end == std::string::npos) {
                pos = c;
                break;
            }
            // Whether the cell is an inline string needs its tag and the text's start.
            if (!last && buf_.size() < quote + inline_text.size()) {
                pos = c;
                break;
            }
            const std::string_view ref(buf_.data() + ref_start, quote - ref_start);
            const auto at = parse_ref(ref);
            const bool is_inline =
                std::string_view(buf_).substr(quote, inline_text.size()) == inline_text;
            if (!at || !is_inline || !marks_.marked(at->first, at->second)) {
                out.append(buf_, c, tag_end + 1 - c);
                pos = tag_end + 1;
                continue;
            }
            const std::size_t text_start = quote + inline_text.size();
            const std::size_t end = buf_.find(close, text_start);
            if (end == std::string::npos) {
                pos = c;
                break;
            }
            out.append("<c r=\"").append(ref).append("\"><v>");
            out.append(buf_, text_start, end - text_start);
            out.append("</v></c>");
            pos = end + close.size();
        }
        if (last) {
            // Whatever is left was no whole cell: it passes unchanged.
            out.append(buf_, pos, std::string::npos);
            pos = buf_.size();
        }
        buf_.erase(0, pos);
    }

private:
    const cell_marks& marks_;
    std::string buf_;
};

// Copies the package `from` into `to` entry by entry, rewriting the marked cells of each
// worksheet as number cells (see sheet_writer).
void exact_numbers(const std::string& from, const std::string& to,
                   const std::vector<cell_marks>& marks, const std::filesystem::path& target) {
    const auto fail = [&](const std::string& why) {
        throw data_export::export_error(target, "the assembled workbook " + why);
    };
    unzFile in = unzOpen64(from.c_str());
    if (!in) fail("could not be opened");
    zipFile out = zipOpen64(to.c_str(), APPEND_STATUS_CREATE);
    if (!out) {
        unzClose(in);
        fail("could not be written again");
    }
    struct closer {
        unzFile in;
        zipFile out;
        ~closer() {
            if (out) zipClose(out, nullptr);
            if (in) unzClose(in);
        }
    } guard{in, out};
    // Pieces small enough to stay in the cache while they are rewritten.
    std::vector<char> chunk(1 << 16);
    std::string rewritten;
    for (int status = unzGoToFirstFile(in); status == UNZ_OK; status = unzGoToNextFile(in)) {
        unz_file_info64 info{};
        char name[512];
        if (unzGetCurrentFileInfo64(in, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            fail("has an entry that cannot be read");
        const std::string_view entry(name);
        const cell_marks* sheet_marks = nullptr;
        static constexpr std::string_view prefix = "xl/worksheets/sheet";
        if (entry.starts_with(prefix) && entry.ends_with(".xml")) {
            std::size_t index = 0;
            const auto digits = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (ec == std::errc{} && end == digits.data() + digits.size() && index >= 1 &&
                index <= marks.size() && marks[index - 1].any())
                sheet_marks = &marks[index - 1];
        }
        zip_fileinfo zinfo{};
        zinfo.tmz_date = {info.tmu_date.tm_sec,  info.tmu_date.tm_min, info.tmu_date.tm_hour,
                          info.tmu_date.tm_mday, info.tmu_date.tm_mon, info.tmu_date.tm_year};
        zinfo.dosDate = info.dosDate;
        if (unzOpenCurrentFile(in) != UNZ_OK) fail("has an entry that cannot be read");
        if (zipOpenNewFileInZip64(out, name, &zinfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1) != ZIP_OK)
            fail("could not be written again");
        std::optional<marked_cells_to_numbers> rewrite;
        if (sheet_marks) rewrite.emplace(*sheet_marks);
        const auto write = [&](std::string_view bytes) {
            if (!bytes.empty() &&
                zipWriteInFileInZip(out, bytes.data(), unsigned(bytes.size())) != ZIP_OK)
                fail("could not be written again");
        };
        for (;;) {
            const int got = unzReadCurrentFile(in, chunk.data(), unsigned(chunk.size()));
            if (got < 0) fail("has an entry that cannot be read");
            const std::string_view bytes(chunk.data(), std::size_t(got));
            if (rewrite) {
                rewritten.clear();
                rewrite->feed(bytes, got == 0, rewritten);
                write(rewritten);
            } else {
                write(bytes);
            }
            if (got == 0) break;
        }
        if (unzCloseCurrentFile(in) != UNZ_OK) fail("has an entry that is damaged");
        if (zipCloseFileInZip(out) != ZIP_OK) fail("could not be written again");
    }
    guard.out = nullptr;
    if (zipClose(out, nullptr) != ZIP_OK) fail("could not be written again");
}

// The exports' columns of a fit-parameter sheet, from column A; column O ("valid pixels") holds
// the fit status, 1 for a valid fit.
constexpr std::array<std::string_view, 15> fit_layout{
    "Coordinate", "N",  "D",     "vx",    "vy",           "G",       "F2",          "D2",
    "F3",         "D3", "FTrip", "TTrip", "reduced Chi2", "blocked", "valid pixels"};
constexpr std::size_t status_column = 14;

// The share of a save done, told to save_options::progress: the rows written count up to 0.9,
// assembling the package takes the rest. A stop throws, and the temporary files go with the
// stack unwound.
class save_progress {
public:
    save_progress(const std::function<bool(double)>& report, const std::filesystem::path& target)
        : report_(report), target_(target) {}

    void at(double share) const {
        if (report_ && !report_(share)) throw data_export::export_error(target_, "cancelled");
    }
    void expect_rows(std::size_t rows) {
        total_ = std::max<std::size_t>(rows, 1);
        step_ = std::max<std::size_t>(total_ / 100, 1);
        at(0.0);
    }
    void row() {
        if (++done_ % step_ == 0) at(0.9 * double(std::min(done_, total_)) / double(total_));
    }

private:
    const std::function<bool(double)>& report_;
    const std::filesystem::path& target_;
    std::size_t total_ = 1, step_ = 1, done_ = 0;
};

void write_fit_sheet(sheet_writer& w, const model::export_model& m, const std::string& sheet,
                     const std::string& table, save_progress& progress) {
    // A group's own fit table (given as "CF - Fit Parameters", say) or a further table.
    const auto g = model::group_of_fit_sheet(table);
    const fcs::col_map& columns = g ? m.columns(*g) : m.table_columns(table);
    const fcs::fit_param_table& rows = g ? m.fit_table(*g) : m.table_rows(table);
    const fcs::valid_pixels& valid = g ? m.valid(*g) : m.table_valid(table);
    // Where each of the table's columns goes: the exports' place for the exports' names (the
    // status column aside), the others after the layout in the table's order.
    std::vector<std::pair<int, std::size_t>> placed;  // table column, sheet column
    std::size_t next = fit_layout.size();
    for (const auto& [name, column] : columns) {
        const auto at = std::find(fit_layout.begin() + 1, fit_layout.end(), name);
        if (at != fit_layout.end() && std::size_t(at - fit_layout.begin()) != status_column) {
            placed.emplace_back(column, std::size_t(at - fit_layout.begin()));
        } else {
            placed.emplace_back(column, next++);
        }
    }
    if (next > max_columns)
        w.fail("the table \"" + table + "\" has more columns than a sheet (" +
               std::to_string(max_columns) + ")");
    w.add_sheet(sheet);
    w.text(0, 0, std::string(fit_layout[0]));
    w.text(0, status_column, std::string(fit_layout[status_column]));
    for (std::size_t k = 0; k < placed.size(); ++k) w.text(0, placed[k].second, columns[k].first);
    std::size_t r = 1;
    for (const auto& [pixel, row] : rows) {
        w.text(r, 0, model::pixel_text(pixel));
        for (const auto& [column, at] : placed) w.number(r, at, fcs::param_value(row, column));
        w.number(r, status_column, valid.contains(pixel) ? 1.0 : 0.0);
        ++r;
        progress.row();
    }
}

void write_sheets(const model::export_model& m, const save_options& options,
                  const std::filesystem::path& target, const std::string& file,
                  save_progress& progress) {
    sheet_writer w(target, file);
    const std::vector<double>& lags = m.lag_axis();
    const std::size_t n = lags.size() + 1;  // lag 0 first
    const std::vector<fcs::pixel_coord>& pixels = m.labels().pixels;
    // A sheet has no room for more: say so before writing anything.
    if (pixels.size() + 1 > max_rows)
        w.fail(std::to_string(pixels.size()) + " pixels are more than a sheet has rows (" +
               std::to_string(max_rows - 1) + ")");
    if (n + 1 > max_columns)
        w.fail(std::to_string(n) + " lags are more than a sheet has columns (" +
               std::to_string(max_columns - 1) + ")");
    const std::vector<std::string> tables = m.tables();
    for (const auto& t : options.fit_tables) {
        if (t && std::find(tables.begin(), tables.end(), *t) == tables.end())
            w.fail("the export has no parameter table \"" + *t + "\"");
    }
    {
        std::size_t rows = 0;
        for (fcs::group g : fcs::all_groups) {
            for (const fcs::group_sheet kind :
                 {fcs::group_sheet::measured, fcs::group_sheet::standard_deviation}) {
                const std::string name = fcs::sheet_name(g, kind);
                if (m.has_sheet(name)) rows += m.curves(name).size();
            }
            if (const auto& t = options.fit_tables[static_cast<std::size_t>(g)]) {
                const auto in = model::group_of_fit_sheet(*t);
                rows += in ? m.fit_table(*in).size() : m.table_rows(*t).size();
            }
        }
        if (m.has_sheet(fcs::number_brightness_sheet)) rows += pixels.size();
        progress.expect_rows(rows);
    }

    if (m.has_settings()) {
        // The pairs as the sheet holds them, its header row first.
        w.add_sheet(std::string(fcs::settings_sheet));
        const fcs::settings& settings = m.settings();
        for (std::size_t i = 0; i < settings.size(); ++i) {
            w.text(i, 0, settings[i].first);
            w.text(i, 1, settings[i].second);
        }
    }

    w.add_sheet(std::string(fcs::lag_time_sheet));
    w.text(0, 0, "S/N");
    w.text(0, 1, "LagTime");
    w.text(0, 2, "Bin width");
    for (std::size_t k = 0; k < n; ++k) {
        // Lag 0 and the first channels average single frames; from then on a channel's bin is
        // the step from the lag before, in frames (the first lag is one frame).
        const double t = k == 0 ? 0.0 : lags[k - 1];
        double width = 1.0;
        if (k > 1) width = std::max(1.0, std::round((lags[k - 1] - lags[k - 2]) / lags[0]));
        w.number(k + 1, 0, double(k));
        w.number(k + 1, 1, t);
        w.number(k + 1, 2, width);
    }

    const auto curve_sheet = [&](const std::string& name) {
        const model::curve_matrix& c = m.curves(name);
        const std::vector<double>* zero = m.lag_zero(name);
        w.add_sheet(name);
        for (std::size_t p = 0; p < c.size(); ++p) {
            w.text(p, 0, model::pixel_text(c.pixels()[p]));
            w.number(p, 1, zero ? (*zero)[p] : std::nan(""));
            const std::span<const double> v = c.curve(p);
            for (std::size_t k = 0; k < v.size(); ++k) w.number(p, k + 2, v[k]);
            progress.row();
        }
    };
    for (fcs::group g : fcs::all_groups) {
        for (const fcs::group_sheet kind :
             {fcs::group_sheet::measured, fcs::group_sheet::standard_deviation}) {
            const std::string name = fcs::sheet_name(g, kind);
            if (m.has_sheet(name)) curve_sheet(name);
        }
        if (const auto& t = options.fit_tables[static_cast<std::size_t>(g)])
            write_fit_sheet(w, m, model::fit_sheet_of(g), *t, progress);
    }

    if (m.has_sheet(fcs::number_brightness_sheet)) {
        const std::vector<double>* number = m.param(fcs::number_param);
        const std::vector<double>* brightness = m.param(fcs::brightness_param);
        if (number && brightness) {
            w.add_sheet(std::string(fcs::number_brightness_sheet));
            w.text(0, 0, "Coordinate");
            w.text(0, 1, std::string(fcs::number_param));
            w.text(0, 2, std::string(fcs::brightness_param));
            for (std::size_t p = 0; p < pixels.size(); ++p) {
                w.text(p + 1, 0, model::pixel_text(pixels[p]));
                w.number(p + 1, 1, (*number)[p]);
                w.number(p + 1, 2, (*brightness)[p]);
                progress.row();
            }
        }
    }
    progress.at(0.9);
    w.close();
    progress.at(0.95);
    exact_numbers(file, file + ".exact", w.marks(), target);
}

}  // namespace

void save_workbook(const model::export_model& m, const std::filesystem::path& target,
                   const save_options& options) {
    if (!m.from_arrays())
        throw data_export::export_error(
            target, "the workbook was read from " + m.path().string() +
                        ", which holds it already; only a correlated stack is saved this way");
    const temporary_file temp(target);
    const std::string exact = temp.path() + ".exact";
    struct remover {
        const std::string& path;
        ~remover() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove_exact{exact};
    save_progress progress(options.progress, target);
    {
        const c_locale_scope c_locale;
        write_sheets(m, options, target, temp.path(), progress);
    }
    // The last moment to stop: from here on the target is replaced.
    progress.at(1.0);
    data_export::replace_file(target, [&](data_export::byte_sink& sink) {
        std::ifstream in(exact, std::ios::binary);
        if (!in)
            throw data_export::export_error(target, "the assembled workbook could not be read");
        std::vector<char> chunk(1 << 20);
        while (in) {
            in.read(chunk.data(), std::streamsize(chunk.size()));
            const std::streamsize got = in.gcount();
            if (got > 0) sink.write(std::string_view(chunk.data(), std::size_t(got)));
        }
        if (in.bad())
            throw data_export::export_error(target, "the assembled workbook could not be read");
    });
}

}  // namespace velmora::export_writer
