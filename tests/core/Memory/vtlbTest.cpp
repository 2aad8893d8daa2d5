/*
 * Checks the address translation of the emulator's memory through its virtual and physical page
 * maps, its handler table and the accesses that go through them. A test builds maps, reads or
 * writes through the vtlb calls, then looks at EE RAM, at raw map entries, or at what the fakes
 * recorded. Handler pages are observed through recording functions that append to one global list,
 * which the fixture empties before each test. Misses and bus errors are observed through captured
 * log lines and through counters for exits, pauses and raised exceptions. Physical space is mapped
 * before the virtual range over it, because a virtual entry is built from what the physical page
 * holds. One test runs in a child process, since it depends on a counter that lives as long as the
 * process.
 */
#include "core/Memory/vtlb.h"

#include "core/VMManager/VMManager.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "VtlbFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using kvex::test::AssertionCapture;
using kvex::test::g_providerCalls;
using kvex::test::LogCapture;
using kvex::test::VtlbTest;

namespace
{
	// The top bit of a map entry. It is set in entries that lead to a handler, so the sign of an
	// entry plus an address tells a handler page from host memory.
	constexpr std::uint64_t SIGN = 0x8000000000000000;

	// Every call a recording handler received.
	struct HandlerCall
	{
		// Width of the access in bits, 8 to 128.
		std::uint32_t bits;
		bool write;
		std::uint32_t addr;
		// The written data, low 64 bits first. A read, and the upper word of a write of 64 bits or
		// less, leaves zeros here.
		std::uint64_t value[2];

		// Compares both value words, so unused ones have to be zero for an expected list to match.
		bool operator==(const HandlerCall&) const = default;
	};
	std::vector<HandlerCall> g_handlerCalls;

	// A read answers with a value made of the address, so that the caller can tell where it came
	// from.
	std::uint64_t AnswerFor(std::uint32_t addr)
	{
		// The address sits in the low 32 bits and the tag above it. Narrow reads therefore see
		// only part of the address: an 8-bit read of 0x10000108 gives 0x08.
		return 0xa5a5a5a500000000 | addr;
	}

	template <typename T>
	KVEX_MS_ABI T RecordRead(std::uint32_t addr) noexcept
	{
		g_handlerCalls.push_back({sizeof(T) * 8, false, addr, {}});
		return static_cast<T>(AnswerFor(addr));
	}

	// The upper half is the complement of the lower one, so that swapped, repeated or lost halves
	// show up in the result.
	KVEX_MS_ABI __m128i RecordRead128(std::uint32_t addr) noexcept
	{
		g_handlerCalls.push_back({128, false, addr, {}});
		return _mm_set_epi64x(static_cast<long long>(~AnswerFor(addr)), static_cast<long long>(AnswerFor(addr)));
	}

	template <typename T>
	KVEX_MS_ABI void RecordWrite(std::uint32_t addr, T data) noexcept
	{
		g_handlerCalls.push_back({sizeof(T) * 8, true, addr, {data, 0}});
	}

	KVEX_MS_ABI void RecordWrite128(std::uint32_t addr, __m128i data) noexcept
	{
		// Built in two steps because the vector has to be copied out as bytes; the copy puts its
		// low half in value[0].
		HandlerCall call = {128, true, addr, {}};
		std::memcpy(call.value, &data, sizeof(call.value));
		g_handlerCalls.push_back(call);
	}

	// Takes the next free handler id on each call. The arguments run through the five reads from 8
	// to 128 bits, then the five writes in the same order.
	vtlbHandler CreateRecordingHandler()
	{
		return vtlb_CreateHandler(&RecordRead<std::uint8_t>, &RecordRead<std::uint16_t>, &RecordRead<std::uint32_t>,
			&RecordRead<std::uint64_t>, &RecordRead128, &RecordWrite<std::uint8_t>, &RecordWrite<std::uint16_t>,
			&RecordWrite<std::uint32_t>, &RecordWrite<std::uint64_t>, &RecordWrite128);
	}

	std::uint64_t Mask(unsigned bits)
	{
		// 64 needs its own case, as shifting a 64-bit value by 64 is undefined. For 16 bits the
		// result is 0xffff.
		return bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
	}

	// Picks the write call by width and cuts the value down to it. Any width other than 8, 16 or
	// 32 ends up as 64, so callers handle 128 themselves.
	void WriteOf(unsigned bits, std::uint32_t addr, std::uint64_t value)
	{
		switch (bits)
		{
			case 8: vtlb_WriteVirtual8(addr, static_cast<std::uint8_t>(value)); break;
			case 16: vtlb_WriteVirtual16(addr, static_cast<std::uint16_t>(value)); break;
			case 32: vtlb_WriteVirtual32(addr, static_cast<std::uint32_t>(value)); break;
			default: vtlb_WriteVirtual64(addr, value); break;
		}
	}

	// The counterpart of WriteOf: narrow results are zero-extended, so they compare directly with
	// a masked 64-bit value.
	std::uint64_t ReadOf(unsigned bits, std::uint32_t addr)
	{
		switch (bits)
		{
			case 8: return vtlb_ReadVirtual8(addr);
			case 16: return vtlb_ReadVirtual16(addr);
			case 32: return vtlb_ReadVirtual32(addr);
			default: return vtlb_ReadVirtual64(addr);
		}
	}

	std::uint64_t Low(__m128i v)
	{
		return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
	}

	std::uint64_t High(__m128i v)
	{
		// Moves the upper half into the lower lane first, because the conversion only extracts the
		// low 64 bits.
		return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
	}

	// The raw map entry of the 4 KiB page that holds vaddr, as unsigned so that sums with it wrap
	// in a defined way.
	std::uint64_t Entry(std::uint32_t vaddr)
	{
		return static_cast<std::uint64_t>(vtlbdata.vmap[vaddr >> 12]);
	}

	// Counts lines, not occurrences: a line that holds the needle twice counts once.
	std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& needle)
	{
		return static_cast<std::size_t>(std::count_if(
			lines.begin(), lines.end(), [&needle](const std::string& line) { return line.find(needle) != std::string::npos; }));
	}

	class Vtlb : public VtlbTest
	{
	protected:
		// The call list is a global and outlives a test, so it has to be emptied here for the
		// checks that expect it empty or of an exact length.
		void SetUp() override
		{
			VtlbTest::SetUp();
			g_handlerCalls.clear();
		}
	};
} // namespace

