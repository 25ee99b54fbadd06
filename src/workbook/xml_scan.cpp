/*
 * Cuts a buffer of XML into tokens and turns raw text into decoded UTF-8. The scanner works on
 * input that may stop anywhere: it moves past a token only when the whole of it is there, and
 * otherwise reports it as incomplete so that the caller can come back with more bytes. Tokens are
 * views into the caller's buffer and hold undecoded text, so they must be used before that buffer
 * is moved or refilled. Attribute lookup and decoding are separate steps that run only on the
 * tokens a caller cares about. Malformed markup and bad references throw xml_error.
 */
#include "workbook/xml_scan.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace velmora::workbook::xml {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Narrows the view without copying; text of nothing but spaces becomes empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

namespace {

// Jumps between occurrences of the first character and compares the rest there, so `what` must not
// be empty.
const char* find(const char* p, const char* end, std::string_view what) {
    while (p < end) {
        auto q = static_cast<const char*>(std::memchr(p, what[0], end - p));
        if (!q) return nullptr;
        // Later candidates would have even less room, so the search can end here.
        if (static_cast<std::size_t>(end - q) < what.size()) return nullptr;
        if (std::memcmp(q, what.data(), what.size()) == 0) return q;
        p = q + 1;
    }
    return nullptr;
}

bool starts(const char* p, const char* end, std::string_view what) {
    return static_cast<std::size_t>(end - p) >= what.size() &&
           std::memcmp(p, what.data(), what.size()) == 0;
}

// True when [p, end) is a proper prefix of `what`: more input might complete the match.
bool prefix_of(const char* p, const char* end, std::string_view what) {
    std::size_t n = static_cast<std::size_t>(end - p);
    return n < what.size() && std::memcmp(p, what.data(), n) == 0;
}

// Expects a code point already checked by the caller, at most 0x10FFFF and no surrogate. The lead
// byte carries the top bits and each further byte six more: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Classifies by the character after '<' and takes the token up to its terminator. Each return of
// incomplete leaves p_ at the token's start, so the next attempt scans that token again from its
// beginning.
token scanner::next() {
    token t;
    if (p_ >= end_) {
        t.kind = token_kind::eof;
        return t;
    }
    const char* p = p_;
    if (*p != '<') {
        auto lt = static_cast<const char*>(std::memchr(p, '<', end_ - p));
        // Text counts as complete only once the next '<' is seen; otherwise a reference such as
        // &amp; or a CR LF pair could be split between two tokens.
        if (!lt) {
            t.kind = token_kind::incomplete;
            return t;
        }
        t.kind = token_kind::text;
        t.text = std::string_view(p, lt - p);
        p_ = lt;
        return t;
    }
    if (end_ - p < 2) {
        t.kind = token_kind::incomplete;
        return t;
    }
    char c = p[1];
    if (c == '/') {
        auto gt = static_cast<const char*>(std::memchr(p, '>', end_ - p));
        if (!gt) {
            t.kind = token_kind::incomplete;
            return t;
        }
        const char* n = p + 2;
        // The name ends at a space too, so "</row >" yields "row".
        const char* ne = n;
        while (ne < gt && !is_space(*ne)) ++ne;
        t.kind = token_kind::end;
        t.name = std::string_view(n, ne - n);
        p_ = gt + 1;
        return t;
    }
    if (c == '?') {
        const char* q = find(p + 2, end_, "?>");
        if (!q) {
            t.kind = token_kind::incomplete;
            return t;
        }
        t.kind = token_kind::other;
        p_ = q + 2;
        return t;
    }
    if (c == '!') {
        if (starts(p, end_, "<!--")) {
            const char* q = find(p + 4, end_, "-->");
            if (!q) {
                t.kind = token_kind::incomplete;
                return t;
            }
            t.kind = token_kind::other;
            p_ = q + 3;
            return t;
        }
        if (starts(p, end_, "<![CDATA[")) {
            const char* q = find(p + 9, end_, "]]>");
            if (!q) {
                t.kind = token_kind::incomplete;
                return t;
            }
            t.kind = token_kind::cdata;
            t.text = std::string_view(p + 9, q - (p + 9));
            p_ = q + 3;
            return t;
        }
        // The buffer may end inside an opener, as in "<!-" or "<![CD". That must be told apart
        // from bad markup before the throws below.
        if (prefix_of(p, end_, "<!--") || prefix_of(p, end_, "<![CDATA[")) {
            t.kind = token_kind::incomplete;
            return t;
        }
        if (starts(p, end_, "<!DOCTYPE") || prefix_of(p, end_, "<!DOCTYPE")) {
            if (prefix_of(p, end_, "<!DOCTYPE")) {
                t.kind = token_kind::incomplete;
                return t;
            }
            // Without a DTD no entities can be declared, which is why append_decoded knows just
            // the five predefined names and numeric references.
            throw xml_error{"a document type declaration (DTD) is not allowed"};
        }
        throw xml_error{"malformed markup declaration"};
    }
    // A start tag. '>' may legally appear inside a quoted attribute value.
    const char* n = p + 1;
    const char* q = n;
    while (q < end_ && !is_space(*q) && *q != '>' && *q != '/') {
        if (*q == '<') throw xml_error{"malformed tag"};
        ++q;
    }
    if (q == n && q < end_) throw xml_error{"malformed tag"};
    const char* attrs = q;
    // Holds the quote character that is open, or 0 outside a value. In <c t="a>b"> the first '>'
    // is therefore skipped and the second ends the tag.
    char quote = 0;
    for (; q < end_; ++q) {
        char ch = *q;
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '>') {
            break;
        } else if (ch == '<') {
            throw xml_error{"malformed tag"};
        }
    }
    // The tag, possibly in the middle of a quoted value, runs past the buffer.
    if (q >= end_) {
        t.kind = token_kind::incomplete;
        return t;
    }
    t.name = std::string_view(n, attrs - n);
    const char* attrs_end = q;
    // The closing slash is cut from the attributes: <c r="A1"/> leaves r="A1" with its leading
    // space. For <t/> the name scan stops at the slash, so the attributes come out empty.
    if (attrs_end > attrs && attrs_end[-1] == '/') {
        t.kind = token_kind::empty;
        --attrs_end;
    } else if (attrs_end == attrs && attrs_end > n && attrs_end[-1] == '/') {
        t.kind = token_kind::empty;
    } else {
        t.kind = token_kind::start;
    }
    if (t.kind == token_kind::empty && !t.name.empty() && t.name.back() == '/') {
        t.name.remove_suffix(1);
    }
    t.attrs = std::string_view(attrs, attrs_end - attrs);
    p_ = q + 1;
    return t;
}

