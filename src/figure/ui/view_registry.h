// The windows that follow the loaded export's pixel filter and picks (heatmaps, 3-D surfaces,
// histograms, scatter plots) all answer one interface, and the program keeps them in one registry:
// a new filter or a new pick is one loop over it, whatever kinds of window are open. Windows that
// follow the filter across workbooks (the study) join the same registry as followers.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "model/export_model.h"
#include "shell/ui/app_state.h"

namespace velmora::figure {

// A new pixel filter, as each view takes it.
struct filter_change {
    // The pixels that pass; null while the filter is off.
    const fcs::valid_pixels* passing = nullptr;
    // The loaded export, which derives what the views ask of it once for all of them; maps and
    // surfaces ask for nothing.
    const model::export_model* model = nullptr;
    // The fit-parameter header's names with their columns (model::columns_of).
    const std::vector<std::pair<std::string, int>>* columns = nullptr;
};

class linked_view {
public:
    virtual ~linked_view() = default;

    // The export the view was drawn from, while it is still in memory.
    virtual std::shared_ptr<const model::export_model> source() const = 0;
    // True once the user has closed the view's window; the view itself goes a little later.
    virtual bool closed() const = 0;
    // The filter changed (or was switched off): holes, or new values.
    virtual void set_passing(const filter_change& change) = 0;
    // The pixels picked on a map or chosen in a scatter plot, the whole set as the user made it;
    // those the filter leaves out are among them.
    virtual void set_picked(const std::vector<fcs::pixel_coord>& pixels) = 0;
};

// Told of each new filter, switched off or not, whichever workbook is loaded or none: for a window
// that is not one workbook's view, and that takes its numbers from the filter itself.
using filter_follower = std::function<void(const fcs::pixel_filter& filter)>;

// Every linked view and filter follower opened so far, held by the program state. Each leaves when
// its QObject is destroyed, which its window does when closed.
class view_registry {
public:
    // `view` is a QObject (the link or view object inside its window) that implements linked_view.
    template <class View>
    void add(View* view) {
        add(static_cast<QObject*>(view), static_cast<linked_view*>(view));
    }
    void add(QObject* owner, linked_view* view);

    // The views still open that show `shown`, in the order they were added.
    std::vector<linked_view*> showing(const model::export_model* shown);

    // `on_filter` hears of every new filter until `owner` is destroyed.
    void follow_filter(QObject* owner, filter_follower on_filter);
    // Hands `filter` to the followers still alive, in the order they joined. A follower may close
    // another or open a new one meanwhile: one destroyed before its turn is not called, one that
    // joined hears of the next filter.
    void tell_followers(const fcs::pixel_filter& filter);

private:
    std::vector<std::pair<QPointer<QObject>, linked_view*>> views_;
    std::vector<std::pair<QPointer<QObject>, filter_follower>> followers_;
};

// The program's registry (app_state::views), made on first use.
view_registry& views_of(shell::app_state& state);

}  // namespace velmora::figure
