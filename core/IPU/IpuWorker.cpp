/*
 * Routes the IPU command worker and its pixel conversions to one of three builds, for SSE4, AVX or
 * AVX2. The chosen functions sit in one table that starts at level 0; selecting a level replaces
 * the whole table, and IpuRunCommand calls through it. Two pieces of bookkeeping that do not
 * depend on the level are kept here too: the run count behind movie detection, and the clearing of
 * the start-delay flags in the decoder record.
 */
#include "core/IPU/IpuWorker.h"

#include "core/EE/R5900.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuConversion.h"
#include "core/IPU/IpuState.h"

// The functions of each level's build of IpuWorkerIsa.cpp.
namespace isa_sse4
{
	void IpuRunCommand();
	void IpuConvertYuvToRgb32();
	void IpuApplyThresholds();
	void IpuConvertRgb32ToRgb16(const std::uint32_t* source, std::uint16_t* destination, bool dither);
	void IpuConvertRgb16ToIndx4(const std::uint16_t* source, std::uint8_t* destination);
} // namespace isa_sse4
namespace isa_avx
{
	void IpuRunCommand();
	void IpuConvertYuvToRgb32();
	void IpuApplyThresholds();
	void IpuConvertRgb32ToRgb16(const std::uint32_t* source, std::uint16_t* destination, bool dither);
	void IpuConvertRgb16ToIndx4(const std::uint16_t* source, std::uint8_t* destination);
} // namespace isa_avx
namespace isa_avx2
{
	void IpuRunCommand();
	void IpuConvertYuvToRgb32();
	void IpuApplyThresholds();
	void IpuConvertRgb32ToRgb16(const std::uint32_t* source, std::uint16_t* destination, bool dither);
	void IpuConvertRgb16ToIndx4(const std::uint16_t* source, std::uint8_t* destination);
} // namespace isa_avx2

namespace
{
	constexpr std::uint32_t FMV_DECODE_RUNS = 7;

	// The FMV detector's count is the worker's own, outside the saved state: after a load it
	// goes on from where this process left it.
	std::uint32_t VlcDecodeRuns = 0;

	// The same word that Private() reaches in each level's build, so a flag cleared here is seen
	// there.
	std::uint32_t& PrivateWord() { return reinterpret_cast<std::uint32_t&>(IpuDecoderState.reserved1); }

	IpuIsaFunctions MakeFunctions(std::uint32_t level)
	{
		switch (static_cast<VectorIsa>(level))
		{
			case VectorIsa::AVX2:
				return {&isa_avx2::IpuRunCommand, &isa_avx2::IpuConvertYuvToRgb32, &isa_avx2::IpuApplyThresholds,
					&isa_avx2::IpuConvertRgb32ToRgb16, &isa_avx2::IpuConvertRgb16ToIndx4};
			case VectorIsa::AVX:
				return {&isa_avx::IpuRunCommand, &isa_avx::IpuConvertYuvToRgb32, &isa_avx::IpuApplyThresholds,
					&isa_avx::IpuConvertRgb32ToRgb16, &isa_avx::IpuConvertRgb16ToIndx4};
			// A level that is neither AVX nor AVX2 gets the SSE4 build, so an unknown number still
			// yields a full table.
			default:
				return {&isa_sse4::IpuRunCommand, &isa_sse4::IpuConvertYuvToRgb32, &isa_sse4::IpuApplyThresholds,
					&isa_sse4::IpuConvertRgb32ToRgb16, &isa_sse4::IpuConvertRgb16ToIndx4};
		}
	}

	IpuIsaFunctions ActiveIsa = MakeFunctions(0);
} // namespace

IpuIsaFunctions IpuIsaFunctionsFor(std::uint32_t level)
{
	return MakeFunctions(level);
}

void IpuSelectIsa(std::uint32_t level)
{
	ActiveIsa = MakeFunctions(level);
}

void IpuSelectIsaFromHost()
{
	IpuSelectIsa(static_cast<std::uint32_t>(GetHostCpuFeatures().vectorIsa));
}

const IpuIsaFunctions& IpuActiveIsa()
{
	return ActiveIsa;
}

void IpuRunCommand()
{
	ActiveIsa.runCommand();
}

void IpuCountVlcDecode()
{
	// Runs are counted, not commands: a decode that suspends for input and is resumed counts
	// again. While a movie is active, reaching seven just restarts the count, so starting is
	// raised on the change to active alone.
	if (++VlcDecodeRuns >= FMV_DECODE_RUNS)
	{
		VlcDecodeRuns = 0;
		if (!IpuFmvState.active)
		{
			IpuFmvState.active = true;
			IpuFmvState.starting = true;
		}
	}
	IpuFmvState.lastVdecCycle = cpuRegs.cycle;
}

void IpuForgetStartDelays()
{
	// The skip count in the low 16 bits is left as it is.
	PrivateWord() &= ~(IPU_PRIVATE_IDEC_DELAY | IPU_PRIVATE_BDEC_DELAY);
}
