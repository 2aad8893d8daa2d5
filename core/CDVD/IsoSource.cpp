// The image source: one disc image file, through the single open image, presented as a disc with
// one data track. It reports a disc type from the image type, makes up sub-channel Q data and the
// table of contents, finds the second layer of a dual-layer DVD image, and maps sector reads onto
// the image.

#include "core/CDVD/CdvdSource.h"

#include "core/CDVD/images/IsoFile.h"
#include "core/CDVD/images/ThreadedFileReader.h"

#include "common/Error.h"
#include "common/Logging.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace
{
	constexpr std::uint32_t kLeadInSectors = 150;
	constexpr std::uint32_t kFramesPerSecond = 75;
	constexpr std::uint32_t kFramesPerMinute = 60 * kFramesPerSecond;
	constexpr std::uint32_t kVolumeDescriptorSector = 16;
	constexpr std::size_t kVolumeSpaceSizeAt = 80;
	constexpr std::uint8_t kVolumeDescriptorSignature[6] = {0x01, 'C', 'D', '0', '0', '1'};
	// The drive's sector numbers are offset by this in the DVD table of contents.
	constexpr std::uint32_t kDvdTocSectorBase = 0x2FFFF;
	constexpr std::size_t kDvdTocBytes = 2048;
	constexpr std::size_t kCdTocBytes = 1024;

	// Everything the source remembers between calls. One image is open at a time, so a second
	// IsoOpen replaces what the first set up.
	struct State
	{
		IsoFile image;
		int discType = 0;
		int readMode = 0;
		// -1 means no second layer is known, either because none was found or because SearchLayers
		// has not run since the last open.
		std::int32_t layer1Start = -1;
		bool layersSearched = false;
		std::uint8_t scratch[IsoFile::MaxBlockBytes] = {};
	};

	// The state is built on the first call, so it does not depend on the order in which other
	// files' globals are initialised.
	State& S()
	{
		static State state;
		return state;
	}

	// Adds 6 for each full ten, which moves the tens digit into the high nibble: 47 becomes 47 +
	// 24 = 71, which is 0x47. Exact up to 99.
	std::uint8_t ToBcd(std::uint32_t value)
	{
		return static_cast<std::uint8_t>(value + 6 * (value / 10));
	}

	// Minute, second and frame of a sector address, BCD-coded; the minute from its low 8 bits.
	void ToBcdMsf(std::uint32_t address, std::uint8_t* out)
	{
		out[0] = ToBcd(static_cast<std::uint8_t>(address / kFramesPerMinute));
		out[1] = ToBcd((address / kFramesPerSecond) % 60);
		out[2] = ToBcd(address % kFramesPerSecond);
	}

	void StoreBE32(std::uint8_t* out, std::uint32_t value)
	{
		out[0] = static_cast<std::uint8_t>(value >> 24);
		out[1] = static_cast<std::uint8_t>(value >> 16);
		out[2] = static_cast<std::uint8_t>(value >> 8);
		out[3] = static_cast<std::uint8_t>(value);
	}

	// A negative sector (as a signed number) counts from the end.
	std::uint32_t FromEnd(std::uint32_t sector)
	{
		// Unsigned wraparound does the subtraction: with 1000 blocks, 0xFFFFFFFF (-1) becomes 999,
		// the last block. IsoBeginRead and IsoReadSectorNow both pass their sector through here.
		if (static_cast<std::int32_t>(sector) < 0)
			return sector + S().image.GetBlockCount();
		return sector;
	}

	// The buffer must hold a block as ReadBlock delivers it, because the signature is looked for
	// at the image's own block offset.
	bool HasVolumeDescriptor(const std::uint8_t* raw)
	{
		return std::memcmp(raw + S().image.GetBlockOffset(), kVolumeDescriptorSignature, sizeof(kVolumeDescriptorSignature)) == 0;
	}

	// Runs once per open, whatever it finds.
	void SearchLayers()
	{
		State& s = S();
		if (s.layersSearched)
			return;
		// Set before any read, so that the early returns below also count as a finished search.
		// IsoOpen clears it for the next image.
		s.layersSearched = true;

		// Zeroed, so bytes that the read leaves untouched cannot pass for a signature.
		std::uint8_t raw[IsoFile::MaxBlockBytes] = {};
		s.image.ReadBlock(raw, kVolumeDescriptorSector);
		if (!HasVolumeDescriptor(raw))
		{
			Logging::InfoErrorPrintf("isoFile: Invalid layer0 Primary Volume Descriptor");
			return;
		}
		const std::uint8_t* descriptor = raw + s.image.GetBlockOffset();
		// Assembled from little-endian bytes. The top byte is widened to unsigned first, since
		// shifting a promoted int by 24 could reach the sign bit.
		const std::uint32_t volumeSpace = descriptor[kVolumeSpaceSizeAt] | (descriptor[kVolumeSpaceSizeAt + 1] << 8) |
										  (descriptor[kVolumeSpaceSizeAt + 2] << 16) |
										  (static_cast<std::uint32_t>(descriptor[kVolumeSpaceSizeAt + 3]) << 24);
		// A volume that fills the image leaves no room for another layer. If the first volume
		// claims 2,000,000 sectors of a 4,000,000-sector image, sector 2,000,000 is examined next.
		if (volumeSpace >= s.image.GetBlockCount())
			return;

		// The first descriptor is still in the buffer and would match again if the next read
		// delivered nothing.
		std::memset(raw, 0, sizeof(raw));
		if (s.image.ReadBlock(raw, volumeSpace) == -1)
			return;
		if (HasVolumeDescriptor(raw))
		{
			s.layer1Start = static_cast<std::int32_t>(volumeSpace);
			Logging::InfoColourPrintf(ConsoleColour::Blue, "isoFile: second layer found at sector 0x%08x", volumeSpace);
		}
		else
		{
			Logging::InfoErrorPrintf("isoFile: Invalid layer1 Primary Volume Descriptor");
		}
	}

	void IsoClose()
	{
		S().image.Close();
	}

	// The old image is closed before the path is checked, so a failed open leaves no image open.
	// The layer results are reset only after success, which makes SearchLayers run afresh for the
	// new image.
	bool IsoOpen(std::string path, Error* error)
	{
		State& s = S();
		s.image.Close();
		if (path.empty())
		{
			Error::StoreText(error, "No filename specified.");
			return false;
		}
		if (!s.image.Open(std::move(path), error))
			return false;

		switch (s.image.GetType())
		{
			case IsoImageType::DVD:
				s.discType = CDVD_TYPE_PS2DVD;
				break;
			case IsoImageType::AudioCD:
				s.discType = CDVD_TYPE_CDDA;
				break;
			default:
				s.discType = CDVD_TYPE_PS2CD;
				break;
		}
		s.layer1Start = -1;
		s.layersSearched = false;
		return true;
	}

	bool IsoPrecache(ProgressCallback* progress, Error* error)
	{
		ThreadedFileReader* reader = S().image.GetReader();
		if (!reader)
		{
			Error::StoreText(error, "No disc image is open.");
			return false;
		}
		return reader->Precache(progress, error);
	}

	// First half of a read. It reports 0 whatever happens; the outcome comes from IsoFinishRead,
	// which needs the mode stored here to choose the part of the sector to deliver.
	std::int32_t IsoBeginRead(std::uint32_t sector, int mode)
	{
		S().image.StartRead(FromEnd(sector));
		S().readMode = mode;
		return 0;
	}

	// The destination must hold the window length of the mode given to the last IsoBeginRead.
	std::int32_t IsoFinishRead(std::uint8_t* destination)
	{
		const int mode = S().readMode;
		return S().image.CollectRead(std::span<std::uint8_t>(destination, CdvdWindowOfMode(mode).length), mode);
	}

	// Computed from the sector number alone without reading the image, so it succeeds even when
	// nothing is open.
	std::int32_t IsoReadSubchannelQ(std::uint32_t sector, CdvdSubchannelQ* out)
	{
		std::uint8_t track[3];
		std::uint8_t disc[3];
		ToBcdMsf(sector + kLeadInSectors, track);
		ToBcdMsf(sector + 2 * kLeadInSectors, disc);
		*out = {};
		out->controlAddress = 0x14;
		out->track = 1;
		out->index = 1;
		out->trackMinute = track[0];
		out->trackSecond = track[1];
		out->trackFrame = track[2];
		out->discMinute = disc[0];
		out->discSecond = disc[1];
		out->discFrame = disc[2];
		return 0;
	}

	std::int32_t IsoGetTrackRange(CdvdTrackRange* out)
	{
		out->first = 1;
		out->last = 1;
		return 0;
	}

	std::int32_t IsoGetTrackStart(std::uint8_t track, CdvdTrackStart* out)
	{
		// Track 0 asks for the end of the disc. The type field is then left as the caller had it.
		if (track == 0)
		{
			out->sector = S().image.GetBlockCount();
		}
		else
		{
			out->sector = 0;
			out->type = CDVD_TRACK_MODE1;
		}
		return 0;
	}

	// The destination must hold 2048 bytes for a DVD and 1024 for a CD, because that much is
	// cleared first. A disc type that is neither gives -1 and leaves the buffer alone.
	std::int32_t IsoReadToc(std::uint8_t* destination)
	{
		State& s = S();
		if (s.discType == CDVD_TYPE_PS2DVD)
		{
			std::memset(destination, 0, kDvdTocBytes);
			SearchLayers();
			if (s.layer1Start < 0)
			{
				static constexpr std::uint8_t kSingle[] = {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72};
				static constexpr std::uint8_t kSingleLayout[] = {0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(destination, kSingle, sizeof(kSingle));
				std::memcpy(destination + 12, kSingleLayout, sizeof(kSingleLayout));
				// The result is the last sector's number when sector 0 is 0x30000: 0x1000 blocks
				// give 0x30FFF, stored as 00 03 0F FF.
				StoreBE32(destination + 20, s.image.GetBlockCount() + kDvdTocSectorBase);
			}
			else
			{
				static constexpr std::uint8_t kDual[] = {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95};
				static constexpr std::uint8_t kDualLayout[] = {0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(destination, kDual, sizeof(kDual));
				std::memcpy(destination + 12, kDualLayout, sizeof(kDualLayout));
				// With two layers this field carries the end of the first layer, the sector just
				// before layer1Start, and not the end of the image.
				StoreBE32(destination + 20, static_cast<std::uint32_t>(s.layer1Start) + kDvdTocSectorBase);
			}
			return 0;
		}

		const bool cd = s.discType == CDVD_TYPE_CDDA || (s.discType >= CDVD_TYPE_PSCD && s.discType <= CDVD_TYPE_PS2CDDA);
		if (!cd)
			return -1;
		// Entries of 10 bytes: the first track (A0), the last track (A1), the lead-out (A2), then
		// track 1 at 00:02:00.
		std::memset(destination, 0, kCdTocBytes);
		destination[0] = 0x41;
		destination[2] = 0xA0;
		destination[7] = 1;
		destination[12] = 0xA1;
		destination[17] = 1;
		destination[22] = 0xA2;
		// The lead-out time goes to bytes 7 to 9 of the third entry. An image of 333,000 blocks
		// gives 333,150, or 74:02:00, stored as 74 02 00 in BCD.
		ToBcdMsf(s.image.GetBlockCount() + kLeadInSectors, destination + 27);
		destination[40] = 0x41;
		destination[42] = 1;
		destination[47] = 0x00;
		destination[48] = 0x02;
		destination[49] = 0x00;
		return 0;
	}

	std::int32_t IsoGetMediaType()
	{
		return S().discType;
	}

	std::int32_t IsoGetTrayState()
	{
		return 0;
	}

	std::int32_t IsoTrayNoEffect()
	{
		return 0;
	}

	// The callback is dropped, so this source never reports a media change.
	void IsoSetMediaChangeCallback(void (*)())
	{
	}

	std::int32_t IsoReadSectorNow(std::uint8_t* destination, std::uint32_t sector, int mode)
	{
		State& s = S();
		sector = FromEnd(sector);
		// Also refuses a negative sector that reaches back before the start: -2000 on a 1000-block
		// image becomes 0xFFFFFC18, which is far above the block count.
		if (sector >= s.image.GetBlockCount())
			return -1;

		// Modes other than 1 to 3 deliver the raw sector, as mode 0 does.
		if (mode < CDVD_MODE_2340 || mode > CDVD_MODE_2048)
		{
			// Here the destination must have room for MaxBlockBytes, more than the windowed modes
			// below need.
			s.image.ReadBlock(std::span<std::uint8_t>(destination, IsoFile::MaxBlockBytes), sector);
			return 0;
		}
		// What the image does not store of the window reads as zero, never as an earlier sector.
		std::memset(s.scratch, 0, sizeof(s.scratch));
		// Read into the scratch buffer because ReadBlock is given a full block's space, while the
		// caller's buffer need hold only window.length bytes.
		s.image.ReadBlock(s.scratch, sector);
		const CdvdSectorWindow window = CdvdWindowOfMode(mode);
		std::memcpy(destination, s.scratch + window.start, window.length);
		return 0;
	}

	// With one layer the start reported is the block count, the first sector past the image, so
	// sectors on the disc always compare below it.
	std::int32_t IsoGetLayerInfo(std::int32_t* kind, std::uint32_t* layer1Start)
	{
		State& s = S();
		SearchLayers();
		if (s.layer1Start < 0)
		{
			*kind = 0;
			*layer1Start = s.image.GetBlockCount();
		}
		else
		{
			*kind = 1;
			*layer1Start = static_cast<std::uint32_t>(s.layer1Start);
		}
		return 0;
	}
} // namespace

// Filled by position, so the order must match the members of CdvdSourceOps. IsoTrayNoEffect fills
// two neighbouring slots.
const CdvdSourceOps IsoSource = {
	IsoClose,
	IsoOpen,
	IsoPrecache,
	IsoBeginRead,
	IsoFinishRead,
	IsoReadSubchannelQ,
	IsoGetTrackRange,
	IsoGetTrackStart,
	IsoReadToc,
	IsoGetMediaType,
	IsoGetTrayState,
	IsoTrayNoEffect,
	IsoTrayNoEffect,
	IsoSetMediaChangeCallback,
	IsoReadSectorNow,
	IsoGetLayerInfo,
};
