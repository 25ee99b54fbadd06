#include "model/export_model.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <mutex>

namespace velmora::model {

namespace {

// A part derived once, by whichever thread asks first; the others wait for it. A derivation that
// throws is not tried again: its error is kept and thrown to every later caller, so that a part
// fails the same way however often it is asked for.
template <class T>
class lazy {
public:
    template <class F>
    const T& get(F&& make) const {
        std::call_once(once_, [&] {
            try {
                value_.emplace(make());
            } catch (...) {
                error_ = std::current_exception();
            }
        });
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }

private:
    mutable std::once_flag once_;
    mutable std::optional<T> value_;
    mutable std::exception_ptr error_;
};

constexpr std::string_view fit_suffix = " - Fit Parameters";

constexpr std::array<group, fcs::group_count> all_groups{group::cf, group::acf1, group::acf2};

pixel_labels make_labels(const workbook::fit_param_table& table) {
    pixel_labels l;
    l.pixels.reserve(table.size());
    for (const auto& entry : table) {
        l.pixels.push_back(entry.first);
        l.x_labels.push_back(entry.first.x);
        l.y_labels.push_back(entry.first.y);
    }
    for (auto* labels : {&l.x_labels, &l.y_labels}) {
        std::sort(labels->begin(), labels->end());
        labels->erase(std::unique(labels->begin(), labels->end()), labels->end());
    }
    const auto rank = [](const std::vector<std::int64_t>& labels, std::int64_t label) {
        return static_cast<std::size_t>(std::lower_bound(labels.begin(), labels.end(), label) -
                                        labels.begin());
    };
    l.column_of.reserve(l.pixels.size());
    l.row_of.reserve(l.pixels.size());
    for (const pixel_coord& p : l.pixels) {
        l.column_of.push_back(rank(l.x_labels, p.x));
        l.row_of.push_back(rank(l.y_labels, p.y));
    }
    return l;
}

}  // namespace

std::string fit_sheet_of(group g) {
    return std::string(fcs::group_name(g)) + std::string(fit_suffix);
}

std::optional<group> group_of_fit_sheet(std::string_view sheet) {
    for (group g : all_groups) {
        if (fit_sheet_of(g) == sheet) return g;
    }
    return std::nullopt;
}

std::vector<std::string> sheets_for(const parts& p) {
    std::vector<std::string> out;
    const auto add = [&](std::string name) {
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    if (p.settings) add(std::string(workbook::settings_sheet));
    if (p.lag_axis) add(std::string(workbook::lag_time_sheet));
    for (group g : all_groups) {
        if (p.fit_groups[static_cast<std::size_t>(g)]) add(fit_sheet_of(g));
    }
    for (const std::string& sheet : p.curve_sheets) add(sheet);
    return out;
}

struct export_model::impl {
    struct group_parts {
        lazy<workbook::col_map> columns;
        lazy<workbook::fit_param_table> table;
        lazy<workbook::valid_pixels> valid;
    };

    mutable std::atomic<std::size_t> reads{0};
    lazy<std::vector<double>> lag_axis;
    lazy<fcs::settings> settings;
    std::array<group_parts, fcs::group_count> groups;
    lazy<pixel_labels> labels;

    // Entries are made under the lock and derived outside it, so that two sheets decode at once.
    mutable std::mutex entries;
    mutable std::map<int, std::unique_ptr<lazy<std::vector<double>>>> columns;
    mutable std::map<std::string, std::unique_ptr<lazy<curve_matrix>>, std::less<>> curves;

    mutable std::mutex filter_lock;
    mutable std::optional<std::pair<workbook::pixel_filter, workbook::col_map>> filter_key;
    mutable std::shared_ptr<const workbook::filter_result> filter_result;

    // Every derivation that walks a sheet goes through here, so that the count is complete.
    template <class F>
    auto read(F&& walk) const {
        reads.fetch_add(1, std::memory_order_relaxed);
        return walk();
    }
};

export_model::export_model(std::shared_ptr<const workbook::workbook> wb)
    : wb_(std::move(wb)), d_(std::make_unique<impl>()) {}

export_model::~export_model() = default;

const std::vector<double>& export_model::lag_axis() const {
    return d_->lag_axis.get(
        [&] { return d_->read([&] { return workbook::read_lag_axis(*wb_); }); });
}

const fcs::settings& export_model::settings() const {
    return d_->settings.get([&] { return d_->read([&] { return fcs::read_settings(*wb_); }); });
}

bool export_model::has_group(group g) const { return wb_->has_sheet(fit_sheet_of(g)); }

const workbook::col_map& export_model::columns(group g) const {
    return d_->groups[static_cast<std::size_t>(g)].columns.get([&] {
        return d_->read([&] {
            // The CF group through the reader the program has always used, with its messages.
            if (g == group::cf) return workbook::get_fit_param_columns(*wb_);
            return workbook::get_fit_param_columns(wb_->sheet_by_name(fit_sheet_of(g)),
                                                   wb_->date1904());
        });
    });
}

const workbook::fit_param_table& export_model::fit_table(group g) const {
    return d_->groups[static_cast<std::size_t>(g)].table.get([&] {
        return d_->read([&] {
            if (g == group::cf) return workbook::build_fit_param_lookup(*wb_);
            return workbook::build_fit_param_lookup(wb_->sheet_by_name(fit_sheet_of(g)));
        });
    });
}

const workbook::valid_pixels& export_model::valid(group g) const {
    return d_->groups[static_cast<std::size_t>(g)].valid.get([&] {
        return d_->read([&] {
            if (g == group::cf) return workbook::build_valid_pixels(*wb_);
            return workbook::build_valid_pixels(wb_->sheet_by_name(fit_sheet_of(g)));
        });
    });
}

const pixel_labels& export_model::labels() const {
    return d_->labels.get([&] { return make_labels(fit_table()); });
}

const std::vector<double>& export_model::column(int column) const {
    lazy<std::vector<double>>* entry = nullptr;
    {
        const std::lock_guard lock(d_->entries);
        auto& slot = d_->columns[column];
        if (!slot) slot = std::make_unique<lazy<std::vector<double>>>();
        entry = slot.get();
    }
    return entry->get([&] {
        const workbook::fit_param_table& table = fit_table();
        std::vector<double> values;
        values.reserve(table.size());
        for (const auto& entry : table)
            values.push_back(workbook::param_value(entry.second, column));
        return values;
    });
}

std::vector<std::string> export_model::param_names() const {
    std::vector<std::string> names;
    for (const auto& entry : columns()) names.push_back(entry.first);
    return names;
}

const std::vector<double>* export_model::param(std::string_view name) const {
    if (const auto col = workbook::column_of(columns(), name)) return &column(*col);
    return nullptr;
}

const curve_matrix& export_model::curves(std::string_view sheet) const {
    lazy<curve_matrix>* entry = nullptr;
    {
        const std::lock_guard lock(d_->entries);
        auto it = d_->curves.find(sheet);
        if (it == d_->curves.end()) {
            it = d_->curves.emplace(std::string(sheet), std::make_unique<lazy<curve_matrix>>())
                     .first;
        }
        entry = it->second.get();
    }
    return entry->get([&] {
        return d_->read([&] { return curve_matrix::decode(*wb_, wb_->sheet_by_name(sheet)); });
    });
}

std::shared_ptr<const workbook::filter_result> export_model::passing(
    const workbook::pixel_filter& filter, const workbook::col_map& columns) const {
    const std::lock_guard lock(d_->filter_lock);
    if (d_->filter_key && d_->filter_key->first == filter && d_->filter_key->second == columns)
        return d_->filter_result;
    auto result = std::make_shared<const workbook::filter_result>(
        workbook::apply_filter(filter, fit_table(), columns, valid()));
    d_->filter_key.emplace(filter, columns);
    d_->filter_result = result;
    return result;
}

std::size_t export_model::sheet_reads() const { return d_->reads.load(std::memory_order_relaxed); }

std::shared_ptr<const export_model> load_export(const std::filesystem::path& file,
                                                const parts& what,
                                                const std::function<bool(double)>& progress) {
    workbook::load_options options;
    options.sheets = sheets_for(what);
    options.progress = progress;
    std::shared_ptr<const workbook::workbook> wb = workbook::load_workbook(file, options);
    return std::make_shared<const export_model>(std::move(wb));
}

}  // namespace velmora::model
