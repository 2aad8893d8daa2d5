#pragma once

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
