// The figures of the further sheets of an export, reached through the main window's More button:
// the diffusion law with a refit over the points the user picks, D against binning per PSF
// factor, and a heatmap per dCCF direction. Each is a figure window of the shared kind.
#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "fcs/diffusion_law.h"
#include "fcs/further_sheets.h"
#include "further_figures/sheet_figures.h"
#include "shell/ui/app_state.h"
#include "shell/ui/dialogs.h"

class QCheckBox;
class QCPErrorBars;
class QCPGraph;
class QCPTextElement;
class QMenu;

namespace velmora::figure {
class figure_window;
}

namespace velmora::further_figures {

// The diffusion-law figure's state, a child of its window: which points the refit uses. A click
// on a point or its box in the strip toggles it, and the refit line and text follow at once.
class law_view : public QObject {
    Q_OBJECT
public:
    law_view(figure::figure_window* window, fcs::diffusion_law_table law);
    static law_view* of(const figure::figure_window* window);

    void set_used(std::size_t point, bool used);
    void toggle(std::size_t point);
    const fcs::diffusion_law_table& law() const { return law_; }
    const std::vector<bool>& used() const { return used_; }
    const std::optional<fcs::line_fit>& refit() const { return refit_; }
    QCheckBox* point_box(std::size_t point) const;
    QString stored_text() const;
    QString refit_text() const;

private:
    void redraw();
    // Widens the view to the stored and refitted lines' ends where a refit has run out of it.
    void keep_lines_in_view();

    figure::figure_window* window_;
    fcs::diffusion_law_table law_;
    std::vector<bool> used_;
    std::optional<fcs::line_fit> refit_;
    std::vector<QCheckBox*> boxes_;
    QCPGraph* points_ = nullptr;
    QCPGraph* left_out_ = nullptr;
    QCPGraph* stored_line_ = nullptr;
    QCPGraph* refit_line_ = nullptr;
    QCPTextElement* stored_ = nullptr;
    QCPTextElement* refit_label_ = nullptr;
    bool home_set_ = false;
};

// A new diffusion-law window: Time against Aeff with SD error bars, the stored fit line and the
// refit over the stored fit's points; `file` names the workbook in the title.
figure::figure_window* open_law_window(fcs::diffusion_law_table law, const QString& file,
                                       const shell::dialog_seam& ask = shell::desktop_dialogs());

// A new PSF window: D against binning with SD error bars, one line per PSF factor.
figure::figure_window* open_psf_window(const fcs::psf_table& psf, const QString& file,
                                       const shell::dialog_seam& ask = shell::desktop_dialogs());

// Opens the figure of one More entry for the loaded workbook, with its trace line.
void open_more_entry(shell::app_state& state, const more_entry& entry);

// The More button: a menu of the figures of the further sheets the loaded workbook holds, or a
// message that it holds none.
void open_more(shell::app_state& state);

// The menu the More button showed last, or null.
QMenu* more_menu(const shell::app_state& state);

}  // namespace velmora::further_figures
