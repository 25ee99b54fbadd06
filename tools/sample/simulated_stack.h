// A simulated camera stack of a 2-D diffusing sample: point particles in Brownian motion on a
// field wider than the image (so that none is lost at its edges, the field wrapping round),
// each rendered through a Gaussian PSF integrated over the square pixels, photon counts drawn
// from Poisson statistics on top of a camera offset, all brightness bleaching exponentially.
// Written as a 16-bit TIFF, one frame per page, with ImageJ's description holding the frame
// time. The same options give the same file.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::sample {

struct stack_options {
    std::uint32_t width = 21, height = 21;
    std::uint32_t frames = 20000;
    double frame_time = 0.001;  // s
    double pixel_size = 24.0;   // camera pixel, um
    double magnification = 100.0;
    double na = 1.49;
    double wavelength = 515.0;    // nm
    double psf_factor = 0.8;      // 1/e2 radius in units of wavelength / NA
    double diffusion = 1.0;       // um2/s
    double density = 2.0;         // particles per um2
    double brightness = 50000.0;  // photons per particle per second
    double background = 5.0;      // photons per pixel per frame
    double offset = 100.0;        // camera counts added to every pixel
    double bleach_time = 0.0;     // s; 0 for none
    std::uint64_t seed = 1;
};

// Throws std::runtime_error with the file's name when it cannot be written or an option is out
// of range.
void write_simulated_stack(const stack_options& o, const std::string& path);

}  // namespace velmora::sample
