#include "state/chips.h"
#include <algorithm>
#include <cctype>
#include <cstdio>

std::string upper(std::string_view text) {
    std::string up;
    for (char c : text) up += char(std::toupper(static_cast<unsigned char>(c)));
    return up;
}

int chip_type_by_name(std::string_view name) {
    std::string up = upper(name);
    if (up.rfind("AT", 0) == 0) up.erase(0, 2);
    return chip_index(up);
}

std::string chip_type_list() {
    std::string s;
    for (int i = 0; i < chip_type_count; ++i) {
        if (i) s += i + 1 == chip_type_count ? " or " : ", ";
        s += chip_types[i].name;
    }
    return s;
}

namespace {
constexpr const char* all_sizes = "46 56 66 76 86";
// The families made in every size list every type's size digits, in order.
constexpr bool all_sizes_listed() {
    const std::string_view sizes = all_sizes;
    if (sizes.size() != size_t(3 * chip_type_count - 1)) return false;
    for (int i = 0; i < chip_type_count; ++i)
        if (sizes.substr(size_t(3 * i), 2) != std::string_view(chip_types[i].name).substr(3))
            return false;
    return true;
}
static_assert(all_sizes_listed(), "a chip type missing from the markings' sizes");

// The clocks from the datasheets' AC tables, as kHz at 5, 3.3, 2.5 and
// 1.8 V. Where a datasheet gives none for a band the part runs in, the
// slowest figure of that band below stands for it.
// Microchip 93xx46/56/66/76/86 A/B/C: 2 MHz from 2.5 V, 1 MHz from 1.8 V;
// 3 MHz at 4.5 V for the 76/86 and the 46C. 93AA from 1.8 V, 93LC from
// 2.5 V, 93C 4.5 to 5.5 V only. ERAL and WRAL at 4.5 to 5.5 V only.
constexpr ChipClocks mc_aa{2000, 2000, 2000, 1000, ChipSupply::v5, "76 86", 3000};
constexpr ChipClocks mc_lc{2000, 2000, 2000, 0, ChipSupply::v5, "76 86", 3000};
constexpr ChipClocks mc_c{2000, 0, 0, 0, ChipSupply::v5, "76 86", 3000};
constexpr ChipClocks mc_aa_c{2000, 2000, 2000, 1000, ChipSupply::v5, "46 76 86", 3000};
constexpr ChipClocks mc_lc_c{2000, 2000, 2000, 0, ChipSupply::v5, "46 76 86", 3000};
constexpr ChipClocks mc_c_c{2000, 0, 0, 0, ChipSupply::v5, "46 76 86", 3000};
// A plain type, its maker unknown: the slowest of the families below at
// each band (Fairchild's 1 MHz at 5 V and 250 kHz at 2.7 V, Atmel's 250 kHz
// under 2.7 V).
constexpr ChipClocks plain{1000, 250, 250, 250};
// Atmel AT93C46..86: 2 MHz at 4.5 V, 1 MHz at 2.7 V, 250 kHz at 1.8 V;
// ERAL and WRAL at 4.5 to 5.5 V only.
constexpr ChipClocks atmel{2000, 1000, 250, 250};
// Rohm BR93L/BR93A: 2 MHz from 2.5 V (BR93L from 1.8 V, no figure there);
// BR93H 2.7 to 5.5 V, BR93LC and BR93C with no figure at hand.
constexpr ChipClocks rohm_l{2000, 2000, 2000, 250};
constexpr ChipClocks rohm_a{2000, 2000, 2000, 0};
constexpr ChipClocks rohm_h{1000, 250, 0, 0};
constexpr ChipClocks rohm_other{1000, 250, 250, 250};
// ABLIC S-93C/S-93L: 2 MHz at 4.5 to 5.5 V, nothing given below; the
// S-93L takes ERAL and WRAL from 2.7 V.
constexpr ChipClocks ablic_c{2000, 250, 250, 250};
constexpr ChipClocks ablic_l{2000, 250, 250, 250, ChipSupply::v3_3};
// Fairchild NM93C/FM93C: 1 MHz at 4.5 to 5.5 V, 250 kHz for the 2.7 V parts.
constexpr ChipClocks fairchild{1000, 250, 0, 0};
// ST M93C: 2 MHz from 2.5 V (the -W), 1 MHz at 1.8 V (the -R).
constexpr ChipClocks st{2000, 2000, 2000, 1000};
// onsemi CAT93C: 1 MHz over the supply (the older dies; the marking does
// not tell the newer, faster ones).
constexpr ChipClocks onsemi{1000, 1000, 1000, 1000};

// From the makers' datasheets. The longest match wins, so "93LC46B" is the
// B part and not the plain 93LC46 with a suffix.
constexpr ChipMarking markings[] = {
    {"93AA", all_sizes, "A", MarkingOrg::x8_only, "", "Microchip", mc_aa},
    {"93LC", all_sizes, "A", MarkingOrg::x8_only, "", "Microchip", mc_lc},
    {"93C", all_sizes, "A", MarkingOrg::x8_only, "", "Microchip", mc_c},
    {"93AA", all_sizes, "B", MarkingOrg::x16_only, "", "Microchip", mc_aa},
    {"93LC", all_sizes, "B", MarkingOrg::x16_only, "", "Microchip", mc_lc},
    {"93C", all_sizes, "B", MarkingOrg::x16_only, "", "Microchip", mc_c},
    {"93AA", all_sizes, "C", MarkingOrg::org_pin, "", "Microchip", mc_aa_c},
    {"93LC", all_sizes, "C", MarkingOrg::org_pin, "", "Microchip", mc_lc_c},
    {"93C", all_sizes, "C", MarkingOrg::org_pin, "", "Microchip", mc_c_c},
    {"93LC", all_sizes, "", MarkingOrg::org_pin, "ABC", "Microchip, older", mc_lc},
    {"93AA", all_sizes, "", MarkingOrg::org_pin, "ABC", "Microchip, older", mc_aa},
    {"93C", all_sizes, "", MarkingOrg::org_pin, "ABC", "the plain types", plain},
    {"AT93C", all_sizes, "", MarkingOrg::org_pin, "ABCDE", "Atmel", atmel},
    {"AT93C", "46", "A", MarkingOrg::x16_only, "", "Atmel", atmel},
    {"AT93C", "56 66 86", "A", MarkingOrg::org_pin, "", "Atmel", atmel},
    {"AT93C", "56 66", "B", MarkingOrg::org_pin, "", "Atmel", atmel},
    {"AT93C", "46", "D", MarkingOrg::org_pin, "", "Atmel", atmel},
    {"AT93C", "46", "E", MarkingOrg::x16_only, "", "Atmel", atmel},
    {"BR93L", all_sizes, "", MarkingOrg::x16_only, "", "Rohm", rohm_l},
    {"BR93LC", all_sizes, "", MarkingOrg::x16_only, "", "Rohm", rohm_other},
    {"BR93A", all_sizes, "", MarkingOrg::x16_only, "", "Rohm", rohm_a},
    {"BR93H", all_sizes, "", MarkingOrg::x16_only, "", "Rohm", rohm_h},
    {"BR93C", all_sizes, "", MarkingOrg::x16_only, "", "Rohm", rohm_other},
    {"S-93C", all_sizes, "", MarkingOrg::x16_only, "", "ABLIC, Seiko", ablic_c},
    {"S-93L", all_sizes, "", MarkingOrg::x16_only, "", "ABLIC, Seiko", ablic_l},
    {"NM93C", all_sizes, "", MarkingOrg::x16_only, "", "Fairchild", fairchild},
    {"FM93C", "46 56 66", "", MarkingOrg::x16_only, "A", "Fairchild", fairchild},
    {"FM93C", "46 56 66", "A", MarkingOrg::org_pin, "", "Fairchild", fairchild},
    {"M93C", all_sizes, "", MarkingOrg::org_pin, "", "ST", st},
    {"CAT93C", all_sizes, "", MarkingOrg::org_pin, "", "onsemi", onsemi},
};
constexpr int marking_count = int(sizeof markings / sizeof markings[0]);

// The type whose name ends in these two size digits, or -1.
int type_of_size(std::string_view digits) {
    for (int i = 0; i < chip_type_count; ++i)
        if (std::string_view(chip_types[i].name).substr(3) == digits) return i;
    return -1;
}

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// What may stand after the part number: letters, digits and the makers'
// separators, nothing that is no part of a marking.
// A digit right after the size digits would make another number.
bool suffix_fits(std::string_view rest, const ChipMarking& m) {
    if (rest.empty()) return true;
    if (std::string_view(m.org_letters).find(rest[0]) != std::string_view::npos) return false;
    if (!*m.letter && rest[0] >= '0' && rest[0] <= '9') return false;
    for (char c : rest)
        if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '/' && c != '.')
            return false;
    return true;
}

