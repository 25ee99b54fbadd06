// The histogram of one fit parameter over the valid pixels, in a figure window of the shared kind
// (same toolbar, same Save): Freedman-Diaconis bins with a spin box to change their number, a
// linear or logarithmic value axis, and N, mean, SD and median under the title.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "figure/ui/view_registry.h"
#include "model/export_model.h"
#include "param_views/param_stats.h"
#include "shell/ui/dialogs.h"

class QCheckBox;
class QCPCurve;
class QCPTextElement;
class QSpinBox;

namespace velmora::figure {
class figure_window;
}

namespace velmora::param_views {

class histogram_view : public QObject, public figure::linked_view {
    Q_OBJECT
public:
    // Draws into `window`, whose child it becomes. `values` are the parameter's finite values.
    histogram_view(figure::figure_window* window, const QString& metric,
                   std::vector<double> values);

    // New values (after the filter changed): the bins go back to the automatic number for the
    // axis shown.
    void set_values(std::vector<double> values);

    const QString& metric() const { return metric_; }
    const std::vector<double>& values() const { return values_; }
    const histogram& shown() const { return shown_; }
    const value_stats& stats() const { return stats_; }
    // The automatic number of bins for the axis shown.
    std::size_t automatic_bins() const;

    QSpinBox* bins_box() const { return bins_box_; }
    QCheckBox* log_box() const { return log_box_; }

    // The view drawn in `window`, or null; for tests and tools, which hold only the window.
    static histogram_view* of(const figure::figure_window* window);

    // The export the values came from, so that a new filter reaches only its own windows.
    void set_source(std::weak_ptr<const model::export_model> shown) { source_ = std::move(shown); }
    std::shared_ptr<const model::export_model> source() const override { return source_.lock(); }
    bool closed() const override;
    // The metric's values over the valid pixels that pass.
    void set_passing(const figure::filter_change& change) override;
    // A histogram marks no pixels.
    void set_picked(const std::vector<fcs::pixel_coord>&) override {}

private:
    value_scale scale() const;
    void reset_bins();
    void redraw();

    figure::figure_window* window_;
    std::weak_ptr<const model::export_model> source_;
    QString metric_;
    std::vector<double> values_;
    value_stats stats_;
    histogram shown_;
    QSpinBox* bins_box_ = nullptr;
    QCheckBox* log_box_ = nullptr;
    QCPCurve* bars_ = nullptr;
    QCPTextElement* summary_ = nullptr;
};

// The text under the title: "N = …   mean = …   SD = …   median = …", numbers as in the status
// bar, and on a log axis how many values it cannot show.
QString histogram_summary(const value_stats& stats, const histogram& h);

// A new window titled "Histogram - <metric>", shown.
figure::figure_window* open_histogram_window(
    const QString& metric, std::vector<double> values,
    const shell::dialog_seam& ask = shell::desktop_dialogs());

}  // namespace velmora::param_views
