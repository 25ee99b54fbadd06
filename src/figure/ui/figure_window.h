// A top-level window holding one QCustomPlot, with what a scientist expects of a figure window:
// Home, Pan, Zoom to rectangle, wheel zoom about the cursor, Save in the usual image and vector
// formats, Export Data of the numbers behind the figure, Copy of the figure as an image, and a
// read-out of the value under the cursor; every action with an icon of the desktop's theme (or a
// built-in one), a tooltip and a keyboard shortcut. Used by the correlation figure, the heatmaps
// and every other figure. The window deletes itself when closed.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "data_export/table.h"
#include "shell/ui/dialogs.h"

class QAction;
class QImage;
class QCPAxis;
class QCustomPlot;
class QLabel;
class QTimer;
class QToolBar;

namespace velmora::figure {

// What the Save button's file chooser answered; an empty path means the user cancelled.
struct save_choice {
    QString path;
    QString format;  // one of figure_formats(), from the filter the user picked
};

// A kind of file Export Data writes: the file-dialog filter, the extension added to a name without
// one, the other extensions it accepts, and the writer, which throws on failure. The writers of
// data_export (save_csv, save_float_tiff) write whole files or none, as every writer here should.
struct data_format {
    QString filter;     // "CSV table (*.csv)"
    QString extension;  // "csv"
    QStringList also;   // further extensions of the same kind, such as "tiff"
    std::function<void(const std::filesystem::path&)> write;
};

// The file chooser and error report of a window's Save and Export Data.
using file_chooser = std::function<save_choice(QWidget* parent, const QString& filters)>;
using error_report =
    std::function<void(QWidget* parent, const QString& title, const QString& text)>;

// The desktop's file dialogs (the save dialog says what save_note() of a figure_window parent
// says) and message box: what the seams above are set to until a test replaces them.
save_choice desktop_save_chooser(QWidget* parent, const QString& filters);
save_choice desktop_data_chooser(QWidget* parent, const QString& filters);
void desktop_error_report(QWidget* parent, const QString& title, const QString& text);
// The same questions asked through `ask`.
file_chooser save_chooser(const shell::dialog_seam& ask);
file_chooser data_chooser(const shell::dialog_seam& ask);

// Export Data's CSV format of the table that `make` returns when asked.
data_format csv_format(std::function<data_export::table()> make);

// Runs Export Data for `parent` over `formats`: asks `choose` for a file, writes it in the format
// that a typed extension names (the chosen filter's when it writes that extension too), else the
// chosen filter's, else the first (adding its extension to a name without one), and reports a
// failure through `report` titled "Export failed". Does nothing without formats or when the user
// cancels.
void export_data_as(QWidget* parent, const std::vector<data_format>& formats,
                    const file_chooser& choose, const error_report& report);

// The format Save writes: one of `formats` that the typed name ends in, else the chosen one, else
// the first.
QString chosen_format(const save_choice& choice, const std::vector<QString>& formats);

class figure_window : public QWidget {
    Q_OBJECT
public:
    explicit figure_window(QWidget* parent = nullptr);

    QCustomPlot* canvas() const { return plot_; }

    // A short text description such as "Figure(640x480)".
    QString description() const;

    // Text shown in the read-out for plot coordinates (x, y); the default shows "x=… y=…".
    void set_readout(std::function<QString(double x, double y)> readout);

    // True from the moment the user closes the window; the object itself goes a little later.
    bool closed() const { return closed_; }

    // Records the current axis ranges as the view Home returns to. Without one, Home fits the
    // axes to the data.
    void remember_home();
    void go_home();

    // How long the view must rest after a wheel turn, a drag or Home before its lines are drawn
    // exactly again; until then they are shown from the last exact drawing (see curve_layer).
    static constexpr int settle_ms = 200;

    // The file chooser and error report of Save, replaceable so that tests answer them. The
    // defaults are the desktop's file dialog and message box.
    file_chooser choose_save_file;
    error_report report_error;

    // Runs the Save button: asks for a file and writes the figure there.
    void save();