// Compares local names, so "id" also matches r:id; `prefixed` demands that a prefix be present.
// The value is returned raw, still to be decoded. An absent attribute and an empty value both give
// an empty view, and only `found` tells them apart. Malformed syntax ends the search as not found
// rather than throwing.
std::string_view attribute(std::string_view attrs, std::string_view name, bool* found,
                           bool prefixed) {
    if (found) *found = false;
    const char* p = attrs.data();
    const char* end = p + attrs.size();
    while (p < end) {
        while (p < end && is_space(*p)) ++p;
        const char* n = p;
        while (p < end && *p != '=' && !is_space(*p)) ++p;
        std::string_view qname(n, p - n);
        while (p < end && is_space(*p)) ++p;
        if (p >= end || *p != '=') return {};
        ++p;
        while (p < end && is_space(*p)) ++p;
        if (p >= end || (*p != '"' && *p != '\'')) return {};
        char quote = *p++;
        const char* v = p;
        // Only the same kind of quote closes the value, so "it's" is read whole.
        auto close = static_cast<const char*>(std::memchr(p, quote, end - p));
        if (!close) return {};
        p = close + 1;
        auto colon = qname.find(':');
        std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        // Namespace declarations are passed over because xmlns:r would otherwise be taken for an
        // attribute named r.
        if (local == name && (!prefixed || colon != std::string_view::npos) &&
            qname.substr(0, 6) != "xmlns:") {
            if (found) *found = true;
            return std::string_view(v, close - v);
        }
    }
    return {};
}

