#include "platform/term/tones.h"
#include "platform/fd_io.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// The PIT's input clock: the speaker sounds at this divided by the count.
constexpr unsigned pit_hz = 1193180;

bool has_tone(int fd) {
    unsigned long bits = 0;
    if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), &bits) < 0) return false;
    return bits & (1UL << SND_TONE);
}

int open_speaker_device() {
    const char* by_path = "/dev/input/by-path/platform-pcspkr-event-spkr";
    int fd = open(by_path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && has_tone(fd)) return fd;
    if (fd >= 0) close(fd);
    DIR* dir = opendir("/dev/input");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "event", 5) != 0) continue;
        char path[300];
        std::snprintf(path, sizeof path, "/dev/input/%s", e->d_name);
        fd = open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        if (has_tone(fd)) {
            found = fd;
            break;
        }
        close(fd);
    }
    closedir(dir);
    return found;
}

void speaker_event(int fd, unsigned hz) {
    input_event ev{};
    ev.type = EV_SND;
    ev.code = SND_TONE;
    ev.value = static_cast<int>(hz);
    write_all(fd, reinterpret_cast<const char*>(&ev), sizeof ev);
}

// A virtual console answers KDGETMODE; a pseudo-terminal does not.
bool is_virtual_console(int fd) {
    int mode = 0;
    return ioctl(fd, KDGETMODE, &mode) == 0;
}

void vt_tone(int fd, unsigned hz, unsigned ms) {
    unsigned count = hz ? pit_hz / hz : 0;
    if (count > 0xFFFF) count = 0xFFFF;
    if (ms > 0xFFFF) ms = 0xFFFF;
    // Lasting ms, the kernel ends the tone itself even if we never get to.
    ioctl(fd, KDMKTONE, hz ? (ms << 16 | count) : 0);
}
} // namespace

ToneOutput tone_output_open(int tty_fd, const char* term) {
    ToneOutput t;
    t.tty_fd = tty_fd;
    t.device_fd = open_speaker_device();
    if (t.device_fd >= 0)
        t.method = ToneOutput::speaker_device;
    else if (is_virtual_console(tty_fd) && ioctl(tty_fd, KDMKTONE, 0) == 0)
        t.method = ToneOutput::vt_ioctl;
    else if (term && std::strncmp(term, "linux", 5) == 0)
        t.method = ToneOutput::console_bell;
    else
        t.method = ToneOutput::bell;
    return t;
}

void tone_output_close(ToneOutput& t) {
    tone_output_stop(t);
    if (t.device_fd >= 0) close(t.device_fd);
    t.device_fd = -1;
}

void tone_output_start(ToneOutput& t, unsigned hz) {
    tone_output_stop(t);
    if (hz == 0) return;
    t.hz = hz;
    switch (t.method) {
    case ToneOutput::speaker_device:
        speaker_event(t.device_fd, hz);
        t.sounding = true;
        break;
    case ToneOutput::bell:
        write_all(t.tty_fd, "\a", 1); // the terminal's own beep, its own length
        t.sounding = true;
        break;
    case ToneOutput::vt_ioctl:
    case ToneOutput::console_bell: break; // sounded once the length is known
    }
}

void tone_output_lasts(ToneOutput& t, unsigned ms) {
    if (t.hz == 0 || ms == 0) return;
    if (t.method == ToneOutput::vt_ioctl) {
        vt_tone(t.tty_fd, t.hz, ms); // a later delay restarts it for its own length
        t.sounding = true;
    } else if (t.method == ToneOutput::console_bell) {
        // The console takes up to 2000 ms of bell; longer delays ring again.
        char seq[48];
        int n =
            std::snprintf(seq, sizeof seq, "\033[10;%u]\033[11;%u]\a", t.hz, ms > 2000 ? 2000 : ms);
        write_all(t.tty_fd, seq, static_cast<size_t>(n));
        t.sounding = true;
        t.bell_changed = true;
    }
}

void tone_output_stop(ToneOutput& t) {
    if (t.sounding) {
        if (t.method == ToneOutput::speaker_device) speaker_event(t.device_fd, 0);
        if (t.method == ToneOutput::vt_ioctl) vt_tone(t.tty_fd, 0, 0);
    }
    t.sounding = false;
    t.hz = 0;
}

std::string tone_output_restore(const ToneOutput& t) {
    return t.method == ToneOutput::console_bell ? "\033[10]\033[11]" : "";
}
