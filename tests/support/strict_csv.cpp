/*
 * Parses CSV text in one pass, with i at the next unread byte. Each outer round reads one field,
 * then takes either a comma, which keeps the record open, or CR LF, which closes it. Empty text
 * gives no records.
 */
#include "support/strict_csv.h"

#include <stdexcept>

namespace velmora::test {

records read_csv_strictly(const std::string& text) {
    records out;
    std::vector<std::string> record;
    std::size_t i = 0;
    auto fail = [&](const char* why) {
        throw std::runtime_error(std::string(why) + " at byte " + std::to_string(i));
    };
    while (i < text.size()) {
        std::string field;
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) fail("unterminated quoted field");
                if (text[i] == '"') {
                    // A doubled quote is one literal quote, so "a""b" reads as a"b; a single one
                    // closes the field.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"') fail("quote inside an unquoted field");
                field += text[i++];
            }
        }
        record.push_back(std::move(field));
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        // At the end of the text i equals its size, where compare is still valid and finds no CR
        // LF, so a lone "a" fails here, as does text after a closing quote.
        if (text.compare(i, 2, "\r\n") != 0) fail("record not ended by CR LF");
        i += 2;
        if (!out.empty() && record.size() != out.front().size()) fail("uneven field count");
        out.push_back(std::move(record));
        record.clear();
    }
    return out;
}

}  // namespace velmora::test
