// The list is shared: the front end reads entries and the VM manager adds played time while a
// rescan reads files with the lock released. Runs under the thread sanitizer too.

#include "GameListFixture.h"

#include "core/CDVD/CdvdTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using kvex::test::GameListRoot;

	TEST(GameListThreads, ReadersAndPlayedTimeDuringRescans)
	{
		GameListRoot root;
		// The probe's table is filled before the threads start and only read afterwards.
		constexpr int kDiscs = 8;
		std::vector<std::string> paths;
		for (int i = 0; i < kDiscs; i++)
			paths.push_back(root.AddDisc(fmt::format("disc{}.iso", i), {CDVD_TYPE_PS2DVD, fmt::format("SLUS-{:05}", i), 100u + i}));
		GameList::SetDiscProbeForTest([&root](const std::string& path, GameList::DiscProbeResult* result, Error*) {
			const kvex::test::FakeDisc& disc = root.discs.at(path);
			result->disc_type = disc.disc_type;
			result->serial = disc.serial;
			result->crc = disc.crc;
			return true;
		});

		constexpr int kRounds = 4;
		std::atomic<bool> scanning = true;
		std::atomic<int> whole = 0;
		std::latch start(3);

		std::thread scanner([&] {
			start.arrive_and_wait();
			for (int round = 0; round < kRounds; round++)
			{
				for (const std::string& path : paths)
					EXPECT_TRUE(GameList::RescanPath(path));
			}
			scanning = false;
		});
		std::thread reader([&] {
			start.arrive_and_wait();
			do
			{
				const auto lock = GameList::AcquireLock();
				bool ok = true;
				for (std::uint32_t i = 0; i < GameList::EntryCount(); i++)
				{
					const GameListEntry* entry = GameList::EntryAt(i);
					ok = ok && entry->serial == fmt::format("SLUS-{:05}", entry->crc - 100) && !entry->title.empty();
				}
				whole += ok ? 1 : 0;
				EXPECT_TRUE(ok);
			} while (scanning);
		});
		std::thread player([&] {
			start.arrive_and_wait();
			for (int i = 0; i < kDiscs; i++)
				GameList::AddPlayedSeconds(fmt::format("SLUS-{:05}", i), 1700000000 + i, 60);
		});
		scanner.join();
		reader.join();
		player.join();

		EXPECT_GT(whole.load(), 0);
		ASSERT_EQ(GameList::EntryCount(), static_cast<std::uint32_t>(kDiscs));
		// Every run's seconds are in the file, and each listed entry shows them once the last
		// rescan has read the file.
		for (const std::string& path : paths)
			EXPECT_TRUE(GameList::RescanPath(path));
		const GameList::PlayedTimeMap map = GameList::LoadPlayedTimeMap(GameList::PlayedTimeFilePath());
		EXPECT_EQ(map.size(), static_cast<std::size_t>(kDiscs));
		for (int i = 0; i < kDiscs; i++)
			EXPECT_EQ(GameList::CachedPlayedSeconds(fmt::format("SLUS-{:05}", i)), 60u) << i;
	}
} // namespace
