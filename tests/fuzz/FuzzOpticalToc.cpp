// Table-of-contents and DVD descriptor answers of any content, as the Linux cdrom driver hands
// them over, through the back end's packing and the drive's parsing into the physical disc
// source's track table. The input: a selector byte, then the driver's structures (a DVD
// structure of two layers, or a TOC header and entries), then raw sector bytes for the data
// tracks' mode test. The raw input is also parsed as a READ TOC answer of its own.

#include "core/CDVD/drive/DriveSource.h"
#include "core/CDVD/drive/OpticalDrive.h"
#include "core/CDVD/drive/OpticalDriveLinux.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
	constexpr std::size_t kMaxEntries = 110;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "optical toc fuzzer: broken promise: %s\n", what);
			std::abort();
		}
	}

	class Input
	{
	public:
		explicit Input(std::span<const std::uint8_t> bytes)
			: m_bytes(bytes)
		{
		}

		template <typename T>
		T Take()
		{
			T value;
			std::memset(&value, 0, sizeof(value));
			const std::size_t n = std::min(sizeof(T), m_bytes.size() - m_at);
			if (n != 0)
				std::memcpy(&value, m_bytes.data() + m_at, n);
			m_at += n;
			return value;
		}

		std::span<const std::uint8_t> Rest() const { return m_bytes.subspan(m_at); }

	private:
		std::span<const std::uint8_t> m_bytes;
		std::size_t m_at = 0;
	};

	// A drive whose answers are the packed input.
	class InputBackend final : public OpticalDriveBackend
	{
	public:
		bool dvd = false;
		dvd_struct physical = {};
		std::vector<std::uint8_t> toc;
		std::uint64_t bytes = 0;
		std::vector<std::uint8_t> raw;

		int Open(const std::string&) override
		{
			m_open = true;
			return 0;
		}
		void Close() override { m_open = false; }
		bool IsOpen() const override { return m_open; }

		int ReadDvdDescriptor(int layer, DvdLayerDescriptor& out) override
		{
			if (!dvd)
				return EIO;
			out = PackDvdLayer(physical.physical.layer[layer]);
			return 0;
		}

		int ReadCdToc(std::vector<std::uint8_t>& answer) override
		{
			answer = toc;
			return 0;
		}

		int ReadDiscBytes(std::uint64_t& size) override
		{
			size = bytes;
			return 0;
		}

		int ReadUser(std::uint32_t, std::uint32_t, std::uint8_t*, std::size_t& bytesRead) override
		{
			bytesRead = 0;
			return EIO;
		}

		int ReadRaw(std::uint32_t sector, std::uint8_t* destination, OpticalSense&) override
		{
			if (raw.empty() || (sector & 1))
				return EIO;
			std::memset(destination, 0, kOpticalRawSectorBytes);
			std::memcpy(destination, raw.data(), std::min<std::size_t>(raw.size(), kOpticalRawSectorBytes));
			return 0;
		}

		int ReadQPosition(OpticalQPosition&) override { return EIO; }
		bool MediumPresent() override { return true; }
		int SetSpeed(std::uint32_t) override { return 0; }

	private:
		bool m_open = false;
	};

	// The drive prints what it opens and its speeds; the driver's own lines stay on stdout.
	class QuietStdout
	{
	public:
		QuietStdout()
		{
			std::fflush(stdout);
			m_saved = ::dup(STDOUT_FILENO);
			const int null = ::open("/dev/null", O_WRONLY);
			::dup2(null, STDOUT_FILENO);
			::close(null);
		}
		~QuietStdout()
		{
			std::fflush(stdout);
			::dup2(m_saved, STDOUT_FILENO);
			::close(m_saved);
		}

	private:
		int m_saved;
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::span<const std::uint8_t> bytes(data, size);

	// The input as a READ TOC answer: never more descriptors than it holds, never the lead-out.
	const std::vector<DriveTocEntry> direct = ParseCdToc(bytes);
	Require(direct.size() <= (size < 4 ? 0 : (size - 4) / 8), "descriptors lie inside the answer");
	for (const DriveTocEntry& entry : direct)
		Require(entry.track != 0xAA && entry.start <= 0xFFFFFF, "no lead-out, 24-bit starts");

	Input input(bytes);
	const std::uint8_t selector = input.Take<std::uint8_t>();
	auto backend = std::make_unique<InputBackend>();
	InputBackend& answers = *backend;
	answers.dvd = selector & 1;
	if (answers.dvd)
	{
		answers.physical = input.Take<dvd_struct>();
	}
	else
	{
		const cdrom_tochdr header = input.Take<cdrom_tochdr>();
		const std::size_t count = std::min<std::size_t>(input.Take<std::uint8_t>(), kMaxEntries);
		std::vector<cdrom_tocentry> entries;
		for (std::size_t i = 0; i < count; i++)
			entries.push_back(input.Take<cdrom_tocentry>());
		answers.toc = PackCdToc(header, entries);
		const std::vector<DriveTocEntry> packed = ParseCdToc(answers.toc);
		std::size_t leadOuts = 0;
		for (const cdrom_tocentry& e : entries)
			leadOuts += e.cdte_track == CDROM_LEADOUT;
		Require(packed.size() + leadOuts == entries.size(), "every packed entry but the lead-out comes back");
		answers.bytes = input.Take<std::uint32_t>();
	}
	const std::span<const std::uint8_t> rest = input.Rest();
	answers.raw.assign(rest.begin(), rest.end());

	QuietStdout quiet;
	OpticalDrive drive("/dev/fuzz", std::move(backend));
	Require(drive.Reopen(nullptr), "a drive that opens reports success whatever it holds");
	const std::uint32_t sectors = drive.SectorCount();
	const std::int32_t media = drive.MediaType();
	Require(media >= -1 && media <= 2, "a known media type");
	if (media > 0)
		Require(drive.LayerBreak() < sectors, "layer 0 ends inside the disc");

	const DriveTrackTable table = BuildDriveTrackTable(drive);
	if (sectors == 0)
	{
		Require(table.first == 1 && table.last == 0, "no medium, no tracks");
	}
	else if (table.last != 0 && table.last >= table.first)
	{
		Require(table.first >= 1 && table.last <= 99, "tracks 1 to 99");
		for (std::uint32_t t = table.first; t <= table.last; t++)
		{
			const std::uint8_t type = table.tracks[t].type;
			Require(type == 0 || type == kDriveTrackAudio || type == kDriveTrackMode1 || type == kDriveTrackMode2, "a known track type");
		}
	}
	return 0;
}
