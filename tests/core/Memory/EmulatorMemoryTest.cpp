/*
 * Checks the process-wide host memory reservation: where its blocks lie, how they are mapped, and
 * what is left after a release or a failed attempt. Each test calls ReserveEmulatorMemory, or has
 * the ReservedMemory fixture call it, then reads the exported pointers, the process mappings, the
 * descriptor count and the captured log. That state is global, so each successful reservation has
 * to be paired with ReleaseEmulatorMemory before the next test starts. Offsets are written as
 * literals here, so a layout change must be repeated in this file.
 */
#include "core/Memory/EmulatorMemory.h"

#include "core/IOP/IopMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/vtlb.h"
#include "core/VU/VUMemory.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "ProcessMappings.h"
#include "ReservedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using kvex::test::AssertionCapture;
using kvex::test::ExpectNothingPointsIntoTheReservation;
using kvex::test::LogCapture;
using kvex::test::MappingAt;
using kvex::test::MappingsOverlapping;
using kvex::test::MapsReservationFile;
using kvex::test::NewLargeMappings;
using kvex::test::OpenDescriptorCount;
using kvex::test::ProcessMapping;
using kvex::test::ProcessMappings;
using kvex::test::ReservedMemory;

namespace
{
	constexpr std::size_t PAGE = 4096;
	// The data region and the code region lie back to back: 0x11d00000 + 0x13100000 = 0x24e00000.
	constexpr std::size_t RESERVATION_SIZE = 0x24e00000;
	constexpr std::size_t DATA_SIZE = 0x11d00000;
	// 4 GB, the span of a 32-bit address. It is larger than the whole reservation, so this range
	// is checked separately on release.
	constexpr std::size_t FASTMEM_SIZE = 0x100000000;
} // namespace

TEST(EmulatorMemory, ReservationPointsEveryUnitAtItsBlockAndLogsTheLayout)
{
	// The capture has to exist before the reservation, because the first line compared below is
	// logged while reserving.
	LogCapture log;
	ASSERT_TRUE(ReserveEmulatorMemory());

	std::uint8_t* const data = EEmem;
	std::uint8_t* const code = data + DATA_SIZE;
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(IOPmem, data + 0x8f00000);
	EXPECT_EQ(VUmem, data + 0x11000000);
	EXPECT_EQ(MemDataRegionOffsetToPtr(0x1234), data + 0x1234);
	EXPECT_EQ(MemCodeRegionOffsetToPtr(0x4000000), code + 0x4000000);
	EXPECT_EQ(reinterpret_cast<std::uint8_t*>(vtlbdata.vmap), data + 0x11100000);

	EXPECT_EQ(IopMemory::Block(), IOPmem);
	IopMemory::LookupTables* const tables = IopMemory::Tables();
	ASSERT_NE(tables, nullptr);
	EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tables) % 16, 0u);
	EXPECT_TRUE(std::all_of(std::begin(tables->read), std::end(tables->read), [](std::uintptr_t e) { return e == 0; }));
	EXPECT_TRUE(std::all_of(std::begin(tables->write), std::end(tables->write), [](std::uintptr_t e) { return e == 0; }));
	// VU0 takes 0x1000 bytes of micro memory and 0x1000 of data, so VU1 starts at 0x2000; its
	// 0x4000 bytes of micro memory put its data at 0x6000.
	EXPECT_EQ(vu0Regs.microMem, VUmem);
	EXPECT_EQ(vu0Regs.dataMem, VUmem + 0x1000);
	EXPECT_EQ(vu1Regs.microMem, VUmem + 0x2000);
	EXPECT_EQ(vu1Regs.dataMem, VUmem + 0x6000);

	struct LoggedBlock
	{
		const char* name;
		std::uint8_t* start;
		std::size_t size;
		const char* size_text;
	};
	// Entries stand in the order they are logged, which is not address order: the VIF0 and VIF1
	// caches at 0x6000000 and 0x6800000 come after the micro VU caches at 0x7000000 and 0xb000000.
	// Sizes count in units of 0x100000, so 0x8f00000 gives 143mb.
	const LoggedBlock blocks[] = {
		{"EE Main Memory", data, 0x8f00000, "[143mb]"},
		{"IOP Main Memory", data + 0x8f00000, 0x8100000, "[129mb]"},
		{"VU0/1 On-Chip Memory", data + 0x11000000, 0x100000, "[1mb]"},
		{"VTLB Virtual Map", data + 0x11100000, 0x800000, "[8mb]"},
		{"VTLB Address Map", data + 0x11900000, 0x400000, "[4mb]"},
		{"R5900 Recompiler Cache", code, 0x4000000, "[64mb]"},
		{"R3000A Recompiler Cache", code + 0x4000000, 0x2000000, "[32mb]"},
		{"Micro VU0 Recompiler Cache", code + 0x7000000, 0x4000000, "[64mb]"},
		{"Micro VU1 Recompiler Cache", code + 0xb000000, 0x4000000, "[64mb]"},
		{"VIF0 Unpack Recompiler Cache", code + 0x6000000, 0x800000, "[8mb]"},
		{"VIF1 Unpack Recompiler Cache", code + 0x6800000, 0x800000, "[8mb]"},
		{"VIF Unpack Recompiler Cache", code + 0xf000000, 0x100000, "[1mb]"},
		{"GS Software Renderer", code + 0xf100000, 0x4000000, "[64mb]"},
	};
	std::vector<std::string> expected = {"Allocating host memory for virtual systems..."};
	for (const LoggedBlock& b : blocks)
	{
		char line[160];
		// The second address is exclusive, one past the block's last byte. The longest line is 85
		// characters, well inside the buffer.
		std::snprintf(line, sizeof(line), "  %-32s @ 0x%016llX -> 0x%016llX %s", b.name,
			static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(b.start)),
			static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(b.start + b.size)), b.size_text);
		expected.push_back(line);
	}
	const std::vector<std::string> lines = log.lines();
	// Stops the test before the iterator arithmetic below could run past the end of a shorter log.
	// Further lines after the expected ones are allowed.
	ASSERT_GE(lines.size(), expected.size());
	EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);

	ReleaseEmulatorMemory();
	EXPECT_EQ(log.lines().back(), "Releasing host memory for virtual systems...");
	ExpectNothingPointsIntoTheReservation();
}

