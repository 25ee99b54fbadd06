/*
 * Writes a synthetic xlsx export of imaging correlation data: invented curves, fits and parameters
 * for a grid of pixels, along with the settings, the lag axis and optional derived sheets.
 * write_sample_export drives the work. It checks the options, derives axis, labels and the mask of
 * failed fits, builds the curve groups in memory, then queues one job per sheet that renders XML
 * and compresses it. Jobs are matched to sheets by position, so their order must follow
 * export_sheet_names less the omitted sheets. Each random stream is seeded from o.seed with an
 * offset of its own, so neither thread count nor omitted sheets change the values written.
 */
#include "xlsx_writer/sample_export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <numeric>
#include <random>
#include <thread>

#include "fcs/observation_area.h"
#include "fit/fit_model.h"
#include "shell/worker_threads.h"
#include "workbook/cell_ref.h"
#include "xlsx_writer/xlsx_writer.h"

namespace velmora::xlsx_writer {

namespace {

constexpr double pixel_size_um = 24.0;
constexpr double magnification = 100.0;
constexpr double numerical_aperture = 1.49;
constexpr double lambda1_nm = 515.0;
constexpr double lambda2_nm = 600.0;
constexpr double psf_factor = 0.8;      // both channels
constexpr double concentration = 40.0;  // particles per um2 and channel, with physical N

// One correlation group's curves for every pixel, row-major (pixel, channel).
struct group_data {
    std::string name;
    // Flat arrays of pixels * channels, where the curve of pixel p starts at p * n. The fit and
    // residual entries stay 0 outside the fit range and for failed fits.
    std::vector<double> measured, sd, fit, residual;
    // Entry i belongs under header i + 1 of fit_param_headers(), because column A holds the
    // coordinate label. So [0] is N, [1] is D, [4] is G, [11] is the reduced Chi2 and [13] is the
    // valid flag.
    std::vector<std::array<double, 14>> params;  // columns B..O
};

std::string coord_label(std::int64_t x, std::int64_t y) {
    std::string label = "(";
    label += std::to_string(x);
    label += ", ";
    label += std::to_string(y);
    label += ")";
    return label;
}

// Labels run row by row, so pixel p sits at column p % width and row p / width, and the curve
// arrays and the mask use the same index. Coordinates step by the binning: with x0 = 10 and
// binning 2 the first row reads 10, 12, 14. Widening to 64 bits before multiplying keeps large
// regions from wrapping.
std::vector<std::string> pixel_labels(const export_options& o) {
    std::vector<std::string> labels;
    labels.reserve(std::size_t{o.width} * o.height);
    for (std::uint32_t j = 0; j < o.height; ++j) {
        for (std::uint32_t i = 0; i < o.width; ++i) {
            labels.push_back(coord_label(o.x0 + std::int64_t{i} * o.binning,
                                         o.y0 + std::int64_t{j} * o.binning));
        }
    }
    return labels;
}

// Failed fits are spread over the region by the seed; at least one when any are asked for, so
// that every export exercises the valid-pixel filter.
std::vector<bool> invalid_mask(const export_options& o, std::size_t pixels) {
    std::vector<bool> invalid(pixels, false);
    // A single pixel is never marked as failed, since the clamp below needs room for one failed
    // and one good fit.
    if (o.invalid_fraction <= 0.0 || pixels < 2) return invalid;
    auto count = static_cast<std::size_t>(std::llround(o.invalid_fraction * double(pixels)));
    // Tiny fractions round up to one failure and large ones leave one good fit. With 100 pixels,
    // 0.001 rounds to 0 and becomes 1, while 1.0 gives 99.
    count = std::clamp<std::size_t>(count, 1, pixels - 1);
    std::vector<std::size_t> order(pixels);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937_64 rng(o.seed ^ 0x9E3779B97F4A7C15ull);
    // Partial Fisher-Yates shuffle: step i picks only from positions i onwards, so no pixel is
    // drawn twice and exactly count entries end up marked.
    for (std::size_t i = 0; i < count; ++i) {
        std::uniform_int_distribution<std::size_t> pick(i, pixels - 1);
        std::swap(order[i], order[pick(rng)]);
        invalid[order[i]] = true;
    }
    return invalid;
}

// Rounds every value to `digits` significant digits through its decimal text, so that the
// written text is exactly the short form.
void round_values(std::vector<double>& values, std::uint32_t digits) {
    // A digits value of 0 turns rounding off, and 17 significant digits already reproduce any
    // double, so there is nothing to do in either case.
    if (digits == 0 || digits >= 17) return;
    char buf[40];
    for (double& v : values) {
        if (v == 0.0 || !std::isfinite(v)) continue;
        // Scientific precision counts the digits after the point, hence the minus one. With digits
        // = 3, 0.0123456 becomes 1.23e-02 and is read back as 0.0123.
        auto r =
            std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, int(digits) - 1);
        std::from_chars(buf, r.ptr, v);
    }
}

// G(tau) = G0 / (1 + tau / tauD) + Ginf for a square pixel of side a: tauD = a^2 / (4 D). Channel
// 0 carries the shot-noise spike of real data; the fit covers channels 1 .. n - 3, the last two
// channels being left out as a real fit range often does.
// `particles`, when given, holds each pixel's N in place of the amplitude's.
// With model_curves, each pixel's curve is the fit model's at these optics (um).
group_data make_group(const export_options& o, const std::string& name, double amplitude,
                      std::uint64_t stream, const std::vector<double>& tau,
                      const std::vector<double>& widths, const std::vector<bool>& invalid,
                      const std::vector<double>* particles = nullptr,
                      const fit::optics* model_optics = nullptr) {
    const std::size_t n = tau.size();
    const std::size_t pixels = invalid.size();
    // With 73 channels the fit covers 1 to 70. With 3, the fewest the option check lets through,
    // it covers 1 and 2, as cutting two channels would leave nothing to fit. settings_rows writes
    // the same limits and must change along with this.
    const std::size_t fit_lo = 1, fit_hi = n > 3 ? n - 2 : n;  // [fit_lo, fit_hi)
    // Side of a binned pixel in metres, so D comes out in m^2/s: 24 um / 100 is 0.24 um, or 2.4e-7
    // m at binning 1.
    const double side = pixel_size_um / magnification * 1e-6 * o.binning;

    group_data g;
    g.name = name;
    g.measured.resize(pixels * n);
    g.sd.resize(pixels * n);
    g.fit.assign(pixels * n, 0.0);
    g.residual.assign(pixels * n, 0.0);
    g.params.resize(pixels);

    // The stream number gives each group its own noise under the same seed.
    std::mt19937_64 rng(o.seed * 0x100000001B3ull + stream);
    std::normal_distribution<double> unit(0.0, 1.0);
    for (std::size_t p = 0; p < pixels; ++p) {
        // All draws of a group come from one generator, so their order is part of the output:
        // adding, dropping or moving one changes every later value for a given seed. The
        // exponential keeps N positive, as 1 / N needs.
        double n_particles = amplitude * std::exp(0.15 * unit(rng));
        if (particles) n_particles = (*particles)[p];  // the draw above keeps the stream aligned
        const double g0 = 1.0 / n_particles;
        const double d = 1.0e-12 * std::exp(0.1 * unit(rng));
        const double ginf = 1.0e-4 * unit(rng);
        // With D at 1e-12 m^2/s and a side of 2.4e-7 m this is 5.76e-14 / 4e-12 = 0.0144 s.
        const double tau_d = side * side / (4.0 * d);
        // At least 1 % of the amplitude, so sd stays above zero for the divisions by sd[k] below.
        const double noise = g0 * (0.01 + 0.004 * std::abs(unit(rng)));
        double* meas = &g.measured[p * n];
        double* sd = &g.sd[p * n];
        std::vector<double> clean(n);
        if (model_optics) {
            fit::model m;
            m.optics = *model_optics;
            fit::param_values truth{};
            // Parameters that are not set below keep the neutral value the fit model defines for
            // them.
            for (std::size_t j = 0; j < fit::param_count; ++j)
                truth[j] = fit::neutral_value(fit::param(j));
            truth[fit::index(fit::param::N)] = n_particles;
            truth[fit::index(fit::param::D)] = d * 1e12;  // um2/s
            truth[fit::index(fit::param::G)] = ginf;
            fit::evaluate(m, truth, tau, clean);
        } else {
            for (std::size_t k = 0; k < n; ++k) clean[k] = g0 / (1.0 + tau[k] / tau_d) + ginf;
        }
        for (std::size_t k = 0; k < n; ++k) {
            // The spike goes into the measured value only. clean stays free of it, and channel 0
            // lies outside the fit range, so it reaches neither the residuals nor Chi2.
            double model = clean[k];
            if (k == 0) model *= 1.3;
            // Wider bins average more frames, so noise falls with the square root of the width: a
            // channel of width 4 has half the deviation of one of width 1.
            sd[k] = noise / std::sqrt(widths[k]);
            meas[k] = model + sd[k] * unit(rng);
        }
        auto& row = g.params[p];
        // Zeroed before the check for failed fits, so a failed pixel still has measured and sd
        // curves but an all-zero parameter row, including the 0 in its last column.
        row.fill(0.0);
        if (invalid[p]) continue;  // failed fit: curves and parameters stay 0, status 0
        if (model_optics) {
            // The export's fit is the truth itself.
            double chi2 = 0.0;
            // N, D and G are stored unchanged from the truth, so evaluating the model with the
            // written parameters gives the written fit curve, apart from rounding to o.digits.
            for (std::size_t k = fit_lo; k < fit_hi; ++k) {
                g.fit[p * n + k] = clean[k];
                const double r = (meas[k] - clean[k]) / sd[k];
                g.residual[p * n + k] = r;
                chi2 += r * r;
            }
            // Three fitted parameters (N, D, G) are taken off. Very short axes leave none over: 3
            // channels give 2 - 3 = -1, and Chi2 is then written undivided.
            const double dof = double(fit_hi - fit_lo) - 3.0;
            row[0] = n_particles;
            row[1] = d;
            row[4] = ginf;
            row[11] = dof > 0 ? chi2 / dof : chi2;
            row[12] = 1.0;
            row[13] = 1.0;
            continue;
        }
        // The fit lands near, not on, the truth.
        const double g0_fit = g0 * (1.0 + 0.01 * unit(rng));
        const double d_fit = d * (1.0 + 0.02 * unit(rng));
        // Derived from the scattered D, so that the curve written as the fit agrees with the D
        // written as its parameter.
        const double tau_fit = side * side / (4.0 * d_fit);
        double chi2 = 0.0;
        for (std::size_t k = fit_lo; k < fit_hi; ++k) {
            const double f = g0_fit / (1.0 + tau[k] / tau_fit) + ginf;
            g.fit[p * n + k] = f;
            // Residuals are in units of sd and taken against the fitted curve, not the underlying
            // truth, so the fit's own error shows up in them and in Chi2.
            const double r = (meas[k] - f) / sd[k];
            g.residual[p * n + k] = r;
            chi2 += r * r;
        }
        const double dof = double(fit_hi - fit_lo) - 3.0;
        row[0] = 1.0 / g0_fit;                  // N
        row[1] = d_fit;                         // D, m^2/s
        row[4] = ginf;                          // G
        row[11] = dof > 0 ? chi2 / dof : chi2;  // reduced Chi2
        row[12] = 1.0;                          // blocked
        row[13] = 1.0;                          // valid pixels
    }
    // Rounding comes last, after residuals and Chi2 were computed at full precision. Recomputing
    // them from the written curves can therefore differ in the last digits.
    round_values(g.measured, o.digits);
    round_values(g.sd, o.digits);
    round_values(g.fit, o.digits);
    round_values(g.residual, o.digits);
    for (auto& row : g.params) {
        std::vector<double> values(row.begin(), row.end());
        round_values(values, o.digits);
        std::copy(values.begin(), values.end(), row.begin());
    }
    return g;
}

struct setting_row {
    std::string key, value;
    bool number = false;  // written as a number cell
};

// Builds the rows in four steps whose order matters: current names, renaming for the old style,
// the image path, then the caller's changes. Changes are looked up by the final key, so in the old
// style the pixel size answers to "PixelSize" and no longer to "Pixel size".
std::vector<setting_row> settings_rows(const export_options& o) {
    const std::uint32_t ch = channel_count(o.p, o.q);
    auto num_text = [](double v) { return java_double(v); };
    const std::string bin = std::to_string(o.binning) + " x " + std::to_string(o.binning);
    // Width and height are the far edge of the region in unbinned pixels, not its size: x0 = 10
    // with 20 pixels at binning 2 gives 50. "Fit end" is the last channel included, 70 of 73,
    // matching the half-open range in make_group.
    std::vector<setting_row> rows{
        {"Parameter Name", "Parameter Value"},
        {"Image width", std::to_string(o.x0 + std::int64_t{o.width} * o.binning)},
        {"Image height", std::to_string(o.y0 + std::int64_t{o.height} * o.binning)},
        {"First frame", "1"},
        {"Last frame", "50000"},
        {"Frame time", num_text(o.frame_time)},
        {"Binning", bin},
        {"CCF", "0 x 0"},
        {"Pixel size", num_text(pixel_size_um)},
        {"Magnification", num_text(magnification)},
        {"NA", num_text(numerical_aperture)},
        {"Emission wavelength 1", num_text(lambda1_nm)},
        {"Emission wavelength 2", num_text(lambda2_nm)},
        {"Lateral PSF (xy) 1", num_text(psf_factor)},
        {"Lateral PSF (xy) 2", num_text(psf_factor)},
        {"Correlator P", std::to_string(o.p)},
        {"Correlator Q", std::to_string(o.q)},
        {"Channels", std::to_string(ch)},
        {"Fit start", "1"},
        {"Fit end", std::to_string(ch > 3 ? ch - 3 : ch - 1)},
        {"Fit model", o.dual ? "DC-FCCS (2D)" : "ITIR-FCS (2D)"},
        {"Bleach correction", "Polynomial"},
        {"Polynomial order", "4"},
        {"Background", "0"},
        {"Background 2", "0"},
        {"Filter (AC)", "none"},
        {"Threshold", "0"},
    };
    if (o.settings == settings_style::old) {
        // Older versions named the optics briefly, stored numbers as numbers and gave the binning
        // per axis.
        static const std::pair<std::string_view, std::string_view> old_names[] = {
            {"Pixel size", "PixelSize"},
            {"Magnification", "Magnification"},
            {"NA", "NA"},
            {"Emission wavelength 1", "Lambda"},
            {"Emission wavelength 2", "Lambda 2"},
            {"Lateral PSF (xy) 1", "Sigma"},
            {"Lateral PSF (xy) 2", "Sigma 2"}};
        std::vector<setting_row> renamed;
        for (setting_row& r : rows) {
            // One row becomes two here, and both are numbers. The continue keeps the original row
            // from being moved into the list as well.
            if (r.key == "Binning") {
                renamed.push_back({"Binning X", std::to_string(o.binning), true});
                renamed.push_back({"Binning Y", std::to_string(o.binning), true});
                continue;
            }
            // The loop runs on after a match, which does no harm because none of the new names
            // equals a later entry's current name. Magnification and NA keep their names and are
            // listed only to become number cells.
            for (const auto& [now, before] : old_names) {
                if (r.key == now) {
                    r.key = before;
                    r.number = true;
                }
            }
            renamed.push_back(std::move(r));
        }
        rows = std::move(renamed);
    }
    if (!o.image_path.empty()) rows.push_back({"Image path", o.image_path});
    // A change with an empty value drops the row, any other value replaces it. The replacement is
    // written as text even where the row was a number, since it need not parse as one. Keys that
    // match no row are ignored, so nothing can be added this way.
    if (!o.settings_changed.empty()) {
        std::vector<setting_row> changed;
        for (setting_row& r : rows) {
            const auto it = o.settings_changed.find(r.key);
            if (it == o.settings_changed.end()) {
                changed.push_back(std::move(r));
            } else if (!it->second.empty()) {
                changed.push_back({r.key, it->second, false});
            }
        }
        rows = std::move(changed);
    }
    return rows;
}

std::string settings_xml(const export_options& o) {
    sheet_xml s(o.exporter_form);
    for (const auto& row : settings_rows(o)) {
        s.begin_row();
        s.text(row.key);
        // The flag is set only on rows whose text was formatted from a number above, so the text
        // can be parsed back here.
        if (row.number) {
            double v = 0.0;
            std::from_chars(row.value.data(), row.value.data() + row.value.size(), v);
            s.number(v);
        } else {
            s.text(row.value);
        }
    }
    return s.take();
}

// One row per channel, numbered from 0. tau and widths must have equal length, which holds when
// both come from the same P and Q.
std::string lag_xml(const std::vector<double>& tau, const std::vector<double>& widths,
                    bool exporter_form) {
    sheet_xml s(exporter_form);
    s.begin_row();
    s.text("S/N");
    s.text("LagTime");
    s.text("Bin width");
    for (std::size_t k = 0; k < tau.size(); ++k) {
        s.begin_row();
        s.number(double(k));
        s.number(tau[k]);
        s.number(widths[k]);
    }
    return s.take();
}

// One row per pixel with its label and then n values, without a header row. values must hold
// labels.size() * n entries in pixel order.
std::string curve_xml(const std::vector<std::string>& labels, const std::vector<double>& values,
                      std::size_t n, bool exporter_form) {
    sheet_xml s(exporter_form);
    // About 30 bytes of markup per cell besides the number.
    s.reserve(labels.size() * (n * 56 + 64));
    for (std::size_t p = 0; p < labels.size(); ++p) {
        s.begin_row();
        s.text(labels[p]);
        const double* v = &values[p * n];
        for (std::size_t k = 0; k < n; ++k) s.number(v[k]);
    }
    return s.take();
}

std::string params_xml(const std::vector<std::string>& labels, const group_data& g,
                       bool exporter_form) {
    sheet_xml s(exporter_form);
    // Room for 15 cells per pixel at about 40 bytes each, plus the header. It is an estimate that
    // saves regrowing, not a limit.
    s.reserve(labels.size() * 15 * 40 + 1024);
    s.begin_row();
    for (const char* h : fit_param_headers()) s.text(h);
    for (std::size_t p = 0; p < labels.size(); ++p) {
        s.begin_row();
        s.text(labels[p]);
        for (double v : g.params[p]) s.number(v);
    }
    return s.take();
}

double channel_radius_um(double lambda_nm, double sigma) {
    return fcs::psf_radius_um(sigma, lambda_nm, numerical_aperture);
}

// Binning is an argument and not read from the options because the diffusion law and PSF sheets
// step through binnings of their own.
double area_at(double binning, double w) {
    return fcs::observation_area_um2(fcs::pixel_side_um(pixel_size_um, magnification, binning), w);
}

// Particle numbers per pixel that follow surface concentrations through the observation areas:
// [0] for CF, [1] and [2] for ACF1 and ACF2 in dual mode. A cross-correlation fit finds
// N = Acc c1 c2 / c_bound, and c_bound = f min(c1, c2).
std::vector<std::vector<double>> physical_particles(const export_options& o, std::size_t pixels) {
    const double w1 = channel_radius_um(lambda1_nm, psf_factor);
    const double w2 = channel_radius_um(lambda2_nm, psf_factor);
    const double a1 = area_at(o.binning, w1), a2 = area_at(o.binning, w2);
    const double a_cross = area_at(o.binning, fcs::cross_psf_radius_um(w1, w2));
    // Offset 100 stays clear of the group streams, which start at 1.
    std::mt19937_64 rng(o.seed * 0x100000001B3ull + 100);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<double>> n(o.dual ? 3 : 1, std::vector<double>(pixels));
    for (std::size_t p = 0; p < pixels; ++p) {
        // Spread enough that either channel is the less abundant one somewhere.
        const double c1 = concentration * std::exp(0.3 * unit(rng));
        // Drawn in single mode too, so a seed gives the same c1 at each pixel in both modes.
        const double c2 = concentration * std::exp(0.3 * unit(rng));
        if (!o.dual) {
            n[0][p] = c1 * a1;
            continue;
        }
        n[1][p] = c1 * a1;
        n[2][p] = c2 * a2;
        // With c1 = 40, c2 = 50 and a bound fraction of 0.5, c_bound is 20 and N is 40 * 50 / 20 =
        // 100 times the cross area. The division relies on check_export_options having refused a
        // fraction of 0.
        n[0][p] = a_cross * c1 * c2 / (o.bound_fraction * std::min(c1, c2));
    }
    return n;
}

// The optics each group's model curves are seen through, in the groups' order (CF, then ACF1 and
// ACF2 in dual mode), as the written settings give them.
std::vector<fit::optics> model_optics(const export_options& o) {
    const double a = fcs::pixel_side_um(pixel_size_um, magnification, o.binning);
    const double w1 = channel_radius_um(lambda1_nm, psf_factor);
    const double w2 = channel_radius_um(lambda2_nm, psf_factor);
    fit::optics cf{a, o.dual ? fcs::cross_psf_radius_um(w1, w2) : w1};
    // A spatial cross-correlation "X x Y" binned pixels apart.
    if (const auto it = o.settings_changed.find("CCF"); it != o.settings_changed.end()) {
        // "2 x 1" shifts by two pixel sides in x and one in y. Text that does not have this form
        // leaves the shift as the optics were constructed.
        int x = 0, y = 0;
        char times = 0;
        if (std::sscanf(it->second.c_str(), " %d %c %d", &x, &times, &y) == 3 &&
            (times == 'x' || times == 'X')) {
            cf.rx = x * a;
            cf.ry = y * a;
        }
    }
    std::vector<fit::optics> out{cf};
    // The auto-correlations get no shift; only CF carries the distance read above.
    if (o.dual) {
        out.push_back({a, w1});
        out.push_back({a, w2});
    }
    return out;
}

std::string msd_xml(const export_options& o, const std::vector<std::string>& labels,
                    const group_data& g, const std::vector<double>& tau) {
    const std::size_t n = tau.size();
    std::vector<double> values(labels.size() * n);
    for (std::size_t p = 0; p < labels.size(); ++p) {
        // Takes the D already written to the parameter sheet, so the two sheets agree, and
        // converts it to um^2/s. D = 1e-12 m^2/s at 0.01 s gives 0.04 um^2. Failed fits have D = 0
        // and yield a row of zeros.
        const double d_um2 = g.params[p][1] * 1e12;
        for (std::size_t k = 0; k < n; ++k) values[p * n + k] = 4.0 * d_um2 * tau[k];
    }
    round_values(values, o.digits);
    return curve_xml(labels, values, n, o.exporter_form);
}

constexpr std::uint32_t law_binnings = 5;

std::string diffusion_law_xml(const export_options& o) {
    sheet_xml s(o.exporter_form);
    s.begin_row();
    for (const char* h : {"Aeff", "Time", "SD", "intercept", "slope", "fit start", "fit end"})
        s.text(h);
    std::mt19937_64 rng(o.seed * 0x100000001B3ull + 101);
    std::normal_distribution<double> unit(0.0, 1.0);
    const double w1 = channel_radius_um(lambda1_nm, psf_factor);
    for (std::uint32_t b = 1; b <= law_binnings; ++b) {
        const double aeff = area_at(b, w1);
        // The law itself: diffusion time grows linearly with the observation area, with slope 1 /
        // D. The point written below scatters around this value by its own sd.
        const double time = law_intercept + aeff / law_d;
        const double sd = time * (0.03 + 0.01 * std::abs(unit(rng)));
        s.begin_row();
        s.number(aeff);
        s.number(time + sd * unit(rng));
        s.number(sd);
        // The line's parameters belong to the sheet as a whole and stand only beside the first
        // point. They are the true line, not a regression through the scattered times, and the fit
        // range covers all binnings.
        if (b == 1) {
            s.number(law_intercept);
            s.number(1.0 / law_d);
            s.number(1.0);
            s.number(double(law_binnings));
        }
    }
    return s.take();
}

std::string number_brightness_xml(const export_options& o, const std::vector<std::string>& labels) {
    sheet_xml s(o.exporter_form);
    s.begin_row();
    for (const char* h : {"Coordinate", "Number", "Brightness"}) s.text(h);
    std::mt19937_64 rng(o.seed * 0x100000001B3ull + 102);
    std::normal_distribution<double> unit(0.0, 1.0);
    for (const std::string& label : labels) {
        s.begin_row();
        s.text(label);
        s.number(20.0 * std::exp(0.2 * unit(rng)));
        s.number(1.0 + 0.5 * std::exp(0.2 * unit(rng)));
    }
    return s.take();
}

std::string dccf_xml(const export_options& o, std::size_t direction) {
    sheet_xml s(o.exporter_form);
    s.begin_row();
    // The corner above the y coordinates stays empty, so the first x value lands in column B over
    // its data.
    s.skip();
    for (std::uint32_t i = 0; i < o.width; ++i)
        s.number(double(o.x0 + std::int64_t{i} * o.binning));
    // The seed uses the direction's position in the options, so leaving out one direction's sheet
    // does not change the values of the others.
    std::mt19937_64 rng(o.seed * 0x100000001B3ull + 200 + direction);
    std::normal_distribution<double> unit(0.0, 1.0);
    // A weak flow along the first direction, none along the others.
    const double drift = direction == 0 ? 2e-3 : 0.0;
    for (std::uint32_t j = 0; j < o.height; ++j) {
        s.begin_row();
        s.number(double(o.y0 + std::int64_t{j} * o.binning));
        for (std::uint32_t i = 0; i < o.width; ++i) s.number(drift + 1e-3 * unit(rng));
    }
    return s.take();
}

// Includes psf_factor itself, the one column where the assumed and the true area agree and D
// scatters around law_d.
constexpr double psf_factors[] = {0.7, 0.8, 0.9};

std::string psf_xml(const export_options& o) {
    sheet_xml s(o.exporter_form);
    s.begin_row();
    s.text("Binning");
    for (double f : psf_factors) {
        s.text("D (" + java_double(f) + ")");
        s.text("SD (" + java_double(f) + ")");
    }
    std::mt19937_64 rng(o.seed * 0x100000001B3ull + 103);
    std::normal_distribution<double> unit(0.0, 1.0);
    for (std::uint32_t b = 1; b <= law_binnings; ++b) {
        s.begin_row();
        s.number(double(b));
        // The diffusion time is fixed by the true PSF; a fit assuming another one finds D in
        // proportion to the area it assumes.
        const double truth = area_at(b, channel_radius_um(lambda1_nm, psf_factor));
        for (double f : psf_factors) {
            const double d = law_d * area_at(b, channel_radius_um(lambda1_nm, f)) / truth;
            s.number(d * (1.0 + 0.02 * unit(rng)));
            // The deviation is 5 % of the value before scatter, so it does not follow the random
            // draw above.
            s.number(0.05 * d);
        }
    }
    return s.take();
}

// The same groups are spelled out in export_sheet_names(bool) and in the amplitudes of
// write_sample_export. A new group has to be added to all three, in the same order.
std::vector<std::string> group_names(bool dual) {
    if (!dual) return {"CF"};
    return {"CF", "ACF1", "ACF2"};
}

}  // namespace

