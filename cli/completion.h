#pragma once
// The shell's completion of the command line, made from the command and
// option tables when the program is built, so that it names what they hold.
#include "cli/command_line.h"
#include <string>
#include <vector>

// What the value of an option completes to.
struct ValueWords {
    std::vector<std::string> words;
    std::vector<std::string> globs; // names looked for while completing ("/dev/parport[0-9]*")
    bool files = false;
};
ValueWords option_value_words(const OptionRow& row);

// The words of an option as offered: "-t", "--type=", "--json".
std::vector<std::string> option_words(const OptionRow& row);
// Without a command word: the full-screen program's options.
std::vector<std::string> screen_option_words();
std::vector<std::string> command_option_words(const CommandInfo& command);

// A bash script that defines _wirelark and completes wirelark with it.
std::string bash_completion();
// The zsh completion function _wirelark, as a file of zsh's fpath holds it.
std::string zsh_completion();
