// The EE data-cache model: fills, victims, write-backs, locked ways, the CACHE instruction, and
// what reaches memory when the model stops being used.

#include "core/EE/EECache.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Tlb.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/Config/OlvixConfig.h"

#include "EeTestRig.h"
#include "LogCapture.h"
#include "TlbTestPages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	// One TLB entry with 16 KB halves, both cacheable: the even half's four pages share set bits,
	// so lines of different pages compete for the same two ways.
	constexpr std::uint32_t PAGE_MASK_16K = 0x6000;
	constexpr std::uint32_t CACHEABLE = 3;
	constexpr std::uint32_t SET = 5;
	constexpr std::uint32_t LINE = SET * EECACHE_LINE_BYTES;

	constexpr std::uint32_t CacheableLo(std::uint32_t paddr) { return ((paddr >> 12) << 6) | (CACHEABLE << 3) | 2u; }

	// CACHE op, offset(base).
	constexpr std::uint32_t CacheWord(std::uint32_t op, Gpr base, std::int16_t offset)
	{
		return (47u << 26) | (std::uint32_t{base.n} << 21) | (op << 16) | static_cast<std::uint16_t>(offset);
	}

	class EECacheModel : public testing::Test
	{
	protected:
		void SetUp() override
		{
			CurrentConfig.Cpu.Recompiler.EnableEE = false;
			CurrentConfig.Cpu.Recompiler.EnableEECache = true;
			cpuRegs.CP0[COP0_PAGE_MASK] = PAGE_MASK_16K;
			cpuRegs.CP0[COP0_ENTRY_HI] = VIRTUAL;
			cpuRegs.CP0[COP0_ENTRY_LO0] = CacheableLo(PHYSICAL);
			cpuRegs.CP0[COP0_ENTRY_LO1] = CacheableLo(PHYSICAL + 4 * PAGE);
			WriteTlbEntry(0);
			cpuRegs.CP0[COP0_CONFIG] |= COP0_CONFIG_DATA_CACHE;
		}

		static std::uint32_t Memory(std::uint32_t page, std::uint32_t offset = LINE)
		{
			std::uint32_t value;
			std::memcpy(&value, EEmem + PHYSICAL + page * PAGE + offset, 4);
			return value;
		}
		static void SetMemory(std::uint32_t page, std::uint32_t value, std::uint32_t offset = LINE)
		{
			std::memcpy(EEmem + PHYSICAL + page * PAGE + offset, &value, 4);
		}
		// Accesses go through the entry's virtual pages.
		static std::uint32_t At(std::uint32_t page, std::uint32_t offset = LINE) { return VIRTUAL + page * PAGE + offset; }
		static std::uint64_t Tag(int way) { return eeCache[SET].tags[way]; }

		EeTestRig rig;
	};

	TEST_F(EECacheModel, AThirdPageEvictsTheLrfVictimWritingItBackOnlyWhenDirty)
	{
		SetMemory(1, 0x1111);
		vtlb_WriteVirtual32(At(0), 0xaaaa);
		EXPECT_EQ(vtlb_ReadVirtual32(At(1)), 0x1111u);
		// Both ways hold a page now; memory has not seen the write.
		EXPECT_EQ(Memory(0), 0u);
		EXPECT_TRUE(Tag(0) & EECACHE_TAG_DIRTY);
		EXPECT_FALSE(Tag(1) & EECACHE_TAG_DIRTY);

		// Page 1's line is clean: what is changed behind its back must survive its eviction.
		SetMemory(1, 0x2222);
		// The first two fills left both LRF bits set: way 0 (page 0, dirty) goes.
		EXPECT_EQ(vtlb_ReadVirtual32(At(2)), 0u);
		EXPECT_EQ(Memory(0), 0xaaaau);
		// Now way 1 (page 1, clean) goes, and is not written back.
		EXPECT_EQ(vtlb_ReadVirtual32(At(3)), 0u);
		EXPECT_EQ(Memory(1), 0x2222u);
		// Page 0 comes back from memory with the written value.
		EXPECT_EQ(vtlb_ReadVirtual32(At(0)), 0xaaaau);
	}

	TEST_F(EECacheModel, AccessSizesReadAndWriteTheirBytesOfTheLine)
	{
		vtlb_WriteVirtual64(At(0, LINE + 8), 0x0123456789abcdef);
		EXPECT_EQ(vtlb_ReadVirtual8(At(0, LINE + 9)), 0xcdu);
		EXPECT_EQ(vtlb_ReadVirtual16(At(0, LINE + 10)), 0x89abu);
		EXPECT_EQ(vtlb_ReadVirtual32(At(0, LINE + 12)), 0x01234567u);
		vtlb_WriteVirtual128(At(0, LINE + 16), _mm_set_epi64x(6, 5));
		std::uint64_t halves[2];
		const __m128i quad = vtlb_ReadVirtual128(At(0, LINE + 16));
		std::memcpy(halves, &quad, sizeof(halves));
		EXPECT_EQ(halves[0], 5u);
		EXPECT_EQ(halves[1], 6u);
		// Unaligned accesses take the aligned unit they fall in.
		vtlb_WriteVirtual16(At(0, LINE + 33), 0xbeef);
		EXPECT_EQ(vtlb_ReadVirtual16(At(0, LINE + 32)), 0xbeefu);
	}

	TEST_F(EECacheModel, WriteBackAllStoresExactlyTheDirtyLinesAndCleansThem)
	{
		vtlb_WriteVirtual32(At(0), 0xaaaa);
		vtlb_ReadVirtual32(At(1));
		// Memory changed behind both lines: the dirty line's whole 64 bytes replace it, the clean
		// line leaves it, and the bytes around the dirty line stay.
		SetMemory(0, 0x5555, LINE + 60);
		SetMemory(0, 0x7777, LINE + 64);
		SetMemory(1, 0x6666);
		EECache_WriteBackAll();
		EXPECT_EQ(Memory(0), 0xaaaau);
		EXPECT_EQ(Memory(0, LINE + 60), 0u);
		EXPECT_EQ(Memory(0, LINE + 64), 0x7777u);
		EXPECT_EQ(Memory(1), 0x6666u);
		EXPECT_FALSE(Tag(0) & EECACHE_TAG_DIRTY);

		SetMemory(0, 0x8888);
		EECache_WriteBackAll();
		EXPECT_EQ(Memory(0), 0x8888u);
	}

	TEST_F(EECacheModel, LockedWaysAreNeverVictimsAndTwoLockedWaysAreReported)
	{
		vtlb_ReadVirtual32(At(0));
		vtlb_ReadVirtual32(At(1));
		int way = -1;

		// A locked victim hands the miss to the other way.
		eeCache[SET].tags[0] |= EECACHE_TAG_LOCK;
		ASSERT_EQ(EECacheFindWay(At(2), &way, true), static_cast<int>(SET));
		EXPECT_EQ(way, 1);
		// A hit on a locked way answers the other one when that is free.
		ASSERT_EQ(EECacheFindWay(At(0), &way, true), static_cast<int>(SET));
		EXPECT_EQ(way, 1);

		eeCache[SET].tags[1] |= EECACHE_TAG_LOCK;
		{
			LogCapture log;
			EECacheFindWay(At(0), &way, true);
			EXPECT_EQ(way, 0);
			EXPECT_TRUE(log.contains("CACHE: SECOND WAY IS LOCKED.")) << log.text();
		}
		{
			LogCapture log;
			EECacheFindWay(At(3), &way, true);
			EXPECT_TRUE(log.contains("CACHE: SECOND WAY IS LOCKED.")) << log.text();
		}
	}

	TEST_F(EECacheModel, CacheInstructionOperations)
	{
		struct Case
		{
			const char* what;
			std::uint32_t op;
			bool index_form;
			// After the op, with way 0 dirty holding 0xaaaa at page 0 (TagLo preset to tag_lo):
			std::uint32_t tag_lo;
			std::uint32_t memory;       // page 0's word in memory (the rig writes back dirty lines at exit)
			bool valid;                 // way 0 still valid
			std::uint32_t expect_tag_lo;
		};
		const std::uint32_t tag_flags = static_cast<std::uint32_t>(EECACHE_TAG_VALID | EECACHE_TAG_LRF);
		const Case cases[] = {
			{"instruction cache: nothing", 7, true, 0, 0xaaaa, true, 0},
			{"branch prediction: nothing", 12, true, 0, 0xaaaa, true, 0},
			{"index load tag writes back", 16, true, 0, 0xaaaa, true, tag_flags},
			{"index load data", 17, true, 0, 0xaaaa, true, 0xaaaa},
			{"index store data", 19, true, 0x4321, 0x4321, true, 0x4321},
			{"index write-back invalidate", 20, true, 0, 0xaaaa, false, 0},
			{"index invalidate drops dirty data", 22, true, 0, 0, false, 0},
			{"hit write-back invalidate", 24, false, 0, 0xaaaa, false, 0},
			{"hit invalidate drops dirty data", 26, false, 0, 0, false, 0},
			{"hit write-back", 28, false, 0, 0xaaaa, true, 0},
		};
		for (const Case& c : cases)
		{
			rig.Reset();
			SetUp();
			vtlb_WriteVirtual32(At(0), 0xaaaa);
			ASSERT_TRUE(Tag(0) & EECACHE_TAG_DIRTY) << c.what;
			cpuRegs.CP0[COP0_TAG_LO] = c.tag_lo;
			// Index forms take set and way from the address (way 0 here); hit forms the page.
			cpuRegs.GPR.r[a0.n].UL[0] = c.index_form ? LINE : At(0);
			const EeRunResult r = rig.RunOne(CacheWord(c.op, a0, 0));
			ASSERT_TRUE(r.exited && !r.by_exception) << c.what << EeTestRig::DumpState();
			EXPECT_EQ(Memory(0), c.memory) << c.what;
			EXPECT_EQ((Tag(0) & EECACHE_TAG_VALID) != 0, c.valid) << c.what;
			EXPECT_EQ(cpuRegs.CP0[COP0_TAG_LO], c.expect_tag_lo) << c.what;
			if (!c.valid)
			{
				EXPECT_EQ(Tag(0), EECACHE_TAG_LRF) << c.what;
				EXPECT_EQ(eeCache[SET].lines[0][0], 0u) << c.what;
			}
		}

		// Index store tag keeps 0x800 from the old tag and takes the rest from TagLo.
		rig.Reset();
		SetUp();
		vtlb_ReadVirtual32(At(0));
		cpuRegs.CP0[COP0_TAG_LO] = 0x12345000 | static_cast<std::uint32_t>(EECACHE_TAG_LOCK);
		cpuRegs.GPR.r[a0.n].UL[0] = LINE;
		rig.RunOne(CacheWord(18, a0, 0));
		EXPECT_EQ(Tag(0), 0x12345000 | EECACHE_TAG_LOCK | EECACHE_TAG_WRITES_BACK);

		// A hit form that matches no way does nothing.
		vtlb_WriteVirtual32(At(1), 0xbbbb);
		cpuRegs.GPR.r[a0.n].UL[0] = At(2);
		rig.RunOne(CacheWord(26, a0, 0));
		EXPECT_EQ(Memory(1), 0xbbbbu);

		LogCapture log;
		rig.RunOne(CacheWord(21, a0, 0));
		EXPECT_TRUE(log.contains("Cache mode 15 not implemented")) << log.text();
	}

	TEST_F(EECacheModel, LeavingTheInterpreterWritesBack)
	{
		MipsAssembler a(EeTestRig::CODE_ADDRESS);
		a.li(a0, At(0));
		a.li(t0, 0x1234);
		a.sw(t0, 0, a0);
		EeTestRig::EmitExit(a, zero);
		ASSERT_TRUE(rig.Run(a.Finish()).exited);
		EXPECT_EQ(Memory(0), 0x1234u);
		EXPECT_FALSE(Tag(0) & EECACHE_TAG_DIRTY);
	}

	// Dirty lines reach memory as soon as the model stops being used, whichever condition ends it;
	// otherwise the bypassing accesses would read stale memory and the writes would be lost.
	TEST_F(EECacheModel, DirtyLinesReachMemoryWhenTheModelStopsBeingUsed)
	{
		const struct
		{
			const char* what;
			void (*turn_off)();
		} cases[] = {
			{"option off", [] { CurrentConfig.Cpu.Recompiler.EnableEECache = false; }},
			{"Config bit 16 clear", [] { cpuRegs.CP0[COP0_CONFIG] &= ~COP0_CONFIG_DATA_CACHE; }},
			{"recompiler chosen", [] { CurrentConfig.Cpu.Recompiler.EnableEE = true; }},
		};
		for (const auto& c : cases)
		{
			rig.Reset();
			SetUp();
			vtlb_WriteVirtual32(At(0), 0xcafe);
			c.turn_off();
			EXPECT_EQ(vtlb_ReadVirtual32(At(0)), 0xcafeu) << c.what;
			EXPECT_EQ(Memory(0), 0xcafeu) << c.what;
			// A write past the model is not undone by a later write-back of the old line.
			vtlb_WriteVirtual32(At(0), 0xf00d);
			EECache_WriteBackAll();
			EXPECT_EQ(Memory(0), 0xf00du) << c.what;
		}
	}

	// Only the entry's virtual pages are cached: the same memory through kuseg at its physical
	// address (which equals the rows' physical bases) and through kseg1 bypasses the model.
	TEST_F(EECacheModel, OnlyTheCachedEntrysVirtualPagesGoThroughTheModel)
	{
		vtlb_WriteVirtual32(At(1), 0x1111);
		EXPECT_EQ(Memory(1), 0u) << "the cached write stays in the model";
		for (const std::uint32_t alias : {PHYSICAL, 0xa0000000 | PHYSICAL})
		{
			vtlb_WriteVirtual32(alias + PAGE * 2 + LINE, 0x2222);
			EXPECT_EQ(Memory(2), 0x2222u) << std::hex << alias << ": the write went into the model";
			SetMemory(2, 0);
		}
		EXPECT_EQ(vtlb_ReadVirtual32(At(1)), 0x1111u);
	}

	TEST_F(EECacheModel, AddressesWithoutHostMemoryAreNeverCached)
	{
		// The rig leaves 0x20000000 unmapped: a handler page.
		int way = -1;
		EXPECT_EQ(EECacheFindWay(0x20000040, &way, true), -1);
		EXPECT_EQ(EECache_Read32(0x20000040), 0u);
		EECache_Write64(0x20000040, 42);
		for (const EECacheSet& set : eeCache)
			EXPECT_EQ(set.tags[0] | set.tags[1], 0u);
	}

	TEST_F(EECacheModel, AResetForgetsEveryLine)
	{
		vtlb_WriteVirtual32(At(0), 0xaaaa);
		ResetEECpu();
		EECache_WriteBackAll();
		EXPECT_EQ(Memory(0), 0u);
		EXPECT_FALSE(EECache_HoldsDirtyLines());
	}
} // namespace
