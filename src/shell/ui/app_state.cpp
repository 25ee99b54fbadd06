#include "shell/ui/app_state.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace velmora::shell {

dialog_seam desktop_dialogs() {
    dialog_seam d;
    d.warning = [](QWidget* p, const QString& t, const QString& x) {
        QMessageBox::warning(p, t, x);
    };
    d.error = [](QWidget* p, const QString& t, const QString& x) {
        QMessageBox::critical(p, t, x);
    };
    d.information = [](QWidget* p, const QString& t, const QString& x) {
        QMessageBox::information(p, t, x);
    };
    d.choose_folder = [](QWidget* p) { return QFileDialog::getExistingDirectory(p); };
    d.choose_color = [](QWidget* p, const QString& title) -> std::optional<QColor> {
        QColor c = QColorDialog::getColor(QColor(), p, title);
        if (!c.isValid()) return std::nullopt;
        return c;
    };
    return d;
}

QStringList found_names(const app_state& state) {
    QStringList names;
    names.reserve(static_cast<qsizetype>(state.found.size()));
    for (const found_entry& f : state.found) names.append(f.name);
    return names;
}

const std::filesystem::path* found_path_of(const app_state& state, const QString& name) {
    for (auto f = state.found.rbegin(); f != state.found.rend(); ++f) {
        if (f->name == name) return &f->path;
    }
    return nullptr;
}

int found_index_of(const app_state& state, const std::filesystem::path& file) {
    for (std::size_t i = 0; i < state.found.size(); ++i) {
        if (state.found[i].path == file) return static_cast<int>(i);
    }
    // A dropped file may come by another way to it (a linked folder, a relative path).
    for (std::size_t i = 0; i < state.found.size(); ++i) {
        std::error_code ignored;
        if (std::filesystem::equivalent(state.found[i].path, file, ignored)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace velmora::shell
