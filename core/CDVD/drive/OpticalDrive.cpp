/*
 * Turns the raw answers of a drive back end into a description of the medium and serves sector
 * reads from it. ReopenLocked opens the device, clears the old layout, tries the medium as a DVD
 * and then as a CD, and sets a spindle speed to match. A sector count of zero stands for no usable
 * medium, and MediaPresent uses it to decide when a medium must be read in. Reads, queries and
 * reopening run under one mutex, while type, count and layer break are atomics readable without
 * it. The free functions choose a drive through a host object that tests can replace.
 */
#include "core/CDVD/drive/OpticalDrive.h"

#include "core/CDVD/drive/OpticalDriveLinux.h"

#include "common/Error.h"
#include "common/Logging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace
{
	// Descriptor byte 2: layer count minus one in bits 5-6, the track path in bit 4.
	constexpr std::size_t kLayerInfoAt = 2;
	constexpr std::uint8_t kLayerCountShift = 5;
	constexpr std::uint8_t kLayerCountMask = 0x03;
	constexpr std::uint8_t kOppositeTrackPath = 0x10;
	constexpr std::size_t kStartSectorAt = 4;
	constexpr std::size_t kEndSectorAt = 8;
	constexpr std::size_t kLayer0EndAt = 12;
	// Layer 1 of an opposite-track disc starts at the 24-bit complement of layer 0's end.
	constexpr std::uint32_t kSectorNumberMask = 0xFFFFFF;

	// READ TOC answer: a 2-byte length (of what follows it), first and last track, then 8-byte
	// descriptors {reserved, ADR/control, track, reserved, address}.
	constexpr std::size_t kTocHeaderBytes = 4;
	constexpr std::size_t kTocLengthCounted = 2;
	constexpr std::size_t kTocDescriptorBytes = 8;
	constexpr std::uint8_t kLeadOutTrack = 0xAA;

	OpticalDriveHost* s_hostOverride = nullptr;

	std::uint32_t LoadBE32(const std::uint8_t* p)
	{
		return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
			   (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
	}

	std::string ErrnoText(int err)
	{
		return Error::FromErrno(err).GetDescription();
	}

	// The sectors from start to end inclusive; nothing when the end lies below the start.
	std::optional<std::uint64_t> LayerSectors(std::uint32_t start, std::uint32_t end)
	{
		if (end < start)
			return std::nullopt;
		// Widened before the subtraction so that adding one cannot wrap: 0 to 0xFFFFFFFF gives
		// 0x100000000, which ParseDvdLayout then rejects as too large.
		return static_cast<std::uint64_t>(end) - start + 1;
	}

	bool IsUnsupported(int err)
	{
		return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS;
	}

	// A CD in the drive, or none: the usual answers to a DVD question, not worth a message.
	bool IsUnrecognisedMedium(int err)
	{
		return err == EIO || err == ENOMEDIUM || err == EMEDIUMTYPE;
	}
} // namespace

bool DvdNeedsLayer1(const DvdLayerDescriptor& layer0)
{
	const std::uint8_t info = layer0[kLayerInfoAt];
	return ((info >> kLayerCountShift) & kLayerCountMask) != 0 && !(info & kOppositeTrackPath);
}

std::optional<DvdLayout> ParseDvdLayout(const DvdLayerDescriptor& layer0, const DvdLayerDescriptor* layer1)
{
	const std::uint8_t info = layer0[kLayerInfoAt];
	const std::uint32_t start = LoadBE32(&layer0[kStartSectorAt]);
	const std::uint32_t end = LoadBE32(&layer0[kEndSectorAt]);
	const std::uint32_t end0 = LoadBE32(&layer0[kLayer0EndAt]);

	std::optional<std::uint64_t> total;
	DvdLayout layout;
	if (((info >> kLayerCountShift) & kLayerCountMask) == 0)
	{
		layout.mediaType = OPTICAL_MEDIA_DVD_SINGLE;
		total = LayerSectors(start, end);
	}
	else if (info & kOppositeTrackPath)
	{
		// Layer 0 runs from start to end0, layer 1 from the complement of end0 to end.
		layout.mediaType = OPTICAL_MEDIA_DVD_OPPOSITE;
		// If end0 lies below start this wraps, but LayerSectors then yields nothing and the whole
		// layout is dropped. With start 0x30000 and end0 0x3000F the break is 15, one less than
		// the 16 sectors of layer 0.
		layout.layerBreak = end0 - start;
		const auto sectors0 = LayerSectors(start, end0);
		// For end0 0x3000F the masked complement is 0xFCFFF0; with end 0xFCFFFF layer 1 also has
		// 16 sectors, making 32 in total.
		const auto sectors1 = LayerSectors(~end0 & kSectorNumberMask, end);
		if (sectors0 && sectors1)
			total = *sectors0 + *sectors1;
	}
	else
	{
		if (!layer1)
			return std::nullopt;
		layout.mediaType = OPTICAL_MEDIA_DVD_PARALLEL;
		layout.layerBreak = end - start;
		const auto sectors0 = LayerSectors(start, end);
		const auto sectors1 = LayerSectors(LoadBE32(&(*layer1)[kStartSectorAt]), LoadBE32(&(*layer1)[kEndSectorAt]));
		if (sectors0 && sectors1)
			total = *sectors0 + *sectors1;
	}
	// Values from the device past what a sector number holds count as no medium too.
	if (!total || *total > UINT32_MAX)
		return std::nullopt;
	layout.sectorCount = static_cast<std::uint32_t>(*total);
	return layout;
}

std::vector<DriveTocEntry> ParseCdToc(std::span<const std::uint8_t> answer)
{
	std::vector<DriveTocEntry> toc;
	if (answer.size() < kTocHeaderBytes)
		return toc;
	const std::size_t length = (static_cast<std::size_t>(answer[0]) << 8) | answer[1];
	// The length field does not count its own two bytes: two tracks and a lead-out give 2 + 3 * 8
	// = 26, hence three descriptors. A length below 2 gives none, which keeps the subtraction from
	// wrapping.
	std::size_t descriptors = length >= kTocLengthCounted ? (length - kTocLengthCounted) / kTocDescriptorBytes : 0;
	descriptors = std::min(descriptors, (answer.size() - kTocHeaderBytes) / kTocDescriptorBytes);
	for (std::size_t i = 0; i < descriptors; i++)
	{
		const std::uint8_t* d = answer.data() + kTocHeaderBytes + i * kTocDescriptorBytes;
		if (d[2] == kLeadOutTrack)
			continue;
		DriveTocEntry entry;
		entry.start = (static_cast<std::uint32_t>(d[5]) << 16) | (static_cast<std::uint32_t>(d[6]) << 8) | d[7];
		entry.track = d[2];
		// Swaps the nibbles, since the answer has ADR in the high half: 0x14 becomes 0x41. The
		// cast drops the bits shifted past the byte.
		entry.controlAdr = static_cast<std::uint8_t>((d[1] << 4) | (d[1] >> 4));
		toc.push_back(entry);
	}
	return toc;
}

OpticalDriveHost& CurrentOpticalDriveHost()
{
	return s_hostOverride ? *s_hostOverride : LinuxOpticalDriveHost();
}

void SetOpticalDriveHostForTest(OpticalDriveHost* host)
{
	s_hostOverride = host;
}

std::vector<std::string> EnumerateOpticalDrives()
{
	return CurrentOpticalDriveHost().ListDrives();
}

void ResolveDriveDevicePath(std::string& path)
{
	OpticalDriveHost& host = CurrentOpticalDriveHost();
	if (path.empty() || !host.IsOpticalDrive(path))
	{
		const std::vector<std::string> drives = host.ListDrives();
		if (drives.empty())
		{
			path.clear();
			return;
		}
		path = drives.front();
	}
	std::printf(" * CDVD: Opening drive '%s'...\n", path.c_str());
	std::fflush(stdout);
}

OpticalDrive::OpticalDrive(std::string devicePath, std::unique_ptr<OpticalDriveBackend> backend)
	: m_devicePath(std::move(devicePath))
	, m_backend(std::move(backend))
{
}

OpticalDrive::~OpticalDrive()
{
	if (m_backend->IsOpen())
	{
		// The speed must be reset before Close, since the back end needs the open device for it.
		if (m_backend->SetSpeed(kMaximumSpindleSpeed) != 0)
		{
			std::printf(" * CDVD: setSpindleSpeed failed!\n");
			std::fflush(stdout);
		}
		m_backend->Close();
	}
}

bool OpticalDrive::Reopen(Error* error)
{
	std::lock_guard lock(m_readMutex);
	return ReopenLocked(error);
}

// Expects m_readMutex to be held: MediaPresent calls this from inside its own lock, and one thread
// must not lock a std::mutex twice.
bool OpticalDrive::ReopenLocked(Error* error)
{
	if (m_backend->IsOpen())
		m_backend->Close();
	if (const int err = m_backend->Open(m_devicePath); err != 0)
	{
		Error::StoreErrnoWithPrefix(error, "Failed to open drive '" + m_devicePath + "': ", err);
		return false;
	}

	// The layout is read afresh: a medium that cannot be read leaves none behind.
	ClearMedium();
	// The CD queries run only when the DVD query fails. If both fail the sector count stays 0 and
	// the call still succeeds, because the device itself did open; the speed is then left alone.
	if (!ReadDvdInformation() && !ReadCdInformation())
		return true;
	SetSpindleSpeed(MediaType() == OPTICAL_MEDIA_CD ? kCdSpindleSpeed : kDvdSpindleSpeed);
	return true;
}

void OpticalDrive::ClearMedium()
{
	// The cleared type has the same value as a single-layer DVD, so it is the sector count of 0
	// that tells there is no medium.
	m_mediaType.store(OPTICAL_MEDIA_DVD_SINGLE, std::memory_order_release);
	m_sectorCount.store(0, std::memory_order_release);
	m_layerBreak.store(0, std::memory_order_release);
	m_toc.clear();
}

bool OpticalDrive::ReadDvdInformation()
{
	DvdLayerDescriptor layer0 = {};
	if (const int err = m_backend->ReadDvdDescriptor(0, layer0); err != 0)
	{
		if (IsUnsupported(err))
			Logging::InfoWarningPrintf("IOCTL_DVD_READ_STRUCTURE not supported");
		else if (!IsUnrecognisedMedium(err))
			Logging::InfoWarningPrintf("IOCTL Unknown Error %s", ErrnoText(err).c_str());
		return false;
	}

	DvdLayerDescriptor layer1 = {};
	const bool needsLayer1 = DvdNeedsLayer1(layer0);
	if (needsLayer1 && m_backend->ReadDvdDescriptor(1, layer1) != 0)
		return false;

	const std::optional<DvdLayout> layout = ParseDvdLayout(layer0, needsLayer1 ? &layer1 : nullptr);
	if (!layout)
		return false;
	m_layerBreak.store(layout->layerBreak, std::memory_order_release);
	m_mediaType.store(layout->mediaType, std::memory_order_release);
	// Stored last: a thread that loads this count with acquire order also sees the layer break and
	// type stored before it.
	m_sectorCount.store(layout->sectorCount, std::memory_order_release);
	return true;
}

bool OpticalDrive::ReadCdInformation()
{
	std::vector<std::uint8_t> answer;
	if (m_backend->ReadCdToc(answer) != 0)
		return false;
	m_toc = ParseCdToc(answer);

	std::uint64_t bytes = 0;
	if (m_backend->ReadDiscBytes(bytes) != 0)
		return false;
	// The layer break needs no store, as ClearMedium has just set it to 0. The byte size is cut
	// down to whole sectors: 2,048,000 bytes give 1000.
	m_mediaType.store(OPTICAL_MEDIA_CD, std::memory_order_release);
	m_sectorCount.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / kOpticalUserSectorBytes, UINT32_MAX)),
		std::memory_order_release);
	return true;
}

