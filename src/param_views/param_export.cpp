/*
 * Lays out a histogram or a set of samples as headed columns of doubles, with the given parameter
 * names in the headings.
 */
#include "param_views/param_export.h"

#include <string>

namespace velmora::param_views {

data_export::table histogram_table(const histogram& h, std::string_view metric) {
    data_export::table t;
    t.columns = {
        {std::string(metric) + " from", {}}, {std::string(metric) + " to", {}}, {"pixels", {}}};
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        // There is one more edge than there are counts, so i + 1 stays in range; an empty
        // histogram gives three headings and no rows.
        t.columns[0].values.push_back(h.edges[i]);
        t.columns[1].values.push_back(h.edges[i + 1]);
        t.columns[2].values.push_back(static_cast<double>(h.counts[i]));
    }
    return t;
}

data_export::table scatter_table(const param_samples& s, std::string_view metric,
                                 std::string_view second) {
    data_export::table t;
    // Rows line up because sampling appends a pixel and its values together. The samples must hold
    // a pair, or the last column stays empty beside filled ones.
    t.columns = {
        {"x", {}}, {"y", {}}, {std::string(metric), s.first}, {std::string(second), s.second}};
    for (const fcs::pixel_coord& p : s.pixels) {
        t.columns[0].values.push_back(static_cast<double>(p.x));
        t.columns[1].values.push_back(static_cast<double>(p.y));
    }
    return t;
}

}  // namespace velmora::param_views
