/*
 * Turns short descriptions of sheets and cells into xlsx packages for tests. The small builder
 * functions tag a cell with a kind, and append_cell later chooses the XML from that tag.
 * make_package renders the sheets one after another against one shared string table, then writes
 * out that table and copies the options into the package, which fixture_bytes and write_fixture
 * hand to the xlsx writer. The remaining functions give tests a small sample export and paths in a
 * temporary folder.
 */
#include "support/fixture_writer.h"

#include <map>
#include <unordered_map>

namespace velmora::fixture {

namespace xw = velmora::xlsx_writer;

namespace {

// A cell's s attribute is a position in cellXfs, counted from 0: 1 is the built-in date format 14,
// 3 the red "days" format 165, 6 the elapsed time 166. Inserting an entry in the middle would
// restyle existing fixtures, and the count attributes have to follow any change.
const char* const default_styles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"3\">"
    "<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[Red]0.00&quot; days&quot;\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"[h]:mm:ss\"/>"
    "</numFmts>"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"7\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"10\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"21\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// Shared strings in order of first use, each once; rich entries are kept apart from plain ones
// with the same characters because their <si> content differs.
struct string_table {
    std::vector<std::string> items;  // <si> content
    std::unordered_map<std::string, std::size_t> index;

    // Returns the position that a cell stores as its value. The size is taken before the
    // insertion, so adding "Lag", "Tau", "Lag" gives 0, 1, 0.
    std::size_t add(const std::string& si) {
        auto [it, fresh] = index.try_emplace(si, items.size());
        if (fresh) items.push_back(si);
        return it->second;
    }
};

// xml:space="preserve" keeps leading and trailing blanks, which an XML reader may otherwise drop.
std::string plain_si(const std::string& text) {
    std::string si = "<t xml:space=\"preserve\">";
    xw::append_xml_escaped(si, text);
    si += "</t>";
    return si;
}

// An empty optional writes no value element at all, which differs from a cached 0.0.
void append_value(std::string& out, const std::optional<double>& cached) {
    if (cached) {
        out += "<v>";
        xw::append_java_double(out, *cached);
        out += "</v>";
    }
}

void append_cell(std::string& out, std::uint32_t row, std::uint32_t col, const cell& c,
                 string_table& strings) {
    using k = cell::kind;
    if (c.k == k::absent) return;
    // Raw text goes out before any attribute is added, so its reference and style are whatever the
    // caller wrote, and the position in the grid only decides its order.
    if (c.k == k::raw) {
        out += c.text;
        return;
    }
    out += "<c";
    if (c.with_ref) out += " r=\"" + xw::cell_ref(row, col) + "\"";
    // Style 0 is the default for a cell without the attribute, so it is left out.
    if (c.s != 0) out += " s=\"" + std::to_string(c.s) + "\"";
    switch (c.k) {
        case k::number:
            out += "><v>";
            xw::append_java_double(out, c.number);
            out += "</v></c>";
            break;
        case k::inline_text:
            out += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
            xw::append_xml_escaped(out, c.text);
            out += "</t></is></c>";
            break;
        case k::shared_text:
        case k::shared_rich:
            out += " t=\"s\"><v>";
            // Rich entries already hold XML and are added as they are; plain text is escaped and
            // wrapped first. The table therefore holds only finished <si> content.
            out += std::to_string(strings.add(c.k == k::shared_rich ? c.text : plain_si(c.text)));
            out += "</v></c>";
            break;
        case k::str_text:
            out += " t=\"str\"><v>";
            xw::append_xml_escaped(out, c.text);
            out += "</v></c>";
            break;
        case k::formula:
            out += "><f>";
            xw::append_xml_escaped(out, c.text);
            out += "</f>";
            append_value(out, c.cached);
            out += "</c>";
            break;
        case k::shared_master:
            out +=
                "><f t=\"shared\" ref=\"" + c.range + "\" si=\"" + std::to_string(c.group) + "\">";
            xw::append_xml_escaped(out, c.text);
            out += "</f>";
            append_value(out, c.cached);
            out += "</c>";
            break;
        case k::shared_child:
            // The group number is the child's only link to the master's formula, so both must use
            // the same one.
            out += "><f t=\"shared\" si=\"" + std::to_string(c.group) + "\"/>";
            append_value(out, c.cached);
            out += "</c>";
            break;
        case k::boolean:
            out += c.number != 0.0 ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
            break;
        case k::error:
            out += " t=\"e\"><v>";
            xw::append_xml_escaped(out, c.text);
            out += "</v></c>";
            break;
        case k::style_only:
            out += "/>";
            break;
        // Both kinds returned before the switch; they are listed so that it names them too.
        case k::absent:
        case k::raw:
            break;
    }
}

std::string sheet_data_with(const sheet& s, string_table& strings) {
    // Raw sheet data replaces everything: rows and placed cells are ignored and no shared strings
    // are collected from it.
    if (!s.raw_sheet_data.empty()) return s.raw_sheet_data;
    // Rows and placed cells merged in position order; a placed cell wins over a table cell.
    std::map<std::uint32_t, std::map<std::uint32_t, const cell*>> grid;
    for (std::uint32_t r = 0; r < s.rows.size(); ++r) {
        for (std::uint32_t c = 0; c < s.rows[r].size(); ++c) {
            // A row gets a grid entry only with its first present cell, so rows of absent cells
            // produce no <row>. The pointers refer into s, which outlives the grid.
            if (s.rows[r][c].k != cell::kind::absent) grid[r][c] = &s.rows[r][c];
        }
    }
    for (const auto& [r, c, value] : s.placed) {
        // An absent placed cell does not erase the table cell beneath it. Of two cells placed at
        // the same position, the later one wins.
        if (value.k != cell::kind::absent) grid[r][c] = &value;
    }
    std::string out;
    for (const auto& [r, cells] : grid) {
        // Without row references a gap between rows leaves no trace in the XML.
        out += s.row_refs ? "<row r=\"" + std::to_string(r + 1) + "\">" : std::string("<row>");
        for (const auto& [c, value] : cells) append_cell(out, r, c, *value, strings);
        out += "</row>";
    }
    return out;
}

}  // namespace

cell none() { return {}; }
cell num(double v) { return cell(v); }
cell text(std::string t) { return cell(std::move(t)); }

cell shared(std::string t) {
    cell c(std::move(t));
    c.k = cell::kind::shared_text;
    return c;
}

cell shared_xml(std::string si) {
    cell c(std::move(si));
    c.k = cell::kind::shared_rich;
    return c;
}

cell str(std::string t) {
    cell c(std::move(t));
    c.k = cell::kind::str_text;
    return c;
}

cell formula(std::string f, std::optional<double> cached) {
    cell c(std::move(f));
    c.k = cell::kind::formula;
    c.cached = cached;
    return c;
}

// Starts from formula() for the text and the cached value, then changes the kind. The range is the
// area that shares the formula.
cell shared_master(std::string f, std::string range, int group, std::optional<double> cached) {
    cell c = formula(std::move(f), cached);
    c.k = cell::kind::shared_master;
    c.range = std::move(range);
    c.group = group;
    return c;
}

cell shared_child(int group, std::optional<double> cached) {
    cell c;
    c.k = cell::kind::shared_child;
    c.group = group;
    c.cached = cached;
    return c;
}

// There is no date kind: the cell is a plain number, and only its style makes a reader take it for
// a date.
cell date(double serial, int s) { return styled(cell(serial), s); }

cell boolean(bool v) {
    cell c;
    c.k = cell::kind::boolean;
    c.number = v ? 1.0 : 0.0;
    return c;
}

cell error(std::string e) {
    cell c(std::move(e));
    c.k = cell::kind::error;
    return c;
}

cell style_only(int s) {
    cell c;
    c.k = cell::kind::style_only;
    c.s = s;
    return c;
}

cell raw(std::string c_element) {
    cell c(std::move(c_element));
    c.k = cell::kind::raw;
    return c;
}

// Works on a copy, so it can wrap any other builder, and replaces a style set before.
cell styled(cell c, int s) {
    c.s = s;
    return c;
}

cell no_ref(cell c) {
    c.with_ref = false;
    return c;
}

// Row and column count from zero. Returning the sheet allows calls to be chained.
sheet& sheet::at(std::uint32_t row, std::uint32_t col, cell c) {
    placed.emplace_back(row, col, std::move(c));
    return *this;
}

// Uses a table of its own, so the string positions in the result start at 0 and match only the
// list returned with it.
std::string sheet_data_xml(const sheet& s, std::vector<std::string>* shared_strings) {
    string_table strings;
    std::string out = sheet_data_with(s, strings);
    if (shared_strings) *shared_strings = strings.items;
    return out;
}

xlsx_writer::package make_package(const std::vector<sheet>& sheets, const options& opts) {
    xw::package pkg;
    // One table serves all sheets, because string positions count across the whole workbook. It is
    // complete only after the last sheet is rendered, so the shared strings are written after the
    // loop.
    string_table strings;
    for (const auto& s : sheets) {
        xw::add_sheet(pkg, s.name, sheet_data_with(s, strings), s.part_name).state = s.state;
    }
    // A workbook without shared text gets no shared strings from here.
    if (!strings.items.empty()) {
        std::string sst =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
            std::to_string(strings.items.size()) + "\" uniqueCount=\"" +
            std::to_string(strings.items.size()) + "\">";
        // The items are finished XML; escaping them again would turn their tags into text.
        for (const auto& si : strings.items) sst += "<si>" + si + "</si>";
        sst += "</sst>";
        pkg.shared_strings = std::move(sst);
    }
    // no_styles wins over a given styles_xml, and an empty styles_xml selects the default sheet.
    if (!opts.no_styles) pkg.styles = opts.styles_xml.empty() ? default_styles : opts.styles_xml;
    pkg.date1904 = opts.date1904;
    pkg.macro_enabled = opts.xlsm;
    pkg.extra_parts = opts.extra_parts;
    pkg.replaced_parts = opts.replaced_parts;
    pkg.omitted_parts = opts.omitted_parts;
    pkg.level = opts.level;
    return pkg;
}

std::string fixture_bytes(const std::vector<sheet>& sheets, const options& opts) {
    return xw::package_bytes(make_package(sheets, opts));
}

std::filesystem::path write_fixture(const std::filesystem::path& path,
                                    const std::vector<sheet>& sheets, const options& opts) {
    xw::write_package(make_package(sheets, opts), path);
    return path;
}

xlsx_writer::export_options small_export_options() {
    // Four by three pixels keep the export quick. Fields not set here keep the defaults of
    // export_options.
    xw::export_options o;
    o.width = 4;
    o.height = 3;
    o.dual = true;
    o.threads = 1;
    return o;
}

std::filesystem::path write_export(const std::filesystem::path& path,
                                   const xlsx_writer::export_options& opts) {
    xw::write_sample_export(opts, path);
    return path;
}

std::filesystem::path temp_dir::path() const { return dir.path().toStdString(); }

// Only joins the names; the file itself is created by whoever writes to the path.
std::filesystem::path temp_dir::file(const std::string& name) const { return path() / name; }

}  // namespace velmora::fixture
