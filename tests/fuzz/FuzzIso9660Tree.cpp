// ISO 9660 file systems of any content: the bytes are the disc from sector 16 on (volume
// descriptors, directories, files) behind 16 zero sectors, mounted through the image source. Path
// lookups (fixed ones and names found in the bytes), whole-file reads of what is found, the disc
// type detection and the image source's answers must all fail cleanly or keep their promises.

#include "FuzzDiscImageFile.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/IsoReader.h"

#include "common/Error.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
	constexpr std::size_t kSystemAreaBytes = 16 * 2048;
	constexpr std::size_t kMaxNames = 16;

	// Runs of name characters ending at ';' look like file names of directory records.
	std::vector<std::string> NamesIn(const std::uint8_t* data, std::size_t size)
	{
		std::vector<std::string> names;
		std::string run;
		for (std::size_t i = 0; i < size && names.size() < kMaxNames; i++)
		{
			const char c = static_cast<char>(data[i]);
			if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '.')
			{
				run.push_back(c);
				continue;
			}
			if (c == ';' && !run.empty() && run.size() < 32)
				names.push_back(run);
			run.clear();
		}
		return names;
	}

	void Look(ISOReader& iso, const std::string& path)
	{
		Error error;
		const std::optional<IsoDirectoryEntry> entry = iso.LocateFile(path, &error);
		if (!entry)
		{
			fuzz::RequireDisc(error.IsValid(), "a failed lookup says why");
			return;
		}
		std::vector<std::uint8_t> data;
		if (iso.ReadFileData(*entry, data, &error))
			fuzz::RequireDisc(!entry->IsDirectory() && data.size() == entry->DataLength(), "a file reads whole");
		else
			fuzz::RequireDisc(error.IsValid(), "a failed read says why");
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::string path = fuzz::DiscScratchPath("tree.iso");
	fuzz::WriteScratch(path, kSystemAreaBytes, data, size);

	CdvdSetSourcePath(CdvdSourceType::Iso, path);
	const CdvdSourceOps& source = *CdvdSelectSource(CdvdSourceType::Iso);
	if (!CdvdOpenCurrentSource(nullptr))
		return 0;

	const int type = CdvdDetectDiscType();
	fuzz::RequireDisc(type >= -1 && type <= 0xFF, "a disc type is a byte or -1");
	std::int32_t kind = -1;
	std::uint32_t layer1 = 0;
	fuzz::RequireDisc(source.GetLayerInfo(&kind, &layer1) == 0 && (kind == 0 || kind == 1), "layer info answers");
	std::vector<std::uint8_t> toc(2048);
	source.ReadToc(toc.data());

	ISOReader iso;
	if (iso.Open(nullptr))
	{
		for (const char* fixed : {"", "/", "SYSTEM.CNF", "DATA/FILE.BIN", "DATA//FILE.BIN", "A/B/C/D/E/F/G/H", "\\\\X;1"})
			Look(iso, fixed);
		const std::vector<std::string> names = NamesIn(data, size);
		for (std::size_t i = 0; i < names.size(); i++)
		{
			Look(iso, names[i]);
			Look(iso, names[i] + "/" + names[(i + 1) % names.size()]);
		}
	}
	CdvdCloseSource();
	return 0;
}
