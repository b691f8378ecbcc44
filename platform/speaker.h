#pragma once
// PC speaker and the millisecond delay; both go through the presenter.
void tone_on(unsigned hz);
void tone_off();
void delay_ms(unsigned ms);
