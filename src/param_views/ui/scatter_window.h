// One fit parameter against another, one point per valid pixel, in a figure window of the shared
// kind. Points are chosen with a rectangle or a free-hand lasso; the chosen pixels are handed on
// (outlined on the heatmaps, or plotted as curves) through the two callbacks.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fcs/sheet_readers.h"
#include "figure/ui/view_registry.h"
#include "model/export_model.h"
#include "param_views/param_samples.h"
#include "shell/ui/dialogs.h"

class QAction;
class QCheckBox;
class QCPCurve;
class QCPGraph;
class QCPTextElement;
class QLabel;
class QMouseEvent;
class QPushButton;

namespace velmora::figure {
class figure_window;
}

namespace velmora::param_views {

using pixel_list = std::vector<fcs::pixel_coord>;

class scatter_view : public QObject, public figure::linked_view {
    Q_OBJECT
public:
    enum class tool { none, rectangle, lasso };

    // `samples` holds both values of every pixel: `first` goes up, `second` across.
    scatter_view(figure::figure_window* window, const QString& metric, const QString& second,
                 param_samples samples);

    // New samples (after the filter changed). The selection is the user's and stays whole: chosen
    // pixels that are not among the samples count as chosen, and come back with them.
    void set_samples(param_samples samples);

    const QString& metric() const { return metric_; }
    const QString& second_metric() const { return second_; }
    const param_samples& samples() const { return samples_; }
    // Points drawn: those the log axes can show.
    std::size_t shown_count() const;
    const pixel_list& selected() const { return selected_; }

    // Chooses the points inside a rectangle or polygon given in the canvas's widget coordinates,
    // as the mouse would, and reports them.
    void select_rectangle(QPointF a, QPointF b);
    void select_lasso(const QPolygonF& outline);
    void clear_selection();

    // A new selection, also an empty one.
    std::function<void(const pixel_list&)> on_selection;
    // The Plot Selection button.
    std::function<void(const pixel_list&)> on_plot;

    QCheckBox* log_x_box() const { return log_x_box_; }
    QCheckBox* log_y_box() const { return log_y_box_; }
    QPushButton* rectangle_button() const { return rectangle_btn_; }
    QPushButton* lasso_button() const { return lasso_btn_; }
    QPushButton* plot_button() const { return plot_btn_; }
    QLabel* selection_label() const { return selection_label_; }

    // The view drawn in `window`, or null; for tests and tools, which hold only the window.
    static scatter_view* of(const figure::figure_window* window);

    // The export the values came from, so that a new filter reaches only its own windows.
    void set_source(std::weak_ptr<const model::export_model> shown) { source_ = std::move(shown); }
    std::shared_ptr<const model::export_model> source() const override { return source_.lock(); }
    bool closed() const override;
    // Both metrics' values over the valid pixels that pass; the selection stays whole, and those of
    // its pixels the filter leaves out are counted as filtered out.
    void set_passing(const figure::filter_change& change) override;
    // The pixels chosen elsewhere (another scatter plot, a map) become this plot's choice, without
    // being reported back.
    void set_picked(const std::vector<fcs::pixel_coord>& pixels) override;

private:
    tool active_tool() const;
    void set_tool(QPushButton* button);
    void press(QMouseEvent* event);
    void move(QMouseEvent* event);
    void release(QMouseEvent* event);
    void choose(const std::vector<std::size_t>& indices);
    void redraw();
    void show_selection();
    bool drawable(std::size_t i) const;

    figure::figure_window* window_;
    std::weak_ptr<const model::export_model> source_;
    QString metric_;
    QString second_;
    param_samples samples_;
    pixel_list selected_;
    // The pixels the filter lets pass, while it is on.
    std::optional<fcs::valid_pixels> passing_;

    QCPGraph* points_ = nullptr;
    QCPGraph* chosen_ = nullptr;
    QCPCurve* band_ = nullptr;  // the rectangle or lasso while it is drawn
    QCPTextElement* summary_ = nullptr;
    QCheckBox* log_x_box_ = nullptr;
    QCheckBox* log_y_box_ = nullptr;
    QPushButton* rectangle_btn_ = nullptr;
    QPushButton* lasso_btn_ = nullptr;
    QPushButton* plot_btn_ = nullptr;
    QLabel* selection_label_ = nullptr;

    bool dragging_ = false;
    QPolygonF stroke_;
};

// A new window titled "Scatter - <metric> vs <second>", shown.
figure::figure_window* open_scatter_window(
    const QString& metric, const QString& second, param_samples samples,
    const shell::dialog_seam& ask = shell::desktop_dialogs());

}  // namespace velmora::param_views
