#pragma once

#include "core/CDVD/CdvdTypes.h"

#include <cstdint>
#include <string>

class Error;
class ProgressCallback;

// One kind of disc source as sixteen plain functions: a source keeps its state in its own module.
// Reads return 0 on success and -1 on failure. Destinations hold what the mode delivers; a
// synchronous read in mode 0 writes the stored block at its raw position and needs 2448 bytes (a
// raw sector with sub-channel data).
struct CdvdSourceOps
{
	void (*Close)();
	bool (*Open)(std::string path, Error* error);
	bool (*Precache)(ProgressCallback* progress, Error* error);
	std::int32_t (*BeginRead)(std::uint32_t sector, int mode);
	std::int32_t (*FinishRead)(std::uint8_t* destination);
	std::int32_t (*ReadSubchannelQ)(std::uint32_t sector, CdvdSubchannelQ* out);
	std::int32_t (*GetTrackRange)(CdvdTrackRange* out);
	// Track 0 gives the end of the disc: its sector is the disc's sector count.
	std::int32_t (*GetTrackStart)(std::uint8_t track, CdvdTrackStart* out);
	// Up to 2048 bytes of raw table of contents; -1 when there is none.
	std::int32_t (*ReadToc)(std::uint8_t* destination);
	std::int32_t (*GetMediaType)();
	// 0 closed, 1 open.
	std::int32_t (*GetTrayState)();
	std::int32_t (*OpenTray)();
	std::int32_t (*CloseTray)();
	void (*SetMediaChangeCallback)(void (*callback)());
	std::int32_t (*ReadSectorNow)(std::uint8_t* destination, std::uint32_t sector, int mode);
	// Layer kind 0 single, 1 dual with parallel tracks, 2 dual with opposite tracks.
	std::int32_t (*GetLayerInfo)(std::int32_t* kind, std::uint32_t* layer1Start);
};

// The tables of the image source, of a disc in a host optical drive and of the empty drive.
extern const CdvdSourceOps IsoSource;
extern const CdvdSourceOps DriveSource;
extern const CdvdSourceOps NoDiscSource;
