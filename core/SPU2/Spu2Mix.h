#pragma once

#include "core/SPU2/Spu2Core.h"

#include <cstdint>

// The per-sample work of the SPU2, built once per vector ISA level (SSE4.1, AVX, AVX2) from one
// source. The levels give the same results, except that the reverb filters group their
// saturating sums in 16 lanes at the AVX2 level and in 8 below it.

struct Spu2StereoSample
{
	std::int32_t left;
	std::int32_t right;

	bool operator==(const Spu2StereoSample&) const = default;
};

// The mixer's neighbours, built once: the cores' DMA inputs (the 16-bit reader and the 32-bit one
// of the bypass mode) and the output of one mixed sample.
Spu2StereoSample Spu2ReadInput(std::uint32_t core);
Spu2StereoSample Spu2ReadInputHiFi(std::uint32_t core);
void Spu2OutputSample(std::int32_t left, std::int32_t right);

#define KVEX_SPU2_ISA_DECLARATIONS \
	/* One output sample of both cores, handed to Spu2OutputSample. */ \
	void Spu2Mix(); \
	/* A core's reverb step for the sample counter's side; its output pair. */ \
	Spu2StereoSample Spu2ReverbStep(Spu2Core& core, std::int32_t left, std::int32_t right); \
	/* The half-band filters over the down-sampling ring of one side and the up-sampling rings. */ \
	std::int32_t Spu2ReverbDownsample(const Spu2Core& core, std::uint32_t side); \
	Spu2StereoSample Spu2ReverbUpsample(const Spu2Core& core);

namespace isa_sse4
{
	KVEX_SPU2_ISA_DECLARATIONS
}

namespace isa_avx
{
	KVEX_SPU2_ISA_DECLARATIONS
}

namespace isa_avx2
{
	KVEX_SPU2_ISA_DECLARATIONS
}

#undef KVEX_SPU2_ISA_DECLARATIONS

// The three functions of one level, as the front keeps them.
struct Spu2IsaFunctions
{
	void (*mix)();
	std::int32_t (*downsample)(const Spu2Core& core, std::uint32_t side);
	Spu2StereoSample (*upsample)(const Spu2Core& core);
};

// The set of a vector ISA level (0 SSE4.1, 1 AVX, 2 AVX2; AVX-512 hosts run SSE4.1).
Spu2IsaFunctions Spu2IsaFunctionsFor(std::uint32_t level);
// The set the SPU2 runs, chosen at open and reset from the host's level.
extern Spu2IsaFunctions Spu2ActiveIsa;
void Spu2SelectIsaFromHost();

// One sample of the time base: the sample counter moves on, each core applies its pending key-off
// and then key-on masks, and the active mixer runs once.
void Spu2ProduceSample();
