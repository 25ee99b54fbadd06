// The physics of an export: the optics from settings of either naming style, observation areas,
// derived parameters with q, the diffusion-law fits, the readers of the further sheets, and the
// sample tool's further sheets read back.
//
// Reference numbers were computed once outside this program, with the Python lines quoted beside
// them (mpmath at 30 digits, numpy 1.24).
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fcs/derived_params.h"
#include "fcs/diffusion_law.h"
#include "fcs/export_names.h"
#include "fcs/further_sheets.h"
#include "fcs/observation_area.h"
#include "fcs/settings_names.h"
#include "fcs/sheet_readers.h"
#include "fcs/views.h"
#include "support/fixture_writer.h"
#include "support/memory_workbook.h"
#include "xlsx_writer/sample_export.h"

using namespace velmora;
using namespace velmora::fcs;
namespace fx = velmora::fixture;
namespace xw = velmora::xlsx_writer;
using velmora::test::make_workbook;
using velmora::test::mem_row;

namespace {

// Stands for a missing result in the data rows: close() counts two NaNs as equal, so a row can
// expect "no value" just as it expects a number.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A = lambda a, w: a**2 / (mp.erf(a/w) + (w/(a*mp.sqrt(mp.pi))) * (mp.exp(-(a/w)**2) - 1))**2
// with a = 24/100 um and w = 0.8 x lambda / 1.49 for lambda 0.515 and 0.6 um.
constexpr double a1_ref = 0.30250638143735915;
// The larger of the two channel areas, from the 0.6 um wavelength (w = 0.322 um against 0.277 um).
// Tests that swap the channels' areas therefore fail instead of passing by symmetry.
constexpr double a2_ref = 0.38786796141294082;
constexpr double a_cross_ref = 0.34515584842664276;  // w = mp.sqrt((w1**2 + w2**2) / 2)

// Relative comparison against the larger magnitude, symmetric in its arguments. NaN matches NaN
// but no number. There is no absolute floor, so an expected 0 is met by an exact 0 alone; a result
// meant to be near zero needs its own absolute bound, as the intercept in
// sample_law_across_workbooks has.
bool close(double a, double b, double rel = 1e-13) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::abs(a - b) <= rel * std::max(std::abs(a), std::abs(b));
}

// 17 significant digits tell any two different doubles apart, so a failure message never shows the
// same text on both sides of "!=".
QByteArray show(double v) { return QByteArray::number(v, 'g', 17); }

// The data columns hold QStringList, and QCOMPARE on two of those reports the first element that
// differs, which a comparison of std::vector would not print.
QStringList qt_list(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}

// The settings of a current export with both channels, as text.
settings current_settings(bool equal_psfs = false) {
    // The order matters: the header pair is entry 0, and optics_from_settings_data overwrites
    // entries 1 (Binning), 2 (Pixel size) and 4 (NA) by index. A pair inserted before those would
    // silently change what its rows test.
    return {{"Parameter Name", "Parameter Value"},
            {"Binning", "1 x 1"},
            {"Pixel size", "24.0"},
            {"Magnification", "100.0"},
            {"NA", "1.49"},
            {"Emission wavelength 1", "515.0"},
            {"Emission wavelength 2", equal_psfs ? "515.0" : "600.0"},
            {"Lateral PSF (xy) 1", "0.8"},
            {"Lateral PSF (xy) 2", "0.8"}};
}

// Works on its own copy and matches names exactly, without the trimming and case folding of the
// reader. A misspelt name removes nothing, and the row using it would then fail on its list of
// missing settings.
settings without(settings s, const std::vector<std::string>& names) {
    std::erase_if(s, [&](const auto& kv) {
        return std::find(names.begin(), names.end(), kv.first) != names.end();
    });
    return s;
}

// One fit-parameter column and the status of a "<G> - Fit Parameters" sheet, in sheet order.
struct fit_column {
    // The three vectors are pushed together, once per accepted row, so index p is the same pixel
    // in each. A value read from an invalid fit is kept here; its flag alone marks it.
    std::vector<fcs::pixel_coord> pixels;
    std::vector<double> values;
    std::vector<std::uint8_t> valid;
};

// Looks the column up by its header text in row 0, then walks the rows below. Column 0 holds the
// pixel coordinates and is left out of the search, which frees 0 to mean "not found".
fit_column read_fit_column(const workbook::workbook& wb, group g, std::string_view header) {
    const auto& sheet = wb.sheet_by_name(std::string(group_name(g)) + " - Fit Parameters");
    const auto head = sheet.row(0);
    std::uint32_t col = 0;
    for (std::uint32_t c = 1; c < head.size(); ++c) {
        if (head.at(c).text == header) col = c;
    }
    // Thrown rather than reported with QFAIL, because QFAIL leaves the function by a return
    // without a value and this one has to return a fit_column. Qt Test counts the uncaught
    // exception as a failure of the test.
    if (col == 0) throw std::runtime_error("no column " + std::string(header));
    fit_column out;
    for (std::uint32_t r = 1; r < sheet.row_count(); ++r) {
        const auto row = sheet.row(r);
        const auto pixel = fcs::parse_coord(row.at(0));
        // Rows whose first cell is no coordinate are skipped before anything is pushed, which
        // keeps the three vectors the same length.
        if (!pixel) continue;
        out.pixels.push_back(*pixel);
        // A cell that cannot be read as a number becomes NaN, so the pixel keeps its place and
        // stays aligned with the same pixel read from another group's sheet.
        out.values.push_back(fcs::to_number(row.at(col)).value_or(NaN));
        // Index 14 counted from 0 is column O, the fit status; exactly 1 means a valid fit.
        out.valid.push_back(row.at(14).number == 1.0 ? 1 : 0);
    }
    return out;
}

// Runs `read` and requires a workbook_error that names the file, the sheet and, somewhere in its
// cause, the text `in_cause`. An exception of another type is not caught and fails the test by
// itself. A failed check returns from this helper alone, so the calling test goes on to its next
// line with the failure already recorded.
template <class F>
void expect_workbook_error(F&& read, const char* sheet, const char* in_cause) {
    try {
        read();
        QFAIL("no workbook_error");
    } catch (const workbook::workbook_error& e) {
        // The file name that workbooks from make_workbook carry; the helper is therefore of use
        // for in-memory workbooks, not for those loaded from a temporary directory.
        QCOMPARE(QString::fromStdString(e.file()), QStringLiteral("memory.xlsx"));
        QCOMPARE(QString::fromStdString(e.sheet()), QString(sheet));
        QVERIFY2(e.cause().find(in_cause) != std::string::npos, e.what());
    }
}

}  // namespace

// Lets the two types travel in a QVariant, which is how addColumn and QFETCH move a row's values.
// The macro specialises a Qt template and so has to stand outside any namespace, with the type
// names fully qualified.
Q_DECLARE_METATYPE(velmora::fcs::settings)
Q_DECLARE_METATYPE(std::optional<double>)

class fcs_test : public QObject {
    Q_OBJECT

private slots:
    // Every sheet the view table draws is one the name table forms, so that the two cannot drift
    // apart.
    void view_sheets_are_named_by_the_name_table() {
        for (const view& v : views()) {
            for (const view_sheet& s : v.sheets)
                QVERIFY2(group_sheet_of(s.sheet), std::string(s.sheet).c_str());
            for (std::string_view extra :
                 {v.deviation_sheet, v.residual_sheet, v.parameter_sheet}) {
                // An empty name means the view has no such sheet and is passed over, since
                // group_sheet_of("") is empty and would fail the check. The view is copied into a
                // std::string because QVERIFY2 needs a terminated message.
                if (!extra.empty()) QVERIFY2(group_sheet_of(extra), std::string(extra).c_str());
            }
        }
    }

