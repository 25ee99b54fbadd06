// A small pull scanner for the XML of a workbook package. It knows only what spreadsheet parts
// use: elements, attributes, text, CDATA, comments and processing instructions. It expands the
// five predefined entities and numeric character references and nothing else; a document type
// declaration is refused, since it is the door to entity bombs and external fetches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::workbook::xml {

// Thrown for malformed XML; the loader adds the file and part.
struct xml_error {
    std::string cause;
};

enum class token_kind : std::uint8_t {
    start,       // <name attrs>
    empty,       // <name attrs/>
    end,         // </name>
    text,        // raw text, entities not yet decoded
    cdata,       // <![CDATA[...]]> content, taken literally
    other,       // comment, processing instruction, XML declaration
    incomplete,  // the buffer ends inside the token; nothing consumed
    eof,
};

struct token {
    token_kind kind = token_kind::eof;
    std::string_view name;   // qualified name for start/empty/end
    std::string_view attrs;  // the attribute text of start/empty tags
    std::string_view text;   // text/cdata content
};

// The part after a namespace prefix: "x:row" -> "row".
inline std::string_view local_name(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Scans [begin, end). Tokens never straddle what the scanner has been given: at the end of the
// buffer a partial token comes back as `incomplete` and `pos()` stays at its start.
class scanner {
public:
    scanner(const char* begin, const char* end) : p_(begin), end_(end) {}
    token next();
    const char* pos() const { return p_; }
    void reset(const char* p) { p_ = p; }

private:
    const char* p_;
    const char* end_;
};

// Value of the attribute whose local name is `name` (raw, entities not decoded); `found` tells
// an absent attribute from an empty one. With `prefixed`, only an attribute with a namespace
// prefix matches (r:id, not id).
std::string_view attribute(std::string_view attrs, std::string_view name, bool* found = nullptr,
                           bool prefixed = false);

// Appends `raw` with entity and character references decoded. Throws xml_error for a reference
// that is not one of the predefined five or a valid character number.
void append_decoded(std::string& out, std::string_view raw);

// Appends CDATA content: no references, but line ends normalised like all text.
void append_cdata(std::string& out, std::string_view text);

// `raw` decoded; a view of `raw` itself when it holds no reference, else of `scratch`.
std::string_view decoded(std::string_view raw, std::string& scratch);

// The text of a rich-text item, a shared string or an inline string: its <t> elements joined,
// phonetic runs (<rPh>) left out. Fed the tokens inside the item, each with the number of open
// elements around it inside the item (for an end tag, as for its start tag).
class rich_text {
public:
    explicit rich_text(std::string& out) : out_(out) {}
    void take(const token& t, int depth);
    void reset() { rph_ = t_ = -1; }

private:
    std::string& out_;
    int rph_ = -1;  // depth of an open <rPh>, -1 when none
    int t_ = -1;    // depth of an open <t> whose text counts
};

bool is_space(char c);
std::string_view trim(std::string_view s);

}  // namespace velmora::workbook::xml
