// The physical disc source: the CdvdSourceOps table of the Disc source type over one
// OpticalDrive. Reads go through a sector cache that an IO thread fills with the requested block
// and up to 16 blocks after it; a new request goes before the rest of that read-ahead. The IO
// thread also watches the medium and calls the media-change callback; while that callback runs
// BeginRead reads synchronously instead of waiting on the IO thread. A keep-alive thread re-reads
// a sector every 30 seconds so that the drive does not spin down.

#include "core/CDVD/drive/DriveSource.h"

#include "core/CDVD/CdvdSource.h"
#include "core/CDVD/drive/DriveSectorCache.h"
#include "core/CDVD/drive/OpticalDrive.h"
#include "core/Config/TranslationCache.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/Threading.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>

namespace
{
	using namespace std::chrono_literals;

	constexpr std::uint32_t kRawBytes = kOpticalRawSectorBytes;
	constexpr std::uint32_t kUserBytes = kOpticalUserSectorBytes;
	// A raw sector with its sub-channel: what a synchronous read in mode 0 may write.
	constexpr std::size_t kDirectBytes = 2448;
	constexpr std::uint32_t kBlockSectors = DriveSectorCache::kBlockSectors;
	constexpr std::uint32_t kReadAheadBlocks = 16;
	constexpr std::uint8_t kMaxTrack = 99;
	constexpr std::uint8_t kTrackControlMask = 0xC0;
	constexpr std::uint8_t kTrackControlData = 0x40;
	// Byte 15 of a raw sector: the sector's mode in its low two bits.
	constexpr std::size_t kRawModeByte = 15;
	// Two seconds of 75 frames: disc sector 0 has the absolute time 00:02:00.
	constexpr std::uint32_t kLeadInSectors = 150;
	constexpr std::uint32_t kFramesPerSecond = 75;
	constexpr std::uint32_t kFramesPerMinute = 60 * kFramesPerSecond;

	constexpr auto kNoMediumPoll = 10ms;
	// Also the longest the idle IO thread takes to notice a request or a stop whose notification
	// came while it was not waiting.
	constexpr auto kIdleWait = 250ms;
	constexpr std::chrono::nanoseconds kKeepAliveInterval = 30s;

	// The DVD table of contents counts sectors from this base.
	constexpr std::uint32_t kDvdTocSectorBase = 0x2FFFF;
	constexpr std::uint32_t kDvdLayerBase = 0x30000;
	constexpr std::size_t kDvdTocBytes = 2048;
	constexpr std::size_t kCdTocBytes = 1024;
	constexpr std::size_t kCdTocEntryBytes = 10;
	// The entries 0xA0, 0xA1 and 0xA2 take the first 3 * 10 bytes.
	constexpr std::size_t kCdTocFirstTrackEntry = 30;

	class SteadyKeepAliveClock final : public DriveKeepAliveClock
	{
	public:
		std::chrono::nanoseconds Now() override { return std::chrono::steady_clock::now().time_since_epoch(); }