void OpticalDrive::SetSpindleSpeed(std::uint32_t kbPerSecond)
{
	if (m_backend->SetSpeed(kbPerSecond) == 0)
		std::printf(" * CDVD: setSpindleSpeed success (%uKB/s)\n", kbPerSecond);
	else
		std::printf(" * CDVD: setSpindleSpeed failed!\n");
	std::fflush(stdout);
}

std::vector<DriveTocEntry> OpticalDrive::Toc() const
{
	std::lock_guard lock(m_readMutex);
	return m_toc;
}

bool OpticalDrive::ReadUserSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* destination)
{
	std::lock_guard lock(m_readMutex);
	const std::size_t expected = static_cast<std::size_t>(count) * kOpticalUserSectorBytes;
	std::size_t bytesRead = 0;
	if (const int err = m_backend->ReadUser(first, count, destination, bytesRead); err != 0)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, " * CDVD ReadFile failed: sectors {}-{}: error {}", first,
			first + count - 1, ErrnoText(err));
		return false;
	}
	// A back end can report success with fewer bytes, as at the end of the device. That counts as
	// failure here, although the destination may already hold part of the data.
	if (bytesRead != expected)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
			" * CDVD ReadFile: sectors {}-{}: {} bytes read, {} bytes expected", first, first + count - 1, bytesRead, expected);
		return false;
	}
	return true;
}

