#include "export_writer/workbook_writer.h"

#include <locale.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "data_export/safe_file.h"
#include "data_export/table.h"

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

// A temporary file the workbook is assembled in, removed whatever happens.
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

// The sheets of one workbook as libxlsxwriter builds them; every failure names the target and,
// for a cell, the sheet and the cell.
class sheet_writer {
public:
    sheet_writer(const std::filesystem::path& target, const std::string& file) : target_(target) {
        lxw_workbook_options options{};
        // Rows go to disk as they are finished, so a large grid is never held twice; the
        // temporary files go where the workbook is assembled.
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
        check(row, col,
              worksheet_write_number(sheet_, lxw_row_t(row), lxw_col_t(col), value, nullptr));
    }

    void close() {
        lxw_workbook* wb = wb_;
        wb_ = nullptr;
        const lxw_error e = workbook_close(wb);
        if (e != LXW_NO_ERROR) fail(lxw_strerror(e));
    }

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
};

std::string pixel_label(const std::pair<std::int64_t, std::int64_t>& p) {
    return "(" + std::to_string(p.first) + ", " + std::to_string(p.second) + ")";
}

void write_sheets(const stack::correlate_result& r, const std::filesystem::path& target,
                  const std::string& file) {
    const std::size_t n = r.lag_times.size(), pixels = r.pixels.size();
    sheet_writer w(target, file);
    // A sheet has no room for more: say so before writing anything.
    if (pixels + 1 > max_rows)
        w.fail(std::to_string(pixels) + " pixels are more than a sheet has rows (" +
               std::to_string(max_rows - 1) + ")");
    if (n + 1 > max_columns)
        w.fail(std::to_string(n) + " lags are more than a sheet has columns (" +
               std::to_string(max_columns - 1) + ")");
    for (const auto& g : r.curves) {
        if (g.values.size() != pixels * n || g.sd.size() != pixels * n)
            w.fail("the curves \"" + g.name + "\" do not fit the pixels and lags");
    }

    w.add_sheet("Experimental settings");
    w.text(0, 0, "Parameter Name");
    w.text(0, 1, "Parameter Value");
    for (std::size_t i = 0; i < r.settings.size(); ++i) {
        w.text(i + 1, 0, r.settings[i].first);
        w.text(i + 1, 1, r.settings[i].second);
    }

    w.add_sheet("Lag Time");
    w.text(0, 0, "S/N");
    w.text(0, 1, "LagTime");
    w.text(0, 2, "Bin width");
    for (std::size_t k = 0; k < n; ++k) {
        // Lag 0 and the first channels average single frames; from then on a channel's bin is
        // the step from the lag before.
        double width = 1.0;
        if (k > 0 && k < r.lag_frames.size()) width = double(r.lag_frames[k] - r.lag_frames[k - 1]);
        w.number(k + 1, 0, double(k));
        w.number(k + 1, 1, r.lag_times[k]);
        w.number(k + 1, 2, width);
    }

    std::vector<std::string> labels;
    labels.reserve(pixels);
    for (const auto& p : r.pixels) labels.push_back(pixel_label(p));
    const auto curve_sheet = [&](const std::string& name, const std::vector<double>& values) {
        w.add_sheet(name);
        for (std::size_t p = 0; p < pixels; ++p) {
            w.text(p, 0, labels[p]);
            const double* v = values.data() + p * n;
            for (std::size_t k = 0; k < n; ++k) w.number(p, k + 1, v[k]);
        }
    };
    for (const auto& g : r.curves) {
        curve_sheet(g.name, g.values);
        curve_sheet(g.name + " - Standard Deviation", g.sd);
    }

    if (r.number.size() == pixels && r.brightness.size() == pixels) {
        w.add_sheet("N&B");
        w.text(0, 0, "Coordinate");
        w.text(0, 1, "Number");
        w.text(0, 2, "Brightness");
        for (std::size_t p = 0; p < pixels; ++p) {
            w.text(p + 1, 0, labels[p]);
            w.number(p + 1, 1, r.number[p]);
            w.number(p + 1, 2, r.brightness[p]);
        }
    }
    w.close();
}

}  // namespace

void save_workbook(const stack::correlate_result& result, const std::filesystem::path& target) {
    const temporary_file temp(target);
    {
        const c_locale_scope c_locale;
        write_sheets(result, target, temp.path());
    }
    data_export::replace_file(target, [&](data_export::byte_sink& sink) {
        std::ifstream in(temp.path(), std::ios::binary);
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
