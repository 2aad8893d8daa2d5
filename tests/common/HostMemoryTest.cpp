/*
 * Checks named shared memory, page protection and an address area in which views are mapped and
 * unmapped page by page. A typical test creates an area, maps private memory or a section into it,
 * and compares the outcome with two witnesses: the area's own record of free ranges, read by
 * FreeRanges, and the kernel's list of mappings, read by PermissionsAt. Views are unmapped before
 * their area goes out of scope, because destroying an area with a live mapping raises an
 * assertion, which one test provokes on purpose.
 */
#include "common/HostMemory.h"

#include "AssertionCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	constexpr std::size_t PAGE = SharedMemoryMappingArea::PAGE_SIZE;
	// The fields are read, write and execute, in that order.
	constexpr HostMemory::PageProtection RW = {1, 1, 0};
	constexpr HostMemory::PageProtection RO = {1, 0, 0};

	using Range = std::pair<std::size_t, std::size_t>; // in pages

	// The permissions ("rwxp", "---p"...) of the mapping holding the address, from the kernel's
	// own list; empty when nothing is mapped there.
	std::string PermissionsAt(const void* address)
	{
		const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(address);
		std::ifstream maps("/proc/self/maps");
		std::string line;
		while (std::getline(maps, line))
		{
			std::uintptr_t start, end;
			char perms[8] = {};
			// The end address is exclusive, so an address equal to it belongs to the next mapping.
			// The width 7 leaves room for the terminator in perms.
			if (std::sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, perms) == 3 && a >= start && a < end)
				return perms;
		}
		return {};
	}

	// All free ranges of the area, in pages, as the placeholder look-up reports them page by
	// page.
	std::vector<Range> FreeRanges(const SharedMemoryMappingArea& area)
	{
		std::vector<Range> ranges;
		// Asks once per page. In a 16-page area with pages 4 to 7 mapped, pages 0 to 3 report {0,
		// 4}, 4 to 7 report nothing and 8 to 15 report {8, 16}.
		for (std::size_t offset = 0; offset < area.GetSize(); offset += PAGE)
		{
			const auto r = area.FindPlaceholder(offset);
			if (!r)
				continue;
			// A reported range must contain the offset that was asked for.
			EXPECT_LE(r->start, offset);
			EXPECT_GT(r->end, offset);
			const Range pages{r->start / PAGE, r->end / PAGE};
			// Offsets rise, so comparing with the last entry is enough to drop repeats. Two ranges
			// that touch but were not merged stay two entries, which lets the merge test notice
			// them.
			if (ranges.empty() || ranges.back() != pages)
				ranges.push_back(pages);
		}
		return ranges;
	}

	std::uint8_t* At(SharedMemoryMappingArea& area, std::size_t page)
	{
		return area.BasePointer() + page * PAGE;
	}

	// Holds a shared memory file for the length of a test. Creation can fail, so tests compare
	// handle() with NO_SHARED_MEMORY before use. Declared before the area, it is destroyed after
	// it.
	class Section
	{
	public:
		explicit Section(std::size_t size)
			: m_handle(HostMemory::CreateSharedMemoryFile(HostMemory::MappingNameFor("kvex_test").c_str(), size))
		{
		}
		~Section() { HostMemory::DestroySharedMemoryFile(m_handle); }
		HostMemory::SharedMemoryHandle handle() const { return m_handle; }

	private:
		HostMemory::SharedMemoryHandle m_handle;
	};
} // namespace

TEST(HostMemory, MappingNameCarriesProcessId)
{
	EXPECT_EQ(HostMemory::MappingNameFor("olvix"), "olvix_" + std::to_string(getpid()));

	// The section shows the name it was created with.
	const std::string name = HostMemory::MappingNameFor("olvix");
	const HostMemory::SharedMemoryHandle h = HostMemory::CreateSharedMemoryFile(name.c_str(), PAGE);
	ASSERT_NE(h, HostMemory::NO_SHARED_MEMORY);
	char target[256] = {};
	const std::string link = "/proc/self/fd/" + std::to_string(h);
	// readlink adds no terminator; the zeroed buffer and the size less one provide it.
	ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0);
	// A search from position 0 tests for a prefix, since the kernel appends more text after the
	// name.
	EXPECT_EQ(std::string(target).rfind("/memfd:" + name, 0), 0u) << target;
	HostMemory::DestroySharedMemoryFile(h);
}

