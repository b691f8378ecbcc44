#pragma once
// The chip in the socket held against the one the command line names: its
// type, its organisation and, for the smaller part of a pair, its halves.
#include "programmer/probe.h"
#include "state/chips.h"
#include <string>

// Whether the probe must read both halves before a command on this type: the
// smaller part of a pair shares its width with the larger.
bool chip_pair_to_tell(int type);
// The part of half the size that shares this type's width (93C56 for 93C66,
// 93C76 for 93C86), or -1: it ignores the top address bit, so it answers for
// the larger type with its upper half its lower half.
int chip_half_type(int type);
// false when the probe's finding rules the chip out; `why` then holds it in
// one line, naming --org where the organisation is what differs.
bool chip_fits(const ProbeResult& found, int type, ChipOrg org, std::string& why);
