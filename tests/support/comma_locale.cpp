#include "support/comma_locale.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velmora::test {

namespace {

constexpr const char* locale_name = "de_DE.UTF-8";

bool switch_to_comma_locale() {
    return std::setlocale(LC_ALL, locale_name) != nullptr &&
           std::localeconv()->decimal_point[0] == ',';
}

}  // namespace

std::string use_comma_decimal_locale() {
    ::setenv("LC_ALL", locale_name, 1);
    ::setenv("LANG", locale_name, 1);
    if (switch_to_comma_locale()) return {};

    namespace fs = std::filesystem;
    const fs::path folder = fs::path(VELMORA_BINARY_DIR) / "test-locales";
    const fs::path target = folder / locale_name;
    std::error_code ec;
    if (!fs::exists(target / "LC_NUMERIC", ec)) {
        // Tests run in parallel: each builds in a folder of its own and the first rename wins.
        const fs::path scratch = folder / ("scratch-" + std::to_string(::getpid()));
        fs::create_directories(scratch, ec);
        const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                    (scratch / locale_name).string() + "' >/dev/null 2>&1";
        std::system(command.c_str());
        // localedef may warn with a non-zero status and still write a usable locale.
        if (fs::exists(scratch / locale_name / "LC_NUMERIC", ec))
            fs::rename(scratch / locale_name, target, ec);
        fs::remove_all(scratch, ec);
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    if (switch_to_comma_locale()) return {};
    return std::string("the locale ") + locale_name +
           " is not installed and could not be generated with localedef into " + folder.string() +
           " (is Debian's locales package installed?)";
}

}  // namespace velmora::test
