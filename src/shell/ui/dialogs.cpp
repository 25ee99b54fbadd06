/*
 * Fills a dialog_seam with Qt's static modal dialogs, each of which blocks its caller in a nested
 * event loop until the user answers, so other events can run meanwhile.
 */
#include "shell/ui/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace velmora::shell {

dialog_seam desktop_dialogs() {
    // No lambda captures anything, so the seam can be copied and single members replaced freely.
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
        // A cancelled colour dialog returns an invalid colour, which becomes no value here.
        if (!c.isValid()) return std::nullopt;
        return c;
    };
    d.choose_save_file = [](QWidget* p, const QString& caption, const QString& filters) {
        file_choice choice;
        // Qt writes the picked filter through the pointer while the path is the return value.
        choice.path = QFileDialog::getSaveFileName(p, caption, QString(), filters, &choice.filter);
        return choice;
    };
    d.choose_open_file = [](QWidget* p, const QString& caption, const QString& filters) {
        return QFileDialog::getOpenFileName(p, caption, QString(), filters);
    };
    return d;
}

}  // namespace velmora::shell