TEST_F(Vtlb, VirtualEntriesEncodeTheirPage)
{
	const vtlbHandler id = CreateRecordingHandler();
	// Ids 0 to 2 are taken by the fixed handlers after a reset, so the first one created is 3.
	ASSERT_EQ(id, 3u);
	vtlb_MapPhysicalBlock(EEmem, 0, 0x100000);
	vtlb_MapPhysicalToHandler(id, 0x10000000, 0x2000);
	vtlb_MapVirtualRange(0x80000000, 0, 0x100000);
	vtlb_MapVirtualRange(0x00100000, 0x3000, 0x1000);
	vtlb_MapVirtualRange(0xb0000000, 0x10000000, 0x2000);
	// These three ranges have no device: the first lies inside the 512 MB physical map but nothing
	// was mapped there, which gives handler 2; the other two lie beyond it and give handler 1.
	vtlb_MapVirtualRange(0x50000000, 0x1e000000, 0x1000);
	vtlb_MapVirtualRange(0x70000000, 0x20000000, 0x1000);
	vtlb_MapVirtualRange(0x70001000, 0xfffff000, 0x1000);

	const std::uint64_t H = reinterpret_cast<std::uintptr_t>(EEmem);
	struct Case
	{
		const char* what;
		std::uint32_t vaddr;
		std::uint64_t entry;
		bool direct;
		// What generated code derives: the host address's offset in EE RAM for a direct page, the
		// handler id and physical page for the others.
		std::uint32_t id;
		std::uint32_t paddr;
	};
	// A direct entry is the host address minus the virtual one. A handler entry is the physical
	// address plus the id, minus the virtual address, with the top bit flipped. An unmapped page
	// holds the bare top bit, which reads as handler 0 with the physical address equal to the
	// virtual one.
	const Case cases[] = {
		{"direct", 0x80000000, H - 0x80000000, true, 0, 0},
		{"direct, later page", 0x80042000, H + 0x42000 - 0x80042000, true, 0, 0x42000},
		{"direct, user segment", 0x00100000, H + 0x3000 - 0x00100000, true, 0, 0x3000},
		{"handler", 0xb0000000, std::uint64_t{0x10000000} + id - 0xb0000000 - SIGN, false, id, 0x10000000},
		{"handler, second page", 0xb0001000, std::uint64_t{0x10001000} + id - 0xb0001000 - SIGN, false, id,
			0x10001000},
		{"page without a device", 0x50000000, std::uint64_t{0x1e000000} + 2 - 0x50000000 - SIGN, false, 2, 0x1e000000},
		{"beyond 512 MB", 0x70000000, std::uint64_t{0x20000000} + 1 - 0x70000000 - SIGN, false, 1, 0x20000000},
		{"top of the physical space", 0x70001000, std::uint64_t{0xfffff000} + 1 - 0x70001000 - SIGN, false, 1,
			0xfffff000},
		{"unmapped", 0x40000000, 0x8000000000000000, false, 0, 0x40000000},
		{"unmapped top page", 0xfffff000, 0x8000000000000000, false, 0, 0xfffff000},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(Entry(c.vaddr), c.entry) << c.what;

		// What generated code does with an address inside the page.
		for (const std::uint32_t offset : {0x0u, 0x123u, 0xfffu})
		{
			// Adding the entry to the address does the whole translation. For 0xb0001123 with id
			// 3, the low 32 bits of the sum are 0x10001126, and taking the id off leaves the
			// physical address 0x10001123.
			const std::uint64_t sum = c.vaddr + offset + Entry(c.vaddr);
			if (c.direct)
			{
				EXPECT_EQ(sum, H + c.paddr + offset) << c.what;
				continue;
			}
			// The sign alone separates the two kinds of page, so a handler sum has to be negative
			// for every offset in the page.
			EXPECT_LT(static_cast<std::int64_t>(sum), 0) << c.what;
			// The id can be read from the low byte because the virtual and physical page addresses
			// both end in twelve zero bits and add nothing there.
			EXPECT_EQ(Entry(c.vaddr) & 0xff, c.id) << c.what;
			EXPECT_EQ(static_cast<std::uint32_t>(sum) - c.id, c.paddr + offset) << c.what;
		}
	}
}

TEST_F(Vtlb, AccessesReachHostMemoryOrTheHandlerWithThePhysicalAddress)
{
	MapRam(0x80000000, 0, 0x100000);
	// Gives the same physical megabyte a second virtual address, so that a write through one
	// segment can be checked by a read through the other.
	vtlb_MapVirtualRange(0x00000000, 0, 0x100000);
	const vtlbHandler id = CreateRecordingHandler();
	vtlb_MapPhysicalToHandler(id, 0x10000000, 0x1000);
	vtlb_MapVirtualRange(0xb0000000, 0x10000000, 0x1000);

	// Unaligned, some across a page: they land in EE RAM and read back through the other segment.
	struct Case
	{
		unsigned bits;
		std::uint32_t offset;
		std::uint64_t value;
	};
	// The accesses at 0x2fff, 0x3ffe and 0x4ffb run into the next page. This works on direct pages
	// whose neighbours are also neighbours in host memory; the 64-bit one covers 0x4ffb to 0x5002.
	const Case cases[] = {
		{8, 0x1001, 0x11},
		{16, 0x2003, 0x2233},
		{16, 0x2fff, 0x4455},
		{32, 0x3ffe, 0x66778899},
		{64, 0x4ffb, 0x8899aabbccddeeff},
		{64, 0x5004, 0x0123456789abcdef},
	};
	for (const Case& c : cases)
	{
		WriteOf(c.bits, 0x80000000 + c.offset, c.value);
		// Zeroed first, because only bits / 8 bytes are copied and the rest has to compare as
		// zero.
		std::uint64_t stored = 0;
		std::memcpy(&stored, EEmem + c.offset, c.bits / 8);
		EXPECT_EQ(stored, c.value) << c.bits << " at " << std::hex << c.offset;
		EXPECT_EQ(ReadOf(c.bits, c.offset), c.value) << c.bits << " at " << std::hex << c.offset;
	}
	// _mm_set_epi64x takes the upper half first, so the lowest byte in memory is 0x08 and the byte
	// at 0x601f is 0x77.
	vtlb_WriteVirtual128(0x80006010, _mm_set_epi64x(0x7766554433221100, 0x0f0e0d0c0b0a0908));
	EXPECT_EQ(EEmem[0x6010], 0x08);
	EXPECT_EQ(EEmem[0x601f], 0x77);
	const __m128i read = vtlb_ReadVirtual128(0x00006010);
	EXPECT_EQ(Low(read), 0x0f0e0d0c0b0a0908u);
	EXPECT_EQ(High(read), 0x7766554433221100u);
	EXPECT_TRUE(g_handlerCalls.empty());

	// A handler page: its handler gets the physical address, and what it reads is the result.
	for (const unsigned bits : {8u, 16u, 32u, 64u})
	{
		// A different, naturally aligned address for each width: 0x108, 0x110, 0x120 and 0x140. An
		// answer made from another width's address would not match.
		const std::uint32_t offset = 0x100 + bits;
		const std::uint64_t value = 0xfedcba9876543210 & Mask(bits);
		g_handlerCalls.clear();
		WriteOf(bits, 0xb0000000 + offset, value);
		EXPECT_EQ(ReadOf(bits, 0xb0000000 + offset), AnswerFor(0x10000000 + offset) & Mask(bits)) << bits;
		// The whole list is compared, so a second call, a split access, a wrong order or a virtual
		// address in place of the physical one fails here.
		const std::vector<HandlerCall> expected = {
			{bits, true, 0x10000000 + offset, {value, 0}},
			{bits, false, 0x10000000 + offset, {}},
		};
		EXPECT_EQ(g_handlerCalls, expected) << bits;
	}
	g_handlerCalls.clear();
	vtlb_WriteVirtual128(0xb0000ff0, _mm_set_epi64x(2, 1));
	const __m128i answer = vtlb_ReadVirtual128(0xb0000ff0);
	EXPECT_EQ(Low(answer), AnswerFor(0x10000ff0));
	EXPECT_EQ(High(answer), ~AnswerFor(0x10000ff0));
	// The low half of the vector, 1, comes first in the recorded value.
	const std::vector<HandlerCall> expected = {{128, true, 0x10000ff0, {1, 2}}, {128, false, 0x10000ff0, {}}};
	EXPECT_EQ(g_handlerCalls, expected);
}

