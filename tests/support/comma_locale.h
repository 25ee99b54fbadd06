// Puts the test process under a comma-decimal locale, as on a German, French or Russian desktop,
// so that any number printed or parsed through the C library's locale shows up as "1,5".
#pragma once

#include <string>

namespace velmora::test {

// Sets LC_ALL and LANG to de_DE.UTF-8 (a QCoreApplication created afterwards takes them up, as
// the viewer does at start) and switches the C library to it. A machine without that locale gets
// it generated once into the build folder with localedef (Debian's `locales` package holds its
// sources) and found through LOCPATH. Returns an empty text on success, else why it cannot be.
std::string use_comma_decimal_locale();

}  // namespace velmora::test
