#pragma once

#include <cstdint>

// The IPU's pixel conversions over the decoder's macroblock buffers: YUV 4:2:0 (RAW8) to RGBA32
// with the alpha thresholds, RGBA32 to RGB16 with optional ordered dither, and RGB16 to 4-bit
// indices into the VQ table. Built once per vector ISA level with the command worker.
#ifdef KVEX_ISA_NAMESPACE
namespace KVEX_ISA_NAMESPACE
{
	void IpuConvertYuvToRgb32();
	void IpuApplyThresholds();
	void IpuConvertRgb32ToRgb16(const std::uint32_t* source, std::uint16_t* destination, bool dither);
	// 16 rows of 8 bytes, two pixels a byte, the even one in the low nibble.
	void IpuConvertRgb16ToIndx4(const std::uint16_t* source, std::uint8_t* destination);
	void IpuRunCommand();
} // namespace KVEX_ISA_NAMESPACE
#endif

// The worker and conversions of each level, for the selection and for tests that compare them.
struct IpuIsaFunctions
{
	void (*runCommand)();
	void (*convertYuvToRgb32)();
	void (*applyThresholds)();
	void (*convertRgb32ToRgb16)(const std::uint32_t*, std::uint16_t*, bool);
	void (*convertRgb16ToIndx4)(const std::uint16_t*, std::uint8_t*);
};
IpuIsaFunctions IpuIsaFunctionsFor(std::uint32_t level);
// The level the worker runs at; IpuResetState picks the host's (AVX-512 hosts take SSE4.1).
void IpuSelectIsa(std::uint32_t level);
void IpuSelectIsaFromHost();
const IpuIsaFunctions& IpuActiveIsa();
