#pragma once
// The 93Cxx instruction set: after the start bit come two opcode bits, then
// the address field. Opcode 00 takes its meaning from the field's top two
// bits: EWDS, WRAL, ERAL or EWEN.

constexpr unsigned mw_op_extended = 0, mw_op_write = 1, mw_op_read = 2, mw_op_erase = 3;
constexpr unsigned mw_ext_ewds = 0, mw_ext_wral = 1, mw_ext_eral = 2, mw_ext_ewen = 3;
