#pragma once
// Platform options: which port device stands behind port_out/port_in, and
// the terminal test screen. The program itself has no settings.
#include "platform/lines.h"
#include "platform/sim/sim_options.h"
#include <string>
#include <vector>

struct PlatformOptions {
    std::string port; // empty: the simulated programmer; else a ppdev device path
    // Every --port and --socket-file in the order given: more than one makes
    // a socket each ("" for the simulator, as port holds it).
    std::vector<std::string> ports, socket_files;
    SimOptions sim;         // the simulated programmer, its chip and its faults
    std::string trace_file; // VCD of the four lines
    bool demo = false;      // terminal test screen instead of the program

    bool sim_part_given = false;  // --part was given (else a command's type decides)
    unsigned bit_delay_us = 1;    // SK high time
    bool bit_delay_given = false; // --bit-delay was given
    int vcc = -1;                 // --vcc: a ChipSupply; -1 none given
    // From --vcc and the part: the adapters' minimum phase (0: the bit
    // delay's), and whether the erase goes word by word (no ERAL there).
    unsigned phase_ns = 0;
    bool erase_by_words = false;
    const char* sim_setting = nullptr; // a simulator option given, for the check against --port
};

// "--port=...  what it is", a line each, for --list-ports.
std::vector<std::string> port_device_list();
// Builds and attaches the port devices; false after one line on standard error.
// before_files, if given, is asked once the port is open and before a chip
// or trace file is made: false ends the attach with nothing made.
bool attach_port_devices(const PlatformOptions& options, bool (*before_files)() = nullptr);
// The adapter --port opened, behind its trace if one is drawn: the lines a
// socket is given. nullptr for a printer port and the simulator, which stand
// behind port_out/port_in.
Lines* opened_lines();
// Detaches and closes them; a late failure (a file that could not be
// written, a port that stopped answering) is one line on standard error.
// false after one line on standard error for each late failure (a trace or
// chip file that could not be written, a port that stopped answering).
bool detach_port_devices();
// Detaches and closes them after a refused start: a chip or trace file this
// run made is removed again.
void abandon_port_devices();

// A port or adapter that failed since it was opened is closed and opened
// again; while it cannot be had, every access fails. Reopened, it starts as
// at start-up: the lines it is given attached anew, a printer port from its
// idle pattern.
enum class PortAgain { working, reopened, gone };
PortAgain port_open_again();
