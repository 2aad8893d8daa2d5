/*
 * Checks the 4 GB host address area in which the byte for a guest address lies at fastmem_base
 * plus that address. The tests build up in layers: reserving and releasing the area, placing
 * single page views by file offset, turning host pointers into such offsets, and finally the views
 * that follow from ordinary vtlb mapping calls. Results are compared from several sides, namely
 * the recorded offset of a page, the reverse map from an offset to its pages, the permissions the
 * system reports, and bytes written on one side and read on the other. Accesses that must end the
 * process run in death tests, which need a process of their own.
 */
#include "core/Memory/vtlbFastmem.h"

#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/VU/VUMemory.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "ProcessMappings.h"
#include "ReservedMemory.h"
#include "VtlbFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using kvex::test::AssertionCapture;
using kvex::test::ExpectNothingPointsIntoTheReservation;
using kvex::test::LogCapture;
using kvex::test::MappingAt;
using kvex::test::MappingsOverlapping;
using kvex::test::OpenDescriptorCount;

namespace
{
	constexpr std::uint32_t HOST_PAGE = 4096;
	// The fields are read, write and execute in that order. A view made with RW is reported as
	// "rw-s" and one made with RO as "r--s"; the "s" marks a shared mapping, which is why a store
	// through one view shows up in the others.
	constexpr HostMemory::PageProtection RW = {1, 1, 0};
	constexpr HostMemory::PageProtection RO = {1, 0, 0};

	// The pointer is to bytes, so the addition needs no scaling, and a 32-bit vaddr cannot leave
	// the area: the highest one gives base + 0xffffffff, its last byte. In the FastmemMapping
	// tests the fixture's member with the same name hides this function and computes the same
	// address.
	std::uint8_t* FastmemAt(std::uint32_t vaddr)
	{
		return reinterpret_cast<std::uint8_t*>(vtlbdata.fastmem_base) + vaddr;
	}

	// Reads what the system has mapped, not what the vtlb has recorded, so a record changed
	// without its mapping is noticed. A page without a view reports "---p", the state of the bare
	// reservation.
	std::string Permissions(std::uint32_t vaddr)
	{
		return MappingAt(FastmemAt(vaddr)).permissions;
	}

	using Fastmem = kvex::test::ReservedMemory;
} // namespace

TEST(FastmemCore, InitialisationLogsTheAreaAndInstallsTheHookOnce)
{
	LogCapture log;
	AssertionCapture assertions;
	// The second round shows that a release leaves nothing behind that would stop a fresh
	// reservation.
	for (int reservation = 0; reservation < 2; reservation++)
	{
		ASSERT_TRUE(ReserveEmulatorMemory()) << reservation;
		std::uint8_t* const base = reinterpret_cast<std::uint8_t*>(vtlbdata.fastmem_base);
		ASSERT_NE(base, nullptr);

		// The base is chosen at run time, so the expected line has to be built here. Its end is
		// inclusive, base + 0xffffffff, while the range searched below ends exclusively at base +
		// 0x100000000.
		char line[64];
		std::snprintf(line, sizeof(line), "Fastmem area: %p - %p", static_cast<void*>(base),
			static_cast<void*>(base + 0xffffffff));
		EXPECT_TRUE(log.contains(line)) << log.text();

		// One inaccessible 4 GB reservation, nothing mapped in it yet.
		const std::vector<kvex::test::ProcessMapping> area =
			MappingsOverlapping(vtlbdata.fastmem_base, vtlbdata.fastmem_base + 0x100000000);
		// Exactly one entry also means that the area is unbroken, because a page with other
		// permissions would split it into several mappings.
		ASSERT_EQ(area.size(), 1u);
		EXPECT_EQ(area[0].start, vtlbdata.fastmem_base);
		EXPECT_EQ(area[0].end - area[0].start, 0x100000000u);
		EXPECT_EQ(area[0].permissions, "---p");
		ReleaseEmulatorMemory();
	}

	// The second reservation went on with the handler the first installed: installing it again
	// would have been reported.
	EXPECT_EQ(assertions.count(), 0u);
	// With a null new action sigaction only reports the current one. The handler is still
	// installed here although the memory was released twice. SA_SIGINFO is what hands a handler
	// the faulting address, and SA_ONSTACK lets it run on an alternate signal stack.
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
		// Matched as a part of the log, so the second text can stop before the system's own error
		// description.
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
		// Both snapshots are taken before the attempt, so whatever it leaves open or mapped
		// appears as a difference afterwards.
		const std::size_t descriptors = OpenDescriptorCount();
		const std::vector<kvex::test::ProcessMapping> before = kvex::test::ProcessMappings();

		vtlb_FailInitStepForTest(c.step);
		EXPECT_FALSE(ReserveEmulatorMemory()) << c.report;
		// Put back at once, so that no forced failure can reach the next case or the real
		// reservation at the end.
		vtlb_FailInitStepForTest(FastmemInitStep::None);
		EXPECT_TRUE(log.contains(c.report)) << log.text();

		// The regions were mapped and the exports set before the failure; all of it is undone, so
		// that a failed open leaks nothing and the next one reserves afresh.
		ExpectNothingPointsIntoTheReservation();
		EXPECT_EQ(OpenDescriptorCount(), descriptors) << c.report;
		EXPECT_FALSE(kvex::test::MapsReservationFile()) << c.report;
		EXPECT_TRUE(kvex::test::NewLargeMappings(before).empty()) << c.report;
	}

	// After both undone attempts an ordinary reservation has to succeed in the same process.
	ASSERT_TRUE(ReserveEmulatorMemory());
	EXPECT_NE(vtlbdata.fastmem_base, 0u);
	ReleaseEmulatorMemory();
}

