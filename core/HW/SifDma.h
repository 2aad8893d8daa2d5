#pragma once

// The SIF DMA channels' EE-side completions (events 5 and 6). The channels are not built yet:
// the handlers record their calls with the EE event scheduler.
void Sif0EEComplete();
void Sif1EEComplete();
