// The compiled unpacks against the interpreted loops and the unpack model: every format slot,
// sign, MASK kind, MODE, write cycle, start word and a range of NUM on both units, at destinations
// that fit and that pass the end of VU data memory. Then the cache (keys, chains, resets, a full
// code area, a failed allocation), the emitted code (displacements, kept registers, the canary
// call, no branch), the merge helpers the routines use, the routines on the VU thread, and data
// that ends at a guard page.

#include "core/Config/OlvixConfig.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifUnpack.h"
#include "core/VIF/VifUnpackDynarec.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/x86/microVU/microVU_Sse.h"

#include "common/emitter/x86Emitter.h"

#include "AssertionCapture.h"
#include "CalleeSavedCanary.h"
#include "Disasm.h"
#include "JitTestBuffer.h"
#include "LogCapture.h"
#include "VifStreamBuilder.h"
#include "VifTestAccess.h"
#include "VifTestHelpers.h"
#include "VifUnpackModel.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t MASKED = 0x10;

	std::uint32_t MemoryBytes(int unit)
	{
		return unit == 0 ? VU0_MEMORY_SIZE : VU1_MEMORY_SIZE;
	}

	std::uint8_t* AreaStart(int unit)
	{
		return MemCodeRegionOffsetToPtr(
			unit == 0 ? MemoryLayout::VIF0_UNPACK_RECOMPILER_CACHE.offset : MemoryLayout::VIF1_UNPACK_RECOMPILER_CACHE.offset);
	}

	// One UNPACK as the data phase hands it over: its shape, destination, ROW and COL.
	struct Unpack
	{
		int unit = 0;
		VifUnpackShape shape;
		std::uint32_t quad = 0;
		std::uint32_t row[4] = {};
		std::uint32_t col[4] = {};
	};

	std::string Describe(const Unpack& u)
	{
		const VifUnpackShape& s = u.shape;
		return fmt::format("unit {} format {} usn {} masked {} MASK {:08x} MODE {} CL {} WL {} startWord {} NUM {} quad {}", u.unit, s.format,
			s.usn, s.masked, s.mask, s.mode, s.cl, s.wl, s.startWord, s.num, u.quad);
	}

	// The unit's state and registers as the set-up of the UNPACK leaves them.
	void Arm(const Unpack& u)
	{
		VifState& vif = VifStateOfUnit(u.unit);
		vif.command = 0x60 | (u.shape.masked ? MASKED : 0) | u.shape.format;
		vif.cmdCode = vif.command;
		vif.unsignedUnpack = u.shape.usn ? 1 : 0;
		vif.startWord = static_cast<std::uint8_t>(u.shape.startWord);
		vif.writeCycle = 0;
		vif.cmdAddress = u.quad * 16;
		std::copy(std::begin(u.row), std::end(u.row), vif.row);
		std::copy(std::begin(u.col), std::end(u.col), vif.col);
		const std::uint32_t page = VifPageOf(u.unit);
		EEHwWrite32(page + VIF_REG_CYCLE, u.shape.cl | (u.shape.wl << 8));
		EEHwWrite32(page + VIF_REG_MODE, u.shape.mode);
		EEHwWrite32(page + VIF_REG_MASK, u.shape.mask);
		EEHwWrite32(page + VIF_REG_NUM, u.shape.num);
	}

	VifUnpackBlock KeyOf(const Unpack& u)
	{
		VifUnpackBlock key{};
		key.num = static_cast<std::uint8_t>(u.shape.num);
		key.unpackType = static_cast<std::uint8_t>((u.shape.masked ? MASKED : 0) | u.shape.format | (u.shape.usn ? 0x20 : 0));
		key.mask = (u.shape.masked || VifUnpackFills(u.shape)) ? u.shape.mask : 0;
		key.mode = static_cast<std::uint8_t>(u.shape.mode);
		key.startKey = static_cast<std::uint8_t>(u.shape.format == 9 ? u.shape.startWord : u.shape.startWord & 1);
		key.cl = static_cast<std::uint8_t>(u.shape.cl);
		key.wl = static_cast<std::uint8_t>(u.shape.wl);
		return key;
	}

	const VifUnpackBlock* Cached(const Unpack& u)
	{
		return VifUnpackCacheOf(u.unit).blocks.find(KeyOf(u));
	}

	::testing::AssertionResult SameMemory(const std::uint32_t* actual, const std::vector<std::uint32_t>& expected)
	{
		if (std::memcmp(actual, expected.data(), expected.size() * 4) == 0)
			return ::testing::AssertionSuccess();
		const auto first = std::mismatch(expected.begin(), expected.end(), actual);
		const std::size_t i = static_cast<std::size_t>(first.first - expected.begin());
		return ::testing::AssertionFailure()
			<< fmt::format("word {} (quadword {}): {:08x}, expected {:08x}", i, i / 4, actual[i], expected[i]);
	}

	class VifUnpackRecompiler : public testing::Test
	{
	protected:
		void SetUp() override { ResetAll(); }

		void TearDown() override
		{
			vu1Thread.WaitUntilIdle();
			UseVuThread(false);
		}

		static void ResetAll()
		{
			UseVuThread(false);
			ResetVif0State();
			ResetVif1State();
			vu1Thread.Reset();
		}

		static void UseVuThread(bool on)
		{
			CurrentConfig.Cpu.Recompiler.EnableVU1 = on;
			CurrentConfig.Speedhacks.vuThread = on;
			// The VM opens the thread before anything is queued for it.
			if (on)
				vu1Thread.Open();
		}

		// Random data for the UNPACK and what follows it.
		static std::vector<std::uint32_t> DataFor(const VifUnpackShape& shape, std::mt19937& random)
		{
			std::vector<std::uint32_t> words(VifUnpackDataWords(shape) + PADDING_WORDS);
			for (std::uint32_t& w : words)
				w = static_cast<std::uint32_t>(random());
			return words;
		}

		// Runs the UNPACK through the compiled route over the given memory image.
		static void RunCompiled(const Unpack& u, const std::vector<std::uint32_t>& words, const std::vector<std::uint32_t>& before)
		{
			std::memcpy(Memory(u.unit), before.data(), before.size() * 4);
			Arm(u);
			RecompiledVifUnpack(u.unit, reinterpret_cast<const std::uint8_t*>(words.data()), VifUnpackFills(u.shape));
		}

		static void RunInterpreted(const Unpack& u, const std::vector<std::uint32_t>& words, const std::vector<std::uint32_t>& before)
		{
			std::memcpy(Memory(u.unit), before.data(), before.size() * 4);
			Arm(u);
			VifCallUnpackEntry(u.unit, reinterpret_cast<const std::uint8_t*>(words.data()), u.shape.mode & 3, VifUnpackFills(u.shape));
		}

		VuTestRig vu;
	};

	// ---- Differential over the grid ----

	// CL = WL, skipping, filling, CL 0 and WL 0.
	constexpr Cycle GRID_CYCLES[] = {{4, 4}, {4, 2}, {1, 3}, {0, 3}, {2, 0}};
	constexpr std::uint32_t GRID_NUMS[] = {1, 2, 3, 4, 5, 8, 255, 256};

	// MASK kinds: unmasked, random, rows 1 and 3 all protected, and no data field in any row.
	std::uint32_t MaskOfKind(int kind, std::mt19937& random)
	{
		std::uint32_t mask = static_cast<std::uint32_t>(random());
		if (kind == 2)
			mask |= 0xff00ff00;
		if (kind == 3)
		{
			for (std::uint32_t j = 0; j < 16; j++)
			{
				if (((mask >> (2 * j)) & 3) == 0)
					mask |= (1u + static_cast<std::uint32_t>(random() % 3)) << (2 * j);
			}
		}
		return mask;
	}

	class VifUnpackGrid : public VifUnpackRecompiler, public testing::WithParamInterface<std::uint32_t>
	{
	};

	// For one format slot: the compiled route equals the model with the compiled w rule, the
	// interpreted loops the model without it; routines stay inside their span, and one whose span
	// passes the end of memory leaves the interpreted result and stays cached.
	TEST_P(VifUnpackGrid, CompiledAndInterpretedRoutesMatchTheModel)
	{
		const std::uint32_t format = GetParam();
		const std::uint32_t seed = 8700 + format;
		SCOPED_TRACE(fmt::format("seed {}", seed));
		std::mt19937 random(seed);
		std::vector<std::uint32_t> before[2];
		for (int unit = 0; unit < 2; unit++)
		{
			before[unit].resize(MemoryBytes(unit) / 4);
			for (std::uint32_t& w : before[unit])
				w = static_cast<std::uint32_t>(random());
		}

		std::uint32_t compiled_runs = 0;
		std::uint32_t wrapped_runs = 0;
		for (int unit = 0; unit < 2; unit++)
		{
			const std::uint32_t quads = MemoryBytes(unit) / 16;
			for (const bool usn : {false, true})
			{
				for (int mask_kind = 0; mask_kind < 4; mask_kind++)
				{
					for (std::uint32_t mode = 0; mode < 4; mode++)
					{
						for (const Cycle& cycle : GRID_CYCLES)
						{
							for (std::uint32_t start_word = 1; start_word <= 4; start_word++)
							{
								for (const std::uint32_t num : GRID_NUMS)
								{
									Unpack u;
									u.unit = unit;
									u.shape = {format, usn, mask_kind != 0, num, cycle.cl, cycle.wl, mode, MaskOfKind(mask_kind, random), start_word};
									for (std::uint32_t j = 0; j < 4; j++)
									{
										u.row[j] = static_cast<std::uint32_t>(random());
										u.col[j] = static_cast<std::uint32_t>(random());
									}
									const std::vector<std::uint32_t> words = DataFor(u.shape, random);
									const std::uint32_t span = VifUnpackSpan(u.shape);
									const std::uint32_t fit_quads = span <= MemoryBytes(unit) ? (MemoryBytes(unit) - span) / 16 + 1 : 0;

									for (const bool fits : {true, false})
									{
										if (fits && fit_quads == 0)
											continue;
										if (!fits && fit_quads == quads)
											continue;
										u.quad = fits ? static_cast<std::uint32_t>(random() % fit_quads)
													  : fit_quads + static_cast<std::uint32_t>(random() % (quads - fit_quads));
										SCOPED_TRACE(Describe(u));
										const VifUnpackRoute route = fits ? VifUnpackRoute::Compiled : VifUnpackRoute::Interpreted;
										const VifUnpackModelResult expected = ModelVifUnpack(u.shape, route, u.quad, words, before[unit], u.row, u.col);
										RunCompiled(u, words, before[unit]);
										ASSERT_TRUE(SameMemory(Memory(unit), expected.memory)) << "compiled route";
										const VifState& vif = VifStateOfUnit(unit);
										ASSERT_TRUE(std::equal(std::begin(vif.row), std::end(vif.row), expected.row)) << "ROW after the compiled route";
										ASSERT_NE(Cached(u), nullptr) << "the routine stays cached";
										if (fits)
										{
											// The routine leaves the unpack's progress to the data phase.
											ASSERT_EQ(vif.cmdAddress, u.quad * 16);
											ASSERT_EQ(vif.writeCycle, 0u);
											ASSERT_EQ(EEHwRead32(VifPageOf(unit) + VIF_REG_NUM), num);
											compiled_runs++;
										}
										else
										{
											wrapped_runs++;
										}

										const VifUnpackModelResult interpreted =
											ModelVifUnpack(u.shape, VifUnpackRoute::Interpreted, u.quad, words, before[unit], u.row, u.col);
										RunInterpreted(u, words, before[unit]);
										ASSERT_TRUE(SameMemory(Memory(unit), interpreted.memory)) << "interpreted loops";
										ASSERT_TRUE(std::equal(std::begin(vif.row), std::end(vif.row), interpreted.row)) << "ROW after the loops";
									}
								}
							}
						}
					}
				}
			}
		}
		EXPECT_GT(compiled_runs, 2000u);
		EXPECT_GT(wrapped_runs, 2000u);
	}

	INSTANTIATE_TEST_SUITE_P(EveryFormatSlot, VifUnpackGrid, testing::Range(0u, 16u),
		[](const testing::TestParamInfo<std::uint32_t>& info) { return fmt::format("Format{}", info.param); });

	// The whole road, split or whole: every format through the data phase, with data fed whole and
	// split at every word, leaves the same memory (the buffered data starts where the block did).
	TEST_F(VifUnpackRecompiler, SplitAndWholeTransfersAgree)
	{
		std::mt19937 random(8787);
		for (int unit = 0; unit < 2; unit++)
		{
			for (std::uint32_t format = 0; format < 16; format++)
			{
				for (const std::uint32_t lead : {0u, 1u, 2u, 3u})
				{
					VifUnpackFields fields{format, static_cast<std::uint32_t>(random() % 64), 7, (random() & 1) != 0, false, (random() & 1) != 0};
					std::vector<std::uint32_t> elements(7 * 4);
					for (std::uint32_t& e : elements)
						e = static_cast<std::uint32_t>(random());
					VifUnpackShape shape{format, fields.usn, fields.masked, 7, 4, 4, 2, static_cast<std::uint32_t>(random()), 4};
					// A V3 vector's w reads the word after the data: the buffered data has zero there,
					// so the whole stream has too.
					std::vector<std::uint32_t> words = VifPackElements(format, elements);
					words.resize(VifUnpackDataWords(shape));
					words.resize(words.size() + PADDING_WORDS, 0);
					const std::uint32_t code = VifUnpackCode(fields);
					std::vector<std::uint32_t> results[2];
					for (int way = 0; way < 2; way++)
					{
						SCOPED_TRACE(fmt::format("unit {} format {} lead {} {}", unit, format, lead, way == 0 ? "whole" : "split"));
						ResetAll();
						std::memset(Memory(unit), 0x5a, MemoryBytes(unit));
						VifEeWrite(unit, VIF_REG_CYCLE, 0x0404);
						VifEeWrite(unit, VIF_REG_MODE, 2);
						VifEeWrite(unit, VIF_REG_MASK, shape.mask);
						VifState& vif = VifStateOfUnit(unit);
						EEHwWrite32(VifPageOf(unit) + VIF_REG_CODE, code);
						vif.command = code >> 24;
						// The code word sits `lead` words into its quadword; the block is whole quadwords.
						vif.wordsLeft = (lead + 1 + static_cast<std::uint32_t>(words.size()) + 3) / 4 * 4 - lead;
						unit == 0 ? Vif0UnpackSetup(&code) : Vif1UnpackSetup(&code);
						vif.wordsLeft--;
						std::uint32_t position = 0;
						while (vif.command != 0 && position <= words.size())
						{
							vif.wordsLeft = way == 0 ? static_cast<std::uint32_t>(words.size()) - position : 1;
							position += unit == 0 ? Vif0UnpackPartial(words.data() + position) : Vif1UnpackPartial(words.data() + position);
						}
						EXPECT_EQ(vif.command, 0u);
						results[way].assign(Memory(unit), Memory(unit) + MemoryBytes(unit) / 4);
					}
					EXPECT_TRUE(SameMemory(results[1].data(), results[0])) << fmt::format("unit {} format {} lead {}", unit, format, lead);
				}
			}
		}
	}

	// ---- The span edge ----

	// NUM 256 with CL 4, WL 1 spans 16336 bytes: VIF1 quadwords 0-3 run the routine, 4 and up the
	// loops (which move cmdAddress on; the routine does not), and the routine stays cached. A VIF0
	// UNPACK at 0xff0 with NUM 2 wraps to quadword 0.
	TEST_F(VifUnpackRecompiler, SpansPastTheEndRunInterpretedAndKeepTheRoutine)
	{
		Unpack u;
		u.unit = 1;
		u.shape = {12, false, false, 256, 4, 1, 0, 0, 4};
		ASSERT_EQ(VifUnpackSpan(u.shape), 16336u);
		std::vector<std::uint32_t> words(1024 + PADDING_WORDS);
		for (std::uint32_t i = 0; i < words.size(); i++)
			words[i] = 0x10000 + i;
		const std::vector<std::uint32_t> zero(MemoryBytes(1) / 4, 0);
		struct Step
		{
			std::uint32_t quad;
			bool compiled;
		};
		for (const Step step : {Step{4, false}, Step{3, true}, Step{0, true}, Step{900, false}})
		{
			SCOPED_TRACE(fmt::format("quadword {}", step.quad));
			u.quad = step.quad;
			RunCompiled(u, words, zero);
			EXPECT_EQ(VifStateOfUnit(1).cmdAddress == step.quad * 16, step.compiled);
			const VifUnpackModelResult expected =
				ModelVifUnpack(u.shape, step.compiled ? VifUnpackRoute::Compiled : VifUnpackRoute::Interpreted, u.quad, words, zero, u.row, u.col);
			EXPECT_TRUE(SameMemory(Memory(1), expected.memory));
			EXPECT_EQ(vif1UnpackCache.blocks.chainLength(KeyOf(u).HashKey()), 1u) << "compiled once, kept";
		}

		Unpack w;
		w.unit = 0;
		w.shape = {0, false, false, 2, 4, 4, 0, 0, 4};
		w.quad = 0xff;
		RunCompiled(w, {0x1111, 0x2222, 0, 0, 0, 0, 0, 0}, std::vector<std::uint32_t>(MemoryBytes(0) / 4, 0));
		EXPECT_EQ(Memory(0)[0xff * 4 + 3], 0x1111u);
		EXPECT_EQ(Memory(0)[0], 0x2222u) << "wrapped to quadword 0";
	}

	// ---- The cache ----

	class VifUnpackCacheTest : public VifUnpackRecompiler
	{
	protected:
		static Unpack Plain(std::uint32_t format, std::uint32_t num)
		{
			Unpack u;
			u.unit = 0;
			u.shape = {format, false, false, num, 4, 4, 0, 0, 4};
			u.quad = 2;
			return u;
		}

		static void Run(const Unpack& u)
		{
			static const std::vector<std::uint32_t> words(1100, 0x01020304);
			RunCompiled(u, words, std::vector<std::uint32_t>(MemoryBytes(u.unit) / 4, 0));
		}

		static std::uint32_t Chain(const Unpack& u) { return VifUnpackCacheOf(u.unit).blocks.chainLength(KeyOf(u).HashKey()); }
	};

	// MASK keys only masked or filling UNPACKs; the start word keys by parity, V3-16 by value; the
	// all-zero key compiles like any other.
	TEST_F(VifUnpackCacheTest, KeysShareWhatBehavesAlike)
	{
		Unpack a = Plain(12, 4);
		a.shape.mask = 0x12345678;
		Run(a);
		Unpack b = a;
		b.shape.mask = 0x87654321;
		Run(b);
		EXPECT_EQ(Chain(a), 1u) << "unmasked, not filling: MASK is no key";

		Unpack m = a;
		m.shape.masked = true;
		Run(m);
		Unpack m2 = m;
		m2.shape.mask = 0x87654321;
		Run(m2);
		EXPECT_EQ(Chain(m), 2u) << "masked: keyed by MASK";

		Unpack f = Plain(12, 4);
		f.shape.cl = 1;
		f.shape.wl = 2;
		Run(f);
		Unpack f2 = f;
		f2.shape.mask = 5;
		Run(f2);
		EXPECT_EQ(Chain(f), 3u) << "filling: keyed by MASK (beside the CL = WL routine)";

		for (const std::uint32_t format : {0u, 4u, 8u, 9u, 10u, 12u})
		{
			SCOPED_TRACE(fmt::format("format {}", format));
			VifUnpackCacheReset(0);
			Unpack s = Plain(format, 5);
			for (const std::uint32_t start_word : {1u, 3u, 2u, 4u})
			{
				s.shape.startWord = start_word;
				Run(s);
			}
			EXPECT_EQ(Chain(s), format == 9 ? 4u : 2u);
		}

		VifUnpackCacheReset(0);
		Unpack zero = Plain(12, 3);
		zero.shape.cl = 0;
		zero.shape.wl = 0;
		zero.shape.startWord = 2;
		const VifUnpackBlock key = KeyOf(zero);
		EXPECT_EQ(key.mask, 0u);
		EXPECT_EQ(key.SecondKeyWord(), 0u);
		Run(zero);
		ASSERT_NE(Cached(zero), nullptr);
		EXPECT_EQ(Cached(zero)->code, AreaStart(0)) << "compiled at the area's start";
		Run(zero);
		EXPECT_EQ(Chain(zero), 1u);
		// CL 0 fills from the first data position: all three vectors hold it.
		for (std::uint32_t q = 2; q < 5; q++)
			EXPECT_EQ(Memory(0)[q * 4], 0x01020304u) << q;
	}

	// The fourth routine of a chain logs the bucket warning once, with its key.
	TEST_F(VifUnpackCacheTest, TheFourthRoutineOfAChainIsLogged)
	{
		LogCapture log;
		Unpack u = Plain(12, 4);
		for (std::uint32_t mode = 0; mode < 5; mode++)
		{
			u.shape.mode = mode;
			Run(u);
		}
		EXPECT_EQ(Chain(u), 5u);
		std::uint32_t four = 0;
		std::uint32_t five = 0;
		for (const std::string& line : log.lines())
		{
			four += line.find("recVifUnpk: Bucket 0x0c04 has 4 micro-programs") != std::string::npos ? 1 : 0;
			five += line.find("recVifUnpk: Bucket 0x0c04 has 5 micro-programs") != std::string::npos ? 1 : 0;
		}
		EXPECT_EQ(four, 1u) << log.text();
		EXPECT_EQ(five, 1u) << log.text();
		EXPECT_FALSE(log.contains("has 3 micro-programs"));
	}

	// A reset empties the chains and rewinds the code area; a full area starts over on the next
	// compilation with a verbose note.
	TEST_F(VifUnpackCacheTest, ResetsEmptyChainsAndCodeArea)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(fmt::format("unit {}", unit));
			VifUnpackCache& cache = VifUnpackCacheOf(unit);
			EXPECT_EQ(cache.codeWritePtr, AreaStart(unit));
			EXPECT_EQ(cache.codeEndPtr, AreaStart(unit) + 0x7c0000);
			Unpack a = Plain(12, 4);
			a.unit = unit;
			Unpack b = Plain(1, 9);
			b.unit = unit;
			Run(a);
			Run(b);
			EXPECT_GT(cache.codeWritePtr, AreaStart(unit));
			HashBucket::reset(unit);
			EXPECT_EQ(Chain(a), 0u);
			EXPECT_EQ(Chain(b), 0u);
			EXPECT_EQ(cache.codeWritePtr, AreaStart(unit));

			Run(a);
			Run(b);
			// A full area: the next compilation notes it at verbose level only and starts over.
			const std::uint8_t* const limit = cache.codeEndPtr;
			const std::string note = fmt::format("nVif Recompiler Cache Reset! [0x{:016X} > 0x{:016X}]", reinterpret_cast<std::uintptr_t>(limit),
				reinterpret_cast<std::uintptr_t>(limit));
			cache.codeWritePtr = cache.codeEndPtr;
			{
				LogCapture info(LogLevel::Info);
				Unpack c = Plain(13, 6);
				c.unit = unit;
				Run(c);
				EXPECT_FALSE(info.contains("nVif Recompiler Cache Reset!")) << "a verbose note";
				EXPECT_EQ(Chain(a), 0u);
				EXPECT_EQ(Chain(c), 1u);
				EXPECT_EQ(Cached(c)->code, AreaStart(unit)) << "started over";
				EXPECT_GT(cache.codeWritePtr, AreaStart(unit));
			}
			cache.codeWritePtr = cache.codeEndPtr;
			{
				LogCapture verbose(LogLevel::Verbose);
				Unpack d = Plain(5, 6);
				d.unit = unit;
				Run(d);
				EXPECT_TRUE(verbose.contains(note)) << verbose.text();
			}
			Run(a);
			EXPECT_EQ(Memory(unit)[8], 0x01020304u) << "compiled again";
		}
	}

	// A chain that cannot grow is reported and never used: the UNPACK still happens, interpreted.
	TEST_F(VifUnpackCacheTest, AFailedChainAllocationIsReportedAndTheUnpackStillRuns)
	{
		Unpack u = Plain(14, 3);
		std::vector<std::uint32_t> words = {0x04030201, 0x08070605, 0x0c0b0a09, 0, 0, 0, 0, 0};
		std::uint8_t* const write = VifUnpackCacheOf(0).codeWritePtr;
		{
			AssertionCapture assertions;
			HashBucket::FailAllocationsForTest(true);
			RunCompiled(u, words, std::vector<std::uint32_t>(MemoryBytes(0) / 4, 0));
			HashBucket::FailAllocationsForTest(false);
			ASSERT_EQ(assertions.count(), 1u);
			EXPECT_EQ(assertions.records()[0].function, "HashBucket::add");
			EXPECT_EQ(assertions.records()[0].message, "Failed to allocate HashBucket Chain");
		}
		EXPECT_EQ(Chain(u), 0u);
		EXPECT_EQ(VifUnpackCacheOf(0).codeWritePtr, write) << "nothing compiled";
		for (std::uint32_t i = 0; i < 12; i++)
			EXPECT_EQ(Memory(0)[8 + i], i + 1) << i;
		Run(u);
		EXPECT_EQ(Chain(u), 1u) << "compiled once allocations work again";
	}

	// ---- Emitted code ----

	struct CodeFacts
	{
		std::set<int> xmmUsed;
		std::set<int> xmmSaved;
		std::int64_t frame = 0;
		std::vector<std::string> badDisplacements;
		std::vector<std::string> branches;
		bool endsWithRet = false;
	};

	CodeFacts Inspect(const std::vector<DecodedInstruction>& code)
	{
		static const std::regex xmm("xmm([0-9]+)");
		static const std::regex pointer(R"(\[(rcx|rdx)(?: ([+-]) 0x([0-9a-f]+))?\])");
		static const std::regex save(R"(^movaps xmmword ptr \[rsp(?: \+ 0x[0-9a-f]+)?\], xmm([0-9]+)$)");
		static const std::regex frame(R"(^sub rsp, 0x([0-9a-f]+)$)");
		CodeFacts facts;
		for (const DecodedInstruction& i : code)
		{
			const std::string text = i.text();
			for (auto it = std::sregex_iterator(text.begin(), text.end(), xmm); it != std::sregex_iterator(); ++it)
				facts.xmmUsed.insert(std::stoi((*it)[1]));
			std::smatch m;
			if (std::regex_search(text, m, pointer) && m[2].matched)
			{
				const std::int64_t d = std::stoll(m[3], nullptr, 16) * (m[2] == "-" ? -1 : 1);
				if (d < -112 || d > 127)
					facts.badDisplacements.push_back(text);
			}
			if (std::regex_match(text, m, save))
				facts.xmmSaved.insert(std::stoi(m[1]));
			if (std::regex_match(text, m, frame))
				facts.frame = std::stoll(m[1], nullptr, 16);
			if (i.mnemonic[0] == 'j' || i.mnemonic == "call" || i.mnemonic.starts_with("loop"))
				facts.branches.push_back(text);
		}
		facts.endsWithRet = !code.empty() && code.back().mnemonic == "ret";
		return facts;
	}

	// Routines of every shape: displacements in -112..127, xmm6 and up saved exactly when used
	// (with a 16k + 8 frame), no branch, and the canary call finds every kept register intact.
	TEST_F(VifUnpackRecompiler, RoutinesKeepTheirContract)
	{
		Disassembler disassembler;
		std::mt19937 random(8788);
		std::uint32_t saving_routines = 0;
		std::uint32_t stepping_routines = 0;
		for (std::uint32_t format = 0; format < 16; format++)
		{
			if (format == 3 || format == 7 || format == 11)
				continue;
			for (int mask_kind = 0; mask_kind < 4; mask_kind++)
			{
				for (std::uint32_t mode = 0; mode < 4; mode++)
				{
					for (const Cycle& cycle : GRID_CYCLES)
					{
						for (const std::uint32_t num : {5u, 37u})
						{
							Unpack u;
							u.unit = 1;
							u.shape = {format, (random() & 1) != 0, mask_kind != 0, num, cycle.cl, cycle.wl, mode, MaskOfKind(mask_kind, random),
								1 + static_cast<std::uint32_t>(random() % 4)};
							SCOPED_TRACE(Describe(u));
							HashBucket::reset(1);
							const std::vector<std::uint32_t> words = DataFor(u.shape, random);
							RunCompiled(u, words, std::vector<std::uint32_t>(MemoryBytes(1) / 4, 0));
							const VifUnpackBlock* block = Cached(u);
							ASSERT_NE(block, nullptr);
							const std::uint8_t* const end = vif1UnpackCache.codeWritePtr;
							ASSERT_TRUE(DecodesCompletely(block->code, end));
							const std::vector<DecodedInstruction> code = disassembler.decode(block->code, static_cast<std::size_t>(end - block->code));
							const CodeFacts facts = Inspect(code);
							EXPECT_TRUE(facts.badDisplacements.empty()) << facts.badDisplacements.front() << "\n" << Listing(code);
							EXPECT_TRUE(facts.branches.empty()) << Listing(code);
							EXPECT_TRUE(facts.endsWithRet);
							std::set<int> kept;
							for (const int x : facts.xmmUsed)
							{
								EXPECT_LE(x, 8) << "only xmm0-xmm8";
								if (x >= 6)
									kept.insert(x);
							}
							EXPECT_EQ(facts.xmmSaved, kept) << Listing(code);
							EXPECT_EQ(facts.frame, kept.empty() ? 0 : static_cast<std::int64_t>(16 * kept.size() + 8));
							saving_routines += kept.empty() ? 0 : 1;
							stepping_routines += facts.badDisplacements.empty() && code.size() > 0 &&
									std::any_of(code.begin(), code.end(), [](const DecodedInstruction& i) { return i.mnemonic == "add" && i.canonical.starts_with("rcx, "); })
								? 1
								: 0;

							const CanaryCallResult call = CallWithCanaries(block->code,
								{reinterpret_cast<std::uint64_t>(Memory(1)), reinterpret_cast<std::uint64_t>(words.data())});
							EXPECT_TRUE(call.intact()) << ::testing::PrintToString(call.damaged);
						}
					}
				}
			}
		}
		EXPECT_GT(saving_routines, 50u) << "routines that keep xmm6 and up";
		EXPECT_GT(stepping_routines, 50u) << "routines that move rcx on";
	}

	// The invalid slots log their number while compiling and write nothing; a cached routine runs
	// silently.
	TEST_F(VifUnpackRecompiler, InvalidFormatsLogAndWriteNothing)
	{
		for (const std::uint32_t format : {3u, 7u, 11u})
		{
			SCOPED_TRACE(fmt::format("format {}", format));
			Unpack u;
			u.unit = 1;
			u.shape = {format, false, true, 3, 4, 4, 2, 0x55aa55aa, 4};
			u.quad = 10;
			const std::vector<std::uint32_t> before(MemoryBytes(1) / 4, 0x11111111);
			const std::vector<std::uint32_t> words(PADDING_WORDS, 0x22222222);
			for (int run = 0; run < 2; run++)
			{
				LogCapture log;
				RunCompiled(u, words, before);
				EXPECT_TRUE(SameMemory(Memory(1), before));
				std::uint32_t messages = 0;
				for (const std::string& line : log.lines())
					messages += line.find(fmt::format("Vpu/Vif: Invalid Unpack {}", format)) != std::string::npos ? 1 : 0;
				EXPECT_EQ(messages, run == 0 ? 3u : 0u) << log.text();
			}
			EXPECT_NE(Cached(u), nullptr);
		}
	}

	// ---- The merge helpers ----

	std::vector<std::string> Mnemonics(const std::uint8_t* begin, const std::uint8_t* end)
	{
		Disassembler disassembler;
		std::vector<std::string> names;
		for (const DecodedInstruction& i : disassembler.decode(begin, static_cast<std::size_t>(end - begin)))
			names.push_back(i.mnemonic);
		return names;
	}

	// Every field set with flag 0 and 1: the instruction the rule names, and exactly the selected
	// fields merged; the masked store writes exactly its fields with the instructions it may use.
	TEST_F(VifUnpackRecompiler, MergeHelpersEmitTheNamedInstructionsAndMoveExactlyTheirFields)
	{
		using namespace x86Emitter;
		alignas(16) const std::uint32_t source[8] = {0xd0, 0xd1, 0xd2, 0xd3, 0x50, 0x51, 0x52, 0x53};
		for (const bool flag : {false, true})
		{
			for (int fields = 0; fields < 16; fields++)
			{
				SCOPED_TRACE(fmt::format("fields {} flag {}", fields, flag));
				JitTestBuffer buffer;
				EmitMovXmmLoad(MOVUPS, xmm0, MakeIndirectFromParts(noReg, rdx, 0, 0));
				EmitMovXmmLoad(MOVUPS, xmm2, MakeIndirectFromParts(noReg, rdx, 0, 16));
				const std::uint8_t* const begin = GetOutputPointer();
				mVUemitMergeMasked(xmm0, xmm2, fields, flag);
				const std::uint8_t* const end = GetOutputPointer();
				EmitMovXmmStore(MOVUPS, MakeIndirectFromParts(noReg, rcx, 0, 0), xmm0);
				EmitRet();

				std::vector<std::string> expected;
				if (fields == 15)
					expected = {"movaps"};
				else if (fields == 8)
					expected = {"movss"};
				else if (flag && (fields == 4 || fields == 2 || fields == 1))
					expected = {"insertps"};
				else if (fields != 0)
					expected = {"blendps"};
				EXPECT_EQ(Mnemonics(begin, end), expected);
				if (expected == std::vector<std::string>{"blendps"})
				{
					const std::uint8_t reversed = static_cast<std::uint8_t>(((fields & 8) ? 1 : 0) | ((fields & 4) ? 2 : 0) | ((fields & 2) ? 4 : 0) | ((fields & 1) ? 8 : 0));
					EXPECT_EQ(end[-1], reversed) << "the immediate";
				}

				alignas(16) std::uint32_t out[4] = {};
				ASSERT_TRUE(CallWithCanaries(buffer.begin(), {reinterpret_cast<std::uint64_t>(out), reinterpret_cast<std::uint64_t>(source)}).intact());
				for (int lane = 0; lane < 4; lane++)
				{
					const bool selected = (fields & (8 >> lane)) != 0;
					// With the flag a single y, z or w field comes from lane 0 of the source.
					const bool from_low = flag && (fields == 4 || fields == 2 || fields == 1);
					EXPECT_EQ(out[lane], selected ? source[4 + (from_low ? 0 : lane)] : source[lane]) << "lane " << lane;
				}
			}
		}
		{
			JitTestBuffer buffer;
			const std::uint8_t* const begin = GetOutputPointer();
			x86Emitter::RegisterOperand same = xmm3;
			mVUemitMergeMasked(same, same, 15, false);
			EXPECT_EQ(GetOutputPointer(), begin) << "nothing for the same register";
		}

		for (int fields = 1; fields < 16; fields++)
		{
			SCOPED_TRACE(fmt::format("store of fields {}", fields));
			JitTestBuffer buffer;
			EmitMovXmmLoad(MOVUPS, xmm3, MakeIndirectFromParts(noReg, rdx, 0, 16));
			const std::uint8_t* const begin = GetOutputPointer();
			MemoryOperand destination = MakeIndirectFromParts(noReg, rcx, 0, 16);
			destination.operandSize = 16;
			mVUemitLoadMasked(xmm3, destination, fields, false);
			const std::uint8_t* const end = GetOutputPointer();
			EmitRet();
			for (const std::string& name : Mnemonics(begin, end))
			{
				const std::set<std::string> allowed = {"movss", "extractps", "movlps", "movhps", "movaps", "movups", "pshufd"};
				EXPECT_TRUE(allowed.count(name)) << name;
			}
			alignas(16) std::uint32_t out[12];
			std::fill(std::begin(out), std::end(out), 0xeeeeeeee);
			ASSERT_TRUE(CallWithCanaries(buffer.begin(), {reinterpret_cast<std::uint64_t>(out), reinterpret_cast<std::uint64_t>(source)}).intact());
			for (int lane = 0; lane < 12; lane++)
			{
				const bool selected = lane >= 4 && lane < 8 && (fields & (8 >> (lane - 4))) != 0;
				EXPECT_EQ(out[lane], selected ? source[lane] : 0xeeeeeeeeu) << "word " << lane;
			}
		}
	}

	// ---- The VU thread ----

	// With the thread in use VIF1's routines are compiled and run on the thread, against its
	// copies: the same VU1 memory as without it, ROW accumulated in the thread's copy only. A full
	// code area starts over on the thread itself, and a reset from the EE side waits for the thread.
	TEST_F(VifUnpackRecompiler, Vif1RoutinesRunOnTheVuThreadAgainstItsCopies)
	{
		std::vector<std::uint32_t> elements(6 * 3);
		for (std::uint32_t i = 0; i < elements.size(); i++)
			elements[i] = 0x100 * i + 7;
		const VifUnpackFields fields{static_cast<std::uint32_t>(VifFormat::V3_32), 40, 6, false, false, true};
		std::vector<std::uint32_t> words = VifPackElements(fields.format, elements);
		words.resize(words.size() + PADDING_WORDS, 0x99);

		auto feed = [&](bool thread) {
			ResetAll();
			UseVuThread(thread);
			std::memset(Memory(1), 0, MemoryBytes(1));
			VifEeWrite(1, VIF_REG_CYCLE, 0x0404);
			VifEeWrite(1, VIF_REG_MODE, 2);
			VifEeWrite(1, VIF_REG_MASK, 0xc0c0c0c0);
			for (std::uint32_t j = 0; j < 4; j++)
				VifEeWrite(1, VIF_REG_R0 + 16 * j, 1000 * j);
			const std::uint32_t code = VifUnpackCode(fields);
			EEHwWrite32(VIF1_PAGE + VIF_REG_CODE, code);
			vif1State.command = code >> 24;
			vif1State.wordsLeft = 1 + static_cast<std::uint32_t>(words.size());
			Vif1UnpackSetup(&code);
			vif1State.wordsLeft--;
			EXPECT_EQ(Vif1UnpackPartial(words.data()), 18u);
			vu1Thread.WaitUntilIdle();
		};

		feed(false);
		const std::vector<std::uint32_t> without(Memory(1), Memory(1) + MemoryBytes(1) / 4);
		std::uint32_t row_without[4];
		std::copy(std::begin(vif1State.row), std::end(vif1State.row), row_without);
		EXPECT_NE(row_without[0], 0u);

		feed(true);
		EXPECT_TRUE(SameMemory(Memory(1), without));
		EXPECT_TRUE(std::equal(std::begin(vu1Thread.vifState.row), std::end(vu1Thread.vifState.row), row_without));
		EXPECT_EQ(vif1State.row[0], 0u) << "VIF1's own ROW is not the thread's";
		EXPECT_EQ(vif1UnpackCache.blocks.chainLength(static_cast<std::uint16_t>(6 | (0x18 << 8))), 1u) << "compiled on the thread";
		EXPECT_EQ(vif1UnpackCache.codeWritePtr > AreaStart(1), true);

		// A full area on the thread: the thread resets its own cache and goes on.
		{
			LogCapture log(LogLevel::Verbose);
			vif1UnpackCache.codeWritePtr = vif1UnpackCache.codeEndPtr;
			VifEeWrite(1, VIF_REG_MODE, 0);
			const std::uint32_t code = VifUnpackCode(fields);
			vif1State.command = code >> 24;
			vif1State.wordsLeft = 1 + static_cast<std::uint32_t>(words.size());
			Vif1UnpackSetup(&code);
			vif1State.wordsLeft--;
			Vif1UnpackPartial(words.data());
			vu1Thread.WaitUntilIdle();
			EXPECT_TRUE(log.contains("nVif Recompiler Cache Reset!")) << log.text();
			EXPECT_LT(vif1UnpackCache.codeWritePtr, vif1UnpackCache.codeEndPtr);
		}

		// A reset from the EE side returns only once the thread has run what was queued.
		for (int i = 0; i < 64; i++)
		{
			const std::uint32_t code = VifUnpackCode(fields);
			vif1State.command = code >> 24;
			vif1State.wordsLeft = 1 + static_cast<std::uint32_t>(words.size());
			Vif1UnpackSetup(&code);
			vif1State.wordsLeft--;
			Vif1UnpackPartial(words.data());
		}
		HashBucket::reset(1);
		EXPECT_EQ(vu1Thread.ReadPosForTest(), vu1Thread.WritePosForTest());
		EXPECT_EQ(vif1UnpackCache.codeWritePtr, AreaStart(1));
	}

	// ---- Data at a guard page ----

	// Every format's data, split so that it is buffered, ends right at a guard page: the routine
	// reads the buffer (which has room after its end), never the block.
	TEST_F(VifUnpackRecompiler, BufferedDataEndingAtAGuardPageIsSafe)
	{
		static_assert(sizeof(VifUnpackCache::partialBuffer) >= VIF_PARTIAL_BUFFER_BYTES + 16);
		JitTestBuffer pages(2 * 4096);
		for (int unit = 0; unit < 2; unit++)
		{
			for (std::uint32_t format = 0; format < 16; format++)
			{
				SCOPED_TRACE(fmt::format("unit {} format {}", unit, format));
				ResetAll();
				std::memset(Memory(unit), 0, MemoryBytes(unit));
				const VifUnpackFields fields{format, 0, 0, false, false, false};
				const VifUnpackShape shape{format, false, false, 256, 4, 4, 0, 0, 4};
				const std::uint32_t data_words = VifUnpackDataWords(shape);
				std::uint32_t* const data = reinterpret_cast<std::uint32_t*>(pages.end()) - data_words;
				for (std::uint32_t i = 0; i < data_words; i++)
					data[i] = 0x01000193 * (i + 1);
				VifEeWrite(unit, VIF_REG_CYCLE, 0x0404);
				const std::uint32_t code = VifUnpackCode(fields);
				VifState& vif = VifStateOfUnit(unit);
				EEHwWrite32(VifPageOf(unit) + VIF_REG_CODE, code);
				vif.command = code >> 24;
				vif.wordsLeft = 1 + data_words;
				unit == 0 ? Vif0UnpackSetup(&code) : Vif1UnpackSetup(&code);
				vif.wordsLeft--;
				std::uint32_t position = 0;
				while (vif.command != 0 && position <= data_words)
				{
					vif.wordsLeft = position == 0 && data_words > 1 ? 1 : data_words - position;
					position += unit == 0 ? Vif0UnpackPartial(data + position) : Vif1UnpackPartial(data + position);
				}
				EXPECT_EQ(position, data_words);
				EXPECT_EQ(vif.command, 0u);
				std::vector<std::uint32_t> words(data, data + data_words);
				words.resize(words.size() + PADDING_WORDS, 0);
				const VifUnpackModelResult expected =
					ModelVifUnpack(shape, VifUnpackRoute::Compiled, 0, words, std::vector<std::uint32_t>(MemoryBytes(unit) / 4, 0), {}, {});
				EXPECT_TRUE(SameMemory(Memory(unit), expected.memory));
			}
		}
	}
} // namespace
