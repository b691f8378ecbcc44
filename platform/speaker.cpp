#include "platform/speaker.h"
#include "platform/presenter.h"

void tone_on(unsigned hz) {
    if (Presenter* p = presenter_current()) p->tone_on(hz);
}
void tone_off() {
    if (Presenter* p = presenter_current()) p->tone_off();
}
void delay_ms(unsigned ms) {
    if (Presenter* p = presenter_current()) p->delay(ms);
}
