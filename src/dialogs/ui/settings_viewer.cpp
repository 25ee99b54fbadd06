#include <QAbstractTableModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScopeGuard>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "dialogs/settings_table.h"
#include "dialogs/ui/commands.h"
#include "fcs/sheet_readers.h"
#include "model/ui/loaded_model.h"
#include "model/ui/select_file.h"
#include "shell/ui/command.h"
#include "workbook/ui/guards.h"

namespace velmora::dialogs {

namespace {

constexpr int column_width = 100;

// Qt's views need a model; this one only hands out the table's text.
class settings_model final : public QAbstractTableModel {
public:
    settings_model(settings_table table, QObject* parent)
        : QAbstractTableModel(parent), table_(std::move(table)) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(table_.rows);
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(table_.columns);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        const std::string_view text = table_.text(static_cast<std::uint32_t>(index.row()),
                                                  static_cast<std::uint32_t>(index.column()));
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole) return {};
        if (orientation == Qt::Horizontal) return QStringLiteral("Col %1").arg(section);
        return section + 1;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

private:
    settings_table table_;
};

// The whole table when it fits the screen, so a short sheet shows without scroll bars; a longer
// or wider one stops at the screen's edge and scrolls, since cells past it would be unreachable.
QSize fitting_size(const QTableView& view, QWidget* window) {
    const int frame = 2 * view.frameWidth();
    const qint64 width = frame + qint64{view.model()->columnCount()} * column_width;
    const qint64 height =
        frame + view.horizontalHeader()->sizeHint().height() +
        qint64{view.model()->rowCount()} * view.verticalHeader()->defaultSectionSize();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() * 9 / 10 : QSize(1200, 800);
    return {static_cast<int>(std::clamp<qint64>(width, 200, room.width())),
            static_cast<int>(std::clamp<qint64>(height, 100, room.height()))};
}

}  // namespace

void show_experimental_settings(shell::app_state& state) {
    if (!model::require_file(state) || !model::require_settings_sheet(state)) return;

    // A window of the main window, so closing the program closes it; deleted on close because
    // each press opens another.
    auto* window = new QWidget(state.ui.window, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("experimental_settings"));
    window->setWindowTitle(QStringLiteral("Experimental Settings"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(400, 200);
    // Shown once sized, so it does not flash at a default size first; shown even if reading
    // fails, as the window is already open by then.
    const auto show = qScopeGuard([window] { window->show(); });

    settings_table table = settings_table_of(model::model_of(state));
    if (table.rows == 0) return;

    auto* view = new QTableView(window);
    view->setObjectName(QStringLiteral("settings_table"));
    view->setModel(new settings_model(std::move(table), view));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setMinimumSectionSize(0);
    view->horizontalHeader()->setDefaultSectionSize(column_width);
    view->setWordWrap(false);
    layout->addWidget(view);
    window->resize(fitting_size(*view, window));
}

}  // namespace velmora::dialogs
