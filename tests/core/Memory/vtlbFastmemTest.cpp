#include "core/Memory/vtlbFastmem.h"

#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/VU/VUMemory.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "ProcessMappings.h"
#include "ReservedMemory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using kvex::test::AssertionCapture;
using kvex::test::ExpectNothingPointsIntoTheReservation;
using kvex::test::LogCapture;
using kvex::test::MappingsOverlapping;
using kvex::test::OpenDescriptorCount;

TEST(FastmemCore, InitialisationLogsTheAreaAndInstallsTheHookOnce)
{
	LogCapture log;
	AssertionCapture assertions;
	for (int reservation = 0; reservation < 2; reservation++)
	{
		ASSERT_TRUE(ReserveEmulatorMemory()) << reservation;
		std::uint8_t* const base = reinterpret_cast<std::uint8_t*>(vtlbdata.fastmem_base);
		ASSERT_NE(base, nullptr);

		char line[64];
		std::snprintf(line, sizeof(line), "Fastmem area: %p - %p", static_cast<void*>(base),
			static_cast<void*>(base + 0xffffffff));
		EXPECT_TRUE(log.contains(line)) << log.text();

		// One inaccessible 4 GB reservation, nothing mapped in it yet.
		const std::vector<kvex::test::ProcessMapping> area =
			MappingsOverlapping(vtlbdata.fastmem_base, vtlbdata.fastmem_base + 0x100000000);
		ASSERT_EQ(area.size(), 1u);
		EXPECT_EQ(area[0].start, vtlbdata.fastmem_base);
		EXPECT_EQ(area[0].end - area[0].start, 0x100000000u);
		EXPECT_EQ(area[0].permissions, "---p");
		ReleaseEmulatorMemory();
	}

	// The second reservation went on with the handler the first installed: installing it again
	// would have been reported.
	EXPECT_EQ(assertions.count(), 0u);
	struct sigaction action = {};
	ASSERT_EQ(sigaction(SIGSEGV, nullptr, &action), 0);
	EXPECT_TRUE(action.sa_flags & SA_SIGINFO);
	EXPECT_TRUE(action.sa_flags & SA_ONSTACK);
}

TEST(FastmemCore, FailedInitialisationReportsAndUndoesTheWholeReservation)
{
	struct Case
	{
		FastmemInitStep step;
		const char* report;
	};
	const Case cases[] = {
		{FastmemInitStep::Area, "ReportErrorAsync: Error: Failed to allocate fastmem area"},
		{FastmemInitStep::PageFaultHandler,
			"ReportErrorAsync: Failed to install page fault handler.: sigaction() failed: "},
	};
	for (const Case& c : cases)
	{
		LogCapture log;
		const std::size_t descriptors = OpenDescriptorCount();
		const std::vector<kvex::test::ProcessMapping> before = kvex::test::ProcessMappings();

		vtlb_FailInitStepForTest(c.step);
		EXPECT_FALSE(ReserveEmulatorMemory()) << c.report;
		vtlb_FailInitStepForTest(FastmemInitStep::None);
		EXPECT_TRUE(log.contains(c.report)) << log.text();

		// The regions were mapped and the exports set before the failure; all of it is undone, so
		// that a failed open leaks nothing and the next one reserves afresh.
		ExpectNothingPointsIntoTheReservation();
		EXPECT_EQ(OpenDescriptorCount(), descriptors) << c.report;
		EXPECT_FALSE(kvex::test::MapsReservationFile()) << c.report;
		EXPECT_TRUE(kvex::test::NewLargeMappings(before).empty()) << c.report;
	}

	ASSERT_TRUE(ReserveEmulatorMemory());
	EXPECT_NE(vtlbdata.fastmem_base, 0u);
	ReleaseEmulatorMemory();
}

namespace
{
	constexpr std::uint32_t PAGE = 4096;

	enum class Access
	{
		ReadEmptyFastmemPage,
		WriteEmptyFastmemPage,
		WriteReadOnlyEERamPage,
		ReadOutsideBothAreas,
	};

	// Runs in the death test's own process: reserves, then makes an access that faults. Returns
	// only when the access did not end the process.
	int FaultingAccess(Access access)
	{
		// A fault that the hook reported as handled would run again forever; the alarm ends such a
		// loop with another signal than the one the test waits for.
		alarm(10);
		if (!ReserveEmulatorMemory())
			return 3;

		switch (access)
		{
			case Access::ReadEmptyFastmemPage:
				return *reinterpret_cast<volatile std::uint8_t*>(vtlbdata.fastmem_base + 0x00100000);
			case Access::WriteEmptyFastmemPage:
				*reinterpret_cast<volatile std::uint8_t*>(vtlbdata.fastmem_base + 0x80001234) = 1;
				return 4;
			case Access::WriteReadOnlyEERamPage:
				// Read-only, but not a code page that the vtlb protected.
				mprotect(EEmem + 0x5000, PAGE, PROT_READ);
				*reinterpret_cast<volatile std::uint8_t*>(EEmem + 0x5010) = 1;
				return 4;
			case Access::ReadOutsideBothAreas:
			{
				void* page = mmap(nullptr, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
				return *static_cast<volatile std::uint8_t*>(page);
			}
		}
		return 5;
	}
} // namespace

TEST(FastmemFaultDeathTest, FaultsWithoutARecordOrProtectedPageArePassedOn)
{
	const Access accesses[] = {Access::ReadEmptyFastmemPage, Access::WriteEmptyFastmemPage,
		Access::WriteReadOnlyEERamPage, Access::ReadOutsideBothAreas};
	for (const Access access : accesses)
		EXPECT_EXIT(std::_Exit(FaultingAccess(access)), testing::KilledBySignal(SIGSEGV), "") << static_cast<int>(access);
}
