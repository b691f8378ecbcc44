#include "state/chips.h"
#include <gtest/gtest.h>
#include <string>

namespace {
constexpr int refused = -1;

TEST(Markings, AcceptedMappedAndRefused) {
    struct Case {
        const char* marking;
        int type; // refused: unknown
        MarkingOrg org;
    } cases[] = {
        // The five plain types and Atmel's, any case.
        {"93C46", 0, MarkingOrg::org_pin},
        {"at93c86", 4, MarkingOrg::org_pin},
        {"AT93C56-10PU-2.7", 1, MarkingOrg::org_pin},
        // Microchip: A is 8-bit, B 16-bit, C has the ORG pin.
        {"93LC66B", 2, MarkingOrg::x16_only},
        {"93lc66b-i/sn", 2, MarkingOrg::x16_only},
        {"93AA46AT-I/OT", 0, MarkingOrg::x8_only},
        {"93C86A", 4, MarkingOrg::x8_only},
        {"93C46B", 0, MarkingOrg::x16_only},
        {"93LC76C-E/P", 3, MarkingOrg::org_pin},
        {"93AA86C", 4, MarkingOrg::org_pin},
        {"93LC56", 1, MarkingOrg::org_pin},
        {"93AA76", 3, MarkingOrg::org_pin},
        {"93C76-I/P", 3, MarkingOrg::org_pin},
        {"93C66SN", 2, MarkingOrg::org_pin},
        // Atmel's letters are not Microchip's.
        {"AT93C46A", 0, MarkingOrg::x16_only},
        {"AT93C66A", 2, MarkingOrg::org_pin},
        {"AT93C46D", 0, MarkingOrg::org_pin},
        {"AT93C46DN-SH-B", 0, MarkingOrg::org_pin},
        {"AT93C46E", 0, MarkingOrg::x16_only},
        {"AT93C66B", 2, MarkingOrg::org_pin},
        // The other makers: one rule each, whatever follows the size.
        {"M93C46", 0, MarkingOrg::org_pin},
        {"M93C86-WMN6TP", 4, MarkingOrg::org_pin},
        {"m93c66-r", 2, MarkingOrg::org_pin},
        {"CAT93C56", 1, MarkingOrg::org_pin},
        {"CAT93C46RVI-GT3", 0, MarkingOrg::org_pin},
        {"BR93L66RF-W", 2, MarkingOrg::x16_only},
        {"BR93LC46", 0, MarkingOrg::x16_only},
        {"BR93H86RFJ-2C", 4, MarkingOrg::x16_only},
        {"S-93C46B", 0, MarkingOrg::x16_only},
        {"S-93L46AD0I-J8T1G", 0, MarkingOrg::x16_only},
        {"NM93C66", 2, MarkingOrg::x16_only},
        {"FM93C46A", 0, MarkingOrg::org_pin},
        {"FM93C56AM8", 1, MarkingOrg::org_pin},
        // Fairchild's plain parts are 16-bit only; Microchip's 93AA without a letter have ORG.
        {"FM93C46", 0, MarkingOrg::x16_only},
        {"fm93c56", 1, MarkingOrg::x16_only},
        {"FM93C66M8", 2, MarkingOrg::x16_only},
        {"93AA46", 0, MarkingOrg::org_pin},
        {"93AA56-I/P", 1, MarkingOrg::org_pin},
        {"93AA66", 2, MarkingOrg::org_pin},
        // Refused: no such size, another digit, an organisation letter of a
        // part not in the table, a stray character, no number at all.
        {"93C99", refused, {}},
        {"93C47", refused, {}},
        {"93C460", refused, {}},
        {"93C4", refused, {}},
        {"AT93C46C", refused, {}},
        {"AT93C76B", refused, {}},
        {"FM93C86A", refused, {}},
        {"FM93C76", refused, {}},
        {"24C02", refused, {}},
        {"93C46 B", refused, {}},
        {"93C46\x1b", refused, {}},
        {"x93C46", refused, {}},
        {"", refused, {}},
    };
    for (const Case& c : cases) {
        MarkedChip m = chip_by_marking(c.marking);
        EXPECT_EQ(m.type, c.type) << c.marking;
        if (c.type == refused) {
            EXPECT_EQ(m.marking, nullptr) << c.marking;
        } else if (m.marking) {
            EXPECT_EQ(m.marking->org, c.org) << c.marking;
        } else {
            ADD_FAILURE() << c.marking << ": no marking row";
        }
    }
}

TEST(Markings, TheRefusalNamesTheTypesAndTheFamilies) {
    EXPECT_EQ(chip_unknown_marking("93C99"),
              "unknown chip '93C99': not a marking of 93C46, 93C56, 93C66, 93C76 or 93C86 "
              "(93AA, 93LC, 93C, AT93C, BR93L, BR93LC, BR93A, BR93H, BR93C, S-93C, S-93L, "
              "NM93C, FM93C, M93C, CAT93C; see --list-types)");
}

TEST(Markings, TheTableListsEveryRowWithItsOrganisation) {
    const std::string table = chip_marking_table();
    EXPECT_NE(table.find("93LCxxB    46 56 66 76 86   16-bit only   Microchip\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("AT93CxxD   46               ORG pin       Atmel\n"), std::string::npos);
    EXPECT_NE(table.find("93AAxxA    46 56 66 76 86   8-bit only    Microchip\n"),
              std::string::npos);
    EXPECT_NE(table.find("93AAxx     46 56 66 76 86   ORG pin       Microchip, older\n"),
              std::string::npos);
    EXPECT_NE(table.find("FM93Cxx    46 56 66         16-bit only   Fairchild\n"),
              std::string::npos);
    size_t rows = 0;
    for (size_t at = 0; (at = table.find("xx", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, size_t(chip_marking_count()) + 1); // and "xx is the size"
}
// The records name the part as it is marked, its suffix left off.
TEST(Markings, ThePartNumberKeepsTheMakersPrefix) {
    const struct {
        const char* given;
        const char* name;
    } cases[] = {
        {"BR93L66RF-W", "BR93L66"}, {"93c66", "93C66"},     {"AT93C86", "AT93C86"},
        {"93LC46B-I/P", "93LC46B"}, {"fm93c56", "FM93C56"}, {"CAT93C46RVI-GT3", "CAT93C46"},
    };
    for (const auto& c : cases) EXPECT_EQ(chip_marking_name(chip_by_marking(c.given)), c.name);
    EXPECT_EQ(chip_marking_name({2, nullptr}), "93C66");
    EXPECT_EQ(chip_marking_name({}), "");
}

TEST(Markings, TheOrganisationFollowsThePartAndOrg) {
    const std::optional<ChipOrg> none, x8 = ChipOrg::x8, x16 = ChipOrg::x16;
    struct Case {
        const char* marking; // nullptr: no -t
        std::optional<ChipOrg> given;
        const char* refusal; // nullptr: accepted
        ChipOrg org;
    } cases[] = {
        {"93C66", none, nullptr, ChipOrg::x16}, // an open ORG pin selects 16 bits
        {"93C66", x8, nullptr, ChipOrg::x8},
        {"M93C46-W", x16, nullptr, ChipOrg::x16},
        {"93LC46A", none, nullptr, ChipOrg::x8},
        {"93LC46A", x8, nullptr, ChipOrg::x8},
        {"93LC46A", x16, "--org=16: a 93LC46A is 8-bit only (it has no ORG pin)", {}},
        {"93LC66B", none, nullptr, ChipOrg::x16},
        {"93lc66b", x8, "--org=8: a 93lc66b is 16-bit only (it has no ORG pin)", {}},
        // The article as the marking is spoken.
        {"AT93C46A", x8, "--org=8: an AT93C46A is 16-bit only (it has no ORG pin)", {}},
        {"s-93c46b", x8, "--org=8: an s-93c46b is 16-bit only (it has no ORG pin)", {}},
        {"NM93C66", x8, "--org=8: an NM93C66 is 16-bit only (it has no ORG pin)", {}},
        {"BR93L46", x8, "--org=8: a BR93L46 is 16-bit only (it has no ORG pin)", {}},
        {"FM93C66", x8, "--org=8: an FM93C66 is 16-bit only (it has no ORG pin)", {}},
        {"93AA66", x8, nullptr, ChipOrg::x8},
        {nullptr, x8, nullptr, ChipOrg::x8},
        {nullptr, none, nullptr, ChipOrg::x16},
    };
    for (const Case& c : cases) {
        const ChipMarking* m = c.marking ? chip_by_marking(c.marking).marking : nullptr;
        ChipOrg org = ChipOrg::x16;
        std::string why;
        const bool ok = chip_org_for(m, c.marking ? c.marking : "", c.given, org, why);
        EXPECT_EQ(ok, c.refusal == nullptr) << (c.marking ? c.marking : "no -t");
        if (c.refusal)
            EXPECT_EQ(why, c.refusal);
        else
            EXPECT_EQ(org, c.org) << (c.marking ? c.marking : "no -t");
    }
}
} // namespace

// The catalogue's rules refuse what a new row could get wrong; checked where
// the compiler sees it, as the catalogue itself is. (A field left out does not
// build at all: -Wmissing-field-initializers; here it is given as zero.)
namespace {
constexpr ChipType c46{
    .name = "93C46", .device_name = "AT93C46  ", .bytes = 128, .address_bits = 6};
constexpr ChipType c56{
    .name = "93C56", .device_name = "AT93C56  ", .bytes = 256, .address_bits = 8};
constexpr ChipType c66{
    .name = "93C66", .device_name = "AT93C66  ", .bytes = 512, .address_bits = 8};
constexpr ChipType no_width{
    .name = "93C96", .device_name = "AT93C96  ", .bytes = 8192, .address_bits = 0};
constexpr ChipType no_name{
    .name = nullptr, .device_name = nullptr, .bytes = 8192, .address_bits = 12};
constexpr ChipType short_name{
    .name = "93C96", .device_name = "AT93C96", .bytes = 8192, .address_bits = 12};
constexpr ChipType third{
    .name = "93C67", .device_name = "AT93C67  ", .bytes = 1024, .address_bits = 8};
constexpr ChipType late_width{
    .name = "93C96", .device_name = "AT93C96  ", .bytes = 8192, .address_bits = 7};

constexpr ChipType good[] = {c46, c56, c66};
static_assert(chip_rules::rows_fit(good) && chip_rules::pairs_fit(good) &&
              chip_rules::widths_apart(good));
constexpr ChipType missing_width[] = {c46, no_width}, missing_name[] = {c46, no_name},
                   bad_device_name[] = {c46, short_name}, unsorted[] = {c56, c46},
                   three_share[] = {c46, c56, c66, third}, pair_apart[] = {c56, c46, c66},
                   x8_width_taken[] = {c46, late_width};
static_assert(!chip_rules::rows_fit(missing_width));
static_assert(!chip_rules::rows_fit(missing_name));
static_assert(!chip_rules::rows_fit(bad_device_name));
static_assert(!chip_rules::rows_fit(unsorted));
static_assert(!chip_rules::pairs_fit(three_share));
static_assert(!chip_rules::pairs_fit(pair_apart));
static_assert(!chip_rules::widths_apart(x8_width_taken));
} // namespace
