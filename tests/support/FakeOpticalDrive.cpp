/*
 * Plays an optical drive, the discs in it and the clock of a keep-alive thread, all in memory. The
 * FakeMedium builders work out the table of contents or layer descriptors and the sector count;
 * the host puts a medium into state that it shares with each backend it creates. Backends log
 * their reads there and answer from the medium, while the test swaps discs, scripts errors or
 * holds reads through the host. One mutex guards that state, and one condition variable wakes both
 * held reads and waiting tests.
 */
#include "FakeOpticalDrive.h"

#include "DiscImageBuilder.h"

#include "core/CDVD/drive/OpticalDriveLinux.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		// Bounds the waits on a condition, so that a missing event gives false instead of a hung
		// test.
		constexpr auto kWaitGuard = std::chrono::seconds(10);
		// In a raw CD sector the mode byte follows 12 sync bytes and 3 address bytes.
		constexpr std::size_t kModeByte = 15;

		dvd_layer Layer(std::uint32_t start, std::uint32_t end, std::uint32_t end0, unsigned layers, bool opposite)
		{
			dvd_layer layer = {};
			layer.book_type = 1;
			// The descriptor stores the number of layers less one: 0 for a single layer, 1 for
			// two.
			layer.nlayers = layers - 1;
			layer.track_path = opposite ? 1 : 0;
			layer.start_sector = start;
			layer.end_sector = end;
			layer.end_sector_l0 = end0;
			return layer;
		}
	} // namespace

	FakeMedium FakeMedium::Cd(std::vector<FakeCdTrack> tracks, std::uint32_t sectors)
	{
		FakeMedium medium;
		medium.sectors = sectors;
		medium.tracks = tracks;
		cdrom_tochdr header = {};
		std::vector<cdrom_tocentry> entries;
		// Starts at the highest value so that min finds the lowest track number; the last track
		// number starts at 0 from the zeroed header. The tracks may thus come in any order.
		header.cdth_trk0 = 255;
		for (const FakeCdTrack& track : tracks)
		{
			cdrom_tocentry entry = {};
			entry.cdte_track = track.number;
			entry.cdte_adr = 1;
			entry.cdte_ctrl = track.data ? 4 : 0;
			entry.cdte_format = CDROM_LBA;
			entry.cdte_addr.lba = static_cast<int>(track.start);
			entries.push_back(entry);
			header.cdth_trk0 = std::min(header.cdth_trk0, track.number);
			header.cdth_trk1 = std::max(header.cdth_trk1, track.number);
		}
		// The lead-out starts one past the last sector, so its address is the sector count. It is
		// added after the loop and does not affect the first and last track in the header.
		cdrom_tocentry leadOut = {};
		leadOut.cdte_track = CDROM_LEADOUT;
		leadOut.cdte_adr = 1;
		leadOut.cdte_ctrl = 4;
		leadOut.cdte_addr.lba = static_cast<int>(sectors);
		entries.push_back(leadOut);
		medium.toc = PackCdToc(header, entries);
		return medium;
	}

	FakeMedium FakeMedium::SingleLayerDvd(std::uint32_t start, std::uint32_t end)
	{
		FakeMedium medium;
		medium.dvd = true;
		medium.layer0 = PackDvdLayer(Layer(start, end, 0, 1, false));
		// Both ends are inclusive: 0x30000 to 0x3000F is 16 sectors.
		medium.sectors = end - start + 1;
		return medium;
	}

	FakeMedium FakeMedium::ParallelDvd(std::uint32_t start, std::uint32_t end)
	{
		FakeMedium medium;
		medium.dvd = true;
		// Both layers cover the same address range, so each has a descriptor and the range counts
		// twice.
		medium.layer0 = PackDvdLayer(Layer(start, end, 0, 2, false));
		medium.layer1 = PackDvdLayer(Layer(start, end, 0, 2, false));
		medium.sectors = 2 * (end - start + 1);
		return medium;
	}

	FakeMedium FakeMedium::OppositeDvd(std::uint32_t start, std::uint32_t end0, std::uint32_t end)
	{
		FakeMedium medium;
		medium.dvd = true;
		medium.layer0 = PackDvdLayer(Layer(start, end, end0, 2, true));
		// The second layer starts at the 24-bit complement of the first one's end. With start
		// 0x30000, end0 0x3FFFF and end 0xFCFFFF it starts at 0xFC0000, so each layer has 65536
		// sectors and the disc 131072.
		medium.sectors = (end0 - start + 1) + (end - (~end0 & 0xFFFFFF) + 1);
		return medium;
	}

	FakeMedium FakeMedium::DvdOf(DiscImage image)
	{
		// The count has to be taken before the image is moved from below.
		FakeMedium medium = SingleLayerDvd(0x30000, 0x30000 + image.SectorCount() - 1);
		// Held through a shared pointer to const, so copies of the medium share one image.
		medium.image = std::make_shared<const DiscImage>(std::move(image));
		return medium;
	}

	FakeMedium FakeMedium::CdOf(DiscImage image)
	{
		FakeMedium medium = Cd({{1, 0, true, true}}, image.SectorCount());
		medium.image = std::make_shared<const DiscImage>(std::move(image));
		return medium;
	}

	std::vector<std::uint8_t> FakeMedium::UserSector(std::uint32_t sector) const
	{
		if (!image)
			return FakeUserSector(sector);
		const std::span<const std::uint8_t> data = image->SectorData(sector);
		return std::vector<std::uint8_t>(data.begin(), data.end());
	}

	std::vector<std::uint8_t> FakeMedium::RawSector(std::uint32_t sector) const
	{
		return image ? image->StoredBlock(sector, kLayout2352) : FakeRawSector(*this, sector);
	}

	bool FakeMedium::Mode2At(std::uint32_t sector) const
	{
		bool mode2 = false;
		std::uint32_t best = 0;
		for (const FakeCdTrack& track : tracks)
		{
			// The sector belongs to the track with the highest start not beyond it, whatever the
			// order of the list. With tracks at 0 and 1000, sector 1200 takes the second; a sector
			// before the first track counts as not mode 2.
			if (track.start <= sector && track.start >= best)
			{
				best = track.start;
				mode2 = track.data && track.mode2;
			}
		}
		return mode2;
	}

	std::vector<std::uint8_t> FakeRawSector(const FakeMedium& medium, std::uint32_t sector)
	{
		// The bytes depend on both sector and offset, so a wrong sector or a shifted copy shows
		// up. The shifted terms break the repeat after 256: byte 0 is 0 in sector 0 but 7 in
		// sector 256.
		std::vector<std::uint8_t> raw(kOpticalRawSectorBytes);
		for (std::size_t i = 0; i < raw.size(); i++)
			raw[i] = static_cast<std::uint8_t>(sector * 131 + (sector >> 8) * 7 + i * 29 + (i >> 8));
		// Written over the pattern, since readers take the mode from here. Sectors outside a mode
		// 2 data track, audio included, get 1.
		raw[kModeByte] = medium.Mode2At(sector) ? 2 : 1;
		return raw;
	}

	std::vector<std::uint8_t> FakeUserSector(std::uint32_t sector)
	{
		// Uses other factors than the raw pattern, so the two kinds of read can be told apart:
		// byte 1 of sector 0 is 17 here and 29 there.
		std::vector<std::uint8_t> user(kOpticalUserSectorBytes);
		for (std::size_t i = 0; i < user.size(); i++)
			user[i] = static_cast<std::uint8_t>(sector * 151 + (sector >> 8) * 3 + i * 17 + (i >> 7));
		return user;
	}

	// Owned jointly by the host and its backends, so a backend may outlive the host. The fields
	// are read and changed under the mutex.
	struct FakeOpticalDriveHost::Shared
	{
		mutable std::mutex mutex;
		mutable std::condition_variable changed;
		std::vector<std::string> drives{"/dev/sr0"};
		std::optional<FakeMedium> medium;
		std::set<std::uint32_t> failing;
		int openError = 0;
		std::optional<OpticalQPosition> q = OpticalQPosition{1, 4, 1, 1};
		std::vector<FakeDriveRead> reads;
		std::vector<std::uint32_t> speeds;
		int opens = 0;
		bool backendOpen = false;
		bool hold = false;
		std::size_t mediumChecks = 0;

		void Record(std::unique_lock<std::mutex>& lock, FakeDriveRead read)
		{
			// Logged and signalled before the hold, so a test can wait for a read to arrive while
			// it is still held.
			reads.push_back(read);
			changed.notify_all();
			// Waiting releases the mutex, so the test can change the disc or fail a sector
			// meanwhile. Callers must look at the medium after Record returns, not before.
			changed.wait(lock, [&] { return !hold; });
		}
	};

	namespace
	{
		class FakeBackend final : public OpticalDriveBackend
		{
		public:
			explicit FakeBackend(std::shared_ptr<FakeOpticalDriveHost::Shared> shared)
				: m_shared(std::move(shared))
			{
			}

			int Open(const std::string&) override
			{
				std::lock_guard lock(m_shared->mutex);
				// Failed attempts count as well.
				m_shared->opens++;
				if (m_shared->openError != 0)
					return m_shared->openError;
				m_open = true;
				m_shared->backendOpen = true;
				return 0;
			}

			void Close() override
			{
				std::lock_guard lock(m_shared->mutex);
				m_open = false;
				m_shared->backendOpen = false;
			}

			bool IsOpen() const override { return m_open; }

			int ReadDvdDescriptor(int layer, DvdLayerDescriptor& out) override
			{
				std::lock_guard lock(m_shared->mutex);
				if (!m_shared->medium)
					return ENOMEDIUM;
				if (!m_shared->medium->dvd)
					return EIO;
				// Any layer other than 0 gets the second descriptor, which stays at its default
				// unless the builder filled it.
				out = layer == 0 ? m_shared->medium->layer0 : m_shared->medium->layer1;
				return 0;
			}

			int ReadCdToc(std::vector<std::uint8_t>& answer) override
			{
				std::lock_guard lock(m_shared->mutex);
				if (!m_shared->medium)
					return ENOMEDIUM;
				if (m_shared->medium->dvd)
					return EIO;
				answer = m_shared->medium->toc;
				return 0;
			}

			int ReadDiscBytes(std::uint64_t& bytes) override
			{
				std::lock_guard lock(m_shared->mutex);
				if (!m_shared->medium)
					return ENOMEDIUM;
				// Widened before multiplying: 2097152 sectors of 2048 bytes already make 2^32.
				bytes = static_cast<std::uint64_t>(m_shared->medium->sectors) * kOpticalUserSectorBytes;
				return 0;
			}

			int ReadUser(std::uint32_t first, std::uint32_t count, std::uint8_t* destination, std::size_t& bytesRead) override
			{
				std::unique_lock lock(m_shared->mutex);
				m_shared->Record(lock, {false, first, count});
				bytesRead = 0;
				if (!m_shared->medium)
					return ENOMEDIUM;
				for (std::uint32_t i = 0; i < count; i++)
				{
					const std::uint32_t sector = first + i;
					// A bad sector ends the read with EIO, but bytesRead keeps what came before
					// it: reading 4 from sector 10 with 12 failing leaves two sectors copied.
					if (m_shared->failing.count(sector))
						return EIO;
					// Running off the end is a short read, not an error: on a disc of 100 sectors,
					// reading 4 from 98 gives two sectors and returns 0.
					if (sector >= m_shared->medium->sectors)
						break;
					const std::vector<std::uint8_t> user = m_shared->medium->UserSector(sector);
					std::memcpy(destination + bytesRead, user.data(), user.size());
					bytesRead += user.size();
				}
				return 0;
			}

			int ReadRaw(std::uint32_t sector, std::uint8_t* destination, OpticalSense& sense) override
			{
				std::unique_lock lock(m_shared->mutex);
				m_shared->Record(lock, {true, sector, 1});
				// Unlike ReadUser, a raw read past the end or without a disc fails with the same
				// sense data as a bad sector.
				if (!m_shared->medium || sector >= m_shared->medium->sectors || m_shared->failing.count(sector))
				{
					// Medium error, unrecovered read error.
					sense.length = 18;
					sense.bytes = {};
					sense.bytes[0] = 0x70;
					sense.bytes[2] = 0x03;
					sense.bytes[12] = 0x11;
					return EIO;
				}
				const std::vector<std::uint8_t> raw = m_shared->medium->RawSector(sector);
				std::memcpy(destination, raw.data(), raw.size());
				return 0;
			}

			int ReadQPosition(OpticalQPosition& out) override
			{
				std::lock_guard lock(m_shared->mutex);
				if (!m_shared->q)
					return EIO;
				out = *m_shared->q;
				return 0;
			}

			bool MediumPresent() override
			{
				std::lock_guard lock(m_shared->mutex);
				// Counted and signalled with or without a disc, since WaitForMediumChecks waits
				// for the polling itself.
				m_shared->mediumChecks++;
				m_shared->changed.notify_all();
				return m_shared->medium.has_value();
			}

			int SetSpeed(std::uint32_t kbPerSecond) override
			{
				std::lock_guard lock(m_shared->mutex);
				m_shared->speeds.push_back(kbPerSecond);
				return 0;
			}

		private:
			std::shared_ptr<FakeOpticalDriveHost::Shared> m_shared;
			bool m_open = false;
		};
	} // namespace

	FakeOpticalDriveHost::FakeOpticalDriveHost()
		: m_shared(std::make_shared<Shared>())
	{
	}

	FakeOpticalDriveHost::~FakeOpticalDriveHost() = default;

	std::vector<std::string> FakeOpticalDriveHost::ListDrives()
	{
		std::lock_guard lock(m_shared->mutex);
		return m_shared->drives;
	}

	bool FakeOpticalDriveHost::IsOpticalDrive(const std::string& path)
	{
		std::lock_guard lock(m_shared->mutex);
		return std::find(m_shared->drives.begin(), m_shared->drives.end(), path) != m_shared->drives.end();
	}

	std::unique_ptr<OpticalDriveBackend> FakeOpticalDriveHost::CreateBackend()
	{
		// Backends from one host share its state, including the single backendOpen flag, which
		// shows the latest successful open or close among them.
		return std::make_unique<FakeBackend>(m_shared);
	}

	void FakeOpticalDriveHost::SetDrives(std::vector<std::string> drives)
	{
		std::lock_guard lock(m_shared->mutex);
		m_shared->drives = std::move(drives);
	}

	void FakeOpticalDriveHost::Insert(FakeMedium medium)
	{
		std::lock_guard lock(m_shared->mutex);
		// Failing sectors are kept across a change of disc and apply to the new one as well.
		m_shared->medium = std::move(medium);
		m_shared->changed.notify_all();
	}

	void FakeOpticalDriveHost::Remove()
	{
		std::lock_guard lock(m_shared->mutex);
		m_shared->medium.reset();
		m_shared->changed.notify_all();
	}

	void FakeOpticalDriveHost::FailSector(std::uint32_t sector)
	{
		std::lock_guard lock(m_shared->mutex);
		m_shared->failing.insert(sector);
	}

	void FakeOpticalDriveHost::SetOpenError(int err)
	{
		std::lock_guard lock(m_shared->mutex);
		m_shared->openError = err;
	}

	void FakeOpticalDriveHost::SetQPosition(std::optional<OpticalQPosition> position)
	{
		std::lock_guard lock(m_shared->mutex);
		m_shared->q = position;
	}

	void FakeOpticalDriveHost::HoldReads(bool hold)
	{
		std::lock_guard lock(m_shared->mutex);
		m_shared->hold = hold;
		// Wakes the reads waiting in Record; while hold is still set they go back to sleep.
		m_shared->changed.notify_all();
	}

	std::size_t FakeOpticalDriveHost::MediumChecks() const
	{
		std::lock_guard lock(m_shared->mutex);
		return m_shared->mediumChecks;
	}

	bool FakeOpticalDriveHost::WaitForMediumChecks(std::size_t count) const
	{
		std::unique_lock lock(m_shared->mutex);
		// The count runs from the host's creation. To wait for a fresh check, take MediumChecks()
		// first and wait for a higher number.
		return m_shared->changed.wait_for(lock, kWaitGuard, [&] { return m_shared->mediumChecks >= count; });
	}

	std::vector<FakeDriveRead> FakeOpticalDriveHost::Reads() const
	{
		std::lock_guard lock(m_shared->mutex);
		return m_shared->reads;
	}

	std::size_t FakeOpticalDriveHost::ReadCount() const
	{
		std::lock_guard lock(m_shared->mutex);
		return m_shared->reads.size();
	}

	std::vector<std::uint32_t> FakeOpticalDriveHost::Speeds() const
	{
		std::lock_guard lock(m_shared->mutex);
		return m_shared->speeds;
	}

	int FakeOpticalDriveHost::Opens() const
	{
		std::lock_guard lock(m_shared->mutex);
		return m_shared->opens;
	}

	bool FakeOpticalDriveHost::BackendOpen() const
	{
		std::lock_guard lock(m_shared->mutex);
		return m_shared->backendOpen;
	}

	bool FakeOpticalDriveHost::WaitForReads(const std::function<bool(const std::vector<FakeDriveRead>&)>& condition) const
	{
		std::unique_lock lock(m_shared->mutex);
		// The condition runs with the mutex held, so it must use the list it is given; calling
		// back into the host would deadlock.
		return m_shared->changed.wait_for(lock, kWaitGuard, [&] { return condition(m_shared->reads); });
	}

	std::chrono::nanoseconds ManualKeepAliveClock::Now()
	{
		std::lock_guard lock(m_mutex);
		return m_now;
	}

	void ManualKeepAliveClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, std::chrono::nanoseconds)
	{
		{
			std::lock_guard own(m_mutex);
			// Remembered so that Advance can lock and wake this waiter. One waiter is kept at a
			// time, and its mutex and condition must still exist when Advance is called.
			m_waiterMutex = lock.mutex();
			m_waiterCondition = &condition;
			m_lastSleep = m_now;
			m_changed.notify_all();
		}
		// The deadline is ignored: the sleep ends on a notification, from Advance or from the
		// owner of the condition. The caller has to check Now() again afterwards.
		condition.wait(lock);
	}

	void ManualKeepAliveClock::Advance(std::chrono::nanoseconds by)
	{
		std::mutex* waiterMutex;
		std::condition_variable* waiterCondition;
		{
			// Copied and released before the waiter's mutex is taken. WaitUntil locks the waiter's
			// mutex first and then this one, so holding this one while taking the other could
			// deadlock.
			std::lock_guard own(m_mutex);
			waiterMutex = m_waiterMutex;
			waiterCondition = m_waiterCondition;
		}
		// Moved under the waiter's mutex: the waiter is either asleep or has yet to look.
		std::unique_lock<std::mutex> waiter;
		// Without a waiter so far, the time simply moves on.
		if (waiterMutex)
			waiter = std::unique_lock(*waiterMutex);
		{
			std::lock_guard own(m_mutex);
			m_now += by;
		}
		if (waiterCondition)
			waiterCondition->notify_all();
	}

	bool ManualKeepAliveClock::WaitForSleepAt(std::chrono::nanoseconds at)
	{
		std::unique_lock lock(m_mutex);
		// After an advance to 5 s, waiting for 5 s returns once the thread has woken, done its
		// work and gone back to sleep at the new time.
		return m_changed.wait_for(lock, kWaitGuard, [&] { return m_lastSleep >= at; });
	}
} // namespace kvex::test