// Creates a handler with a 32-bit read and nothing else, then uses the nine other accesses on its
// page. They must neither call through a null pointer nor reach the recorder.
TEST_F(Vtlb, MissingHandlerFunctionsReadZeroAndDropWrites)
{
	const vtlbHandler id = vtlb_CreateHandler(nullptr, nullptr, &RecordRead<std::uint32_t>, nullptr, nullptr, nullptr,
		nullptr, nullptr, nullptr, nullptr);
	vtlb_MapPhysicalToHandler(id, 0x12000000, 0x1000);
	vtlb_MapVirtualRange(0xb2000000, 0x12000000, 0x1000);

	EXPECT_EQ(vtlb_ReadVirtual8(0xb2000010), 0u);
	EXPECT_EQ(vtlb_ReadVirtual16(0xb2000010), 0u);
	EXPECT_EQ(vtlb_ReadVirtual64(0xb2000010), 0u);
	const __m128i quad = vtlb_ReadVirtual128(0xb2000010);
	EXPECT_EQ(Low(quad), 0u);
	EXPECT_EQ(High(quad), 0u);
	for (const unsigned bits : {8u, 16u, 32u, 64u})
		WriteOf(bits, 0xb2000010, ~std::uint64_t{0});
	vtlb_WriteVirtual128(0xb2000010, _mm_set1_epi32(-1));
	// Checked before the 32-bit read below, which is the one access expected to leave a record.
	EXPECT_TRUE(g_handlerCalls.empty());

	EXPECT_EQ(vtlb_ReadVirtual32(0xb2000010), static_cast<std::uint32_t>(AnswerFor(0x12000010)));
	EXPECT_EQ(g_handlerCalls.size(), 1u);

	// Refilling the id keeps the same defaults for what is missing.
	vtlb_SetHandlerFunctions(id, nullptr, nullptr, nullptr, nullptr, &RecordRead128, nullptr, nullptr, nullptr, nullptr,
		nullptr);
	// The refill replaces the full set, so the 32-bit read that worked before now gives 0. The
	// page needs no new mapping, because its entry holds the id and not the functions.
	EXPECT_EQ(vtlb_ReadVirtual32(0xb2000010), 0u);
	EXPECT_EQ(Low(vtlb_ReadVirtual128(0xb2000010)), AnswerFor(0x12000010));
}

TEST_F(Vtlb, UnmappedPagesAndTheSpaceBeyond512MBReachTheirHandlers)
{
	// The reports of both come every time with PauseOnTLBMiss; the plain miss log stops after a
	// while (its own test below).
	CurrentConfig.Cpu.Recompiler.PauseOnTLBMiss = true;
	// The reports print the pc as plain hexadecimal, so this shows up there as 0x123450.
	cpuRegs.pc = 0x00123450;
	vtlb_MapVirtualRange(0x70000000, 0x20000000, 0x1000);
	vtlb_MapVirtualRange(0x70001000, 0xfffff000, 0x1000);

	struct Case
	{
		std::uint32_t vaddr;
		bool write;
		const char* report;
	};
	// A TLB miss reports the virtual address, a bus error the physical one: 0x70001ff0 is mapped
	// to 0xfffff000 and is reported as 0xfffffff0.
	const Case cases[] = {
		{0x40000010, false, "ReportErrorAsync: R5900 Exception: TLB Miss, pc=0x123450 addr=0x40000010 [load]"},
		{0xfffffff0, true, "ReportErrorAsync: R5900 Exception: TLB Miss, pc=0x123450 addr=0xfffffff0 [store]"},
		{0x70000020, false, "ReportErrorAsync: R5900 Exception: Bus Error, addr=0x20000020 [load]"},
		{0x70001ff0, true, "ReportErrorAsync: R5900 Exception: Bus Error, addr=0xfffffff0 [store]"},
	};
	for (const Case& c : cases)
	{
		for (const unsigned bits : {8u, 16u, 32u, 64u, 128u})
		{
			LogCapture log;
			// The pause and exit counters keep running from one access to the next, so each access
			// is checked by its difference from these values.
			const kvex::test::ProviderCalls before = g_providerCalls;
			const std::uint32_t pauses = VMManager::PauseRequests().count;
			if (bits == 128 && c.write)
			{
				vtlb_WriteVirtual128(c.vaddr, _mm_set1_epi32(-1));
			}
			else if (bits == 128)
			{
				const __m128i value = vtlb_ReadVirtual128(c.vaddr);
				EXPECT_EQ(Low(value) | High(value), 0u) << c.report;
			}
			else if (c.write)
			{
				WriteOf(bits, c.vaddr, ~std::uint64_t{0});
			}
			else
			{
				EXPECT_EQ(ReadOf(bits, c.vaddr), 0u) << c.report;
			}

			const std::vector<std::string> lines = log.lines();
			// Exactly one line for each width. The 128-bit accesses must not be reported once for
			// each half.
			EXPECT_EQ(lines, std::vector<std::string>{c.report}) << bits;
			EXPECT_EQ(VMManager::PauseRequests().count, pauses + 1) << c.report;
			EXPECT_TRUE(VMManager::PauseRequests().last_pause);
			EXPECT_EQ(g_providerCalls.exits, before.exits + 1) << c.report;
		}
	}

	// Without the option a bus error is logged every time, and nothing pauses.
	CurrentConfig.Cpu.Recompiler.PauseOnTLBMiss = false;
	LogCapture log;
	const std::uint32_t pauses = VMManager::PauseRequests().count;
	const std::uint32_t exits = g_providerCalls.exits;
	// 60 is more than the 50 misses that the plain miss log lets through, so this shows that bus
	// errors do not fall under that limit.
	for (int i = 0; i < 60; i++)
		vtlb_ReadVirtual32(0x70000100);
	EXPECT_EQ(CountContaining(log.lines(), "Bus Error, addr=0x20000100 [load]"), 60u);
	EXPECT_EQ(VMManager::PauseRequests().count, pauses);
	EXPECT_EQ(g_providerCalls.exits, exits);
	// No access in this test may take the interpreter's route, which raises an exception and is
	// counted here.
	EXPECT_EQ(EECpuCalls.tlb_misses, 0u);
}