TEST_F(Fastmem, ViewsFollowTheirOffsetAndTheReverseMap)
{
	// Three page-aligned addresses in ascending order, the order in which the expected lists below
	// name them.
	constexpr std::uint32_t V1 = 0x00100000;
	constexpr std::uint32_t V2 = 0x20100000;
	constexpr std::uint32_t V3 = 0x70004000;

	vtlb_MapFastmemPage(V1, 0x2000, RW);
	EXPECT_EQ(vtlb_FastmemViewOffset(V1), 0x2000u);
	EXPECT_EQ(vtlb_FastmemViewsOf(0x2000), std::vector<std::uint32_t>{V1});
	EXPECT_EQ(Permissions(V1), "rw-s");
	// Offset 0x2000 plus 8 in EE RAM is byte 8 of the page at V1.
	EEmem[0x2008] = 0x11;
	EXPECT_EQ(FastmemAt(V1)[8], 0x11);
	// A store through the view lands in EE RAM.
	FastmemAt(V1)[9] = 0x22;
	EXPECT_EQ(EEmem[0x2009], 0x22);

	// Onto the offset it holds: nothing changes.
	vtlb_MapFastmemPage(V1 + 0x123, 0x2000, RW);
	// V1 + 0x123 is rounded down to its page, so this was a repeat of the first call. The list
	// must still name V1 once, not twice.
	EXPECT_EQ(vtlb_FastmemViewsOf(0x2000), std::vector<std::uint32_t>{V1});
	EXPECT_EQ(FastmemAt(V1)[8], 0x11);

	// Onto another offset: the view moves, and the reverse map lists the page only there.
	EEmem[0x3008] = 0x33;
	vtlb_MapFastmemPage(V1, 0x3000, RW);
	EXPECT_EQ(vtlb_FastmemViewOffset(V1), 0x3000u);
	// An entry left under 0x2000 would name a page that by now shows 0x3000.
	EXPECT_TRUE(vtlb_FastmemViewsOf(0x2000).empty());
	EXPECT_EQ(vtlb_FastmemViewsOf(0x3000), std::vector<std::uint32_t>{V1});
	EXPECT_EQ(FastmemAt(V1)[8], 0x33);

	// Two pages onto one guest page share it; each view has its own mode.
	vtlb_MapFastmemPage(V2, 0x3000, RW);
	vtlb_MapFastmemPage(V3, 0x3000, RO);
	EXPECT_EQ(vtlb_FastmemViewsOf(0x3000), (std::vector<std::uint32_t>{V1, V2, V3}));
	FastmemAt(V2)[8] = 0x44;
	EXPECT_EQ(FastmemAt(V1)[8], 0x44);
	EXPECT_EQ(FastmemAt(V3)[8], 0x44);
	// The protection belongs to the view and not to the guest page: V3 refuses stores, yet it
	// shows the 0x44 stored through V2.
	EXPECT_EQ(Permissions(V3), "r--s");

	// The last byte of the page selects the same page as its first, as 0x00100fff rounds down to
	// 0x00100000.
	vtlb_UnmapFastmemPage(V1 + 0xfff);
	EXPECT_EQ(vtlb_FastmemViewOffset(V1), NO_FASTMEM_VIEW);
	EXPECT_EQ(vtlb_FastmemViewsOf(0x3000), (std::vector<std::uint32_t>{V2, V3}));
	// The page goes back to the inaccessible reservation. It doesn't become a hole, which an
	// unrelated mapping could then fill.
	EXPECT_EQ(Permissions(V1), "---p");
	// Taking a view away leaves the guest memory as it was, and V2 and V3 go on showing it.
	EXPECT_EQ(EEmem[0x3008], 0x44);

	// A page without a view stays so.
	vtlb_UnmapFastmemPage(V1);
	EXPECT_EQ(vtlb_FastmemViewOffset(V1), NO_FASTMEM_VIEW);

	vtlb_UnmapAllFastmem();
	for (const std::uint32_t v : {V1, V2, V3})
	{
		EXPECT_EQ(vtlb_FastmemViewOffset(v), NO_FASTMEM_VIEW) << std::hex << v;
		EXPECT_EQ(Permissions(v), "---p") << std::hex << v;
	}
	EXPECT_TRUE(vtlb_FastmemViewsOf(0x3000).empty());

	// The area holds no view any more: one inaccessible range again.
	EXPECT_EQ(MappingsOverlapping(vtlbdata.fastmem_base, vtlbdata.fastmem_base + 0x100000000).size(), 1u);
}