// The length of the marking's match at the start of up, 0 for none.
size_t match_length(const ChipMarking& m, std::string_view up, int& type) {
    std::string_view prefix = m.prefix, letter = m.letter;
    if (up.substr(0, prefix.size()) != prefix || up.size() < prefix.size() + 2) return 0;
    std::string_view digits = up.substr(prefix.size(), 2);
    const size_t at = std::string_view(m.sizes).find(digits);
    if (at == std::string_view::npos || at % 3 != 0) return 0;
    const size_t end = prefix.size() + 2 + letter.size();
    if (up.substr(prefix.size() + 2, letter.size()) != letter) return 0;
    if (!suffix_fits(up.substr(std::min(end, up.size())), m)) return 0;
    type = type_of_size(digits);
    return type < 0 ? 0 : end;
}

// "93AA, 93LC, 93C, AT93C, ..." in the table's order, each once.
std::string prefixes_known() {
    std::string s;
    for (int i = 0; i < marking_count; ++i) {
        bool seen = false;
        for (int k = 0; k < i; ++k)
            seen = seen || std::string_view(markings[k].prefix) == markings[i].prefix;
        if (seen) continue;
        if (!s.empty()) s += ", ";
        s += markings[i].prefix;
    }
    return s;
}
} // namespace

const ChipMarking* chip_markings() { return markings; }

