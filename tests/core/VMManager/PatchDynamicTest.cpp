// Dynamic patches as the recompiler meets each instruction: patterns read on physical memory,
// replacements written on virtual addresses, again every time the code is compiled again.

#include "EeTestRig.h"
#include "LogCapture.h"

#include "core/Memory/vtlb.h"
#include "core/VMManager/Patch.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	using kvex::test::EeTestRig;
	using kvex::test::LogCapture;
	using P = Patch::DynamicPatch;

	constexpr std::uint32_t CODE = 0x00100000;

	std::uint32_t PhysWord(std::uint32_t paddr)
	{
		std::uint32_t word;
		std::memcpy(&word, vtlb_PhysToHostPtr(paddr), sizeof(word));
		return word;
	}

	void SetPhysWord(std::uint32_t paddr, std::uint32_t word)
	{
		std::memcpy(vtlb_PhysToHostPtr(paddr), &word, sizeof(word));
	}

	struct DynamicScope
	{
		~DynamicScope() { Patch::DynamicPatchListsForTest() = {}; }
	};

	TEST(PatchDynamic, PatternsMatchOnPhysicalMemory)
	{
		EeTestRig rig;
		DynamicScope scope;
		const struct
		{
			const char* name;
			P patch;
			bool applied;
		} cases[] = {
			{"an empty pattern always matches", P{{}, {{0, 0x22}}}, true},
			{"every word matches", P{{{0, 0x11}, {4, 0x33}}, {{0, 0x22}}}, true},
			{"the second word differs", P{{{0, 0x11}, {4, 0x34}}, {{0, 0x22}}}, false},
			{"the first word differs", P{{{0, 0x12}, {4, 0x33}}, {{0, 0x22}}}, false},
			{"a pattern on a handler page", P{{{0x10000000 - CODE, 0}}, {{0, 0x22}}}, false},
			// The last word of the boot ROM would run on into the start of RAM: four bytes that do not
			// lie together count as a mismatch, whatever they hold.
			{"a word that leaves its memory", P{{{0x1FFFFFFE - CODE, 0}}, {{0, 0x22}}}, false},
		};
		ASSERT_NE(vtlb_PhysToHostPtr(0x1FFFFFFC), nullptr);
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			rig.Reset();
			SetPhysWord(CODE, 0x11);
			SetPhysWord(CODE + 4, 0x33);
			Patch::DynamicPatchListsForTest() = {{c.patch}, {}};
			LogCapture log(LogLevel::Info);
			Patch::RunDynamicPatchesOn(0x80000000 | CODE);
			EXPECT_EQ(PhysWord(CODE), c.applied ? 0x22u : 0x11u);
			EXPECT_EQ(log.contains("Applying Dynamic Patch to address 0x80100000"), c.applied);
		}
	}

	// The enabled patches run before the game database's; a recompile applies a match again.
	TEST(PatchDynamic, EveryCompileAppliesAgain)
	{
		EeTestRig rig;
		DynamicScope scope;
		rig.Reset();
		SetPhysWord(CODE, 0x11);
		Patch::DynamicPatchListsForTest() = {{P{{{0, 0x11}}, {{0, 0x22}}}}, {P{{{0, 0x22}}, {{0, 0x33}, {4, 0x44}}}}};
		LogCapture log(LogLevel::Info);
		Patch::RunDynamicPatchesOn(CODE);
		EXPECT_EQ(PhysWord(CODE), 0x33u);
		EXPECT_EQ(PhysWord(CODE + 4), 0x44u);
		SetPhysWord(CODE, 0x11);
		Patch::RunDynamicPatchesOn(CODE);
		EXPECT_EQ(PhysWord(CODE), 0x33u);
		EXPECT_EQ(log.lines().size(), 4u);
	}
} // namespace
