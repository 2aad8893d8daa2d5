// The upper (FMAC) instructions of both units' micro-mode interpreters and their decoding
// tables: the vector arithmetic ADD, SUB, MUL, MADD and MSUB in their vector, broadcast, I and Q
// forms, to a VF register or to ACC; OPMSUB and OPMULA; MAX and MINI; ABS, the ITOF and FTOI
// conversions and CLIP; the empty handler for NOP and every code that names no instruction.

#include "core/VU/VUops.h"

#include "core/Config/OlvixConfig.h"
#include "core/VU/VUdecode.h"
#include "core/VU/VUflags.h"

#include <algorithm>
#include <bit>
#include <iterator>

VuVector VuDiscardVector;

namespace
{
	using namespace VuField;

	constexpr std::uint32_t SIGN = VU_FLOAT_SIGN;
	constexpr std::uint32_t LANES = 4;

	// MAC lanes number x = 3 ... w = 0; vector lanes x = 0 ... w = 3.
	constexpr std::uint32_t MacLane(std::uint32_t lane)
	{
		return 3 - lane;
	}

	enum class Arith
	{
		Add,
		Sub,
		Mul,
		Madd,
		Msub,
	};

	// The second operand: ft's same lane, ft's lane by bits 0-1, I or Q.
	enum class Operand
	{
		Vector,
		Broadcast,
		I,
		Q,
	};

	// One rounding per operation: the product of MADD and MSUB is rounded before the accumulate.
	float Compute(Arith op, float s, float t, float acc)
	{
		switch (op)
		{
			case Arith::Add:
				return s + t;
			case Arith::Sub:
				return s - t;
			case Arith::Mul:
				return s * t;
			case Arith::Madd:
			{
				const float product = s * t;
				return product + acc;
			}
			case Arith::Msub:
			{
				const float product = s * t;
				return acc - product;
			}
		}
		return 0.0f;
	}

	constexpr bool Accumulates(Arith op)
	{
		return op == Arith::Madd || op == Arith::Msub;
	}

	// The raw second operand of a broadcast, I or Q form, read once before any lane is written.
	template <Operand Src>
	std::uint32_t ScalarOperand(const VURegisters& vu, std::uint32_t code)
	{
		if constexpr (Src == Operand::Broadcast)
			return vu.VF[Ft(code)].UL[Bc(code)];
		else if constexpr (Src == Operand::I)
			return vu.VI[VI_I].UL;
		else if constexpr (Src == Operand::Q)
			return vu.VI[VI_Q].UL;
		else
			return 0;
	}

	// The game fix for ADDi: an operand 25 or more binary orders below the other counts as a
	// zero of its sign.
	void ApplyAddSubHack(std::uint32_t& fs, std::uint32_t& i)
	{
		const std::int32_t difference = static_cast<std::int32_t>((fs >> 23) & 0xff) - static_cast<std::int32_t>((i >> 23) & 0xff);
		if (difference >= 25)
			i &= SIGN;
		else if (difference <= -25)
			fs &= SIGN;
	}

	// The FMAC lane loop: each written lane conditions its operands, computes in host single
	// precision and stores what its MAC update returns; each skipped lane clears its MAC bits.
	template <int Unit, Arith Op, Operand Src, bool ToAcc>
	void VuUpper_Fmac()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		VuVector& dst = ToAcc ? vu.ACC : (Fd(code) != 0 ? vu.VF[Fd(code)] : VuDiscardVector);
		const VuVector& fs = vu.VF[Fs(code)];
		const VuVector& ft = vu.VF[Ft(code)];
		const std::uint32_t scalar = ScalarOperand<Src>(vu, code);
		const std::uint8_t dest = Dest(code);
		const bool add_sub_hack = Op == Arith::Add && Src == Operand::I && !ToAcc && CurrentConfig.Gamefixes.VuAddSubHack;

