#include "figure/ui/figure_actions.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <initializer_list>

// The built-in icons live in a resource of the static UI library, which the linker keeps only when
// asked to by name.
static void load_figure_icons() { Q_INIT_RESOURCE(figure_icons); }

namespace velmora::figure {

namespace {

// The first icon of the desktop's theme among `names` (the freedesktop name first, then those of
// the big themes), else the built-in drawing, so that no button is ever blank.
QIcon themed_icon(std::initializer_list<const char*> names, const char* builtin) {
    for (const char* name : names) {
        if (QIcon::hasThemeIcon(QLatin1String(name))) return QIcon::fromTheme(QLatin1String(name));
    }
    return QIcon(QStringLiteral(":/figure_icons/%1.svg").arg(QLatin1String(builtin)));
}

// The tooltip names the shortcuts, so that they can be found without a manual.
struct action_spec {
    figure_action which;
    const char* object_name;
    const char* text;
    const char* tip;
    std::initializer_list<const char*> theme_icons;
    const char* builtin_icon;  // empty: none (actions kept off the toolbar)
    std::initializer_list<QKeyCombination> keys;
};

const action_spec kActions[] = {
    {figure_action::home,
     "home_action",
     "Home",
     "Back to the full view",
     {"go-home"},
     "home",
     {QKeyCombination(Qt::Key_Home), QKeyCombination(Qt::Key_H)}},
    {figure_action::pan,
     "pan_action",
     "Pan",
     "Drag to move the view",
     {"transform-move", "object-move"},
     "pan",
     {QKeyCombination(Qt::Key_P)}},
    {figure_action::zoom,
     "zoom_action",
     "Zoom",
     "Drag a rectangle to zoom into",
     {"zoom-select", "zoom-in"},
     "zoom",
     {QKeyCombination(Qt::Key_Z)}},
    {figure_action::save,
     "save_action",
     "Save",
     "Save the figure to a file",
     {"document-save"},
     "save",
     {Qt::CTRL | Qt::Key_S}},
    {figure_action::export_data,
     "export_action",
     "Export Data...",
     "Save the numbers behind the figure to a file",
     {"document-export", "x-office-spreadsheet"},
     "export_data",
     {Qt::CTRL | Qt::Key_E}},
    {figure_action::copy,
     "copy_action",
     "Copy",
     "Copy the figure as an image",
     {"edit-copy"},
     "copy",
     {Qt::CTRL | Qt::Key_C}},
    {figure_action::leave_mode,
     "leave_mode_action",
     "Leave Pan or Zoom",
     "Leave pan or zoom mode",
     {},
     "",
     {QKeyCombination(Qt::Key_Escape)}},
    {figure_action::close,
     "close_action",
     "Close",
     "Close the window",
     {"window-close"},
     "",
     {Qt::CTRL | Qt::Key_W}},
};

const action_spec& spec_of(figure_action which) {
    for (const action_spec& spec : kActions) {
        if (spec.which == which) return spec;
    }
    return kActions[0];
}

// What a control does with the keyboard.
enum class field_kind { none, number, text };

field_kind kind_of(const QWidget* w) {
    // The focus may sit on a spin box's own line edit; the spin box decides.
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox*>(p)) return field_kind::number;
        if (p->isWindow()) break;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        return combo->isEditable() ? field_kind::text : field_kind::none;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        return edit->isReadOnly() ? field_kind::none : field_kind::text;
    }
    if (qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w)) {
        return field_kind::text;
    }
    return field_kind::none;
}

bool has_selection(const QWidget* w) {
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) w = combo->lineEdit();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->hasSelectedText();
    if (const auto* edit = qobject_cast<const QTextEdit*>(w)) {
        return edit->textCursor().hasSelection();
    }
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(w)) {
        return edit->textCursor().hasSelection();
    }
    return false;
}

// Watches the key claims of the controls of one window: a control that would swallow a figure
// key as typing is told that the key is not its to take.
class key_guard : public QObject {
public:
    explicit key_guard(QWidget* window) : QObject(window), window_(window) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!window_ || w == window_ || w->window() != window_) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!is_figure_key(*key) || field_keeps_key(w, *key)) return false;
        // Not accepted: the key goes to the window's shortcut, not to the control.
        key->ignore();
        return true;
    }

private:
    bool is_figure_key(const QKeyEvent& key) const {
        const QKeySequence pressed(key.keyCombination());
        for (const QAction* action : window_->actions()) {
            if (!action->isEnabled()) continue;
            for (const QKeySequence& s : action->shortcuts()) {
                if (s == pressed) return true;
            }
        }
        return false;
    }

    QPointer<QWidget> window_;
};

}  // namespace

QAction* make_figure_action(QWidget* owner, figure_action which) {
    load_figure_icons();
    const action_spec& spec = spec_of(which);
    auto* action = new QAction(QString::fromUtf8(spec.text), owner);
    action->setObjectName(QLatin1String(spec.object_name));
    if (*spec.builtin_icon) action->setIcon(themed_icon(spec.theme_icons, spec.builtin_icon));
    QList<QKeySequence> keys;
    for (QKeyCombination k : spec.keys) keys << QKeySequence(k);
    action->setShortcuts(keys);
    QStringList names;
    for (const QKeySequence& k : keys) names << k.toString(QKeySequence::NativeText);
    QString tip = QString::fromUtf8(spec.tip);
    if (!names.isEmpty()) tip += QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")));
    action->setToolTip(tip);
    action->setStatusTip(QString::fromUtf8(spec.tip));
    owner->addAction(action);
    return action;
}

bool field_keeps_key(const QWidget* focus, const QKeyEvent& key) {
    switch (kind_of(focus)) {
        case field_kind::none:
        case field_kind::number:
            return false;
        case field_kind::text:
            break;
    }
    const Qt::KeyboardModifiers chords =
        key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (chords == Qt::NoModifier) return true;
    if (key.keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_C)) {
        return has_selection(focus);
    }
    return false;
}

void keep_figure_keys(QWidget* window) {
    if (window && qApp) new key_guard(window);
}

}  // namespace velmora::figure
