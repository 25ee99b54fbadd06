/*
 * Turns the XML of a workbook package's framing parts into plain structs and vectors. The three
 * parsers each hand walk() a lambda; walk() checks nesting and passes tokens on in document order,
 * while flags captured by the lambda remember which section is open. Relationships come first:
 * parse_relationships() resolves their targets to part names, and parse_workbook() needs that list
 * to tie a sheet to its part. parse_date_styles() stands alone and yields flags indexed by cell
 * format.
 */
#include "workbook/package_parts.h"

#include <charconv>
#include <unordered_map>

#include "workbook/xml_scan.h"

namespace velmora::workbook::package {

namespace {

constexpr int max_depth = 256;

// Calls on(token, depth) for every token of a whole document; depth counts the open elements
// around the token. Unbalanced or truncated documents are errors.
template <class F>
void walk(std::string_view doc, F&& on) {
    xml::scanner s(doc.data(), doc.data() + doc.size());
    int depth = 0;
    for (;;) {
        xml::token t = s.next();
        switch (t.kind) {
            case xml::token_kind::eof:
                if (depth != 0) throw xml::xml_error{"the document ends inside an element"};
                return;
            case xml::token_kind::incomplete:
                if (!xml::trim(std::string_view(s.pos(), doc.data() + doc.size() - s.pos()))
                         .empty()) {
                    throw xml::xml_error{"the document is truncated"};
                }
                if (depth != 0) throw xml::xml_error{"the document ends inside an element"};
                return;
            case xml::token_kind::start:
                // The start is reported before the depth grows and the end after it shrinks, so
                // both tags of an element carry the same depth: 0 for the root, 1 for its
                // children.
                on(t, depth);
                if (++depth > max_depth) throw xml::xml_error{"elements nested too deeply"};
                break;
            case xml::token_kind::end:
                if (--depth < 0) throw xml::xml_error{"an end tag without its start"};
                on(t, depth);
                break;
            default:
                on(t, depth);
                break;
        }
    }
}

std::string decode(std::string_view raw) {
    std::string out;
    xml::append_decoded(out, raw);
    return out;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A part at the root works too: "workbook.xml" gives "_rels/workbook.xml.rels", and an empty part
// gives "_rels/.rels", the package's own relationships.
std::string rels_name(std::string_view part) {
    auto slash = part.rfind('/');
    std::string_view dir =
        slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash + 1);
    std::string_view base = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(dir) + "_rels/" + std::string(base) + ".rels";
}

std::string resolve_target(std::string_view source_part, std::string_view target) {
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        // An escape counts when two hex digits follow it, so "%4" at the end stays as written.
        // Decoding precedes the split below: "%2F" separates folders like a plain slash.
        if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 &&
            hex(target[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
            i += 2;
        } else {
            decoded += target[i] == '\\' ? '/' : target[i];
        }
    }
    std::string joined;
    if (!decoded.empty() && decoded[0] == '/') {
        joined = decoded.substr(1);
    } else {
        auto slash = source_part.rfind('/');
        if (slash != std::string_view::npos) joined = std::string(source_part.substr(0, slash + 1));
        joined += decoded;
    }
    std::vector<std::string_view> parts;
    // The pieces are views into `joined`, which must stay unchanged until `out` is built. Source
    // "xl/workbook.xml" with target "../docProps/./a.xml" gives the pieces xl, .., docProps, .,
    // a.xml and ends as "docProps/a.xml".
    std::string_view rest = joined;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // A ".." with nothing left to drop is ignored, so a target cannot climb above the
            // package root.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(piece);
    }
    std::string out;
    for (auto piece : parts) {
        if (!out.empty()) out += '/';
        out += piece;
    }
    return out;
}

std::vector<relationship> parse_relationships(std::string_view doc, std::string_view source_part) {
    std::vector<relationship> rels;
    walk(doc, [&](const xml::token& t, int) {
        if ((t.kind == xml::token_kind::start || t.kind == xml::token_kind::empty) &&
            xml::local_name(t.name) == "Relationship") {
            relationship r;
            r.id = decode(xml::attribute(t.attrs, "Id"));
            r.type = decode(xml::attribute(t.attrs, "Type"));
            std::string target = decode(xml::attribute(t.attrs, "Target"));
            r.external = xml::attribute(t.attrs, "TargetMode") == "External";
            // An external target is a URI rather than a part name and stays unresolved.
            r.target = r.external ? target : resolve_target(source_part, target);
            rels.push_back(std::move(r));
        }
    });
    return rels;
}

// The size test comes first because the last line reads the character before the suffix. Requiring
// a slash there keeps "sheet" from matching a type that ends in "/worksheet", where a 'k' stands
// in that place.
bool has_type(const relationship& r, std::string_view what) {
    return r.type.size() > what.size() && r.type.ends_with(what) &&
           r.type[r.type.size() - what.size() - 1] == '/';
}

workbook_part parse_workbook(std::string_view doc, const std::vector<relationship>& rels) {
    workbook_part wb;
    std::unordered_map<std::string, const relationship*> by_id;
    // The map points into `rels`, which must stay alive and unchanged during the call; emplace()
    // keeps the first of two relationships with the same id.
    for (const auto& r : rels) by_id.emplace(r.id, &r);
    bool in_sheets = false;
    walk(doc, [&](const xml::token& t, int) {
        std::string_view name = xml::local_name(t.name);
        if (t.kind == xml::token_kind::start && name == "sheets") in_sheets = true;
        if (t.kind == xml::token_kind::end && name == "sheets") in_sheets = false;
        if (t.kind != xml::token_kind::start && t.kind != xml::token_kind::empty) return;
        if (name == "workbookPr") {
            std::string_view v = xml::attribute(t.attrs, "date1904");
            wb.date1904 = v == "1" || v == "true";
        } else if (name == "sheet" && in_sheets) {
            sheet_entry s;
            s.name = decode(xml::attribute(t.attrs, "name"));
            std::string id = decode(xml::attribute(t.attrs, "id", nullptr, true));
            auto it = by_id.find(id);
            // A sheet whose id finds no internal relationship is still listed, with an empty part,
            // so the workbook order has no gaps.
            if (it != by_id.end() && !it->second->external) {
                // A chart sheet holds a chart, never cells: it is a sheet without rows.
                s.chart = has_type(*it->second, "chartsheet");
                if (!s.chart) s.part = it->second->target;
            }
            wb.sheets.push_back(std::move(s));
        }
    });
    return wb;
}

bool is_builtin_date_format(std::uint32_t id) {
    return (id >= 14 && id <= 22) || (id >= 45 && id <= 47);
}

// The first date letter outside skipped text decides. An unclosed quote or bracket yields false,
// since a date letter before it would have returned already. "yyyy-mm-dd" is true at its first
// character; 0.0" days" is false because its d, y and s sit in quotes.
bool is_date_format(std::string_view code) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            auto close = code.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '[') {
            auto close = code.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else {
            switch (c) {
                case 'd':
                case 'D':
                case 'm':
                case 'M':
                case 'y':
                case 'Y':
                case 'h':
                case 'H':
                case 's':
                case 'S':
                    return true;
                default:
                    break;
            }
        }
    }
    return false;
}

