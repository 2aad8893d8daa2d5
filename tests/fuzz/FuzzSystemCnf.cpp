// SYSTEM.CNF files of any content on a disc mounted through the image source, read by
// CdvdReadDiscInfo with every output: the boot path, kind, version, region, serial and the CRC of
// the boot file it names (the disc holds one executable-like file that such a path may name).

#include "FuzzDiscImageFile.h"

#include "DiscImageBuilder.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDiscInfo.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::string path = fuzz::DiscScratchPath("system_cnf.iso");
	kvex::test::DiscImageBuilder()
		.AddFile("SYSTEM.CNF", std::vector<std::uint8_t>(data, data + size))
		.AddFile("SLUS_000.01", kvex::test::DiscFilePattern(3000, 1))
		.Build()
		.Write(path, kvex::test::kLayout2048);

	CdvdSetSourcePath(CdvdSourceType::Iso, path);
	CdvdSelectSource(CdvdSourceType::Iso);
	if (!CdvdOpenCurrentSource(nullptr))
		return 0;

	std::string serial, bootPath, version, region;
	std::uint32_t crc = 1;
	int kind = -1;
	CdvdReadDiscInfo(&serial, &bootPath, &version, &region, &crc, &kind);
	fuzz::RequireDisc(kind >= 0 && kind <= 2, "the kind is none, PS1 or PS2");
	if (kind == 0)
		fuzz::RequireDisc(bootPath.empty() && serial.empty() && crc == 0, "no boot key, no boot file");
	for (const char c : serial)
		fuzz::RequireDisc(c != '.' && c != '_' && !std::islower(static_cast<unsigned char>(c)), "serials are cleaned");
	CdvdCloseSource();
	return 0;
}
