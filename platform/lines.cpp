#include "platform/lines.h"

namespace {
Lines* attached = nullptr;
}

void lines_attach(Lines* lines) { attached = lines; }
Lines* lines_attached() { return attached; }
