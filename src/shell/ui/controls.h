// Reading and writing the main window's controls the way commands see them.
//
// A drop-down list here has a "shown text" that need not be one of its entries: the metric list
// starts showing "Grid Values", and replacing a list's entries leaves what it shows alone. A
// read-only QComboBox cannot show free text, so such text is shown as the placeholder with no
// entry current.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

namespace velmora::shell {

// What the list shows: the current entry, or the free text when no entry is current.
QString shown_text(const QComboBox* box);

// Shows `text`: the first entry equal to it (case-sensitive) becomes current; otherwise no entry
// is current and the text is shown on its own. Keeps the accessible name equal to the shown text.
void set_shown_text(QComboBox* box, const QString& text);

// Shows the entry at `index`, which tells apart entries of the same text.
void set_shown_index(QComboBox* box, int index);

// Replaces the entries and keeps the shown text as it was.
void set_entries(QComboBox* box, const QStringList& entries);

}  // namespace velmora::shell
