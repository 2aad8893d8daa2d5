// "cdrom" save-state sections: a reset controller's record with bytes changed anywhere, behind its
// tag. A refused section keeps the running controller; an accepted one runs its registers, events
// and DMA starts without reading or writing outside the transfer buffer, the FIFOs or IOP RAM.
//
// Input: a count n, then n triples (offset low, offset high, new byte); the rest are records of
// three bytes (kind, a, b) for the run.
#include "FuzzCdvdDrive.h"

#include "core/CDVD/PsxCdromState.h"
#include "core/VMManager/SaveState.h"

#include <cstring>
#include <vector>

namespace
{
	std::vector<std::uint8_t> Save()
	{
		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		fuzz::RequireDisc(FreezePsxCdrom(saver), "saving succeeds");
		return saved;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::PrepareDrive("fuzz_cdrom_state");
	PsxCdromReset();
	const std::vector<std::uint8_t> before = Save();
	std::vector<std::uint8_t> section = before;
	std::size_t used = 0;
	if (size > 0)
	{
		const std::size_t pokes = data[0];
		used = 1;
		for (std::size_t n = 0; n < pokes; n++, used += 3)
		{
			if (used + 3 > size)
			{
				section.resize(SaveStateTagSize + (used * 4099) % sizeof(PsxCdromState));
				break;
			}
			const std::size_t offset = (data[used] | (data[used + 1] << 8)) % sizeof(PsxCdromState);
			section[SaveStateTagSize + offset] = data[used + 2];
		}
	}
	used = std::min(used, size);
	memLoadingState loader(section);
	if (!FreezePsxCdrom(loader))
	{
		fuzz::RequireDisc(Save() == before, "a refused section changes nothing");
		return 0;
	}
	for (std::size_t i = used; i + 3 <= size; i += 3)
	{
		const std::uint8_t a = data[i + 1], b = data[i + 2];
		switch (data[i] % 8)
		{
			case 0: PsxCdromWriteIndex(a & 3); break;
			case 1: PsxCdromWriteCommand(a); break;
			case 2: PsxCdromWriteParameter(a); break;
			case 3: PsxCdromWriteRequest(a); break;
			case 4:
				(void)PsxCdromReadStatus();
				(void)PsxCdromReadResponse();
				(void)PsxCdromReadInterruptFlags();
				for (int n = 0; n < b; n++)
					(void)PsxCdromReadData();
				break;
			case 5: PsxCdromCommandInterrupt(); break;
			case 6: PsxCdromReadInterrupt(); break;
			default:
			{
				// A PS1 transfer of up to 64 K words anywhere in (and past) IOP RAM.
				const std::uint32_t madr = (static_cast<std::uint32_t>(a) << 16) | (b << 4);
				const std::uint32_t bcr = 0x10000 | (static_cast<std::uint32_t>(b) << 8 | a);
				IopHwWrite32(IopDmaChannelBase(3) + IOP_DMA_CHCR, 0x11000000);
				PsxCdromDma3(madr, bcr, (a & 1) ? 0x11000000 : 0x11400100);
				break;
			}
		}
	}
	return 0;
}