TEST_F(Fastmem, ViewOfAnOffsetOutsideTheFileIsLoggedAndNotMade)
{
	// Each offset is refused on different grounds. 0x11d00000 lies above 0x11100000, where the
	// last region accepted in HostPointerToFileOffset ends (0x11000000 + 0x100000), 0x2001 is not
	// page-aligned, and NO_FASTMEM_VIEW is the value that stands for having no view.
	const std::uint32_t bad_offsets[] = {0x11d00000, 0x2001, NO_FASTMEM_VIEW};
	for (const std::uint32_t offset : bad_offsets)
	{
		LogCapture log;
		vtlb_MapFastmemPage(0x00300000, offset, RW);
		char line[80];
		std::snprintf(line, sizeof(line), "Failed to map vaddr 00300000 to mainmem offset %08X", offset);
		EXPECT_TRUE(log.contains(line)) << log.text();
		EXPECT_EQ(vtlb_FastmemViewOffset(0x00300000), NO_FASTMEM_VIEW);
		// For NO_FASTMEM_VIEW this also means that the reverse map must not answer with the pages
		// that have no view.
		EXPECT_TRUE(vtlb_FastmemViewsOf(offset).empty());
		EXPECT_EQ(Permissions(0x00300000), "---p");
	}

	// A failed move leaves the page empty rather than showing the old offset under the new name.
	vtlb_MapFastmemPage(0x00300000, 0x5000, RW);
	vtlb_MapFastmemPage(0x00300000, 0x11d00000, RW);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x00300000), NO_FASTMEM_VIEW);
	// The first call had listed the page under 0x5000, so the failed move has to remove that entry
	// as well as the view.
	EXPECT_TRUE(vtlb_FastmemViewsOf(0x5000).empty());
}

