#include "platform/options.h"
#include <cstring>

// Placeholder parser until the port devices land: only the demo switch.
int parse_platform_options(int argc, char** argv, PlatformOptions& options) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--demo") == 0) options.demo = true;
    return -1;
}
bool attach_port_devices(const PlatformOptions&) { return true; }
void detach_port_devices() {}
