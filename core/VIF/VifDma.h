#pragma once

#include <cstdint>

// The VIF units' DMA side: the block accounting through which every block of words reaches the
// command processor, the FIFO windows, the channel starts and the DMA steps of EE events 0 and 1
// (normal, chain with TTE, and VIF1's download), VIF1 draining the MFIFO (10), and the waits for
// the VUs (17 and 18). The event handlers also record their calls with the EE event scheduler.

// Feeds a block to the unit's command loop and accounts for it: the pending cycles (half a cycle
// per word counted from the start of the first quadword, at least 1), the word offset, an owed
// i-bit, and, for data blocks, MADR and QWC by the whole quadwords taken. True when the unit is
// not stalled afterwards. Tag words (a TTE chain tag's upper half) move no address.
bool Vif0TransferData(const std::uint32_t* data, std::int32_t count, bool tag_words);
bool Vif1TransferData(const std::uint32_t* data, std::int32_t count, bool tag_words);

// The EE's writes of a quadword into a unit's FIFO window (0x10004000, 0x10005000). When a
// command waits with the unit fed this way, the waited-for unit runs once (the VU to its end,
// under the force stop) and the rest of the block is retried once; words still not taken are
// kept and go first with the next quadword. Never spins.
void Vif0FifoWrite(const std::uint32_t* quadword);
void Vif1FifoWrite(const std::uint32_t* quadword);
// Words of the last FIFO quadword still waiting to be taken (at most 4); the unit's state reset
// drops them.
std::uint32_t VifFifoHeldWords(int unit);
void VifFifoReset(int unit);

// A CHCR write that set STR: the transfer's mode and the first DMA event.
void Vif0DmaStart();
void Vif1DmaStart();

void Vif0DmaInterrupt();
void Vif1DmaInterrupt();
void Vif1MfifoInterrupt();
void Vif0VuFinishEvent();
void Vif1VuFinishEvent();