// Works from one '&' to the next: the stretch before it is copied with its line ends normalised,
// then the reference is replaced. A carriage return written as &#13; is kept, since references are
// decoded after that step.
void append_decoded(std::string& out, std::string_view raw) {
    const char* p = raw.data();
    const char* end = p + raw.size();
    while (p < end) {
        auto amp = static_cast<const char*>(std::memchr(p, '&', end - p));
        const char* stop = amp ? amp : end;
        // Line ends arrive as CR LF or CR and are read as LF, as XML prescribes.
        while (const char* cr = static_cast<const char*>(std::memchr(p, '\r', stop - p))) {
            out.append(p, cr - p);
            out += '\n';
            p = cr + 1;
            if (p < stop && *p == '\n') ++p;
        }
        if (!amp) {
            out.append(p, end - p);
            return;
        }
        out.append(p, amp - p);
        // The semicolon must lie within 32 bytes counted from the '&', which keeps a stray
        // ampersand from causing a search through all the remaining text.
        auto semi = static_cast<const char*>(
            std::memchr(amp, ';', std::min<std::ptrdiff_t>(end - amp, 32)));
        if (!semi) throw xml_error{"malformed entity reference"};
        std::string_view ref(amp + 1, semi - amp - 1);
        if (ref == "lt") {
            out += '<';
        } else if (ref == "gt") {
            out += '>';
        } else if (ref == "amp") {
            out += '&';
        } else if (ref == "quot") {
            out += '"';
        } else if (ref == "apos") {
            out += '\'';
        } else if (ref.size() >= 2 && ref[0] == '#') {
            std::uint32_t cp = 0;
            const char* b = ref.data() + 1;
            const char* e = ref.data() + ref.size();
            int base = 10;
            if (*b == 'x' || *b == 'X') {
                base = 16;
                ++b;
            }
            auto [ptr, ec] = std::from_chars(b, e, cp, base);
            // The digits must fill the whole reference and fit the type, so "&#x;" and "&#12a;"
            // are refused, as are zero, surrogates and values beyond Unicode. "&#x41;" passes as
            // 65, the letter A.
            if (b == e || ec != std::errc() || ptr != e || cp == 0 || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF)) {
                throw xml_error{"invalid character reference"};
            }
            append_utf8(out, cp);
        } else {
            throw xml_error{"undeclared entity &" + std::string(ref) + ";"};
        }
        p = semi + 1;
    }
}

// References are not decoded in CDATA, so &amp; stays five characters; only CR LF and lone CR
// become LF.
void append_cdata(std::string& out, std::string_view text) {
    for (;;) {
        auto cr = text.find('\r');
        if (cr == std::string_view::npos) break;
        out.append(text.substr(0, cr));
        out += '\n';
        text.remove_prefix(cr + 1);
        if (!text.empty() && text[0] == '\n') text.remove_prefix(1);
    }
    out.append(text);
}

// Collects the text of t elements but skips those inside rPh. rph_ and t_ hold the depth at which
// such an element was opened and are negative while none is open, so the caller must pass the same
// depth for a start tag and its end tag. With <t>A</t><rPh><t>B</t></rPh> only A is appended.
void rich_text::take(const token& t, int depth) {
    switch (t.kind) {
        case token_kind::start: {
            const std::string_view n = local_name(t.name);
            if (n == "rPh" && rph_ < 0) {
                rph_ = depth;
            } else if (n == "t" && rph_ < 0 && t_ < 0) {
                t_ = depth;
            }
            break;
        }
        case token_kind::end:
            // Matching on depth rather than name keeps the end of a nested element from closing
            // the outer one.
            if (depth == rph_) {
                rph_ = -1;
            } else if (depth == t_) {
                t_ = -1;
            }
            break;
        case token_kind::text:
            if (t_ >= 0) append_decoded(out_, t.text);
            break;
        case token_kind::cdata:
            if (t_ >= 0) append_cdata(out_, t.text);
            break;
        // Empty elements land here and must not set a depth, as no end tag would follow to reset
        // it.
        default:
            break;
    }
}

// Returns the input itself when there is nothing to decode, which saves a copy. Otherwise the
// result points into `scratch`, whose former content is lost, and holds until `scratch` next
// changes.
std::string_view decoded(std::string_view raw, std::string& scratch) {
    if (std::memchr(raw.data(), '&', raw.size()) == nullptr &&
        std::memchr(raw.data(), '\r', raw.size()) == nullptr) {
        return raw;
    }
    scratch.clear();
    append_decoded(scratch, raw);
    return scratch;
}

}  // namespace velmora::workbook::xml
