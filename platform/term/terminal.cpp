#include "platform/term/terminal.h"

bool terminal_start() { return true; }
void terminal_stop() {}
void terminal_demo() {}
