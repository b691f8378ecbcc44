#pragma once
// The chips the programmer knows: one row a type. The device table of the
// program state, the option parsers, the help texts, the probe and the
// command line all read these rows.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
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

// In the header, so that the tables built from it are constant too. Every
// other table of chips is derived from these rows, and the checks below hold
// a new row to what the probe and the frames take for granted.
inline constexpr ChipType chip_types[] = {
    {.name = "93C46", .device_name = "AT93C46  ", .bytes = 128, .address_bits = 6},
    {.name = "93C56", .device_name = "AT93C56  ", .bytes = 256, .address_bits = 8},
    {.name = "93C66", .device_name = "AT93C66  ", .bytes = 512, .address_bits = 8},
    {.name = "93C76", .device_name = "AT93C76  ", .bytes = 1024, .address_bits = 10},
    {.name = "93C86", .device_name = "AT93C86  ", .bytes = 2048, .address_bits = 10},
};
constexpr int chip_type_count = int(std::size(chip_types));

// One column of the rows, in their order, indexed by device type as the
// program state's tables are: the device table is made so.
template <class T>
struct ChipColumn {
    T values[chip_type_count];
    template <std::integral I>
    constexpr const T& operator[](I type) const {
        return values[type];
    }
};
template <class T>
constexpr ChipColumn<T> chip_column(T ChipType::*field) {
    ChipColumn<T> column{};
    for (int i = 0; i < chip_type_count; ++i) column.values[i] = chip_types[i].*field;
    return column;
}

// The row of a type by its exact name ("93C66"), for code and tests that
// mean one part; -1 for none.
constexpr int chip_index(std::string_view name) {
    for (int i = 0; i < chip_type_count; ++i)
        if (name == chip_types[i].name) return i;
    return -1;
}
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

namespace chip_rules {
// The status line draws 9 cells: "AT" and the name, blanks after it.
constexpr bool device_name_fits(const ChipType& c) {
    const std::string_view d = c.device_name, n = c.name;
    if (d.size() != 9 || d.substr(0, 2) != "AT" || d.substr(2, n.size()) != n) return false;
    return d.substr(2 + n.size()).find_first_not_of(' ') == std::string_view::npos;
}
// The catalogue's markings and the option texts take "93C" and two size digits.
constexpr bool name_fits(const ChipType& c) {
    const std::string_view n = c.name;
    return n.size() == 5 && n.substr(0, 3) == "93C" && n[3] >= '0' && n[3] <= '9' && n[4] >= '0' &&
           n[4] <= '9';
}
// The rules take the rows as an argument, so that a test can show them
// refusing a table that breaks them.
constexpr bool rows_fit(std::span<const ChipType> rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const ChipType& c = rows[i];
        if (!c.name || !c.device_name || !name_fits(c) || !device_name_fits(c)) return false;
        // Words are a power of two: the passes, the pages and the pair rule below.
        if (c.bytes < 4 || (c.bytes & (c.bytes - 1)) != 0) return false;
        // EWEN, EWDS and ERAL put their extension in the field's top two bits.
        if (c.address_bits < 2 || (1u << c.address_bits) < c.bytes / 2u) return false;
        // Sorted by size: the probe's pair and its suggestions take the lower row first.
        if (i && c.bytes <= rows[i - 1].bytes) return false;
    }
    return true;
}
// Two parts may share a width, and only as a pair of neighbours in which
// the smaller is half the larger and ignores the top address bit: that is how
// the probe tells them apart. A width of its own fills its address space.
constexpr bool pairs_fit(std::span<const ChipType> rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const ChipType& c = rows[i];
        size_t shared = 0;
        for (const ChipType& k : rows) shared += k.address_bits == c.address_bits;
        const bool larger = i && rows[i - 1].address_bits == c.address_bits;
        const bool smaller = i + 1 < rows.size() && rows[i + 1].address_bits == c.address_bits;
        if (shared > 2) return false;
        if (shared == 2 && !larger && !smaller) return false;
        if ((shared == 1 || larger) && (1u << c.address_bits) != c.bytes / 2u) return false;
        if (smaller && 2 * c.bytes != rows[i + 1].bytes) return false;
    }
    return true;
}
// The probe reads an odd width as 8-bit organisation: no part may take in
// 16-bit organisation the width another takes in 8-bit.
constexpr bool widths_apart(std::span<const ChipType> rows) {
    for (const ChipType& a : rows)
        for (const ChipType& b : rows)
            if (a.address_bits == b.address_bits + 1) return false;
    return true;
}
} // namespace chip_rules
static_assert(chip_rules::rows_fit(chip_types), "a chip row with a field missing or out of order");
static_assert(chip_rules::pairs_fit(chip_types),
              "a width shared other than by a pair the probe can tell");
