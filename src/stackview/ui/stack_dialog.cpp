/*
 * Builds a settings form around a stack's preview, keeps a rectangle on the mean image in step
 * with what is typed, and hands the settings back as a struct. The constructor fills the widgets
 * from the given form and records each line edit and combo box under its label; every later read,
 * enable or redraw finds its widget again by that label. Edits flow through signals connected once
 * everything exists: a list change first updates which fields are enabled, then both lists and
 * fields redraw the region. The correlation itself is left to the callback the opener sets, which
 * reads form() and reports back through show_problem().
 */
#include "stackview/ui/stack_dialog.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "shell/number_format.h"

namespace velmora::stackview {

namespace {

// A string_view need not end in a zero byte, so its length is passed along with the pointer.
QString text_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Keeps the table's order, so an entry's index in the combo box is also its index in the table.
// form() returns that index and update_enabled() looks the choice up with it; sorting or filtering
// here would break both.
template <class Table>
QStringList texts_of(const Table& table) {
    QStringList out;
    for (const auto& c : table) out << text_of(c.text);
    return out;
}

std::string field_text(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

// Points the caller's `form` at the new box's layout, so the add_field and add_list calls that
// follow land in this group until the next call to group().
QGroupBox* group(const QString& title, QFormLayout*& form) {
    auto* box = new QGroupBox(title);
    box->setAccessibleName(title);
    form = new QFormLayout(box);
    form->setContentsMargins(6, 4, 6, 4);
    return box;
}

}  // namespace

stack_dialog::stack_dialog(QWidget* parent, stack_preview preview, const stack_form& f)
    : QDialog(parent), preview_(std::move(preview)), path_(f.path) {
    setObjectName(QStringLiteral("stack_dialog"));
    const QString file = QString::fromStdString(std::filesystem::path(path_).filename().string());
    setWindowTitle(QStringLiteral("Stack - ") + file);
    setAccessibleName(QStringLiteral("Stack"));
    // close() deletes the dialog, so it has to live on the heap, and pointers got from field() or
    // list() die with it.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* middle = new QVBoxLayout;
    QFormLayout* form = nullptr;

    // Taken from the member, as the parameter `preview` has been moved from by now.
    const stack::stack_info& info = preview_.info;
    const QString file_time = info.frame_time
                                  ? QString::fromStdString(shell::number_in_full(*info.frame_time))
                                  : QString();

    left->addWidget(group(QStringLiteral("Frames"), form));
    // A frame time already in the form wins over the one the stack records; with neither, the
    // field starts empty and the tip asks for it.
    add_field(form, QStringLiteral("Frame time (s)"),
              f.frame_time.empty() ? file_time.toStdString() : f.frame_time,
              info.frame_time ? QStringLiteral("The stack records %1 s").arg(file_time)
                              : QStringLiteral("The stack records no frame time: type it"));
    add_field(form, QStringLiteral("First frame"), f.first_frame);
    add_field(form, QStringLiteral("Last frame"), f.last_frame,
              QStringLiteral("Empty: the last of the %1 frames").arg(info.frames));

    left->addWidget(group(QStringLiteral("Region"), form));
    add_field(form, QStringLiteral("Region x"), f.x);
    add_field(form, QStringLiteral("Region y"), f.y);
    add_field(form, QStringLiteral("Region width"), f.width,
              QStringLiteral("Empty: the rest of the frame"));
    add_field(form, QStringLiteral("Region height"), f.height,
              QStringLiteral("Empty: the rest of the frame"));
    add_field(form, QStringLiteral("Binning"), f.binning);
    overlap_ = new QCheckBox(QStringLiteral("Overlapping bins"));
    overlap_->setObjectName(QStringLiteral("overlap"));
    overlap_->setAccessibleName(QStringLiteral("Overlapping bins"));
    overlap_->setChecked(f.overlap);
    form->addRow(overlap_);

    left->addWidget(group(QStringLiteral("Background"), form));
    add_list(form, QStringLiteral("Background"), texts_of(background_choices()), f.background);
    add_field(form, QStringLiteral("Background value"), f.background_value);
    add_field(form, QStringLiteral("Dark stack"), f.dark_stack,
              QStringLiteral("The path of a dark stack, whose per-pixel mean is taken off"));
    choose_dark_ = new QPushButton(QStringLiteral("C&hoose..."));
    choose_dark_->setObjectName(QStringLiteral("choose_dark_btn"));
    choose_dark_->setAccessibleName(QStringLiteral("Choose dark stack"));
    choose_dark_->setToolTip(QStringLiteral("Choose the dark stack's file (Alt+H)"));
    // The callback is looked up at the click, so the opener may set it after construction; until
    // then the button does nothing. An empty answer leaves the path already typed as it was.
    connect(choose_dark_, &QPushButton::clicked, this, [this] {
        if (!choose_file) return;
        const QString chosen = choose_file(QStringLiteral("Open a dark stack"));
        if (!chosen.isEmpty()) field(QStringLiteral("Dark stack"))->setText(chosen);
    });
    form->addRow(QString(), choose_dark_);

    middle->addWidget(group(QStringLiteral("Bleach correction"), form));
    add_list(form, QStringLiteral("Bleach correction"), texts_of(bleach_choices()), f.bleach);
    add_field(form, QStringLiteral("Order"), f.order);
    add_field(form, QStringLiteral("Window (frames)"), f.window);
    add_field(form, QStringLiteral("Segments"), f.segments);

    middle->addWidget(group(QStringLiteral("Correlator"), form));
    add_field(form, QStringLiteral("P"), f.p);
    add_field(form, QStringLiteral("Q"), f.q);
    add_list(form, QStringLiteral("Normalisation"), texts_of(normalisation_choices()), f.norm);
    add_field(form, QStringLiteral("CCF dx"), f.ccf_dx,
              QStringLiteral("Spatial cross-correlation distance, in binned pixels"));
    add_field(form, QStringLiteral("CCF dy"), f.ccf_dy);
    add_list(form, QStringLiteral("Channels"), texts_of(channel_choices()), f.channels);
    add_field(form, QStringLiteral("Shift x"), f.shift_x,
              QStringLiteral("Of the second channel's half, in camera pixels"));
    add_field(form, QStringLiteral("Shift y"), f.shift_y);

    // Qt reads a single & in a group title as a shortcut marker; the doubled one shows as one &.
    middle->addWidget(group(QStringLiteral("N&&B and trace"), form));
    add_field(form, QStringLiteral("Camera offset"), f.camera_offset);
    add_field(form, QStringLiteral("S factor"), f.s_factor);
    add_field(form, QStringLiteral("Trace x"), f.trace_x,
              QStringLiteral("A correlated pixel whose intensity trace is drawn; empty: none"));
    add_field(form, QStringLiteral("Trace y"), f.trace_y);

    auto* right = new QVBoxLayout;
    right->addWidget(group(QStringLiteral("Optics"), form));
    add_field(form, QStringLiteral("Pixel size (um)"), f.pixel_size);
    add_field(form, QStringLiteral("Magnification"), f.magnification);
    add_field(form, QStringLiteral("NA"), f.na);
    add_field(form, QStringLiteral("Wavelength 1 (nm)"), f.lambda1);
    add_field(form, QStringLiteral("Wavelength 2 (nm)"), f.lambda2);
    add_field(form, QStringLiteral("PSF factor 1"), f.sigma1);
    add_field(form, QStringLiteral("PSF factor 2"), f.sigma2);

    // The mean image, with the region over it.
    plot_ = new QCustomPlot;
    plot_->setObjectName(QStringLiteral("stack_mean_image"));
    plot_->setAccessibleName(QStringLiteral("mean image"));
    plot_->setMinimumSize(260, 260);
    // A new row 0 pushes the axes down a row and makes room for the title above them.
    plot_->plotLayout()->insertRow(0);
    plot_->plotLayout()->addElement(
        0, 0,
        new QCPTextElement(plot_, QStringLiteral("Mean of the first %1 of %2 frames")
                                      .arg(preview_.frames_used)
                                      .arg(info.frames)));
    // The plot owns the map, as it does the title and the rectangle below, so none of them is
    // deleted here.
    auto* map = new QCPColorMap(plot_->xAxis, plot_->yAxis);
    const int w = static_cast<int>(info.width), h = static_cast<int>(info.height);
    map->data()->setSize(w, h);
    // The map's range runs between the centres of its outer cells, not their edges: 128 columns
    // span 0 to 127, which puts pixel x at coordinate x.
    map->data()->setRange(QCPRange(0, std::max(0, w - 1)), QCPRange(0, std::max(0, h - 1)));
    // The mean is stored row by row: in a stack 128 wide, pixel x = 3, y = 2 is element 2 * 128 +
    // 3 = 259.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            map->data()->setCell(x, y, preview_.mean[static_cast<std::size_t>(y) * info.width + x]);
    }
    map->setGradient(QCPColorGradient::gpGrayscale);
    // Has to follow the filling of the cells: true takes the grey scale's limits afresh from the
    // values they hold now.
    map->rescaleDataRange(true);
    // Half a pixel beyond the outer centres, so that the border pixels show whole: 128 columns
    // give -0.5 to 127.5.
    plot_->xAxis->setRange(-0.5, w - 0.5);
    plot_->yAxis->setRange(-0.5, h - 0.5);
    plot_->yAxis->setRangeReversed(true);  // row 0 at the top, as the camera shows it
    region_ = new QCPItemRect(plot_);
    region_->setPen(QPen(QColor(255, 200, 0), 2));
    right->addWidget(plot_, 1);