		// May return before the deadline, on a notification or a spurious wake, so the caller
		// checks the time again.
		void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, std::chrono::nanoseconds deadline) override
		{
			condition.wait_until(lock, std::chrono::steady_clock::time_point(deadline));
		}
	};

	struct State
	{
		std::unique_ptr<OpticalDrive> drive;

		// The track table and the tray, replaced whole by a refresh on the IO thread.
		std::mutex tableMutex;
		DriveTrackTable table;
		std::int32_t trayState = 0;
		std::atomic<std::int32_t> discType{0};

		// The request handed from DriveBeginRead to DriveFinishRead. There is one slot and no
		// lock, so a second begin replaces the first.
		std::uint32_t pendingSector = 0;
		int pendingMode = 0;
		std::array<std::uint8_t, kDirectBytes> direct = {};
		bool directValid = false;

		std::atomic<bool> inCallback{false};
		// Belongs to the IO thread while that runs; DriveOpen sets it before starting the thread.
		bool noMedia = false;
		std::atomic<void (*)()> callback{nullptr};

		DriveSectorCache cache;
		std::mutex queueMutex;
		// Holds block starts, not the sectors asked for.
		std::deque<std::uint32_t> queue;
		// The last block the IO thread had in hand: read-ahead goes on from it, and the keep-alive
		// thread reads its first sector.
		std::atomic<std::uint32_t> lastBlock{0};

		Threading::Thread ioThread;
		std::atomic<bool> ioRunning{false};
		std::mutex ioMutex;
		std::condition_variable ioCondition;

		Threading::Thread keepAliveThread;
		std::atomic<bool> keepAliveRunning{false};
		std::mutex keepAliveMutex;
		std::condition_variable keepAliveCondition;
		DriveKeepAliveClock* clock = nullptr;

		// Blocks for FinishRead, for ReadSectorNow (which the IO thread also runs, inside the
		// media-change callback, hence its mutex) and for the IO thread's reads.
		std::array<std::uint8_t, DriveSectorCache::kBlockBytes> finishScratch = {};
		std::mutex nowScratchMutex;
		std::array<std::uint8_t, DriveSectorCache::kBlockBytes> nowScratch = {};
		std::array<std::uint8_t, DriveSectorCache::kBlockBytes> ioScratch = {};
	};

	State& S()
	{
		static State state;
		return state;
	}

	DriveKeepAliveClock& Clock()
	{
		static SteadyKeepAliveClock steady;
		return S().clock ? *S().clock : steady;
	}

	// Adds 6 for each full ten: 42 becomes 42 + 24 = 66 = 0x42. The result is valid BCD for 0 to
	// 99.
	std::uint8_t ToBcd(std::uint32_t value)
	{
		return static_cast<std::uint8_t>(value + 6 * (value / 10));
	}

	struct Msf
	{
		std::uint32_t minute, second, frame;
	};

	// Sector 4650 gives 4650 / 4500 = 1 minute, 62 % 60 = 2 seconds and 0 frames. Minutes wrap at
	// 100 so that they still fit two BCD digits.
	Msf ToMsf(std::uint32_t sector)
	{
		return {(sector / kFramesPerMinute) % 100, (sector / kFramesPerSecond) % 60, sector % kFramesPerSecond};
	}

	void StoreBcdMsf(std::uint8_t* out, const Msf& msf)
	{
		out[0] = ToBcd(msf.minute);
		out[1] = ToBcd(msf.second);
		out[2] = ToBcd(msf.frame);
	}

	void StoreBE32(std::uint8_t* out, std::uint32_t value)
	{
		out[0] = static_cast<std::uint8_t>(value >> 24);
		out[1] = static_cast<std::uint8_t>(value >> 16);
		out[2] = static_cast<std::uint8_t>(value >> 8);
		out[3] = static_cast<std::uint8_t>(value);
	}

	// The drive reports a CD as a negative media type; the DVD kinds are not negative.
	bool IsCd(const OpticalDrive& drive)
	{
		return drive.MediaType() < 0;
	}

	// A block from the drive: raw sectors for a CD, packed 2048-byte ones for a DVD, up to the end
	// of the disc; a failed read is tried once more.
	bool ReadBlockFromDrive(OpticalDrive& drive, std::uint32_t block, std::uint8_t* buffer)
	{
		const std::uint32_t sectors = drive.SectorCount();
		if (block >= sectors)
			return false;
		// On a disc of 100 sectors the block at 96 has 4. The rest of the buffer keeps its old
		// bytes, so callers compare a sector with SectorCount() before they use the block.
		const std::uint32_t count = std::min(kBlockSectors, sectors - block);
		const auto read = [&] {
			return IsCd(drive) ? drive.ReadRawSectors(block, count, buffer) : drive.ReadUserSectors(block, count, buffer);
		};
		return read() || read();
	}

	// The sector's block from the cache or, failing that, from the drive (then cached).
	bool TakeBlock(OpticalDrive& drive, std::uint32_t sector, std::uint8_t* scratch)
	{
		State& s = S();
		// CopyBlock checks and copies under one lock; asking Holds first would let the IO thread
		// replace the entry in between.
		if (s.cache.CopyBlock(sector, scratch))
			return true;
		const std::uint32_t block = DriveSectorCache::BlockStart(sector);
		if (!ReadBlockFromDrive(drive, block, scratch))
			return false;
		s.cache.Store(block, scratch);
		return true;
	}

	// Where a mode's bytes of a CD sector start in its raw form.
	std::size_t CdModeOffset(const std::uint8_t* raw, int mode)
	{
		switch (mode)
		{
			case CDVD_MODE_2340:
				return 12;
			case CDVD_MODE_2328:
				return 24;
			case CDVD_MODE_2048:
				// The user data follows 12 sync and 4 header bytes, hence 16; a mode 2 sector has
				// 8 more bytes of subheader, hence 24.
				return (raw[kRawModeByte] & 3) == 2 ? 24 : 16;
			default:
				return 0;
		}
	}

	// Points into the block without copying. Sector 35 lies in block 32, so it is 3 sectors in: at
	// 3 * 2048 for a DVD, or at 3 * 2352 plus the mode's offset for a CD. For a DVD the mode is
	// ignored.
	const std::uint8_t* SectorBytes(const OpticalDrive& drive, const std::uint8_t* block, std::uint32_t sector, int mode)
	{
		const std::uint32_t within = sector - DriveSectorCache::BlockStart(sector);
		if (!IsCd(drive))
			return block + static_cast<std::size_t>(within) * kUserBytes;
		const std::uint8_t* raw = block + static_cast<std::size_t>(within) * kRawBytes;
		return raw + CdModeOffset(raw, mode);
	}

	const char* DiscTypeName(std::int32_t type)
	{
		switch (type)
		{
			case CDVD_TYPE_DETCT_CD:
				return "CD-ROM";
			case CDVD_TYPE_DETCT_DVDS:
				return "Single-Layer DVD";
			case CDVD_TYPE_DETCT_DVDD:
				return "Double-Layer DVD";
			default:
				return "No Disc";
		}
	}

	void RefreshDiscType()
	{
		State& s = S();
		OpticalDrive& drive = *s.drive;
		// Built before the lock is taken, since this may read sectors from the disc and would hold
		// up those who ask for the table or the tray.
		const DriveTrackTable table = BuildDriveTrackTable(drive);
		std::int32_t type = CDVD_TYPE_NODISC;
		// A table without tracks has first above last, or last 0, and counts as no disc.
		if (table.last != 0 && table.last >= table.first)
		{
			if (IsCd(drive))
				type = CDVD_TYPE_DETCT_CD;
			else
				type = drive.MediaType() == OPTICAL_MEDIA_DVD_SINGLE ? CDVD_TYPE_DETCT_DVDS : CDVD_TYPE_DETCT_DVDD;
		}
		{
			std::lock_guard lock(s.tableMutex);
			s.table = table;
			s.trayState = 0;
		}
		s.discType.store(type);
		std::printf(" * CDVD: Disk Type: %s\n", DiscTypeName(type));
		std::fflush(stdout);
		// Blocks are found by sector number alone, so those of the previous disc would pass for
		// this one's.
		s.cache.Empty();
	}

	void SetTrayState(std::int32_t tray)
	{
		State& s = S();
		std::lock_guard lock(s.tableMutex);
		s.trayState = tray;
	}

	void RunMediaChangeCallback()
	{
		State& s = S();
		if (void (*callback)() = s.callback.load())
		{
			// The callback runs on the IO thread, which cannot serve the queue meanwhile. The flag
			// makes DriveBeginRead fetch its sector at once.
			s.inCallback.store(true);
			callback();
			s.inCallback.store(false);
		}
	}

	// Only a hint to the IO thread: a sector past the end or already cached is dropped silently,
	// and DriveFinishRead reads the block itself if it is not there in time.
	void RequestBlock(std::uint32_t sector)
	{
		State& s = S();
		if (!s.drive || sector >= s.drive->SectorCount())
			return;
		if (s.cache.Holds(sector))
			return;
		{
			std::lock_guard lock(s.queueMutex);
			s.queue.push_back(DriveSectorCache::BlockStart(sector));
		}
		s.ioCondition.notify_one();
	}

	// Each round first settles whether there is a medium, then handles one block, so a new request
	// waits for at most the block in progress. The thread holds ioMutex except while it waits.
	void IoThreadMain()
	{
		State& s = S();
		Threading::NameCurrentThread("CDVD IO");
		std::puts(" * CDVD: IO thread started...");
		std::fflush(stdout);
		OpticalDrive& drive = *s.drive;
		std::unique_lock lock(s.ioMutex);
		std::uint32_t readAhead = 0;
		while (s.ioRunning.load())
		{
			if (!drive.MediaPresent())
			{
				// The flag lets the callback run once per removal, not at each 10 ms poll.
				if (!s.noMedia)
				{
					s.noMedia = true;
					s.discType.store(CDVD_TYPE_NODISC);
					SetTrayState(1);
					RunMediaChangeCallback();
				}
				s.ioCondition.wait_for(lock, kNoMediumPoll);
				readAhead = 0;
				continue;
			}
			if (s.noMedia)
			{
				s.noMedia = false;
				s.discType.store(CDVD_TYPE_NODISC);
				SetTrayState(0);
				// The new type and track table must be in place before the callback runs, because
				// the callback may ask for them. The queue is cleared first too, as its blocks
				// were requested from the old disc.
				RefreshDiscType();
				{
					std::lock_guard queueLock(s.queueMutex);
					s.queue.clear();
				}
				RunMediaChangeCallback();
			}

			if (readAhead == 0)
			{
				// No condition is tested here: a notification, the timeout and a spurious wake all
				// lead on to the queue, which decides whether there is work. With read-ahead left
				// the wait is skipped.
				s.ioCondition.wait_for(lock, kIdleWait);
				if (!s.ioRunning.load())
					break;
			}

			std::uint32_t block;
			bool requested = false;
			{
				std::lock_guard queueLock(s.queueMutex);
				if (!s.queue.empty())
				{
					block = s.queue.front();
					s.queue.pop_front();
					requested = true;
				}
				else if (readAhead != 0)
				{
					// Follows the block handled last, so a request served in between moves the
					// read-ahead to its own position.
					block = s.lastBlock.load() + kBlockSectors;
					readAhead--;
				}
				else
				{
					continue;
				}
			}

			if (!s.cache.Holds(block))
			{
				if (!ReadBlockFromDrive(drive, block, s.ioScratch.data()))
				{
					// Gives up the read-ahead instead of working on through a damaged area.
					// lastBlock keeps the last block that was obtained.
					readAhead = 0;
					continue;
				}
				s.cache.Store(block, s.ioScratch.data());
			}
			// Also set for a block that was already cached; otherwise the read-ahead would pick
			// the same block again.
			s.lastBlock.store(block);
			if (requested)
			{
				const std::uint32_t sectors = drive.SectorCount();
				// Counts the blocks that start after this one: with 1000 sectors and block 960 it
				// is (1000 - 960 - 1) / 16 = 2, namely 976 and 992. The comparison keeps the
				// unsigned subtraction from wrapping.
				readAhead = block + kBlockSectors < sectors ? std::min(kReadAheadBlocks, (sectors - block - 1) / kBlockSectors) : 0;
			}
		}
		std::puts(" * CDVD: IO thread finished.");
		std::fflush(stdout);
	}

	void KeepAliveThreadMain()
	{
		State& s = S();
		Threading::NameCurrentThread("CDVD KeepAlive");
		std::puts(" * CDVD: KeepAlive thread started...");
		std::fflush(stdout);
		OpticalDrive& drive = *s.drive;
		// Fetched once, so a replacement clock has to be set before the drive is opened.
		DriveKeepAliveClock& clock = Clock();
		std::unique_lock lock(s.keepAliveMutex);
		std::array<std::uint8_t, kRawBytes> sector;
		for (;;)
		{
			// Taken anew after each read, so the interval runs from the end of one read to the
			// start of the next.
			const std::chrono::nanoseconds deadline = clock.Now() + kKeepAliveInterval;
			while (s.keepAliveRunning.load() && clock.Now() < deadline)
				clock.WaitUntil(lock, s.keepAliveCondition, deadline);
			if (!s.keepAliveRunning.load())
				break;
			// Reads from the drive directly, since a cached copy would not touch the disc. The
			// bytes and the result are not used.
			const std::uint32_t at = s.lastBlock.load();
			if (IsCd(drive))
				drive.ReadRawSectors(at, 1, sector.data());
			else
				drive.ReadUserSectors(at, 1, sector.data());
		}
		std::puts(" * CDVD: KeepAlive thread finished.");
		std::fflush(stdout);
	}

	void StopKeepAliveThread()
	{
		State& s = S();
		if (!s.keepAliveRunning.load())
			return;
		{
			// The thread tests the flag and goes to sleep under this mutex. Changing the flag
			// under it too keeps the notification from falling between the two, which would delay
			// the stop by up to 30 seconds.
			std::lock_guard lock(s.keepAliveMutex);
			s.keepAliveRunning.store(false);
		}
		s.keepAliveCondition.notify_all();
		s.keepAliveThread.Join();
	}

	void StopIoThread()
	{
		State& s = S();
		if (!s.ioRunning.load())
			return;
		// Set without ioMutex, which the thread holds during reads. A notification missed that way
		// is made up for by the timed waits. Join waits for the thread, so this must not be called
		// from the media-change callback, which runs on it.
		s.ioRunning.store(false);
		s.ioCondition.notify_all();
		s.ioThread.Join();
	}

	// Both threads use the drive through a reference, so they are joined before it is destroyed.
	// Calling this with nothing open does no harm: the stops return early and the rest finds
	// nothing to free.
	void DriveClose()
	{
		State& s = S();
		StopKeepAliveThread();
		StopIoThread();
		s.drive.reset();
		s.cache.Release();
		// Requests for this disc mean nothing to the next one.
		std::lock_guard lock(s.queueMutex);
		s.queue.clear();
	}

	bool DriveOpen(std::string path, Error* error)
	{
		State& s = S();
		// A copy is resolved so that the error message can name the path as it was given.
		std::string devicePath = path;
		ResolveDriveDevicePath(devicePath);
		if (devicePath.empty())
		{
			Error::StoreTextMoved(error, fmt::format("Failed to get drive for {}", path));
			return false;
		}

		// The threads use the drive: they stop before it is replaced.
		StopKeepAliveThread();
		StopIoThread();
		s.drive = std::make_unique<OpticalDrive>(std::move(devicePath), CurrentOpticalDriveHost().CreateBackend());
		if (!s.drive->Reopen(error))
		{
			s.drive.reset();
			return false;
		}

		// The disc type is known before the IO thread starts watching the medium, so that what
		// the thread sees (an empty drive, a change) is never overwritten by this first look.
		RefreshDiscType();
		// Starting from "medium present" makes an empty drive look like a removal to the IO
		// thread, which then reports it through the callback.
		s.noMedia = false;
		s.lastBlock.store(0);
		s.ioRunning.store(true);
		if (!s.ioThread.Start(IoThreadMain))
		{
			// The flag must be taken back, or a later StopIoThread would join a thread that did
			// not start.
			s.ioRunning.store(false);
			s.drive.reset();
			Error::StoreText(error, "Failed to start the CDVD IO thread.");
			return false;
		}
		s.cache.Empty();
		s.keepAliveRunning.store(true);
		if (!s.keepAliveThread.Start(KeepAliveThreadMain))
		{
			s.keepAliveRunning.store(false);
			// The IO thread is already running here, so the full close is needed, not just a reset
			// of the drive.
			DriveClose();
			Error::StoreText(error, "Failed to start the CDVD keep-alive thread.");
			return false;
		}
		return true;
	}

	bool DrivePrecache(ProgressCallback*, Error* error)
	{
		Error::StoreText(error, Host::TranslatedView("CDVD", "Precaching is not supported for discs."));
		return false;
	}

	std::int32_t DriveReadSectorNow(std::uint8_t* destination, std::uint32_t sector, int mode)
	{
		State& s = S();
		if (!s.drive || sector >= s.drive->SectorCount())
			return -1;
		// Held until the bytes are copied out, because they are still in the shared scratch block.
		// The IO thread can come here through the callback while another thread reads.
		std::lock_guard lock(s.nowScratchMutex);
		// A block that cannot be read delivers nothing, so that the drive's retries run.
		if (!TakeBlock(*s.drive, sector, s.nowScratch.data()))
			return -1;
		const std::uint8_t* bytes = SectorBytes(*s.drive, s.nowScratch.data(), sector, mode);
		const std::size_t length = IsCd(*s.drive) ? CdvdWindowOfMode(mode).length : kUserBytes;
		std::memcpy(destination, bytes, length);
		return 0;
	}

	// Notes the request and returns without waiting for the disc, except inside the callback. A
	// sector past the end is not reported outside the callback.
	std::int32_t DriveBeginRead(std::uint32_t sector, int mode)
	{
		State& s = S();
		s.pendingSector = sector;
		s.pendingMode = mode;
		// A sector read synchronously for an earlier request and never finished must not be what
		// this one delivers.
		s.directValid = false;
		if (s.inCallback.load())
		{
			if (const std::int32_t result = DriveReadSectorNow(s.direct.data(), sector, mode); result != 0)
				return result;
			s.directValid = true;
			return 0;
		}
		RequestBlock(sector);
		return 0;
	}

	// Delivers the sector noted by DriveBeginRead: from the direct buffer if it was read there,
	// otherwise from its block. With no drive or a sector past the end it returns 0 and leaves the
	// destination untouched.
	std::int32_t DriveFinishRead(std::uint8_t* destination)
	{
		State& s = S();
		if (!s.drive || s.pendingSector >= s.drive->SectorCount())
			return 0;
		const std::size_t length = CdvdWindowOfMode(s.pendingMode).length;
		if (s.directValid)
		{
			// Cleared before the copy, so the direct buffer serves one finish.
			s.directValid = false;
			std::memcpy(destination, s.direct.data(), length);
			return 0;
		}
		// A block that cannot be read delivers nothing, so that the drive's retries run.
		if (!TakeBlock(*s.drive, s.pendingSector, s.finishScratch.data()))
			return -1;
		std::memcpy(destination, SectorBytes(*s.drive, s.finishScratch.data(), s.pendingSector, s.pendingMode), length);
		return 0;
	}

	std::int32_t DriveReadSubchannelQ(std::uint32_t sector, CdvdSubchannelQ* out)
	{
		State& s = S();
		if (!s.drive || sector >= s.drive->SectorCount())
			return -1;
		DriveTrackTable table;
		{
			std::lock_guard lock(s.tableMutex);
			// Copied so that the drive is not queried with the table locked.
			table = s.table;
		}

		std::uint8_t q[sizeof(CdvdSubchannelQ)] = {};
		// Bytes 7 to 9 take the absolute time, bytes 3 to 5 the time within the track.
		StoreBcdMsf(&q[7], ToMsf(sector + kLeadInSectors));
		// Stays at the last track unless an earlier one's successor starts beyond the sector. With
		// starts 0, 1000 and 5000, sector 1200 passes track 1, since 1000 is not beyond it, and
		// stops at track 2.
		std::uint8_t track = table.last;
		for (std::uint32_t t = table.first; t < table.last; t++)
		{
			if (table.tracks[t + 1].start > sector)
			{
				track = static_cast<std::uint8_t>(t);
				break;
			}
		}
		const DriveTrack& entry = table.tracks[std::min<std::uint8_t>(track, kMaxTrack)];
		// Sector 1200 in a track that starts at 1000 is 200 frames in: 00:02:50.
		StoreBcdMsf(&q[3], ToMsf(sector - entry.start));
		q[0] = entry.type & 0x0F;
		if (!s.drive->ReadCurrentQ(q))
		{
			// Without an answer from the drive the position is filled in from the table: the track
			// type in the low four bits, 1 in the high four, and index 1.
			q[0] = static_cast<std::uint8_t>((q[0] & 0x0F) | 0x10);
			q[1] = track;
			q[2] = 1;
		}
		std::memcpy(out, q, sizeof(q));
		return 0;
	}

	std::int32_t DriveGetTrackRange(CdvdTrackRange* out)
	{
		State& s = S();
		std::lock_guard lock(s.tableMutex);
		out->first = s.table.first;
		out->last = s.table.last;
		return 0;
	}

	std::int32_t DriveGetTrackStart(std::uint8_t track, CdvdTrackStart* out)
	{
		State& s = S();
		// Track 0 stands for the end of the disc and gives its sector count; it needs a drive but
		// not the table.
		if (track == 0)
		{
			if (!s.drive)
				return -1;
			out->sector = s.drive->SectorCount();
			out->type = 0;
			return 0;
		}
		std::lock_guard lock(s.tableMutex);
		if (track < s.table.first || track > s.table.last || track > kMaxTrack)
			return -1;
		out->sector = s.table.tracks[track].start;
		out->type = s.table.tracks[track].type;
		return 0;
	}

	std::int32_t DriveReadToc(std::uint8_t* destination)
	{
		State& s = S();
		const std::int32_t type = s.discType.load();
		// Relies on the CD and DVD type values being consecutive, with the CD first and the
		// dual-layer DVD last.
		if (type < CDVD_TYPE_DETCT_CD || type > CDVD_TYPE_DETCT_DVDD || !s.drive)
			return -1;

		if (type != CDVD_TYPE_DETCT_CD)
		{
			std::memset(destination, 0, kDvdTocBytes);
			const std::int32_t media = s.drive->MediaType();
			// The type was noted by an earlier refresh, while the medium is asked now; the two
			// differ if the disc was changed in between. The buffer is already zeroed in that
			// case.
			if (media < 0)
				return -1;
			static constexpr std::uint8_t kHeaders[3][6] = {
				{0x04, 0x02, 0xF2, 0x00, 0x86, 0x72},
				{0x24, 0x02, 0xF2, 0x00, 0x41, 0x95},
				{0x24, 0x02, 0xF2, 0x00, 0x41, 0x95},
			};
			static constexpr std::uint8_t kLayouts[3][8] = {
				{0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00},
				{0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00},
				{0x01, 0x02, 0x31, 0x10, 0x00, 0x03, 0x00, 0x00},
			};
			const std::size_t kind = std::min<std::size_t>(static_cast<std::size_t>(media), 2);
			std::memcpy(destination, kHeaders[kind], sizeof(kHeaders[kind]));
			std::memcpy(destination + 12, kLayouts[kind], sizeof(kLayouts[kind]));
			// The sector count is one more than the last sector, so its base is one lower than the
			// layer break's. 0x1000 sectors give 0x30FFF, stored as 00 03 0F FF. The media kind
			// decides which of the two fields, at 20 or 24, is filled.
			if (media == OPTICAL_MEDIA_DVD_SINGLE)
				StoreBE32(destination + 20, s.drive->SectorCount() + kDvdTocSectorBase);
			else if (media == OPTICAL_MEDIA_DVD_PARALLEL)
				StoreBE32(destination + 20, s.drive->LayerBreak() + kDvdLayerBase);
			else
				StoreBE32(destination + 24, s.drive->LayerBreak() + kDvdLayerBase);
			return 0;
		}

		DriveTrackTable table;
		{
			std::lock_guard lock(s.tableMutex);
			table = s.table;
		}
		std::memset(destination, 0, kCdTocBytes);
		destination[0] = 0x41;
		destination[2] = 0xA0;
		destination[7] = ToBcd(table.first);
		destination[12] = 0xA1;
		destination[17] = ToBcd(table.last);
		destination[22] = 0xA2;
		// The end of the disc as an absolute time, like the track starts below: 150 frames are
		// added to the sector.
		const Msf leadOut = ToMsf(s.drive->SectorCount() + kLeadInSectors);
		StoreBcdMsf(destination + 27, leadOut);
		std::fprintf(stderr, "Track 0: %u mins %u secs %u frames\n", leadOut.minute, leadOut.second, leadOut.frame);
		// g numbers the entries and track the tracks, so a disc that starts at track 5 still fills
		// the table from byte 30. With 99 tracks the last entry ends at 30 + 99 * 10 = 1020,
		// within the 1024 bytes cleared. An empty table has first above last and adds none.
		for (std::uint32_t track = table.first, g = 0; track <= table.last && track <= kMaxTrack; track++, g++)
		{
			std::uint8_t* entry = destination + kCdTocFirstTrackEntry + g * kCdTocEntryBytes;
			const Msf start = ToMsf(table.tracks[track].start + kLeadInSectors);
			entry[0] = table.tracks[track].type;
			entry[2] = ToBcd(track);
			StoreBcdMsf(entry + 7, start);
			std::fprintf(stderr, "Track %u: %u mins %u secs %u frames\n", track, start.minute, start.second, start.frame);
		}
		return 0;
	}

	std::int32_t DriveGetMediaType()
	{
		return S().discType.load();
	}

	std::int32_t DriveGetTrayState()
	{
		State& s = S();
		std::lock_guard lock(s.tableMutex);
		return s.trayState;
	}

	// Changes the remembered state and sends no command to the drive; the IO thread overwrites it
	// when a medium goes or comes.
	std::int32_t DriveOpenTray()
	{
		SetTrayState(1);
		return 0;
	}

	std::int32_t DriveCloseTray()
	{
		SetTrayState(0);
		return 0;
	}

	// May be called while the IO thread runs, as the pointer is atomic. Null turns the
	// notification off.
	void DriveSetMediaChangeCallback(void (*callback)())
	{
		S().callback.store(callback);
	}

	std::int32_t DriveGetLayerInfo(std::int32_t* kind, std::uint32_t* layer1Start)
	{
		State& s = S();
		if (!s.drive)
			return -1;
		// LayerBreak() is the last sector of the first layer, so the second starts one later. A
		// CD's negative type ends in the default case and gives -1.
		switch (s.drive->MediaType())
		{
			case OPTICAL_MEDIA_DVD_SINGLE:
				*kind = 0;
				*layer1Start = 0;
				return 0;
			case OPTICAL_MEDIA_DVD_PARALLEL:
			case OPTICAL_MEDIA_DVD_OPPOSITE:
				*kind = s.drive->MediaType();
				*layer1Start = s.drive->LayerBreak() + 1;
				return 0;
			default:
				return -1;
		}
	}
} // namespace

