#include "platform/options.h"

int parse_platform_options(int, char**, PlatformOptions&) { return -1; }
bool attach_port_devices(const PlatformOptions&) { return true; }
void detach_port_devices() {}
