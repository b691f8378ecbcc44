#include "platform/lines.h"

namespace {
Lines* attached_lines = nullptr;
unsigned attaches = 0;
} // namespace

void lines_attach(Lines* lines) {
    attached_lines = lines;
    ++attaches;
}
unsigned lines_attach_count() { return attaches; }
Lines* lines_attached() { return attached_lines; }
