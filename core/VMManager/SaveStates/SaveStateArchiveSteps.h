#pragma once

#include "core/VMManager/SaveStates/SaveStateArchive.h"

#include <array>
#include <cstdint>
#include <vector>

#include <zip.h>

// The steps of writing and reading a state archive that work on an open zip archive.

// Encodes the screenshot as an 8-bit RGBA PNG with every alpha at 255 and adds it, stored, as
// "Screenshot.png".
bool SaveState_WriteScreenshotEntry(zip_t* archive, const SaveStateScreenshot& screenshot);
// Decodes "Screenshot.png": 8-bit RGB or RGBA, at most SaveStateScreenshotMaxSide a side and
// SaveStateScreenshotMaxPixels in all; alpha comes out 255. False when it is absent or refused.
bool SaveState_ReadScreenshotEntry(
	zip_t* archive, std::uint32_t* width, std::uint32_t* height, std::vector<std::uint32_t>* pixels);

// Overwrites the machine with a checked archive (the indices of its entries, -1 for absent
// ones): the internal structures, then every entry, then the steps after a load. A failure
// resets the machine.
bool SaveState_LoadArchiveIntoMachine(zip_t* archive, std::int64_t internalsIndex,
	const std::array<std::int64_t, SaveStateEntryCount>& indices, Error* error);