// With the interpreter active a miss raises the guest's exception in place of a report. Each
// access must raise it once, cancel the current instruction once, and pass on the address, the
// direction and the delay slot state.
TEST_F(Vtlb, TlbMissUnderTheInterpreterRaisesTheExceptionAndCancelsTheInstruction)
{
	ActiveEECpuProvider = &EEInterpreterProvider;
	LogCapture log;
	struct Case
	{
		unsigned bits;
		bool write;
		std::uint32_t in_branch;
	};
	const Case cases[] = {
		{8, false, 0}, {16, true, 1}, {32, false, 1}, {64, true, 0}, {128, false, 1}, {128, true, 0},
	};
	for (const Case& c : cases)
	{
		// Set again for every case, as raising the exception clears it; its value must come back
		// as the delay slot flag.
		cpuRegs.inBranch = c.in_branch;
		// Another address for each width, all in one unmapped page: 0x40001080 for 8 bits,
		// 0x40001800 for 128. A leftover address from another width would be noticed.
		const std::uint32_t vaddr = 0x40001000 + c.bits * 16;
		const EECpuCallRecord before = EECpuCalls;
		if (c.bits == 128 && c.write)
			vtlb_WriteVirtual128(vaddr, _mm_set1_epi32(-1));
		else if (c.bits == 128)
		{
			// One access: the exception it raises clears inBranch.
			const __m128i value = vtlb_ReadVirtual128(vaddr);
			EXPECT_EQ(Low(value) | High(value), 0u);
		}
		else if (c.write)
			WriteOf(c.bits, vaddr, 0x55);
		else
			EXPECT_EQ(ReadOf(c.bits, vaddr), 0u);

		EXPECT_EQ(EECpuCalls.tlb_misses, before.tlb_misses + 1) << c.bits;
		EXPECT_EQ(EECpuCalls.last_miss_address, vaddr) << c.bits;
		EXPECT_EQ(EECpuCalls.last_miss_in_delay_slot, c.in_branch) << c.bits;
		EXPECT_EQ(EECpuCalls.last_miss_was_store, c.write) << c.bits;
		EXPECT_EQ(EECpuCalls.cancelled_instructions, before.cancelled_instructions + 1) << c.bits;
	}
	// The exception takes the place of the log line, so nothing may be logged.
	EXPECT_EQ(log.text(), "");
}

namespace
{
	// In a process of its own: misses under the recompiler, then what the log got.
	[[noreturn]] void MissSixtyTimes()
	{
		// The child has no fixture, so it reserves memory and sets up the tables itself. Exit code
		// 2 makes the parent's check for 0 fail if that does not work.
		if (!ReserveEmulatorMemory())
			std::_Exit(2);
		CurrentConfig.Cpu.Recompiler.PauseOnTLBMiss = false;
		// Any provider other than the interpreter's sends misses to the log; with the option above
		// off they do not pause either.
		ActiveEECpuProvider = &kvex::test::RecordingProvider;
		cpuRegs.pc = 0x1234;
		vtlb_ResetTables();

		// The capture is scoped so that its folder is removed before _Exit, which runs no destructors.
		std::vector<std::string> lines;
		{
			LogCapture log;
			for (int i = 0; i < 30; i++)
				vtlb_ReadVirtual32(0x40000010);
			for (int i = 0; i < 30; i++)
				vtlb_WriteVirtual8(0x40000020, 1);
			lines = log.lines();
		}
		// Goes to stderr because that is the stream a death test matches its pattern against.
		std::fprintf(stderr, "logged %zu loads %zu stores %zu; first <%s>\n", lines.size(),
			CountContaining(lines, "TLB Miss, pc=0x1234 addr=0x40000010 [load]"),
			CountContaining(lines, "TLB Miss, pc=0x1234 addr=0x40000020 [store]"), lines.empty() ? "" : lines[0].c_str());
		std::fflush(stderr);
		std::_Exit(0);
	}
} // namespace

TEST(VtlbDeathTest, TlbMissesUnderTheRecompilerAreLoggedForTheFirst50OfTheProcess)
{
	// A fresh process, so that the miss counter starts at 0.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Loads and stores share one limit of 50: all 30 loads are logged, then 20 of the 30 stores.
	// The brackets are escaped for the regular expression, and the backslashes once more for the
	// string literal.
	EXPECT_EXIT(MissSixtyTimes(), testing::ExitedWithCode(0),
		"logged 50 loads 30 stores 20; first <TLB Miss, pc=0x1234 addr=0x40000010 \\[load\\]>");
}

