// Solid polylines of any width drawn without antialiasing straight into an image.
//
// Qt's stroker costs twenty times more per line once a pen is wider than one pixel, which makes
// tens of thousands of curves take seconds. Here each column (or row) of a segment becomes one
// short run of pixels. Every pixel is blended at most once per polyline, as a stroked path would
// be, so translucent curves darken only where different curves cross.
#pragma once

#include <QImage>
#include <QPointF>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::figure {

class polyline_raster {
public:
    // `image` must be Format_ARGB32_Premultiplied and outlive this object.
    explicit polyline_raster(QImage* image);

    // `color` premultiplied, as qPremultiply gives it; `width` in pixels, at least one pixel
    // is always drawn. Points are pixel coordinates of the image; segments leaving it are cut.
    void draw(std::span<const QPointF> points, QRgb color, double width);

private:
    void segment(QPointF a, QPointF b, double half);
    void put(int x, int y);

    int width_, height_;
    std::uint32_t* bits_;
    std::ptrdiff_t stride_;  // in pixels
    // Pixels the current polyline has painted: one bit each, small enough to stay in the
    // fastest cache, cleared through the list of those set.
    std::vector<std::uint64_t> painted_;
    std::vector<std::uint32_t> touched_;
    QRgb color_ = 0;
    std::uint32_t inverse_alpha_ = 0;
};

}  // namespace velmora::figure
