/*
 * Takes study rows from Python as plain tuples, copies them into the study's own type, runs the
 * comparison once and hands back a dict of three lists of tuples: the tests, the conditions and
 * the rows left out. Nothing is kept between calls. The tuples carry no field names, so the column
 * names set on the module must stay in the same order as the values packed here.
 */
#include "python/comparison.h"

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "python/sheet_values.h"
#include "study/study_table.h"

namespace py = pybind11;

namespace velmora::python {

namespace {

// path, condition, error (None when read), passing pixels, n, median; a count of None (a row
// whose counts were never taken) is 0.
using row_tuple = std::tuple<std::string, std::string, std::optional<std::string>,
                             std::optional<std::size_t>, std::optional<std::size_t>, double>;

py::dict compare_rows(const std::vector<row_tuple>& given) {
    std::vector<study::study_row> rows;
    rows.reserve(given.size());
    for (const auto& [path, condition, error, passing, used, median] : given) {
        study::study_row& r = rows.emplace_back();
        r.path = path;
        r.condition = condition;
        // None and an empty text end up the same here, so a row counts as read in both cases.
        r.error = error.value_or(std::string());
        r.summary.passing = passing.value_or(0);
        r.summary.used = used.value_or(0);
        r.summary.median = median;
    }
    const study::comparison c = study::compare(rows);
    py::list tests, conditions, left_out;
    for (const study::test_line& t : study::test_lines(c)) {
        // An empty condition name reaches the script as None, not as an empty text.
        const auto name = [](const std::string& s) -> py::object {
            return s.empty() ? py::object(py::none()) : py::object(text_object(s));
        };
        tests.append(py::make_tuple(text_object(t.test), name(t.first), name(t.second), t.statistic,
                                    t.df, t.df2, t.p, t.primary));
    }
    for (const study::condition_summary& s : c.conditions) {
        conditions.append(
            py::make_tuple(text_object(s.name), s.mean.n, s.mean.mean, s.mean.low, s.mean.high));
    }
    for (const study::left_out_row& r : c.left_out) {
        // A left-out row holds only an index for its condition, so `rows` must keep the order and
        // length it had when compared.
        left_out.append(py::make_tuple(text_object(r.path), text_object(rows[r.row].condition),
                                       text_object(study::reason_text(r.reason))));
    }
    py::dict out;
    out["tests"] = tests;
    out["conditions"] = conditions;
    out["left_out"] = left_out;
    return out;
}

}  // namespace

void add_comparison(py::module_& m) {
    m.def("compare_rows", &compare_rows, py::arg("rows"),
          "The comparison of study rows (see velmora.compare).");
    m.attr("compare_columns") =
        py::make_tuple("test", "first", "second", "statistic", "df", "df2", "p", "primary");
    m.attr("condition_columns") =
        py::make_tuple("condition", "workbooks", "mean of medians", "95% CI low", "95% CI high");
    m.attr("left_out_columns") = py::make_tuple("path", "condition", "reason");
}

}  // namespace velmora::python