TEST_F(Vtlb, ResetLeavesTheThreeFixedHandlersAndEmptyMaps)
{
	MapRam(0x80000000, 0, 0x10000);
	// Together with the mapping above, this fills the handler table, the id counter and both maps,
	// so that the reset has something to undo.
	const vtlbHandler first = CreateRecordingHandler();
	vtlb_MapPhysicalToHandler(first, 0x10000000, 0x10000);
	vtlb_ReserveHandlerId();

	vtlb_ResetTables();

	// An empty physical page names handler 2. An empty virtual page names handler 0 instead, which
	// is why the two maps are filled with different values.
	EXPECT_TRUE(std::all_of(std::begin(vtlbdata.pmap), std::end(vtlbdata.pmap),
		[](std::int64_t e) { return static_cast<std::uint64_t>(e) == (SIGN | 2); }));
	EXPECT_TRUE(std::all_of(vtlbdata.vmap, vtlbdata.vmap + VTLB_VIRTUAL_PAGES,
		[](std::int64_t e) { return static_cast<std::uint64_t>(e) == 0x8000000000000000; }));
	for (std::uint32_t size = 0; size < VTLB_SIZE_COUNT; size++)
	{
		for (std::uint32_t direction = 0; direction < 2; direction++)
		{
			// For every size and direction, ids 0 to 2 have a function and all later slots are
			// null, including those of the handler created above.
			for (std::uint32_t id = 0; id < VTLB_HANDLER_COUNT; id++)
				EXPECT_EQ(vtlbdata.handlers[size][direction][id] != nullptr, id < 3) << size << direction << id;
		}
	}
	// The id counter starts over too, so ids handed out before a reset must not be kept: the same
	// number now goes to a new handler.
	EXPECT_EQ(CreateRecordingHandler(), first);

	// Handler 2 reads 0 and drops writes, silently.
	LogCapture log;
	vtlb_MapVirtualRange(0x50000000, 0x1e000000, 0x1000);
	vtlb_WriteVirtual32(0x50000000, 0x12345678);
	EXPECT_EQ(vtlb_ReadVirtual32(0x50000000), 0u);
	EXPECT_EQ(Low(vtlb_ReadVirtual128(0x50000000)), 0u);
	EXPECT_EQ(log.text(), "");
}

TEST_F(Vtlb, ResetMakesTheVirtualToPhysicalTableWithTheGameFix)
{
	// The option has to be set before the reset, since the reset is what makes the table.
	CurrentConfig.Gamefixes.GoemonTlbHack = true;
	vtlb_ResetTables();
	ASSERT_TRUE(vtlb_HasVirtToPhysMap());
	// The lookups below index this table directly, so the test stops here if it is absent.
	ASSERT_NE(vtlbdata.ppmap, nullptr);

	// Pages below 0x80000000 keep their physical page there; the kernel segments do not.
	MapRam(0x00600000, 0x00044000, 0x2000);
	vtlb_MapVirtualRange(0x80700000, 0x00055000, 0x1000);
	// The page comes from the table and the offset from the address: 0x00600010 gives 0x00044000
	// plus 0x10.
	EXPECT_EQ(vtlb_VirtToPhys(0x00600010), 0x00044010u);
	EXPECT_EQ(vtlb_VirtToPhys(0x00601fff), 0x00045fffu);
	// Indexed by virtual page number; the value is the address of the physical page, with the
	// offset bits zero.
	EXPECT_EQ(vtlbdata.ppmap[0x00601], 0x00045000u);
	// This page is mapped to 0x00055000, yet its address comes back unchanged, because the table
	// has no entry for it.
	EXPECT_EQ(vtlb_VirtToPhys(0x80700010), 0x80700010u);
}

TEST_F(Vtlb, MapPhysicalToHandlerIgnoresWrappedRangesAndSmallSizes)
{
	const vtlbHandler id = CreateRecordingHandler();
	const std::int64_t handler = static_cast<std::int64_t>(SIGN | id);
	const std::int64_t empty = static_cast<std::int64_t>(SIGN | 2);
	struct Case
	{
		std::uint32_t start;
		std::uint32_t size;
		std::uint32_t first_page;
		std::uint32_t pages;
	};
	// pages is the number of entries that must change. 0x10008800 with size 0x1000 ends at
	// 0x100097ff and touches two pages. A size below one page changes nothing, and neither does a
	// range whose end wraps past 32 bits, as 0xfffff000 with 0x2000 does.
	const Case cases[] = {
		{0x10000000, 0x1000, 0x10000, 1},
		{0x10004000, 0x3000, 0x10004, 3},
		{0x10008800, 0x1000, 0x10008, 2},
		{0x1ffff000, 0x1000, 0x1ffff, 1},
		{0x10010000, 0xfff, 0x10010, 0},
		{0x10010000, 0, 0x10010, 0},
		{0xfffff000, 0x2000, 0xfffff, 0},
		{0x10020000, 0xffffffff, 0x10020, 0},
	};
	for (const Case& c : cases)
	{
		// Also drops the functions of the id, which does not matter here: mapping stores only the
		// number, and no access is made.
		vtlb_ResetTables();
		vtlb_MapPhysicalToHandler(id, c.start, c.size);
		std::size_t changed = 0;
		for (std::size_t page = 0; page < VTLB_PHYSICAL_PAGES; page++)
		{
			if (vtlbdata.pmap[page] == empty)
				continue;
			changed++;
			EXPECT_EQ(vtlbdata.pmap[page], handler);
			EXPECT_TRUE(page >= c.first_page && page < c.first_page + c.pages) << std::hex << page;
		}
		// Together with the range check above this pins the result down: as many pages as
		// expected, and none outside the range.
		EXPECT_EQ(changed, c.pages) << std::hex << c.start << " " << c.size;
	}

	// The physical map ends at 512 MB: a range across it is a programming error, and stops there.
	AssertionCapture assertions;
	vtlb_ResetTables();
	vtlb_MapPhysicalToHandler(id, 0x1ffff000, 0x3000);
	// Two of the three pages lie past the end, but there is one assertion for the call, and the
	// last page inside the map is still set.
	EXPECT_EQ(assertions.count(), 1u);
	EXPECT_EQ(vtlbdata.pmap[0x1ffff], handler);
	// The map pointer is part of the same structure as the physical map and has to survive the
	// range that runs over its end.
	EXPECT_NE(vtlbdata.vmap, nullptr);
}

