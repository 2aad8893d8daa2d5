/*
 * Routes the SPU2's per-sample work to the build of one vector ISA level. A level selects a set of
 * function pointers, the host's features choose the active set, and each sample then runs through
 * its mix pointer.
 */
#include "core/SPU2/Spu2Mix.h"

#include "core/GS/HostCpuFeatures.h"
#include "core/SPU2/Spu2Voice.h"

Spu2IsaFunctions Spu2ActiveIsa = {&isa_sse4::Spu2Mix, &isa_sse4::Spu2ReverbDownsample, &isa_sse4::Spu2ReverbUpsample};

Spu2IsaFunctions Spu2IsaFunctionsFor(std::uint32_t level)
{
	switch (static_cast<VectorIsa>(level))
	{
		case VectorIsa::AVX2: return {&isa_avx2::Spu2Mix, &isa_avx2::Spu2ReverbDownsample, &isa_avx2::Spu2ReverbUpsample};
		case VectorIsa::AVX: return {&isa_avx::Spu2Mix, &isa_avx::Spu2ReverbDownsample, &isa_avx::Spu2ReverbUpsample};
		default: return {&isa_sse4::Spu2Mix, &isa_sse4::Spu2ReverbDownsample, &isa_sse4::Spu2ReverbUpsample};
	}
}

void Spu2SelectIsaFromHost()
{
	Spu2ActiveIsa = Spu2IsaFunctionsFor(static_cast<std::uint32_t>(GetHostCpuFeatures().vectorIsa));
}

void Spu2ProduceSample()
{
	// The counter moves before the mixer runs, because its lowest bit picks the reverb side of
	// this sample.
	Spu2SampleCounter++;
	Spu2ApplyPendingKeys(Spu2Cores[0]);
	Spu2ApplyPendingKeys(Spu2Cores[1]);
	Spu2ActiveIsa.mix();
}
