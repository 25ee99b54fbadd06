// An export given as arrays rather than read from a file: what a fit of every pixel or a stack
// correlated from raw frames produces. make_export fills the model's parts from the arrays (the
// lag axis, the curves of each sheet with their deviation sheets, the settings, the parameter
// tables), with no sheet written, so that every command, metric list, filter, histogram, scatter
// plot, study and script over the model reads it as it reads a loaded export.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fcs/further_sheets.h"
#include "fcs/sheet_readers.h"
#include "model/export_model.h"

namespace velmora::model {

// The curves of one sheet ("CF", "CF - Fit Functions", "CF - Standard Deviation"...): per pixel
// one value per lag of the lag axis, row by row; NaN where a pixel has no value.
struct curve_set {
    std::string sheet;
    std::vector<fcs::pixel_coord> pixels;
    std::size_t channels = 0;
    std::vector<double> values;  // pixels.size() rows of `channels`
    // Per pixel the value at lag 0, which the views never draw (the channels above start at the
    // first lag, as the lag axis does) but a saved workbook holds in column B; empty when the
    // source has none.
    std::vector<double> lag_zero;
};

// A parameter table: per named column one value per pixel (NaN for none) and whether each
// pixel's fit is valid. The export's own fit sheets are such tables under their sheet names ("CF
// - Fit Parameters"); a table under any other name is a further table, whose columns are offered
// as "<name>: <column>".
struct parameter_table {
    std::string name;
    std::vector<fcs::pixel_coord> pixels;
    std::vector<std::string> columns;
    std::vector<std::vector<double>> values;  // per column, per pixel
    std::vector<bool> valid;                  // per pixel
};

struct export_source {
    std::filesystem::path path;  // what errors name as the file
    std::vector<double> lag_axis;
    std::vector<std::pair<std::string, std::string>> settings;  // "Experimental settings"
    std::vector<curve_set> curves;
    std::vector<parameter_table> tables;
    // What an "N&B" sheet holds, offered as "Number" and "Brightness".
    std::optional<fcs::number_brightness> number_brightness;
};

// The model of `source`. Without a group's fit table ("CF - Fit Parameters": a correlated stack
// not yet fitted) the group's pixels are those of its curves ("CF"): every one labelled and
// placed in the grid, and valid where its curve holds a number; the group's header is then
// empty, so for CF the parameters offered are the further names alone. Throws std::invalid_argument
// when an array does not fit its pixels or channels.
std::shared_ptr<const export_model> make_export(const export_source& source);

}  // namespace velmora::model
