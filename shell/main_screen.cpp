#include "shell/main_screen.h"
#include <cstdio>

void shell_run() { std::puts("wirelark: the interactive screen is not built yet"); }
