#include "platform/lines.h"

namespace {
Lines* attached = nullptr;
unsigned attaches = 0;
} // namespace

void lines_attach(Lines* lines) {
    attached = lines;
    ++attaches;
}
unsigned lines_attach_count() { return attaches; }
Lines* lines_attached() { return attached; }
