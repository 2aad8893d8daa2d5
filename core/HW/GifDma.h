#pragma once

// The GIF DMA channel's EE events: the channel's step or completion (event 2) and the drain of
// the MFIFO into the GIF (event 11). The channel is not built yet: the handlers record their
// calls with the EE event scheduler.
void GifDmaInterrupt();
void GifMfifoInterrupt();
