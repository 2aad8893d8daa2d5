#pragma once

// The scratchpad DMA channels (8: scratchpad to memory, 9: memory to scratchpad): their EE
// events and their starts. The channels are not built yet: the handlers record their calls with
// the EE event scheduler, the starts with the EE's neighbour calls.
void Spr0DmaInterrupt();
void Spr1DmaInterrupt();
void Spr0DmaStart();
void Spr1DmaStart();
