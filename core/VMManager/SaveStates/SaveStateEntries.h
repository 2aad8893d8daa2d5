#pragma once

#include "core/VMManager/SaveStates/SaveStateArchive.h"

#include <cstdint>
#include <span>

class SaveStateBase;
class SaveStateZipEntry;

// One device entry of a state archive: how it freezes out into the state's buffer and back in
// from its archive file (null when the archive has none).
class BaseSavestateEntry
{
public:
	virtual ~BaseSavestateEntry() = default;
	virtual const char* GetFilename() const = 0;
	virtual bool FreezeIn(SaveStateZipEntry* file) const = 0;
	virtual bool FreezeOut(SaveStateBase& state) const = 0;
	virtual bool IsRequired() const = 0;
};

// A block of guest memory, copied whole. A shorter file loads what it has, with a log line.
class MemorySavestateEntry : public BaseSavestateEntry
{
public:
	virtual std::uint8_t* GetDataPtr() const = 0;
	virtual std::uint32_t GetDataSize() const = 0;

	bool FreezeIn(SaveStateZipEntry* file) const override;
	bool FreezeOut(SaveStateBase& state) const override;
	bool IsRequired() const override { return true; }
};

// The fourteen entries in archive order.
std::span<const BaseSavestateEntry* const, SaveStateEntryCount> SaveStateEntries();