bool OpticalDrive::ReadRawSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* destination)
{
	for (std::uint32_t i = 0; i < count; i++)
	{
		// Locked per sector, not for the whole run, so other calls can get at the drive in
		// between. When a sector fails, those before it are already in the destination.
		std::lock_guard lock(m_readMutex);
		OpticalSense sense;
		if (m_backend->ReadRaw(first + i, destination + static_cast<std::size_t>(i) * kOpticalRawSectorBytes, sense) != 0)
		{
			std::printf(" * CDVD: SPTI failed reading sector %u; SENSE %u -", first + i, sense.length);
			for (std::uint8_t b : sense.bytes)
				std::printf(" %02X", b);
			std::printf("\n");
			std::fflush(stdout);
			return false;
		}
	}
	return true;
}

bool OpticalDrive::ReadCurrentQ(std::uint8_t* record)
{
	std::lock_guard lock(m_readMutex);
	OpticalQPosition q;
	if (const int err = m_backend->ReadQPosition(q); err != 0)
	{
		Logging::InfoErrorPrintf("SUB CHANNEL READ ERROR: %s\n", ErrnoText(err).c_str());
		return false;
	}
	// Keeps the low nibble already in the record: ADR 1 over 0x04 gives 0x14. After a failed read
	// the record is unchanged.
	record[0] = static_cast<std::uint8_t>(((q.adr & 0x0F) << 4) | (record[0] & 0x0F));
	record[1] = q.track;
	record[2] = q.index;
	return true;
}

bool OpticalDrive::MediaPresent()
{
	std::lock_guard lock(m_readMutex);
	if (!m_backend->IsOpen())
		return false;
	if (!m_backend->MediumPresent())
	{
		// Setting the count to 0 is what makes the next call with a medium inserted go on to
		// ReopenLocked.
		m_mediaType.store(0, std::memory_order_release);
		m_sectorCount.store(0, std::memory_order_release);
		m_layerBreak.store(0, std::memory_order_release);
		return false;
	}
	if (SectorCount() != 0)
		return true;
	// The count decides the result because ReopenLocked returns true also when the medium could
	// not be read; such a medium is tried again on the next call.
	ReopenLocked(nullptr);
	return SectorCount() != 0;
}
