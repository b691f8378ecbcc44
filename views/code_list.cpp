#include "views/code_list.h"
#include "platform/console.h"
#include "state/image.h"
#include "state/state.h"
#include "tui/layout.h"
#include <cstring>

namespace {
constexpr int rows = 16, bytes_per_row = 16, page_bytes = 256;

char hex_digit(unsigned v) { return "0123456789ABCDEF"[v & 0x0F]; }
} // namespace

uint16_t image_checksum_of_device() {
    if (!image_buffer) return 0;
    return image_sum16(image_buffer, device_sizes[device_type]);
}

void normalise_file_name(char* name) {
    if (!name) return;
    size_t o = 0;
    for (size_t p = 0; p < file_name_size - 1; ++p) {
        char c = name[p];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        name[o] = c;
        // A folder separator starts the name again; on Linux that is '/'.
        if (c == '\\' || c == '/')
            o = 0;
        else
            ++o;
    }
    name[12] = '\0';
    while (o < 12) name[o++] = '\0';
}

void draw_code_list() {
    con_window(code_list_area);
    con_attr(0x71);
    if (image_buffer) {
        // Each row fills the 53 columns exactly and the console's wrap takes the
        // cursor on; the page's last byte has no trailing blank, so the bottom
        // right cell is never written and the window never scrolls.
        char bytes[bytes_per_row * 3 + 1];
        for (int i = 0; i < rows; ++i) {
            const auto address =
                static_cast<unsigned>(current_page * page_bytes + i * bytes_per_row);
            con_textcolor(colour::red);
            con_printf("%04X-", address & 0xFFFF);
            for (int k = 0; k < bytes_per_row; ++k) {
                // The buffer wraps rather than be read past on a page it lacks.
                uint8_t b = image_buffer[(address + static_cast<unsigned>(k)) % image_size];
                bytes[3 * k] = hex_digit(b >> 4);
                bytes[3 * k + 1] = hex_digit(b);
                bytes[3 * k + 2] = ' ';
            }
            bytes[bytes_per_row * 3 - (i == rows - 1 ? 1 : 0)] = '\0';
            con_textcolor(colour::black);
            con_puts(bytes);
        }
    }
    image_checksum = image_checksum_of_device();
    draw_status_line();
}

void draw_status_line() {
    con_window(above_bottom_row);
    con_background(colour::blue);
    con_textcolor(colour::yellow);
    con_goto(47, 3);
    con_puts("Mfr:");
    con_textcolor(colour::light_red);
    con_puts("ATMEL  ");
    con_textcolor(colour::yellow);
    con_puts("  Type:");
    con_textcolor(colour::light_red);
    con_puts(device_names[device_type]);

    con_window(status_row);
    con_background(colour::cyan);
    con_textcolor(colour::black);
    con_puts(" FileName:");
    con_textcolor(colour::red);
    normalise_file_name(display_file_name);
    // Glyphs only: a control character in a typed name must not move the cursor.
    con_write_glyphs(display_file_name, std::strlen(display_file_name));
    con_textcolor(colour::black);
    con_puts("  StartAddr:");
    con_textcolor(colour::red);
    con_puts("0000  ");
    con_textcolor(colour::black);
    con_puts("EndAddr:");
    con_textcolor(colour::red);
    con_printf("%04X  ", device_sizes[device_type] - 1);
    con_textcolor(colour::black);
    con_puts("CheckSum:");
    con_textcolor(colour::red);
    con_printf("%04X", image_checksum);
}
