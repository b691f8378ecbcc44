#include "state/chips.h"
#include <cctype>

int chip_type_by_name(std::string_view name) {
    std::string up;
    for (char c : name) up += char(std::toupper(static_cast<unsigned char>(c)));
    if (up.rfind("AT", 0) == 0) up.erase(0, 2);
    for (int i = 0; i < chip_type_count; ++i)
        if (up == chip_types[i].name) return i;
    return -1;
}

std::string chip_type_list() {
    std::string s;
    for (int i = 0; i < chip_type_count; ++i) {
        if (i) s += i + 1 == chip_type_count ? " or " : ", ";
        s += chip_types[i].name;
    }
    return s;
}
