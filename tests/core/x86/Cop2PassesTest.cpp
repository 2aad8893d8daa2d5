// The COP2 passes over assembled blocks, with vuFlagHack and FullVU0SyncHack on and off, and the
// flag classifier against the instruction table of VU0 macro operations.

#include "EeTestRig.h"

#include "core/Config/OlvixConfig.h"
#include "core/Memory/vtlb.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900Analysis.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace
{
	using kvex::test::EeTestRig;

	// VU0 macro words (COP2 with the CO bit), all fields xyzw.
	constexpr std::uint32_t MACRO = 0x4A000000 | (0xFu << 21);
	constexpr std::uint32_t Upper(std::uint32_t function, std::uint32_t fd = 1, std::uint32_t fs = 2, std::uint32_t ft = 3)
	{
		return MACRO | (ft << 16) | (fs << 11) | (fd << 6) | function;
	}
	// Second-table operations by index (bits 6-10 and 0-1).
	constexpr std::uint32_t Special2(std::uint32_t index, std::uint32_t fs = 2, std::uint32_t ft = 3)
	{
		return MACRO | (ft << 16) | (fs << 11) | ((index >> 2) << 6) | 0x3C | (index & 3);
	}
	constexpr std::uint32_t VADD = Upper(40);
	constexpr std::uint32_t VMUL = Upper(42);
	constexpr std::uint32_t VMAX = Upper(43);
	constexpr std::uint32_t VDIV = Special2(56);
	constexpr std::uint32_t VCLIPW = Special2(31);
	constexpr std::uint32_t VCALLMS = 0x4A000000 | (0x10 << 6) | 56;
	constexpr std::uint32_t Cfc2(std::uint32_t vi, bool interlock = false) { return 0x48400000 | (8u << 16) | (vi << 11) | interlock; }
	constexpr std::uint32_t Ctc2(std::uint32_t vi) { return 0x48C00000 | (8u << 16) | (vi << 11); }
	constexpr std::uint32_t Qmfc2(bool interlock = false) { return 0x48200000 | (9u << 16) | (4u << 11) | interlock; }
	constexpr std::uint32_t Qmtc2(std::uint32_t rt = 9) { return 0x48A00000 | (rt << 16) | (4u << 11); }
	constexpr std::uint32_t LQC2 = 0xD8000000 | (4u << 21) | (5u << 16);
	constexpr std::uint32_t SW = 0xAC000000 | (4u << 21) | (5u << 16);
	constexpr std::uint32_t ADDU = 0x00851021;

	constexpr std::uint16_t FLAG_BITS = INSTF_STATUS_DENORM | INSTF_STATUS_NORM | INSTF_STATUS_NEEDED | INSTF_MAC_NEEDED | INSTF_CLIP_NEEDED;
	constexpr std::uint16_t VU0_BITS = INSTF_VU0_SYNC | INSTF_VU0_FINISH | INSTF_VU0_RELEASE;

	class Cop2Passes : public ::testing::Test
	{
	protected:
		Cop2Passes()
		{
			m_speedhacks = CurrentConfig.Speedhacks.Bits;
			m_gamefixes = CurrentConfig.Gamefixes.Bits;
		}
		~Cop2Passes() override
		{
			CurrentConfig.Speedhacks.Bits = m_speedhacks;
			CurrentConfig.Gamefixes.Bits = m_gamefixes;
		}

		// The flags of each instruction's record after the block compiler's analysis.
		std::vector<std::uint16_t> Analyse(const std::vector<std::uint32_t>& words, bool flagHack, bool fullSync, std::uint16_t mask)
		{
			CurrentConfig.Speedhacks.vuFlagHack = flagHack;
			CurrentConfig.Gamefixes.FullVU0SyncHack = fullSync;
			rig.Reset();
			EXPECT_TRUE(vtlb_CopyToRam(EeTestRig::CODE_ADDRESS, words.data(), words.size() * 4));
			std::vector<InstRegInfo> records;
			const std::uint32_t end = EeTestRig::CODE_ADDRESS + static_cast<std::uint32_t>(words.size()) * 4;
			eeAnalyseBlock(EeTestRig::CODE_ADDRESS, end, records);
			EXPECT_GE(records.size(), words.size() + 10);
			std::vector<std::uint16_t> flags;
			for (std::size_t k = 0; k < words.size(); k++)
				flags.push_back(records[k + 1].flags & mask);
			return flags;
		}

		EeTestRig rig;

	private:
		std::uint32_t m_speedhacks = 0;
		std::uint32_t m_gamefixes = 0;
	};

	TEST_F(Cop2Passes, OnlyTheLastStatusWriterBeforeAReadComputesIt)
	{
		const auto flags = Analyse({VADD, VMUL, Cfc2(16)}, true, false, FLAG_BITS);
		EXPECT_EQ(flags, (std::vector<std::uint16_t>{INSTF_STATUS_DENORM, INSTF_STATUS_NORM | INSTF_STATUS_NEEDED | INSTF_MAC_NEEDED, 0}));
		EXPECT_EQ(Analyse({VADD, VMUL, Cfc2(16)}, false, false, FLAG_BITS), (std::vector<std::uint16_t>{0, 0, 0}));
	}

	TEST_F(Cop2Passes, ObservationPointsCommitTheFlags)
	{
		// MAC read, then a store, a micro-program call and the block end.
		EXPECT_EQ(Analyse({VADD, Cfc2(17), VMUL, SW, VADD, VCALLMS, VMUL}, true, false, FLAG_BITS),
			(std::vector<std::uint16_t>{INSTF_STATUS_DENORM | INSTF_MAC_NEEDED, 0,
				INSTF_STATUS_NORM | INSTF_STATUS_NEEDED | INSTF_MAC_NEEDED, 0,
				INSTF_STATUS_DENORM | INSTF_STATUS_NORM | INSTF_STATUS_NEEDED | INSTF_MAC_NEEDED, 0,
				INSTF_STATUS_DENORM | INSTF_STATUS_NORM | INSTF_STATUS_NEEDED | INSTF_MAC_NEEDED}));
		// The clip flag: every writer computes it; VMAX writes no flag.
		EXPECT_EQ(Analyse({VCLIPW, VMAX, VCLIPW, ADDU}, true, false, FLAG_BITS),
			(std::vector<std::uint16_t>{INSTF_CLIP_NEEDED, 0, INSTF_CLIP_NEEDED, 0}));
		// A CFC2 of FBRST commits everything; a CTC2 of it nothing.
		EXPECT_EQ(Analyse({VADD, Ctc2(28), VMUL, Cfc2(28), VMUL}, true, false, FLAG_BITS),
			(std::vector<std::uint16_t>{INSTF_STATUS_DENORM, 0, INSTF_STATUS_NORM | INSTF_STATUS_NEEDED | INSTF_MAC_NEEDED, 0,
				INSTF_STATUS_DENORM | INSTF_STATUS_NORM | INSTF_STATUS_NEEDED | INSTF_MAC_NEEDED}));
	}

	TEST_F(Cop2Passes, StatusWritersBetweenAStatusWriteAndItsReadAllComputeIt)
	{
		const auto flags = Analyse({Ctc2(16), VADD, VMUL, Cfc2(16), VADD, VMUL}, true, false, INSTF_STATUS_NEEDED);
		EXPECT_EQ(flags, (std::vector<std::uint16_t>{0, INSTF_STATUS_NEEDED, INSTF_STATUS_NEEDED, 0, 0, INSTF_STATUS_NEEDED}));
		// The divider always computes it.
		EXPECT_EQ(Analyse({VDIV, VMUL}, true, false, INSTF_STATUS_NEEDED), (std::vector<std::uint16_t>{INSTF_STATUS_NEEDED, INSTF_STATUS_NEEDED}));
	}

	TEST_F(Cop2Passes, MicroFinishMarks)
	{
		constexpr std::uint16_t FINISH = INSTF_VU0_FINISH | INSTF_VU0_RELEASE;
		constexpr std::uint16_t SYNC = INSTF_VU0_SYNC | INSTF_VU0_RELEASE;
		// A move while VU0 is idle looks ahead: a macro operation ahead means finish. After that
		// VU0 runs and the macro operation itself needs nothing more.
		EXPECT_EQ(Analyse({Qmfc2(), ADDU, VADD}, false, false, VU0_BITS), (std::vector<std::uint16_t>{FINISH, 0, 0}));
		// When every COP2 instruction synchronises, the look-ahead gives sync and leaves VU0 idle,
		// so the macro operation is finished before it runs.
		EXPECT_EQ(Analyse({Qmfc2(), ADDU, VADD}, false, true, VU0_BITS), (std::vector<std::uint16_t>{SYNC, 0, FINISH}));
		// An interlocked move anywhere in the block has the same effect as the game fix.
		EXPECT_EQ(Analyse({Qmfc2(), ADDU, VADD, Cfc2(16, true)}, false, false, VU0_BITS),
			(std::vector<std::uint16_t>{SYNC, 0, FINISH, 0}));
		// A macro operation while armed finishes; stores and micro calls release and re-arm.
		EXPECT_EQ(Analyse({VADD, VMUL, SW, VMUL, VCALLMS, LQC2}, false, false, VU0_BITS),
			(std::vector<std::uint16_t>{FINISH, 0, INSTF_VU0_RELEASE, FINISH, INSTF_VU0_RELEASE, SYNC}));
		// A move of r0 (a zero move) looks ahead even while VU0 runs; reaching the end means sync.
		EXPECT_EQ(Analyse({VADD, Qmtc2(0), ADDU}, false, false, VU0_BITS), (std::vector<std::uint16_t>{FINISH, SYNC, 0}));
		// The same look-ahead meeting a macro operation: finish, but sync with the game fix.
		const std::vector<std::uint32_t> block = {LQC2, VADD, Qmfc2(), VMUL, Qmtc2(0), VADD, VCALLMS};
		EXPECT_EQ(Analyse(block, false, false, VU0_BITS)[4], FINISH);
		for (const bool flagHack : {false, true})
		{
			const auto marks = Analyse(block, flagHack, true, VU0_BITS);
			EXPECT_EQ(marks[0], SYNC);
			EXPECT_EQ(marks[4], SYNC);
			EXPECT_EQ(marks[6], INSTF_VU0_RELEASE);
		}
	}

	TEST_F(Cop2Passes, BlocksWithoutCop2WorkRunNoPass)
	{
		EXPECT_EQ(Analyse({ADDU, SW, ADDU}, true, true, 0xFFFF), (std::vector<std::uint16_t>{0, 0, 0}));
	}

	// The VU0 macro operations by encoding, from the instruction tables.
	std::map<std::uint32_t, std::string> MacroNames()
	{
		std::map<std::uint32_t, std::string> names;
		const char* const bc = "xyzw";
		const char* const upperBc[] = {"VADD", "VSUB", "VMADD", "VMSUB", "VMAX", "VMINI", "VMUL"};
		for (std::uint32_t group = 0; group < 7; group++)
		{
			for (std::uint32_t i = 0; i < 4; i++)
				names[Upper(group * 4 + i)] = fmt::format("{}bc.{}", upperBc[group], bc[i]);
		}
		const std::pair<std::uint32_t, const char*> upper[] = {{28, "VMULq"}, {29, "VMAXi"}, {30, "VMULi"}, {31, "VMINIi"},
			{32, "VADDq"}, {33, "VMADDq"}, {34, "VADDi"}, {35, "VMADDi"}, {36, "VSUBq"}, {37, "VMSUBq"}, {38, "VSUBi"}, {39, "VMSUBi"},
			{40, "VADD"}, {41, "VMADD"}, {42, "VMUL"}, {43, "VMAX"}, {44, "VSUB"}, {45, "VMSUB"}, {46, "VOPMSUB"}, {47, "VMINI"},
			{48, "VIADD"}, {49, "VISUB"}, {50, "VIADDI"}, {52, "VIAND"}, {53, "VIOR"}, {56, "VCALLMS"}, {57, "VCALLMSR"}};
		for (const auto& [function, name] : upper)
			names[Upper(function)] = name;
		const char* const lowerBc[] = {"VADDA", "VSUBA", "VMADDA", "VMSUBA"};
		for (std::uint32_t group = 0; group < 4; group++)
		{
			for (std::uint32_t i = 0; i < 4; i++)
				names[Special2(group * 4 + i)] = fmt::format("{}bc.{}", lowerBc[group], bc[i]);
		}
		for (std::uint32_t i = 0; i < 4; i++)
			names[Special2(24 + i)] = fmt::format("VMULAbc.{}", bc[i]);
		const std::pair<std::uint32_t, const char*> lower[] = {{16, "VITOF0"}, {17, "VITOF4"}, {18, "VITOF12"}, {19, "VITOF15"},
			{20, "VFTOI0"}, {21, "VFTOI4"}, {22, "VFTOI12"}, {23, "VFTOI15"}, {28, "VMULAq"}, {29, "VABS"}, {30, "VMULAi"},
			{31, "VCLIPw"}, {32, "VADDAq"}, {33, "VMADDAq"}, {34, "VADDAi"}, {35, "VMADDAi"}, {36, "VSUBAq"}, {37, "VMSUBAq"},
			{38, "VSUBAi"}, {39, "VMSUBAi"}, {40, "VADDA"}, {41, "VMADDA"}, {42, "VMULA"}, {44, "VSUBA"}, {45, "VMSUBA"},
			{46, "VOPMULA"}, {47, "VNOP"}, {48, "VMOVE"}, {49, "VMR32"}, {52, "VLQI"}, {53, "VSQI"}, {54, "VLQD"}, {55, "VSQD"},
			{56, "VDIV"}, {57, "VSQRT"}, {58, "VRSQRT"}, {59, "VWAITQ"}, {60, "VMTIR"}, {61, "VMFIR"}, {62, "VILWR"}, {63, "VISWR"},
			{64, "VRNEXT"}, {65, "VRGET"}, {66, "VRINIT"}, {67, "VRXOR"}};
		for (const auto& [index, name] : lower)
			names[Special2(index)] = name;
		return names;
	}

	// The flags each operation updates, by name: the table of the COP2 hazard checks.
	std::uint32_t FlagsByName(const std::string& name)
	{
		static const std::set<std::string> none = {"VIADD", "VISUB", "VIADDI", "VIAND", "VIOR", "VCALLMS", "VCALLMSR", "VMAXi",
			"VMINIi", "VMAX", "VMINI", "VITOF0", "VITOF4", "VITOF12", "VITOF15", "VFTOI0", "VFTOI4", "VFTOI12", "VFTOI15", "VMOVE",
			"VMR32", "VLQI", "VSQI", "VLQD", "VSQD", "VMTIR", "VMFIR", "VILWR", "VISWR", "VRNEXT", "VRGET", "VRINIT", "VRXOR", "VABS",
			"VNOP", "VWAITQ"};
		if (name.starts_with("VMAXbc") || name.starts_with("VMINIbc") || none.contains(name))
			return 0;
		if (name == "VCLIPw")
			return COP2_FLAG_CLIP;
		if (name == "VDIV" || name == "VSQRT" || name == "VRSQRT")
			return COP2_FLAG_STATUS;
		return COP2_FLAG_STATUS | COP2_FLAG_MAC;
	}

	TEST(Cop2FlagClassifier, AgreesWithTheTableForEveryMacroOperation)
	{
		std::mt19937 rng(0xF1A6);
		const auto names = MacroNames();
		EXPECT_EQ(names.size(), 60u - 5u + 68u - 3u);
		for (const auto& [word, name] : names)
		{
			const std::uint32_t expected = FlagsByName(name);
			EXPECT_EQ(cop2FlagsWritten(word), expected) << name;
			EXPECT_EQ(eeCop2FlagWrites(word), expected) << name;
			// The register fields and the destination mask do not matter.
			for (int i = 0; i < 8; i++)
			{
				const std::uint32_t fields = rng() & 0x01FFF800;
				EXPECT_EQ(cop2FlagsWritten((word & ~0x01FFF800u) | fields), expected) << name;
			}
		}
		// Words outside the macro encodings.
		for (const std::uint32_t word : {0x49FFFFFFu, 0x4C000000u, Cfc2(16), Qmfc2(), 0x00000000u, 0xFFFFFFFFu})
			EXPECT_EQ(cop2FlagsWritten(word), 0u) << std::hex << word;
	}
} // namespace
