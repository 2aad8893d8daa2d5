/*
 * Maps a 4 MiB section four times back to back and checks that the repeats alias one another, that
 * freeing gives back the descriptors, and that a failed or refused request disturbs nothing. The
 * allocator admits one mapping at a time, so a test has to free its mapping before another can be
 * made. Leaks are found by comparing counts taken from /proc before and after, which ties the
 * checks to Linux. Refusals are read from captured assertions, a failed view from the log.
 */
#include "core/GS/Memory/GSWrappedMemory.h"

#include "common/Logging.h"

#include "AssertionCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using kvex::test::AssertionCapture;
using kvex::test::ReadFile;
using kvex::test::TempDir;

namespace
{
	constexpr size_t kSize = 4 * 1024 * 1024;
	constexpr size_t kRepeat = 4;

	// The total includes "." and ".." and the descriptor opendir itself holds, so it means
	// something only when compared with another call.
	size_t OpenDescriptorCount()
	{
		size_t count = 0;
		if (DIR* dir = opendir("/proc/self/fd"))
		{
			while (readdir(dir))
				count++;
			closedir(dir);
		}
		return count;
	}

	// Mappings of the process whose size is one of the wrapped mapping's sizes.
	size_t MappingsOfSize(size_t a, size_t b)
	{
		std::ifstream maps("/proc/self/maps");
		std::string line;
		size_t count = 0;
		while (std::getline(maps, line))
		{
			// A line starts with "begin-end" in hex. stoull stops at the first character that is
			// not a hex digit, so the rest of the line after the end address does no harm.
			const uintptr_t begin = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
			const uintptr_t end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
			if (end - begin == a || end - begin == b || line.find("GS local memory") != std::string::npos)
				count++;
		}
		return count;
	}
} // namespace

TEST(GSWrappedMemory, EveryRepeatReachesTheSameBytes)
{
	uint8_t* base = static_cast<uint8_t*>(GSAllocateWrappedMemory(kSize, kRepeat));
	ASSERT_NE(base, nullptr);

	struct Case
	{
		size_t writeAt;
		size_t readAt;
	};
	// Each pair is one offset seen through two repeats: 8 MiB + 100 is byte 100 of the third. The
	// fourth pair joins the last byte of the first repeat to the last byte of the whole span.
	const Case cases[] = {
		{4 * 1024 * 1024, 0},
		{8 * 1024 * 1024 + 100, 100},
		{12 * 1024 * 1024 + 16, 16},
		{kSize - 1, 3 * kSize + kSize - 1},
		{5, 2 * kSize + 5},
	};
	uint8_t value = 1;
	for (const Case& c : cases)
	{
		base[c.writeAt] = value;
		EXPECT_EQ(base[c.readAt], value) << "write at " << c.writeAt;
		value++;
	}

	GSFreeWrappedMemory(base, kSize, kRepeat);
}

TEST(GSWrappedMemory, MappingsCanBeMadeOneAfterAnother)
{
	const size_t descriptors = OpenDescriptorCount();
	for (int i = 0; i < 3; i++)
	{
		uint8_t* base = static_cast<uint8_t*>(GSAllocateWrappedMemory(kSize, kRepeat));
		ASSERT_NE(base, nullptr);
		// A new mapping starts from a new, cleared section.
		EXPECT_EQ(base[64], 0);
		// Dirties the byte so that the next round's zero check would notice a reused section.
		base[64] = 0xAA;
		GSFreeWrappedMemory(base, kSize, kRepeat);
	}
	EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(GSWrappedMemory, FailedViewLeavesNothingBehind)
{
	TempDir dir;
	const std::string log = dir.file("wrapped.log");
	ASSERT_TRUE(Logging::SetFileSinkLevel(LogLevel::Info, log));
	Logging::SetTimestampPrefix(false);

	const size_t descriptors = OpenDescriptorCount();
	const size_t mappings = MappingsOfSize(kSize, kSize * kRepeat);

	GSFailWrappedMemoryViewForTest(2);
	EXPECT_EQ(GSAllocateWrappedMemory(kSize, kRepeat), nullptr);
	// No repeat has this index, so the injected failure is off again for the allocation at the
	// end.
	GSFailWrappedMemoryViewForTest(SIZE_MAX);

	EXPECT_EQ(OpenDescriptorCount(), descriptors);
	EXPECT_EQ(MappingsOfSize(kSize, kSize * kRepeat), mappings);

	Logging::SetFileSinkLevel(LogLevel::None, {});
	Logging::SetTimestampPrefix(true);
	EXPECT_EQ(ReadFile(log), "Failed to map repeat 2 of size 4194304.\n");

	// The failure does not block the next mapping.
	void* base = GSAllocateWrappedMemory(kSize, kRepeat);
	ASSERT_NE(base, nullptr);
	GSFreeWrappedMemory(base, kSize, kRepeat);
}

TEST(GSWrappedMemory, SecondMappingAndStrayFreeAreProgrammingErrors)
{
	AssertionCapture capture;
	void* first = GSAllocateWrappedMemory(kSize, kRepeat);
	ASSERT_NE(first, nullptr);
	static_cast<uint8_t*>(first)[0] = 0x5A;

	EXPECT_EQ(GSAllocateWrappedMemory(kSize, kRepeat), nullptr);
	ASSERT_EQ(capture.messages(), std::vector<std::string>{"Has no file mapping"});
	// The first mapping is untouched.
	EXPECT_EQ(static_cast<uint8_t*>(first)[3 * kSize], 0x5A);

	GSFreeWrappedMemory(first, kSize, kRepeat);
	// The second free finds no mapping. The captured text names the condition that should have
	// held, hence "Has a file mapping".
	GSFreeWrappedMemory(first, kSize, kRepeat);
	EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Has no file mapping", "Has a file mapping"}));
}

// Threads that ask at once still get one mapping between them: the others are refused as a second
// request would be, and the mapping that exists is the one handed out.
TEST(GSWrappedMemory, ConcurrentRequestsMakeOneMapping)
{
	constexpr int kThreads = 4;
	for (int round = 0; round < 20; round++)
	{
		AssertionCapture capture;
		std::atomic<int> waiting = kThreads;
		void* bases[kThreads] = {};
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; t++)
		{
			threads.emplace_back([&, t] {
				waiting--;
				// Spins until the last thread has counted down from 4 to 0, so the requests start
				// as close together as possible.
				while (waiting.load() > 0)
				{
				}
				bases[t] = GSAllocateWrappedMemory(kSize, kRepeat);
			});
		}
		for (std::thread& thread : threads)
			thread.join();

		void* made = nullptr;
		int count = 0;
		for (void* base : bases)
		{
			if (base)
			{
				made = base;
				count++;
			}
		}
		ASSERT_EQ(count, 1) << "round " << round;
		EXPECT_EQ(capture.messages(), std::vector<std::string>(kThreads - 1, "Has no file mapping"));
		GSFreeWrappedMemory(made, kSize, kRepeat);
		// Freeing the one real mapping adds no assertion to the three refusals.
		EXPECT_EQ(capture.count(), static_cast<size_t>(kThreads - 1));
	}
}