TEST(HostMemory, ProtectionRecordsGiveTheirPageProtection)
{
	struct Case
	{
		HostMemory::PageProtection protection;
		const char* permissions;
	};
	const Case cases[] = {
		{{1, 0, 0}, "r--p"},
		{{1, 1, 0}, "rw-p"},
		{{1, 0, 1}, "r-xp"},
		{{1, 1, 1}, "rwxp"},
		// Without read nothing is accessible, whatever else is asked.
		{{0, 1, 1}, "---p"},
		{{0, 1, 0}, "---p"},
		{{0, 0, 0}, "---p"},
	};
	auto area = SharedMemoryMappingArea::Create(PAGE);
	ASSERT_TRUE(area);
	// One private page serves the whole table: SetProtection changes it in place, so each case
	// also tests the change from the one before.
	ASSERT_TRUE(area->Map(HostMemory::NO_SHARED_MEMORY, 0, At(*area, 0), PAGE, RW));
	for (const Case& c : cases)
	{
		HostMemory::SetProtection(At(*area, 0), PAGE, c.protection);
		EXPECT_EQ(PermissionsAt(At(*area, 0)), c.permissions);
	}
	// The last case left the page without access; unmapping must work all the same.
	ASSERT_TRUE(area->UnmapView(At(*area, 0), PAGE, false));
}

TEST(SharedMemoryMappingArea, TwoViewsOfOneSectionAlias)
{
	Section section(2 * PAGE);
	ASSERT_NE(section.handle(), HostMemory::NO_SHARED_MEMORY);
	auto area = SharedMemoryMappingArea::Create(8 * PAGE);
	ASSERT_TRUE(area);

	std::uint8_t* a = area->Map(section.handle(), 0, At(*area, 0), 2 * PAGE, RW);
	std::uint8_t* b = area->Map(section.handle(), 0, At(*area, 4), 2 * PAGE, RW);
	// Starts one page into the section, so its first byte is the first byte of the second page
	// seen through a and b.
	std::uint8_t* second_page = area->Map(section.handle(), PAGE, At(*area, 7), PAGE, RO);
	ASSERT_EQ(a, At(*area, 0));
	ASSERT_EQ(b, At(*area, 4));
	ASSERT_EQ(second_page, At(*area, 7));
	EXPECT_EQ(area->GetMappingCount(), 3u);
	// The final "s" marks a shared mapping, where private memory shows "p".
	EXPECT_EQ(PermissionsAt(second_page), "r--s");

	std::memcpy(a + 100, "alias", 5);
	EXPECT_EQ(std::memcmp(b + 100, "alias", 5), 0);
	// Byte 7 of the section's second page: at PAGE + 7 in the two full views, at 7 in the one-page
	// view.
	b[PAGE + 7] = 0x5A;
	EXPECT_EQ(a[PAGE + 7], 0x5A);
	EXPECT_EQ(second_page[7], 0x5A);

	// The last argument is true for views of a section and false for private memory throughout
	// these tests.
	EXPECT_TRUE(area->UnmapView(a, 2 * PAGE, true));
	EXPECT_TRUE(area->UnmapView(b, 2 * PAGE, true));
	EXPECT_TRUE(area->UnmapView(second_page, PAGE, true));
	EXPECT_EQ(area->GetMappingCount(), 0u);
}

TEST(SharedMemoryMappingArea, MapSplitsTheFreeRange)
{
	struct Case
	{
		// Start and end page, the end exclusive: {4, 8} covers pages 4 to 7.
		Range mapped;
		std::vector<Range> free_after;
	};
	// Takes the whole range, its left end, its right end and two pieces from the middle. Only a
	// middle piece leaves two free ranges: {4, 8} out of {0, 16} leaves {0, 4} and {8, 16}.
	const Case cases[] = {
		{{0, 16}, {}},
		{{0, 4}, {{4, 16}}},
		{{12, 16}, {{0, 12}}},
		{{4, 8}, {{0, 4}, {8, 16}}},
		{{5, 6}, {{0, 5}, {6, 16}}},
	};
	for (const Case& c : cases)
	{
		auto area = SharedMemoryMappingArea::Create(16 * PAGE);
		ASSERT_TRUE(area);
		EXPECT_EQ(FreeRanges(*area), (std::vector<Range>{{0, 16}}));
		const std::size_t size = (c.mapped.second - c.mapped.first) * PAGE;
		ASSERT_TRUE(area->Map(HostMemory::NO_SHARED_MEMORY, 0, At(*area, c.mapped.first), size, RW));
		EXPECT_EQ(FreeRanges(*area), c.free_after) << c.mapped.first << "-" << c.mapped.second;
		EXPECT_EQ(area->GetMappingCount(), 1u);
		EXPECT_TRUE(area->UnmapView(At(*area, c.mapped.first), size, false));
		// Unmapping has to join the pieces into the single range the area began with.
		EXPECT_EQ(FreeRanges(*area), (std::vector<Range>{{0, 16}}));
	}
}

