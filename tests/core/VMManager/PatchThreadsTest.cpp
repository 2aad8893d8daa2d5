// The built-in archive is shared by the VM's thread and the full-screen UI's thread: both open it
// on first use and read from it. Runs under the thread sanitizer too.

#include "FreshProcess.h"
#include "PatchFixtures.h"

#include "core/VMManager/Patch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

namespace
{
	using kvex::test::PatchDataRoot;

	constexpr std::uint32_t kCrc = 0x1234ABCD;

	// The UI's thread and the VM's thread list patches at once, the archive not open yet: each list
	// must come out whole every time.
	TEST(PatchThreads, TwoThreadsShareTheArchive)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		PatchDataRoot root;
		constexpr int kGroups = 300;
		std::string text;
		for (int i = 0; i < kGroups; i++)
			text += "[Group " + std::to_string(i) + "]\ndescription=" + std::string(64, 'a' + i % 26) + "\npatch=1,EE,0,word,1\n";
		root.WriteArchive({{"SLUS-00001_1234ABCD.qorba", text, true}, {"SLUS-00002_1234ABCD.qorba", text, false}});

		constexpr int kRounds = 20;
		std::atomic<int> whole = 0;
		std::latch start(2);
		const auto lister = [&](const char* serial) {
			start.arrive_and_wait();
			for (int i = 0; i < kRounds; i++)
			{
				if (Patch::CollectPatchInfo(serial, kCrc, false, false, nullptr).size() == kGroups)
					whole++;
			}
		};
		std::thread ui(lister, "SLUS-00001");
		std::thread vm(lister, "SLUS-00002");
		ui.join();
		vm.join();
		EXPECT_EQ(whole.load(), 2 * kRounds);
	}
} // namespace
