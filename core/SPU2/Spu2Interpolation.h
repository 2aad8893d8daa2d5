#pragma once

#include <cstdint>

// The 512-entry Gaussian table of the sound processor's 4-point interpolation. Row i of the
// interpolation (i = 0..255, from the pitch counter's bits 4-11) weighs the four buffered samples
// oldest first with G[255 - i], G[511 - i], G[256 + i] and G[i].
extern const std::int16_t Spu2GaussTable[512];
