// Realistic imaging-FCS exports: the sheet layout, text settings, multiple-tau lag axis, noisy
// 2-D diffusion curves with their fits, residuals and fit parameters, all seeded so that the same
// options give the same file. Used by velmora-sample, the benchmarks and the test fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora::xlsx_writer {

enum class settings_style { current, old };

struct export_options {
    std::uint32_t width = 21;   // pixels per row of the region
    std::uint32_t height = 21;  // rows of pixels
    std::int64_t x0 = 0;        // label of the first pixel; labels step by `binning`
    std::int64_t y0 = 0;
    std::uint32_t binning = 1;
    std::uint32_t p = 16;       // correlator channels in the first group (even)
    std::uint32_t q = 8;        // correlator groups
    double frame_time = 0.001;  // seconds
    bool dual = false;          // cross-correlation plus both auto-correlations
    std::uint64_t seed = 1;
    double invalid_fraction = 0.03;  // share of pixels whose fit failed (status 0)
    // Significant digits kept in curves and parameters, 1..17; 0 keeps full double precision.
    // Fewer digits make a much smaller file (noise digits do not compress).
    std::uint32_t digits = 0;
    std::set<std::string> omitted_sheets;  // sheet names left out, for broken-file tests
    int level = 1;                         // deflate level (0 stores)
    // Every sheet starts as the analysis software writes it (see sheet_xml): the form whose
    // loading users wait for. Cells are written alike in both forms.
    bool exporter_form = false;
    unsigned threads = 0;  // sheets built at once; 0: one per core

    // Everything below adds to the export only when asked; left at its default it changes no
    // byte of the file.

    // The names the settings are written under: those of current exports, or the older ones
    // ("PixelSize", "Binning X", "Lambda", "Sigma" ...) with their numbers as number cells.
    settings_style settings = settings_style::current;
    std::string image_path;  // written as the "Image path" setting when not empty
    // Particle numbers that follow surface concentrations of about 40 per um2 and channel through
    // the observation areas of the written settings, instead of fixed amplitudes; in dual mode
    // N of CF then follows from the share of each channel's molecules that are bound, as
    // `bound_fraction` of the less abundant channel, so that q comes out near it.
    bool physical = false;
    double bound_fraction = 0.3;
    bool msd = false;                          // "<G> - MSD" for every group
    bool diffusion_law = false;                // "Diffusion law"
    bool number_brightness = false;            // "N&B"
    std::vector<std::string> dccf_directions;  // "dCCF - <direction>" each
    bool psf = false;                          // "PSF"
    // Settings written with another value, by name; an empty value leaves the row out.
    std::map<std::string, std::string> settings_changed;
    // Curves made from the fit's model of a square pixel seen through the PSF of the written
    // settings (fit::evaluate, one species; a dual export's CF through the mean PSF of the two
    // channels, and two pixels apart where a "CCF" setting is changed to "X x Y"), with the SD
    // sheet's values as their Gaussian noise; the fit parameters and fit functions are then the
    // truth the curves were made from, so that a refit can be checked against them. Otherwise the
    // curves decay as 1 / (1 + tau / tauD).
    bool model_curves = false;
};

// The header row of the "CF - Fit Parameters" sheet: the pixel's label, then columns B to O.
const std::array<const char*, 15>& fit_param_headers();

// P + (Q - 1) * P / 2 + 1, counting lag 0.
std::uint32_t channel_count(std::uint32_t p, std::uint32_t q);

// The multiple-tau lag times in seconds, the first being 0, and each channel's bin width in
// frames.
std::vector<double> lag_times(std::uint32_t p, std::uint32_t q, double frame_time);
std::vector<double> bin_widths(std::uint32_t p, std::uint32_t q);

// Sheet names in workbook order ("Experimental settings", "Lag Time", then the five sheets of
// CF and, in dual mode, of ACF1 and ACF2).
std::vector<std::string> export_sheet_names(bool dual);
// The same followed by the further sheets the options ask for: "<G> - MSD" per group,
// "Diffusion law", "N&B", "dCCF - <direction>" per direction, "PSF".
std::vector<std::string> export_sheet_names(const export_options& options);

// The further sheets' contents, as written:
//  - "<G> - MSD": laid out as a curve sheet, MSD(tau) = 4 D tau in um2 from the pixel's fitted D.
//  - "Diffusion law": header Aeff | Time | SD | intercept | slope | fit start | fit end; one point
//    per binning 1..5 (Aeff in um2 from channel 1's PSF, Time in s), and in the first point's
//    row the line the points were drawn from (intercept law_intercept, slope 1 / law_d) with fit
//    start 1 and fit end 5.
//  - "N&B": header Coordinate | Number | Brightness, one row per pixel.
//  - "dCCF - <direction>": x labels of the pixels in row 1 from B, y labels in column A from row
//    2, a value per pixel.
//  - "PSF": header Binning | D (0.7) | SD (0.7) | D (0.8) | SD (0.8) | D (0.9) | SD (0.9); rows
//    for binnings 1..5; D in um2/s is what a fit assuming each PSF factor finds for molecules of
//    D = law_d seen through the written factor 0.8.
inline constexpr double law_intercept = 0.05;  // s
inline constexpr double law_d = 1.0;           // um2/s
// The directions velmora-sample --dccf writes.
std::vector<std::string> default_dccf_directions();

// Throws writer_error for options that make no export (zero size, odd or zero P, Q of 0, a
// binning of 0, a frame time that is not positive, more than 17 digits).
void check_export_options(const export_options& options);

struct export_stats {
    std::uint64_t cells = 0;      // cells written, over all sheets
    std::uint64_t xml_bytes = 0;  // uncompressed sheet XML
    std::uint64_t file_bytes = 0;
};

// Writes the export to `file`. Throws writer_error.
export_stats write_sample_export(const export_options& options, const std::filesystem::path& file);

}  // namespace velmora::xlsx_writer
