// Saving a figure in the formats Save offers. Vector formats are painted straight from the plot's
// layers, never from its screen buffer, so they stay sharp at any zoom.
#include <poppler-qt6.h>
#include <qcustomplot.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <stdexcept>
#include <string_view>

#include "data_export/safe_file.h"
#include "data_export/table.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"

namespace velmora::figure {

namespace {

// The name is the lower-case form that checked_path compares against; the filter is the text the
// file dialog shows and hands back. format_of_filter compares that text exactly, so both must come
// from the same row.
struct format_info {
    const char* name;
    const char* filter;
};

// The order is that of the dialog's filter list, and the first row, png, is what chosen_format
// falls back to. A new row also needs a branch in save_figure, whose last branch takes what is
// left for PostScript.
constexpr format_info kFormats[] = {
    {"png", "PNG image (*.png)"},
    {"jpg", "JPEG image (*.jpg *.jpeg)"},
    {"bmp", "BMP image (*.bmp)"},
    {"pdf", "PDF document (*.pdf)"},
    {"svg", "SVG image (*.svg)"},
    {"ps", "PostScript (*.ps)"},
    {"eps", "Encapsulated PostScript (*.eps)"},
};

// Both texts go into a single arg() call, so a path that itself contains "%2" is not mistaken for
// a placeholder.
[[noreturn]] void fail(const QString& path, const QString& cause) {
    throw std::runtime_error(
        QStringLiteral("cannot save the figure to %1: %2").arg(path, cause).toStdString());
}

// QSize::isEmpty is true when either side is zero or less. Such a plot is drawn at 640 by 480, the
// size figure_window opens at, because a page or pixmap without area could hold nothing.
QSize export_size(const QCustomPlot* plot) {
    const QSize size = plot->viewport().size();
    return size.isEmpty() ? QSize(640, 480) : size;
}

// Paints the plot on a device whose page is `size` points. Fonts are sized for the resolution of
// the screen, so the window transform keeps text, lines and page in the proportions shown.
void paint_vector(QCustomPlot* plot, QPaintDevice* device, const QSize& size, const QString& path) {
    QCPPainter painter;
    if (!painter.begin(device)) fail(path, QStringLiteral("the page cannot be painted"));
    // setMode switches on one flag at a time, so the second call keeps the first. Without
    // pmNoCaching the axis labels could come from cached pixmaps and end up as bitmaps in a vector
    // file.
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    // Maps plot pixels to the whole page whatever the device's resolution. A plot 640 wide on a
    // PDF page of 640 points at 96 dpi covers about 853 device dots, yet is still drawn from 0 to
    // 640.
    painter.setWindow(0, 0, size.width(), size.height());
    plot->toPainter(&painter, size.width(), size.height());
    // Ending the painter makes the PDF or SVG engine finish its document, so the caller's buffer
    // is complete once this returns.
    painter.end();
}

void write_pdf(QCustomPlot* plot, QIODevice* device, const QString& path) {
    const QSize size = export_size(plot);
    QPdfWriter writer(device);
    writer.setResolution(plot->logicalDpiY() > 0 ? plot->logicalDpiY() : 96);
    writer.setCreator(QStringLiteral("Velmora"));
    // One plot pixel becomes one point. ExactMatch stops Qt from snapping to a standard paper of
    // nearly that size. Portrait holds for wide plots too: the size already has its sides in
    // order, and Landscape would swap them.
    writer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(size), QPageSize::Point, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    paint_vector(plot, &writer, size, path);
}

// Poppler rasterises a whole PostScript page when anything on it is translucent, so for the
// duration of a PostScript export every colour is replaced by the opaque colour it shows over the
// background.
class flattened_colors {
public:
    explicit flattened_colors(QCustomPlot* plot) {
        // The figure's background stays the default white.
        const QColor background(Qt::white);
        for (int i = 0; i < plot->plottableCount(); ++i) {
            QCPAbstractPlottable* p = plot->plottable(i);
            // A curve_layer gets the background through its own setter, so its pen and brush are
            // left alone and it goes into layers_ instead of saved_.
            if (auto* layer = qobject_cast<curve_layer*>(p)) {
                layer->set_flatten_onto(background);
                layers_.push_back(layer);
                continue;
            }
            // The originals are stored before the change. Below, just the colour of each copy is
            // replaced, so line width, dash pattern and brush style stay, and a plottable without
            // a fill remains without one.
            saved_.push_back({p, p->pen(), p->brush()});
            QPen pen = p->pen();
            pen.setColor(flatten(pen.color(), background));
            QBrush brush = p->brush();
            brush.setColor(flatten(brush.color(), background));
            p->setPen(pen);
            p->setBrush(brush);
        }
        if (plot->legend) {
            legend_ = plot->legend;
            legend_brush_ = legend_->brush();
            QBrush brush = legend_brush_;
            brush.setColor(flatten(brush.color(), background));
            legend_->setBrush(brush);
        }
    }
    // Runs also when drawing the PDF throws, so a failed export leaves the plot with its own
    // colours. Layers go back to no flattening, not to a remembered value.
    ~flattened_colors() {
        for (auto* layer : layers_) layer->set_flatten_onto(std::nullopt);
        if (legend_) legend_->setBrush(legend_brush_);
        for (const auto& s : saved_) {
            s.plottable->setPen(s.pen);
            s.plottable->setBrush(s.brush);
        }
    }
    // A copy would put the colours back a second time, at a moment of its own.
    flattened_colors(const flattened_colors&) = delete;
    flattened_colors& operator=(const flattened_colors&) = delete;

private:
    static QColor flatten(const QColor& c, const QColor& bg) { return flatten_onto(c, bg); }
    struct saved {
        // Not owned: the plot and its plottables must outlive this object, and none may be removed
        // while it exists.
        QCPAbstractPlottable* plottable;
        QPen pen;
        QBrush brush;
    };
    std::vector<curve_layer*> layers_;
    std::vector<saved> saved_;
    QCPLegend* legend_ = nullptr;
    QBrush legend_brush_;
};

// Goes by way of a one-page PDF in memory, which Poppler then converts. The bytes reach `out`
// during convert().
void write_postscript(QCustomPlot* plot, QIODevice* out, const QString& path, bool eps) {
    QByteArray pdf;
    {
        // The inner scope gives the plot its own colours back as soon as the PDF is drawn; the
        // conversion below works from the bytes alone.
        flattened_colors flat(plot);
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        write_pdf(plot, &buffer, path);
    }
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(pdf);
    if (!doc || doc->numPages() < 1) fail(path, QStringLiteral("the page could not be rendered"));
    // page() counts from 0, while setPageList below counts from 1: both mean the same single page.
    const QSizeF page = doc->page(0)->pageSizeF();
    std::unique_ptr<Poppler::PSConverter> converter = doc->psConverter();
    converter->setOutputDevice(out);
    converter->setPageList({1});
    // The paper takes the page's own size, rounded to whole points, so the figure is not placed on
    // a sheet of another size.
    converter->setPaperWidth(qRound(page.width()));
    converter->setPaperHeight(qRound(page.height()));
    converter->setTitle(QFileInfo(path).fileName());
    Poppler::PSConverter::PSOptions options = Poppler::PSConverter::Printing;
    if (eps) options |= Poppler::PSConverter::PrintToEPS;
    converter->setPSOptions(options);
    if (!converter->convert()) fail(path, QStringLiteral("PostScript conversion failed"));
}

// Expects a name already normalised by checked_path or taken from kFormats: "jpeg" or "PNG" would
// give false.
bool raster_format(const QString& format) {
    return format == QLatin1String("png") || format == QLatin1String("jpg") ||
           format == QLatin1String("bmp");
}

// The image in a raster format, marked as 96 dpi as the screen shows it.
QByteArray encode_image(QImage image, const QString& format, const QString& path) {
    // 96 dots per 0.0254 m is 3779.5, cut to 3779. The image is a by-value copy, so the caller's
    // keeps its own resolution.
    constexpr int dots_per_meter = int(96 / 0.0254);
    image.setDotsPerMeterX(dots_per_meter);
    image.setDotsPerMeterY(dots_per_meter);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A null image passes through the two setters unchanged and is caught here, as is a format
    // that Qt cannot write.
    if (image.isNull() || !image.save(&buffer, format.toUpper().toLatin1().constData())) {
        fail(path, QStringLiteral("the image could not be encoded"));
    }
    return bytes;
}

// Every format reaches the disk the same way: whole, through a temporary file, or not at all.
void write_whole(const QString& path, const QByteArray& bytes) {
    // Stops before replace_file, so an empty result does not take the place of an earlier file.
    if (bytes.isEmpty()) fail(path, QStringLiteral("nothing was drawn"));
    try {
        data_export::replace_file(
            QFile::encodeName(path).toStdString(), [&](data_export::byte_sink& sink) {
                // The length is given explicitly because image and PDF data contain zero bytes,
                // which would end a plain C string early.
                sink.write(
                    std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            });
    } catch (const data_export::export_error& e) {
        // Takes the bare cause, since fail() adds the path and the common wording itself.
        fail(path, QString::fromStdString(e.cause()));
    }
}

// `path` with the extension of `format` added when it lacks one; `format` in lower case, "jpeg"
// read as "jpg". Throws for a format outside `known`.
QString checked_path(QString path, QString& format, const std::vector<QString>& known) {
    // Normalises the caller's variable in place; the format tests that follow in save_figure and
    // encode_image rely on it.
    format = format.toLower();
    if (format == QLatin1String("jpeg")) format = QStringLiteral("jpg");
    bool ok = false;
    for (const QString& f : known) ok = ok || f == format;
    if (!ok) fail(path, QStringLiteral("unknown format \"%1\"").arg(format));
    // Tested before the extension is added, or an empty name would turn into ".png".
    if (path.isEmpty()) fail(path, QStringLiteral("no file name"));
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool has_suffix =
        suffix == format || (format == QLatin1String("jpg") && suffix == QLatin1String("jpeg"));
    // The extension is appended, not exchanged: "fig.png" saved as pdf becomes "fig.png.pdf",
    // while "fig.JPEG" saved as jpg stays as typed.
    if (!has_suffix) path += QLatin1Char('.') + format;
    return path;
}

}  // namespace

const std::vector<QString>& figure_formats() {
    // Built on the first call and kept for the whole run, so callers may hold the returned
    // reference.
    static const std::vector<QString> formats = [] {
        std::vector<QString> f;
        for (const format_info& info : kFormats) f.push_back(QString::fromLatin1(info.name));
        return f;
    }();
    return formats;
}

QString figure_filters() {
    QStringList filters;
    for (const format_info& info : kFormats) filters << QString::fromLatin1(info.filter);
    // ";;" is the separator QFileDialog expects between filters.
    return filters.join(QStringLiteral(";;"));
}

QString format_of_filter(const QString& filter) {
    for (const format_info& info : kFormats) {
        if (filter == QLatin1String(info.filter)) return QString::fromLatin1(info.name);
    }
    return {};
}

QString save_figure(QCustomPlot* plot, QString path, QString format) {
    path = checked_path(path, format, figure_formats());
    const QSize size = export_size(plot);
    QByteArray bytes;
    if (raster_format(format)) {
        bytes = encode_image(plot->toPixmap(size.width(), size.height()).toImage(), format, path);
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (format == QLatin1String("pdf")) {
            write_pdf(plot, &buffer, path);
        } else if (format == QLatin1String("svg")) {
            QSvgGenerator svg;
            svg.setOutputDevice(&buffer);
            svg.setSize(size);
            // A view box equal to the size makes one SVG unit one plot pixel.
            svg.setViewBox(QRect(QPoint(0, 0), size));
            svg.setResolution(plot->logicalDpiY() > 0 ? plot->logicalDpiY() : 96);
            svg.setTitle(QFileInfo(path).completeBaseName());
            paint_vector(plot, &svg, size, path);
        } else {
            // Just "ps" and "eps" are left here, since checked_path has refused unknown names.
            write_postscript(plot, &buffer, path, format == QLatin1String("eps"));
        }
    }
    write_whole(path, bytes);
    return path;
}

const std::vector<QString>& image_formats() {
    // image_filters() picks its entries through raster_format, so a new raster format has to be
    // added there, here and in kFormats.
    static const std::vector<QString> formats{QStringLiteral("png"), QStringLiteral("jpg"),
                                              QStringLiteral("bmp")};
    return formats;
}

QString image_filters() {
    QStringList filters;
    for (const format_info& info : kFormats) {
        if (raster_format(QString::fromLatin1(info.name)))
            filters << QString::fromLatin1(info.filter);
    }
    return filters.join(QStringLiteral(";;"));
}

QString save_image(const QImage& image, QString path, QString format) {
    path = checked_path(path, format, image_formats());
    write_whole(path, encode_image(image, format, path));
    return path;
}

}  // namespace velmora::figure