TEST(SharedMemoryMappingArea, UnmapMergesWithFreeNeighbours)
{
	auto area = SharedMemoryMappingArea::Create(16 * PAGE);
	ASSERT_TRUE(area);
	// Fills the area with four separate mappings, at pages 0, 4, 8 and 12.
	for (std::size_t page = 0; page < 16; page += 4)
		ASSERT_TRUE(area->Map(HostMemory::NO_SHARED_MEMORY, 0, At(*area, page), 4 * PAGE, RW));
	EXPECT_EQ(FreeRanges(*area), std::vector<Range>{});

	struct Step
	{
		std::size_t page;
		std::vector<Range> free_after;
	};
	// Each step builds on the free ranges left by the previous one, so the order matters.
	const Step steps[] = {
		{4, {{4, 8}}},             // no free neighbour
		{12, {{4, 8}, {12, 16}}},  // at the end: nothing on the right
		{8, {{4, 16}}},            // between two free ranges: all three merge
		{0, {{0, 16}}},            // at offset 0: nothing on the left
	};
	for (const Step& s : steps)
	{
		ASSERT_TRUE(area->UnmapView(At(*area, s.page), 4 * PAGE, false));
		EXPECT_EQ(FreeRanges(*area), s.free_after) << "unmapped page " << s.page;
	}
	EXPECT_EQ(area->GetMappingCount(), 0u);
}

TEST(SharedMemoryMappingArea, UnmappedRangeStaysReservedAndForgetsContents)
{
	auto area = SharedMemoryMappingArea::Create(4 * PAGE);
	ASSERT_TRUE(area);
	std::uint8_t* p = area->Map(HostMemory::NO_SHARED_MEMORY, 0, At(*area, 1), PAGE, RW);
	ASSERT_TRUE(p);
	EXPECT_EQ(p[10], 0);
	p[10] = 42;
	ASSERT_TRUE(area->UnmapView(p, PAGE, false));
	// The address range is still held, without access, so no unrelated mapping can land in it.
	EXPECT_EQ(PermissionsAt(p), "---p");

	ASSERT_EQ(area->Map(HostMemory::NO_SHARED_MEMORY, 0, p, PAGE, RW), p);
	// The 42 written before must be gone: mapping again gives fresh zeroed memory, not the old
	// page.
	EXPECT_EQ(p[10], 0);
	ASSERT_TRUE(area->UnmapView(p, PAGE, false));
}

