#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class OpticalDrive;

// The physical disc source (the table DriveSource of CdvdSource.h) reads a disc in a host
// optical drive. An IO thread reads 16-sector blocks ahead into a sector cache and watches for
// the medium being removed or inserted; a keep-alive thread re-reads a sector every 30 seconds so
// that the drive does not spin down.

// Track types: audio, data in mode 1, data in mode 2.
inline constexpr std::uint8_t kDriveTrackAudio = 0x01;
inline constexpr std::uint8_t kDriveTrackMode1 = 0x41;
inline constexpr std::uint8_t kDriveTrackMode2 = 0x61;

struct DriveTrack
{
	std::uint32_t start = 0;
	std::uint8_t type = 0;
};

// Tracks 1 to 99 by number, with the range of valid entries (last below first: none).
struct DriveTrackTable
{
	std::array<DriveTrack, 100> tracks = {};
	std::uint8_t first = 0;
	std::uint8_t last = 0;
};

// The track table of the drive's medium; a data track's first sector is read to tell mode 1 from
// mode 2.
DriveTrackTable BuildDriveTrackTable(OpticalDrive& drive);

// The time the keep-alive thread waits on; the system's steady clock unless a test sets another.
class DriveKeepAliveClock
{
public:
	virtual ~DriveKeepAliveClock() = default;
	virtual std::chrono::nanoseconds Now() = 0;
	// Waits on the condition (with its mutex held in lock) until woken or the deadline passes;
	// may return early.
	virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, std::chrono::nanoseconds deadline) = 0;
};

// Tests: the keep-alive clock (null restores the steady clock); set it while the source is closed.
void DriveSourceSetClockForTest(DriveKeepAliveClock* clock);
// Tests: whether the sector cache holds memory.
bool DriveSourceCacheAllocatedForTest();