TEST_F(Fastmem, HostPointerToFileOffset)
{
	struct Case
	{
		const char* what;
		const void* host;
		// The file offset of the page holding the pointer, then the bytes from there to the end of
		// the mappable region; empty where the pointer can't be shown in fast memory.
		std::optional<std::pair<std::uint32_t, std::uint32_t>> offset_and_size;
	};
	int on_stack = 0;
	// The offset is rounded down to a page and the size is counted from there. EEmem + 0x1234567
	// gives offset 0x1234000 and size 0x8c04000 - 0x1234000 = 0x79d0000. The region runs on from
	// RAM through the scratchpad and the ROMs, so the last RAM page still has 0x8c04000 -
	// 0x7fff000 = 0xc05000 bytes. IOP RAM starts at 0x8f00000, which puts its last page at
	// 0x8f00000 + 0x7fff000 = 0x10eff000.
	const Case cases[] = {
		{"EE RAM start", EEmem, {{0x0, 0x8c04000}}},
		{"inside an EE RAM page", EEmem + 0x1234567, {{0x1234000, 0x8c04000 - 0x1234000}}},
		{"last EE RAM page", EEmem + 0x7fff000, {{0x7fff000, 0xc05000}}},
		{"scratchpad", EEmem + 0x8000000, {{0x8000000, 0xc04000}}},
		{"BIOS ROM", EEmem + 0x8004000, {{0x8004000, 0xc00000}}},
		{"ROM1", EEmem + 0x8404000, {{0x8404000, 0x800000}}},
		{"last page of ROM2", EEmem + 0x8c03fff, {{0x8c03000, 0x1000}}},
		{"blank read page", EEmem + 0x8c04000, std::nullopt},
		{"spare end of the EE block", EEmem + 0x8e04000, std::nullopt},
		{"IOP RAM", IOPmem, {{0x8f00000, 0x8000000}}},
		{"last page of the IOP RAM area", IOPmem + 0x7fff000, {{0x10eff000, 0x1000}}},
		{"IOP 0x1f000000 area", IOPmem + 0x8000000, std::nullopt},
		{"VU0 micro memory", VUmem, {{0x11000000, 0x100000}}},
		{"VU1 data memory", VUmem + 0x6000, {{0x11006000, 0xfa000}}},
		{"VTLB virtual map", EEmem + 0x11100000, std::nullopt},
		{"code region", MemCodeRegionOffsetToPtr(0), std::nullopt},
		{"the stack", &on_stack, std::nullopt},
		{"null", nullptr, std::nullopt},
	};
	for (const Case& c : cases)
	{
		const std::optional<MainMemPage> page = vtlb_HostPtrToMainMemOffset(c.host);
		// This has to stop the test on a mismatch, because the lines below read both optionals
		// after looking at just one of them.
		ASSERT_EQ(page.has_value(), c.offset_and_size.has_value()) << c.what;
		if (!page)
			continue;
		EXPECT_EQ(page->offset, c.offset_and_size->first) << c.what;
		EXPECT_EQ(page->mappable_size, c.offset_and_size->second) << c.what;
		// ROM rows are expected to be writable as well; the mode does not tell ROM from RAM.
		EXPECT_TRUE(page->mode.read && page->mode.write) << c.what;
		EXPECT_FALSE(page->mode.execute) << c.what;
	}

	// The offset found for a host page shows that page in fast memory.
	const std::optional<MainMemPage> vu1 = vtlb_HostPtrToMainMemOffset(vu1Regs.dataMem);
	ASSERT_TRUE(vu1);
	vtlb_MapFastmemPage(0x11006000, vu1->offset, vu1->mode);
	FastmemAt(0x11006000)[5] = 0x77;
	EXPECT_EQ(vu1Regs.dataMem[5], 0x77);
}

