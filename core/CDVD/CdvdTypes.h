#pragma once

#include <cstddef>
#include <cstdint>

// Sector read modes of the CDVD drive and what each delivers of a raw 2352-byte sector. The drive
// also passes mode 4 for CD-DA reads; every mode other than 1 to 3 delivers the raw sector.
enum CdvdSectorMode : int
{
	CDVD_MODE_2352 = 0,
	CDVD_MODE_2340 = 1,
	CDVD_MODE_2328 = 2,
	CDVD_MODE_2048 = 3,
	CDVD_MODE_2368 = 4,
};

// The stretch of a raw sector that one read mode delivers.
struct CdvdSectorWindow
{
	std::uint32_t start;
	std::uint32_t length;
};

inline constexpr CdvdSectorWindow CdvdWindowOfMode(int mode)
{
	switch (mode)
	{
		case CDVD_MODE_2340:
			return {12, 2340};
		case CDVD_MODE_2328:
			return {24, 2328};
		case CDVD_MODE_2048:
			return {24, 2048};
		default:
			return {0, 2352};
	}
}

// The kinds of disc source; each indexes one table of the access layer.
enum class CdvdSourceType : std::uint8_t
{
	Iso = 0,
	Disc = 1,
	NoDisc = 2,
};
inline constexpr std::size_t CdvdSourceTypeCount = 3;

// Disc type codes as the drive reports them.
enum CdvdDiscType : int
{
	CDVD_TYPE_NODISC = 0x00,
	CDVD_TYPE_DETCT_CD = 0x02,
	CDVD_TYPE_DETCT_DVDS = 0x03,
	CDVD_TYPE_DETCT_DVDD = 0x04,
	CDVD_TYPE_PSCD = 0x10,
	CDVD_TYPE_PSCDDA = 0x11,
	CDVD_TYPE_PS2CD = 0x12,
	CDVD_TYPE_PS2CDDA = 0x13,
	CDVD_TYPE_PS2DVD = 0x14,
	CDVD_TYPE_CDDA = 0xFD,
	CDVD_TYPE_DVDV = 0xFE,
	CDVD_TYPE_ILLEGAL = 0xFF,
};

// Track types of CdvdTrackStart: audio, data in mode 1; anything else is data in mode 2.
inline constexpr std::uint8_t CDVD_TRACK_AUDIO = 0x01;
inline constexpr std::uint8_t CDVD_TRACK_MODE1 = 0x41;

struct CdvdTrackRange
{
	std::uint8_t first = 0;
	std::uint8_t last = 0;
};

struct CdvdTrackStart
{
	std::uint32_t sector = 0;
	std::uint8_t type = 0;
};

// Sub-channel Q of one sector, BCD values as the source delivers them.
struct CdvdSubchannelQ
{
	std::uint8_t controlAddress = 0;
	std::uint8_t track = 0;
	std::uint8_t index = 0;
	std::uint8_t trackMinute = 0;
	std::uint8_t trackSecond = 0;
	std::uint8_t trackFrame = 0;
	std::uint8_t zero = 0;
	std::uint8_t discMinute = 0;
	std::uint8_t discSecond = 0;
	std::uint8_t discFrame = 0;
};
static_assert(sizeof(CdvdSubchannelQ) == 10);