TEST_F(Vtlb, HandlerTableRefusesMoreThan128Ids)
{
	AssertionCapture assertions;
	// Creates ids 3 to 126; the reservation below takes 127, the last of the 128 slots. None of
	// this may assert.
	for (std::uint32_t id = 3; id < 127; id++)
		ASSERT_EQ(CreateRecordingHandler(), id);
	ASSERT_EQ(vtlb_ReserveHandlerId(), 127u);
	vtlb_SetHandlerFunctions(127, &RecordRead<std::uint8_t>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr, nullptr);
	EXPECT_EQ(assertions.count(), 0u);

	// A 129th id would be written past the table, into the physical map.
	std::vector<std::uint8_t> before(sizeof(VtlbData));
	std::memcpy(before.data(), &vtlbdata, sizeof(VtlbData));
	EXPECT_EQ(CreateRecordingHandler(), VTLB_UNMAPPED_HANDLER);
	EXPECT_EQ(vtlb_ReserveHandlerId(), VTLB_UNMAPPED_HANDLER);
	vtlb_SetHandlerFunctions(128, &RecordRead<std::uint8_t>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr, nullptr);
	// One assertion for each of the three refused calls. The two that return an id answer with the
	// unmapped handler, which is a valid table index.
	EXPECT_EQ(assertions.count(), 3u);
	EXPECT_EQ(std::memcmp(before.data(), &vtlbdata, sizeof(VtlbData)), 0);
}

TEST_F(Vtlb, MirroredBlockRepeatsOverItsRange)
{
	std::uint8_t* const block = EEmem + 0x200000;
	// The last argument is the length after which the block repeats, so 0x11007123 is 0x3123 into
	// the range and lands on block + 0x123.
	vtlb_MapPhysicalBlock(block, 0x11004000, 0x4000, 0x1000);
	vtlb_MapVirtualRange(0xb1004000, 0x11004000, 0x4000);
	block[0x123] = 0x5c;
	for (std::uint32_t k = 0; k < 4; k++)
	{
		EXPECT_EQ(vtlb_PhysToHostPtr(0x11004123 + k * 0x1000), block + 0x123) << k;
		EXPECT_EQ(vtlb_ReadVirtual8(0xb1004123 + k * 0x1000), 0x5c) << k;
	}
	// A write through the fourth copy changes the one block behind all four.
	vtlb_WriteVirtual8(0xb1007124, 0x6d);
	EXPECT_EQ(block[0x124], 0x6d);

	// Without a mirror the block is as long as the range.
	vtlb_MapPhysicalBlock(block, 0x00010000, 0x4000);
	EXPECT_EQ(vtlb_PhysToHostPtr(0x00013010), block + 0x3010);
	// Null for an address past the 512 MB map, and below also for one inside it that has no host
	// memory behind it.
	EXPECT_EQ(vtlb_PhysToHostPtr(0x20000000), nullptr);
	EXPECT_EQ(vtlb_PhysToHostPtr(0x10000000), nullptr);
}

TEST_F(Vtlb, PeekPokeCopyAndCompareStayOnDirectPages)
{
	// A direct page at 0x80000000, a handler page after it, another direct page after that.
	MapRam(0x80000000, 0, 0x1000);
	const vtlbHandler id = CreateRecordingHandler();
	vtlb_MapPhysicalToHandler(id, 0x10000000, 0x1000);
	vtlb_MapVirtualRange(0x80001000, 0x10000000, 0x1000);
	vtlb_MapVirtualRange(0x80002000, 0x2000, 0x1000);
	// A pattern in which neighbouring bytes differ, so that a copy from a shifted address would
	// not compare equal.
	for (std::uint32_t i = 0; i < 0x3000; i++)
		EEmem[i] = static_cast<std::uint8_t>(i * 7);

	std::vector<std::uint8_t> buffer(0x800, 0xee);
	// Starts 0x400 bytes before the handler page. That part is copied and the call then fails, so
	// a false result still leaves a partly filled buffer; the rest keeps its 0xee.
	EXPECT_FALSE(vtlb_CopyFromRam(0x80000c00, buffer.data(), buffer.size()));
	EXPECT_EQ(std::memcmp(buffer.data(), EEmem + 0xc00, 0x400), 0);
	EXPECT_TRUE(std::all_of(buffer.begin() + 0x400, buffer.end(), [](std::uint8_t b) { return b == 0xee; }));

	std::vector<std::uint8_t> source(0x800, 0x33);
	// The same rule for writing: 0x200 bytes up to the end of the page are stored before the call
	// gives up.
	EXPECT_FALSE(vtlb_CopyToRam(0x80000e00, source.data(), source.size()));
	EXPECT_TRUE(std::all_of(EEmem + 0xe00, EEmem + 0x1000, [](std::uint8_t b) { return b == 0x33; }));

	// The very last two bytes of the direct page: a range that ends exactly at the page's end
	// succeeds.
	EXPECT_TRUE(vtlb_CopyFromRam(0x80002ffe, buffer.data(), 2));
	EXPECT_EQ(vtlb_CompareRamBytes(0x80000e00, source.data(), 0x200), 0);
	// The 0x200 bytes on the direct page are equal, and the handler page after them gives -1. So a
	// negative result can mean either a smaller byte in RAM or memory that cannot be compared.
	EXPECT_EQ(vtlb_CompareRamBytes(0x80000e00, source.data(), 0x800), -1);
	source[0x10] = 0x34;
	EXPECT_LT(vtlb_CompareRamBytes(0x80000e00, source.data(), 0x800), 0);
	source[0x10] = 0x32;
	// RAM holds 0x33 against 0x32, which gives a positive result: the sign follows RAM compared
	// with the buffer, as in memcmp.
	EXPECT_GT(vtlb_CompareRamBytes(0x80000e00, source.data(), 0x200), 0);

	bool valid = false;
	std::uint32_t word;
	std::memcpy(&word, EEmem + 0x2010, 4);
	EXPECT_EQ(vtlb_PeekRam32(0x80002010, valid), word);
	EXPECT_TRUE(valid);
	// valid is still true from the read above, so this also shows that a failed peek clears it.
	EXPECT_EQ(vtlb_PeekRam64(0x80001010, valid), 0u);
	EXPECT_FALSE(valid);
	// The first byte is on the direct page and the second on the handler page, which makes the
	// whole read fail.
	EXPECT_EQ(vtlb_PeekRam16(0x80000fff, valid), 0u);
	EXPECT_FALSE(valid);
	EXPECT_EQ(vtlb_PeekRam8(0x40000000, valid), 0u);
	EXPECT_FALSE(valid);

	const std::uint64_t value = 0x0102030405060708;
	EXPECT_TRUE(vtlb_PokeRam64(0x80002100, &value));
	EXPECT_EQ(vtlb_ReadVirtual64(0x80002100), value);
	const std::uint16_t half = 0xabcd;
	EXPECT_FALSE(vtlb_PokeRam16(0x80000fff, &half));
	// A poke across the boundary must not store its first half: the byte still holds what the copy
	// above put there.
	EXPECT_EQ(EEmem[0xfff], 0x33);
	const std::uint8_t byte = 1;
	EXPECT_FALSE(vtlb_PokeRam8(0x80001000, &byte));

	// None of it reached the handler.
	EXPECT_TRUE(g_handlerCalls.empty());
}

