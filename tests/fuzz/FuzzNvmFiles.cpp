// NVM and MEC files of any content beside a BIOS image of any version and region: loading fills
// what is missing, the S-commands that read and write the NVM and the configuration blocks keep
// inside the 1,024 bytes, and the image saves back.
//
// Input: version (2 bytes), region, MEC length (0-8), the MEC bytes, then the NVM file; bytes past
// 1,024 of it drive S-commands (code, then parameter bytes).
#include "FuzzDiscImageFile.h"

#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/Nvram.h"
#include "core/EE/BiosImage.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 4)
		return 0;
	BiosInfo.Version = data[0] | (data[1] << 8);
	BiosInfo.Region = data[2];
	BiosInfo.SmallImage = (data[2] & 0x80) != 0;
	BiosInfo.Path = fuzz::DiscScratchPath("bios.bin");
	const std::size_t mec_length = std::min<std::size_t>(data[3] % 9, size - 4);
	fuzz::WriteScratch(fuzz::DiscScratchPath("bios.mec"), 0, data + 4, mec_length);
	const std::size_t rest = 4 + mec_length;
	const std::size_t nvm_length = std::min<std::size_t>(size - rest, CdvdNvmSize);
	fuzz::WriteScratch(fuzz::DiscScratchPath("bios.nvm"), 0, data + rest, nvm_length);
	CdvdReadNvramFile();

	CdvdState = {};
	CdvdState.SStatus = CDVD_SSTATUS_EMPTY;
	const std::uint8_t* commands = data + rest + nvm_length;
	const std::size_t count = size - rest - nvm_length;
	for (std::size_t i = 0; i + 1 < count;)
	{
		const std::uint8_t code = commands[i];
		const std::size_t wanted = commands[i + 1] % 20;
		i += 2;
		const std::size_t params = std::min(wanted, count - i);
		for (std::size_t n = 0; n < params; n++)
			CdvdWriteRegister8(0x1F402017, commands[i++]);
		// NVM, identifier, region, configuration and model commands.
		constexpr std::uint8_t CODES[] = {0x03, 0x0A, 0x0B, 0x12, 0x13, 0x17, 0x18, 0x36, 0x37, 0x38, 0x3E, 0x40, 0x41, 0x42, 0x43};
		CdvdWriteRegister8(0x1F402016, CODES[code % std::size(CODES)]);
		while (!(CdvdReadRegister8(0x1F402017) & CDVD_SSTATUS_EMPTY))
			(void)CdvdReadRegister8(0x1F402018);
	}
	std::uint8_t osd[CdvdOsdSettingsSize];
	CdvdCopyOsdSettings(osd);
	CdvdWriteNvramFile();
	return 0;
}
