// UNPACK against a model written from the format, MASK, MODE and CYCLE rules (with the compiled
// routines' w rules where a routine runs): every format slot
// with both usn values, masked and not, MODE 0-3 and a set of write cycles, on both units, fed
// whole, split at every word and split once; VIF1 also with the VU thread in use. Then the
// worked examples: NUM 0, FLG and the address wrap, the split bookkeeping of NUM, filling and
// skipping patterns, and the routine table's sharing.

#include "core/Config/OlvixConfig.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifUnpack.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"

#include "LogCapture.h"
#include "VifTestAccess.h"
#include "VifTestHelpers.h"
#include "VifStreamBuilder.h"
#include "VifUnpackModel.h"
#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using namespace kvex::test;


	std::uint32_t MemoryWords(int unit)
	{
		return (unit == 0 ? VU0_MEMORY_SIZE : VU1_MEMORY_SIZE) / 4;
	}

	struct UnpackCase
	{
		int unit = 0;
		VifUnpackFields fields;
		std::uint32_t cl = 4;
		std::uint32_t wl = 4;
		std::uint32_t mode = 0;
		std::uint32_t mask = 0;
		std::uint32_t row[4] = {};
		std::uint32_t col[4] = {};
		std::uint32_t tops = 0;
	};

	std::uint32_t FirstQuad(const UnpackCase& c)
	{
		return c.unit == 0 ? (c.fields.address & 0xff) : ((c.fields.address + (c.fields.flg ? c.tops : 0)) & 0x3ff);
	}

	VifUnpackShape ShapeOf(const UnpackCase& c, std::uint32_t start_word = 4)
	{
		VifUnpackShape shape;
		shape.format = c.fields.format;
		shape.usn = c.fields.usn;
		shape.masked = c.fields.masked;
		shape.num = c.fields.num == 0 ? 256 : c.fields.num;
		shape.cl = c.cl;
		shape.wl = c.wl;
		shape.mode = c.mode;
		shape.mask = c.mask;
		shape.startWord = start_word;
		return shape;
	}

	std::uint32_t DataWords(const UnpackCase& c)
	{
		return VifUnpackDataWords(ShapeOf(c));
	}

	// What the unit's UNPACK leaves when its data (followed by what comes after it) is fed from
	// the first word of a block: a compiled routine runs unless it would pass the end of memory.
	VifUnpackModelResult Model(const UnpackCase& c, const std::vector<std::uint32_t>& words, std::vector<std::uint32_t> memory)
	{
		const VifUnpackShape shape = ShapeOf(c, 4 - (static_cast<std::uint32_t>(words.size()) & 3));
		const std::uint32_t quad = FirstQuad(c);
		const bool fits = quad * 16 + VifUnpackSpan(shape) <= memory.size() * 4;
		return ModelVifUnpack(shape, fits ? VifUnpackRoute::Compiled : VifUnpackRoute::Interpreted, quad, words, std::move(memory), c.row, c.col);
	}

	class VifUnpack : public testing::Test
	{
	protected:
		void SetUp() override { ResetAll(); }

		// The VIF side only: the cases set the whole VU data memory themselves.
		void ResetAll()
		{
			ResetVif0State();
			ResetVif1State();
			vu1Thread.Reset();
			CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
			CurrentConfig.Speedhacks.vuThread = false;
		}

		static void UseVuThread(bool on)
		{
			CurrentConfig.Cpu.Recompiler.EnableVU1 = on;
			CurrentConfig.Speedhacks.vuThread = on;
			// The VM opens the thread before anything is queued for it.
			if (on)
				vu1Thread.Open();
		}

		// The unit's registers and ROW/COL as the EE sets them.
		static void Prepare(const UnpackCase& c, const std::vector<std::uint32_t>& memory)
		{
			VifEeWrite(c.unit, VIF_REG_CYCLE, c.cl | (c.wl << 8));
			VifEeWrite(c.unit, VIF_REG_MODE, c.mode);
			VifEeWrite(c.unit, VIF_REG_MASK, c.mask);
			VifEeWrite(c.unit, VIF_REG_TOPS, c.tops);
			for (std::uint32_t j = 0; j < 4; j++)
			{
				VifEeWrite(c.unit, VIF_REG_R0 + 16 * j, c.row[j]);
				VifEeWrite(c.unit, VIF_REG_C0 + 16 * j, c.col[j]);
			}
			std::memcpy(Memory(c.unit), memory.data(), memory.size() * 4);
		}

		// The command loop's calls for one UNPACK: the set-up with the code word counted in the
		// first block, then a data call per block; blocks of `chunks` words (the last one takes the
		// rest, with padding words after the data). Returns the words the data calls took.
		static std::uint32_t Feed(int unit, std::uint32_t code, const std::vector<std::uint32_t>& words,
			const std::vector<std::uint32_t>& chunks)
		{
			VifState& vif = VifStateOfUnit(unit);
			SetVifRegisterOf(unit, VIF_REG_CODE, code);
			vif.command = code >> 24;
			vif.wordsLeft = 1 + static_cast<std::uint32_t>(words.size());
			if (unit == 0)
				Vif0UnpackSetup(&code);
			else
				Vif1UnpackSetup(&code);
			vif.wordsLeft--;

			std::uint32_t position = 0;
			std::uint32_t taken = 0;
			std::size_t chunk = 0;
			while (vif.command != 0)
			{
				const std::uint32_t rest = static_cast<std::uint32_t>(words.size()) - position;
				vif.wordsLeft = chunk < chunks.size() ? std::min(chunks[chunk], rest) : rest;
				chunk++;
				const std::uint32_t n = unit == 0 ? Vif0UnpackPartial(words.data() + position) : Vif1UnpackPartial(words.data() + position);
				position += n;
				taken += n;
				if (chunk > words.size() + 2)
				{
					ADD_FAILURE() << "the UNPACK never completed";
					break;
				}
			}
			return taken;
		}

		static void SetVifRegisterOf(int unit, std::uint32_t reg, std::uint32_t value)
		{
			EEHwWrite32(VifPageOf(unit) + reg, value);
		}

		VuTestRig vu;
	};

	// Every format slot x usn x mask x MODE x write cycle, both units, three ways of feeding.
	TEST_F(VifUnpack, EveryFormatMaskModeAndCycleMatchesTheModel)
	{
		const Cycle cycles[] = {{4, 4}, {4, 2}, {2, 4}, {0, 4}, {1, 0}, {3, 3}};
		std::mt19937 random(86);
		std::uint32_t cases = 0;
		for (int unit = 0; unit < 2; unit++)
		{
			for (std::uint32_t format = 0; format < 16; format++)
			{
				for (const bool usn : {false, true})
				{
					for (const bool masked : {false, true})
					{
						for (std::uint32_t mode = 0; mode < 4; mode++)
						{
							for (const Cycle& cycle : cycles)
							{
								UnpackCase c;
								c.unit = unit;
								c.fields = {format, static_cast<std::uint32_t>(random() % 1024), 1 + static_cast<std::uint32_t>(random() % 12), usn, unit == 1 && (random() & 1), masked};
								c.cl = cycle.cl;
								c.wl = cycle.wl;
								c.mode = mode;
								c.mask = static_cast<std::uint32_t>(random());
								c.tops = static_cast<std::uint32_t>(random() % 1024);
								for (std::uint32_t j = 0; j < 4; j++)
								{
									c.row[j] = static_cast<std::uint32_t>(random());
									c.col[j] = static_cast<std::uint32_t>(random());
								}
								const std::uint32_t n = c.fields.num;
								const std::uint32_t epv = VifElementsPerVector(format);
								std::vector<std::uint32_t> elements(n * std::max(epv, 1u));
								for (std::uint32_t& e : elements)
									e = static_cast<std::uint32_t>(random());
								std::vector<std::uint32_t> before(MemoryWords(unit));
								for (std::uint32_t& w : before)
									w = static_cast<std::uint32_t>(random());

								std::vector<std::uint32_t> words = VifPackElements(format, elements);
								words.resize(DataWords(c));
								// What follows the data: zero.
								words.resize(words.size() + PADDING_WORDS, 0);
								const VifUnpackModelResult expected = Model(c, words, before);
								const std::uint32_t code = VifUnpackCode(c.fields);

								struct Way
								{
									const char* name;
									std::vector<std::uint32_t> chunks;
									bool thread;
								};
								std::vector<Way> ways = {{"whole", {}, false},
									{"split at every word", std::vector<std::uint32_t>(DataWords(c), 1), false},
									{"split after 1", {1}, false}};
								if (unit == 1)
									ways.push_back({"on the VU thread", {}, true});
								for (const Way& way : ways)
								{
									SCOPED_TRACE(fmt::format("unit {} format {} usn {} masked {} MODE {} CL {} WL {} NUM {} ADDR {} FLG {}, {}",
										unit, format, usn, masked, mode, c.cl, c.wl, n, c.fields.address, c.fields.flg, way.name));
									ResetAll();
									UseVuThread(way.thread);
									Prepare(c, before);
									const std::uint32_t taken = Feed(unit, code, words, way.chunks);
									vu1Thread.WaitUntilIdle();
									EXPECT_EQ(taken, DataWords(c));
									const std::uint32_t* memory = Memory(unit);
									if (std::memcmp(memory, expected.memory.data(), expected.memory.size() * 4) != 0)
									{
										const auto first = std::mismatch(expected.memory.begin(), expected.memory.end(), memory);
										const std::size_t i = static_cast<std::size_t>(first.first - expected.memory.begin());
										FAIL() << fmt::format("word {} (quadword {}): {:08x}, expected {:08x}", i, i / 4, memory[i], expected.memory[i]);
									}
									const VifState& rows = way.thread ? vu1Thread.vifState : VifStateOfUnit(unit);
									for (std::uint32_t j = 0; j < 4; j++)
									{
										EXPECT_EQ(rows.row[j], expected.row[j]) << "row " << j;
										EXPECT_EQ(VifEeRead(unit, VIF_REG_R0 + 16 * j), expected.row[j]) << "R" << j;
									}
									EXPECT_EQ(VifStateOfUnit(unit).command, 0u);
									EXPECT_EQ(VifStateOfUnit(unit).phase, 0u);
									EXPECT_EQ(VifUnpackCacheOf(unit).partialBytes, 0u);
									EXPECT_EQ(EEHwRead32(VifPageOf(unit) + VIF_REG_NUM), 0u);
								}
								cases++;
							}
						}
					}
				}
			}
		}
		EXPECT_EQ(cases, 2u * 16 * 2 * 2 * 4 * 6);
	}

	// The invalid slots take no data, write nothing and say so once per vector.
	TEST_F(VifUnpack, InvalidFormatsWriteNothing)
	{
		for (const std::uint32_t format : {3u, 7u, 11u})
		{
			SCOPED_TRACE(fmt::format("format {}", format));
			ResetAll();
			std::vector<std::uint32_t> before(MemoryWords(1), 0x11111111);
			UnpackCase c;
			c.unit = 1;
			c.fields = {format, 4, 3};
			Prepare(c, before);
			LogCapture log;
			const std::vector<std::uint32_t> words(PADDING_WORDS, 0x22222222);
			EXPECT_EQ(Feed(1, VifUnpackCode(c.fields), words, {}), 0u);
			EXPECT_EQ(std::memcmp(Memory(1), before.data(), before.size() * 4), 0);
			std::uint32_t messages = 0;
			for (const std::string& line : log.lines())
				messages += line.find("Vpu/Vif: Invalid Unpack") != std::string::npos ? 1 : 0;
			EXPECT_EQ(messages, 3u) << log.text();
			EXPECT_EQ(vif1State.command, 0u);
		}
	}

	// NUM 0 is 256 vectors: a V4-32 UNPACK takes 1024 words, and the largest split fills the
	// whole buffer.
	TEST_F(VifUnpack, NumZeroWrites256Vectors)
	{
		UnpackCase c;
		c.unit = 1;
		c.fields = {static_cast<std::uint32_t>(VifFormat::V4_32), 0, 0};
		std::vector<std::uint32_t> words(1024 + PADDING_WORDS, 0);
		for (std::uint32_t i = 0; i < 1024; i++)
			words[i] = 0x1000 + i;
		Prepare(c, std::vector<std::uint32_t>(MemoryWords(1), 0));
		EXPECT_EQ(Feed(1, VifUnpackCode(c.fields), words, {1000}), 1024u);
		for (std::uint32_t i = 0; i < 1024; i++)
			ASSERT_EQ(Memory(1)[i], 0x1000 + i) << i;
		EXPECT_EQ(Memory(1)[1024], 0u);
	}

	// The split bookkeeping of NUM: a V4-32 UNPACK of 4 vectors as 6 + 10 words.
	TEST_F(VifUnpack, SplitDataKeepsNumInStepAndUnpacksFromTheBuffer)
	{
		VifState& vif = vif0State;
		const VifUnpackFields fields{static_cast<std::uint32_t>(VifFormat::V4_32), 2, 4};
		std::uint32_t code = VifUnpackCode(fields);
		VifEeWrite(0, VIF_REG_CYCLE, 0x0404);
		EEHwWrite32(VIF0_PAGE + VIF_REG_CODE, code);
		vif.command = code >> 24;
		vif.wordsLeft = 7;
		Vif0UnpackSetup(&code);
		EXPECT_EQ(vif.cmdWordsLeft, 16u);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_NUM), 4u);
		EXPECT_EQ(vif.startWord, 2u) << "the data starts at the second word of its quadword";

		std::vector<std::uint32_t> data(16);
		for (std::uint32_t i = 0; i < 16; i++)
			data[i] = 100 + i;
		vif.wordsLeft = 6;
		EXPECT_EQ(Vif0UnpackPartial(data.data()), 6u);
		EXPECT_EQ(vif0UnpackCache.partialBytes, 24u);
		EXPECT_EQ(EEHwRead32(VIF0_PAGE + VIF_REG_NUM), 3u);
		EXPECT_EQ(vif.command, code >> 24) << "still open";
		EXPECT_EQ(Memory(0)[8], 0u) << "nothing written yet";

		vif.wordsLeft = 12;
		EXPECT_EQ(Vif0UnpackPartial(data.data() + 6), 10u);
		for (std::uint32_t i = 0; i < 16; i++)
			EXPECT_EQ(Memory(0)[8 + i], 100 + i);
		EXPECT_EQ(vif0UnpackCache.partialBytes, 0u);
		EXPECT_EQ(vif.command, 0u);
	}

	// Destinations: VIF1 adds TOPS under FLG with a wrap at 1024 quadwords; VIF0 ignores ADDR bits
	// 8-9 and FLG and wraps at 256 quadwords; S-8 with NUM 5 takes 2 words.
	TEST_F(VifUnpack, DestinationsWrapAndFlgAddsTops)
	{
		struct Case
		{
			int unit;
			VifUnpackFields fields;
			std::uint32_t tops;
			std::uint32_t first_quad;
			std::uint32_t words;
		};
		const Case cases[] = {
			{1, {static_cast<std::uint32_t>(VifFormat::S32), 1000, 1, false, true}, 100, 76, 1},
			{1, {static_cast<std::uint32_t>(VifFormat::S32), 1000, 1, false, false}, 100, 1000, 1},
			{0, {static_cast<std::uint32_t>(VifFormat::S32), 0x3ff, 2, false, true}, 100, 0xff, 2},
			{0, {static_cast<std::uint32_t>(VifFormat::S8), 0x10, 5}, 0, 0x10, 2},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("unit {} ADDR {} FLG {}", c.unit, c.fields.address, c.fields.flg));
			ResetAll();
			VifEeWrite(c.unit, VIF_REG_CYCLE, 0x0404);
			VifEeWrite(c.unit, VIF_REG_TOPS, c.tops);
			std::vector<std::uint32_t> words(c.words + PADDING_WORDS, 0);
			words[0] = 0x01020304;
			words[1] = 0x0a0b0c0d;
			EXPECT_EQ(Feed(c.unit, VifUnpackCode(c.fields), words, {}), c.words);
			EXPECT_EQ(Memory(c.unit)[c.first_quad * 4], c.fields.format == 2 ? 4u : 0x01020304u);
			if (c.fields.num > 1)
			{
				const std::uint32_t next = (c.first_quad + 1) % (MemoryWords(c.unit) / 4);
				EXPECT_EQ(Memory(c.unit)[next * 4], c.fields.format == 2 ? 3u : 0x0a0b0c0du);
			}
		}
	}

	// The routine table: invalid slots hold the invalid routine; parameter sets that behave alike
	// share routines, 229 in all.
	TEST_F(VifUnpack, RoutineTableSharesAlikeRoutines)
	{
		std::set<VifUnpackRoutine> distinct(VifUnpackFunctionTable.begin(), VifUnpackFunctionTable.end());
		EXPECT_EQ(distinct.size(), 229u);
		for (std::uint32_t i = 0; i < 512; i++)
		{
			const std::uint32_t format = i & 15;
			EXPECT_EQ(VifUnpackFunctionTable[i] == &VifUnpackInvalid, format == 3 || format == 7 || format == 11) << i;
		}
		// Unmasked MODE 0 serves both units; V3 and V4 share; V4-5 ignores MODE.
		EXPECT_EQ(VifUnpackFunctionTable[0 * 256 + 13], VifUnpackFunctionTable[1 * 256 + 13]);
		EXPECT_NE(VifUnpackFunctionTable[0 * 256 + 64 + 13], VifUnpackFunctionTable[1 * 256 + 64 + 13]);
		EXPECT_EQ(VifUnpackFunctionTable[9], VifUnpackFunctionTable[13]);
		EXPECT_EQ(VifUnpackFunctionTable[2 * 64 + 16 + 15], VifUnpackFunctionTable[16 + 15]);
		EXPECT_EQ(VifUnpackFunctionTable[12], VifUnpackFunctionTable[32 + 12]);
		EXPECT_NE(VifUnpackFunctionTable[13], VifUnpackFunctionTable[32 + 13]);
	}
} // namespace
