// The windows that follow the loaded workbook's pixel filter and picks (heatmaps, 3-D surfaces,
// histograms, scatter plots) all answer one interface, and the program keeps them in one registry:
// a new filter or a new pick is one loop over it, whatever kinds of window are open.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/export_model.h"
#include "workbook/sheet_readers.h"
#include "workbook/workbook.h"

namespace velmora::maps {

// The loaded workbook's fit parameters as a change of filter hands them on, from the export's
// model: derived when the first view asks, once for all of them. Maps and surfaces ask for none.
class fit_params {
public:
    fit_params(const model::export_model& m, workbook::col_map columns);

    const workbook::fit_param_table& table() const;
    const workbook::valid_pixels& valid() const;
    // The column of a parameter the workbook's header names; none for another name.
    std::optional<int> column(std::string_view name) const;

private:
    const model::export_model& model_;
    workbook::col_map columns_;
};

// A new pixel filter, as each view takes it.
struct filter_change {
    // The pixels that pass; null while the filter is off.
    const workbook::valid_pixels* passing = nullptr;
    fit_params* params = nullptr;
};

class linked_view {
public:
    virtual ~linked_view() = default;

    // The workbook the view was drawn from, while it is still in memory.
    virtual std::shared_ptr<const workbook::workbook> source() const = 0;
    // True once the user has closed the view's window; the view itself goes a little later.
    virtual bool closed() const = 0;
    // The filter changed (or was switched off): holes, or new values.
    virtual void set_passing(const filter_change& change) = 0;
    // The pixels picked on a map or chosen in a scatter plot, the whole set as the user made it;
    // those the filter leaves out are among them.
    virtual void set_picked(const std::vector<workbook::pixel_coord>& pixels) = 0;
};

// Every linked view opened so far, held by the program state. A view leaves when its QObject is
// destroyed, which its window does when closed.
class view_registry {
public:
    // `view` is a QObject (the link or view object inside its window) that implements linked_view.
    template <class View>
    void add(View* view) {
        add(static_cast<QObject*>(view), static_cast<linked_view*>(view));
    }
    void add(QObject* owner, linked_view* view);

    // The views still open that show `wb`, in the order they were added.
    std::vector<linked_view*> showing(const workbook::workbook* wb);

private:
    std::vector<std::pair<QPointer<QObject>, linked_view*>> views_;
};

}  // namespace velmora::maps
