#include "commands/device_commands.h"
#include "commands/dialog.h"
#include "platform/adapter.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/options.h"
#include "programmer/passes.h"
#include "state/state.h"
#include "tui/primitives.h"
#include "tui/window.h"
#include "views/code_list.h"
#include <algorithm>
#include <vector>

namespace {
// a to z only: the locale's toupper would turn some code page 437 bytes into others.
int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// All six dialogs share one box over the code list: 29 x 5 inside.
TextWindow* open_device_dialog(const char* title) {
    pointer_hide();
    return open_dialog(command_box, title);
}

void close_device_dialog(TextWindow* dialog) {
    close_window(dialog);
    pointer_show();
}

// A port that failed is opened again before a command reaches for the chip
// (and before each chip of Program and Auto); while it cannot be had, the
// passes fail at every access. A printer port that comes back starts from
// the idle pattern, as at start-up: the chip may still be in the frame the
// failure cut short.
void port_again() {
    if (port_open_again() != PortAgain::reopened) return;
    SocketContext& s = screen_socket();
    if (s.attached()) {
        s.attach(s.attached()); // every line low, no write cycle seen
    } else {
        port_shadow = idle_data;
        s.port.write_shadow();
    }
}

// The spinner cell, in the dialog.
constexpr int spinner_x = 23;
constexpr int spinner_y = 3;

// The screen's passes run on the socket bound to its program state.
const PassOutcome& last_pass() { return screen_socket().outcome; }

// A pass some of whose accesses never reached the chip has no verdict to
// give: the failure line then stands where the verdict would, after the
// error beep.
bool port_failure_shown(bool failed = last_pass().kind == PassEnd::port_failed) {
    if (!failed) return false;
    beep_error();
    con_puts_failure("\r\n  Port failure!\r\n");
    return true;
}

// The verdict of the blank check just run, as Blank and Erase give it.
void blank_verdict(const char* failure, bool failed_before = false) {
    if (port_failure_shown(failed_before || last_pass().kind == PassEnd::port_failed)) return;
    if (last_pass().kind == PassEnd::complete) {
        con_puts("OK!\r\n");
        return;
    }
    beep_done();
    con_puts_failure(failure);
}

void program_with_spinner() {
    screen_socket().progress = spinner_progress;
    program_all();
    screen_socket().progress = nullptr;
}

// One chip per cycle; the user swaps chips between cycles.
void program_cycles() {
    int again;
    do {
        con_clear();
        bool failed = false;
        con_puts("\r\n\r\n  Programing...     ");
        port_again();
        program_with_spinner();
        if (port_failure_shown()) {
            failed = true;
        } else if (last_pass().kind == PassEnd::complete) {
            con_goto(22, 3); // over the spinner
            con_puts("OK!\r\n");
        } else {
            con_printf_failure("\r\n  Programing Error at %04X!\r\n", last_pass().at);
            failed = true;
        }
        if (!failed) {
            con_puts("  Verifying...");
            verify_all();
            if (port_failure_shown()) {
                // no verdict
            } else if (last_pass().kind == PassEnd::complete) {
                con_goto(22, 4);
                con_puts("OK!\r\n");
            } else {
                beep_error();
                con_printf_failure("\r\n  Error at %04X!\r\n", last_pass().at);
            }
        }
        con_puts("\r\n >> Program another<Y/N> <<");
        again = ascii_upper(key_getch());
        con_putc(static_cast<char>(again));
    } while (again == 'Y');
}
} // namespace

bool spinner_progress(uint16_t done) {
    static const char spinner[] = {'/', '\\', '-', '|'};
    const unsigned w = done - 1u;
    if (w % 64 == 0) {
        con_goto(spinner_x, spinner_y);
        con_putc(spinner[w % 256 / 64]);
    }
    return true;
}

void cmd_read() {
    TextWindow* dialog = open_device_dialog("READ");
    con_puts("\r\n   Reading......");
    // What the image held stays if the pass turns out to have read garbage.
    const std::vector<uint8_t> before(image_buffer, image_buffer + device_sizes[device_type]);
    port_again();
    read_all();
    if (last_pass().kind == PassEnd::port_failed) {
        std::copy(before.begin(), before.end(), image_buffer);
        con_puts_failure("Port failure!");
        beep_error();
        con_puts("\r\n     >> Hit Any Key <<");
        wait_any_input();
        close_device_dialog(dialog);
        return;
    }
    con_puts("OK!");
    beep_done();
    close_window(dialog);
    current_page = 0;
    draw_code_list();
    pointer_show();
}

void cmd_blank() {
    TextWindow* dialog = open_device_dialog("BLANK");
    con_puts("\n\r  Blank checking... ");
    port_again();
    blank_check_all();
    blank_verdict("\r\n  Device is not blank!\r\n");
    con_puts("\r\n     >> Hit Any Key <<");
    wait_any_input();
    close_device_dialog(dialog);
}

void cmd_erase() {
    TextWindow* dialog = open_device_dialog("ERASE");
    con_puts("\r\n   Erase?  <Y/N>\r\n ");
    if (ask_yes_no(Echo::none)) {
        con_puts("  Erasing...");
        port_again();
        erase_all();
        const bool erase_failed = last_pass().kind == PassEnd::port_failed;
        // The spinner cell cleared; the verdict follows at column 24 of row 3.
        con_goto(spinner_x, spinner_y);
        con_putc(' ');
        blank_check_all();
        blank_verdict("FAILE!\r\n", erase_failed);
        con_puts("\r\n     >> Hit Any Key <<");
        wait_any_input();
    }
    close_device_dialog(dialog);
}

void cmd_program() {
    TextWindow* dialog = open_device_dialog("PROGRAM");
    con_puts("  Program?  <Y/N> ");
    if (ask_yes_no(Echo::both)) program_cycles();
    close_device_dialog(dialog);
}

void cmd_auto() {
    TextWindow* dialog = open_device_dialog("AUTO");
    con_puts("  Auto Program? <Y/N> ");
    if (ask_yes_no(Echo::yes_only)) program_cycles();
    close_device_dialog(dialog);
}

void cmd_verify() {
    TextWindow* dialog = open_device_dialog("VERIFY");
    con_puts("\r\n  Verifying...");
    port_again();
    verify_all();
    if (port_failure_shown()) {
        // no verdict
    } else if (last_pass().kind == PassEnd::complete) {
        con_goto(23, 2);
        con_puts("OK!\r\n");
    } else {
        con_printf_failure("\r\n  Error at %04X!\r\n", last_pass().at);
    }
    con_puts("\r\n     >>  Hit Any Key  <<");
    wait_any_input();
    close_device_dialog(dialog);
}
