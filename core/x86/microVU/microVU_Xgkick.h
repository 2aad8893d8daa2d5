#pragma once

#include "core/x86/microVU/microVU.h"

#include <cstdint>

// VU1's XGKICK: the generator, the code it and the block compiler emit around the transfer, and
// the two host routines that generated code calls to hand VU1 data memory to GIF PATH1.

void mVU_XGKICK(MicroVUState& mVU, int pass);

// Sends the whole GS packet at quadword viValue of VU1 data memory (a packet that runs past the
// end of the memory continues at its start).
void mVUxgkickDelayedTransfer(std::uint32_t viValue);
// Advances the timed transfer by the cycles it has been given (all of it with flush).
void mVUxgkickTimedTransfer(bool flush);

// The due transfer of a delayed kick, from viXgkickValue.
void mVUemitDelayedXgkick(MicroVUState& mVU);
// Charges the current pair's xgkickCyclesHere to a timed transfer in progress and advances it.
void mVUemitXgkickSync(MicroVUState& mVU, bool flush);
// The sync with the cycles a whole packet may take: finishes a timed transfer in progress.
void mVUemitFlushXgkickSync(MicroVUState& mVU);