    // Every sheet and parameter name is read back as the group and kind it was formed from; names
    // of no group stay CF names or no group sheet.
    void export_names_read_back() {
        // Round trip over each group and six sheet kinds: the name formed by sheet_name must lead
        // group_sheet_of back to the same pair. Two pairs sharing one name would fail here, as one
        // of them would come back as the other.
        for (group g : all_groups) {
            for (group_sheet k : {group_sheet::measured, group_sheet::fit_functions,
                                  group_sheet::standard_deviation, group_sheet::residuals,
                                  group_sheet::fit_parameters, group_sheet::msd}) {
                QVERIFY(group_sheet_of(sheet_name(g, k)) == std::optional(group_sheet_ref{g, k}));
            }
            // The same round trip for parameters. CF names are shown bare and the others with
            // their group in front, so "ACF1: N" and "N" are different parameters and both survive
            // being shown and read back.
            QVERIFY(param_name::of(param_name{g, "D [um2/s]"}.shown()) ==
                    (param_name{g, "D [um2/s]"}));
        }
        QCOMPARE(sheet_name(group::acf2, group_sheet::fit_parameters),
                 std::string("ACF2 - Fit Parameters"));
        QCOMPARE((param_name{group::acf1, "N"}.shown()), std::string("ACF1: N"));
        QCOMPARE((param_name{group::cf, "N"}.shown()), std::string("N"));
        // Sheet names are matched whole: a trailing blank, lower case or an unknown group number
        // already makes a name no group sheet. "N&B" is a real sheet of an export but belongs to
        // no group.
        for (const char* none : {"ACF3 - Fit Parameters", "CF - Fit Parameters ", "cf", "N&B", ""})
            QVERIFY2(!group_sheet_of(none), none);
        // A prefix counts only when it is a known group followed by a colon and a blank. "CF: N"
        // stays a CF parameter with that full text, because CF is shown without a prefix; taking
        // it as "N" would give one parameter two spellings.
        for (const char* cf_name : {"CF: N", "ACF1:N", "ACF3: N", "N"})
            QVERIFY2(param_name::of(cf_name) == (param_name{group::cf, cf_name}), cf_name);
    }

    void observation_area_data() {
        // `a` is the side of the pixel and `w` the PSF radius, both in um; the expected area is in
        // um2.
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("expected");
        // A(a, w) as above, each at mp.dps = 30.
        QTest::newRow("channel 1") << 0.24 << 0.27651006711409396 << a1_ref;
        QTest::newRow("channel 2") << 0.24 << 0.32214765100671141 << a2_ref;
        QTest::newRow("cross") << 0.24 << 0.30019737362657145 << a_cross_ref;
        // Binning 2 doubles the side, 2 x 0.24 = 0.48 um, and leaves the radius as it was. The
        // area grows from 0.303 to 0.503 um2, less than fourfold, because the blur at the edge
        // does not grow with the pixel.
        QTest::newRow("binning 2") << 0.48 << 0.27651006711409396 << 0.502893167889935;
        QTest::newRow("other optics") << 0.16 << 0.2 << 0.15323808594562443;
        // A narrow PSF sees nearly the pixel; a wide one loses digits without expm1.
        QTest::newRow("PSF narrow") << 1.0 << 0.05 << 1.0588993531773361;
        // Where the PSF dwarfs the pixel the area tends to pi w^2. Here that is 3.1416, and the
        // pixel's small remaining share lifts it to 3.1442. The row before is the other limit,
        // where the area tends to a^2 = 1.
        QTest::newRow("PSF twenty times the pixel") << 0.05 << 1.0 << 3.1442109745741948;
    }
    void observation_area() {
        QFETCH(double, a);
        QFETCH(double, w);
        QFETCH(double, expected);
        const double got = observation_area_um2(a, w);
        // Tighter than the default of close(), some 45 times the spacing of doubles, so that
        // digits lost to cancellation in the wide-PSF row show up as a failure.
        QVERIFY2(close(got, expected, 1e-14), show(got) + " != " + show(expected));
    }

    // The radius is factor x wavelength / NA with the wavelength given in nm and the result in um:
    // 0.8 x 0.515 / 1.49 = 0.2765. The cross radius is the root mean square of the two channels'
    // radii, not their mean.
    void psf_radii() {
        // mp.sqrt((w1**2 + w2**2) / 2) for w1, w2 = 0.8 * 0.515 / 1.49, 0.8 * 0.6 / 1.49
        QVERIFY(close(psf_radius_um(0.8, 515.0, 1.49), 0.27651006711409396));
        QVERIFY(close(
            cross_psf_radius_um(psf_radius_um(0.8, 515.0, 1.49), psf_radius_um(0.8, 600.0, 1.49)),
            0.30019737362657145));
        // Physical pixel over magnification, times the binning: 24 / 100 x 3 = 0.72 um in the
        // sample.
        QVERIFY(close(pixel_side_um(24.0, 100.0, 3.0), 0.72));
    }

