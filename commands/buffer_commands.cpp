#include "commands/buffer_commands.h"
#include "commands/dialog.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "state/state.h"
#include "tui/line_edit.h"
#include "tui/primitives.h"
#include "tui/window.h"
#include "views/code_list.h"
#include <algorithm>
#include <cstring>
#include <string>

namespace {
// 30 blanks: the field width line_edit takes from the buffer.
constexpr size_t name_field_width = 30;

struct NameField {
    char text[name_field_width + 1];
};

NameField blank_name() {
    NameField f;
    std::memset(f.text, ' ', name_field_width);
    f.text[name_field_width] = '\0';
    return f;
}

// The typed name goes to the file layer unchanged but for the code page.
std::string file_path(const NameField& f) { return cp437_to_utf8(f.text); }

// Name as typed, blank-filled through the last character of the field.
void set_display_name(const NameField& f) {
    size_t n = std::min(std::strlen(f.text), file_name_size - 1);
    std::memcpy(display_file_name, f.text, n);
    std::memset(display_file_name + n, ' ', file_name_size - 1 - n);
    display_file_name[file_name_size - 1] = '\0';
}
} // namespace

void cmd_type() {
    pointer_hide();
    TextWindow* w = open_dialog(type_select_box, "TYPE SELECT");
    con_puts(" 1. AT93C46     4. AT93C76\r\n");
    con_puts(" 2. AT93C56     5. AT93C86\r\n");
    con_puts(" 3. AT93C66                \r\n");
    con_puts("                           \r\n");
    con_puts("              \r\n");
    con_puts("   Select(1-5)");
    // Only a type leaves this dialog; Esc included, everything else is dropped.
    for (;;) {
        while (!key_ready()) {
        }
        int ch = char_of(key_read());
        if (ch >= '1' && ch <= '5') {
            device_type = static_cast<int16_t>(ch - '1');
            break;
        }
    }
    close_window(w);
    current_page = 0;
    draw_code_list();
    pointer_show();
}

void cmd_load() {
    NameField name = blank_name();
    TextWindow* entry = open_dialog(file_name_box, "LOAD file name:");
    pointer_hide();
    int16_t r = line_edit(name.text);
    close_window(entry);
    set_cursor_shape(20, 16);
    if (r == -1) {
        pointer_show();
        return;
    }

    TextWindow* confirm = open_dialog(wide_question_box, "");
    con_puts("Load file to buffer?  <Y/N> ");
    if (!ask_yes_no(Echo::none)) {
        pointer_show();
        close_window(confirm);
        return;
    }

    ByteFile* f = file_open_read(file_path(name).c_str());
    if (!f) {
        con_clear();
        con_puts("        FILE NOT FOUND!!!");
        beep_error();
        wait_any_input();
        close_window(confirm);
        pointer_show();
        return;
    }
    long n = std::min<long>(file_length(f), device_sizes[device_type]);
    // A file that ends early (read error, or shrunk since it was opened) stops
    // the read there; the image keeps what it held beyond.
    for (long i = 0; i < n; ++i) {
        int b = file_read_byte(f);
        if (b < 0) break;
        image_buffer[i] = static_cast<uint8_t>(b);
    }
    set_display_name(name);
    file_close(f);

    hide_window(confirm);
    current_page = 0;
    beep_done();
    draw_code_list();
    close_window(confirm);
    pointer_show();
}

void cmd_save() {
    NameField name = blank_name();
    pointer_hide();
    TextWindow* confirm = open_dialog(question_box, "");
    con_puts("Save to file?  <Y/N> ");
    bool yes = ask_yes_no(Echo::none);
    close_window(confirm);
    if (!yes) {
        pointer_show();
        return;
    }

    TextWindow* entry = open_dialog(file_name_box, "SAVE file name:");
    if (line_edit(name.text) == -1) {
        close_window(entry);
        pointer_show();
        return;
    }

    ByteFile* f = file_create(file_path(name).c_str());
    if (!f) {
        con_clear();
        beep_error();
        con_puts("Cannot open save_file!!");
        wait_any_input();
    } else {
        bool ok = true;
        for (size_t i = 0; ok && i < device_sizes[device_type]; ++i)
            ok = file_write_byte(f, image_buffer[i]) == 0;
        // The close commits the new file; on any failure the old one stays as it was.
        if (file_close(f) != 0) ok = false;
        if (ok) {
            beep_done();
        } else {
            con_clear();
            beep_error();
            con_puts_failure("Cannot write save_file!!");
            wait_any_input();
        }
    }
    close_window(entry);
    pointer_show();
}

void cmd_clear() {
    // The pointer stays visible here, over the dialog and the redraw.
    TextWindow* w = open_dialog(question_box, "");
    con_puts("Clear buffer?  <Y/N> ");
    bool yes = ask_yes_no(Echo::none);
    close_window(w);
    if (!yes) return;
    std::memset(image_buffer, 0xFF, image_size);
    draw_code_list();
}

void cmd_about() {
    pointer_hide();
    TextWindow* w = open_dialog(command_box, "ABOUT");
    // Row by row with con_goto: a full-width row would wrap, and the
    // bottom-right cell would scroll the dialog.
    con_goto(8, 1);
    con_puts("WIRELARK VER1.0");
    con_goto(2, 3);
    con_puts("Printer-port programmer for");
    con_goto(2, 4);
    con_puts("AT93C46/56/66/76/86 EEPROMs");
    con_goto(2, 5);
    con_puts("in 16-bit organisation");
    wait_any_input();
    close_window(w);
    pointer_show();
}
