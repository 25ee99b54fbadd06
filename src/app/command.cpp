#include "app/command.h"

#include <exception>
#include <iostream>

namespace velmora::app {

void run_command(app_state&, const char* name, const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << std::endl;
    }
}

bool require_file(app_state&) { return true; }
bool require_settings_sheet(app_state&) { return true; }

}  // namespace velmora::app
