#pragma once
// The chips the programmer knows: one row a type. The device table of the
// program state, the option parsers, the help texts, the probe and the
// command line all read these rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The organisation the ORG pin (or the part itself) selects.
enum class ChipOrg : uint8_t { x16, x8 };

struct ChipType {
    const char* name;        // "93C46": the type as the command line and the probe name it
    const char* device_name; // "AT93C46  ": the status line's device field, padded as it is drawn
    uint16_t bytes;          // the whole chip
    uint8_t address_bits;    // in 16-bit organisation; 8-bit has one more
};

// In the header, so that the device table built from it is constant too.
inline constexpr ChipType chip_types[] = {
    {"93C46", "AT93C46  ", 128, 6},   {"93C56", "AT93C56  ", 256, 8},
    {"93C66", "AT93C66  ", 512, 8},   {"93C76", "AT93C76  ", 1024, 10},
    {"93C86", "AT93C86  ", 2048, 10},
};
constexpr int chip_type_count = int(sizeof chip_types / sizeof chip_types[0]);

inline const ChipType& chip_type(int type) { return chip_types[type]; }
// The address field and the data field of a frame.
inline unsigned chip_address_bits(int type, ChipOrg org) {
    return chip_types[type].address_bits + (org == ChipOrg::x8 ? 1u : 0u);
}
inline unsigned chip_data_bits(ChipOrg org) { return org == ChipOrg::x8 ? 8 : 16; }
// Words (bytes in 8-bit organisation) the chip holds.
inline unsigned chip_units(int type, ChipOrg org) {
    return org == ChipOrg::x8 ? chip_types[type].bytes : chip_types[type].bytes / 2u;
}

// The type a name stands for, in any case, with or without the maker's "AT";
// -1 for none.
int chip_type_by_name(std::string_view name);
// "93C46, 93C56, 93C66, 93C76 or 93C86"
std::string chip_type_list();

// The organisation a marked part allows.
enum class MarkingOrg : uint8_t { x8_only, x16_only, org_pin };

// A family of part numbers as printed on the chip: the maker's prefix, the
// size digits, then the maker's letter for the organisation (if any).
struct ChipMarking {
    const char* prefix; // "93LC", "CAT93C"
    const char* sizes;  // the size digits it comes in: "46 56 66 76 86"
    const char* letter; // "A", "" for none
    MarkingOrg org;
    // The maker's organisation letters: one right after a plain number would
    // name a part this table does not know, not a package.
    const char* org_letters;
    const char* maker;
};

const ChipMarking* chip_markings();
int chip_marking_count();

struct MarkedChip {
    int type = -1; // -1: no marking known
    const ChipMarking* marking = nullptr;
};
// The chip a part number stands for, in any case; a voltage, temperature or
// package suffix after it (-W, -I/P, T-E/SN, SN ...) is taken and ignored.
MarkedChip chip_by_marking(std::string_view text);
// The part number the chip carries, its suffix left off: "BR93L66" for
// BR93L66RF-W, "93C66" for a plain type; empty for none.
std::string chip_marking_name(const MarkedChip& chip);
// The line that refuses an unknown marking, naming the families known.
std::string chip_unknown_marking(std::string_view text);
// The table the listing of types prints.
std::string chip_marking_table();
const char* marking_org_name(MarkingOrg org);
// The name after its article, as it is spoken: "a 93C46", "an AT93C46A",
// "an S-93C46B", "an 8-bit".
std::string with_article(std::string_view name);

// The organisation a run works in: --org when given, else the part's own (8
// bits for an 8-bit-only part), else 16, which an ORG pin left open selects.
// false, with the reason, when --org contradicts a part of one organisation.
bool chip_org_for(const ChipMarking* marking, std::string_view typed, std::optional<ChipOrg> given,
                  ChipOrg& org, std::string& why);
