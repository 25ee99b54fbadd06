// A CSV reader that accepts RFC 4180 and nothing else, for reading exported data back.
#pragma once

#include <string>
#include <vector>

namespace velmora::test {

using records = std::vector<std::vector<std::string>>;

// CR LF after every record, quotes only around whole fields, quotes inside doubled, nothing else
// may hold a quote or a line break, and every record has the same number of fields. Anything else
// throws std::runtime_error.
records read_csv_strictly(const std::string& text);

}  // namespace velmora::test
