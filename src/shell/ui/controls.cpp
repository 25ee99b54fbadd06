/*
 * Makes a combo box show either a listed entry or free text, and refreshes the accessible name
 * from whichever is shown after each change.
 */
#include "shell/ui/controls.h"

#include <QComboBox>

namespace velmora::shell {

QString shown_text(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentText() : box->placeholderText();
}

void set_shown_text(QComboBox* box, const QString& text) {
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        // Cleared so that earlier free text cannot reappear if the box later loses its current
        // entry.
        box->setPlaceholderText(QString());
        box->setCurrentIndex(index);
    } else {
        box->setPlaceholderText(text);
        box->setCurrentIndex(-1);
    }
    box->setAccessibleName(shown_text(box));
}

void set_shown_index(QComboBox* box, int index) {
    box->setPlaceholderText(QString());
    box->setCurrentIndex(index);
    box->setAccessibleName(shown_text(box));
}

void set_entries(QComboBox* box, const QStringList& entries) {
    // Must be read before clear(), which drops the current entry and its text with it.
    const QString shown = shown_text(box);
    box->clear();
    box->addItems(entries);
    // Filling an empty list makes its first entry current unless told otherwise.
    set_shown_text(box, shown);
}

}  // namespace velmora::shell