TEST(SharedMemoryMappingArea, RejectedMapLeavesEverythingAsItWas)
{
	Section section(4 * PAGE);
	ASSERT_NE(section.handle(), HostMemory::NO_SHARED_MEMORY);
	auto area = SharedMemoryMappingArea::Create(16 * PAGE);
	ASSERT_TRUE(area);
	ASSERT_TRUE(area->Map(section.handle(), 0, At(*area, 4), 4 * PAGE, RW));
	const std::vector<Range> before = FreeRanges(*area);
	ASSERT_EQ(before, (std::vector<Range>{{0, 4}, {8, 16}}));

	// A descriptor that is not open: accepted by the checks, refused by the system.
	const int closed_fd = open("/dev/null", O_RDONLY);
	ASSERT_GE(closed_fd, 0);
	// The number stays invalid only until another open reuses it. PermissionsAt opens a file, so
	// it is called only after the loop.
	close(closed_fd);

	struct Case
	{
		const char* what;
		HostMemory::SharedMemoryHandle section;
		std::uint8_t* address;
		std::size_t size;
	};
	std::uint8_t* base = area->BasePointer();
	// The area has 16 pages with 4 to 7 mapped. Pages 2 to 5 begin in a free range and run into
	// the view; pages 12 to 19 leave the area. The bad section asks for pages 10 and 11, inside
	// the free range {8, 16}, so any split made for it must be undone.
	const Case cases[] = {
		{"over a mapped view", HostMemory::NO_SHARED_MEMORY, At(*area, 4), PAGE},
		{"across the end of a free range", HostMemory::NO_SHARED_MEMORY, At(*area, 2), 4 * PAGE},
		{"past the end of the area", HostMemory::NO_SHARED_MEMORY, At(*area, 12), 8 * PAGE},
		{"after the area", HostMemory::NO_SHARED_MEMORY, base + 16 * PAGE, PAGE},
		{"before the area", HostMemory::NO_SHARED_MEMORY, base - PAGE, PAGE},
		{"unaligned address", HostMemory::NO_SHARED_MEMORY, base + 100, PAGE},
		{"unaligned size", HostMemory::NO_SHARED_MEMORY, base, 100},
		{"empty", HostMemory::NO_SHARED_MEMORY, base, 0},
		{"bad section", closed_fd, At(*area, 10), 2 * PAGE},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(area->Map(c.section, 0, c.address, c.size, RW), nullptr) << c.what;
		EXPECT_EQ(FreeRanges(*area), before) << c.what;
		EXPECT_EQ(area->GetMappingCount(), 1u) << c.what;
	}
	// The refused range is still reserved, and the view is untouched.
	EXPECT_EQ(PermissionsAt(At(*area, 10)), "---p");
	EXPECT_EQ(PermissionsAt(At(*area, 4)), "rw-s");

	// Free ranges still map afterwards.
	ASSERT_TRUE(area->Map(HostMemory::NO_SHARED_MEMORY, 0, At(*area, 8), 8 * PAGE, RW));
	EXPECT_TRUE(area->UnmapView(At(*area, 8), 8 * PAGE, false));
	EXPECT_TRUE(area->UnmapView(At(*area, 4), 4 * PAGE, true));
	EXPECT_EQ(FreeRanges(*area), (std::vector<Range>{{0, 16}}));
}

TEST(SharedMemoryMappingArea, UnmapOfRangeNotMappedFails)
{
	auto area = SharedMemoryMappingArea::Create(8 * PAGE);
	ASSERT_TRUE(area);
	ASSERT_TRUE(area->Map(HostMemory::NO_SHARED_MEMORY, 0, At(*area, 2), 2 * PAGE, RW));
	const std::vector<Range> before = FreeRanges(*area);

	struct Case
	{
		const char* what;
		std::uint8_t* address;
		std::size_t size;
	};
	// Pages 2 and 3 are mapped. "Partly free" covers pages 3 and 4, so one mapped page is not
	// enough for the call to succeed.
	const Case cases[] = {
		{"free range", At(*area, 5), PAGE},
		{"partly free", At(*area, 3), 2 * PAGE},
		{"outside the area", At(*area, 8), PAGE},
		{"before the area", area->BasePointer() - PAGE, PAGE},
	};
	for (const Case& c : cases)
	{
		EXPECT_FALSE(area->UnmapView(c.address, c.size, false)) << c.what;
		EXPECT_EQ(FreeRanges(*area), before) << c.what;
		EXPECT_EQ(area->GetMappingCount(), 1u) << c.what;
	}
	EXPECT_TRUE(area->UnmapView(At(*area, 2), 2 * PAGE, false));
}

TEST(SharedMemoryMappingArea, DestroyingWithLiveMappingReports)
{
	kvex::test::AssertionCapture capture;
	{
		auto area = SharedMemoryMappingArea::Create(2 * PAGE);
		ASSERT_TRUE(area);
		ASSERT_TRUE(area->Map(HostMemory::NO_SHARED_MEMORY, 0, At(*area, 0), PAGE, RW));
	}
	// The closing brace has destroyed the area while the capture was still active. The message
	// names the condition that should have held, not the failure.
	EXPECT_EQ(capture.messages(), std::vector<std::string>{"No mappings left"});
}

TEST(SharedMemoryMappingArea, UnalignedSizeReports)
{
	kvex::test::AssertionCapture capture;
	auto area = SharedMemoryMappingArea::Create(PAGE + 1);
	EXPECT_EQ(capture.messages(), std::vector<std::string>{"Size is page aligned"});
}