DriveTrackTable BuildDriveTrackTable(OpticalDrive& drive)
{
	DriveTrackTable table;
	if (drive.SectorCount() == 0)
	{
		// First above last marks the table as empty, so loops from first to last do nothing.
		table.first = 1;
		table.last = 0;
		return table;
	}
	if (!IsCd(drive))
	{
		// A DVD has no tracks of its own and is shown as one data track from sector 0.
		table.tracks[1] = {0, kDriveTrackMode1};
		table.first = table.last = 1;
		return table;
	}

	// Start values that the first accepted entry replaces through min and max. If none is
	// accepted, first stays above last and the disc counts as absent.
	table.first = 255;
	table.last = 0;
	std::array<std::uint8_t, kRawBytes> raw;
	for (const DriveTocEntry& entry : drive.Toc())
	{
		if (entry.track == 0 || entry.track > kMaxTrack)
		{
			Logging::InfoWarningPrintf("CDVD: Invalid track index %u, ignoring\n", entry.track);
			continue;
		}
		table.first = std::min(table.first, entry.track);
		table.last = std::max(table.last, entry.track);
		DriveTrack& track = table.tracks[entry.track];
		track.start = entry.start;
		track.type = kDriveTrackAudio;
		if ((entry.controlAdr & kTrackControlMask) == kTrackControlData)
		{
			// The contents list tells data from audio but not the mode, so the track's first
			// sector is read for it. If that read fails, the track is taken as mode 1.
			const bool mode2 = drive.ReadRawSectors(entry.start, 1, raw.data()) && (raw[kRawModeByte] & 3) == 2;
			track.type = mode2 ? kDriveTrackMode2 : kDriveTrackMode1;
		}
	}
	return table;
}

void DriveSourceSetClockForTest(DriveKeepAliveClock* clock)
{
	S().clock = clock;
}

bool DriveSourceCacheAllocatedForTest()
{
	return S().cache.IsAllocated();
}

// Filled by position: the entries must stay in the order in which CdvdSourceOps declares its
// members.
const CdvdSourceOps DriveSource = {
	DriveClose,
	DriveOpen,
	DrivePrecache,
	DriveBeginRead,
	DriveFinishRead,
	DriveReadSubchannelQ,
	DriveGetTrackRange,
	DriveGetTrackStart,
	DriveReadToc,
	DriveGetMediaType,
	DriveGetTrayState,
	DriveOpenTray,
	DriveCloseTray,
	DriveSetMediaChangeCallback,
	DriveReadSectorNow,
	DriveGetLayerInfo,
};
