#pragma once
// A presenter shows screen memory and brings input in: the terminal one for
// real use, the headless one for tests.

struct Presenter {
    virtual ~Presenter() = default;
    // Bring what the user sees up to date with screen memory.
    virtual void show() = 0;
    // Deliver pending input: key words to the keyboard queue, mouse reports to
    // the mouse driver (at most one button event per call). When idle is true
    // nothing is queued and the call may wait up to 10 ms for input.
    virtual void poll_input(bool idle) = 0;
    // Deliver, without waiting, all input that has arrived, every mouse
    // report included: what the user did while nothing was polling.
    virtual void take_input() {}
    // Console output happened; show it if the last show is 50 ms old.
    virtual void output_hint() {}
    // A port access: a pass that writes nothing to the screen is running.
    virtual void busy_hint() {}
    virtual void delay(unsigned ms) = 0;
    virtual void tone_on(unsigned hz) = 0;
    virtual void tone_off() = 0;
};

// nullptr: no presenter; key_ready finds nothing, delays return at once.
void presenter_attach(Presenter* presenter);
Presenter* presenter_current();