		for (std::uint32_t lane = 0; lane < LANES; lane++)
		{
			if (!(dest & LaneMask(lane)))
			{
				VU_ClearMac(vu, MacLane(lane));
				continue;
			}
			std::uint32_t s = fs.UL[lane];
			std::uint32_t t = Src == Operand::Vector ? ft.UL[lane] : scalar;
			if (add_sub_hack)
				ApplyAddSubHack(s, t);
			const float acc = Accumulates(Op) ? VuConditionedFloat(vu.ACC.UL[lane]) : 0.0f;
			const float result = Compute(Op, VuConditionedFloat(s), VuConditionedFloat(t), acc);
			dst.UL[lane] = VU_UpdateMac(vu, MacLane(lane), result);
		}
		VU_StatusFromMac(vu);
	}

	// MAX and MINI order raw patterns as signed integers, reversed when both are negative, which
	// orders finite values as a float compare does and puts +0 above -0; no conditioning, no
	// flags.
	template <int Unit, bool Max, Operand Src>
	void VuUpper_MinMax()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		if (Fd(code) == 0)
			return;
		VuVector& dst = vu.VF[Fd(code)];
		const VuVector& fs = vu.VF[Fs(code)];
		const VuVector& ft = vu.VF[Ft(code)];
		const std::int32_t scalar = static_cast<std::int32_t>(ScalarOperand<Src>(vu, code));
		const std::uint8_t dest = Dest(code);

		for (std::uint32_t lane = 0; lane < LANES; lane++)
		{
			if (!(dest & LaneMask(lane)))
				continue;
			const std::int32_t a = fs.SL[lane];
			const std::int32_t b = Src == Operand::Vector ? ft.SL[lane] : scalar;
			const bool both_negative = a < 0 && b < 0;
			dst.SL[lane] = (Max != both_negative) ? std::max(a, b) : std::min(a, b);
		}
	}

	// OPMSUB ignores dest: x = ACC.x - fs.y * ft.z, y = ACC.y - fs.z * ft.x, z = ACC.z - fs.x * ft.y;
	// w and its MAC bits keep their values.
	template <int Unit>
	void VuUpper_OPMSUB()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		VuVector& dst = Fd(code) != 0 ? vu.VF[Fd(code)] : VuDiscardVector;
		const VuVector& fs = vu.VF[Fs(code)];
		const VuVector& ft = vu.VF[Ft(code)];
		const float fsx = VuConditionedFloat(fs.UL[VU_LANE_X]);
		const float fsy = VuConditionedFloat(fs.UL[VU_LANE_Y]);
		const float fsz = VuConditionedFloat(fs.UL[VU_LANE_Z]);
		const float ftx = VuConditionedFloat(ft.UL[VU_LANE_X]);
		const float fty = VuConditionedFloat(ft.UL[VU_LANE_Y]);
		const float ftz = VuConditionedFloat(ft.UL[VU_LANE_Z]);

		dst.UL[VU_LANE_X] = VU_UpdateMacX(vu, Compute(Arith::Msub, fsy, ftz, VuConditionedFloat(vu.ACC.UL[VU_LANE_X])));
		dst.UL[VU_LANE_Y] = VU_UpdateMacY(vu, Compute(Arith::Msub, fsz, ftx, VuConditionedFloat(vu.ACC.UL[VU_LANE_Y])));
		dst.UL[VU_LANE_Z] = VU_UpdateMacZ(vu, Compute(Arith::Msub, fsx, fty, VuConditionedFloat(vu.ACC.UL[VU_LANE_Z])));
		VU_StatusFromMac(vu);
	}

	// OPMULA ignores dest: ACC.x = fs.y * ft.z, ACC.y = fs.z * ft.x, ACC.z = fs.x * ft.y.
	template <int Unit>
	void VuUpper_OPMULA()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		const VuVector& fs = vu.VF[Fs(code)];
		const VuVector& ft = vu.VF[Ft(code)];
		const float fsx = VuConditionedFloat(fs.UL[VU_LANE_X]);
		const float fsy = VuConditionedFloat(fs.UL[VU_LANE_Y]);
		const float fsz = VuConditionedFloat(fs.UL[VU_LANE_Z]);
		const float ftx = VuConditionedFloat(ft.UL[VU_LANE_X]);
		const float fty = VuConditionedFloat(ft.UL[VU_LANE_Y]);
		const float ftz = VuConditionedFloat(ft.UL[VU_LANE_Z]);

		vu.ACC.UL[VU_LANE_X] = VU_UpdateMacX(vu, fsy * ftz);
		vu.ACC.UL[VU_LANE_Y] = VU_UpdateMacY(vu, fsz * ftx);
		vu.ACC.UL[VU_LANE_Z] = VU_UpdateMacZ(vu, fsx * fty);
		VU_StatusFromMac(vu);
	}

	// ABS, ITOF, FTOI and CLIP work on raw bits: no conditioning, no MAC or status flags.

	// ft = f(fs) on the dest lanes, each lane read before it is written; nothing when ft is VF0.
	template <int Unit, typename LaneFn>
	void ConvertLanes(LaneFn convert)
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		if (Ft(code) == 0)
			return;
		VuVector& dst = vu.VF[Ft(code)];
		const VuVector& fs = vu.VF[Fs(code)];
		const std::uint8_t dest = Dest(code);
		for (std::uint32_t lane = 0; lane < LANES; lane++)
		{
			if (dest & LaneMask(lane))
				dst.UL[lane] = convert(fs.UL[lane]);
		}
	}

	template <int Unit>
	void VuUpper_ABS()
	{
		ConvertLanes<Unit>([](std::uint32_t v) { return v & ~SIGN; });
	}

	// 2^-n and 2^n as single-precision constants, exact.
	constexpr float ItofScale(int n)
	{
		return n == 4 ? 0.0625f : n == 12 ? 0.000244140625f : 3.0517578125e-05f;
	}

	constexpr float FtoiScale(int n)
	{
		return n == 4 ? 16.0f : n == 12 ? 4096.0f : 32768.0f;
	}

	template <int Unit, int N>
	void VuUpper_ITOF()
	{
		ConvertLanes<Unit>([](std::uint32_t v) {
			float f = static_cast<float>(static_cast<std::int32_t>(v));
			if constexpr (N != 0)
				f *= ItofScale(N);
			return std::bit_cast<std::uint32_t>(f);
		});
	}

	template <int Unit, int N>
	void VuUpper_FTOI()
	{
		ConvertLanes<Unit>([](std::uint32_t v) {
			// |v| >= 2^31, infinities and NaNs saturate by their sign.
			constexpr std::uint32_t EXPONENT_HIGH_BITS = 0x7f000000;
			constexpr std::uint32_t OUT_OF_RANGE = 0x4f000000;
			float f = std::bit_cast<float>(v);
			if constexpr (N != 0)
				f *= FtoiScale(N);
			const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
			if ((bits & EXPONENT_HIGH_BITS) >= OUT_OF_RANGE)
				return (bits & SIGN) ? 0x80000000u : 0x7fffffffu;
			return static_cast<std::uint32_t>(static_cast<std::int32_t>(f));
		});
	}

	// CLIP pushes six comparison bits of fs.x, fs.y, fs.z against +|ft.w| and -|ft.w| into
	// clipFlag, keeping the three previous results.
	template <int Unit>
	void VuUpper_CLIP()
	{
		constexpr std::uint32_t DENORMAL_THRESHOLD = 0x007fffff;
		constexpr std::uint32_t CLIP_BITS = 0xffffff;
		constexpr std::uint32_t CLIP_SHIFT = 6;

		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		const VuVector& fs = vu.VF[Fs(code)];
		const std::uint32_t w = vu.VF[Ft(code)].UL[VU_LANE_W];
		const std::int32_t threshold = static_cast<std::int32_t>((w & VU_FLOAT_EXPONENT) == 0 ? DENORMAL_THRESHOLD : w & ~SIGN);

		std::uint32_t bits = 0;
		for (std::uint32_t lane = VU_LANE_X; lane <= VU_LANE_Z; lane++)
		{
			const std::int32_t value = fs.SL[lane];
			const std::int32_t negated = static_cast<std::int32_t>(fs.UL[lane] ^ SIGN);
			if (value > threshold)
				bits |= 1u << (lane * 2);
			if (negated > threshold)
				bits |= 2u << (lane * 2);
		}
		vu.clipFlag = ((vu.clipFlag << CLIP_SHIFT) | bits) & CLIP_BITS;
	}

	template <int Unit>
	void VuUpper_Empty()
	{
	}

	template <int Unit, int Table>
	void VuUpper_FD();

	template <int Unit>
	constexpr VuUpperDecodeTables BuildUpperTables()
	{
		VuUpperDecodeTables t{};
		std::fill(std::begin(t.VuUpperTable), std::end(t.VuUpperTable), &VuUpper_Empty<Unit>);
		for (auto& table : t.VuUpperFdTables)
			std::fill(std::begin(table), std::end(table), &VuUpper_Empty<Unit>);

		for (std::uint32_t bc = 0; bc < 4; bc++)
		{
			t.VuUpperTable[0x00 + bc] = &VuUpper_Fmac<Unit, Arith::Add, Operand::Broadcast, false>;
			t.VuUpperTable[0x04 + bc] = &VuUpper_Fmac<Unit, Arith::Sub, Operand::Broadcast, false>;
			t.VuUpperTable[0x08 + bc] = &VuUpper_Fmac<Unit, Arith::Madd, Operand::Broadcast, false>;
			t.VuUpperTable[0x0c + bc] = &VuUpper_Fmac<Unit, Arith::Msub, Operand::Broadcast, false>;
			t.VuUpperTable[0x10 + bc] = &VuUpper_MinMax<Unit, true, Operand::Broadcast>;
			t.VuUpperTable[0x14 + bc] = &VuUpper_MinMax<Unit, false, Operand::Broadcast>;
			t.VuUpperTable[0x18 + bc] = &VuUpper_Fmac<Unit, Arith::Mul, Operand::Broadcast, false>;
		}
		t.VuUpperTable[0x1c] = &VuUpper_Fmac<Unit, Arith::Mul, Operand::Q, false>;
		t.VuUpperTable[0x1d] = &VuUpper_MinMax<Unit, true, Operand::I>;
		t.VuUpperTable[0x1e] = &VuUpper_Fmac<Unit, Arith::Mul, Operand::I, false>;
		t.VuUpperTable[0x1f] = &VuUpper_MinMax<Unit, false, Operand::I>;
		t.VuUpperTable[0x20] = &VuUpper_Fmac<Unit, Arith::Add, Operand::Q, false>;
		t.VuUpperTable[0x21] = &VuUpper_Fmac<Unit, Arith::Madd, Operand::Q, false>;
		t.VuUpperTable[0x22] = &VuUpper_Fmac<Unit, Arith::Add, Operand::I, false>;
		t.VuUpperTable[0x23] = &VuUpper_Fmac<Unit, Arith::Madd, Operand::I, false>;
		t.VuUpperTable[0x24] = &VuUpper_Fmac<Unit, Arith::Sub, Operand::Q, false>;
		t.VuUpperTable[0x25] = &VuUpper_Fmac<Unit, Arith::Msub, Operand::Q, false>;
		t.VuUpperTable[0x26] = &VuUpper_Fmac<Unit, Arith::Sub, Operand::I, false>;
		t.VuUpperTable[0x27] = &VuUpper_Fmac<Unit, Arith::Msub, Operand::I, false>;
		t.VuUpperTable[0x28] = &VuUpper_Fmac<Unit, Arith::Add, Operand::Vector, false>;
		t.VuUpperTable[0x29] = &VuUpper_Fmac<Unit, Arith::Madd, Operand::Vector, false>;
		t.VuUpperTable[0x2a] = &VuUpper_Fmac<Unit, Arith::Mul, Operand::Vector, false>;
		t.VuUpperTable[0x2b] = &VuUpper_MinMax<Unit, true, Operand::Vector>;
		t.VuUpperTable[0x2c] = &VuUpper_Fmac<Unit, Arith::Sub, Operand::Vector, false>;
		t.VuUpperTable[0x2d] = &VuUpper_Fmac<Unit, Arith::Msub, Operand::Vector, false>;
		t.VuUpperTable[0x2e] = &VuUpper_OPMSUB<Unit>;
		t.VuUpperTable[0x2f] = &VuUpper_MinMax<Unit, false, Operand::Vector>;
		t.VuUpperTable[0x3c] = &VuUpper_FD<Unit, 0>;
		t.VuUpperTable[0x3d] = &VuUpper_FD<Unit, 1>;
		t.VuUpperTable[0x3e] = &VuUpper_FD<Unit, 2>;
		t.VuUpperTable[0x3f] = &VuUpper_FD<Unit, 3>;

		// Table k serves broadcast lane k; the q, i and vector forms sit where the layout puts them.
		for (auto& table : t.VuUpperFdTables)
		{
			table[0] = &VuUpper_Fmac<Unit, Arith::Add, Operand::Broadcast, true>;
			table[1] = &VuUpper_Fmac<Unit, Arith::Sub, Operand::Broadcast, true>;
			table[2] = &VuUpper_Fmac<Unit, Arith::Madd, Operand::Broadcast, true>;
			table[3] = &VuUpper_Fmac<Unit, Arith::Msub, Operand::Broadcast, true>;
			table[6] = &VuUpper_Fmac<Unit, Arith::Mul, Operand::Broadcast, true>;
		}
		auto& fd0 = t.VuUpperFdTables[0];
		auto& fd1 = t.VuUpperFdTables[1];
		auto& fd2 = t.VuUpperFdTables[2];
		auto& fd3 = t.VuUpperFdTables[3];
		fd0[4] = &VuUpper_ITOF<Unit, 0>;
		fd1[4] = &VuUpper_ITOF<Unit, 4>;
		fd2[4] = &VuUpper_ITOF<Unit, 12>;
		fd3[4] = &VuUpper_ITOF<Unit, 15>;
		fd0[5] = &VuUpper_FTOI<Unit, 0>;
		fd1[5] = &VuUpper_FTOI<Unit, 4>;
		fd2[5] = &VuUpper_FTOI<Unit, 12>;
		fd3[5] = &VuUpper_FTOI<Unit, 15>;
		fd0[7] = &VuUpper_Fmac<Unit, Arith::Mul, Operand::Q, true>;
		fd1[7] = &VuUpper_ABS<Unit>;
		fd2[7] = &VuUpper_Fmac<Unit, Arith::Mul, Operand::I, true>;
		fd3[7] = &VuUpper_CLIP<Unit>;
		fd0[8] = &VuUpper_Fmac<Unit, Arith::Add, Operand::Q, true>;
		fd1[8] = &VuUpper_Fmac<Unit, Arith::Madd, Operand::Q, true>;
		fd2[8] = &VuUpper_Fmac<Unit, Arith::Add, Operand::I, true>;
		fd3[8] = &VuUpper_Fmac<Unit, Arith::Madd, Operand::I, true>;
		fd0[9] = &VuUpper_Fmac<Unit, Arith::Sub, Operand::Q, true>;
		fd1[9] = &VuUpper_Fmac<Unit, Arith::Msub, Operand::Q, true>;
		fd2[9] = &VuUpper_Fmac<Unit, Arith::Sub, Operand::I, true>;
		fd3[9] = &VuUpper_Fmac<Unit, Arith::Msub, Operand::I, true>;
		fd0[10] = &VuUpper_Fmac<Unit, Arith::Add, Operand::Vector, true>;
		fd1[10] = &VuUpper_Fmac<Unit, Arith::Madd, Operand::Vector, true>;
		fd2[10] = &VuUpper_Fmac<Unit, Arith::Mul, Operand::Vector, true>;
		fd0[11] = &VuUpper_Fmac<Unit, Arith::Sub, Operand::Vector, true>;
		fd1[11] = &VuUpper_Fmac<Unit, Arith::Msub, Operand::Vector, true>;
		fd2[11] = &VuUpper_OPMULA<Unit>;
		// fd3[10] and fd3[11] (NOP) stay empty.
		return t;
	}
} // namespace

constinit const VuUpperDecodeTables VuUpperDecode[2] = {BuildUpperTables<0>(), BuildUpperTables<1>()};

namespace
{
	// VuUpper_FD00 ... VuUpper_FD11: the sub-table entry by bits 6-10.
	template <int Unit, int Table>
	void VuUpper_FD()
	{
		VuUpperDecode[Unit].VuUpperFdTables[Table][Fd(VuRecord<Unit>().code)]();
	}
} // namespace
