/*
 * Checks the options, scatters a random number of particles over the field, then makes the pages
 * one after another. For each frame the expected photons per pixel are summed up in one buffer,
 * turned into counts in a second, and written as a page; the particles move on between the two
 * last steps. A single seeded generator feeds the positions, counts and steps, so adding, removing
 * or reordering a draw changes everything after it. Failures leave as std::runtime_error.
 */
#include "simulated_stack.h"

#include <tiffio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace velmora::sample {

void write_simulated_stack(const stack_options& o, const std::string& path) {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (o.width == 0 || o.height == 0 || o.frames < 2)
        throw std::runtime_error("a stack needs at least 1 x 1 pixels and 2 frames");
    // The comparisons are negated so that NaN, for which each of them is false, is refused as
    // well.
    if (!positive(o.frame_time) || !positive(o.pixel_size) || !positive(o.magnification) ||
        !positive(o.na) || !positive(o.wavelength) || !positive(o.psf_factor) ||
        !(o.diffusion >= 0.0) || !positive(o.density) || !(o.brightness >= 0.0) ||
        !(o.background >= 0.0) || !(o.offset >= 0.0) || !(o.bleach_time >= 0.0))
        throw std::runtime_error("stack options out of range");
    const double a = o.pixel_size / o.magnification;              // pixel in the sample, um
    // With the defaults w0 = 0.8 * 0.515 / 1.49 = 0.277 um and sigma = 0.138 um. A pixel is 24 /
    // 100 = 0.24 um, so reach = ceil(2.3) = 3 pixels on either side of the particle's own.
    const double w0 = o.psf_factor * o.wavelength * 1e-3 / o.na;  // 1/e2 radius, um
    const double sigma = w0 / 2.0;
    const int reach = static_cast<int>(std::ceil(4.0 * sigma / a));
    // The field: the image and a margin of several PSF radii each side, wrapping round.
    const double margin = 4.0 * w0 + 2.0 * a;
    const double fw = o.width * a + 2.0 * margin, fh = o.height * a + 2.0 * margin;
    std::mt19937_64 rng(o.seed);
    std::poisson_distribution<long> how_many(o.density * fw * fh);
    // Drawn once: wrapping keeps the number of particles constant over the frames. By default the
    // field is 8.21 um wide, so the mean is 2 * 8.21 * 8.21, about 135. Zero is possible and
    // leaves background alone.
    const long n = how_many(rng);
    std::uniform_real_distribution<double> ux(0.0, fw), uy(0.0, fh);
    std::vector<double> px(n), py(n);
    for (long i = 0; i < n; ++i) px[i] = ux(rng), py[i] = uy(rng);
    std::normal_distribution<double> step(0.0, std::sqrt(2.0 * o.diffusion * o.frame_time));

    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error(path + ": cannot be written");
    // The frame time in full and with "." whatever the locale: std::to_string keeps six
    // decimals in the locale's own form, which loses a frame time of microseconds.
    char interval[32];
    // to_chars writes no terminating zero, so the text ends at written.ptr.
    const auto written = std::to_chars(interval, interval + sizeof interval, o.frame_time);
    const std::string description = "ImageJ=1.54f\nimages=" + std::to_string(o.frames) +
                                    "\nframes=" + std::to_string(o.frames) +
                                    "\nfinterval=" + std::string(interval, written.ptr) + "\n";
    std::vector<double> rate(std::size_t{o.width} * o.height);
    std::vector<std::uint16_t> frame(rate.size());
    // One more edge than pixels: reach = 3 covers 7 pixels with 8 edges.
    std::vector<double> ex(2 * reach + 2), ey(2 * reach + 2);
    const double photons = o.brightness * o.frame_time;
    const double s2 = std::sqrt(2.0) * sigma;
    for (std::uint32_t t = 0; t < o.frames; ++t) {
        const double bleach =
            o.bleach_time > 0.0 ? std::exp(-double(t) * o.frame_time / o.bleach_time) : 1.0;
        // Starts each frame afresh; without it, light would pile up from frame to frame. The
        // background does not bleach.
        std::fill(rate.begin(), rate.end(), o.background);
        for (long i = 0; i < n; ++i) {
            // Positions in the image's pixels, which start at the margin.
            const double x = (px[i] - margin) / a, y = (py[i] - margin) / a;
            // floor, because a plain cast would round -0.5 up to pixel 0. The signed casts of
            // width and height below keep negative positions from being compared as huge unsigned
            // numbers.
            const int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y));
            if (cx + reach < 0 || cy + reach < 0 || cx - reach >= int(o.width) ||
                cy - reach >= int(o.height))
                continue;
            // The PSF integrated over each pixel: a product of error-function differences.
            for (int k = 0; k <= 2 * reach + 1; ++k) {
                ex[k] = 0.5 * std::erf(((cx - reach + k) - x) * a / s2);
                ey[k] = 0.5 * std::erf(((cy - reach + k) - y) * a / s2);
            }
            for (int v = 0; v <= 2 * reach; ++v) {
                const int yy = cy - reach + v;
                if (yy < 0 || yy >= int(o.height)) continue;
                const double fy = ey[v + 1] - ey[v];
                for (int u = 0; u <= 2 * reach; ++u) {
                    const int xx = cx - reach + u;
                    if (xx < 0 || xx >= int(o.width)) continue;
                    rate[std::size_t(yy) * o.width + xx] +=
                        photons * bleach * fy * (ex[u + 1] - ex[u]);
                }
            }
        }
        for (std::size_t k = 0; k < rate.size(); ++k) {
            // The distribution needs a mean above zero, which a dark pixel without background
            // would not give.
            std::poisson_distribution<long> counts(std::max(rate[k], 1e-12));
            // Counts beyond 16 bits saturate instead of wrapping round. The offset is added after
            // the draw and so carries no noise; the cast drops any fraction of it.
            frame[k] = static_cast<std::uint16_t>(
                std::min<double>(65535.0, o.offset + static_cast<double>(counts(rng))));
        }
        for (long i = 0; i < n; ++i) {
            // Adding fw brings a small step past zero back in at the far side: -0.1 becomes fw -
            // 0.1.
            px[i] = std::fmod(px[i] + step(rng) + fw, fw);
            py[i] = std::fmod(py[i] + step(rng) + fh, fh);
        }
        // Set for every page, since libtiff starts a new directory with its tags cleared. A strip
        // as high as the image lets one write to strip 0 hold the whole frame.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, o.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, o.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, o.height);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        if (t == 0) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        if (TIFFWriteEncodedStrip(tif, 0, frame.data(), tmsize_t(frame.size() * 2)) < 0 ||
            !TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            throw std::runtime_error(path + ": cannot be written");
        }
    }
    TIFFClose(tif);
}

}  // namespace velmora::sample
