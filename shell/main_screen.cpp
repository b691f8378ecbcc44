#include "shell/main_screen.h"
#include "commands/buffer_commands.h"
#include "commands/device_commands.h"
#include "commands/dialog.h"
#include "platform/console.h"
#include "platform/keymap.h"
#include "state/state.h"
#include "tui/layout.h"
#include "tui/menu.h"
#include "tui/primitives.h"
#include "tui/window.h"
#include "views/code_list.h"
#include "views/hex_edit.h"
#include <array>
#include <cstring>

namespace {
void do_nothing() {}

// Seven rows of the CODE LIST interior's 53 columns; '#' is an upper half block.
constexpr const char* banner_rows[7] = {
    "   #   # ##### ####  ##### #      ###  ####  #   #   ",
    "   #   #   #   #   # #     #     #   # #   # #  #    ",
    "   #   #   #   #   # #     #     #   # #   # # #     ",
    "   # # #   #   ####  ####  #     ##### ####  ##      ",
    "   # # #   #   # #   #     #     #   # # #   # #     ",
    "   ## ##   #   #  #  #     #     #   # #  #  #  #    ",
    "   #   # ##### #   # ##### ##### #   # #   # #   #   ",
};
constexpr int banner_width = 53;
constexpr bool banner_rows_fit() {
    for (const char* row : banner_rows) {
        int n = 0;
        while (row[n]) ++n;
        if (n != banner_width) return false;
    }
    return true;
}
static_assert(banner_rows_fit(), "each banner row fills the 53 columns exactly");

// 17 double lines, up arrow, "PgUp", a double line, down arrow, "PgDn".
constexpr char status_title[] =
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\x18"
    "PgUp\xCD\x19"
    "PgDn";
static_assert(sizeof status_title - 1 == 28);

bool confirm_quit() {
    TextWindow* dialog = open_dialog(question_box, "");
    con_puts("   Quit?  <Y/N> ");
    bool yes = ask_yes_no(Echo::none);
    close_window(dialog);
    return yes;
}
} // namespace

// Lock bit and unlock have hot keys but no red letter, and do nothing.
constexpr MenuEntry menu_entries[menu_item_count] = {
    {"Type          ", 'T', cmd_type},   {"Read          ", 'R', cmd_read},
    {"Auto          ", 'A', cmd_auto},   {"Blank check   ", 'B', cmd_blank},
    {"Erase         ", 'E', cmd_erase},  {"Program       ", 'P', cmd_program},
    {"Verify        ", 'V', cmd_verify}, {"lock bit      ", 'F', do_nothing},
    {"Load          ", 'L', cmd_load},   {"Save          ", 'S', cmd_save},
    {"eDit          ", 'D', hex_edit},   {"clearMemory   ", 'M', cmd_clear},
    {"unlock        ", 'U', do_nothing}, {"abOut         ", 'O', cmd_about},
    {"Quit          ", 'Q', nullptr},
};

namespace {
constexpr std::array<const char*, menu_item_count + 1> entry_texts() {
    std::array<const char*, menu_item_count + 1> texts{};
    for (int i = 0; i < menu_item_count; ++i) texts[size_t(i)] = menu_entries[i].text;
    return texts;
}
constexpr std::array<uint8_t, menu_item_count> entry_hotkeys() {
    std::array<uint8_t, menu_item_count> scans{};
    for (int i = 0; i < menu_item_count; ++i)
        scans[size_t(i)] = scan_code_for_char(uint8_t(menu_entries[i].hotkey));
    return scans;
}
constexpr auto texts = entry_texts();
constexpr auto hotkey_table = entry_hotkeys();
} // namespace

const char* const* const menu_items = texts.data();
const uint8_t* const menu_hotkeys = hotkey_table.data();

void banner() {
    con_window(code_list_area);
    con_background(colour::light_grey);
    con_textcolor(colour::blue);
    set_cursor_shape(20, 16);
    for (int i = 0; i < 6; ++i) con_puts("\r\n");
    char line[banner_width + 1];
    for (const char* row : banner_rows) {
        for (int i = 0; i < banner_width; ++i) line[i] = row[i] == '#' ? '\xDF' : ' ';
        line[banner_width] = '\0';
        // A full row: the console's wrap takes the cursor to the next one.
        con_puts(line);
    }
}

void shell_run() {
    menu_page_redraw = draw_code_list; // what PgUp and PgDn in the menu page
    con_background(colour::blue);
    con_clear();
    pointer_init();

    con_background(colour::blue);
    con_textcolor(colour::yellow);
    con_goto(5, 2);
    con_puts("WIRELARK VER1.0                           ");
    con_goto(5, 3);
    con_textcolor(colour::light_red);
    char rule[25];
    std::memset(rule, 0xCD, 24);
    rule[24] = '\0';
    con_puts(rule);

    TextWindow* code_list =
        new_window(code_list_area.left, code_list_area.top, code_list_area.right,
                   code_list_area.bottom, 4, 0x7E, "CODE LIST");
    open_window(code_list);
    TextWindow* functions =
        new_window(function_panel.left, function_panel.top, function_panel.right,
                   function_panel.bottom, 4, 0x3E, "FUNCTION");
    FunctionMenu* menu = menu_new(menu_items, menu_hotkeys, 0x30);
    open_window(functions);
    TextWindow* status = new_window(status_row.left, status_row.top, status_row.right,
                                    status_row.bottom, 4, 0x3E, status_title);
    open_window(status);
    draw_status_line();
    menu_draw(menu, functions);
    banner();
    std::memset(image_buffer, 0xFF, image_size);
    draw_code_list();

    for (;;) {
        int i = menu_run(menu, functions);
        if (i < 0 || i >= menu_item_count) continue;
        if (menu_entries[i].run)
            menu_entries[i].run();
        else if (confirm_quit())
            break;
    }

    pointer_hide();
    close_window(functions);
    close_window(status);
    // The CODE LIST panel goes too, so that nothing outlives the loop; the
    // clear below wipes whatever it gives back.
    close_window(code_list);
    menu_free(menu);
    con_window(whole_screen);
    con_attr(colour::light_grey);
    con_clear();
    set_cursor_shape(11, 12);
}
