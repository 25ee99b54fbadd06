/*
 * Builds a top-level window whose plot takes the spare height above a read-out label, and stores
 * the callback given for read-outs.
 */
#include "curves/figure_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <qcustomplot.h>

namespace velmora::curves {

figure_window::figure_window(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Qt deletes the window once a close is accepted, so it must be created with new and pointers
    // to it dangle afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    plot_ = new QCustomPlot(this);
    readout_label_ = new QLabel(this);
    layout->addWidget(plot_, 1);
    layout->addWidget(readout_label_);
    resize(640, 480);
}

QString figure_window::description() const {
    return QStringLiteral("Figure(%1x%2)").arg(width()).arg(height());
}

void figure_window::set_readout(std::function<QString(double, double)> readout) {
    readout_ = std::move(readout);
}

void figure_window::closeEvent(QCloseEvent* event) { QWidget::closeEvent(event); }

}  // namespace velmora::curves
