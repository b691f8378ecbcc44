#include "platform/keyboard.h"
#include "platform/presenter.h"
#include <deque>

namespace {
std::deque<uint16_t> queue;
}

int key_ready() {
    if (Presenter* p = presenter_current()) {
        p->show();
        p->poll_input(queue.empty());
    }
    return !queue.empty();
}

uint16_t key_read() {
    while (!key_ready())
        if (!presenter_current()) return 0; // nothing could ever arrive
    uint16_t word = queue.front();
    queue.pop_front();
    return word;
}

int key_getch() { return key_read() & 0xFF; }

void input_take_arrived() {
    if (Presenter* p = presenter_current()) p->take_input();
}

void key_push(uint16_t word) { queue.push_back(word); }
void key_flush() { queue.clear(); }
