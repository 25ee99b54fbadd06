/*
 * Reads a whole number out of an entry field, and gives the application state two callbacks that
 * describe a workbook error, one as indented lines and one as a short sentence.
 */
#include "workbook/ui/guards.h"

#include <QLineEdit>
#include <filesystem>

#include "text/field_text.h"
#include "workbook/folder_scan.h"
#include "workbook/workbook.h"

namespace velmora::workbook {

std::optional<long long> safe_int(const QLineEdit* entry) {
    // parse_int trims the blanks and answers none for empty or malformed text itself.
    const QByteArray text = entry->text().toUtf8();
    // The view only points into `text`, so that array must outlive the call.
    const auto value = velmora::text::parse_int(std::string_view(text.constData(), text.size()));
    if (!value) return std::nullopt;
    return static_cast<long long>(*value);
}

void install_error_report(shell::app_state& state) {
    state.report.details = [](std::ostream& out, const std::exception& e) {
        // Any other exception gives null here and adds no lines.
        const auto* wbe = dynamic_cast<const workbook_error*>(&e);
        if (!wbe) return;
        if (!wbe->file().empty()) out << "    file: " << wbe->file() << '\n';
        if (!wbe->sheet().empty()) out << "    sheet: " << wbe->sheet() << '\n';
        if (!wbe->cell().empty()) out << "    cell: " << wbe->cell() << '\n';
    };
    // The status bar has room for the file's name, not for the folders above it.
    state.report.brief = [](const std::exception& e) -> std::string {
        const auto* wbe = dynamic_cast<const workbook_error*>(&e);
        if (!wbe) return {};
        std::string text;
        if (!wbe->file().empty()) {
            text = display_name(std::filesystem::path(wbe->file()).filename().string()) + ": ";
        }
        // A cell is named only along with its sheet: sheet Fit and cell B1 give `sheet "Fit", cell
        // B1: ` before the cause, while a cell without a sheet is left out.
        if (!wbe->sheet().empty()) {
            text += "sheet \"" + wbe->sheet() + "\"";
            if (!wbe->cell().empty()) text += ", cell " + wbe->cell();
            text += ": ";
        }
        return text + wbe->cause();
    };
}

}  // namespace velmora::workbook