const std::array<const char*, 15>& fit_param_headers() {
    static constexpr std::array<const char*, 15> headers{
        "Coordinate", "N",  "D",     "vx",    "vy",           "G",       "F2",          "D2",
        "F3",         "D3", "FTrip", "TTrip", "reduced Chi2", "blocked", "valid pixels"};
    return headers;
}

// Channel 0, then P channels in the first group and P / 2 in each further one: P = 16, Q = 8 gives
// 16 + 7 * 8 + 1 = 73. Q must be at least 1, or q - 1 wraps around.
std::uint32_t channel_count(std::uint32_t p, std::uint32_t q) { return p + (q - 1) * (p / 2) + 1; }

// Widths in frames, doubling from group to group: P = 4, Q = 3 gives 1, 1, 1, 1, 1, 2, 2, 4, 4.
// The length must equal channel_count for the same P and Q.
std::vector<double> bin_widths(std::uint32_t p, std::uint32_t q) {
    std::vector<double> w{1.0};
    for (std::uint32_t k = 0; k < p; ++k) w.push_back(1.0);
    for (std::uint32_t g = 1; g < q; ++g) {
        for (std::uint32_t k = 0; k < p / 2; ++k) w.push_back(std::ldexp(1.0, int(g)));
    }
    return w;
}