static_assert(chip_rules::widths_apart(chip_types),
              "a 16-bit width the probe would take for 8-bit");

// The type a name stands for, in any case, with or without the maker's "AT";
// -1 for none.
int chip_type_by_name(std::string_view name);
// "93C46, 93C56, 93C66, 93C76 or 93C86"
std::string chip_type_list();

// The organisation a marked part allows.
enum class MarkingOrg : uint8_t { x8_only, x16_only, org_pin };

// The supplies --vcc names, each for the band of the datasheets' tables it
// lies in: 5 (4.5 to 5.5 V), 3.3 (2.7 to 4.5 V), 2.5 (2.5 to 2.7 V), 1.8
// (1.8 to 2.5 V).
enum class ChipSupply : uint8_t { v5, v3_3, v2_5, v1_8 };
constexpr int chip_supply_count = 4;

// What a family's datasheet allows at each supply: the fastest SK clock, in
// kHz (0: the part is not made to run there), a faster one at 4.5 to 5.5 V
// for some of its sizes, and the lowest supply at which it takes ERAL and
// WRAL (most only at 4.5 to 5.5 V). No default: every marking says it.
struct ChipClocks {
    constexpr ChipClocks(uint16_t v5, uint16_t v3_3, uint16_t v2_5, uint16_t v1_8,
                         ChipSupply eral_lowest_ = ChipSupply::v5, const char* fast_sizes_ = "",
                         uint16_t fast_khz_ = 0)
        : khz{v5, v3_3, v2_5, v1_8}, eral_lowest(eral_lowest_), fast_sizes(fast_sizes_),
          fast_khz(fast_khz_) {}
    uint16_t khz[chip_supply_count];
    ChipSupply eral_lowest;
    const char* fast_sizes; // "76 86": the sizes that take fast_khz at 4.5 to 5.5 V
    uint16_t fast_khz;
};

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
    ChipClocks clocks;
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
// "5", "3.3", "2.5" or "1.8", as --vcc takes them; false for anything else.
bool chip_supply_by_name(std::string_view text, ChipSupply& supply);
const char* chip_supply_name(ChipSupply supply);  // "3.3"
const char* chip_supply_range(ChipSupply supply); // "2.7 to 4.5 V"
// The fastest SK clock in kHz a part of the type allows at the supply, as its
// marking's datasheet gives it (nullptr: a plain type, whose maker is not
// known: the slowest of the makers'; type -1: any size of the family); 0
// where it is not made to run there.
unsigned chip_clock_khz(const ChipMarking* marking, int type, ChipSupply supply);
// Whether it takes ERAL and WRAL at the supply.
bool chip_eral_allowed(const ChipMarking* marking, ChipSupply supply);
// The name after its article, as it is spoken: "a 93C46", "an AT93C46A",
// "an S-93C46B", "an 8-bit".
std::string with_article(std::string_view name);

// The organisation a run works in: --org when given, else the part's own (8
// bits for an 8-bit-only part), else 16, which an ORG pin left open selects.
// false, with the reason, when --org contradicts a part of one organisation.
bool chip_org_for(const ChipMarking* marking, std::string_view typed, std::optional<ChipOrg> given,
                  ChipOrg& org, std::string& why);
