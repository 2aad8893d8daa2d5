#pragma once

#include <cstdint>

// VU1's XGKICK transfer from data memory to GIF PATH1, which proceeds as VU1 runs: continued by
// the pipeline's retire step with the cycles that passed, and completed at the end of a program
// with flush. So far the transfer itself is not built (nor the XGKICK instruction that starts
// one): with no transfer active it does nothing.
void Vu1XgkickTransfer(std::uint32_t cycles, bool flush);
