#pragma once
// Tones in a terminal, the first way that works: the PC speaker's input
// device, KDMKTONE on our own virtual console, the Linux console's bell pitch
// and duration, plain BEL.
#include <string>

struct ToneOutput {
    enum Method { speaker_device, vt_ioctl, console_bell, bell };
    Method method = bell;
    int device_fd = -1; // the speaker's input device
    int tty_fd = -1;    // our virtual console, or the terminal the bells go to
    unsigned hz = 0;    // the tone asked for, 0 when silent
    bool sounding = false;
    bool bell_changed = false; // console bell pitch or duration left non-default
};

// tty_fd is the terminal we draw on; term its TERM.
ToneOutput tone_output_open(int tty_fd, const char* term);
void tone_output_close(ToneOutput& t);
void tone_output_start(ToneOutput& t, unsigned hz);
// A delay of ms begins while the tone is on. The bell-like methods learn the
// tone's length only here: they sound it for the delay.
void tone_output_lasts(ToneOutput& t, unsigned ms);
void tone_output_stop(ToneOutput& t); // safe in a signal handler
// Bytes that put the console bell back as we found it ("" if untouched).
std::string tone_output_restore(const ToneOutput& t);
