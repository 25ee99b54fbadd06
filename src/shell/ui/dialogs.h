// Every modal question the program asks and every message box it shows goes through a
// dialog_seam, so that tests answer them without a person or a timer: the commands through
// app_state::ask, and the windows they open through the seam they are given.
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace velmora::shell {

// What a save dialog answered: an empty path means the user cancelled; `filter` is the file
// filter the user picked.
struct file_choice {
    QString path;
    QString filter;
};

struct dialog_seam {
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> error;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    // An empty result means the user cancelled.
    std::function<QString(QWidget* parent)> choose_folder;
    // No value means the user cancelled.
    std::function<std::optional<QColor>(QWidget* parent, const QString& title)> choose_color;
    // A file to write, among `filters` ("CSV table (*.csv);;...").
    std::function<file_choice(QWidget* parent, const QString& caption, const QString& filters)>
        choose_save_file;
    // A file to read, among `filters`; an empty result means the user cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filters)>
        choose_open_file;
};

// The real dialogs of the desktop: the only place that opens them.
dialog_seam desktop_dialogs();

}  // namespace velmora::shell
