#pragma once

#include "core/VU/VU.h"

// The VU memories live in one block of the host reservation (MemoryLayout::VU_MEMORY, the
// address the VUmem export holds): VU0 micro memory at block offset 0, VU0 data memory at
// 0x1000, VU1 micro memory at 0x2000, VU1 data memory at 0x6000.

// Points both units' memories into the VU block of the host reservation, which must exist.
void AssignVUMemory();
// The four memory pointers become null; nothing else in the records changes.
void ReleaseVUMemory();
