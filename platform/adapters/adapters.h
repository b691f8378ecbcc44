#pragma once
// The adapters --port names besides the simulator and the printer port: one
// row each, the name, how its argument reads and how it is opened.
#include "platform/adapters/adapter_lines.h"
#include <memory>
#include <string>
#include <vector>

// Whether --port=PORT names one of them ("ch341a", "ch341a:1", "gpio:...").
bool adapter_named(const std::string& port);
// The names --port takes for them, without an argument.
std::vector<std::string> adapter_names();
// nullptr after setting error to one line.
std::unique_ptr<AdapterLines> adapter_open(const std::string& port, unsigned bit_delay,
                                           std::string& error);
// One line for each port attached, the simulator and printer ports included.
std::vector<std::string> adapter_list();