    columns->addLayout(left);
    columns->addLayout(middle);
    columns->addLayout(right, 1);

    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("stack_problem"));
    problem_->setAccessibleName(QStringLiteral("stack problem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000;"));
    problem_->setWordWrap(true);
    problem_->hide();

    auto* buttons = new QDialogButtonBox;
    correlate_ = buttons->addButton(QStringLiteral("C&orrelate"), QDialogButtonBox::AcceptRole);
    correlate_->setObjectName(QStringLiteral("correlate_btn"));
    correlate_->setAccessibleName(QStringLiteral("Correlate"));
    correlate_->setToolTip(QStringLiteral("Correlate every pixel of the region (Alt+O)"));
    QPushButton* close = buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close_btn"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setToolTip(QStringLiteral("Close the dialog; the export loaded stays (Alt+C)"));
    // Nothing here closes the dialog after a click, so the settings stay for another run and
    // show_problem() has a place to write.
    connect(correlate_, &QPushButton::clicked, this, [this] {
        if (on_correlate) on_correlate();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    // Installing the outer layout on the dialog makes it the parent of all the widgets added so
    // far, which were created without one.
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(columns, 1);
    outer->addWidget(problem_);
    outer->addWidget(buttons);

    // Connected only now, since update_region() reads fields from several groups and draws on the
    // plot; a signal during the filling above would meet widgets not yet made. Every field is
    // connected, also those that do not move the rectangle.
    for (const auto& [label, e] : fields_)
        connect(e, &QLineEdit::textChanged, this, [this] { update_region(); });
    connect(overlap_, &QCheckBox::toggled, this, [this] { update_region(); });
    for (const auto& [label, box] : lists_) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            update_enabled();
            update_region();
        });
    }
    // Signals report changes only, so the starting state has to be applied by hand once.
    update_enabled();
    update_region();
}

