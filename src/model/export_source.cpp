#include "model/export_source.h"

#include <stdexcept>

#include "fcs/export_names.h"
#include "workbook/cell_model.h"
#include "workbook/cell_ref.h"
#include "workbook/workbook.h"

namespace velmora::model {

namespace {

using workbook::sheet_builder;
using workbook::slot::number;

// Column O of a fit-parameter sheet holds the fit status; the parameters fill the others.
constexpr std::uint32_t status_column = 14;

std::uint64_t label(sheet_builder& b, const fcs::pixel_coord& p) {
    std::string text = "(";
    text.append(std::to_string(p.x)).append(", ").append(std::to_string(p.y)).append(")");
    return b.text(workbook::cell_kind::text, text);
}

workbook::sheet lag_sheet(const std::vector<double>& lags) {
    sheet_builder b;
    // The first row is lag 0, which every reader drops.
    b.add(0, 0, number(0));
    b.add(0, 1, number(0));
    for (std::size_t i = 0; i < lags.size(); ++i) {
        const auto r = static_cast<std::uint32_t>(i + 1);
        b.add(r, 0, number(static_cast<double>(i + 1)));
        b.add(r, 1, number(lags[i]));
    }
    return b.finish(std::string(fcs::lag_time_sheet));
}

workbook::sheet settings_sheet(const std::vector<std::pair<std::string, std::string>>& settings) {
    sheet_builder b;
    b.add(0, 0, b.text(workbook::cell_kind::text, "Parameter Name"));
    b.add(0, 1, b.text(workbook::cell_kind::text, "Parameter Value"));
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto r = static_cast<std::uint32_t>(i + 1);
        b.add(r, 0, b.text(workbook::cell_kind::text, settings[i].first));
        b.add(r, 1, b.text(workbook::cell_kind::text, settings[i].second));
    }
    return b.finish(std::string(fcs::settings_sheet));
}

workbook::sheet curve_sheet(const curve_set& c) {
    if (c.values.size() != c.pixels.size() * c.channels)
        throw std::invalid_argument("the curves of \"" + c.sheet + "\" do not fit their pixels");
    sheet_builder b(c.values.size() + 2 * c.pixels.size());
    for (std::size_t p = 0; p < c.pixels.size(); ++p) {
        const auto r = static_cast<std::uint32_t>(p);
        b.add(r, 0, label(b, c.pixels[p]));
        b.add(r, 1, number(0));  // lag 0
        for (std::size_t k = 0; k < c.channels; ++k)
            b.add(r, static_cast<std::uint32_t>(k + 2), number(c.values[p * c.channels + k]));
    }
    return b.finish(c.sheet);
}

workbook::sheet table_sheet(const parameter_table& t) {
    if (t.values.size() != t.columns.size() || t.valid.size() != t.pixels.size())
        throw std::invalid_argument("the table \"" + t.name + "\" does not fit its pixels");
    std::vector<std::uint32_t> where;
    for (std::uint32_t c = 1; where.size() < t.columns.size(); ++c) {
        if (c == status_column) continue;
        if (c >= workbook::max_sheet_columns)
            throw std::invalid_argument("the table \"" + t.name + "\" has too many columns");
        where.push_back(c);
    }
    sheet_builder b;
    b.add(0, 0, b.text(workbook::cell_kind::text, "Pixel"));
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
        if (t.values[c].size() != t.pixels.size())
            throw std::invalid_argument("the column \"" + t.columns[c] + "\" of \"" + t.name +
                                        "\" does not fit its pixels");
        b.add(0, where[c], b.text(workbook::cell_kind::text, t.columns[c]));
    }
    for (std::size_t p = 0; p < t.pixels.size(); ++p) {
        const auto r = static_cast<std::uint32_t>(p + 1);
        b.add(r, 0, label(b, t.pixels[p]));
        for (std::size_t c = 0; c < t.columns.size(); ++c)
            b.add(r, where[c], number(t.values[c][p]));
        b.add(r, status_column, number(t.valid[p] ? 1.0 : 0.0));
    }
    return b.finish(t.name);
}

}  // namespace

std::shared_ptr<const export_model> make_export(const export_source& source) {
    auto wb = std::make_shared<workbook::workbook>(source.path);
    if (!source.settings.empty()) wb->add_sheet(settings_sheet(source.settings));
    if (!source.lag_axis.empty()) wb->add_sheet(lag_sheet(source.lag_axis));
    std::vector<std::string> further;
    for (const parameter_table& t : source.tables) {
        wb->add_sheet(table_sheet(t));
        if (!group_of_fit_sheet(t.name)) further.push_back(t.name);
    }
    for (const curve_set& c : source.curves) wb->add_sheet(curve_sheet(c));
    return std::make_shared<const export_model>(std::move(wb), std::move(further));
}

}  // namespace velmora::model
