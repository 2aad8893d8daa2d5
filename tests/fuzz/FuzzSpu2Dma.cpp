// DMA into and out of the SPU2: random lengths, IOP addresses, transfer addresses, auto-DMA
// settings and play modes over random runs of samples and time-base steps.
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2Core.h"
#include "core/SPU2/Spu2Dma.h"
#include "core/SPU2/Spu2Mix.h"
#include "core/SPU2/Spu2Registers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_spu2_dma: the host memory could not be reserved\n");
			std::abort();
		}
		return true;
	}

	std::uint32_t Word(const std::uint8_t* p)
	{
		return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool ready = Initialise();
	(void)ready;
	std::memset(Spu2Cores, 0, sizeof(Spu2Cores));
	std::memset(Spu2SoundRam, 0, sizeof(Spu2SoundRam));
	Spu2CoreReset(Spu2Cores[0], 0);
	Spu2CoreReset(Spu2Cores[1], 1);
	Spu2ClearBlockCache();
	Spu2PlayMode = 0;
	Spu2LastSyncCycle = iopRegs.cycle;
	std::uint16_t* iopRam = reinterpret_cast<std::uint16_t*>(IopMemory::Block());
	const std::uint32_t iopWords = IopRamSize() / 2;

	// Records of 10 bytes: a kind, a core, and two words.
	for (std::size_t i = 0; i + 10 <= size; i += 10)
	{
		const std::uint32_t core = data[i + 1] & 1;
		const std::uint32_t a = Word(data + i + 2);
		const std::uint32_t b = Word(data + i + 6);
		switch (data[i] % 8)
		{
			case 0:
			{
				// A write of up to 64 K halfwords from an IOP offset; the IOP cuts the count to
				// what is left of RAM, as its DMA start does.
				const std::uint32_t offset = a % iopWords;
				const std::uint32_t halfwords = (b & 0xFFFF) % (iopWords - offset + 1);
				(core ? Spu2Core1DmaWrite : Spu2Core0DmaWrite)(iopRam + offset, halfwords);
				break;
			}
			case 1:
			{
				const std::uint32_t offset = a % iopWords;
				const std::uint32_t halfwords = (b & 0xFFFF) % (iopWords - offset + 1);
				(core ? Spu2Core1DmaRead : Spu2Core0DmaRead)(iopRam + offset, halfwords);
				break;
			}
			case 2:
				Spu2WriteRegister16(0x1F900000 + core * 0x400 + 0x1A8, static_cast<std::uint16_t>(a >> 16));
				Spu2WriteRegister16(0x1F900000 + core * 0x400 + 0x1AA, static_cast<std::uint16_t>(a));
				break;
			case 3: Spu2WriteRegister16(0x1F900000 + core * 0x400 + 0x1B0, static_cast<std::uint16_t>(a)); break;
			case 4: Spu2WriteRegister16(0x1F9007C0 + (a & 0xE), static_cast<std::uint16_t>(b)); break;
			case 5: Spu2WriteRegister16(0x1F900000 + core * 0x400 + 0x19A, static_cast<std::uint16_t>(a)); break;
			case 6:
				iopRegs.cycle += b & 0x3FFFF;
				Spu2SyncToIopCycle();
				break;
			default:
				Spu2SetChannelAddress(core, a);
				for (std::uint32_t n = 0; n < (b & 0x1FF); n++)
					Spu2ProduceSample();
				break;
		}
	}
	return 0;
}