// The label is the row's caption, the object name and the key for field() at once. Renaming one
// means changing the same text in form(), update_enabled() and update_region().
QLineEdit* stack_dialog::add_field(QFormLayout* form, const QString& label, const std::string& text,
                                   const QString& tip) {
    auto* e = new QLineEdit(QString::fromStdString(text));
    e->setAccessibleName(label);
    e->setObjectName(label);
    if (!tip.isEmpty()) e->setToolTip(tip);
    e->setMaximumWidth(110);
    form->addRow(label, e);
    fields_.emplace_back(label, e);
    return e;
}

QComboBox* stack_dialog::add_list(QFormLayout* form, const QString& label,
                                  const QStringList& entries, std::size_t current) {
    auto* box = new QComboBox;
    box->addItems(entries);
    // An index past the end picks the last entry: with 3 entries, 7 becomes 2.
    box->setCurrentIndex(static_cast<int>(std::min<std::size_t>(current, entries.size() - 1)));
    box->setAccessibleName(label);
    box->setObjectName(label);
    form->addRow(label, box);
    lists_.emplace_back(label, box);
    return box;
}

// A linear search for the exact label, null when there is none. The calls within this class use
// the result unchecked, so their labels must match those given to add_field().
QLineEdit* stack_dialog::field(const QString& label) const {
    for (const auto& [name, e] : fields_) {
        if (name == label) return e;
    }
    return nullptr;
}

QComboBox* stack_dialog::list(const QString& label) const {
    for (const auto& [name, box] : lists_) {
        if (name == label) return box;
    }
    return nullptr;
}

