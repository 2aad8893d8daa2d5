#pragma once

// The IPU's EE events: its two DMA channels (3: from the IPU, 4: to the IPU) and the
// continuation of its current command (19). The IPU is not built yet: the handlers record their
// calls with the EE event scheduler.
void IpuFromIpuDmaEvent();
void IpuToIpuDmaEvent();
void IpuCommandEvent();
