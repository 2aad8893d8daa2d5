#pragma once

#include "core/GS/State/GSRegisters.h"

#include <cstdint>

// The packet one GIF path is working on, kept between calls so that a packet may be cut anywhere
// between quadwords. The loop kind, register list and register count mean something only while
// loops remain.
struct alignas(16) GSGifPathState
{
	// The parser stores the tag's first 64 bits; the upper half is written only when a saved
	// state is restored.
	GIFPacketTag tag;
	// Loops still to come (PACKED, REGLIST) or quadwords still to come (IMAGE); 0 means the next
	// quadword is a tag.
	uint32_t nloop;
	uint32_t nreg; // registers per loop, 1-16
	uint32_t reg; // index of the next register within the current loop
	uint32_t kind; // GIFLoopKind
	uint8_t regs[16]; // register numbers; entries at nreg and above are 0
};
static_assert(sizeof(GSGifPathState) == 48);
