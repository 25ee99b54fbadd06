// What Plot does for one sheet of its view: one drawing function per mode, each adding the
// sheet's lines to the plot area's layer. A new mode is a row in curves/plot_modes.cpp and a
// function here, chosen in draw_sheet.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "curves/lag_window.h"
#include "curves/plot_request.h"
#include "figure/ui/curve_layer.h"
#include "workbook/sheet_readers.h"
#include "workbook/workbook.h"

namespace velmora::curves {

// The figure kit's line layer is the plot area every drawing function adds to.
using figure::curve_entry;
using figure::curve_layer;
using figure::shared_axis;

// What one Plot fixed before its first sheet: every sheet of the view is drawn against it.
struct plot_frame {
    const plot_request& request;
    const workbook::workbook& wb;
    shared_axis x_vals;  // the lag axis cut to the window
    lag_window window;
    const workbook::valid_pixels& valid;
    double line_width = 1.5;
    // The pixels Range, All and the summary band may draw besides the fit status (the pixel
    // filter in use, the request's chosen pixels); null: no such limit. Single mode ignores it.
    const workbook::valid_pixels* limit = nullptr;

    bool kept(const workbook::pixel_coord& p) const { return !limit || limit->contains(p); }
};

// One sheet of the view with its curves, its colour and its label.
struct sheet_curves {
    const workbook::sheet& sheet;
    workbook::curve_table table;
    QColor color;
    bool in_cf_color = true;  // the colour is cf_color, which decides Range mode's label
    QString label;            // what a summary band's lines are called after
};

void draw_single(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);
void draw_range(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);
void draw_all(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);
void draw_summary(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);

// The request's mode draws the sheet; without a mode nothing is drawn.
void draw_sheet(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);

// Where a curve's values came from, so that a value that is not a number can be named by its
// sheet and cell.
struct curve_origin {
    const workbook::workbook* wb = nullptr;
    const workbook::sheet* sheet = nullptr;
    workbook::pixel_coord pixel;
};

// The curve as numbers, as stored. Throws workbook_error naming the sheet and cell of a value that
// is not a number.
std::vector<double> curve_numbers(const workbook::cell_list& values, const curve_origin& origin);

// The curve as numbers, normalised while the request says so. Throws workbook_error naming the
// sheet and cell of a value that is not a number.
std::vector<double> process(const plot_request& request, const workbook::cell_list& values,
                            const curve_origin& origin);

}  // namespace velmora::curves
