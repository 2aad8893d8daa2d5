#pragma once

#include "core/VU/VU.h"

// The instruction handlers of the micro-mode interpreters. Each takes no arguments and works on
// its unit's record, decoding the word in that record's `code`; every handler exists once per
// unit, so a table entry alone selects both the instruction and the unit. Unassigned encodings
// run the empty handler, which changes nothing.
using VuInstruction = void (*)();

// One unit's upper tables: VuUpperTable by bits 0-5; its entries 0x3c-0x3f (VuUpper_FD00 ...
// VuUpper_FD11) pass control to VuUpperFdTables[opcode - 0x3c] by bits 6-10.
struct VuUpperDecodeTables
{
	VuInstruction VuUpperTable[64];
	VuInstruction VuUpperFdTables[4][32];
};

// One unit's lower tables: VuLowerTable by bits 25-31; its entry 0x40 passes control to
// VuLowerOpTable by bits 0-5, whose entries 0x3c-0x3f pass it to VuLowerOpSubTables[bits 0-1]
// by bits 6-10.
struct VuLowerDecodeTables
{
	VuInstruction VuLowerTable[128];
	VuInstruction VuLowerOpTable[64];
	VuInstruction VuLowerOpSubTables[4][32];
};

// Indexed by unit.
extern const VuUpperDecodeTables VuUpperDecode[2];
extern const VuLowerDecodeTables VuLowerDecode[2];

// Receives every upper result aimed at VF0; nothing reads it.
extern VuVector VuDiscardVector;
