// Executable images from outside, as ELF and as PS-X EXE, from a host file and from the disc,
// through every reader of the image with the ELF channel on and a log sink that formats every
// line. Besides running clean under the sanitizers, the answers must keep their promises.

#include "common/Error.h"
#include "common/Logging.h"
#include "core/CDVD/IsoReader.h"
#include "core/EE/ElfObject.h"
#include "core/VMManager/TraceLog.h"
#include "FuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_elf_image: broken promise: %s\n", what);
			std::abort();
		}
	}

	// One file whose entry claims the size it holds.
	class OneFileDisc final : public ISOReader
	{
	public:
		explicit OneFileDisc(const std::vector<std::uint8_t>& bytes)
			: m_bytes(bytes)
		{
		}

		std::optional<IsoDirectoryEntry> LocateFile(std::string_view, Error*) override
		{
			IsoDirectoryEntry entry;
			const std::uint32_t size = static_cast<std::uint32_t>(m_bytes.size());
			for (int i = 0; i < 4; i++)
				entry.Record[10 + i] = static_cast<std::uint8_t>(size >> (8 * i));
			return entry;
		}

		bool ReadFileData(const IsoDirectoryEntry&, std::vector<std::uint8_t>& data, Error*) override
		{
			data = m_bytes;
			return true;
		}

	private:
		const std::vector<std::uint8_t>& m_bytes;
	};

	struct Setup
	{
		std::string Path;

		Setup()
		{
			ConsoleLogging.ELF.Enabled = true;
			// A sink that takes every level, so that every line is formatted.
			Logging::SetTimestampPrefix(false);
			Logging::SetFileSinkLevel(LogLevel::Trace, "/dev/null");
			Path = kvex::fuzz::ScratchName("fuzz_elf_image_XXXXXX");
			const int fd = mkstemp(Path.data());
			Require(fd >= 0, "a temporary file");
			close(fd);
		}
		~Setup() { unlink(Path.c_str()); }
	};

	std::uint32_t XorOfWords(const std::vector<std::uint8_t>& data)
	{
		std::uint32_t crc = 0;
		for (std::size_t i = 0; i + 4 <= data.size(); i += 4)
			crc ^= static_cast<std::uint32_t>(data[i]) | (static_cast<std::uint32_t>(data[i + 1]) << 8) |
				   (static_cast<std::uint32_t>(data[i + 2]) << 16) | (static_cast<std::uint32_t>(data[i + 3]) << 24);
		return crc;
	}

	void Exercise(const ElfObject& elf, const std::vector<std::uint8_t>& bytes)
	{
		Require(elf.GetData() == bytes, "the image is the input");
		Require(elf.GetCRC() == XorOfWords(bytes), "the CRC is the XOR of whole words");
		const std::uint32_t entry = elf.GetEntryPoint();
		const auto [start, size] = elf.GetEntrySegmentRange();
		if (start != 0 || size != 0)
		{
			Require(!elf.IsPsxExe(), "a PS-X EXE has no entry segment");
			Require(entry >= start && entry - start < size, "the entry segment holds the entry point");
		}
		elf.LogHeaders();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static Setup setup;
	const std::vector<std::uint8_t> bytes(data, data + size);

	std::FILE* fp = std::fopen(setup.Path.c_str(), "wb");
	Require(fp != nullptr, "the temporary file opens");
	Require(size == 0 || std::fwrite(data, size, 1, fp) == 1, "the temporary file is written");
	std::fclose(fp);

	for (const bool psx : {false, true})
	{
		ElfObject fromFile;
		Error error;
		if (fromFile.OpenFile(setup.Path, psx, &error))
			Exercise(fromFile, bytes);
		else
			Require(error.IsValid() && !psx, "only an ELF is refused, with a reason");

		OneFileDisc disc(bytes);
		ElfObject fromDisc;
		if (fromDisc.OpenFromDisc("GAME.ELF;1", disc, psx, nullptr))
			Exercise(fromDisc, bytes);
		else
			Require(size <= ElfObject::HeaderSize, "the disc refuses only images no longer than the header");
	}
	return 0;
}
