#include "cli/cli.h"
#include "cli/options.h"
#include "platform/error_line.h"
#include "platform/options.h"
#include "platform/term/terminal.h"
#include "programmer/socket.h"
#include "records/output.h"
#include "shell/main_screen.h"
#include "state/state.h"
#include <csignal>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    // Past the file-size limit a write then fails (EFBIG) and gets its file's
    // own message; the signal would end the program with a Save half done.
    std::signal(SIGXFSZ, SIG_IGN);
    output_start();
    // A command word: the command line, which never builds the screen.
    if (argc > 1 && cli_is_command(argv[1])) return output_finish(cli_main(argc, argv));
    if (argc == 2 && std::string_view(argv[1]) == "--list-types")
        return output_finish(cli_list_types());
    if (int status = cli_options_first(argc, argv); status >= 0)
        return output_finish(cli_usage_answer(argc, argv, status));
    PlatformOptions options;
    // --help, --version and --list-ports print and end here.
    int status = parse_platform_options(argc, argv, options);
    if (status >= 0) return output_finish(status);
    SocketContext& socket = screen_socket();
    socket.bit_delay_us = options.bit_delay_us;
    // The terminal is checked once the port is had and before a chip or trace
    // file is made: a refused start leaves no file behind and writes nothing
    // to the port.
    if (!attach_port_devices(options, terminal_check)) return 2;
    socket.attach(opened_lines());
    // Word by word on an adapter given a supply ERAL is not made for.
    socket.erase_by_words = options.erase_by_words && opened_lines();
    // The port's idle pattern and the image buffer come before any screen.
    if (!state_startup()) {
        error_line("cannot allocate the 32768-byte image buffer");
        abandon_port_devices();
        return 1;
    }
    if (!terminal_start()) {
        abandon_port_devices();
        return 2;
    }
    if (options.demo)
        terminal_demo();
    else
        shell_run();
    terminal_stop();
    socket.attach(nullptr);
    // A chip or trace file that could not be written is not a clean run.
    return detach_port_devices() ? 0 : 1;
}