TEST_F(Vtlb, GoemonTlbTableDrivesPreloadAndUnload)
{
	CurrentConfig.Gamefixes.GoemonTlbHack = true;
	vtlb_ResetTables();
	// The reset emptied the physical map, so RAM has to be mapped again before virtual ranges can
	// point to it.
	vtlb_MapPhysicalBlock(EEmem, 0, EE_RAM_SIZE_DEFAULT);
	// Under the interpreter misses are counted as exceptions, and the logs below hold only the
	// lines of the table functions.
	ActiveEECpuProvider = &EEInterpreterProvider;

	struct TableEntry
	{
		// Nine 32-bit words in the layout of the guest's table. first and end are virtual
		// addresses, with end exclusive; physical is where first leads.
		std::uint32_t valid, unknown1, unknown2, first, physical, unknown3, end, key, unknown4;
	};
	static_assert(sizeof(TableEntry) == 36);
	// Entries are copied as bytes to and from their place in EE RAM, 36 bytes apart from 0x3d5580.
	auto put = [](std::uint32_t index, const TableEntry& entry) {
		std::memcpy(EEmem + 0x3d5580 + index * 36, &entry, sizeof(entry));
	};
	auto get = [](std::uint32_t index) {
		TableEntry entry;
		std::memcpy(&entry, EEmem + 0x3d5580 + index * 36, sizeof(entry));
		return entry;
	};
	put(0, {1, 0, 0, 0x00200000, 0x00010000, 0, 0x00202000, 0x11, 0});
	put(1, {0, 0, 0, 0x00300000, 0x00020000, 0, 0x00301000, 0x11, 0});
	// Its first page is mapped already, so the preload leaves it.
	put(2, {1, 0, 0, 0x00400000, 0x00030000, 0, 0x00401000, 0x22, 0});
	vtlb_MapVirtualRange(0x00400000, 0x00050000, 0x1000);
	// A valid entry with an empty range: neither the preload nor the miss listing mentions it, but
	// the unload below does.
	put(3, {1, 0, 0, 0x00500000, 0x00040000, 0, 0x00500000, 0x11, 0});
	put(149, {1, 0, 0, 0x00600000, 0x00060000, 0, 0x00601000, 0x33, 0});
	EEmem[0x10005] = 0x5a;
	EEmem[0x11005] = 0x6b;

	{
		LogCapture log;
		GoemonPreloadTlb();
		// Entry 1 is not valid, 2 is already mapped and 3 is empty, so two entries are left. The
		// page count is (end - first) / 0x1000, which is 2 for entry 0.
		EXPECT_EQ(log.lines(), (std::vector<std::string>{
								   "GoemonPreloadTlb: Entry 0. Key 11. From V:0x00200000 to P:0x00010000 (2 pages)",
								   "GoemonPreloadTlb: Entry 149. Key 33. From V:0x00600000 to P:0x00060000 (1 pages)",
							   }));
	}
	// The preload maps each range a second time 0x20000000 higher, and both addresses must lead to
	// the same physical pages.
	for (const std::uint32_t twin : {0x00000000u, 0x20000000u})
	{
		EXPECT_EQ(vtlb_ReadVirtual8(twin | 0x00200005), 0x5a) << std::hex << twin;
		EXPECT_EQ(vtlb_ReadVirtual8(twin | 0x00201005), 0x6b) << std::hex << twin;
		EXPECT_EQ(vtlb_VirtToPhys(twin | 0x00201234), 0x00011234u) << std::hex << twin;
	}
	// The earlier mapping to 0x00050000 stays; the table's own 0x00030000 is not used.
	EXPECT_EQ(vtlb_VirtToPhys(0x00400010), 0x00050010u);
	EXPECT_EQ(EECpuCalls.tlb_misses, 0u);

	// A miss lists every entry with a range.
	{
		LogCapture log;
		vtlb_ReadVirtual8(0x00300000);
		// Entry 1 is listed although it is invalid, while entry 3 is missing because its range is
		// empty.
		EXPECT_EQ(log.lines(),
			(std::vector<std::string>{
				"GoemonTlbMissDebug: Entry 0 is valid. Key 11. From V:0x00200000 to V:0x00202000 (P:0x00010000)",
				"GoemonTlbMissDebug: Entry 1 is invalid. Key 11. From V:0x00300000 to V:0x00301000 (P:0x00020000)",
				"GoemonTlbMissDebug: Entry 2 is valid. Key 22. From V:0x00400000 to V:0x00401000 (P:0x00030000)",
				"GoemonTlbMissDebug: Entry 149 is valid. Key 33. From V:0x00600000 to V:0x00601000 (P:0x00060000)",
			}));
		EXPECT_EQ(EECpuCalls.tlb_misses, 1u);
	}

	{
		LogCapture log;
		GoemonUnloadTlb(0x11);
		// Key 0x11 matches entries 0, 1 and 3. The invalid one is reported and left alone, the
		// empty one is unloaded with 0 pages.
		EXPECT_EQ(log.lines(), (std::vector<std::string>{
								   "GoemonUnloadTlb: Entry 0. Key 11. From V:0x00200000 to V:0x00202000 (2 pages)",
								   "GoemonUnloadTlb: Entry 1 is not valid. Key 11",
								   "GoemonUnloadTlb: Entry 3. Key 11. From V:0x00500000 to V:0x00500000 (0 pages)",
							   }));
	}
	CurrentConfig.Gamefixes.GoemonTlbHack = false;
	// Both pages of entry 0, each also at its higher address: a miss on all four shows that the
	// unload removed both mappings.
	for (const std::uint32_t vaddr : {0x00200005u, 0x00201005u, 0x20200005u, 0x20201005u})
	{
		const std::uint32_t misses = EECpuCalls.tlb_misses;
		vtlb_ReadVirtual8(vaddr);
		EXPECT_EQ(EECpuCalls.tlb_misses, misses + 1) << std::hex << vaddr;
	}
	// An unloaded entry is marked invalid, and its range and key are overwritten with 0xfefefefe
	// so that it no longer matches; its physical address stays.
	for (const std::uint32_t index : {0u, 3u})
	{
		const TableEntry entry = get(index);
		EXPECT_EQ(entry.valid, 0u) << index;
		EXPECT_EQ(entry.first, 0xfefefefeu) << index;
		EXPECT_EQ(entry.end, 0xfefefefeu) << index;
		EXPECT_EQ(entry.key, 0xfefefefeu) << index;
	}
	EXPECT_EQ(get(0).physical, 0x00010000u);
	// Entry 1 shares the key but was not valid, so it is unchanged. Entries 2 and 149 have other
	// keys, and the mapping of 149 still works.
	EXPECT_EQ(get(1).key, 0x11u);
	EXPECT_EQ(get(2).key, 0x22u);
	EXPECT_EQ(vtlb_ReadVirtual8(0x00600000), EEmem[0x60000]);
}