// Each lag is the sum of the widths up to it: P = 4, Q = 3 gives 0, 1, 2, 3, 4, 6, 8, 12, 16
// frames. Summing frames and multiplying once per channel keeps rounding of the frame time from
// building up.
std::vector<double> lag_times(std::uint32_t p, std::uint32_t q, double frame_time) {
    const auto w = bin_widths(p, q);
    std::vector<double> tau{0.0};
    double frames = 0.0;
    for (std::size_t k = 1; k < w.size(); ++k) {
        frames += w[k];
        tau.push_back(frames * frame_time);
    }
    return tau;
}

std::vector<std::string> export_sheet_names(bool dual) {
    std::vector<std::string> names{"Experimental settings", "Lag Time"};
    std::vector<std::string> groups{"CF"};
    if (dual) {
        groups.push_back("ACF1");
        groups.push_back("ACF2");
    }
    for (const auto& g : groups) {
        names.push_back(g);
        names.push_back(g + " - Standard Deviation");
        names.push_back(g + " - Fit Functions");
        names.push_back(g + " - Residuals");
        names.push_back(g + " - Fit Parameters");
    }
    return names;
}

// This order is the workbook order, and write_sample_export must queue its jobs in the same one. A
// sheet added here needs a job at the matching place there.
std::vector<std::string> export_sheet_names(const export_options& o) {
    std::vector<std::string> names = export_sheet_names(o.dual);
    if (o.msd) {
        for (const auto& g : group_names(o.dual)) names.push_back(g + " - MSD");
    }
    if (o.diffusion_law) names.push_back("Diffusion law");
    if (o.number_brightness) names.push_back("N&B");
    for (const auto& d : o.dccf_directions) names.push_back("dCCF - " + d);
    if (o.psf) names.push_back("PSF");
    return names;
}

