#pragma once
// The program's error lines on standard error: "wirelark: " and the message.
#include <string>
#include <string_view>

// The text with every control character shown as '?': a name from outside
// cannot break a line or act on the terminal.
std::string printable(std::string_view text);
// The same for a text of several lines: the newlines stay.
std::string printable_lines(std::string_view text);
// "wirelark: MESSAGE" and a newline on standard error, as printable shows it.
void error_line(std::string_view message);
// While set (a board holds the terminal, and would wipe a line written
// there), each whole line goes here instead.
extern void (*error_line_divert)(const std::string& line);