TEST_F(Vtlb, CacheModelTakesAccessesOnlyWithTheInterpreterItsOptionAndConfigBit16)
{
	MapRam(0x80000000, 0, 0x100000);
	vtlb_MapVirtualRange(0x70000000, 0x20000000, 0x1000);
	// The model takes accesses by their virtual address, matched against the TLB halves marked
	// cached: entry 0 caches its even 4 KiB page, entry 1 (8 KiB halves) its odd half only, entry 2
	// the page of the bus-error address below.
	constexpr std::uint32_t CachedValid = (3u << 3) | (1u << 1); // C = 3 (cached), V
	constexpr std::uint32_t UncachedValid = (2u << 3) | (1u << 1); // C = 2 (uncached), V
	constexpr std::uint32_t HalfOf8KiB = 1u << 13;
	// The TLB entries are globals, so the three used here are kept and put back at the end of the
	// test.
	const std::array<TlbEntry, 3> saved = {tlb[0], tlb[1], tlb[2]};
	tlb[0] = {0, 0x80010000, CachedValid, 0};
	// The halves are 8 KiB each: 0x8001c000 to 0x8001dfff is uncached, 0x8001e000 to 0x8001ffff is
	// cached.
	tlb[1] = {HalfOf8KiB, 0x8001c000, UncachedValid, CachedValid};
	tlb[2] = {0, 0x20000000, CachedValid, 0};
	// Set by hand to match the three entries filled in above, and cleared again at the end.
	cachedTlbs.count = 3;

	struct Case
	{
		const char* what;
		bool recompiler;
		bool option;
		bool config_bit;
		std::uint32_t vaddr;
		bool cached;
	};
	// The model must be used only when all conditions hold together, so the last three cases break
	// one condition each on an address that is cached otherwise. For 0x80010fff the first byte
	// decides, even though the access runs past the page.
	const Case cases[] = {
		{"cached page", false, true, true, 0x80010000, true},
		{"last word of the page", false, true, true, 0x80010ffc, true},
		{"the page's end is inside", false, true, true, 0x80010fff, true},
		{"past the page", false, true, true, 0x80011000, false},
		{"before the page", false, true, true, 0x8000fffc, false},
		{"odd half of an entry", false, true, true, 0x8001fff0, true},
		{"uncached even half", false, true, true, 0x8001c010, false},
		{"recompiler", true, true, true, 0x80010000, false},
		{"option off", false, false, true, 0x80010000, false},
		{"config bit clear", false, true, false, 0x80010000, false},
	};
	for (const Case& c : cases)
	{
		// Several cases use the same address, and a line left by an earlier one would answer for
		// it.
		EECache_Reset();
		CurrentConfig.Cpu.Recompiler.EnableEE = c.recompiler;
		CurrentConfig.Cpu.Recompiler.EnableEECache = c.option;
		// The two values differ in bit 16 only.
		cpuRegs.CP0[COP0_CONFIG] = c.config_bit ? 0x10440u : 0x440u;
		const std::uint32_t offset = c.vaddr - 0x80000000;
		std::memset(EEmem + offset, 0, 4);

		// A cached write stays in the model's line until it is written back.
		vtlb_WriteVirtual32(c.vaddr, 0xdeadbeef);
		std::uint32_t stored;
		std::memcpy(&stored, EEmem + offset, 4);
		// Memory that still holds 0 shows that the model kept the write; without the model the
		// value arrives at once.
		EXPECT_EQ(stored, c.cached ? 0u : 0xdeadbeefu) << c.what;

		// ... and a cached read answers from the line, not from memory changed behind it.
		std::memcpy(EEmem + offset, "\x11\x22\x33\x44", 4);
		// The four bytes read as a little-endian word give 0x44332211, which cannot be confused
		// with the 0xdeadbeef held in the line.
		EXPECT_EQ(vtlb_ReadVirtual32(c.vaddr), c.cached ? 0xdeadbeefu : 0x44332211u) << c.what;
	}

	// Each size goes through the model.
	EECache_Reset();
	// All three conditions are set again, as the last case above left the config bit clear.
	CurrentConfig.Cpu.Recompiler.EnableEE = false;
	CurrentConfig.Cpu.Recompiler.EnableEECache = true;
	cpuRegs.CP0[COP0_CONFIG] = 0x10440;
	std::memset(EEmem + 0x10000, 0, 0x40);
	for (const unsigned bits : {8u, 16u, 32u, 64u})
	{
		WriteOf(bits, 0x80010008, 0x0123456789abcdef & Mask(bits));
		EXPECT_EQ(ReadOf(bits, 0x80010008), 0x0123456789abcdef & Mask(bits)) << bits;
		// Reading the value back proves little by itself, since plain memory would do that too;
		// the zero in RAM shows that it came from the model.
		EXPECT_EQ(EEmem[0x10008], 0u) << bits;
	}
	vtlb_WriteVirtual128(0x80010010, _mm_set_epi64x(6, 5));
	std::uint64_t halves[2];
	const __m128i quad = vtlb_ReadVirtual128(0x80010010);
	std::memcpy(halves, &quad, sizeof(halves));
	EXPECT_EQ(halves[0], 5u);
	EXPECT_EQ(halves[1], 6u);
	EXPECT_EQ(EEmem[0x10010], 0u);

	// The bus error hands the model the physical address, after its report; with no host page
	// behind that address as a virtual one, the model has nothing to hold: reads give 0.
	LogCapture log;
	// 0x70000010 leads to physical 0x20000010, which entry 2 marks as cached, so the model is
	// asked even though no memory is there.
	EXPECT_EQ(vtlb_ReadVirtual16(0x70000010), 0u);
	vtlb_WriteVirtual64(0x70000018, 42);
	// The 42 written just before is not kept anywhere, so it does not come back.
	EXPECT_EQ(vtlb_ReadVirtual64(0x70000018), 0u);
	EXPECT_TRUE(log.contains("Bus Error, addr=0x20000018 [store]")) << log.text();
	std::copy(saved.begin(), saved.end(), tlb);
	cachedTlbs.count = 0;
}