// Format ids are gathered during the walk and judged after it, so the result does not depend on
// whether numFmts or cellXfs comes first.
std::vector<std::uint8_t> parse_date_styles(std::string_view doc) {
    std::unordered_map<std::uint32_t, bool> custom;  // numFmtId -> is a date
    std::vector<std::uint32_t> xf_formats;
    bool in_numfmts = false, in_cellxfs = false;
    int cellxfs_depth = -1;
    walk(doc, [&](const xml::token& t, int depth) {
        std::string_view name = xml::local_name(t.name);
        if (t.kind == xml::token_kind::start && name == "numFmts") in_numfmts = true;
        if (t.kind == xml::token_kind::end && name == "numFmts") in_numfmts = false;
        if (t.kind == xml::token_kind::start && name == "cellXfs") {
            in_cellxfs = true;
            // Remembered so that an xf counts as a format when it is a direct child; counting a
            // deeper one would shift the indexes of those after it.
            cellxfs_depth = depth;
        }
        if (t.kind == xml::token_kind::end && name == "cellXfs") in_cellxfs = false;
        if (t.kind != xml::token_kind::start && t.kind != xml::token_kind::empty) return;
        if (in_numfmts && name == "numFmt") {
            std::string_view id_text = xml::attribute(t.attrs, "numFmtId");
            // from_chars() leaves 0 in place when the text is no number or does not fit, and 0 is
            // no built-in date.
            std::uint32_t id = 0;
            std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
            custom[id] = is_date_format(decode(xml::attribute(t.attrs, "formatCode")));
        } else if (in_cellxfs && name == "xf" && depth == cellxfs_depth + 1) {
            std::string_view id_text = xml::attribute(t.attrs, "numFmtId");
            std::uint32_t id = 0;
            std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
            // Past 16,777,216 formats further ones are dropped, and their indexes lie beyond the
            // returned vector.
            if (xf_formats.size() < (1u << 24)) xf_formats.push_back(id);
        }
    });
    std::vector<std::uint8_t> dates(xf_formats.size());
    for (std::size_t i = 0; i < xf_formats.size(); ++i) {
        auto it = custom.find(xf_formats[i]);
        // A code given in the file outranks the built-in meaning: id 14 redefined as "0.00" yields
        // 0.
        dates[i] = it != custom.end() ? it->second : is_builtin_date_format(xf_formats[i]);
    }
    return dates;
}

}  // namespace velmora::workbook::package
