#pragma once

#include "core/CDVD/CdvdSource.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class Error;
class OutputIsoFile;
class ProgressCallback;

// Every access to a disc goes through this layer: it keeps the current source and a path for each
// kind, guards the life of a virtual machine with an access lock, detects and caches the disc
// type, wraps sector reads so that a block dump of everything read can be written on the side,
// and precaches the current source. All of it runs on the emulation thread (or, while no virtual
// machine runs, the game list's).

// The lock is held for the whole life of a virtual machine; a second try fails with "The CDVD
// system is currently in use." and changes nothing.
bool CdvdTryLockAccess(Error* error);
void CdvdUnlockAccess();

// Storing a path on a removable drive shows a notice.
void CdvdSetSourcePath(CdvdSourceType type, std::string path);
const std::string& CdvdSourcePathFor(CdvdSourceType type);
void CdvdClearSourcePaths();
CdvdSourceType CdvdCurrentSourceType();
// The current table; null before the first selection. The drive calls its track, sub-channel,
// table-of-contents and layer operations directly.
const CdvdSourceOps* CdvdCurrentSource();

// Closes the block dump and the current source (when there is one), forgets the disc type, and
// makes the type's table current.
const CdvdSourceOps* CdvdSelectSource(CdvdSourceType type);
// Closes the block dump and the current source and forgets the disc type.
void CdvdCloseSource();
// Opens the current source with its stored path; detects the disc type and, with the
// "CdvdDumpBlocks" switch, starts a block dump of the disc.
bool CdvdOpenCurrentSource(Error* error);
bool CdvdPrecacheSource(ProgressCallback* progress, Error* error);

// The disc's CdvdDiscType, detected once and then cached; -1 when detection could not read the
// disc (it is tried again next time).
int CdvdDetectDiscType();
void CdvdForgetDiscType();

// Synchronous read of one sector in a mode, copied into the block dump. 0 on success.
std::int32_t CdvdReadSectorSync(std::uint8_t* buffer, std::uint32_t sector, int mode);
// Starts a read through the current source; CdvdFetchSector finishes it (with the dump copy).
// Both fail (-1) while no source is selected.
std::int32_t CdvdStartRead(std::uint32_t sector, int mode);
std::int32_t CdvdFetchSector(std::uint8_t* buffer);

// The folder block dumps are written to; the current directory when empty.
extern std::string CdvdBlockDumpFolder;
OutputIsoFile& CdvdBlockDumpOutput();

// Tests: whether a path lies on a removable drive (no answer: no notice); null restores the
// system's answer from /sys/dev/block.
using CdvdRemovableQuery = std::function<std::optional<bool>(std::string_view path)>;
void CdvdSetRemovableQueryForTest(CdvdRemovableQuery query);
// Tests: the table of a source type; null restores the built-in table.
void CdvdSetSourceTableForTest(CdvdSourceType type, const CdvdSourceOps* table);