    // What Export Data writes: a CSV file of the table that `make` returns when asked, then the
    // further formats added. Without any, Export Data is disabled.
    void set_data_table(std::function<data_export::table()> make);
    void add_data_format(data_format format);
    const std::vector<data_format>& data_formats() const { return data_formats_; }

    // The file chooser of Export Data, replaceable like choose_save_file.
    file_chooser choose_data_file;

    // Whether the figure holds any numbers to export; unset counts as yes. Without any, Export
    // Data says so through report_error and asks for no file.
    std::function<bool()> has_data;

    // Runs Export Data: asks for a file and writes the figure's data there in the chosen format;
    // a typed extension of a known format wins over the chosen filter, unless the chosen format
    // writes that extension too.
    void export_data();

    // Puts the figure on the clipboard as an image, at its size on screen.
    void copy_image();

    // What the file chooser of Save adds to its caption about the figure (for instance that
    // vector formats will hold its curves as one image); empty when there is nothing to say.
    QString save_note() const { return save_note_ ? save_note_() : QString(); }
    void set_save_note(std::function<QString()> note) { save_note_ = std::move(note); }

    QAction* home_action() const { return home_; }
    QAction* pan_action() const { return pan_; }
    QAction* zoom_action() const { return zoom_; }
    QAction* save_action() const { return save_; }
    QAction* export_action() const { return export_; }
    QAction* copy_action() const { return copy_; }
    QAction* close_action() const { return close_; }
    QAction* leave_mode_action() const { return leave_mode_; }
    QLabel* readout_label() const { return readout_label_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void set_drag_mode();
    void show_readout(const QPoint& pos);
    // The view starts moving: lines are shown from their last picture until it settles.
    void view_moves();
    // The view has come to rest: draw it exactly.
    void view_settles();

    struct axis_view {
        QCPAxis* axis;
        double lower, upper;
    };

    QCustomPlot* plot_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* home_ = nullptr;
    QAction* pan_ = nullptr;
    QAction* zoom_ = nullptr;
    QAction* save_ = nullptr;
    QAction* export_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* close_ = nullptr;
    QAction* leave_mode_ = nullptr;
    std::vector<data_format> data_formats_;
    QLabel* readout_label_ = nullptr;
    std::function<QString(double, double)> readout_;
    std::function<QString()> save_note_;
    std::vector<axis_view> home_view_;
    bool closed_ = false;
    QTimer* settle_ = nullptr;
};

// The formats Save offers, in the order of its filter list: "png", "jpg", "bmp", "pdf", "svg",
// "ps", "eps".
const std::vector<QString>& figure_formats();

// The file-dialog filter list, one entry per format of figure_formats().
QString figure_filters();

// The format whose filter text is `filter`, or empty.
QString format_of_filter(const QString& filter);

// Writes the plot to `path` as `format` (one of figure_formats(), or "jpeg") at the plot's size on
// screen, adding the format's extension when the path lacks it, and returns the path written.
// PDF, SVG, PostScript and EPS stay vector. The file is drawn whole in memory and written through
// a temporary file beside it (data_export::replace_file): it is complete, or an earlier file of
// that name stays as it was. Throws std::runtime_error "cannot save the figure to <path>:
// <cause>", the same words for every format.
QString save_figure(QCustomPlot* plot, QString path, QString format);

// The raster formats ("png", "jpg", "bmp"), for figures that exist only as an image, and their
// file-dialog filters.
const std::vector<QString>& image_formats();
QString image_filters();

// Writes `image` as save_figure writes a raster format, with the same failures.
QString save_image(const QImage& image, QString path, QString format);

// A number in a read-out or a tooltip of a figure, with `digits` significant digits
// (shell::number_to_digits): the one way a figure shows the numbers under the cursor.
QString readout_number(double value, int digits = 4);

// Every figure window is made here: named for tests and screen readers (`object_name`, the
// window title as its accessible name), and asking its Save and Export Data questions and
// reporting their failures through `ask`. Owned by the caller until shown.
std::unique_ptr<figure_window> make_figure_window(
    const QString& object_name, const QString& title,
    const shell::dialog_seam& ask = shell::desktop_dialogs());

}  // namespace velmora::figure
