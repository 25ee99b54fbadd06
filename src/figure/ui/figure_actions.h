// The actions every figure window offers, made alike wherever they appear (the figure windows,
// the 3-D surface): text, tooltip naming the keys, icon of the desktop's theme or a built-in one,
// shortcuts. And the guard that lets those keys reach the window whatever control has focus.
#pragma once

#include <QList>

class QAction;
class QKeyEvent;
class QWidget;

namespace velmora::figure {

enum class figure_action { home, pan, zoom, save, export_data, copy, leave_mode, close };

// A new action of `owner` (added to it, so that its shortcuts work anywhere in the window).
QAction* make_figure_action(QWidget* owner, figure_action which);

// Makes the shortcuts of `window`'s actions work whatever control inside it has the keyboard.
// A number field gives up every figure key (it types no letters, and what Ctrl+C would copy of it
// is of no use); a text field keeps what it types (plain letters, Home, Escape) and Ctrl+C while
// it has a selection, and gives up the other Ctrl keys. Other controls never claim the keys.
void keep_figure_keys(QWidget* window);

// Whether the control `focus` keeps `key` for itself rather than let the window's shortcut run,
// by the rule above.
bool field_keeps_key(const QWidget* focus, const QKeyEvent& key);

}  // namespace velmora::figure
