#include "maps/ui/linked_view.h"

#include <algorithm>

#include "workbook/pixel_filter.h"

namespace velmora::maps {

fit_params::fit_params(const workbook::workbook& wb, workbook::col_map columns,
                       std::optional<workbook::fit_param_table> table)
    : wb_(wb), columns_(std::move(columns)), table_(std::move(table)) {}

const workbook::fit_param_table& fit_params::table() {
    if (!table_) table_ = workbook::build_fit_param_lookup(wb_);
    return *table_;
}

const workbook::valid_pixels& fit_params::valid() {
    if (!valid_) valid_ = workbook::build_valid_pixels(wb_);
    return *valid_;
}

std::optional<int> fit_params::column(std::string_view name) const {
    return workbook::column_of(columns_, name);
}

void view_registry::add(QObject* owner, linked_view* view) {
    std::erase_if(views_, [](const auto& entry) { return entry.first.isNull(); });
    views_.emplace_back(owner, view);
}

std::vector<linked_view*> view_registry::showing(const workbook::workbook* wb) {
    std::erase_if(views_, [](const auto& entry) { return entry.first.isNull(); });
    std::vector<linked_view*> out;
    if (!wb) return out;
    for (const auto& [owner, view] : views_) {
        if (view->closed()) continue;
        const auto source = view->source();
        if (source && source.get() == wb) out.push_back(view);
    }
    return out;
}

}  // namespace velmora::maps