TEST(FastmemCore, NothingBeforeInitialisationOrAfterShutdown)
{
	LogCapture log;
	// With no area reserved, mapping has to fail with a log line, and the unmapping and lookup
	// calls below have to return without touching memory.
	vtlb_MapFastmemPage(0x00100000, 0x1000, RW);
	EXPECT_TRUE(log.contains("Failed to map vaddr 00100000 to mainmem offset 00001000")) << log.text();
	EXPECT_EQ(vtlb_FastmemViewOffset(0x00100000), NO_FASTMEM_VIEW);
	vtlb_UnmapFastmemPage(0x00100000);
	vtlb_UnmapAllFastmem();
	EXPECT_FALSE(vtlb_HostPtrToMainMemOffset(EEmem));

	// Views still there at release go with the area.
	ASSERT_TRUE(ReserveEmulatorMemory());
	vtlb_MapFastmemPage(0x00100000, 0x1000, RW);
	// Kept from before the release so that the same range can be inspected afterwards.
	const std::uintptr_t base = vtlbdata.fastmem_base;
	ReleaseEmulatorMemory();
	EXPECT_EQ(vtlb_FastmemViewOffset(0x00100000), NO_FASTMEM_VIEW);
	EXPECT_TRUE(vtlb_FastmemViewsOf(0x1000).empty());
	// Unlike vtlb_UnmapAllFastmem, which leaves one inaccessible range, a release gives up the
	// reservation itself.
	EXPECT_TRUE(MappingsOverlapping(base, base + 0x100000000).empty());
}

namespace
{
	// Accesses that the fault hook has no ground to accept: two at area pages without a view, one
	// at EE RAM made read-only behind the vtlb's back, and one at a page in neither area.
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
		// An ordinary exit with code 3 can't be taken for the expected signal, so a failed
		// reservation fails the test.
		if (!ReserveEmulatorMemory())
			return 3;

		switch (access)
		{
			case Access::ReadEmptyFastmemPage:
				// Nothing was mapped after the reservation, so this page has no view and the load
				// faults. The volatile access keeps the compiler from dropping it.
				return *reinterpret_cast<volatile std::uint8_t*>(vtlbdata.fastmem_base + 0x00100000);
			case Access::WriteEmptyFastmemPage:
				*reinterpret_cast<volatile std::uint8_t*>(vtlbdata.fastmem_base + 0x80001234) = 1;
				// Reached only if the store did not end the process; the code then shows up as a
				// normal exit.
				return 4;
			case Access::WriteReadOnlyEERamPage:
				// Read-only, but not a code page that the vtlb protected.
				mprotect(EEmem + 0x5000, HOST_PAGE, PROT_READ);
				*reinterpret_cast<volatile std::uint8_t*>(EEmem + 0x5010) = 1;
				return 4;
			case Access::ReadOutsideBothAreas:
			{
				// An inaccessible page mapped for this purpose is certain to fault and belongs to
				// nobody else, which a made-up address could not promise.
				void* page = mmap(nullptr, HOST_PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
	// Each access gets a process of its own since it is meant to kill it. If FaultingAccess does
	// return, std::_Exit makes that a normal exit, which KilledBySignal rejects.
	for (const Access access : accesses)
		EXPECT_EXIT(std::_Exit(FaultingAccess(access)), testing::KilledBySignal(SIGSEGV), "") << static_cast<int>(access);
}

namespace
{
	// The fast-memory side of the vtlb's mappings, with fast memory in use.
	class FastmemMapping : public kvex::test::VtlbTest
	{
	protected:
		void SetUp() override
		{
			VtlbTest::SetUp();
			// This must follow the base SetUp, which switches fast memory off and resets the
			// tables.
			UseFastmem(true);
		}
	};
} // namespace

TEST_F(FastmemMapping, DirectPagesGetViewsAndOtherPagesNone)
{
	// Null callbacks will do, because these tests map the handler's page but never access it
	// through the vtlb.
	const vtlbHandler id = vtlb_CreateHandler(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr);
	vtlb_MapPhysicalToHandler(id, 0x10000000, 0x1000);
	MapRam(0x80000000, 0, 0x4000);
	vtlb_MapVirtualRange(0x00000000, 0, 0x4000);
	// Three virtual pages that are mapped but have no host memory directly behind them: a handler
	// page, a physical address at the 512 MB limit, and a physical page that nothing was mapped
	// to.
	vtlb_MapVirtualRange(0xb0000000, 0x10000000, 0x1000);
	vtlb_MapVirtualRange(0x70000000, 0x20000000, 0x1000);
	vtlb_MapVirtualRange(0x50000000, 0x1e000000, 0x1000);

	// A store at base + EE address lands in EE RAM, through either segment.
	*reinterpret_cast<volatile std::uint32_t*>(FastmemAt(0x80001010)) = 0x12345678;
	EXPECT_EQ(vtlb_ReadVirtual32(0x00001010), 0x12345678u);
	FastmemAt(0x00003fff)[0] = 0x9a;
	EXPECT_EQ(EEmem[0x3fff], 0x9a);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80002000), 0x2000u);
	// The list is in address order and not in mapping order, as 0x80002000 was mapped first.
	EXPECT_EQ(vtlb_FastmemViewsOf(0x2000), (std::vector<std::uint32_t>{0x00002000, 0x80002000}));

	// 0x40000000 was never mapped at all; the other three are the pages mapped above without
	// memory.
	for (const std::uint32_t empty : {0xb0000000u, 0x70000000u, 0x50000000u, 0x40000000u})
	{
		EXPECT_EQ(vtlb_FastmemViewOffset(empty), NO_FASTMEM_VIEW) << std::hex << empty;
		EXPECT_EQ(Permissions(empty), "---p") << std::hex << empty;
	}

	// A page remapped onto a handler loses its view; unmapping and the reset drop views too.
	vtlb_MapVirtualRange(0x80003000, 0x10000000, 0x1000);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80003000), NO_FASTMEM_VIEW);
	vtlb_UnmapVirtualRange(0x80000000, 0x1000);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80000000), NO_FASTMEM_VIEW);
	// The unmapped range was 0x1000 bytes, so the next page keeps its view.
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80001000), 0x1000u);
	vtlb_UnmapPage(0x80001000);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80001000), NO_FASTMEM_VIEW);
	vtlb_MapPage(0x80001000, 0x3000);
	// The view follows the new physical page, 0x3000, and not the 0x1000 this address showed
	// before.
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80001000), 0x3000u);
	vtlb_ResetTables();
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80001000), NO_FASTMEM_VIEW);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x00002000), NO_FASTMEM_VIEW);
	EXPECT_EQ(MappingsOverlapping(vtlbdata.fastmem_base, vtlbdata.fastmem_base + 0x100000000).size(), 1u);
}

