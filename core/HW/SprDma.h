#pragma once

// The scratchpad DMA channels' EE events (8: scratchpad to memory, 9: memory to scratchpad).
// The channels are not built yet: the handlers record their calls with the EE event scheduler.
void Spr0DmaInterrupt();
void Spr1DmaInterrupt();
