// The IPU's save-state sections "IPU" and "IPUdma" from bytes of any content; whatever loads is
// then used: register reads that compose from the loaded counts, bit-stream reads, FIFO traffic
// and a block decode from the loaded decoder record.
//
// Input: the "IPU" section's bytes, then the "IPUdma" section's two bytes (each behind its tag,
// which the harness writes).

#include "core/IPU/Ipu.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/VMManager/SaveState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	constexpr std::size_t IPU_SECTION_BYTES = 288 + 48 + 32 + 4 + 4 + 3028 + 32 + 3;

	void AppendTag(std::vector<std::uint8_t>& out, const char* name)
	{
		std::uint8_t tag[32] = {};
		std::memcpy(tag, name, std::strlen(name));
		out.insert(out.end(), tag, tag + 32);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	IpuResetState();
	std::vector<std::uint8_t> stream;
	AppendTag(stream, "IPU");
	const std::size_t first = std::min(size, IPU_SECTION_BYTES);
	if (size != 0)
		stream.insert(stream.end(), data, data + first);
	AppendTag(stream, "IPUdma");
	if (size > first)
		stream.insert(stream.end(), data + first, data + size);

	memLoadingState load(stream);
	const bool loaded = FreezeIpuState(load);
	if (loaded && size + 32 < IPU_SECTION_BYTES)
	{
		std::fprintf(stderr, "fuzz check failed: a short stream loaded\n");
		std::abort();
	}
	if (loaded)
		FreezeIpuDma(load);

	IpuReadRegister32(IPU_CTRL);
	IpuReadRegister32(IPU_BP);
	IpuReadRegister32(IPU_CMD);
	IpuReadRegister64(IPU_CMD);
	std::uint8_t quadwords[8 * 16] = {};
	IpuOutputFifo::ReadQuadwords(quadwords, 8);
	IpuOutputFifo::WriteQuadwords(quadwords, 8);
	IpuInputFifo::Write(quadwords, 8);
	for (int i = 0; i < 8; i++)
	{
		IpuBits::Fill(64);
		IpuBits::Peek64();
		IpuBits::Advance(61);
	}
	IpuBlockPosition position = {};
	IpuBlocks::DecodeIntra(1 + (size ? data[0] % 6 : 0), position);
	position = {};
	IpuBlocks::DecodeNonIntra(4, position);

	// What loaded saves back byte for byte.
	if (loaded && size >= IPU_SECTION_BYTES)
	{
		IpuResetState();
		memLoadingState again(stream);
		FreezeIpuState(again);
		std::vector<std::uint8_t> saved;
		memSavingState save(saved);
		FreezeIpuState(save);
		if (saved.size() != 32 + IPU_SECTION_BYTES || std::memcmp(saved.data() + 32, data, IPU_SECTION_BYTES) != 0)
		{
			std::fprintf(stderr, "fuzz check failed: a loaded section saves back differently\n");
			std::abort();
		}
	}
	return 0;
}
