// Random 16-bit writes and reads over the SPU2's PS2 window (and the offsets past it) and core 0's
// PS1 mapping, interleaved with produced samples on every ISA level this processor runs.
#include "core/GS/HostCpuFeatures.h"
#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2Core.h"
#include "core/SPU2/Spu2Mix.h"
#include "core/SPU2/Spu2Registers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
	void ResetSpu2()
	{
		std::memset(Spu2Cores, 0, sizeof(Spu2Cores));
		std::memset(Spu2SoundRam, 0, sizeof(Spu2SoundRam));
		std::memset(Spu2RegisterImage, 0, sizeof(Spu2RegisterImage));
		std::memset(Spu2Spdif, 0, sizeof(Spu2Spdif));
		Spu2ClearBlockCache();
		Spu2PlayMode = 0;
		Spu2SampleCounter = 0;
		Spu2CoreReset(Spu2Cores[0], 0);
		Spu2CoreReset(Spu2Cores[1], 1);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	ResetSpu2();
	const HostCpuReport cpu = HostCpu::Query();
	std::uint32_t level = size ? data[0] % 3 : 0;
	while (level > 0 && !HostCpu::RunsLevel(static_cast<VectorIsa>(level), cpu))
		level--;
	Spu2ActiveIsa = Spu2IsaFunctionsFor(level);

	// Records of five bytes: a kind, a 16-bit offset, a 16-bit value.
	for (std::size_t i = 1; i + 5 <= size; i += 5)
	{
		const std::uint8_t kind = data[i];
		const std::uint32_t offset = data[i + 1] | (data[i + 2] << 8);
		const std::uint16_t value = static_cast<std::uint16_t>(data[i + 3] | (data[i + 4] << 8));
		switch (kind % 6)
		{
			case 0:
			case 1: Spu2WriteRegister16(0x1F900000 + (offset & 0xFFE), value); break;
			case 2: Spu2WriteRegister16(0x1F801C00 + (offset & 0x1FE), value); break;
			case 3:
				Spu2ReadRegister16(0x1F900000 + (offset & 0xFFFE));
				Spu2ReadRegister16(0x1F801C00 + (offset & 0x3FE));
				break;
			default:
				for (std::uint32_t n = 0; n < 1u + (value & 0xFF); n++)
					Spu2ProduceSample();
				break;
		}
	}
	return 0;
}
