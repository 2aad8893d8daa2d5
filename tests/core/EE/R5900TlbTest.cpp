// The EE's TLB instructions, the mappings they make in the virtual TLB and the table of cached
// halves.

#include "core/EE/R5900.h"
#include "core/EE/R5900Tlb.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"

#include "EeTestRig.h"
#include "LogCapture.h"
#include "TlbTestPages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	// The four instructions carry no operand fields, since they work on the COP0 registers; a test
	// loads those first and then runs the bare word.
	constexpr std::uint32_t TLBR = 0x42000001;
	constexpr std::uint32_t TLBWI = 0x42000002;
	constexpr std::uint32_t TLBWR = 0x42000006;
	constexpr std::uint32_t TLBP = 0x42000008;

	// The rig runs with BEV set: the exception vectors lie in the ROM.
	constexpr std::uint32_t BEV_VECTORS = 0xbfc00200;
	constexpr std::uint32_t CAUSE_CODE_BITS = 0x7c;
	// Exception code 2, a TLB miss on a load or fetch, moved to its place at bit 2 of Cause.
	constexpr std::uint32_t TLB_LOAD_CAUSE = 2 << 2;

	// EntryLo with PFN of `paddr`, cache mode c, valid, optionally global.
	constexpr std::uint32_t Lo(std::uint32_t paddr, std::uint32_t c, bool valid = true, bool global = false)
	{
		// The frame number starts at bit 6, so the low 12 bits of the address are lost.
		// Lo(0x00100000, 2) is 0x100 << 6 = 0x4000, plus 0x10 for the cache mode and 2 for valid:
		// 0x4012.
		return ((paddr >> 12) << 6) | (c << 3) | (valid ? 2u : 0u) | (global ? 1u : 0u);
	}

	// Kept outside the fixture because the provider's Clear takes a plain function, which has no
	// fixture to write to. It outlives each test, so SetUp() empties it.
	std::vector<std::pair<std::uint32_t, std::uint32_t>> g_clears;
	void RecordClear(std::uint32_t address, std::uint32_t words) { g_clears.emplace_back(address, words); }

	// Write() makes a mapping by running TLBWI as the guest would, under a provider that records
	// block clears. Load() then reads through that mapping with guest code, and Poke() puts the
	// expected words in RAM without going through the TLB.
	class R5900Tlb : public testing::Test
	{
	protected:
		void SetUp() override
		{
			g_clears.clear();
			// A copy of the interpreter with only Clear replaced, so instructions still run as
			// usual.
			m_recording = EEInterpreterProvider;
			m_recording.Clear = &RecordClear;
		}

		static std::uint32_t& Cp0(std::uint32_t n) { return cpuRegs.CP0[n]; }

		void SetRegisters(std::uint32_t mask, std::uint32_t hi, std::uint32_t lo0, std::uint32_t lo1)
		{
			Cp0(COP0_PAGE_MASK) = mask;
			Cp0(COP0_ENTRY_HI) = hi;
			Cp0(COP0_ENTRY_LO0) = lo0;
			Cp0(COP0_ENTRY_LO1) = lo1;
		}

		// An ASSERT here ends only this helper: the test is marked failed but carries on after the
		// call.
		void Write(std::uint32_t index, std::uint32_t mask, std::uint32_t hi, std::uint32_t lo0, std::uint32_t lo1)
		{
			SetRegisters(mask, hi, lo0, lo1);
			Cp0(COP0_INDEX) = index;
			const EeRunResult r = rig.RunOne(TLBWI, m_recording);
			ASSERT_TRUE(r.exited && !r.by_exception) << EeTestRig::DumpState();
		}

		// Loads the word at vaddr through the guest; nullopt when the load raised a TLB miss.
		std::optional<std::uint32_t> Load(std::uint32_t vaddr)
		{
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			a.li(a0, vaddr);
			a.lw(t0, 0, a0);
			EeTestRig::EmitExit(a, t0);
			// The memory system raises guest TLB misses only under the interpreter itself.
			const EeRunResult r = rig.Run(a.Finish());
			EXPECT_TRUE(r.exited) << EeTestRig::DumpState();
			if (r.by_exception)
			{
				// Refill, or the common vector when an entry covers the page but that half is invalid.
				EXPECT_TRUE(r.vector == BEV_VECTORS || r.vector == BEV_VECTORS + 0x180) << std::hex << r.vector;
				// After an exception the result holds Cause instead of t0; the mask leaves only
				// its exception code.
				EXPECT_EQ(r.value & CAUSE_CODE_BITS, TLB_LOAD_CAUSE) << std::hex << r.value;
				return std::nullopt;
			}
			return r.value;
		}

		static void Poke(std::uint32_t paddr, std::uint32_t value) { std::memcpy(EEmem + paddr, &value, 4); }

		EeTestRig rig;
		CpuProvider m_recording{};
	};

	TEST_F(R5900Tlb, TlbrMasksFieldsAndAndsTheGlobalBits)
	{
		struct Case
		{
			std::uint32_t lo0_g, lo1_g, g;
		};
		// The entry is global only when both halves have G set, and both registers then read back
		// the same combined bit.
		for (const Case c : {Case{1, 1, 1}, Case{1, 0, 0}, Case{0, 1, 0}})
		{
			// Nearly all bits are set, so the values read back show what TLBR drops. EntryHi loses
			// the bits PageMask covers and bits 8 to 12: 0xfffff1ab becomes 0xfe0000ab.
			tlb[5] = {0xffffffff, 0xfffff1ab, 0xfffffffe | c.lo0_g, 0xfffffffe | c.lo1_g};
			Cp0(COP0_INDEX) = 5;
			rig.RunOne(TLBR);
			EXPECT_EQ(Cp0(COP0_PAGE_MASK), 0x01ffe000u);
			EXPECT_EQ(Cp0(COP0_ENTRY_HI), 0xfe0000abu);
			EXPECT_EQ(Cp0(COP0_ENTRY_LO0), 0x03fffffeu | c.g);
			EXPECT_EQ(Cp0(COP0_ENTRY_LO1), 0x83fffffeu | c.g);
		}
	}

	TEST_F(R5900Tlb, IndexesAbove47AreLoggedAndChangeNothing)
	{
		struct Case
		{
			std::uint32_t word;
			const char* message;
		};
		for (const Case c : {Case{TLBR, "TLBR with index > 47! (48)"}, Case{TLBWI, "TLBWI with index > 47! (48)"},
				 Case{TLBWR, "TLBWR with random > 47! (48)"}})
		{
			rig.Reset();
			// A usable mapping for VIRTUAL: had the write gone through, the load at the end would
			// succeed. The odd PageMask value shows that TLBR left the registers alone.
			SetRegisters(0x1234, 0x30000000, Lo(PHYSICAL, 2), Lo(PHYSICAL + PAGE, 2));
			Cp0(COP0_INDEX) = 48;
			Cp0(COP0_RANDOM) = 48;
			// Entry 47 is the last one, where an index clamped to the range would land.
			const TlbEntry before = tlb[47];
			LogCapture log;
			rig.RunOne(c.word);
			EXPECT_TRUE(log.contains(c.message)) << log.text();
			EXPECT_EQ(Cp0(COP0_PAGE_MASK), 0x1234u);
			EXPECT_EQ(std::memcmp(&before, &tlb[47], sizeof(TlbEntry)), 0);
			EXPECT_FALSE(Load(VIRTUAL).has_value());
		}
	}

	TEST_F(R5900Tlb, TlbwrWritesTheRandomEntryAndLogsIt)
	{
		SetRegisters(0, VIRTUAL, Lo(PHYSICAL, 2), Lo(PHYSICAL + PAGE, 2));
		Cp0(COP0_RANDOM) = 7;
		LogCapture log;
		rig.RunOne(TLBWR, m_recording);
		// The log gives index, PageMask, EntryHi, EntryLo0 and EntryLo1 in hex.
		EXPECT_TRUE(log.contains("COP0_TLBWR 7:0,30000000,4012,4052")) << log.text();
		EXPECT_EQ(tlb[7].EntryHi, VIRTUAL);
		Poke(PHYSICAL + PAGE, 0xabcd);
		EXPECT_EQ(Load(VIRTUAL + PAGE), 0xabcdu);
	}

	TEST_F(R5900Tlb, TlbpMatchesVpn2UnderTheMaskWithAsidOrGlobal)
	{
		tlb[3] = {0x00006000, 0x30000005, Lo(0, 2), Lo(0, 2)};               // 16 KB halves, ASID 5
		tlb[9] = {0, 0x40000007, Lo(0, 2, true, true), Lo(0, 2, true, true)}; // global
		struct Case
		{
			std::uint32_t hi, index;
		};
		// Mask 0x6000 takes bits 13 and 14 out of the comparison, so 0x30006005 still hits entry 3
		// while 0x30008005 differs in bit 15. Entry 9 ignores the ASID but has no mask, so bit 13
		// alone makes 0x40002007 miss.
		for (const Case c : {Case{0x30000005, 3}, Case{0x30006005, 3}, Case{0x30000006, 0x80000000},
				 Case{0x30008005, 0x80000000}, Case{0x40000099, 9}, Case{0x40002007, 0x80000000}})
		{
			Cp0(COP0_ENTRY_HI) = c.hi;
			// No case expects 1, so a probe that leaves Index untouched fails on hits and misses
			// alike.
			Cp0(COP0_INDEX) = 1;
			rig.RunOne(TLBP);
			EXPECT_EQ(Cp0(COP0_INDEX), c.index) << std::hex << c.hi;
		}
	}

	TEST_F(R5900Tlb, EvenAndOddPagesReachPhysicalAndRewritingUnmapsThem)
	{
		Poke(PHYSICAL, 0x11111111);
		Poke(PHYSICAL + 5 * PAGE, 0x22222222);
		// The odd page lies five pages up in RAM, so it is found only through its own EntryLo1.
		// Each clear covers 0x400 words, one 4 KB page.
		Write(0, 0, VIRTUAL, Lo(PHYSICAL, 2), Lo(PHYSICAL + 5 * PAGE, 2));
		EXPECT_EQ(g_clears, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{VIRTUAL, 0x400}, {VIRTUAL + PAGE, 0x400}}));
		EXPECT_EQ(Load(VIRTUAL), 0x11111111u);
		EXPECT_EQ(Load(VIRTUAL + PAGE), 0x22222222u);

		g_clears.clear();
		Write(0, 0, VIRTUAL + 0x10000, Lo(PHYSICAL, 2), Lo(PHYSICAL, 2, false));
		// The old pair is cleared first, then the new even page. The new odd half is invalid and
		// causes no clear.
		EXPECT_EQ(g_clears, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
								{VIRTUAL, 0x400}, {VIRTUAL + PAGE, 0x400}, {VIRTUAL + 0x10000, 0x400}}));
		EXPECT_FALSE(Load(VIRTUAL).has_value());
		EXPECT_FALSE(Load(VIRTUAL + PAGE).has_value());
		EXPECT_EQ(Load(VIRTUAL + 0x10000), 0x11111111u);
		EXPECT_FALSE(Load(VIRTUAL + 0x11000).has_value());
	}

	TEST_F(R5900Tlb, SixteenMegabyteHalvesMapFourThousandPagesEach)
	{
		constexpr std::uint32_t MASK_16MB = 0x01ffe000;
		constexpr std::uint32_t HALF = 0x01000000;
		// The last word of the even half, to catch a mapping that stops short.
		Poke(0x00000000 + HALF - 4, 0x0e0e0e0e);
		Poke(HALF + 0x123450, 0x0d0d0d0d);
		Write(1, MASK_16MB, 0x40000000, Lo(0, 2), Lo(HALF, 2));
		// One clear per 4 KB page: 16 MB / 4 KB = 4096 for each half.
		EXPECT_EQ(g_clears.size(), 2u * 4096u);
		EXPECT_EQ(Load(0x40000000 + HALF - 4), 0x0e0e0e0eu);
		EXPECT_EQ(Load(0x40000000 + HALF + 0x123450), 0x0d0d0d0du);
		EXPECT_FALSE(Load(0x40000000 + 2 * HALF).has_value());
	}

	TEST_F(R5900Tlb, ScratchpadEntryMapsSixteenKilobytes)
	{
		std::uint8_t* const scratchpad = EEmem + MemoryLayout::EE_SCRATCHPAD.offset;
		struct Case
		{
			std::uint32_t base;
			bool logged;
		};
		for (const Case c : {Case{0x70000000, false}, Case{0x60000000, true}})
		{
			rig.Reset();
			// The shift binds before the OR, giving 0x5c000070 and 0x5c000060; a word left from
			// the first case cannot satisfy the second.
			const std::uint32_t value = 0x5c000000 | c.base >> 24;
			std::memcpy(scratchpad + 0x3ffc, &value, 4);
			LogCapture log;
			// Bit 31 of EntryLo0 selects the scratchpad. The mapping then spans 16 KB although
			// PageMask is 0 and the odd half is invalid.
			Write(2, 0, c.base, 0x80000000 | Lo(0, 0), Lo(0, 0, false));
			EXPECT_EQ(log.contains("COP0: Mapping Scratchpad to non-default address 0x60000000"), c.logged) << log.text();
			EXPECT_EQ((tlb[2].EntryLo0 >> 3) & 7, 3u);
			EXPECT_EQ((tlb[2].EntryLo1 >> 3) & 7, 3u);
			// Both halves are stored with cache mode 3, yet a scratchpad entry adds no row.
			EXPECT_EQ(cachedTlbs.count, 0u);
			EXPECT_EQ(Load(c.base + 0x3ffc), value);
			EXPECT_FALSE(Load(c.base + 0x4000).has_value());

			// Reusing the index for an ordinary page must take the scratchpad away, at its default
			// address too.
			Write(2, 0, VIRTUAL, Lo(PHYSICAL, 2), Lo(PHYSICAL, 2, false));
			EXPECT_FALSE(Load(c.base).has_value());
		}
	}

	TEST_F(R5900Tlb, CachedHalvesAddRowsAndRemovingCompacts)
	{
		// C = 0 is stored as 2 (and S dropped from EntryLo0) and adds no row.
		Write(0, 0, 0x30000000, Lo(0x200000, 0), Lo(0x201000, 0));
		EXPECT_EQ((tlb[0].EntryLo0 >> 3) & 7, 2u);
		EXPECT_EQ((tlb[0].EntryLo1 >> 3) & 7, 2u);
		EXPECT_EQ(cachedTlbs.count, 0u);

		// C = 3 without V adds nothing either.
		Write(1, 0, 0x30100000, Lo(0x300000, 3, false), Lo(0x301000, 3, false));
		EXPECT_EQ(cachedTlbs.count, 0u);

		Write(2, 0x00006000, 0x30200000, Lo(0x400000, 3), Lo(0x404000, 2)); // 16 KB halves
		Write(3, 0, 0x30300000, Lo(0x500000, 2), Lo(0x501000, 3));
		// One cached half is enough for a row, which still records the frames of both. PageMasks
		// holds the offset bits within a half: (0x6000 | 0x1fff) >> 1 = 0x3fff.
		ASSERT_EQ(cachedTlbs.count, 2u);
		EXPECT_EQ(cachedTlbs.PageMasks[0], 0x3fffu);
		EXPECT_EQ(cachedTlbs.PFN0s[0], 0x400000u);
		EXPECT_EQ(cachedTlbs.PFN1s[0], 0x404000u);
		EXPECT_EQ(cachedTlbs.CacheEnabled0s[0], 0xffffffffu);
		EXPECT_EQ(cachedTlbs.CacheEnabled1s[0], 0u);
		EXPECT_EQ(cachedTlbs.PageMasks[1], 0xfffu);
		EXPECT_EQ(cachedTlbs.PFN0s[1], 0x500000u);
		EXPECT_EQ(cachedTlbs.PFN1s[1], 0x501000u);
		EXPECT_EQ(cachedTlbs.CacheEnabled0s[1], 0u);
		EXPECT_EQ(cachedTlbs.CacheEnabled1s[1], 0xffffffffu);

		// Rewriting entry 2 removes its row; entry 3's moves to the front.
		Write(2, 0, 0x30200000, Lo(0x400000, 2), Lo(0x401000, 2));
		ASSERT_EQ(cachedTlbs.count, 1u);
		EXPECT_EQ(cachedTlbs.PFN0s[0], 0x500000u);
		EXPECT_EQ(cachedTlbs.PFN1s[0], 0x501000u);
		EXPECT_EQ(cachedTlbs.CacheEnabled1s[0], 0xffffffffu);
	}

	TEST_F(R5900Tlb, RestoredTableWithTooManyRowsIsRejectedAndRemovalStaysInBounds)
	{
		CachedTlbTable table{};
		// A full table is still valid; the first count beyond the capacity is not.
		table.count = CACHED_TLB_ROWS;
		EXPECT_TRUE(IsCachedTlbTableValid(table));
		table.count = CACHED_TLB_ROWS + 1;
		EXPECT_FALSE(IsCachedTlbTableValid(table));

		// The removal has to cope with a count far beyond the array. Nothing is checked
		// afterwards: the test passes by getting through the call.
		cachedTlbs.count = 0xffffffff;
		RemoveTlbEntryMapping(TlbEntry{0, VIRTUAL, Lo(0x700000, 3), Lo(0x701000, 3)});
		// The table is global, so the false count must not stay behind.
		cachedTlbs.count = 0;
	}
} // namespace
