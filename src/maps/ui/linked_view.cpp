/*
 * Gives views access to an export's fit parameters and keeps the lists of views and filter
 * followers. Each list entry is guarded by a QPointer to its owner, and entries whose owner is
 * gone are dropped the next time that list is used, so nothing has to unregister.
 */
#include "maps/ui/linked_view.h"

#include <algorithm>

#include "fcs/pixel_filter.h"

namespace velmora::maps {

// The model is held by reference and must outlive this object.
fit_params::fit_params(const model::export_model& m, fcs::col_map columns)
    : model_(m), columns_(std::move(columns)) {}

const fcs::fit_param_table& fit_params::table() const { return model_.fit_table(); }

const fcs::valid_pixels& fit_params::valid() const { return model_.valid(); }

std::optional<int> fit_params::column(std::string_view name) const {
    return fcs::column_of(columns_, name);
}

std::optional<param_samples> fit_params::sample(const fcs::valid_pixels* passing,
                                                std::string_view first,
                                                std::optional<std::string_view> second) const {
    return sample_named(model_, columns_, passing, first, second);
}

// The view is a bare pointer, so `owner` must be an object that does not outlive it.
void view_registry::add(QObject* owner, linked_view* view) {
    std::erase_if(views_, [](const auto& entry) { return entry.first.isNull(); });
    views_.emplace_back(owner, view);
}

std::vector<linked_view*> view_registry::showing(const workbook::workbook* wb) {
    std::erase_if(views_, [](const auto& entry) { return entry.first.isNull(); });
    std::vector<linked_view*> out;
    if (!wb) return out;
    for (const auto& [owner, view] : views_) {
        // A closed window's view can exist until its owner is destroyed, so the QPointer alone
        // would not leave it out.
        if (view->closed()) continue;
        const auto source = view->source();
        if (source && source.get() == wb) out.push_back(view);
    }
    return out;
}

void view_registry::follow_filter(QObject* owner, filter_follower on_filter) {
    std::erase_if(followers_, [](const auto& entry) { return entry.first.isNull(); });
    followers_.emplace_back(owner, std::move(on_filter));
}

void view_registry::tell_followers(const fcs::pixel_filter& filter) {
    std::erase_if(followers_, [](const auto& entry) { return entry.first.isNull(); });
    // A copy, as a follower may change the list; the copied guards still see a window destroyed
    // meanwhile.
    const auto followers = followers_;
    // The guard is tested just before each call, since an earlier follower may have destroyed this
    // owner. One added during the loop first hears the next filter.
    for (const auto& [owner, on_filter] : followers) {
        if (owner) on_filter(filter);
    }
}

}  // namespace velmora::maps