TEST_F(ReservedMemory, DataRegionIsTheSharedFileAndCodeRegionRuns)
{
	// The data region is a shared view of the named file, the code region private and executable,
	// and nothing else of the reservation is accessible.
	const ProcessMapping data = MappingAt(EEmem);
	EXPECT_EQ(data.permissions, "rw-s");
	// Only the start of the name is compared, since the kernel adds a suffix to the names of memfd
	// mappings.
	EXPECT_EQ(data.name.find("/memfd:olvix_" + std::to_string(getpid())), 0u) << data.name;
	EXPECT_EQ(MappingAt(EEmem + DATA_SIZE - 1).name, data.name);
	EXPECT_EQ(MappingAt(MemCodeRegionOffsetToPtr(0)).permissions, "rwxp");
	EXPECT_EQ(MappingAt(MemCodeRegionOffsetToPtr(0x13100000 - 1)).permissions, "rwxp");

	// Fresh pages read zero: the first and last page of every block.
	const MemoryLayout::Block blocks[] = {MemoryLayout::EE_RAM, MemoryLayout::EE_SCRATCHPAD, MemoryLayout::EE_BIOS_ROM,
		MemoryLayout::EE_BLANK_WRITE, MemoryLayout::IOP_MEMORY, MemoryLayout::VU_MEMORY, MemoryLayout::VTLB_VIRTUAL_MAP,
		MemoryLayout::VTLB_ADDRESS_MAP};
	static const std::uint8_t zero[PAGE] = {};
	for (const MemoryLayout::Block& b : blocks)
	{
		// These zero checks must run before the writes further down, which dirty some of the same
		// blocks.
		EXPECT_EQ(std::memcmp(MemDataRegionOffsetToPtr(b.offset), zero, PAGE), 0) << std::hex << b.offset;
		EXPECT_EQ(std::memcmp(MemDataRegionOffsetToPtr(b.end() - PAGE), zero, PAGE), 0) << std::hex << b.offset;
	}
	EXPECT_EQ(std::memcmp(MemCodeRegionOffsetToPtr(0x13100000 - PAGE), zero, PAGE), 0);

	// Bytes written through the exports are the file's bytes, seen through a second view, and the
	// other way round.
	struct Case
	{
		const char* what;
		std::uint8_t* at;
	};
	const Case cases[] = {
		{"EE RAM", EEmem + 0x1234},
		{"scratchpad", EEmem + 0x8000010},
		{"IOP RAM", IOPmem + 0x1ffff},
		{"VU1 data memory", VUmem + 0x6000 + 0x3fff},
	};
	for (const Case& c : cases)
	{
		const std::size_t offset = c.at - EEmem;
		// mmap takes only page-aligned file offsets, so the page is mapped and the remainder added
		// back. For the VU1 case the offset is 0x11009fff, giving page 0x11009000 and byte 0xfff
		// within it.
		const std::size_t page_offset = offset & ~(PAGE - 1);
		void* view = mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, MemSharedFileHandle(), page_offset);
		ASSERT_NE(view, MAP_FAILED) << c.what;
		// The compiler cannot tell that two addresses reach one byte; volatile forces a real load
		// and store through the second view.
		volatile std::uint8_t* second = static_cast<std::uint8_t*>(view) + (offset - page_offset);

		*c.at = 0x5a;
		EXPECT_EQ(*second, 0x5a) << c.what;
		*second = 0xc3;
		EXPECT_EQ(*c.at, 0xc3) << c.what;
		munmap(view, PAGE);
	}

	// mov eax, 42; ret
	const std::uint8_t function[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};
	// Offset 0 starts the R5900 cache and 0xf100000 the GS renderer's block, the first and last
	// blocks of the code region.
	for (const std::size_t offset : {std::size_t{0}, std::size_t{0xf100000}})
	{
		std::uint8_t* const code = MemCodeRegionOffsetToPtr(offset);
		std::memcpy(code, function, sizeof(function));
		// Freshly written instructions must be made visible to instruction fetch before they are
		// called.
		__builtin___clear_cache(reinterpret_cast<char*>(code), reinterpret_cast<char*>(code + sizeof(function)));
		EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42) << std::hex << offset;
	}
}