TEST_F(FastmemMapping, NoViewsWhileFastMemoryIsNotInUse)
{
	struct Case
	{
		bool recompiler;
		bool fastmem;
	};
	// Fast memory needs both switches, and each case leaves one of them off.
	for (const Case c : {Case{true, false}, Case{false, true}})
	{
		CurrentConfig.Cpu.Recompiler.EnableEE = c.recompiler;
		CurrentConfig.Cpu.Recompiler.EnableFastmem = c.fastmem;
		EXPECT_FALSE(vtlb_IsFastmemInUse());
		MapRam(0x80000000, 0, 0x2000);
		vtlb_MapVirtualBuffer(0x70000000, EEmem + 0x8000000, 0x4000);
		EXPECT_EQ(vtlb_FastmemViewOffset(0x80000000), NO_FASTMEM_VIEW);
		EXPECT_EQ(vtlb_FastmemViewOffset(0x70000000), NO_FASTMEM_VIEW);
		// The vtlb itself still maps them.
		EXPECT_EQ(vtlb_PhysToHostPtr(0x1000), EEmem + 0x1000);
		EEmem[0x8000010] = 0x42;
		// Byte 0x10 of the buffer, reached through the vtlb's own map, which doesn't depend on a
		// view.
		EXPECT_EQ(vtlb_ReadVirtual8(0x70000010), 0x42);
	}
}

