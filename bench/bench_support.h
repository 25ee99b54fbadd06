// Helpers shared by the figure benchmarks: a quiet standard output while commands write their
// trace lines, timing summaries, and the sheets every generated workbook carries.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "xlsx_writer/sample_export.h"
#include "xlsx_writer/xlsx_writer.h"

namespace velmora::bench {

// Trace lines would otherwise interleave with the figures printed and cost terminal time.
class silenced_stdout {
public:
    silenced_stdout() {
        std::fflush(stdout);
        saved_ = dup(fileno(stdout));
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, fileno(stdout));
        close(null);
    }
    ~silenced_stdout() {
        std::fflush(stdout);
        dup2(saved_, fileno(stdout));
        close(saved_);
    }
    silenced_stdout(const silenced_stdout&) = delete;
    silenced_stdout& operator=(const silenced_stdout&) = delete;

private:
    int saved_ = -1;
};

struct summary {
    double min, median, max;
};

inline summary summarize(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

inline double ms_since(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// The commands refuse a workbook without its settings sheet; its content does not matter here.
inline xlsx_writer::sheet_part settings_sheet() {
    xlsx_writer::sheet_xml settings;
    settings.begin_row();
    settings.text("Setting");
    settings.text("Value");
    settings.end_row();
    return {"Experimental settings", settings.take(), {}, {}};
}

// The header row of an export's "CF - Fit Parameters" sheet.
inline void fit_param_header(xlsx_writer::sheet_xml& s) {
    s.begin_row();
    for (const char* h : xlsx_writer::fit_param_headers()) s.text(h);
    s.end_row();
}

}  // namespace velmora::bench
