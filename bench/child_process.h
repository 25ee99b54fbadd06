// The benchmarks measure each step in a fresh child process of their own program, so that one
// step's memory and page cache state do not colour the next; the child prints one line of
// figures, "<mode> <time>... <name> <value>...", which the parent reads back here.
#pragma once

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::bench {

inline std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs this program as `--child <mode> <path> <runs>` and returns what it printed on standard
// output, or on standard error alone when `stderr_only`.
inline std::string run_child(const std::string& mode, const std::filesystem::path& path, int runs,
                             bool stderr_only = false) {
    std::string cmd = "'" + self_path() + "' --child " + mode + " '" + path.string() + "' " +
                      std::to_string(runs);
    if (stderr_only) cmd += " 2>&1 >/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start " + cmd);
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (pclose(pipe) != 0) throw std::runtime_error(mode + " of " + path.string() + " failed");
    return out;
}

struct figures {
    std::vector<double> times;
    std::map<std::string, double> values;
};

// A word that is a number is one more time; any other word names the number after it.
inline figures parse_line(const std::string& line) {
    const auto number = [](const std::string& word, double& v) {
        const char* end = word.data() + word.size();
        const auto [p, ec] = std::from_chars(word.data(), end, v);
        return ec == std::errc() && p == end;
    };
    figures f;
    std::istringstream in(line);
    std::string word;
    in >> word;  // the mode
    while (in >> word) {
        double v = 0;
        if (number(word, v)) {
            f.times.push_back(v);
        } else if (std::string value; in >> value && number(value, v)) {
            f.values[word] = v;
        } else {
            f.values[word] = 0;
        }
    }
    return f;
}

}  // namespace velmora::bench
