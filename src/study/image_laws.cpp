/*
 * Groups the study's rows into one law per image, then serves the result as a per-row lookup, an
 * export table and a one-line summary. The last three only read the laws that laws_by_image()
 * returns, relying on `rows` and `points` running in parallel.
 */
#include "study/image_laws.h"

#include <algorithm>
#include <limits>
#include <map>

namespace velmora::study {

std::vector<image_law> laws_by_image(std::span<const law_row> rows) {
    std::vector<image_law> laws;
    // Holds positions in `laws`, not pointers, because the vector may move its elements as it
    // grows.
    std::map<std::string, std::size_t, std::less<>> index;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const law_row& r = rows[i];
        if (!r.included || r.image.empty() || !r.point) continue;
        auto [it, fresh] = index.try_emplace(r.image, laws.size());
        if (fresh) {
            image_law& law = laws.emplace_back();
            law.image = r.image;
            // Later rows of the same image join this law even if their condition differs.
            law.condition = r.condition;
        }
        image_law& law = laws[it->second];
        law.rows.push_back(i);
        law.points.push_back(*r.point);
    }
    for (image_law& law : laws) {
        // Sorts a permutation so that rows and points move together: areas 0.9, 0.3, 0.5 give the
        // order 1, 2, 0. Equal areas keep the order of their rows.
        std::vector<std::size_t> order(law.rows.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return law.points[a].aeff < law.points[b].aeff;
        });
        std::vector<std::size_t> rows_sorted;
        std::vector<fcs::law_point> points_sorted;
        for (std::size_t k : order) {
            rows_sorted.push_back(law.rows[k]);
            points_sorted.push_back(law.points[k]);
        }
        law.rows = std::move(rows_sorted);
        law.points = std::move(points_sorted);
        law.fit = fcs::fit_law(law.points);
    }
    return laws;
}

// The pointers lead into `laws`, which must outlive them and not be resized meanwhile.
std::vector<const image_law*> law_of_rows(std::span<const image_law> laws, std::size_t rows) {
    std::vector<const image_law*> out(rows, nullptr);
    for (const image_law& law : laws) {
        for (std::size_t r : law.rows) {
            // Skips indices beyond the size asked for, which would write past the end.
            if (r < rows) out[r] = &law;
        }
    }
    return out;
}

data_export::table image_laws_table(std::span<const image_law> laws) {
    data_export::column image{"image", {}}, condition{"condition", {}};
    data_export::column aeff{"Aeff [um2]", {}}, tau{std::string(law_tau_heading), {}},
        sd{"SD [s]", {}}, se{"SE [s]", {}}, pixels{"pixels", {}};
    data_export::column tau0{"tau0 [s]", {}}, tau0_se{"tau0 SE [s]", {}},
        slope{"slope [s/um2]", {}}, slope_se{"slope SE [s/um2]", {}};
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    // Each point adds one entry to every column, which keeps them equally long; the image's fit is
    // repeated on each of its lines, as NaN where there is none.
    for (const image_law& law : laws) {
        for (const fcs::law_point& p : law.points) {
            image.texts.push_back(law.image);
            condition.texts.push_back(law.condition);
            aeff.values.push_back(p.aeff);
            tau.values.push_back(p.tau);
            sd.values.push_back(p.sd);
            se.values.push_back(p.se);
            pixels.values.push_back(static_cast<double>(p.pixels));
            tau0.values.push_back(law.fit ? law.fit->intercept : none);
            tau0_se.values.push_back(law.fit ? law.fit->intercept_se : none);
            slope.values.push_back(law.fit ? law.fit->slope : none);
            slope_se.values.push_back(law.fit ? law.fit->slope_se : none);
        }
    }
    return {{image, condition, aeff, tau, sd, se, pixels, tau0, tau0_se, slope, slope_se}};
}

std::string laws_trace(std::span<const image_law> laws) {
    std::size_t points = 0;
    for (const image_law& law : laws) points += law.points.size();
    return "LAW: " + std::to_string(laws.size()) + " images " + std::to_string(points) + " points";
}

}  // namespace velmora::study
