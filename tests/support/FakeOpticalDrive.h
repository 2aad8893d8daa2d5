#pragma once

#include "core/CDVD/drive/DriveSource.h"
#include "core/CDVD/drive/OpticalDrive.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kvex::test
{
	class DiscImage;

	// One track of a scripted CD.
	struct FakeCdTrack
	{
		std::uint8_t number = 1;
		std::uint32_t start = 0;
		bool data = true;
		// Data in mode 2 (byte 15 of its raw sectors reads 2) rather than mode 1.
		bool mode2 = false;
	};

	// A medium as the drive's answers show it: DVD layer descriptors and a READ TOC answer made
	// through the Linux back end's packing, the disc's size, and sector contents that follow from
	// the sector number (FakeRawSector, FakeUserSector).
	struct FakeMedium
	{
		bool dvd = false;
		DvdLayerDescriptor layer0 = {};
		DvdLayerDescriptor layer1 = {};
		std::vector<std::uint8_t> toc;
		std::uint32_t sectors = 0;
		// The CD's tracks; a data track in mode 2 marks its sectors so in their raw form.
		std::vector<FakeCdTrack> tracks;
		// A built disc whose sectors the medium holds instead of the pattern.
		std::shared_ptr<const DiscImage> image;

		// A CD with these tracks and the lead-out at the sector count; extra entries such as a
		// track numbered 0 go in as given.
		static FakeMedium Cd(std::vector<FakeCdTrack> tracks, std::uint32_t sectors);
		static FakeMedium SingleLayerDvd(std::uint32_t start, std::uint32_t end);
		// Both layers from start to end.
		static FakeMedium ParallelDvd(std::uint32_t start, std::uint32_t end);
		// Layer 0 from start to end0, layer 1 from the complement of end0 to end.
		static FakeMedium OppositeDvd(std::uint32_t start, std::uint32_t end0, std::uint32_t end);

		// A built disc on a single-layer DVD, or on a CD as one data track in mode 2.
		static FakeMedium DvdOf(DiscImage image);
		static FakeMedium CdOf(DiscImage image);

		bool Mode2At(std::uint32_t sector) const;
		// What the drive reads of a sector: the built disc's or the pattern's.
		std::vector<std::uint8_t> UserSector(std::uint32_t sector) const;
		std::vector<std::uint8_t> RawSector(std::uint32_t sector) const;
	};

	// The contents of a sector of a fake medium: a raw CD sector (byte 15 the mode) and a 2048-byte
	// DVD sector, different for every sector.
	std::vector<std::uint8_t> FakeRawSector(const FakeMedium& medium, std::uint32_t sector);
	std::vector<std::uint8_t> FakeUserSector(std::uint32_t sector);

	// One read the drive was asked for.
	struct FakeDriveRead
	{
		bool raw = false;
		std::uint32_t first = 0;
		std::uint32_t count = 0;
	};

	// A host with optical drives that a test scripts: the drive list, the medium in the drive
	// (inserted and removed at any moment from any thread), sectors that fail, a failing
	// sub-channel read, and everything the drive was asked (reads, speeds, opens). Waits are on
	// what happened, bounded only as a failure guard.
	class FakeOpticalDriveHost final : public OpticalDriveHost
	{
	public:
		FakeOpticalDriveHost();
		~FakeOpticalDriveHost() override;

		std::vector<std::string> ListDrives() override;
		bool IsOpticalDrive(const std::string& path) override;
		std::unique_ptr<OpticalDriveBackend> CreateBackend() override;

		void SetDrives(std::vector<std::string> drives);
		void Insert(FakeMedium medium);
		void Remove();
		void FailSector(std::uint32_t sector);
		void SetOpenError(int err);
		void SetQPosition(std::optional<OpticalQPosition> position);
		// While held, every read is recorded and then waits for the release.
		void HoldReads(bool hold);

		std::vector<FakeDriveRead> Reads() const;
		std::size_t ReadCount() const;
		std::vector<std::uint32_t> Speeds() const;
		int Opens() const;
		bool BackendOpen() const;
		// How often the drive was asked whether a medium is in it.
		std::size_t MediumChecks() const;
		bool WaitForMediumChecks(std::size_t count) const;
		// Waits until the reads so far satisfy the condition; false after 10 seconds.
		bool WaitForReads(const std::function<bool(const std::vector<FakeDriveRead>&)>& condition) const;

		struct Shared;

	private:
		std::shared_ptr<Shared> m_shared;
	};

	// A keep-alive clock that moves only when the test moves it. Every wait is recorded with the
	// time it began at, so that a test can wait for the thread to be asleep again after a move.
	class ManualKeepAliveClock final : public DriveKeepAliveClock
	{
	public:
		std::chrono::nanoseconds Now() override;
		void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, std::chrono::nanoseconds deadline) override;

		void Advance(std::chrono::nanoseconds by);
		// Waits until a wait begins at or after the time; false after 10 seconds.
		bool WaitForSleepAt(std::chrono::nanoseconds at);

	private:
		std::mutex m_mutex;
		std::condition_variable m_changed;
		std::chrono::nanoseconds m_now{0};
		std::chrono::nanoseconds m_lastSleep{-1};
		std::mutex* m_waiterMutex = nullptr;
		std::condition_variable* m_waiterCondition = nullptr;
	};
} // namespace kvex::test
