/*
 * Holds a probe's result against the part and organisation the user named, and on a mismatch words
 * the reason in one line. The check goes from coarse to fine: whether a chip answered, whether its
 * address width suits the organisation, whether its halves rule out the smaller part of a pair,
 * and last the type itself. The pair helpers work from the chip table alone and need no probe.
 */
#include "programmer/chip_check.h"

namespace {
std::string org_name(ChipOrg org) { return org == ChipOrg::x8 ? "8-bit" : "16-bit"; }

// A 16-bit mismatch other than the one-bit-wider case returns true here, since chip_fits passes it
// on to probe_allows; in 8-bit organisation the width must match exactly. A part with 6 address
// bits in 16-bit that answers with 7 and odd_width set is refused for x16.
bool org_fits(const ProbeResult& r, int type, ChipOrg org, std::string& why) {
    const int bits16 = chip_type(type).address_bits;
    const int want = int(chip_address_bits(type, org));
    const std::string name = part_name(type);
    const std::string got =
        "the chip answers with " + std::to_string(r.address_bits) + " address bits";
    // An odd width is a chip strapped for bytes, or a 16-bit one whose DO is a clock late.
    if (org == ChipOrg::x16 && r.odd_width && r.address_bits == bits16 + 1) {
        why = got + ", as a " + name + " in 8-bit organisation does (ORG low), not " +
              std::to_string(bits16) + " as in 16-bit; --org=8 works on it so (or its DO " +
              "answers one clock late: try a longer --bit-delay)";
        return false;
    }
    if (org == ChipOrg::x8 && !r.odd_width && r.address_bits == bits16) {
        why = got + ", as a " + name + " in 16-bit organisation does, not " + std::to_string(want) +
              " as in 8-bit: its ORG pin selects 16 bits, or the part " +
              "has 16 bits only; --org=16 works on it so";
        return false;
    }
    if (org == ChipOrg::x8 && r.address_bits != want) {
        why = got + ", not " + std::to_string(want) + " as a " + name + " in " + org_name(org) +
              " organisation would";
        return false;
    }
    return true;
}
} // namespace

bool chip_pair_to_tell(int type) {
    // The first other type of equal width decides, so this relies on the table listing the smaller
    // part of a pair first.
    for (int t = 0; t < chip_type_count; ++t)
        if (t != type && chip_type(t).address_bits == chip_type(type).address_bits) return t > type;
    return false;
}

int chip_half_type(int type) {
    for (int t = 0; t < chip_type_count; ++t)
        if (chip_type(t).address_bits == chip_type(type).address_bits &&
            2 * chip_type(t).bytes == chip_type(type).bytes)
            return t;
    return -1;
}

bool chip_fits(const ProbeResult& r, int type, ChipOrg org, std::string& why) {
    if (r.presence != ProbePresence::chip) return probe_allows(r, type, why);
    if (!org_fits(r, type, org, why)) return false;
    // Halves that differ: only the larger part of the pair holds two.
    if (type < r.type_low && chip_type(type).address_bits == chip_type(r.type_low).address_bits) {
        // The halves told last: their evidence is the last finding.
        const std::string evidence = r.findings.size() > 1 ? r.findings.back().evidence : "";
        why = "the chip answers as a " + part_name(r.type_low) +
              (evidence.empty() ? "" : " (" + evidence + ")") + ": its two halves differ, as " +
              "only a " + part_name(r.type_low) + "'s can; not a " + part_name(type);
        return false;
    }
    if (org == ChipOrg::x16) return probe_allows(r, type, why);
    // Both ends count: a pair not told apart spans two types, and either is accepted.
    if (type >= r.type_low && type <= r.type_high) return true;
    why = "the chip is a " + part_name(r.type_low) +
          (r.type_high != r.type_low ? " or " + part_name(r.type_high) : "") + ", not a " +
          part_name(type);
    return false;
}
