// The comparison of the fit sets of one group: each set's median parameters and share of the
// pixels preferring it, and its agreement with the export's own fit.
#pragma once

#include <QWidget>
#include <functional>

#include "fitview/fit_compare.h"

class QPushButton;
class QTableWidget;

namespace velmora::fitview {

class compare_window : public QWidget {
    Q_OBJECT

public:
    compare_window(const QString& file, const fit_comparison& comparison, QWidget* parent);

    // Shows the preferred model's map (the Grid of the comparison's table).
    std::function<void()> on_map;

    QTableWidget* set_table() const { return sets_; }
    QTableWidget* export_table() const { return versus_; }
    QPushButton* map_button() const { return map_; }

private:
    QTableWidget* sets_ = nullptr;
    QTableWidget* versus_ = nullptr;
    QPushButton* map_ = nullptr;
};

}  // namespace velmora::fitview
