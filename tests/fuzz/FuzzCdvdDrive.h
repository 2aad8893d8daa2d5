#pragma once

// What the CDVD drive fuzzers share: the host memory reserved once, a small plain image mounted
// through the image source, and a run of register accesses, event firings and DMA starts driven by
// input bytes. The drive's handlers are called directly, as the IOP's event test would.

#include "FuzzDiscImageFile.h"

#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/PsxCdrom.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"

#include "common/Error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz
{
	inline void PrepareDrive(const char* name)
	{
		static const bool ready = [name] {
			if (!ReserveEmulatorMemory())
			{
				std::fprintf(stderr, "%s: the host memory could not be reserved\n", name);
				std::abort();
			}
			// 64 sectors of a plain image; its contents do not matter to the drive.
			const std::string path = DiscScratchPath("drive.iso");
			WriteScratch(path, 64 * 2048, nullptr, 0);
			CdvdSetSourcePath(CdvdSourceType::Iso, path);
			CdvdSelectSource(CdvdSourceType::Iso);
			Error error;
			RequireDisc(CdvdOpenCurrentSource(&error), "the scratch image opens");
			return true;
		}();
		(void)ready;
		iopRegs = {};
		std::memset(IopHardwareRegisters, 0, IOP_HW_SIZE);
		IopHwWrite32(IOP_DPCR, 0x88888888);
		IopHwWrite32(IOP_DICR, (0x7fu << DICR_ENABLE_SHIFT) | DICR_MASTER_ENABLE);
		CdvdResetDrive();
	}

	// Records of four bytes: a kind and three values.
	inline void RunDrive(const std::uint8_t* data, std::size_t size)
	{
		for (std::size_t i = 0; i + 4 <= size; i += 4)
		{
			const std::uint8_t a = data[i + 1], b = data[i + 2], c = data[i + 3];
			switch (data[i] % 8)
			{
				case 0: CdvdWriteRegister8(0x1F402000 + (a & 0x3F), b); break;
				case 1: (void)CdvdReadRegister8(0x1F402000 + (a & 0x3F)); break;
				case 2:
					switch (b % 3)
					{
						case 0: CdvdActionInterrupt(); break;
						case 1: CdvdReadInterrupt(); break;
						default: CdvdBufferEvent(); break;
					}
					break;
				case 3:
				{
					// A DMA 3 start anywhere in (and past) IOP RAM, with any block shape.
					const std::uint32_t madr = (static_cast<std::uint32_t>(a) << 16) | (b << 8);
					const std::uint32_t bcr = (static_cast<std::uint32_t>(c & 0x1F) << 16) | (c < 0x80 ? 512 : c * 3);
					const std::uint32_t base = IopDmaChannelBase(3);
					IopHwWrite32(base + IOP_DMA_MADR, madr);
					IopHwWrite32(base + IOP_DMA_BCR, bcr);
					IopHwWrite32(base + IOP_DMA_CHCR, 0x41000200 | IOP_CHCR_BUSY);
					PsxCdromDma3(madr, bcr, 0x41000200);
					break;
				}
				case 4:
					CdvdState.DiscType = a;
					CdvdState.SectorCount = (static_cast<std::uint32_t>(b) << 8) | c;
					break;
				case 5: CdvdVsyncUpdate(); break;
				case 6: CdvdTrayTick(); break;
				default:
					// Parameters in a burst, then the command.
					for (int n = 0; n < (c & 15); n++)
						CdvdWriteRegister8(0x1F402005, static_cast<std::uint8_t>(a + n));
					CdvdWriteRegister8(0x1F402004, b & 0x0F);
					break;
			}
		}
	}
} // namespace fuzz