TEST(EmulatorMemory, ReleaseLeavesNothingAndReservingAgainStartsFresh)
{
	const std::size_t descriptors = OpenDescriptorCount();

	ASSERT_TRUE(ReserveEmulatorMemory());
	// Kept as integers, because the release nulls the globals and the old ranges are still needed
	// for the mapping checks.
	const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(EEmem);
	const std::uintptr_t fastmem = vtlbdata.fastmem_base;
	ASSERT_NE(fastmem, 0u);
	// Nonzero marks in both regions, so that reading zero after the second reservation proves the
	// old contents are gone.
	EEmem[0] = 1;
	IOPmem[0] = 2;
	*MemCodeRegionOffsetToPtr(0) = 3;
	// The one extra descriptor is the shared memory file's.
	EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);

	// Reserving again without a release is a programming error that keeps what is there.
	{
		// Records the assertion the second call raises, so its text can be compared. The text
		// states the condition that was expected to hold.
		AssertionCapture assertions;
		EXPECT_TRUE(ReserveEmulatorMemory());
		EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Host memory is not reserved"});
		EXPECT_EQ(reinterpret_cast<std::uintptr_t>(EEmem), base);
		EXPECT_EQ(EEmem[0], 1);
		EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
	}

	ReleaseEmulatorMemory();
	ExpectNothingPointsIntoTheReservation();
	EXPECT_TRUE(MappingsOverlapping(base, base + RESERVATION_SIZE).empty());
	EXPECT_TRUE(MappingsOverlapping(fastmem, fastmem + FASTMEM_SIZE).empty());
	EXPECT_FALSE(MapsReservationFile());
	EXPECT_EQ(OpenDescriptorCount(), descriptors);

	// The new base may differ from the old one, so only offsets relative to EEmem are compared.
	ASSERT_TRUE(ReserveEmulatorMemory());
	ASSERT_NE(EEmem, nullptr);
	EXPECT_EQ(IOPmem, EEmem + 0x8f00000);
	EXPECT_EQ(VUmem, EEmem + 0x11000000);
	EXPECT_EQ(EEmem[0], 0);
	EXPECT_EQ(IOPmem[0], 0);
	EXPECT_EQ(*MemCodeRegionOffsetToPtr(0), 0);
	ReleaseEmulatorMemory();
	EXPECT_EQ(OpenDescriptorCount(), descriptors);
	EXPECT_FALSE(MapsReservationFile());
}

// Makes each reservation step fail in turn and expects the matching report, a false return and a
// process left as it was.
TEST(EmulatorMemory, FailedStepReportsAndLeavesNothingBehind)
{
	struct Case
	{
		ReservationStep step;
		const char* report;
	};
	const Case cases[] = {
		{ReservationStep::SharedMemoryFile, "ReportErrorAsync: Error: Failed to create shared memory file."},
		{ReservationStep::Area, "ReportErrorAsync: Error: Failed to map main memory."},
		{ReservationStep::DataRegion, "ReportErrorAsync: Error: Failed to map data memory."},
		{ReservationStep::CodeRegion, "ReportErrorAsync: Error: Failed to allocate code memory."},
	};
	for (const Case& c : cases)
	{
		// A new capture for each case, so a report from an earlier case cannot satisfy this one.
		LogCapture log;
		const std::size_t descriptors = OpenDescriptorCount();
		// A failed attempt leaves no base address to look up, so leaks are found by comparing with
		// this snapshot. The data region (285 MB) and the code region (305 MB) are both far above
		// the 16 MB threshold.
		const std::vector<ProcessMapping> before = ProcessMappings();

		FailReservationStepForTest(c.step);
		EXPECT_FALSE(ReserveEmulatorMemory()) << c.report;
		// The injected failure is cleared at once; left set, it could make the final reservation
		// fail too.
		FailReservationStepForTest(ReservationStep::None);

		EXPECT_TRUE(log.contains(c.report)) << log.text();
		ExpectNothingPointsIntoTheReservation();
		EXPECT_EQ(OpenDescriptorCount(), descriptors) << c.report;
		EXPECT_FALSE(MapsReservationFile()) << c.report;
		EXPECT_TRUE(NewLargeMappings(before).empty()) << c.report;
	}

	// The failures changed nothing that a later reservation needs.
	ASSERT_TRUE(ReserveEmulatorMemory());
	EXPECT_NE(EEmem, nullptr);
	ReleaseEmulatorMemory();
}