// The order matters: dccf_xml gives the drift to whichever direction comes first.
std::vector<std::string> default_dccf_directions() {
    return {"horizontal", "vertical", "diagonal up", "diagonal down"};
}

void check_export_options(const export_options& o) {
    if (o.width == 0 || o.height == 0) throw writer_error("width and height must be at least 1");
    // One row of each sheet holds the header.
    constexpr std::uint64_t pixel_rows = velmora::workbook::max_sheet_rows - 1;
    if (std::uint64_t{o.width} * o.height > pixel_rows) {
        throw writer_error("more pixels than a sheet has rows (" + std::to_string(pixel_rows) +
                           ")");
    }
    // Every group after the first has P / 2 channels, so an odd P could not be halved evenly.
    if (o.p == 0 || o.p % 2 != 0) throw writer_error("P must be even and at least 2");
    if (o.q == 0) throw writer_error("Q must be at least 1");
    if (o.q > 60) throw writer_error("Q must be at most 60");
    // The extra column is for the pixel label in front of the curve.
    if (channel_count(o.p, o.q) + 1 > velmora::workbook::max_sheet_columns)
        throw writer_error("more channels than columns");
    if (o.digits > 17) throw writer_error("digits must lie in 0..17");
    if (o.binning == 0) throw writer_error("binning must be at least 1");
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    // The bound fraction check below works the same way.
    if (!(o.frame_time > 0.0) || !std::isfinite(o.frame_time)) {
        throw writer_error("frame time must be a positive number");
    }
    if (!(o.bound_fraction > 0.0 && o.bound_fraction <= 1.0))
        throw writer_error("bound fraction must lie in (0, 1]");
    for (const auto& d : o.dccf_directions) {
        // Sheet names hold at most 31 characters and none of : \ / ? * [ ].
        if (d.empty() || d.size() + 7 > 31 || d.find_first_of(":\\/?*[]") != std::string::npos)
            throw writer_error("bad dCCF direction \"" + d + "\"");
    }
}

