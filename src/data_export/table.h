// The numbers behind a figure as a plain table, and the files it is handed on in: CSV for
// spreadsheets and scripts, a 32-bit floating-point TIFF for image programs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::data_export {

// One column: a heading and its numbers, NaN where there is no value. A column of names (a
// workbook's path, a condition) holds them in `texts` instead; a field with text is written as
// the text, never as the number beside it.
struct column {
    std::string heading;
    std::vector<double> values;
    std::vector<std::string> texts = {};  // defaulted: {heading, values} stays a whole column

    std::size_t size() const { return std::max(values.size(), texts.size()); }
};

// Columns side by side, each as long as it is: a shorter column leaves empty fields below its
// end, so that blocks of different lengths can share one table.
struct table {
    std::vector<column> columns;

    std::size_t row_count() const;
};

// A file that could not be written; what() names the file and the cause.
class export_error : public std::runtime_error {
public:
    export_error(const std::filesystem::path& path, const std::string& cause);
    const std::filesystem::path& path() const { return path_; }
    // Why, as the system says it ("No space left on device").
    const std::string& cause() const { return cause_; }

private:
    std::filesystem::path path_;
    std::string cause_;
};

// The shortest text that reads back as exactly `value`, with "." as decimal point whatever the
// locale; empty for NaN, "inf" and "-inf" for the infinities.
std::string number_field(double value);

// One CSV field of text as RFC 4180 has it: quoted, with quotes doubled, when it holds a comma, a
// quote, a line break or leading or trailing blanks; as it is otherwise. Text that a spreadsheet
// would run as a formula (it begins with =, +, -, @, a tab or a carriage return and is not a
// plain number) gets a leading apostrophe, which spreadsheets take as "this is text".
std::string csv_field(const std::string& text);

// The table as RFC 4180 CSV: a heading row, then one row per value, every row with one field per
// column and ending in CR LF.
void write_csv(std::ostream& out, const table& t);
std::string to_csv(const table& t);

// Writes the CSV to `path` through a temporary file (replace_file): the file is whole or an
// earlier one stays as it was. Throws export_error.
void save_csv(const std::filesystem::path& path, const table& t);

// A one-channel image of 32-bit floats, rows from the top.
struct float_image {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<float> pixels;  // row-major, width * height
    std::string description;    // kept in the file's ImageDescription tag
};

// Writes an uncompressed single-strip-per-row 32-bit IEEE floating-point TIFF, the form every
// image program reads, NaN included, through a temporary file as save_csv does. Throws
// export_error.
void save_float_tiff(const std::filesystem::path& path, const float_image& image);

}  // namespace velmora::data_export