TEST_F(FastmemMapping, ScratchpadBufferGetsItsFourViews)
{
	std::uint8_t* const scratchpad = EEmem + 0x8000000;
	// The second address is arbitrary: the views depend on the buffer being the scratchpad, not on
	// where the guest sees it.
	for (const std::uint32_t vaddr : {0x70000000u, 0x12340000u})
	{
		vtlb_MapVirtualBuffer(vaddr, scratchpad, 0x4000);
		for (std::uint32_t k = 0; k < 4; k++)
		{
			// The offsets advance with the pages, up to 0x8000000 + 3 * 0x1000 = 0x8003000 for the
			// last.
			EXPECT_EQ(vtlb_FastmemViewOffset(vaddr + k * 0x1000), 0x8000000u + k * 0x1000) << std::hex << vaddr;
			EXPECT_EQ(Permissions(vaddr + k * 0x1000), "rw-s");
		}
		// The stored byte is the top byte of the address, 0x70 and then 0x12, so the second round
		// can't pass on what the first one left.
		FastmemAt(vaddr + 0x3ffc)[0] = static_cast<std::uint8_t>(vaddr >> 24);
		EXPECT_EQ(scratchpad[0x3ffc], vaddr >> 24);
		EXPECT_EQ(vtlb_ReadVirtual8(vaddr + 0x3ffc), vaddr >> 24);
	}

	// Any other buffer is mapped without views, and takes the views away from its pages.
	std::uint8_t* const other = EEmem + 0x100000;
	// This buffer lies in EE RAM, which can be shown in fast memory, so the missing views come
	// from it not being the scratchpad.
	vtlb_MapVirtualBuffer(0x70000000, other, 0x2000);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x70000000), NO_FASTMEM_VIEW);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x70001000), NO_FASTMEM_VIEW);
	// Only two pages were remapped, so the third still shows the scratchpad.
	EXPECT_EQ(vtlb_FastmemViewOffset(0x70002000), 0x8002000u);
	other[0x1234] = 0x77;
	EXPECT_EQ(vtlb_ReadVirtual8(0x70001234), 0x77);
}

TEST_F(FastmemMapping, RomPagesGetWritableViews)
{
	struct Rom
	{
		const char* what;
		std::uint32_t offset;
		std::uint32_t paddr;
		std::uint32_t vaddr;
	};
	// The offsets are those of the ROM rows in HostPointerToFileOffset, and each vaddr is its
	// paddr plus 0xa0000000.
	const Rom roms[] = {
		{"BIOS ROM", 0x8004000, 0x1fc00000, 0xbfc00000},
		{"ROM1", 0x8404000, 0x1e000000, 0xbe000000},
		{"ROM2", 0x8804000, 0x1e400000, 0xbe400000},
	};
	for (const Rom& rom : roms)
	{
		vtlb_MapPhysicalBlock(EEmem + rom.offset, rom.paddr, 0x400000);
		vtlb_MapVirtualRange(rom.vaddr, rom.paddr, 0x2000);
		// The second page is checked so that an offset stuck at the start of the ROM would fail:
		// for the BIOS ROM it must be 0x8004000 + 0x1000 = 0x8005000.
		EXPECT_EQ(vtlb_FastmemViewOffset(rom.vaddr + 0x1000), rom.offset + 0x1000) << rom.what;
		EXPECT_EQ(Permissions(rom.vaddr + 0x1000), "rw-s") << rom.what;
		EEmem[rom.offset + 0x1010] = 0x3c;
		EXPECT_EQ(FastmemAt(rom.vaddr + 0x1010)[0], 0x3c) << rom.what;
	}
}

