#include "workbook/shared_strings.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "workbook/package_parts.h"
#include "workbook/xml_scan.h"

namespace velmora::workbook {

namespace {

constexpr int max_depth = 256;
// No string takes fewer bytes of XML than `<si/>`: room for as many references as the part's
// size allows is set aside, and what goes unused is never touched.
constexpr std::uint64_t min_item_xml = 5;
// Strings between two looks at what the references take.
constexpr std::size_t account_every = 4096;

bool starts(const char* p, const char* end, std::string_view what) {
    return static_cast<std::size_t>(end - p) >= what.size() &&
           std::memcmp(p, what.data(), what.size()) == 0;
}

}  // namespace

struct shared_strings_parser::impl {
    const sheet_context& ctx;
    std::string part;
    part_meter meter;
    std::string pool;
    slot_array refs;
    std::string current;  // the string being read, on the general path
    int depth = 0;        // open elements outside the strings
    std::size_t next_account = 0;

    impl(const sheet_context& c, std::string p, std::uint64_t xml_bytes)
        : ctx(c), part(std::move(p)), meter(c, {}) {
        // The texts never outgrow the XML they are written in, so room for that is set aside
        // once; the heap backs only what is written. Where the system refuses that much at once,
        // the table grows as it is read.
        const std::uint64_t room = std::min(xml_bytes, ctx.text_limit);
        try {
            pool.reserve(static_cast<std::size_t>(room));
        } catch (const std::bad_alloc&) {
        }
        std::uint64_t want =
            std::min(xml_bytes / min_item_xml + 1, ctx.memory_limit / sizeof(std::uint64_t));
        while (want > 0) {
            try {
                refs.reserve(static_cast<std::size_t>(want));
                break;
            } catch (const std::bad_alloc&) {
                want /= 4;
            }
        }
    }

    [[noreturn]] void fail(const std::string& cause) const {
        throw workbook_error(error_kind::damaged, ctx.file, "part " + part + ": " + cause);
    }

    void add(std::string_view text) {
        if (text.size() > package::max_text_length) {
            throw workbook_error(error_kind::too_large, ctx.file,
                                 "part " + part + ": a shared string longer than 16 MiB");
        }
        refs.push_back(package::text_ref(pool.size(), text.size()));
        pool.append(text);
        if (pool.size() >= meter.text_charged() + (1u << 20)) charge_text();
        if (refs.size() >= next_account) {
            meter.memory(refs.footprint_bytes());
            next_account = refs.size() + account_every;
        }
    }

    void charge_text() { meter.text(pool.size(), "the shared strings are that long"); }

    // The common string, read without the general scanner:
    //   <si><t>text</t></si>   or   <si><t xml:space="preserve">text</t></si>
    // where the text holds no reference and no carriage return. Returns the end of the item, or
    // null to leave it to the general path.
    const char* fast_item(const char* p, const char* end) {
        static constexpr std::string_view plain = "<si><t>";
        static constexpr std::string_view preserve = "<si><t xml:space=\"preserve\">";
        static constexpr std::string_view close = "</t></si>";
        const char* q = nullptr;
        if (starts(p, end, plain)) {
            q = p + plain.size();
        } else if (starts(p, end, preserve)) {
            q = p + preserve.size();
        } else {
            return nullptr;
        }
        const auto* lt = static_cast<const char*>(std::memchr(q, '<', end - q));
        if (!lt || !starts(lt, end, close)) return nullptr;
        const std::string_view text(q, static_cast<std::size_t>(lt - q));
        if (text.find_first_of("&\r") != std::string_view::npos) return nullptr;
        add(text);
        return lt + close.size();
    }

    // One whole <si> item after its start tag; false (nothing added) when the buffer ends first.
    bool item(xml::scanner& s, bool final) {
        current.clear();
        xml::rich_text text(current);
        int d = 0;
        for (;;) {
            const xml::token t = s.next();
            switch (t.kind) {
                case xml::token_kind::start:
                    text.take(t, d);
                    if (depth + 1 + ++d > max_depth) fail("elements nested too deeply");
                    break;
                case xml::token_kind::end:
                    if (d-- == 0) {
                        add(current);
                        return true;
                    }
                    text.take(t, d);
                    break;
                case xml::token_kind::incomplete:
                    if (final) fail("the document is truncated");
                    return false;
                case xml::token_kind::eof:
                    if (final) fail("the document ends inside an element");
                    return false;
                default:
                    text.take(t, d);
                    break;
            }
        }
    }

    const char* feed(const char* begin, const char* end, bool final) {
        xml::scanner s(begin, end);
        for (;;) {
            const char* p = s.pos();
            for (;;) {
                while (p < end && xml::is_space(*p)) ++p;
                const char* next = end - p >= 3 && p[1] == 's' ? fast_item(p, end) : nullptr;
                if (!next) break;
                p = next;
            }
            s.reset(p);
            const char* at = p;
            const xml::token t = s.next();
            switch (t.kind) {
                case xml::token_kind::eof:
                    if (final && depth != 0) fail("the document ends inside an element");
                    return end;
                case xml::token_kind::incomplete:
                    if (!final) return at;
                    if (!xml::trim(std::string_view(at, static_cast<std::size_t>(end - at)))
                             .empty()) {
                        fail("the document is truncated");
                    }
                    if (depth != 0) fail("the document ends inside an element");
                    return end;
                case xml::token_kind::start:
                    if (xml::local_name(t.name) == "si") {
                        if (!item(s, final)) return at;
                    } else if (++depth > max_depth) {
                        fail("elements nested too deeply");
                    }
                    break;
                case xml::token_kind::empty:
                    if (xml::local_name(t.name) == "si") add({});
                    break;
                case xml::token_kind::end:
                    if (--depth < 0) fail("an end tag without its start");
                    break;
                default:
                    break;
            }
        }
    }

    void finish(std::string& out_pool, slot_array& out_refs) {
        charge_text();
        refs.release_unused();
        meter.memory(refs.footprint_bytes());
        // Room set aside and not used goes back, unless nearly all of it was used.
        if (pool.capacity() / 2 > pool.size()) pool.shrink_to_fit();
        out_pool = std::move(pool);
        out_refs = std::move(refs);
    }
};

shared_strings_parser::shared_strings_parser(const sheet_context& ctx, std::string part,
                                             std::uint64_t xml_bytes)
    : d_(std::make_unique<impl>(ctx, std::move(part), xml_bytes)) {}

shared_strings_parser::~shared_strings_parser() = default;

const char* shared_strings_parser::feed(const char* begin, const char* end, bool final) {
    try {
        return d_->feed(begin, end, final);
    } catch (const xml::xml_error& e) {
        d_->fail(e.cause);
    }
}

void shared_strings_parser::finish(std::string& pool, slot_array& refs) { d_->finish(pool, refs); }

}  // namespace velmora::workbook