// Only collects: texts are trimmed but neither parsed nor checked, and disabled fields are read
// like the others, so whoever uses the form must go by the chosen entries.
stack_form stack_dialog::form() const {
    stack_form f;
    f.path = path_;
    const auto text = [this](const char* label) {
        return field_text(field(QString::fromUtf8(label)));
    };
    // A combo box with nothing selected reports -1, which would turn into a huge index; it counts
    // as the first entry instead.
    const auto index = [this](const char* label) {
        return static_cast<std::size_t>(
            std::max(0, list(QString::fromUtf8(label))->currentIndex()));
    };
    f.frame_time = text("Frame time (s)");
    f.first_frame = text("First frame");
    f.last_frame = text("Last frame");
    f.x = text("Region x");
    f.y = text("Region y");
    f.width = text("Region width");
    f.height = text("Region height");
    f.binning = text("Binning");
    f.overlap = overlap_->isChecked();
    f.background = index("Background");
    f.background_value = text("Background value");
    f.dark_stack = text("Dark stack");
    f.bleach = index("Bleach correction");
    f.order = text("Order");
    f.window = text("Window (frames)");
    f.segments = text("Segments");
    f.p = text("P");
    f.q = text("Q");
    f.norm = index("Normalisation");
    f.ccf_dx = text("CCF dx");
    f.ccf_dy = text("CCF dy");
    f.channels = index("Channels");
    f.shift_x = text("Shift x");
    f.shift_y = text("Shift y");
    f.camera_offset = text("Camera offset");
    f.s_factor = text("S factor");
    f.pixel_size = text("Pixel size (um)");
    f.magnification = text("Magnification");
    f.na = text("NA");
    f.lambda1 = text("Wavelength 1 (nm)");
    f.lambda2 = text("Wavelength 2 (nm)");
    f.sigma1 = text("PSF factor 1");
    f.sigma2 = text("PSF factor 2");
    f.trace_x = text("Trace x");
    f.trace_y = text("Trace y");
    return f;
}

void stack_dialog::show_problem(const QString& text) {
    problem_->setText(text);
    problem_->setVisible(!text.isEmpty());
}

// isVisible() is true only while the dialog itself is shown too, so a text set before that reads
// as empty here.
QString stack_dialog::problem() const {
    return problem_->isVisible() ? problem_->text() : QString();
}

// Enables just the fields that the chosen entries use, by the flags of the choice tables. A
// disabled field keeps its text, so switching back brings the old value up again.
void stack_dialog::update_enabled() {
    const auto& bg = background_choices()[static_cast<std::size_t>(
        std::max(0, list(QStringLiteral("Background"))->currentIndex()))];
    field(QStringLiteral("Background value"))->setEnabled(bg.needs_value);
    field(QStringLiteral("Dark stack"))->setEnabled(bg.needs_file);
    choose_dark_->setEnabled(bg.needs_file);
    const auto& bl = bleach_choices()[static_cast<std::size_t>(
        std::max(0, list(QStringLiteral("Bleach correction"))->currentIndex()))];
    field(QStringLiteral("Order"))->setEnabled(bl.needs_order);
    field(QStringLiteral("Window (frames)"))->setEnabled(bl.needs_window);
    field(QStringLiteral("Segments"))->setEnabled(bl.needs_segments);
    // Entry 0 is the single-channel case; any other entry opens the second channel's shift and
    // optics.
    const bool two = list(QStringLiteral("Channels"))->currentIndex() > 0;
    field(QStringLiteral("Shift x"))->setEnabled(two);
    field(QStringLiteral("Shift y"))->setEnabled(two);
    field(QStringLiteral("Wavelength 2 (nm)"))->setEnabled(two);
    field(QStringLiteral("PSF factor 2"))->setEnabled(two);
}

void stack_dialog::update_region() {
    // The region as the fields give it; one that does not read yet is drawn as the whole frame
    // would be, and Correlate says what is wrong.
    const stack::stack_info& info = preview_.info;
    // An empty or unreadable text gives the fallback, so half-typed input never stops the drawing.
    const auto number = [this](const char* label, double fallback) {
        bool ok = false;
        const double v = field(QString::fromUtf8(label))->text().trimmed().toDouble(&ok);
        return ok ? v : fallback;
    };
    const double x = number("Region x", 0), y = number("Region y", 0);
    // With the channels split, an empty width or height reaches only to the end of the first half:
    // 512 columns under entry 1 leave 256, so x = 56 gives a width of 200. The max keeps the size
    // from going negative when x or y lies beyond that side.
    double side_w = info.width, side_h = info.height;
    const int split = list(QStringLiteral("Channels"))->currentIndex();
    if (split == 1) side_w = info.width / 2;
    if (split == 2) side_h = info.height / 2;
    const double w = number("Region width", std::max(0.0, side_w - x));
    const double h = number("Region height", std::max(0.0, side_h - y));
    // Pixel centres lie on whole numbers, so the edges are moved by half a pixel: x = 10 and width
    // 20 draw from 9.5 to 29.5, round pixels 10 to 29. Typed values are not clipped to the frame.
    region_->topLeft->setCoords(x - 0.5, y - 0.5);
    region_->bottomRight->setCoords(x + w - 0.5, y + h - 0.5);
    plot_->replot();
}

}  // namespace velmora::stackview