TEST_F(FastmemMapping, ResetFastmemRebuildsTheViewsFromTheVirtualMap)
{
	MapRam(0x80000000, 0, 0x3000);
	vtlb_MapVirtualRange(0x00100000, 0x2000, 0x1000);
	vtlb_MapVirtualRange(0x70000000, 0x20000000, 0x1000);
	vtlb_MapVirtualBuffer(0x60000000, EEmem + 0x8000000, 0x4000);
	// No code runs at 0x1000; it is merely the key under which the fault below finds the record.
	// That fault makes the PC 0x00100000 a remembered one, which the reset must forget.
	vtlb_AddBackpatchRecord(0x1000, 5, 0x00100000, 0, 0, 0, 1, 32, false, true, false);
	ASSERT_TRUE(vtlb_OnFastmemFault(reinterpret_cast<void*>(0x1000), FastmemAt(0x70000000), false) == 0);
	ASSERT_TRUE(vtlb_IsFaultingPc(0x00100000));

	// Views that went missing (or were never made) come back for every direct page; nothing else.
	vtlb_UnmapAllFastmem();
	// A view with no virtual mapping behind it, which the rebuild has to drop and not carry over.
	vtlb_MapFastmemPage(0x40000000, 0x5000, RW);
	LogCapture log;
	vtlb_ResetFastmem();
	EXPECT_TRUE(log.contains("Resetting fastmem mappings...")) << log.text();
	// 0x80002000 and 0x00100000 both show offset 0x2000, so the rebuild has to restore more than
	// one view of the same guest page.
	const std::pair<std::uint32_t, std::uint32_t> views[] = {
		{0x80000000, 0x0000}, {0x80001000, 0x1000}, {0x80002000, 0x2000}, {0x00100000, 0x2000}};
	for (const auto& [vaddr, offset] : views)
		EXPECT_EQ(vtlb_FastmemViewOffset(vaddr), offset) << std::hex << vaddr;
	for (std::uint32_t k = 0; k < 4; k++)
		EXPECT_EQ(vtlb_FastmemViewOffset(0x60000000 + k * 0x1000), 0x8000000u + k * 0x1000);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x70000000), NO_FASTMEM_VIEW);
	EXPECT_EQ(vtlb_FastmemViewOffset(0x40000000), NO_FASTMEM_VIEW);
	// The first page past the mapped 0x3000 bytes.
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80003000), NO_FASTMEM_VIEW);
	// The records are gone with the views.
	EXPECT_FALSE(vtlb_IsFaultingPc(0x00100000));

	// Switched off, a reset only drops; the clear drops too.
	CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
	vtlb_ResetFastmem();
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80000000), NO_FASTMEM_VIEW);
	CurrentConfig.Cpu.Recompiler.EnableFastmem = true;
	vtlb_ResetFastmem();
	// The virtual map outlived the reset with fast memory off, so the views return without mapping
	// anything again. Offset 0 is a real view here, distinct from NO_FASTMEM_VIEW.
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80000000), 0u);
	// This drops the views although fast memory is still switched on, which vtlb_ResetFastmem
	// would not do.
	vtlb_ClearFastmem();
	EXPECT_EQ(vtlb_FastmemViewOffset(0x80000000), NO_FASTMEM_VIEW);
	EXPECT_EQ(MappingsOverlapping(vtlbdata.fastmem_base, vtlbdata.fastmem_base + 0x100000000).size(), 1u);
}

TEST_F(FastmemMapping, ProtectionReachesEveryViewOfThePhysicalRange)
{
	MapRam(0x80000000, 0, 0x4000);
	vtlb_MapVirtualRange(0x00000000, 0, 0x4000);
	vtlb_MapVirtualRange(0x20000000, 0x1000, 0x1000);

	// The range is physical, 0x1000 to 0x2fff. Page 0x1000 has three views and page 0x2000 has
	// two, which makes the five addresses checked next.
	vtlb_UpdateFastmemProtection(0x1000, 0x2000, RO);
	for (const std::uint32_t vaddr : {0x80001000u, 0x00001000u, 0x20000000u, 0x80002000u, 0x00002000u})
		EXPECT_EQ(Permissions(vaddr), "r--s") << std::hex << vaddr;
	// The neighbours on both sides of the range keep their mode.
	for (const std::uint32_t vaddr : {0x80000000u, 0x80003000u, 0x00003000u})
		EXPECT_EQ(Permissions(vaddr), "rw-s") << std::hex << vaddr;
	// EE RAM itself is left alone.
	EXPECT_EQ(MappingAt(EEmem + 0x1000).permissions, "rw-s");

	// Not for a handler page, beyond 512 MB, or while fast memory is not in use.
	vtlb_UpdateFastmemProtection(0x20001000, 0x1000, RW);
	vtlb_UpdateFastmemProtection(0x10000000, 0x1000, RW);
	CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
	vtlb_UpdateFastmemProtection(0x1000, 0x1000, RW);
	// The calls above asked for RW and must have changed nothing. 0x20001000 cut down to 512 MB
	// would be 0x1000, so an address that wrapped round would show here as "rw-s".
	EXPECT_EQ(Permissions(0x80001000), "r--s");
	CurrentConfig.Cpu.Recompiler.EnableFastmem = true;
	vtlb_UpdateFastmemProtection(0x1000, 0x2000, RW);
	EXPECT_EQ(Permissions(0x20000000), "rw-s");
	EXPECT_EQ(Permissions(0x80002000), "rw-s");
}