std::string chip_marking_name(const MarkedChip& chip) {
    if (chip.type < 0) return "";
    if (!chip.marking) return chip_types[chip.type].name;
    return std::string(chip.marking->prefix) + std::string(chip_types[chip.type].name).substr(3) +
           chip.marking->letter;
}
int chip_marking_count() { return marking_count; }

const char* marking_org_name(MarkingOrg org) {
    switch (org) {
    case MarkingOrg::x8_only: return "8-bit only";
    case MarkingOrg::x16_only: return "16-bit only";
    case MarkingOrg::org_pin: return "ORG pin";
    }
    return "";
}

MarkedChip chip_by_marking(std::string_view text) {
    const std::string up = upper(text);
    MarkedChip found;
    size_t longest = 0;
    for (const ChipMarking& m : markings) {
        int type = -1;
        size_t n = match_length(m, up, type);
        if (n > longest) longest = n, found = MarkedChip{type, &m};
    }
    return found;
}

std::string chip_unknown_marking(std::string_view text) {
    const std::string known = prefixes_known();
    return "unknown chip '" + std::string(text) + "': not a marking of " + chip_type_list() + " (" +
           known + "; see --list-types)";
}

std::string chip_marking_table() {
    std::string s = "Markings -t takes, in any case; a voltage or package suffix after them\n"
                    "(-W, -I/P, T-E/SN ...) is ignored. xx is the size: 46, 56, 66, 76 or 86\n"
                    "for the types 93C46 ... 93C86.\n\n";
    char line[100];
    std::snprintf(line, sizeof line, "%-10s %-16s %-13s %s\n", "marking", "sizes", "organisation",
                  "maker");
    s += line;
    for (const ChipMarking& m : markings) {
        std::string name = std::string(m.prefix) + "xx" + m.letter;
        std::snprintf(line, sizeof line, "%-10s %-16s %-13s %s\n", name.c_str(), m.sizes,
                      marking_org_name(m.org), m.maker);
        s += line;
    }
    s += "\nORG pin: --org=8 or --org=16 (the default; an open ORG pin selects 16 bits).\n"
         "Parts with one organisation take no other --org.\n";
    return s;
}

std::string with_article(std::string_view name) {
    const char first = name.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(name[0])));
    // The letters and digits whose spoken name starts with a vowel sound.
    const bool vowel = first && std::string_view("AEFHILMNORSX8").find(first) != name.npos;
    return (vowel ? "an " : "a ") + std::string(name);
}

bool chip_org_for(const ChipMarking* marking, std::string_view typed, std::optional<ChipOrg> given,
                  ChipOrg& org, std::string& why) {
    const MarkingOrg rule = marking ? marking->org : MarkingOrg::org_pin;
    const std::optional<ChipOrg> own = rule == MarkingOrg::x8_only    ? ChipOrg::x8
                                       : rule == MarkingOrg::x16_only ? ChipOrg::x16
                                                                      : std::optional<ChipOrg>{};
    if (given && own && *given != *own) {
        why = std::string("--org=") + (*given == ChipOrg::x8 ? "8" : "16") + ": " +
              with_article(typed) + " is " + marking_org_name(rule) + " (it has no ORG pin)";
        return false;
    }
    org = given ? *given : own ? *own : ChipOrg::x16;
    return true;
}

namespace {
constexpr const char* supply_names[chip_supply_count] = {"5", "3.3", "2.5", "1.8"};
constexpr const char* supply_ranges[chip_supply_count] = {"4.5 to 5.5 V", "2.7 to 4.5 V",
                                                          "2.5 to 2.7 V", "1.8 to 2.5 V"};
} // namespace

bool chip_supply_by_name(std::string_view text, ChipSupply& supply) {
    for (int i = 0; i < chip_supply_count; ++i)
        if (text == supply_names[i]) {
            supply = ChipSupply(i);
            return true;
        }
    return false;
}

const char* chip_supply_name(ChipSupply supply) { return supply_names[int(supply)]; }
const char* chip_supply_range(ChipSupply supply) { return supply_ranges[int(supply)]; }

unsigned chip_clock_khz(const ChipMarking* marking, int type, ChipSupply supply) {
    const ChipClocks& c = marking ? marking->clocks : plain;
    if (type >= 0 && type < chip_type_count && supply == ChipSupply::v5 && c.fast_khz &&
        std::string_view(c.fast_sizes).find(std::string_view(chip_types[type].name).substr(3)) !=
            std::string_view::npos)
        return c.fast_khz;
    return c.khz[int(supply)];
}

bool chip_eral_allowed(const ChipMarking* marking, ChipSupply supply) {
    const ChipClocks& c = marking ? marking->clocks : plain;
    return int(supply) <= int(c.eral_lowest);
}
