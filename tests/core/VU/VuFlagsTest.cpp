// The MAC and status flag operations: each lane's update from a result (signed zeros, infinities,
// NaN patterns, denormals, normal values) under the unit's clamp option and the control word's
// denormals-are-zero bit, the lane clears, and the status word derived from MAC.

#include "core/Config/OlvixConfig.h"
#include "core/VU/VUflags.h"

#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;
	using namespace kvex::test::vufloat;

	// MAC bits of one lane, before the lane shift.
	constexpr std::uint32_t MAC_Z = 1u << 0;
	constexpr std::uint32_t MAC_S = 1u << 4;
	constexpr std::uint32_t MAC_U = 1u << 8;
	constexpr std::uint32_t MAC_O = 1u << 12;

	using UpdateMac = std::uint32_t (*)(VURegisters&, float);
	using ClearMac = void (*)(VURegisters&);

	struct LaneOps
	{
		const char* name;
		std::uint32_t shift;
		UpdateMac update;
		ClearMac clear;
	};
	const LaneOps LANES[] = {
		{"x", 3, &VU_UpdateMacX, &VU_ClearMacX},
		{"y", 2, &VU_UpdateMacY, &VU_ClearMacY},
		{"z", 1, &VU_UpdateMacZ, &VU_ClearMacZ},
		{"w", 0, &VU_UpdateMacW, &VU_ClearMacW},
	};

	class VuFlags : public testing::Test
	{
	protected:
		VuTestRig rig;
	};

	TEST_F(VuFlags, LaneUpdateSetsTheLaneBitsAndReplacesOutOfRangeResults)
	{
		struct Case
		{
			std::uint32_t result;
			bool daz;
			bool clamp;
			std::uint32_t mac;
			std::uint32_t stored;
		};
		const Case cases[] = {
			{NEG_ZERO, false, true, MAC_Z | MAC_S, NEG_ZERO},
			{POS_ZERO, false, true, MAC_Z, POS_ZERO},
			{POS_INF, false, true, MAC_O, POS_MAX},
			{POS_INF, false, false, MAC_O, POS_INF},
			{NEG_INF, false, true, MAC_O | MAC_S, NEG_MAX},
			{NEG_INF, false, false, MAC_O | MAC_S, NEG_INF},
			{POS_QNAN, false, true, MAC_O, POS_MAX},
			{POS_QNAN, false, false, MAC_O, POS_QNAN},
			{0xffc00001, true, true, MAC_O | MAC_S, NEG_MAX},
			{0xffc00001, true, false, MAC_O | MAC_S, 0xffc00001},
			// A denormal is an underflow stored as a zero of its sign, or with denormals-are-zero a
			// zero kept as it is.
			{POS_DENORMAL, false, true, MAC_U | MAC_Z, POS_ZERO},
			{POS_DENORMAL, true, true, MAC_Z, POS_DENORMAL},
			{0x80000005, false, false, MAC_U | MAC_Z | MAC_S, NEG_ZERO},
			{0x80000005, true, false, MAC_Z | MAC_S, 0x80000005},
			{POS_LARGEST_DENORMAL, false, true, MAC_U | MAC_Z, POS_ZERO},
			{Bits(-1.5f), true, true, MAC_S, Bits(-1.5f)},
			{Bits(2.0f), false, true, 0, Bits(2.0f)},
			{POS_MAX, false, true, 0, POS_MAX},
		};

		for (int unit = 0; unit < 2; unit++)
		{
			VURegisters& vu = VuTestRig::Regs(unit);
			for (const Case& c : cases)
			{
				// The result clamp is the unit's own option; the other unit's says the opposite.
				rig.SetClamp(unit == 0 ? c.clamp : !c.clamp, unit == 1 ? c.clamp : !c.clamp);
				const ScopedHostControlWord word(vucontrol::NEAREST | (c.daz ? vucontrol::DENORMALS_ARE_ZERO : 0));
				for (const LaneOps& lane : LANES)
				{
					const std::string what = fmt::format("VU{} lane {} result {:08x} daz {} clamp {}", unit, lane.name,
						c.result, c.daz, c.clamp);
					// The other lanes' bits stay; the lane's own four are replaced.
					const std::uint32_t others = 0xffff & ~(0x1111u << lane.shift);
					vu.macFlag = 0xffff;
					const std::uint32_t stored = lane.update(vu, Value(c.result));
					EXPECT_EQ(stored, c.stored) << what;
					EXPECT_EQ(vu.macFlag, others | (c.mac << lane.shift)) << what;
					vu.macFlag = 0;
					lane.update(vu, Value(c.result));
					EXPECT_EQ(vu.macFlag, c.mac << lane.shift) << what;
				}
			}
		}
	}

	TEST_F(VuFlags, ClearsTouchOneLaneAndStatusFollowsMac)
	{
		VURegisters& vu = vu0Regs;
		for (const LaneOps& lane : LANES)
		{
			vu.macFlag = 0xffff;
			lane.clear(vu);
			EXPECT_EQ(vu.macFlag, 0xffff & ~(0x1111u << lane.shift)) << lane.name;
		}

		struct Case
		{
			std::uint32_t mac;
			std::uint32_t status;
		};
		const Case cases[] = {
			{0x0000, 0},
			{0x0001, VU_STATUS_Z},
			{0x0080, VU_STATUS_S},
			{0x0200, VU_STATUS_U},
			{0x4000, VU_STATUS_O},
			{0x8421, VU_STATUS_Z | VU_STATUS_S | VU_STATUS_U | VU_STATUS_O},
		};
		for (const Case& c : cases)
		{
			// I, D and the sticky bits do not survive: STATUS keeps them when the result retires.
			vu.statusFlag = 0xfff;
			vu.macFlag = c.mac;
			VU_StatusFromMac(vu);
			EXPECT_EQ(vu.statusFlag, c.status) << std::hex << c.mac;
		}

		vu.macFlag = 0xffff;
		for (const LaneOps& lane : LANES)
			lane.clear(vu);
		VU_StatusFromMac(vu);
		EXPECT_EQ(vu.statusFlag, 0u);
	}

	TEST_F(VuFlags, OperandConditioningFollowsVu0OverflowForBothUnits)
	{
		struct Case
		{
			std::uint32_t operand;
			bool vu0_overflow;
			std::uint32_t conditioned;
		};
		const Case cases[] = {
			{POS_INF, true, POS_MAX},
			{POS_INF, false, POS_INF},
			{NEG_QNAN, true, NEG_MAX},
			{NEG_QNAN, false, NEG_QNAN},
			{POS_DENORMAL, true, POS_ZERO},
			{NEG_DENORMAL, false, NEG_ZERO},
			{NEG_ZERO, true, NEG_ZERO},
			{Bits(3.0f), true, Bits(3.0f)},
		};
		for (const Case& c : cases)
		{
			for (const bool vu1_overflow : {false, true})
			{
				rig.SetClamp(c.vu0_overflow, vu1_overflow);
				EXPECT_EQ(VuConditionOperand(c.operand), c.conditioned)
					<< std::hex << c.operand << " vu0Overflow " << c.vu0_overflow << " vu1Overflow " << vu1_overflow;
			}
		}
	}

	// The flags a running unit computes: a denormal product under the unit's control word.
	TEST_F(VuFlags, TheUnitsControlWordDecidesWhatADenormalResultIs)
	{
		struct Case
		{
			std::uint32_t word;
			std::uint32_t mac;
			std::uint32_t stored;
		};
		// 2^-70 * 2^-70 = 2^-140, a denormal.
		const std::uint32_t denormal = 0x00000200;
		const Case cases[] = {
			{vucontrol::NEAREST, (MAC_U | MAC_Z) << 3, POS_ZERO},
			{vucontrol::NEAREST | vucontrol::DENORMALS_ARE_ZERO, MAC_Z << 3, denormal},
			{vucontrol::DEFAULT, MAC_Z << 3, POS_ZERO},
		};
		for (int unit = 0; unit < 2; unit++)
		{
			for (const Case& c : cases)
			{
				rig.Reset();
				rig.SetControlWord(unit, c.word);
				VURegisters& vu = VuTestRig::Regs(unit);
				vu.VF[1].UL[0] = 0x1c800000;
				VuAssembler a;
				a.Pair(MUL(X, vf(2), vf(1), vf(1)).E());
				a.Pair(NOP());
				rig.Load(unit, a.Finish());
				rig.Start(unit, 0);
				ASSERT_TRUE(rig.RunToEnd(unit)) << VuTestRig::DumpState(unit);
				const std::string what = fmt::format("VU{} word {:#x}", unit, c.word);
				EXPECT_EQ(vu.VF[2].UL[0], c.stored) << what;
				EXPECT_EQ(vu.macFlag, c.mac) << what;
				// Retired at the end of the program.
				EXPECT_EQ(vu.VI[VI_MAC].UL, c.mac) << what;
				EXPECT_EQ(vu.VI[VI_STATUS].UL & 0xf, (c.mac & (MAC_U << 3)) ? VU_STATUS_U | VU_STATUS_Z : VU_STATUS_Z) << what;
			}
		}
	}
} // namespace
