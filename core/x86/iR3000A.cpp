#include "core/x86/iR3000A.h"

std::uint32_t iopConstRegValues[32];
std::uint32_t iopConstRegMask = 1;
std::uint32_t iopConstFlushedMask = 1;
