#include "core/CDVD/CdvdDiscInfo.h"

#include "core/CDVD/IsoReader.h"
#include "core/EE/ElfObject.h"
#include "core/IOP/IopHostFs.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/TextUtil.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace
{
	constexpr std::string_view kCdrom = "cdrom:";
	constexpr std::string_view kCdrom0 = "cdrom0:";

	bool IsCdromPath(std::string_view path)
	{
		return path.starts_with(kCdrom) || path.starts_with(kCdrom0);
	}

	// The serial from the boot file's name: ABCD_123.45 gives ABCD-12345; other names give none.
	std::string SerialFromBootPath(std::string_view path)
	{
		std::size_t start = path.rfind('\\');
		if (start == std::string_view::npos)
			start = path.rfind(':');
		std::string name(start == std::string_view::npos ? path : path.substr(start + 1));
		if (const std::size_t version = name.rfind(';'); version != std::string::npos)
			name.resize(version);
		// The second pattern is split so that its "??-" is no trigraph.
		if (!TextUtil::WildcardMatch(name.c_str(), "????_???.??*", true) &&
			!TextUtil::WildcardMatch(name.c_str(), "????" "-???.??*", true))
			return {};
		name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
		std::replace(name.begin(), name.end(), '_', '-');
		return TextUtil::UpperCased(name);
	}
} // namespace

bool CdvdLoadElfFromIso(ElfObject& elf, ISOReader& iso, std::string_view path, bool isPsxExe, Error* error)
{
	if (path.size() < kCdrom.size() || !IsCdromPath(path))
		return false;

	std::size_t start = path[5] == '0' ? kCdrom0.size() : kCdrom.size();
	while (start < path.size() && (path[start] == '\\' || path[start] == '/'))
		start++;
	const std::string_view rest = path.substr(std::min(start, path.size()));
	const std::string name(rest.substr(0, rest.find(';')));
	Logging::VerbosePrintf("%s", fmt::format("cdvdLoadElf(): '{}' -> '{}' in ISO.", path, name).c_str());
	if (name.empty())
	{
		Error::StoreText(error, "ISO filename is empty.");
		return false;
	}
	return elf.OpenFromDisc(name, iso, isPsxExe, error);
}

bool cdvdLoadElf(ElfObject& elf, std::string_view path, bool isPsxExe, Error* error)
{
	if (IsHleHostPath(path))
	{
		const std::size_t colon = path.find(':');
		const std::string hostPath = ResolveHleHostPath(colon == std::string_view::npos ? path : path.substr(colon + 1), false);
		if (hostPath.empty())
		{
			Error::StoreTextMoved(error, fmt::format("Access to '{}' is not allowed.", path));
			return false;
		}
		return elf.OpenFile(hostPath, isPsxExe, error);
	}
	if (path.starts_with(kCdrom) || (path.size() >= kCdrom0.size() && path.starts_with(kCdrom0)))
	{
		ISOReader iso;
		if (!iso.Open(error))
			return false;
		return CdvdLoadElfFromIso(elf, iso, path, isPsxExe, error);
	}
	Logging::InfoErrorPrintf("%s", fmt::format("cdvdLoadElf(): Unknown device in ELF path '{}'", path).c_str());
	return false;
}

std::uint32_t CdvdElfCrcForPath(std::string_view path)
{
	ElfObject elf;
	if (!elf.OpenFile(std::string(path), false, nullptr))
		return 0;
	return elf.GetCRC();
}

void CdvdReadDiscInfo(std::string* serial, std::string* bootPath, std::string* version, std::string* region,
	std::uint32_t* crc, int* kind)
{
	for (std::string* text : {serial, bootPath, version, region})
	{
		if (text)
			text->clear();
	}
	if (crc)
		*crc = 0;
	if (kind)
		*kind = CDVD_DISC_TYPE_NONE;

	std::string foundBoot;
	std::string foundVersion;
	std::string foundRegion;
	int foundKind = CDVD_DISC_TYPE_NONE;

	Error error;
	ISOReader iso;
	std::vector<std::uint8_t> config;
	if (iso.Open(&error) && iso.ReadWholeFile("SYSTEM.CNF", config, &error))
	{
		const std::string_view text(reinterpret_cast<const char*>(config.data()), config.size());
		const std::vector<std::string_view> lines = TextUtil::SplitOn(text, '\n', true);
		for (std::size_t i = 0; i < lines.size(); i++)
		{
			std::string_view key;
			std::string_view value;
			if (!TextUtil::SplitKeyValue(lines[i], &key, &value))
				continue;
			if (value.empty() && i + 1 == lines.size())
			{
				Logging::InfoWarningPrintf("(SYSTEM.CNF) Unusual or malformed entry in SYSTEM.CNF ignored:");
				Logging::InfoWarningPrintf("%s", fmt::format("  {}", lines[i]).c_str());
				continue;
			}
			if (key == "VER")
			{
				foundVersion = value;
				Logging::VerboseColourPrintf(ConsoleColour::Blue, "%s",
					fmt::format("(SYSTEM.CNF) Software version = {}", value).c_str());
			}
			else if (key == "BOOT")
			{
				foundBoot = value;
				foundKind = CDVD_DISC_TYPE_PS1_EXE;
				Logging::VerboseColourPrintf(ConsoleColour::StrongBlue, "%s",
					fmt::format("(SYSTEM.CNF) Detected PSX/PSone Disc = {}", value).c_str());
			}
			else if (key == "BOOT2")
			{
				foundBoot = value;
				foundKind = CDVD_DISC_TYPE_PS2_ELF;
				Logging::VerboseColourPrintf(ConsoleColour::StrongBlue, "%s",
					fmt::format("(SYSTEM.CNF) Detected PS2 Disc = {}", value).c_str());
			}
			else if (key == "VMODE")
			{
				foundRegion = value;
				Logging::VerboseColourPrintf(ConsoleColour::Blue, "%s",
					fmt::format("(SYSTEM.CNF) Disc region type = {}", value).c_str());
			}
		}
		if (foundKind == CDVD_DISC_TYPE_NONE)
			error.AssignText("Disc image is *not* a PlayStation or PS2 game");
	}

	if (foundKind != CDVD_DISC_TYPE_NONE)
	{
		if (crc)
		{
			ElfObject elf;
			Error elfError;
			if (CdvdLoadElfFromIso(elf, iso, foundBoot, foundKind == CDVD_DISC_TYPE_PS1_EXE, &elfError))
			{
				*crc = elf.GetCRC();
			}
			else
			{
				Logging::InfoErrorPrintf("%s",
					fmt::format("Failed to load ELF info for {}: {}", foundBoot, elfError.GetDescription()).c_str());
			}
		}
	}
	else
	{
		Logging::InfoErrorPrintf("%s", fmt::format("Failed to get ELF name: {}", error.GetDescription()).c_str());
	}

	if (serial && foundKind != CDVD_DISC_TYPE_NONE)
		*serial = SerialFromBootPath(foundBoot);
	if (bootPath)
		*bootPath = foundBoot;
	if (version)
		*version = foundVersion;
	if (region)
		*region = foundRegion;
	if (kind)
		*kind = foundKind;
}
