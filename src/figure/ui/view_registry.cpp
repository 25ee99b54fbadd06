/*
 * Pairs each raw view pointer or filter callback with a QPointer to its owner, which turns null
 * when that object is destroyed. The member functions drop such dead pairs before they read or
 * extend a list, so a view's pointer is not followed once its owner is gone.
 */
#include "figure/ui/view_registry.h"

#include <algorithm>

namespace velmora::figure {

void view_registry::add(QObject* owner, linked_view* view) {
    std::erase_if(views_, [](const auto& entry) { return entry.first.isNull(); });
    views_.emplace_back(owner, view);
}

// The pointers returned carry no guard: use them at once, before any owner can be destroyed.
std::vector<linked_view*> view_registry::showing(const model::export_model* shown) {
    std::erase_if(views_, [](const auto& entry) { return entry.first.isNull(); });
    std::vector<linked_view*> out;
    if (!shown) return out;
    for (const auto& [owner, view] : views_) {
        if (view->closed()) continue;
        const auto source = view->source();
        // Matched by address, not content; a view whose export has left memory gives null and is
        // skipped.
        if (source && source.get() == shown) out.push_back(view);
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
    for (const auto& [owner, on_filter] : followers) {
        if (owner) on_filter(filter);
    }
}

view_registry& views_of(shell::app_state& state) {
    if (!state.views) state.views = std::make_shared<view_registry>();
    return *state.views;
}

}  // namespace velmora::figure