    void parse_binning_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("expected");
        // A typed empty optional, because a data row takes values of exactly its column's type;
        // std::nullopt has a type of its own and would be rejected.
        const std::optional<double> none;
        QTest::newRow("current form") << "2 x 2" << std::optional(2.0);
        QTest::newRow("no blanks, capital X") << "3X3" << std::optional(3.0);
        QTest::newRow("blanks around") << "  4 x 4 " << std::optional(4.0);
        QTest::newRow("one number") << "5" << std::optional(5.0);
        // One number describes the binning, so both factors have to agree. Unequal factors give no
        // value rather than the first of them.
        QTest::newRow("not square") << "2 x 1" << none;
        QTest::newRow("zero") << "0 x 0" << none;
        QTest::newRow("fraction") << "1.5" << none;
        QTest::newRow("half") << "2 x" << none;
        QTest::newRow("empty") << "" << none;
        // Beyond 64 bits it does not fit, and held at the largest whole number it would be
        // another binning.
        QTest::newRow("beyond 64 bits") << "99999999999999999999 x 99999999999999999999" << none;
        // 2^63 - 1 is itself refused although it fits, while one less is accepted in the row
        // below: the top value cannot be told from a larger number held at the limit.
        QTest::newRow("largest 64-bit") << "9223372036854775807" << none;
        // The accepted number has no exact double. Near 2^63 doubles lie 1024 apart or more, so
        // the literal rounds to 2^63 itself, and the parsed value has to round the same way to
        // compare equal.
        QTest::newRow("large but whole")
            << "9223372036854775806" << std::optional(9223372036854775806.0);
    }
    void parse_binning() {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, expected);
        // The qualification is needed: inside the class the plain name finds this test slot, which
        // takes no argument, and hides the function under test. The calls to fcs::fit_line further
        // down need it for the same reason.
        QCOMPARE(fcs::parse_binning(text.toStdString()), expected);
    }

    // Each naming style and kind of value gives the same optics; what is absent or unreadable is
    // named for the tooltip.
    void optics_from_settings_data() {
        // In the area columns NaN means that the area must be absent. `missing` lists the current
        // names of the settings, whatever spelling the input used.
        QTest::addColumn<settings>("input");
        QTest::addColumn<double>("a1");
        QTest::addColumn<double>("a2");
        QTest::addColumn<double>("a_cross");
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("current names")
            << current_settings() << a1_ref << a2_ref << a_cross_ref << QStringList{};
        // Setting names match regardless of case and surrounding blanks, values may carry blanks
        // too, and "Binning X" gives the binning as a single number. The areas must equal those of
        // the row above to the last tolerated digit.
        QTest::newRow("old names, numbers, blanks and case")
            << settings{{"PixelSize", "24"}, {"magnification", " 100 "}, {"NA", "1.49"},
                        {"Binning X", "1"},  {"Lambda", "515"},          {"Lambda 2", "600"},
                        {"Sigma", "0.8"},    {" Sigma 2 ", "0.8"}}
            << a1_ref << a2_ref << a_cross_ref << QStringList{};
        // a = 16/60*3; w = 0.75*0.488/1.45, 0.85*0.561/1.45 and their cross radius
        QTest::newRow("Em Lambda and binning 3 x 3")
            << settings{{"PixelSize", "16"},  {"Magnification", "60"}, {"NA", "1.45"},
                        {"Binning", "3 x 3"}, {"Em Lambda", "488"},    {"Lambda 2", "561"},
                        {"Sigma", "0.75"},    {"Sigma 2", "0.85"}}
            << 0.94721414980952525 << 1.0847379056345481 << 1.0170316331527488 << QStringList{};
        // Both settings enter each of the three areas, so none can be formed. They are still
        // reported one by one, so that the user learns of both at once.
        QTest::newRow("pixel size and NA missing")
            << without(current_settings(), {"Pixel size", "NA"}) << NaN << NaN << NaN
            << QStringList{"Pixel size", "NA"};
        // Channel 1 does not depend on channel 2's settings and keeps its area; the cross area
        // needs both radii and goes missing along with the second one.
        QTest::newRow("second channel missing")
            << without(current_settings(), {"Emission wavelength 2", "Lateral PSF (xy) 2"})
            << a1_ref << NaN << NaN << QStringList{"Emission wavelength 2", "Lateral PSF (xy) 2"};
        // A value that is present but unusable is reported just like an absent one. NA comes
        // before Binning in the result although Binning stands first in the sheet: the list
        // follows the fixed order of the quantities, not that of the rows.
        settings unreadable = current_settings();
        unreadable[1].second = "2 x 1";
        unreadable[4].second = "0";
        QTest::newRow("binning not square, NA 0")
            << unreadable << NaN << NaN << NaN << QStringList{"NA", "Binning"};
        // An unreadable value under one spelling must not hide a readable one under another:
        // "Pixel size" holds "n/a", so the 24 from the appended "PixelSize" is taken and nothing
        // is reported missing.
        settings second_name = current_settings();
        second_name[2].second = "n/a";
        second_name.emplace_back("PixelSize", "24");
        QTest::newRow("unreadable first name, readable second")
            << second_name << a1_ref << a2_ref << a_cross_ref << QStringList{};
    }
    void optics_from_settings() {
        QFETCH(settings, input);
        QFETCH(double, a1);
        QFETCH(double, a2);
        QFETCH(double, a_cross);
        QFETCH(QStringList, missing);
        const optics o = read_optics(input);
        QCOMPARE(qt_list(o.missing), missing);
        const observation_areas areas = areas_of(o);
        // An absent area becomes NaN before the comparison, which makes "no area" equal to the NaN
        // a data row expects and different from any number.
        const auto check = [](std::optional<double> got, double expected) {
            QVERIFY2(close(got.value_or(NaN), expected, 1e-14),
                     show(got.value_or(NaN)) + " != " + show(expected));
        };
        check(areas.a1, a1);
        check(areas.a2, a2);
        check(areas.a_cross, a_cross);
    }

    void optics_read_from_sheet() {
        auto wb = make_workbook({{"Experimental settings",
                                  {{"Parameter Name", "Parameter Value"},
                                   {"Pixel size", 24.0},
                                   {"NA", "1.49"},
                                   {},
                                   {"  ", "ignored"},
                                   {"Image path", " /data/cell 1.tif "},
                                   {"Pixel size", 99.0}}}});
        const settings s = read_settings(*wb);
        // The five are the header pair, Pixel size, NA, Image path and the second Pixel size.
        // Repeated names are kept at this stage; choosing among them is left to read_optics.
        QCOMPARE(s.size(), std::size_t{5});  // the blank row and the blank name are none
        // A number cell arrives as its shortest text, "24" and not "24.0", so numeric and textual
        // cells go through the same parsing afterwards.
        QCOMPARE(s[1].second, std::string("24"));
        const optics o = read_optics(s);
        QCOMPARE(o[quantity::pixel_size], std::optional(24.0));  // the first row wins
        QCOMPARE(o[quantity::na], std::optional(1.49));
        QCOMPARE(o.image_path, std::optional<std::string>("/data/cell 1.tif"));
        // Asks for three quantities, of which NA is present. The text names just the two that are
        // absent, under their current names, and is empty for an empty list, so a caller can use
        // it to decide whether to show anything.
        QCOMPARE(needs_text(
                     missing_of(o, std::vector{quantity::na, quantity::binning, quantity::sigma2})),
                 std::string("needs Binning, Lateral PSF (xy) 2"));
        QCOMPARE(needs_text(std::vector<std::string>{}), std::string());
    }

    void q_data() {
        // The three numbers are given in the order ACF1, ACF2, CF, but the flags in the order CF,
        // ACF1, ACF2, which is also the order of the columns handed to compute. Keep this in mind
        // when adding a row: "110" switches off ACF2.
        QTest::addColumn<double>("n_acf1");
        QTest::addColumn<double>("n_acf2");
        QTest::addColumn<double>("n_cf");
        QTest::addColumn<bool>("equal_psfs");
        QTest::addColumn<QByteArray>("valid");  // CF, ACF1, ACF2
        QTest::addColumn<double>("expected");
        // With equal PSFs all areas are one, so q is N_limiting / N_CF.
        QTest::newRow("equal PSFs, channel 1 more abundant")
            << 12.0 << 8.0 << 30.0 << true << QByteArray("111") << 0.4;
        QTest::newRow("equal PSFs, channel 2 more abundant")
            << 8.0 << 12.0 << 30.0 << true << QByteArray("111") << 0.4;
        QTest::newRow("equal concentrations")
            << 10.0 << 10.0 << 25.0 << true << QByteArray("111") << 0.4;
        // N_ACF2 is larger, yet channel 2's larger area makes c1 the larger concentration.
        // c1, c2, ccf = 10/A1, 12/A2, 40/Acc; (c1 if c1 >= c2 else c2) / ccf
        QTest::newRow("unequal PSFs, areas decide the branch")
            << 10.0 << 12.0 << 40.0 << false << QByteArray("111") << 0.28524674982609842;
        // Against the row above N_ACF2 rises from 12 to 13.5. The concentrations are then 10 /
        // 0.3025 = 33.06 and 13.5 / 0.3879 = 34.81, so channel 2 takes over the numerator: 34.81 /
        // (40 / 0.3452) = 0.3003.
        QTest::newRow("unequal PSFs, channel 2 more concentrated")
            << 10.0 << 13.5 << 40.0 << false << QByteArray("111") << 0.30033441901114279;
        // 12 / 6 = 2: a ratio above 1 is passed on as computed, neither clipped to 1 nor turned
        // into a missing value.
        QTest::newRow("above 1 is kept") << 12.0 << 8.0 << 6.0 << true << QByteArray("111") << 2.0;
        QTest::newRow("ACF2 fit invalid")
            << 12.0 << 8.0 << 30.0 << true << QByteArray("110") << NaN;
        // The first flag is CF's. One invalid fit among the three is enough to leave the pixel
        // without a value.
        QTest::newRow("CF fit invalid") << 12.0 << 8.0 << 30.0 << true << QByteArray("011") << NaN;
        QTest::newRow("ACF1 value not a number")
            << NaN << 8.0 << 30.0 << true << QByteArray("111") << NaN;
    }
    void q() {
        QFETCH(double, n_acf1);
        QFETCH(double, n_acf2);
        QFETCH(double, n_cf);
        QFETCH(bool, equal_psfs);
        QFETCH(QByteArray, valid);
        QFETCH(double, expected);
        const derived_param* q = find_derived("q", true);
        QVERIFY(q);
        // The second argument says whether the export is dual-coloured. With one channel there is
        // nothing to relate, so the name must not be found at all, rather than be found and fail
        // later.
        QVERIFY(!find_derived("q", false));
        // Two pixels: the case, and a valid one after it that must not take its flags.
        const std::vector<double> cf{n_cf, 30.0}, acf1{n_acf1, 12.0}, acf2{n_acf2, 8.0};
        std::vector<std::vector<std::uint8_t>> flags(3);
        // Pixel 0 gets the row's flags and pixel 1 is valid in each group. If flags were applied
        // to the whole column or shifted by one, the second result would be NaN and the last check
        // of the test would fail.
        for (int g = 0; g < 3; ++g) flags[g] = {std::uint8_t(valid[g] == '1'), 1};
        derived_inputs in;
        in.columns = {cf, acf1, acf2};
        for (int g = 0; g < 3; ++g) in.valid[g] = flags[g];
        in.instrument = read_optics(current_settings(equal_psfs));
        const auto got = compute(*q, in);
        QCOMPARE(got.size(), std::size_t{2});
        QVERIFY2(close(got[0], expected), show(got[0]) + " != " + show(expected));
        QVERIFY(!std::isnan(got[1]));
    }

    // c_GR = C_G C_R / (N_CF / A_cross), C_G = N_ACF1 / A1, C_R = N_ACF2 / A2. References with
    // Python's decimal at 30 digits from the areas above:
    // (D(n1) / A1) * (D(n2) / A2) / (D(ncf) / Acc)
    void double_labelled_data() {
        // As in q_data, the numbers run ACF1, ACF2, CF and the flags CF, ACF1, ACF2. For the first
        // row: 33.06 x 30.94 / 115.9 = 8.825. Unlike q this is a product, so raising N_ACF2 by an
        // eighth raises the result by an eighth, to 9.928.
        QTest::addColumn<double>("n_acf1");
        QTest::addColumn<double>("n_acf2");
        QTest::addColumn<double>("n_cf");
        QTest::addColumn<bool>("equal_psfs");
        QTest::addColumn<QByteArray>("valid");  // CF, ACF1, ACF2
        QTest::addColumn<double>("expected");
        QTest::newRow("unequal PSFs")
            << 10.0 << 12.0 << 40.0 << false << QByteArray("111") << 8.82506764787656806;
        QTest::newRow("unequal PSFs, more in channel 2")
            << 10.0 << 13.5 << 40.0 << false << QByteArray("111") << 9.92820110386113906;
        // One area throughout: N1 N2 / (N_CF A1).
        QTest::newRow("equal PSFs")
            << 12.0 << 8.0 << 30.0 << true << QByteArray("111") << 10.5782892406936977;
        // "101" clears the middle flag, ACF1. All three N values are usable numbers here, so the
        // NaN can come from the flag alone.
        QTest::newRow("ACF1 fit invalid")
            << 12.0 << 8.0 << 30.0 << true << QByteArray("101") << NaN;
        QTest::newRow("CF value not a number")
            << 12.0 << 8.0 << NaN << true << QByteArray("111") << NaN;
    }
    void double_labelled() {
        QFETCH(double, n_acf1);
        QFETCH(double, n_acf2);
        QFETCH(double, n_cf);
        QFETCH(bool, equal_psfs);
        QFETCH(QByteArray, valid);
        QFETCH(double, expected);
        const derived_param* c = find_derived("c_GR (double-labelled) [1/um2]", true);
        QVERIFY(c);
        QVERIFY(!find_derived("c_GR (double-labelled) [1/um2]", false));
        const std::vector<double> cf{n_cf}, acf1{n_acf1}, acf2{n_acf2};
        std::vector<std::vector<std::uint8_t>> flags(3);
        for (int g = 0; g < 3; ++g) flags[g] = {std::uint8_t(valid[g] == '1')};
        derived_inputs in;
        in.columns = {cf, acf1, acf2};
        for (int g = 0; g < 3; ++g) in.valid[g] = flags[g];
        in.instrument = read_optics(current_settings(equal_psfs));
        const auto got = compute(*c, in);
        // Tighter than the default tolerance: the references were worked out from the areas with
        // 30 digits, and the formula itself adds just a few roundings.
        QVERIFY2(close(got[0], expected, 1e-14), show(got[0]) + " != " + show(expected));
    }

    void unit_conversions() {
        // Diffusion coefficients are stored in m2/s and velocities in m/s. The factor 1e12 takes
        // 1.5e-12 to 1.5, a fitted 0 stays exactly 0, and NaN stays missing. No valid flags are
        // set in this test, and the pixels still get their values.
        const std::vector<double> d{1.5e-12, 0.0, NaN}, vx{3e-6, -1e-7}, vy{-4e-6, 0.0};
        derived_inputs in;
        in.columns = {d};
        const auto um2 = compute(*find_derived("D3 [um2/s]", false), in);
        QVERIFY(close(um2[0], 1.5) && um2[1] == 0.0 && std::isnan(um2[2]));
        // A value that overflows is missing, not infinite.
        const std::vector<double> huge{1e300, -std::numeric_limits<double>::infinity()};
        in.columns = {huge};
        const auto beyond = compute(*find_derived("D [um2/s]", false), in);
        QVERIFY(std::isnan(beyond[0]) && std::isnan(beyond[1]));
        // The column order is that of the parameter's inputs, vx and then vy. With 3 and -4 um/s
        // the length is 5; with -0.1 and 0 it is 0.1, so the sign is lost as it should be.
        in.columns = {vx, vy};
        const auto v = compute(*find_derived("ACF2: |v| [um/s]", true), in);
        QVERIFY(close(v[0], 5.0) && close(v[1], 0.1));

        // c divides by channel 1's area in single-colour exports and by each channel's own in
        // dual ones, where CF's N / A_cross is the concentration of nothing and has no "c".
        const std::vector<double> n{10.0};
        // The same N = 10 gives 33.06 per um2 over channel 1's area and 25.78 over channel 2's,
        // which shows which area was used.
        in.columns = {n};
        in.instrument = read_optics(current_settings());
        QVERIFY(close(compute(*find_derived("c [1/um2]", false), in)[0], 10.0 / a1_ref));
        QVERIFY(!find_derived("c [1/um2]", true));
        QVERIFY(close(compute(*find_derived("ACF2: c [1/um2]", true), in)[0], 10.0 / a2_ref));

        // Wrong input throws instead of yielding NaN, because it is a mistake of the caller and
        // not a property of the data. First a second column for a parameter that takes N alone,
        // then three columns for q of which the last is shorter than the others.
        in.columns = {n, d};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 compute(*find_derived("ACF1: c [1/um2]", true), in));
        const std::vector<double> two{1.0, 2.0};
        in.columns = {two, two, n};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, compute(*find_derived("q", true), in));
    }

    void availability_data() {
        QTest::addColumn<bool>("dual");
        QTest::addColumn<settings>("input");
        // Entries are written without a blank after the colon, as "ACF2:N", to match the prefix
        // that availability() builds. An entry that matches no header drops nothing.
        QTest::addColumn<QStringList>("drop");      // "G:header" taken out of the sample headers
        QTest::addColumn<QStringList>("expected");  // name, or "name | missing, missing"
        QTest::newRow("single colour, complete")
            << false << current_settings() << QStringList{}
            << QStringList{"D [um2/s]", "D2 [um2/s]", "D3 [um2/s]", "|v| [um/s]", "c [1/um2]"};
        // A missing header disables the parameter that needs it and leaves its neighbours alone.
        // Without settings just "c" is lost, and the six names behind it are listed in the fixed
        // order of the quantities.
        QTest::newRow("single colour, no settings, no D2")
            << false << settings{} << QStringList{"CF:D2"}
            << QStringList{"D [um2/s]", "D2 [um2/s] | D2", "D3 [um2/s]", "|v| [um/s]",
                           "c [1/um2] | Pixel size, Magnification, NA, Binning, "
                           "Emission wavelength 1, Lateral PSF (xy) 1"};
        // A missing input is named bare within its own group ("N" for ACF2's c) but with its group
        // in the parameters that combine groups ("ACF2: N" for q and c_GR). There is no "c" for CF
        // here, and headers come before settings in a list.
        QTest::newRow("dual colour, pixel size and NA missing, ACF2 without N and vy")
            << true << without(current_settings(), {"Pixel size", "NA"})
            << QStringList{"ACF2:N", "ACF2:vy"}
            << QStringList{"D [um2/s]",
                           "D2 [um2/s]",
                           "D3 [um2/s]",
                           "|v| [um/s]",
                           "ACF1: D [um2/s]",
                           "ACF1: D2 [um2/s]",
                           "ACF1: D3 [um2/s]",
                           "ACF1: |v| [um/s]",
                           "ACF2: D [um2/s]",
                           "ACF2: D2 [um2/s]",
                           "ACF2: D3 [um2/s]",
                           "ACF2: |v| [um/s] | vy",
                           "c_GR (double-labelled) [1/um2] | ACF2: N, Pixel size, NA",
                           "ACF1: c [1/um2] | Pixel size, NA",
                           "ACF2: c [1/um2] | N, Pixel size, NA",
                           "q | ACF2: N, Pixel size, NA"};
        // Each setting in range, together they overflow: c would be 0 at every pixel.
        const auto with = [](settings s, const std::string& name, const std::string& value) {
            for (auto& kv : s) {
                if (kv.first == name) kv.second = value;
            }
            return s;
        };
        // 1e308 / 1e-10 overflows the pixel side although both settings can be read. The result is
        // reported under the name of one contributing setting, Pixel size, so the parameter is
        // disabled and not computed from an infinite area.
        QTest::newRow("single colour, a pixel side beyond the largest number")
            << false
            << with(with(current_settings(), "Pixel size", "1e308"), "Magnification", "1e-10")
            << QStringList{}
            << QStringList{"D [um2/s]", "D2 [um2/s]", "D3 [um2/s]", "|v| [um/s]",
                           "c [1/um2] | Pixel size"};
        // The same for the radius: 1e300 x 1e300 cannot be held, and the wavelength is the setting
        // that is named.
        QTest::newRow("single colour, a PSF radius beyond the largest number")
            << false
            << with(with(current_settings(), "Emission wavelength 1", "1e300"),
                    "Lateral PSF (xy) 1", "1e300")
            << QStringList{}
            << QStringList{"D [um2/s]", "D2 [um2/s]", "D3 [um2/s]", "|v| [um/s]",
                           "c [1/um2] | Emission wavelength 1"};
        // Fails earlier than the two rows above: the text is no binning parse_binning accepts, so
        // the setting counts as absent.
        QTest::newRow("single colour, a binning beyond 64 bits")
            << false
            << with(current_settings(), "Binning", "99999999999999999999 x 99999999999999999999")
            << QStringList{}
            << QStringList{"D [um2/s]", "D2 [um2/s]", "D3 [um2/s]", "|v| [um/s]",
                           "c [1/um2] | Binning"};
    }
    void availability() {
        QFETCH(bool, dual);
        QFETCH(settings, input);
        QFETCH(QStringList, drop);
        QFETCH(QStringList, expected);
        export_description e;
        e.dual = dual;
        e.instrument = read_optics(input);
        // The header names the sample tool writes, which are those of the exports.
        for (int g = 0; g < (dual ? 3 : 1); ++g) {
            // The cast relies on the order CF, ACF1, ACF2 of the group enumerators, which also
            // indexes e.headers.
            const QString prefix = QString::fromStdString(std::string(group_name(group(g)))) + ":";
            // Starts at 1 because the first column of a fit sheet holds the pixel coordinates and
            // is no parameter.
            for (std::size_t c = 1; c < xw::fit_param_headers().size(); ++c) {
                const std::string h = xw::fit_param_headers()[c];
                if (!drop.contains(prefix + QString::fromStdString(h))) e.headers[g].push_back(h);
            }
        }
        QStringList got;
        // Unavailable parameters are listed too, along with what they lack. The comparison covers
        // the order as well, so a parameter moved in the table changes the expected lists.
        for (const derived_availability& a : derived_for(e)) {
            QString line = QString::fromStdString(a.param->name);
            if (!a.available()) line += " | " + qt_list(a.missing).join(", ");
            got << line;
        }
        QCOMPARE(got, expected);
    }

    // A setting outside what a microscope gives (a wavelength in um, a magnification of 0.001)
    // still gives numbers; every derived parameter computed from it names it with its value.
    void implausible_settings_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("value");
        // The text carries the setting's name, its value and the plausible range with its unit, so
        // the message alone is enough to find the wrong row in the sheet.
        QTest::addColumn<QString>("named");  // implausible_of; empty for plausible
        QTest::newRow("wavelength in um")
            << "Emission wavelength 1"
            << "0.515"
            << "Emission wavelength 1 = 0.515 (plausible: 200 to 2000 nm)";
        // Far smaller ones overflow the areas and leave the parameter missing instead.
        QTest::newRow("magnification near 0") << "Magnification"
                                              << "0.001"
                                              << "Magnification = 0.001 (plausible: 1 to 1000)";
        QTest::newRow("pixel size in m") << "Pixel size"
                                         << "2.4e-05"
                                         << "Pixel size = 2.4e-05 (plausible: 0.5 to 100 um)";
        QTest::newRow("NA above any objective") << "NA"
                                                << "14.9"
                                                << "NA = 14.9 (plausible: 0.05 to 1.7)";
        QTest::newRow("PSF factor") << "Lateral PSF (xy) 1"
                                    << "80"
                                    << "Lateral PSF (xy) 1 = 80 (plausible: 0.1 to 5)";
        // The limits belong to the range: 1.7 exactly raises no warning. Rows for a new limit
        // should test the limit itself as well as a value beyond it.
        QTest::newRow("edge of the range") << "NA"
                                           << "1.7"
                                           << "";
        QTest::newRow("usual") << "Emission wavelength 1"
                               << "515"
                               << "";
    }
    void implausible_settings() {
        QFETCH(QString, setting);
        QFETCH(QString, value);
        QFETCH(QString, named);
        settings s = current_settings();
        for (auto& [k, v] : s) {
            if (k == setting.toStdString()) v = value.toStdString();
        }
        const optics o = read_optics(s);
        // All eight quantities are asked for although one is changed, so the row also proves that
        // the usual values of the other seven raise nothing.
        const std::vector<quantity> all{
            quantity::pixel_size, quantity::magnification, quantity::na,     quantity::binning,
            quantity::lambda1,    quantity::lambda2,       quantity::sigma1, quantity::sigma2};
        const auto got = implausible_of(o, all);
        QCOMPARE(qt_list(got), named.isEmpty() ? QStringList{} : QStringList{named});

        // Offered all the same, with the warning; a parameter that needs no setting has none.
        export_description e;
        e.instrument = o;
        e.headers[0] = {"N", "D", "D2", "D3", "vx", "vy"};
        for (const derived_availability& a : derived_for(e)) {
            // Implausible is not missing: the parameter stays on offer and carries a warning. In a
            // single-colour export "c" is the one entry that divides by an area; the others
            // convert fitted values and must stay free of warnings.
            QVERIFY(a.available());
            const bool from_settings = a.param->name == "c [1/um2]";
            QCOMPARE(qt_list(a.implausible),
                     from_settings && !named.isEmpty() ? QStringList{named} : QStringList{});
        }
        QCOMPARE(QString::fromStdString(implausible_text(got)),
                 named.isEmpty() ? QString() : "from implausible settings: " + named);
    }

    void fit_line_data() {
        // An empty `sd` means that no SDs are known. `chosen` holds indices into the five points,
        // and `weighted` is what the fit must report about itself, which can differ from whether
        // SDs were passed.
        QTest::addColumn<QList<double>>("sd");
        QTest::addColumn<QList<qsizetype>>("chosen");
        QTest::addColumn<bool>("weighted");
        QTest::addColumn<QList<double>>("expected");  // intercept, slope and their SEs
        const QList<double> sd{0.013, 0.02, 0.03, 0.047, 0.07};
        // x, y = [0.3, 0.5, 0.85, 1.3, 1.9], [0.36, 0.54, 0.91, 1.31, 1.91]
        // p, c = np.polyfit(x, y, 1, w=1/sd, cov='unscaled'); p[::-1], np.sqrt(np.diag(c))[::-1]
        QTest::newRow("weighted") << sd << QList<qsizetype>{0, 1, 2, 3, 4} << true
                                  << QList<double>{0.0672470414201084, 0.968326933044201,
                                                   0.017904085274361492, 0.03070883019190494};
        // np.polyfit(x, y, 1, cov=True): scaled by the residuals over n - 2
        QTest::newRow("no SDs") << QList<double>{} << QList<qsizetype>{0, 1, 2, 3, 4} << false
                                << QList<double>{0.0673582629674307, 0.9676718938480094,
                                                 0.014191303054613616, 0.012580368977315856};
        // The indices are out of order on purpose. The row "SD 0 outside the chosen points" picks
        // the same three points in ascending order and expects the same four numbers, so neither
        // order nor unused points may matter.
        QTest::newRow("subset, weighted")
            << sd << QList<qsizetype>{3, 1, 2} << true
            << QList<double>{0.053301494983034346, 0.9836815877490629, 0.043358137577620116,
                             0.059024805397393416};
        // An SD of 0 among the chosen points: every point weighs the same.
        QTest::newRow("SD 0 falls back to equal weights")
            << QList<double>{0.0, 0.02, 0.03, 0.047, 0.07} << QList<qsizetype>{0, 2, 4} << false
            << QList<double>{0.077307692307692, 0.9665825977301387, 0.014585570573325844,
                             0.01201296272588775};
        QTest::newRow("SD 0 outside the chosen points")
            << QList<double>{0.0, 0.02, 0.03, 0.047, 0.07} << QList<qsizetype>{1, 2, 3} << true
            << QList<double>{0.053301494983034346, 0.9836815877490629, 0.043358137577620116,
                             0.059024805397393416};
        // The slope is (1.91 - 0.36) / (1.9 - 0.3) = 0.96875 and the intercept 0.36 - 0.3 x
        // 0.96875 = 0.069375. With n - 2 = 0 there are no residuals to estimate a scatter from, so
        // the errors are NaN and not 0, which would claim an exact result.
        QTest::newRow("two points: a line, no scatter")
            << QList<double>{} << QList<qsizetype>{0, 4} << false
            << QList<double>{0.06937499999999953, 0.9687500000000002, NaN, NaN};
    }
    void fit_line() {
        QFETCH(QList<double>, sd);
        QFETCH(QList<qsizetype>, chosen);
        QFETCH(bool, weighted);
        QFETCH(QList<double>, expected);
        const std::vector<double> x{0.3, 0.5, 0.85, 1.3, 1.9}, y{0.36, 0.54, 0.91, 1.31, 1.91};
        const std::vector<double> sds(sd.begin(), sd.end());
        std::vector<std::size_t> points(chosen.begin(), chosen.end());
        const auto f = fcs::fit_line(x, y, sds, points);
        QVERIFY(f);
        QCOMPARE(f->weighted, weighted);
        QCOMPARE(f->points, points.size());
        const double got[] = {f->intercept, f->slope, f->intercept_se, f->slope_se};
        for (int i = 0; i < 4; ++i) {
            // Looser than elsewhere because sums of squares and their differences lose digits. NaN
            // errors of the two-point row pass through close() as equal.
            QVERIFY2(close(got[i], expected[i], 1e-10),
                     QByteArray::number(i) + ": " + show(got[i]) + " != " + show(expected[i]));
        }
    }

    void fit_line_refuses() {
        const std::vector<double> x{1.0, 1.0, 2.0, NaN}, y{1.0, 2.0, 3.0, 4.0};
        // Two points at x = 1 determine no slope, so the fit gives an empty result instead of
        // dividing by zero.
        QVERIFY(!fcs::fit_line(x, y, {}, std::vector<std::size_t>{0, 1}));  // one x
        // The point with NaN is dropped before the count is taken, which leaves a single point.
        // With all four indices, two lines below, the remaining x = 1, 1, 2 are enough.
        QVERIFY(!fcs::fit_line(x, y, {}, std::vector<std::size_t>{2, 3}));  // NaN x left out
        QVERIFY(!fcs::fit_line(x, y, {}, std::vector<std::size_t>{}));
        QVERIFY(fcs::fit_line(x, y, {}, all_points(4)));
        // An index beyond the data is a caller's mistake and throws, in contrast to the empty
        // result for points that merely determine no line.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                                 fcs::fit_line(x, y, {}, std::vector<std::size_t>{4}));
    }

    void law_point_from_pixels() {
        // tau = 0.3 / mean(D); SD = 0.3 * np.std([0.8, 1.0, 1.2]) / mean(D)**2
        const std::vector<double> d{0.8, NaN, 1.0, 1.2};
        // NaN pixels are left out of mean, spread and count: the mean of 0.8, 1.0 and 1.2 is 1, so
        // tau = 0.3. The spread divides by n, not n - 1: sqrt(0.08 / 3) = 0.1633, times 0.3 gives
        // 0.04899.
        const law_point p = law_point_of(0.3, d);
        QCOMPARE(p.pixels, std::size_t{3});
        QVERIFY(close(p.tau, 0.3, 1e-15));
        QVERIFY(close(p.sd, 0.04898979485566355, 1e-14));
        QVERIFY(close(p.se, 0.04898979485566355 / std::sqrt(3.0), 1e-14));  // of the mean
        // Without a usable pixel the point is NaN with a count of 0 and nothing is thrown.
        const law_point none = law_point_of(0.3, std::vector<double>{NaN});
        QVERIFY(std::isnan(none.tau) && std::isnan(none.sd) && std::isnan(none.se) &&
                none.pixels == 0);
    }

    // Five binnings whose pixels fall as 1 / b^2: the law weighs each point by its mean's error,
    // and tau0 and the slope carry the errors those give. With b = 1..5, k = np.arange(n) and
    // d = 1.0 + 0.1 * np.sin(1.7 * k + b): tau = A / d.mean(), se = A * d.std() / d.mean()**2
    // / np.sqrt(n); np.polyfit(A, tau, 1, w=1 / se, cov='unscaled').
    void law_weighs_by_the_error_of_the_mean() {
        // Areas and pixel counts belong together by index. The shrinking counts are what separates
        // the error of the mean from the plain spread: the first point has 64 pixels and an error
        // of 0.0027, the last has 2 and 0.117.
        const double aeff[] = {0.3025, 0.62, 1.05, 1.6, 2.3};
        const std::size_t pixels[] = {64, 16, 7, 4, 2};
        std::vector<law_point> points;
        for (int b = 1; b <= 5; ++b) {
            std::vector<double> d;
            for (std::size_t k = 0; k < pixels[b - 1]; ++k)
                d.push_back(1.0 + 0.1 * std::sin(1.7 * double(k) + b));
            points.push_back(law_point_of(aeff[b - 1], d));
        }
        QVERIFY(close(points[0].se, 0.0026771938038165763, 1e-12));
        QVERIFY(close(points[4].se, 0.117308116237156, 1e-12));
        const auto f = fit_law(points);
        QVERIFY(f && f->weighted && f->points == 5);
        // The intercept is small against the tau values it is extrapolated from, so rounding
        // weighs more in it; hence a wider relative tolerance than for the slope.
        QVERIFY2(close(f->intercept, -0.0019989486794561922, 1e-9), show(f->intercept));
        QVERIFY2(close(f->slope, 1.0043731727038623, 1e-12), show(f->slope));
        // The pixels' spread would give 0.0303 and 0.0519.
        QVERIFY2(close(f->intercept_se, 0.007291242553857937, 1e-10), show(f->intercept_se));
        QVERIFY2(close(f->slope_se, 0.02059113114985566, 1e-10), show(f->slope_se));
    }

    // ---- readers ----

    void diffusion_law_sheet() {
        // The fit results stand once, in the first data row, next to the per-point columns.
        // "Intercept " has a trailing blank that must not hide it, the 0.54 is stored as text, and
        // the empty row must not count as a point.
        auto wb =
            make_workbook({{"Diffusion law",
                            {{"Aeff", "Time", "SD", "Intercept ", "slope", "fit start", "fit end"},
                             {0.3, 0.36, 0.013, 0.05, 1.0, 1, 3},
                             {0.5, "0.54", 0.02},
                             {},
                             {0.85, "n/a", {}}}}});
        const auto t = read_diffusion_law(*wb);
        QCOMPARE(t.aeff, (std::vector<double>{0.3, 0.5, 0.85}));
        QCOMPARE(t.time.size(), std::size_t{3});
        // "n/a" gives NaN and keeps its place, so time and sd stay aligned with aeff.
        QVERIFY(t.time[1] == 0.54 && std::isnan(t.time[2]));
        QVERIFY(std::isnan(t.sd[2]));
        QCOMPARE(t.intercept, std::optional(0.05));
        QCOMPARE(t.slope, std::optional(1.0));
        QCOMPARE(t.fit_start, std::optional(1.0));
        QCOMPARE(t.fit_end, std::optional(3.0));

        auto bare = make_workbook({{"Diffusion law", {{"Aeff", "Time"}, {0.3, 0.36}}}});
        const auto b = read_diffusion_law(*bare);
        // An absent SD column gives an empty vector, not one filled with NaN. That is the form
        // fit_line takes for "no SDs", so the table can be passed on as it is.
        QVERIFY(b.sd.empty() && !b.intercept && !b.fit_end);
        QCOMPARE(b.time, std::vector<double>{0.36});

        // Aeff and Time are required, and a column called "Tau" is no substitute. The error has to
        // name the header looked for, since that is what the user can correct.
        auto no_time = make_workbook({{"Diffusion law", {{"Aeff", "Tau", "SD"}, {0.3, 1, 1}}}});
        expect_workbook_error([&] { read_diffusion_law(*no_time); }, "Diffusion law", "\"Time\"");
    }

    void number_brightness_sheet() {
        // Columns are found by header and stand here in an unusual order. A row whose coordinate
        // cannot be parsed is dropped, while a bad number in a good row becomes NaN.
        auto wb = make_workbook({{"N&B",
                                  {{"Brightness", "Coordinate", "Number"},
                                   {1.5, "(0, 0)", 20.0},
                                   {1.2, "heading", 1.0},
                                   {1.1, "(1, 0)", "x"},
                                   {1.7, "(0, 0)", 22.0}}}});
        const auto t = read_number_brightness(*wb);
        QCOMPARE(t.pixels, (std::vector<fcs::pixel_coord>{{0, 0}, {1, 0}}));
        // (0, 0) occurs twice. It keeps its first position in `pixels` and takes the later values,
        // 22 and 1.7, so a pixel never appears twice.
        QCOMPARE(t.number[0], 22.0);  // a later row replaces the values in place
        QCOMPARE(t.brightness[0], 1.7);
        QVERIFY(std::isnan(t.number[1]));

        auto missing = make_workbook({{"N&B", {{"Coordinate", "Number"}, {"(0, 0)", 1.0}}}});
        expect_workbook_error([&] { read_number_brightness(*missing); }, "N&B", "\"Brightness\"");
    }

    void dccf_sheet() {
        // The corner cell is ignored. A text in the label row or label column takes its whole
        // column or row out: "note" and "total" leave x = 0, 2, 4 and y = 0, 2.
        auto wb = make_workbook({{"CF", {}},
                                 {"dCCF - horizontal",
                                  {{"y \\ x", 0, 2, "note", 4},
                                   {0, 0.1, 0.2, 9.0, 0.3},
                                   {"total", 1, 1, 1, 1},
                                   {2, 0.4, {}, 9.0, "x"}}},
                                 {"dCCF - vertical", {{"y \\ x"}, {0}}}});
        // The directions come from the sheet names alone, in sheet order. "vertical" is therefore
        // listed although reading it fails below for want of x labels.
        QCOMPARE(qt_list(dccf_directions(*wb)), (QStringList{"horizontal", "vertical"}));
        const auto m = read_dccf(*wb, "horizontal");
        QCOMPARE(m.x, (std::vector<double>{0, 2, 4}));
        QCOMPARE(m.y, (std::vector<double>{0, 2}));
        QCOMPARE(m.values.size(), std::size_t{6});
        // Indices are row first, then column, and count the kept labels: column 2 is x = 4, the
        // fifth cell of the sheet's row, since "note" was taken out. An empty cell and a text cell
        // both read as NaN.
        QCOMPARE(m.at(0, 2), 0.3);
        QCOMPARE(m.at(1, 0), 0.4);
        QVERIFY(std::isnan(m.at(1, 1)) && std::isnan(m.at(1, 2)));
        expect_workbook_error([&] { read_dccf(*wb, "vertical"); }, "dCCF - vertical", "x labels");
    }

    void psf_sheet() {
        // D and SD columns are paired by the PSF value in their headers, not by position; the SDs
        // stand in swapped order to prove it. "Remark" matches neither form and is ignored, and
        // the row with "all" as its binning is dropped.
        auto wb = make_workbook(
            {{"PSF",
              {{"D (0.7)", "Binning", "SD (0.8)", "D (0.8)", "SD (0.7)", "D (0.9)", "Remark"},
               {0.82, 1, 0.05, 1.0, 0.04, 1.2, "x"},
               {{}, "all", 9, 9, 9, 9},
               {0.89, 2, 0.05, 1.02, 0.045, 1.15}}}});
        const auto t = read_psf(*wb);
        QCOMPARE(t.binning, (std::vector<double>{1, 2}));
        // One series per D column, in the order of those columns: 0.7, 0.8, 0.9.
        QCOMPARE(t.series.size(), std::size_t{3});
        QCOMPARE(t.series[0].psf, 0.7);
        QCOMPARE(t.series[0].d, (std::vector<double>{0.82, 0.89}));
        QCOMPARE(t.series[0].sd, (std::vector<double>{0.04, 0.045}));
        QCOMPARE(t.series[1].psf, 0.8);
        QCOMPARE(t.series[1].sd, (std::vector<double>{0.05, 0.05}));
        QCOMPARE(t.series[2].d, (std::vector<double>{1.2, 1.15}));
        // Here a missing SD column gives a vector of NaN, one per binning, so sd can be indexed
        // like d. The diffusion-law table differs: there it is left empty.
        QVERIFY(std::isnan(t.series[2].sd[0]));  // no SD column for 0.9

        auto no_d = make_workbook({{"PSF", {{"Binning", "SD (0.8)"}, {1, 0.1}}}});
        expect_workbook_error([&] { read_psf(*no_d); }, "PSF", "D (<PSF>)");
        auto no_binning = make_workbook({{"PSF", {{"Bin", "D (0.8)"}, {1, 0.1}}}});
        expect_workbook_error([&] { read_psf(*no_binning); }, "PSF", "\"Binning\"");
    }

    void msd_sheet() {
        // An MSD sheet has no header row: each row starts with its pixel, and a row starting with
        // other text is skipped. The number right after the pixel, 0 at lag 0, is not among the
        // values returned.
        auto wb = make_workbook(
            {{"ACF1 - MSD",
              {{"(0, 0)", 0.0, 0.1, 0.2}, {"lag", 1, 2, 3}, {"(1, 0)", 0.0, {}, 0.3, "x"}}}});
        const auto m = read_msd(*wb, group::acf1);
        QCOMPARE(m.pixels, (std::vector<fcs::pixel_coord>{{0, 0}, {1, 0}}));
        QCOMPARE(m.values[0], (std::vector<double>{0.1, 0.2}));
        QCOMPARE(m.values[1].size(), std::size_t{2});
        QVERIFY(m.values[1][0] == 0.3 && std::isnan(m.values[1][1]));
        // This workbook holds ACF1 alone, so asking for CF must fail with the full name of the
        // sheet that was looked for.
        expect_workbook_error([&] { read_msd(*wb, group::cf); }, "CF - MSD", "no sheet named");
    }

    // ---- the sample tool's further content, read back ----

    void sample_settings_styles() {
        fx::temp_dir tmp;
        // One set of options is written twice and changed in nothing but the settings style, so a
        // difference between the two results can come from the names alone.
        auto o = fx::small_export_options();
        o.binning = 2;
        o.image_path = "/data/cell 1.tif";
        const auto current = workbook::load_workbook(fx::write_export(tmp.file("new.xlsx"), o));
        o.settings = xw::settings_style::old;
        const auto old = workbook::load_workbook(fx::write_export(tmp.file("old.xlsx"), o));
        // Makes sure that the second workbook really uses the old names. Otherwise the comparison
        // of the optics below would hold without testing anything.
        QVERIFY(old->sheet_by_name("Experimental settings").row(6).at(0).text == "Binning X");
        const optics a = read_optics(read_settings(*current));
        const optics b = read_optics(read_settings(*old));
        QVERIFY(a.missing.empty() && b.missing.empty());
        // Exact equality, without a tolerance: the same numbers were written under different
        // names, so reading them must give identical values.
        QVERIFY(a.values == b.values);
        QCOMPARE(a[quantity::binning], std::optional(2.0));
        QCOMPARE(b.image_path, std::optional<std::string>("/data/cell 1.tif"));
    }

    // q of a physical dual-colour export comes out at the bound fraction it was written with,
    // over pixels where either channel is the less abundant.
    void sample_q_and_sheets() {
        fx::temp_dir tmp;
        auto o = fx::small_export_options();
        o.width = 8;
        o.height = 6;
        o.physical = true;
        o.bound_fraction = 0.3;
        o.msd = o.diffusion_law = o.number_brightness = o.psf = true;
        o.dccf_directions = xw::default_dccf_directions();
        const auto wb = workbook::load_workbook(fx::write_export(tmp.file("all.xlsx"), o));
        // Compares names and order, so a sheet written but not announced, or the reverse, fails
        // here before the single readers are tried.
        QCOMPARE(wb->sheet_names(), xw::export_sheet_names(o));

        const optics settings_optics = read_optics(read_settings(*wb));
        QVERIFY(settings_optics.missing.empty());
        const auto cf = read_fit_column(*wb, group::cf, "N");
        const auto acf1 = read_fit_column(*wb, group::acf1, "N");
        const auto acf2 = read_fit_column(*wb, group::acf2, "N");
        // compute() pairs the columns by index, so the three sheets must list the same pixels in
        // the same order. Without this check a shifted sheet would mix N values of different
        // pixels.
        QCOMPARE(acf1.pixels, cf.pixels);
        QCOMPARE(acf2.pixels, cf.pixels);
        derived_inputs in;
        in.columns = {cf.values, acf1.values, acf2.values};
        in.valid = {cf.valid, acf1.valid, acf2.valid};
        in.instrument = settings_optics;
        const auto q = compute(*find_derived("q", true), in);
        in.columns = {acf1.values};
        const auto c1 = compute(*find_derived("ACF1: c [1/um2]", true), in);
        in.columns = {acf2.values};
        const auto c2 = compute(*find_derived("ACF2: c [1/um2]", true), in);
        std::size_t valid = 0, first_limits = 0;
        // Counts, over the pixels with a valid CF fit, how often channel 1 has the lower
        // concentration. The counts are checked after the loop, as the bounds inside it would also
        // hold if the loop had nothing to check.
        for (std::size_t p = 0; p < q.size(); ++p) {
            if (!cf.valid[p]) {
                QVERIFY(std::isnan(q[p]));
                continue;
            }
            ++valid;
            if (c1[p] < c2[p]) ++first_limits;
            // The fits scatter N by about 1 % in each of the three groups.
            QVERIFY2(std::abs(q[p] - 0.3) < 0.03, show(q[p]));
            QVERIFY2(c1[p] > 10.0 && c1[p] < 160.0, show(c1[p]));
        }
        QVERIFY(valid > q.size() / 2);
        // Both channels must be the less concentrated one somewhere. If one side never occurred,
        // just one of q's two branches would have been exercised.
        QVERIFY(first_limits > 0 && first_limits < valid);

        const auto law = read_diffusion_law(*wb);
        QCOMPARE(law.aeff.size(), std::size_t{5});
        // The first point is the unbinned pixel with the optics of the references at the top, so
        // its area must be a1_ref.
        QVERIFY(close(law.aeff[0], a1_ref, 1e-12));
        const auto refit = fcs::fit_line(law.aeff, law.time, law.sd, all_points(5));
        QVERIFY(refit && refit->weighted);
        // The written points scatter, so the line is compared with the stored one in units of its
        // own error; four standard errors leave room for that scatter.
        QVERIFY(std::abs(refit->intercept - *law.intercept) < 4 * refit->intercept_se);
        QVERIFY(std::abs(refit->slope - *law.slope) < 4 * refit->slope_se);
        QCOMPARE(law.fit_end, std::optional(5.0));

        const auto nb = read_number_brightness(*wb);
        QCOMPARE(nb.pixels, cf.pixels);
        QCOMPARE(qt_list(dccf_directions(*wb)), qt_list(xw::default_dccf_directions()));
        const auto m = read_dccf(*wb, "diagonal down");
        QCOMPARE(m.x.size(), std::size_t{8});
        // One value per pixel shift over the 8 x 6 image: 8 x labels times 6 y labels.
        QCOMPARE(m.values.size(), std::size_t{48});
        const auto psf = read_psf(*wb);
        QCOMPARE(psf.binning, (std::vector<double>{1, 2, 3, 4, 5}));
        QCOMPARE(psf.series.size(), std::size_t{3});
        QVERIFY(std::abs(psf.series[1].d[0] - 1.0) < 0.1);  // the written PSF finds the true D
        // The three series assume different PSF sizes for the same data. Too small a PSF gives too
        // small an area and so too low a D, and too large a one the opposite; the middle one comes
        // out near 1.
        QVERIFY(psf.series[0].d[0] < 0.9 && psf.series[2].d[0] > 1.1);

        // MSD = 4 D tau on the lag axis, D from the same group's fit.
        const auto lags = fcs::read_lag_axis(*wb);
        const auto msd = read_msd(*wb, group::acf2);
        const auto d = read_fit_column(*wb, group::acf2, "D");
        QCOMPARE(msd.pixels, d.pixels);
        QCOMPARE(msd.values[3].size(), lags.size());
        // The 1e12 takes D from m2/s to um2/s, the unit of the MSD. Index 5 is used on both sides
        // because the lag axis, like the MSD values, starts after lag 0.
        QVERIFY(close(msd.values[3][5], 4.0 * d.values[3] * 1e12 * lags[5], 1e-12));
    }

    // Workbooks of one image at several binnings: tau = Aeff / mean(D) lies on a line through
    // the origin when D is the same at every binning, as it is for one seed.
    void sample_law_across_workbooks() {
        fx::temp_dir tmp;
        std::vector<law_point> points;
        double mean_d = 0.0;
        for (std::uint32_t b = 1; b <= 3; ++b) {
            // The options are built afresh in each round and differ in the binning alone, so the
            // simulated D values are the same each time.
            auto o = fx::small_export_options();
            o.dual = false;
            o.binning = b;
            o.image_path = "cell.tif";
            const auto wb = workbook::load_workbook(
                fx::write_export(tmp.file("b" + std::to_string(b) + ".xlsx"), o));
            const optics optics_b = read_optics(read_settings(*wb));
            const auto d = read_fit_column(*wb, group::cf, "D");
            derived_inputs in;
            in.columns = {d.values};
            std::vector<double> um2 = compute(*find_derived("D [um2/s]", false), in);
            for (std::size_t p = 0; p < um2.size(); ++p) {
                // compute() was given no flags here, so failed fits are set to NaN by hand;
                // law_point_of then leaves them out of the mean.
                if (!d.valid[p]) um2[p] = NaN;
            }
            points.push_back(law_point_of(*areas_of(optics_b).a1, um2));
            // Recovers the mean D from the first point by turning tau = Aeff / mean(D) around. It
            // serves as the reference for the slope, which is 1 / mean(D).
            if (b == 1) mean_d = points[0].aeff / points[0].tau;
        }
        QVERIFY(points[2].aeff > points[1].aeff && points[1].aeff > points[0].aeff);
        const auto f = fit_law(points);
        QVERIFY(f && f->weighted && f->points == 3);
        // An absolute bound, since the expected intercept is 0 and a relative comparison with 0
        // would demand an exact hit.
        QVERIFY2(std::abs(f->intercept) < 1e-12, show(f->intercept));
        QVERIFY(close(f->slope, 1.0 / mean_d, 1e-12));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(fcs_test)
#include "fcs_test.moc"
