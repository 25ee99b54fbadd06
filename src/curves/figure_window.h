// A top-level window holding one QCustomPlot, with what a scientist expects of a figure window:
// Home, Pan, Zoom to rectangle, wheel zoom about the cursor, Save in the usual image and vector
// formats, and a read-out of the value under the cursor. Used by the correlation figure and by
// the heatmaps. The window deletes itself when closed.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QCustomPlot;
class QLabel;

namespace velmora::curves {

class figure_window : public QWidget {
    Q_OBJECT
public:
    explicit figure_window(QWidget* parent = nullptr);

    QCustomPlot* canvas() const { return plot_; }

    // A short text description such as "Figure(640x480)".
    QString description() const;

    // Text shown in the read-out for plot coordinates (x, y); the default shows "tau=… G=…".
    void set_readout(std::function<QString(double x, double y)> readout);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCustomPlot* plot_ = nullptr;
    QLabel* readout_label_ = nullptr;
    std::function<QString(double, double)> readout_;
};

}  // namespace velmora::curves