export_stats write_sample_export(const export_options& o, const std::filesystem::path& file) {
    // Runs before the zip writer is given the path, so bad options throw without reaching the
    // removal in the catch block.
    check_export_options(o);
    const std::size_t n = channel_count(o.p, o.q);
    const auto tau = lag_times(o.p, o.q, o.frame_time);
    const auto widths = bin_widths(o.p, o.q);
    const auto labels = pixel_labels(o);
    const auto invalid = invalid_mask(o, labels.size());

    package pkg;
    pkg.level = o.level;
    for (const auto& name : export_sheet_names(o)) {
        // Part names are later asked for by job number, so pkg must list exactly the sheets that
        // get a job. Omitted names that match no sheet have no effect.
        if (!o.omitted_sheets.count(name)) pkg.sheets.push_back({name, {}, {}, {}});
    }

    export_stats stats;
    zip_writer zip(file);
    try {
        for (const auto& p : framing_parts(pkg)) zip.add(p.name, p.data, o.level);

        // Each sheet is built and compressed as one job; jobs run `threads` at a time and are
        // added in workbook order, which bounds memory to that many sheets.
        std::vector<std::function<std::string()>> jobs;
        std::vector<std::uint64_t> cells;
        auto wanted = [&](const std::string& name) { return !o.omitted_sheets.count(name); };
        if (wanted("Experimental settings")) {
            jobs.push_back([&] { return settings_xml(o); });
            // The rows are built once more just to count them, because the style, the image path
            // and the changes all alter their number.
            cells.push_back(settings_rows(o).size() * 2);
        }
        if (wanted("Lag Time")) {
            jobs.push_back([&] { return lag_xml(tau, widths, o.exporter_form); });
            cells.push_back((n + 1) * 3);
        }

        // The cross-correlation has about half the amplitude of the auto-correlations.
        std::vector<std::pair<std::string, double>> group_amplitudes{{"CF", o.dual ? 8.0 : 4.0}};
        // These figures are particle numbers, so a larger one means a lower curve: CF starts near
        // 1/8, ACF1 near 1/4 and ACF2 near 1/5. In physical mode the computed numbers take their
        // place.
        if (o.dual) {
            group_amplitudes.emplace_back("ACF1", 4.0);
            group_amplitudes.emplace_back("ACF2", 5.0);
        }
        std::vector<std::vector<double>> particles;
        if (o.physical) particles = physical_particles(o, labels.size());
        std::vector<fit::optics> optics;
        if (o.model_curves) optics = model_optics(o);
        // All groups are held in memory for the whole run, even if their sheets are omitted. The
        // jobs keep pointers and references into this vector, so it must not grow once the first
        // of them is queued.
        std::vector<group_data> groups;
        groups.reserve(group_amplitudes.size());
        for (std::size_t i = 0; i < group_amplitudes.size(); ++i) {
            groups.push_back(make_group(o, group_amplitudes[i].first, group_amplitudes[i].second,
                                        i + 1, tau, widths, invalid,
                                        o.physical ? &particles[i] : nullptr,
                                        o.model_curves ? &optics[i] : nullptr));
        }
        const std::uint64_t curve_cells = labels.size() * (n + 1);
        for (const auto& g : groups) {
            const std::pair<std::string, const std::vector<double>*> curves[] = {
                {g.name, &g.measured},
                {g.name + " - Standard Deviation", &g.sd},
                {g.name + " - Fit Functions", &g.fit},
                {g.name + " - Residuals", &g.residual}};
            for (const auto& [name, values] : curves) {
                if (!wanted(name)) continue;
                // The pointer is copied into the job because the curves array and its names end
                // with this iteration, while the vector it points to lives in groups.
                jobs.push_back([&labels, values = values, n, form = o.exporter_form] {
                    return curve_xml(labels, *values, n, form);
                });
                cells.push_back(curve_cells);
            }
            if (wanted(g.name + " - Fit Parameters")) {
                jobs.push_back(
                    [&labels, &g, form = o.exporter_form] { return params_xml(labels, g, form); });
                cells.push_back((labels.size() + 1) * 15);
            }
        }

        // The further sheets, in the order export_sheet_names gives them.
        if (o.msd) {
            for (const auto& g : groups) {
                if (!wanted(g.name + " - MSD")) continue;
                jobs.push_back([&o, &labels, &g, &tau] { return msd_xml(o, labels, g, tau); });
                cells.push_back(curve_cells);
            }
        }
        if (o.diffusion_law && wanted("Diffusion law")) {
            jobs.push_back([&o] { return diffusion_law_xml(o); });
            // Seven headers, three cells per binning and the four line parameters beside the
            // first: 7 + 15 + 4 = 26.
            cells.push_back(7 + law_binnings * 3 + 4);
        }
        if (o.number_brightness && wanted("N&B")) {
            jobs.push_back([&o, &labels] { return number_brightness_xml(o, labels); });
            cells.push_back((labels.size() + 1) * 3);
        }
        for (std::size_t d = 0; d < o.dccf_directions.size(); ++d) {
            if (!wanted("dCCF - " + o.dccf_directions[d])) continue;
            jobs.push_back([&o, d] { return dccf_xml(o, d); });
            // The x header and then one y cell plus the values per row; the skipped corner is not
            // counted.
            cells.push_back(std::uint64_t{o.width} + std::uint64_t{o.height} * (o.width + 1));
        }
        if (o.psf && wanted("PSF")) {
            jobs.push_back([&o] { return psf_xml(o); });
            cells.push_back((1 + law_binnings) * (1 + 2 * std::size(psf_factors)));
        }

        unsigned threads = o.threads ? o.threads : shell::usable_cpus();
        // Works in batches: 7 jobs on 3 threads run as 3, 3 and 1. A batch has to be written out
        // before the next one starts.
        for (std::size_t first = 0; first < jobs.size(); first += threads) {
            const std::size_t last = std::min(jobs.size(), first + threads);
            // If a job throws, leaving this scope waits for the others started with std::async,
            // since their futures block on destruction. They therefore finish before the jobs and
            // groups they refer to are destroyed.
            std::vector<std::future<std::pair<compressed_entry, std::uint64_t>>> running;
            for (std::size_t j = first; j < last; ++j) {
                std::string part = sheet_part_name(pkg, j);
                auto run = [&, j, part = std::move(part)] {
                    std::string xml = jobs[j]();
                    // Noted here because the XML is dropped when the job ends and only the
                    // compressed entry is passed on.
                    std::uint64_t size = xml.size();
                    return std::make_pair(compress_entry(part, xml, o.level), size);
                };
                // With one thread the job is deferred and runs inside get() on the calling thread,
                // so only one sheet's XML exists at a time.
                running.push_back(std::async(
                    threads == 1 ? std::launch::deferred : std::launch::async, std::move(run)));
            }
            for (std::size_t j = first; j < last; ++j) {
                // Collected in job order, not in order of completion, and only this thread touches
                // the zip. get() rethrows a job's exception, which leads to the catch block below.
                auto [entry, size] = running[j - first].get();
                zip.add(entry);
                stats.xml_bytes += size;
                stats.cells += cells[j];
            }
        }
        zip.finish();
    } catch (...) {
        // A half-written export would pass for a damaged file with whoever opens it next.
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, so the original
        // exception is the one that reaches the caller.
        std::filesystem::remove(file, ignored);
        throw;
    }
    // Read after finish(), so that the count is taken once the archive is complete.
    stats.file_bytes = zip.size();
    return stats;
}

}  // namespace velmora::xlsx_writer
