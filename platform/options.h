#pragma once
// Platform options: which port device stands behind port_out/port_in, and
// the terminal test screen. The program itself has no settings.
#include <string>
#include <string_view>

struct PlatformOptions {
    std::string port;         // empty: the simulated programmer; else a ppdev device path
    int sim_part = 0;         // device type of the simulated chip
    bool sim_empty = false;   // no chip in the socket
    bool sim_do_low = false;  // DO stuck low
    unsigned sim_busy = 3000; // status polls of a write cycle
    std::string sim_file;     // chip contents kept across runs
    std::string sim_socket;   // a file naming what the socket holds, read as the program runs
    std::string trace_file;   // VCD of the four lines
    bool demo = false;        // terminal test screen instead of the program

    // Simulated chip faults, for the diagnostics.
    bool sim_protected = false; // ignores writes
    bool sim_org8 = false;      // strapped for 8-bit organisation
    int sim_stuck_bit = -1;     // a data bit read stuck at sim_stuck_level; -1 none
    bool sim_stuck_level = false;
    bool sim_late_do = false;   // DO answers one clock late
    int sim_flaky_word = -1;    // word whose every second read flips a bit; -1: none
    unsigned sim_flaky_bit = 0; // the bit it flips

    bool sim_part_given = false;       // --part was given (else a command's type decides)
    unsigned bit_delay_us = 1;         // SK high time
    const char* sim_setting = nullptr; // a simulator option given, for the check against --port
};

// -1 to go on; otherwise the exit status (0 after --help or --version, 2 after
// one line on standard error naming a bad option). help replaces the usage
// text --help prints.
int parse_platform_options(int argc, char** argv, PlatformOptions& options,
                           const char* help = nullptr);
// For a parser of its own: takes the option at argv[i] and its value (i moves
// past it). 1 taken, 0 not a platform option, 2 after one line on standard error.
int take_platform_option(int argc, char** argv, int& i, PlatformOptions& options);
// Whether the option of this name (no '=' part) takes a value.
bool platform_option_takes_value(std::string_view name);
// The checks across options, once all are taken: -1 fine, 2 after one line.
int check_platform_options(const PlatformOptions& options);
// The lines describing the options both modes take.
const char* platform_options_help();
// Builds and attaches the port devices; false after one line on standard error.
// before_files, if given, is asked once the port is open and before a chip
// or trace file is made: false ends the attach with nothing made.
bool attach_port_devices(const PlatformOptions& options, bool (*before_files)() = nullptr);
// Detaches and closes them; a late failure (a file that could not be
// written, a port that stopped answering) is one line on standard error.
// false after one line on standard error for each late failure (a trace or
// chip file that could not be written, a port that stopped answering).
bool detach_port_devices();
// Detaches and closes them after a refused start: a chip or trace file this
// run made is removed again.
void abandon_port_devices();
