// What ties a 2-D heatmap window to the rest of the program: a click on a cell or a Shift-drag
// over cells reports pixels, picked pixels are outlined, and the pixel filter makes holes. The
// link lives as a child of the heatmap's figure window and goes with it.
#pragma once

#include <QObject>
#include <QPointF>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fcs/sheet_readers.h"
#include "figure/ui/view_registry.h"
#include "maps/grid.h"
#include "maps/grid_cells.h"
#include "model/export_model.h"

class QCPColorMap;
class QCPItemRect;
class QMouseEvent;

namespace velmora::figure {
class figure_window;
}

namespace velmora::maps {

class outline_layer;

class heatmap_link : public QObject, public figure::linked_view {
    Q_OBJECT
public:
    // Links the heatmap drawn in `window` from `g` of the export `shown`.
    heatmap_link(figure::figure_window* window, grid g,
                 std::weak_ptr<const model::export_model> shown);

    // The link of a heatmap window, or null; for tests and tools, which hold only the window.
    static heatmap_link* of(const figure::figure_window* window);

    // Whether the heatmap was drawn from this export (and not from one loaded before it).
    bool shows(const model::export_model* shown) const;

    std::shared_ptr<const model::export_model> source() const override { return shown_.lock(); }
    bool closed() const override;
    // The filter's holes; the outline of the picked pixels, holes among them.
    void set_passing(const figure::filter_change& change) override { set_passing(change.passing); }
    void set_picked(const std::vector<fcs::pixel_coord>& pixels) override { set_outline(pixels); }

    // The grid as built, and as drawn: with the filter's holes.
    const grid& built() const { return built_; }
    const grid& drawn() const { return drawn_; }

    // The filter's passing pixels, or none to show every cell; redraws.
    void set_passing(const fcs::valid_pixels* passing);

    // Outlines the cells of these pixels (pixels outside the grid are skipped); redraws.
    void set_outline(const std::vector<fcs::pixel_coord>& pixels);
    const std::vector<bool>& outlined() const { return outlined_; }

    // A left click on a cell, and a Shift-drag from one cell to another (corners in drag order).
    std::function<void(const fcs::pixel_coord&)> on_pick;
    std::function<void(const fcs::pixel_coord&, const fcs::pixel_coord&)> on_range;

private:
    void press(QMouseEvent* event);
    void move(QMouseEvent* event);
    void release(QMouseEvent* event);
    bool mode_free() const;

    figure::figure_window* window_;
    std::weak_ptr<const model::export_model> shown_;
    grid built_;
    grid drawn_;
    std::vector<bool> outlined_;
    QCPColorMap* map_ = nullptr;
    outline_layer* outline_ = nullptr;
    QCPItemRect* band_ = nullptr;

    std::optional<QPointF> pressed_at_;
    bool range_drag_ = false;
};

}  // namespace velmora::maps
