#include "figure/ui/polyline_raster.h"

#include <algorithm>
#include <cmath>

namespace velmora::figure {

namespace {

// Each 8-bit channel of x times a/255, rounded, two channels per multiply.
inline std::uint32_t byte_mul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

// Coordinates far outside the image are brought in before converting to int; the cut keeps
// the slope exact inside.
constexpr double kFar = 1e7;

}  // namespace

polyline_raster::polyline_raster(QImage* image)
    : width_(image->width()),
      height_(image->height()),
      bits_(reinterpret_cast<std::uint32_t*>(image->bits())),
      stride_(image->bytesPerLine() / 4),
      painted_((static_cast<std::size_t>(width_) * height_ + 63) / 64, 0) {}

inline void polyline_raster::put(int x, int y) {
    const std::uint32_t index = static_cast<std::uint32_t>(y) * width_ + x;
    std::uint64_t& word = painted_[index >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (index & 63);
    if (word & bit) return;
    word |= bit;
    touched_.push_back(index);
    std::uint32_t& d = bits_[y * stride_ + x];
    d = color_ + byte_mul(d, inverse_alpha_);
}

void polyline_raster::draw(std::span<const QPointF> points, QRgb color, double width) {
    if (points.size() < 2 || width_ == 0 || height_ == 0) return;
    color_ = color;
    inverse_alpha_ = 255 - qAlpha(color);
    const double half = std::max(width, 0.0) / 2.0;
    for (std::size_t i = 1; i < points.size(); ++i) segment(points[i - 1], points[i], half);
    for (std::uint32_t index : touched_) painted_[index >> 6] = 0;
    touched_.clear();
}

void polyline_raster::segment(QPointF a, QPointF b, double half) {
    double dx = b.x() - a.x(), dy = b.y() - a.y();
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    // Work along the major axis u with the minor axis v.
    double u0 = x_major ? a.x() : a.y(), v0 = x_major ? a.y() : a.x();
    double u1 = x_major ? b.x() : b.y(), v1 = x_major ? b.y() : b.x();
    if (u0 > u1) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    const int u_size = x_major ? width_ : height_;
    const int v_size = x_major ? height_ : width_;
    const double du = u1 - u0;
    const double slope = du > 0 ? (v1 - v0) / du : 0.0;
    // The run across the line keeps the perpendicular width the pen asks for.
    const double across = half * std::sqrt(1.0 + slope * slope);
    const double lo = std::max(u0, -1.0), hi = std::min(u1, static_cast<double>(u_size) + 1.0);
    if (lo > hi || hi < -kFar || lo > kFar) return;
    int first_u = static_cast<int>(std::ceil(lo - 0.5));
    int last_u = static_cast<int>(std::floor(hi - 0.5));
    if (du == 0.0) first_u = last_u = static_cast<int>(std::floor(u0));
    first_u = std::max(first_u, 0);
    last_u = std::min(last_u, u_size - 1);
    if (first_u > last_u) return;
    // Along the major axis in 16.16 fixed point: one add per column instead of a multiply and
    // two roundings.
    constexpr double one = 65536.0;
    const double v_first = du > 0 ? v0 + slope * (first_u + 0.5 - u0) : v0;
    if (!(std::abs(v_first) < kFar)) return;
    std::int64_t v = std::llround(v_first * one);
    const std::int64_t step = std::llround(slope * one);
    const std::int64_t low = std::llround((across + 0.5) * one);
    const std::int64_t high = std::llround((across - 0.5) * one);
    for (int u = first_u; u <= last_u; ++u, v += step) {
        // Pixels whose centres lie within `across` of the centre line; at least the one under it.
        std::int64_t first = (v - low + 0xffff) >> 16;
        std::int64_t last = (v + high) >> 16;
        if (last < first) first = last = v >> 16;
        first = std::max<std::int64_t>(first, 0);
        last = std::min<std::int64_t>(last, v_size - 1);
        if (x_major) {
            for (auto w = first; w <= last; ++w) put(u, static_cast<int>(w));
        } else {
            for (auto w = first; w <= last; ++w) put(static_cast<int>(w), u);
        }
    }
}

}  // namespace velmora::figure
