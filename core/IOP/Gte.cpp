/*
 * Carries out the IOP's coprocessor 2 instructions: register moves, memory transfers and the 3D
 * geometry commands, all on the register cells in iopRegs. A command typically multiplies an input
 * vector or the IR registers by a matrix from the control registers, leaves the result in
 * MAC1-MAC3 and limits it into IR1-IR3. Colours and screen points are kept for three vertices and
 * depths for four; single-vertex commands such as RTPS and NCS shift their new entry in at the
 * end. Limits that are hit collect in FLAG, so commands built on Limit clear FLAG before their
 * first flagged limit and derive its bit 31 after the last.
 */
#include "core/IOP/Gte.h"

#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include <bit>
#include <cstdint>

// Arithmetic is on signed 32-bit values that wrap, unless a step widens it to 64 bits: sums and
// products are formed on unsigned types (Add32, Mul32) so that a wrap is defined behaviour.

namespace
{
	using s32 = std::int32_t;
	using s64 = std::int64_t;
	using u32 = std::uint32_t;
	using u64 = std::uint64_t;

	// Data register numbers.
	constexpr u32 VXY0 = 0;
	constexpr u32 RGBC = 6;
	constexpr u32 OTZ = 7;
	constexpr u32 IR0 = 8;
	constexpr u32 IR1 = 9;
	constexpr u32 IR3 = 11;
	constexpr u32 SXY0 = 12;
	constexpr u32 SXY1 = 13;
	constexpr u32 SXY2 = 14;
	constexpr u32 SXYP = 15;
	constexpr u32 SZ0 = 16;
	constexpr u32 SZ3 = 19;
	constexpr u32 RGB0 = 20;
	constexpr u32 RGB1 = 21;
	constexpr u32 RGB2 = 22;
	constexpr u32 MAC0 = 24;
	constexpr u32 MAC1 = 25;
	constexpr u32 IRGB = 28;
	constexpr u32 ORGB = 29;
	constexpr u32 LZCS = 30;
	constexpr u32 LZCR = 31;

	// Control register numbers: matrices by their first cell, vectors by their first component.
	constexpr u32 RT = 0;
	constexpr u32 TR = 5;
	constexpr u32 LLM = 8;
	constexpr u32 BK = 13;
	constexpr u32 LCM = 16;
	constexpr u32 FC = 21;
	constexpr u32 OFX = 24;
	constexpr u32 OFY = 25;
	constexpr u32 H = 26;
	constexpr u32 DQA = 27;
	constexpr u32 DQB = 28;
	constexpr u32 ZSF3 = 29;
	constexpr u32 ZSF4 = 30;
	constexpr u32 FLAG = 31;

	// FLAG bits.
	constexpr u32 FLAG_IR1 = 24; // IR2 is 23, IR3 22: bit (25 - i)
	constexpr u32 FLAG_COLOUR_R = 21; // G 20, B 19
	constexpr u32 FLAG_SZ = 18;
	constexpr u32 FLAG_DIVIDE = 17;
	constexpr u32 FLAG_SX = 14;
	constexpr u32 FLAG_SY = 13;
	constexpr u32 FLAG_IR0 = 12;
	constexpr u32 FLAG_ERROR = 1u << 31;
	// Covers bits 24, 23 and 18-13. IR3 (22), the colours (21-19) and IR0 (12) are left out, so a
	// limit hit there sets its own bit but not the error bit.
	constexpr u32 ERROR_MASK = 0x0187e000;
	constexpr u32 MVMVA_ERROR_MASK = 0x3f87e000;
	// MVMVA's MAC overflows: MACi below -2^31 sets bit (30 - i), at or above 2^31 bit (27 - i).
	constexpr u32 FLAG_MAC1_NEGATIVE = 29;
	constexpr u32 FLAG_MAC1_POSITIVE = 26;

	// 2.0 in 16.16 fixed point.
	constexpr u32 DIVIDE_CAP = 0x20000;
	constexpr s64 SCREEN_MIN = -0x400;
	constexpr s64 SCREEN_MAX = 0x3ff;
	constexpr s64 COLOUR_STAGE_MAX = 0x7fff000;

	u32& Data(u32 n) { return iopRegs.gteData[n]; }
	u32& Control(u32 n) { return iopRegs.gteControl[n]; }

	// The halves of a cell are signed: 0xffff reads as -1.
	s32 Low16(u32 cell) { return static_cast<std::int16_t>(cell & 0xffff); }
	s32 High16(u32 cell) { return static_cast<std::int16_t>(cell >> 16); }
	s32 Signed(u32 cell) { return static_cast<s32>(cell); }

	s32 Add32(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) + static_cast<u32>(b)); }
	s32 Sub32(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) - static_cast<u32>(b)); }
	s32 Mul32(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) * static_cast<u32>(b)); }

	// Only adds bits, so one command's hits accumulate until FLAG is cleared again.
	void SetFlag(u32 bit) { Control(FLAG) |= 1u << bit; }

	// Replaces x by lo or hi when it lies outside [lo, hi] and then sets FLAG bit b.
	s64 Limit(s64 x, s64 lo, s64 hi, u32 bit)
	{
		if (x < lo)
		{
			SetFlag(bit);
			return lo;
		}
		if (x > hi)
		{
			SetFlag(bit);
			return hi;
		}
		return x;
	}

	// Limits without touching FLAG, for intermediate differences whose saturation is not reported.
	s32 Clamp(s32 x, s32 lo, s32 hi) { return x < lo ? lo : (x > hi ? hi : x); }

	// Must run after the last Limit of a command, since it only sees the bits set so far.
	void FinishFlag(u32 mask)
	{
		if (Control(FLAG) & mask)
			Control(FLAG) |= FLAG_ERROR;
	}

	struct Vec3
	{
		s32 v[3];
	};

	// Element (row, column) of the matrix whose first cell is base, rows and columns from 0.
	s32 MatrixElement(u32 base, u32 row, u32 column)
	{
		// Elements are packed two to a cell in row order, the even one in the low half. Row 1,
		// column 2 gives k = 5: the high half of cell base + 2.
		const u32 k = row * 3 + column;
		const u32 cell = Control(base + k / 2);
		return (k & 1) ? High16(cell) : Low16(cell);
	}

	// Row i of the matrix times the vector: a 32-bit sum that wraps.
	s32 Dot(u32 matrix, u32 row, const Vec3& vector)
	{
		// The sum is unshifted; matrix elements have 12 fraction bits (0x1000 is 1.0), and most
		// callers shift the result themselves.
		s32 sum = 0;
		for (u32 column = 0; column < 3; column++)
			sum = Add32(sum, Mul32(MatrixElement(matrix, row, column), vector.v[column]));
		return sum;
	}

	// k is 0 to 2. X and Y share one cell and Z has the next, so k = 2 reads data registers 4 and
	// 5; k = 3 would run into RGBC and OTZ.
	Vec3 InputVector(u32 k)
	{
		const u32 xy = Data(VXY0 + 2 * k);
		return {{Low16(xy), High16(xy), Low16(Data(VXY0 + 2 * k + 1))}};
	}

	Vec3 IrVector()
	{
		return {{Low16(Data(IR1)), Low16(Data(IR1 + 1)), Low16(Data(IR1 + 2))}};
	}

	// For MACs and IRs, i counts from 0: Mac(0) is MAC1. SetMac keeps the low 32 bits of a wider
	// value.
	s32 Mac(u32 i) { return Signed(Data(MAC1 + i)); }
	void SetMac(u32 i, s64 value) { Data(MAC1 + i) = static_cast<u32>(value); }
	s32 Ir(u32 i) { return Signed(Data(IR1 + i)); }
	s32 Ir0() { return Signed(Data(IR0)); }

	// Byte i (0 R, 1 G, 2 B) of a colour cell.
	s32 ColourByte(u32 cell, u32 i) { return static_cast<s32>((cell >> (8 * i)) & 0xff); }

	// Both forms read the MAC, so it must be final first. The signed form keeps negative values
	// down to -0x8000, the positive one turns them into 0 and flags that.
	void IrSigned(u32 i) { Data(IR1 + i) = static_cast<u32>(Limit(Mac(i), -0x8000, 0x7fff, FLAG_IR1 - i)); }
	void IrPositive(u32 i) { Data(IR1 + i) = static_cast<u32>(Limit(Mac(i), 0, 0x7fff, FLAG_IR1 - i)); }
	void IrSignedAll()
	{
		for (u32 i = 0; i < 3; i++)
			IrSigned(i);
	}
	void IrPositiveAll()
	{
		for (u32 i = 0; i < 3; i++)
			IrPositive(i);
	}

	// The colour the current MACs give, with RGBC's CODE byte.
	u32 ColourFromMacs()
	{
		// MACs carry four fraction bits below the colour byte: 0xff0 gives 255, while 0x1000 gives
		// 256, which is cut to 255 and flagged.
		u32 colour = Data(RGBC) & 0xff000000;
		for (u32 i = 0; i < 3; i++)
			colour |= static_cast<u32>(Limit(Mac(i) >> 4, 0, 255, FLAG_COLOUR_R - i)) << (8 * i);
		return colour;
	}

	// Drops the oldest colour, RGB0, and appends the new one as RGB2. DPCT relies on this shift.
	void PushColour()
	{
		const u32 colour = ColourFromMacs();
		Data(RGB0) = Data(RGB1);
		Data(RGB1) = Data(RGB2);
		Data(RGB2) = colour;
	}

	// MAC1-MAC3 of the perspective transform of one vector.
	void TransformToMacs(const Vec3& vector)
	{
		// The shift comes before the addition, so TR is in whole units: element 0x1000, component
		// 100 and translation 50 give 150.
		for (u32 i = 0; i < 3; i++)
			SetMac(i, Add32(Dot(RT, i, vector) >> 12, Signed(Control(TR + i))));
	}

	u32 LimitDepth(s32 mac3) { return static_cast<u32>(Limit(mac3, 0, 0xffff, FLAG_SZ)); }

	// H / SZ in 16.16 fixed point, capped at 0x20000.
	u32 ProjectionFactor(u32 sz)
	{
		// Handled apart because the division below would otherwise divide by zero.
		if (sz == 0)
		{
			SetFlag(FLAG_DIVIDE);
			return DIVIDE_CAP;
		}
		const u64 h = Control(H) & 0xffff;
		// The extra 16 bits in the dividend become the fraction: H = 0x200 and SZ = 0x400 give
		// 0x8000, or 0.5. The cap is exceeded once H is more than about twice SZ; exactly twice
		// still passes unflagged.
		const u64 q = (h << 32) / (static_cast<u64>(sz) << 16);
		if (q > DIVIDE_CAP)
		{
			SetFlag(FLAG_DIVIDE);
			return DIVIDE_CAP;
		}
		return static_cast<u32>(q);
	}

	// Needs IR1 and IR2 already limited for this vertex. The offsets are 16.16 like q: IR1 = 100,
	// q = 0x8000 and OFX = 160 << 16 give X = 50 + 160 = 210. X goes in the low half, Y in the
	// high half.
	u32 ScreenPoint(u32 q)
	{
		const s64 sx = Limit((static_cast<s64>(Ir(0)) * q + Signed(Control(OFX))) >> 16, SCREEN_MIN, SCREEN_MAX, FLAG_SX);
		const s64 sy = Limit((static_cast<s64>(Ir(1)) * q + Signed(Control(OFY))) >> 16, SCREEN_MIN, SCREEN_MAX, FLAG_SY);
		return (static_cast<u32>(sx) & 0xffff) | (static_cast<u32>(sy) << 16);
	}

	void DepthCue(u32 q)
	{
		// MAC0 takes only the low 32 bits of this sum, whereas IR0 is limited from the full 64-bit
		// value.
		const s64 sum = static_cast<s64>(q) * Low16(Control(DQA)) + Signed(Control(DQB));
		Data(MAC0) = static_cast<u32>(sum);
		Data(IR0) = static_cast<u32>(Limit(sum >> 12, 0, 0xffff, FLAG_IR0));
	}

	// The light stage: LLM times the vector, negative components cleared.
	Vec3 LightStage(const Vec3& vector)
	{
		Vec3 t;
		for (u32 i = 0; i < 3; i++)
		{
			// Only the lower side is limited here; a large positive component goes on to the
			// colour stage unchanged.
			t.v[i] = Dot(LLM, i, vector) >> 12;
			if (t.v[i] < 0)
			{
				t.v[i] = 0;
				SetFlag(FLAG_IR1 - i);
			}
		}
		return t;
	}

	// The colour stage: LCM times the light, plus the background colour.
	Vec3 ColourStage(const Vec3& t)
	{
		Vec3 u;
		for (u32 i = 0; i < 3; i++)
			u.v[i] = static_cast<s32>(Limit(Add32(Dot(LCM, i, t) >> 12, Signed(Control(BK + i))), 0, COLOUR_STAGE_MAX, FLAG_IR1 - i));
		return u;
	}

	// Chooses what follows the two lighting stages: nothing, a multiplication by RGBC, or that
	// multiplication and then a blend toward the far colour FC.
	enum class NormalColour
	{
		Plain, // NCS
		Colour, // NCCS
		DepthCue, // NCDS
	};

	// MAC1-MAC3 of a normal-colour command on one vector.
	void NormalColourMacs(NormalColour kind, const Vec3& vector)
	{
		const Vec3 u = ColourStage(LightStage(vector));
		const u32 rgbc = Data(RGBC);
		for (u32 i = 0; i < 3; i++)
		{
			const s32 col = ColourByte(rgbc, i);
			switch (kind)
			{
				case NormalColour::Plain:
					SetMac(i, u.v[i]);
					break;
				case NormalColour::Colour:
					SetMac(i, (static_cast<s64>(u.v[i]) * col) >> 8);
					break;
				case NormalColour::DepthCue:
				{
					// IR0 is the blend weight, 0x1000 being 1.0, and FC is scaled by 256 to match
					// p. With u = 2048, col = 128, FC = 4080 and IR0 = 0x800, p is 262144 and d
					// 782336, so the MAC is (391168 + 262144) >> 8 = 2552, halfway between 1024
					// and 4080.
					const s32 p = Mul32(u.v[i], col);
					const s64 d = Limit(Sub32(Mul32(Signed(Control(FC + i)), 256), p), -0x8000000, COLOUR_STAGE_MAX, FLAG_IR1 - i);
					SetMac(i, (((d * Ir0()) >> 12) + p) >> 8);
					break;
				}
			}
		}
	}

	void NormalColourOne(NormalColour kind)
	{
		// Cleared before the lighting stages, which already set IR bits.
		Control(FLAG) = 0;
		NormalColourMacs(kind, InputVector(0));
		PushColour();
		IrPositiveAll();
		FinishFlag(ERROR_MASK);
	}

	// The three-vector forms: each colour straight into RGBk, IR from the last vector.
	void NormalColourThree(NormalColour kind)
	{
		Control(FLAG) = 0;
		for (u32 k = 0; k < 3; k++)
		{
			// Each pass overwrites the MACs, so the colour has to be taken before the next vector.
			// FLAG gathers the hits of all three vectors.
			NormalColourMacs(kind, InputVector(k));
			Data(RGB0 + k) = ColourFromMacs();
		}
		IrPositiveAll();
		FinishFlag(ERROR_MASK);
	}

	// DPCS on the colour in the given cell.
	void DepthCueColour(u32 colour)
	{
		for (u32 i = 0; i < 3; i++)
		{
			// The shift by 4 brings the byte to MAC scale, which ColourFromMacs undoes. Byte 0x80
			// gives c = 2048; with FC = 4080 and IR0 = 0x800 the MAC is 2048 + 1016 = 3064, and
			// the new byte 191.
			const s32 c = ColourByte(colour, i) << 4;
			SetMac(i, Add32(c, Mul32(Ir0(), Clamp(Sub32(Signed(Control(FC + i)), c), -0x8000, 0x7fff)) >> 12));
		}
		// Clearing this late loses nothing, as the blend above uses Clamp, which sets no flags.
		Control(FLAG) = 0;
		IrSignedAll();
		PushColour();
	}

	// CDP's double result to a 32-bit integer: truncation, and 0x80000000 outside the range.
	s32 DoubleToMac(double value)
	{
		// Written as a negated range test so that NaN fails it too; converting an out-of-range
		// double to an integer is undefined behaviour.
		if (!(value > -2147483649.0 && value < 2147483648.0))
			return INT32_MIN;
		return static_cast<s32>(value);
	}

	// Packs bits 7-11 of each IR into five-bit fields, the reverse of a write to IRGB: three IRs
	// of 0xf80 give 0x7fff.
	u32 ComputeOrgb()
	{
		const u32 ir1 = Data(IR1), ir2 = Data(IR1 + 1), ir3 = Data(IR3);
		return ((ir1 >> 7) & 0x1f) | ((ir2 >> 2) & 0x3e0) | ((ir3 & 0xf80) << 3);
	}

	u32 ReadData(u32 n)
	{
		// ORGB depends on the IRs, which many commands change, so it is worked out on each read
		// rather than kept up to date.
		if (n == ORGB)
			Data(ORGB) = ComputeOrgb();
		return Data(n);
	}

	void WriteData(u32 n, u32 v)
	{
		switch (n)
		{
			case IR0:
			case IR1:
			case IR1 + 1:
			case IR3:
				// The IRs are stored sign-extended, so that Ir() can read the whole cell as a
				// signed number.
				Data(n) = static_cast<u32>(Low16(v));
				break;
			case SZ0:
			case SZ0 + 1:
			case SZ0 + 2:
			case SZ3:
				Data(n) = v & 0xffff;
				break;
			// A write here pushes a screen point: the older two move down and SXY0's old value is
			// lost.
			case SXYP:
				Data(SXY0) = Data(SXY1);
				Data(SXY1) = Data(SXY2);
				Data(SXY2) = v;
				Data(SXYP) = v;
				break;
			case IRGB:
				Data(IRGB) = v;
				Data(IR1) = (v & 0x1f) << 7;
				Data(IR1 + 1) = (v & 0x3e0) << 2;
				Data(IR3) = (v & 0x7c00) >> 3;
				break;
			case LZCS:
				Data(LZCS) = v;
				// Counts the leading bits equal to the top bit, from 1 to 32: 0x00ff0000 gives 8,
				// and both 0 and 0xffffffff give 32.
				Data(LZCR) = static_cast<u32>((v & 0x80000000u) ? std::countl_one(v) : std::countl_zero(v));
				break;
			default:
				Data(n) = v;
				break;
		}
	}

	// These decode iopRegs.code, which must hold the instruction being executed. Sf selects the
	// 12-bit shift and Lm the limit at 0 instead of -0x8000; Mx, V and Cv choose MVMVA's operands.
	u32 Rt() { return (iopRegs.code >> 16) & 31; }
	u32 Rd() { return (iopRegs.code >> 11) & 31; }
	bool Sf() { return (iopRegs.code >> 19) & 1; }
	u32 Mx() { return (iopRegs.code >> 17) & 3; }
	u32 V() { return (iopRegs.code >> 15) & 3; }
	u32 Cv() { return (iopRegs.code >> 13) & 3; }
	bool Lm() { return (iopRegs.code >> 10) & 1; }

	u32 EffectiveAddress()
	{
		const u32 rs = (iopRegs.code >> 21) & 31;
		// The offset is signed: 0xfffc means 4 below the base register.
		return iopRegs.gpr[rs] + static_cast<u32>(static_cast<std::int16_t>(iopRegs.code & 0xffff));
	}

	void SetGpr(u32 r, u32 value)
	{
		// Register 0 of the R3000A is fixed at zero, so writes to it are dropped.
		if (r != 0)
			iopRegs.gpr[r] = value;
	}
} // namespace

void IopGte_MFC2()
{
	if (Rt() != 0)
		iopRegs.gpr[Rt()] = ReadData(Rd());
}

void IopGte_CFC2()
{
	SetGpr(Rt(), Control(Rd()));
}

void IopGte_MTC2()
{
	WriteData(Rd(), iopRegs.gpr[Rt()]);
}

void IopGte_CTC2()
{
	Control(Rd()) = iopRegs.gpr[Rt()];
}

void IopGte_LWC2()
{
	// Loads and stores name the GTE register in the rt field, not rd. Passing through WriteData
	// keeps the side effects, such as the push on SXYP.
	WriteData(Rt(), IopMemory::Read32(EffectiveAddress()));
}

void IopGte_SWC2()
{
	IopMemory::Write32(EffectiveAddress(), ReadData(Rt()));
}

void IopGte_RTPS()
{
	Control(FLAG) = 0;
	TransformToMacs(InputVector(0));
	IrSignedAll();
	// The depths move down from the oldest so that none is overwritten before it is copied.
	Data(SZ0) = Data(SZ0 + 1);
	Data(SZ0 + 1) = Data(SZ0 + 2);
	Data(SZ0 + 2) = Data(SZ3);
	Data(SZ3) = LimitDepth(Mac(2));
	Data(SXY0) = Data(SXY1);
	Data(SXY1) = Data(SXY2);
	// Uses the limited depth, so SZ3 must be stored first.
	const u32 q = ProjectionFactor(Data(SZ3));
	Data(SXY2) = ScreenPoint(q);
	Data(SXYP) = Data(SXY2);
	DepthCue(q);
	FinishFlag(ERROR_MASK);
}

void IopGte_RTPT()
{
	Control(FLAG) = 0;
	// Three new depths fill SZ1-SZ3, so the previous SZ3 is the only old one that survives.
	Data(SZ0) = Data(SZ3);
	u32 q = 0;
	for (u32 k = 0; k < 3; k++)
	{
		TransformToMacs(InputVector(k));
		Data(SZ0 + 1 + k) = LimitDepth(Mac(2));
		IrSigned(0);
		IrSigned(1);
		// ScreenPoint needs only IR1 and IR2. IR3 is limited for the last vector alone, so a hit
		// on the first two does not show in FLAG.
		if (k == 2)
			IrSigned(2);
		q = ProjectionFactor(Data(SZ0 + 1 + k));
		Data(SXY0 + k) = ScreenPoint(q);
	}
	Data(SXYP) = Data(SXY2);
	// q is still the factor of the third vertex, the only one that sets MAC0 and IR0.
	DepthCue(q);
	FinishFlag(ERROR_MASK);
}

void IopGte_NCLIP()
{
	Control(FLAG) = 0;
	const u32 p0 = Data(SXY0), p1 = Data(SXY1), p2 = Data(SXY2);
	// MAC0 becomes twice the signed area of the screen triangle, its sign giving the winding:
	// (0,0), (10,0), (0,10) gives 100, and swapping two points gives -100.
	const s32 a = Mul32(Low16(p0), Sub32(High16(p1), High16(p2)));
	const s32 b = Mul32(Low16(p1), Sub32(High16(p2), High16(p0)));
	const s32 c = Mul32(Low16(p2), Sub32(High16(p0), High16(p1)));
	Data(MAC0) = static_cast<u32>(Add32(Add32(a, b), c));
}

void IopGte_OP()
{
	Control(FLAG) = 0;
	// The cross product of the rotation matrix's diagonal with IR. The results go to the MACs, so
	// all three rows still see the old IRs.
	const s32 d1 = MatrixElement(RT, 0, 0), d2 = MatrixElement(RT, 1, 1), d3 = MatrixElement(RT, 2, 2);
	const s32 shift = Sf() ? 12 : 0;
	SetMac(0, Sub32(Mul32(d2, Ir(2)), Mul32(d3, Ir(1))) >> shift);
	SetMac(1, Sub32(Mul32(d3, Ir(0)), Mul32(d1, Ir(2))) >> shift);
	SetMac(2, Sub32(Mul32(d1, Ir(1)), Mul32(d2, Ir(0))) >> shift);
	IrSignedAll();
	FinishFlag(ERROR_MASK);
}

void IopGte_DPCS()
{
	DepthCueColour(Data(RGBC));
	FinishFlag(ERROR_MASK);
}

void IopGte_DPCT()
{
	// Every pass takes RGB0 and pushes its result, which brings the next original colour to RGB0;
	// after three passes all are replaced in order. Since each pass clears FLAG, only the last
	// colour's hits remain.
	for (u32 k = 0; k < 3; k++)
		DepthCueColour(Data(RGB0));
	FinishFlag(ERROR_MASK);
}

void IopGte_INTPL()
{
	// Moves each IR toward FC by the weight IR0: IR1 = 1000, FC = 3000 and IR0 = 0x800 give 2000.
	for (u32 i = 0; i < 3; i++)
		SetMac(i, Add32(Ir(i), Mul32(Ir0(), Clamp(Sub32(Signed(Control(FC + i)), Ir(i)), -0x8000, 0x7fff)) >> 12));
	Control(FLAG) = 0;
	IrSignedAll();
	PushColour();
	FinishFlag(ERROR_MASK);
}

void IopGte_DCPL()
{
	const u32 rgbc = Data(RGBC);
	for (u32 i = 0; i < 3; i++)
	{
		const s32 c = Mul32(ColourByte(rgbc, i), Ir(i));
		SetMac(i, Add32(c, Mul32(Ir0(), Clamp(Sub32(Signed(Control(FC + i)), c >> 12), -0x8000, 0x7fff))) >> 8);
	}
	Control(FLAG) = 0;
	IrSignedAll();
	PushColour();
	FinishFlag(ERROR_MASK);
}

void IopGte_MVMVA()
{
	static constexpr u32 MATRICES[3] = {RT, LLM, LCM};
	static constexpr u32 TRANSLATIONS[3] = {TR, BK, FC};
	// Selector 3 means the IR registers, copied here before they are overwritten.
	const Vec3 vector = V() == 3 ? IrVector() : InputVector(V());
	Control(FLAG) = 0;
	for (u32 i = 0; i < 3; i++)
	{
		// Selector 3 means a zero matrix; testing it first also keeps the index inside the
		// three-entry table.
		s32 s = Mx() == 3 ? 0 : Dot(MATRICES[Mx()], i, vector);
		if (Sf())
			s >>= 12;
		if (Cv() == 3)
		{
			SetMac(i, s);
			continue;
		}
		// Widened to 64 bits so that an overflow from adding the translation can be seen. SetMac
		// then stores the wrapped low half; a wrap inside Dot goes unflagged.
		const s64 sum = static_cast<s64>(s) + Signed(Control(TRANSLATIONS[Cv()] + i));
		if (sum < INT32_MIN)
			SetFlag(FLAG_MAC1_NEGATIVE - i);
		else if (sum > INT32_MAX)
			SetFlag(FLAG_MAC1_POSITIVE - i);
		SetMac(i, sum);
	}
	if (Lm())
		IrPositiveAll();
	else
		IrSignedAll();
	FinishFlag(MVMVA_ERROR_MASK);
}

void IopGte_NCDS()
{
	NormalColourOne(NormalColour::DepthCue);
}

void IopGte_NCDT()
{
	NormalColourThree(NormalColour::DepthCue);
}

void IopGte_NCCS()
{
	NormalColourOne(NormalColour::Colour);
}

void IopGte_NCCT()
{
	NormalColourThree(NormalColour::Colour);
}

void IopGte_NCS()
{
	NormalColourOne(NormalColour::Plain);
}

void IopGte_NCT()
{
	NormalColourThree(NormalColour::Plain);
}

void IopGte_CC()
{
	Control(FLAG) = 0;
	// IR serves as the light result here, so the light matrix is skipped and only the colour
	// matrix, background and RGBC are applied.
	const Vec3 ir = IrVector();
	const u32 rgbc = Data(RGBC);
	for (u32 i = 0; i < 3; i++)
	{
		const s32 x = Add32(Dot(LCM, i, ir) >> 12, Signed(Control(BK + i)));
		SetMac(i, Mul32(x, ColourByte(rgbc, i)) >> 8);
	}
	PushColour();
	IrPositiveAll();
	FinishFlag(ERROR_MASK);
}

void IopGte_CDP()
{
	Control(FLAG) = 0;
	const Vec3 ir = IrVector();
	const u32 rgbc = Data(RGBC);
	for (u32 i = 0; i < 3; i++)
	{
		const s32 s = Add32(Dot(LCM, i, ir), Signed(Control(BK + i)));
		// A byte times a 32-bit sum may need about 40 bits, which a double holds exactly.
		const double p = static_cast<double>(ColourByte(rgbc, i)) * s;
		double d = static_cast<double>(Signed(Control(FC + i))) - p;
		if (d < -32768.0)
		{
			d = -32768.0;
			SetFlag(FLAG_IR1 - i);
		}
		else if (d > 32767.0)
		{
			d = 32767.0;
			SetFlag(FLAG_IR1 - i);
		}
		SetMac(i, DoubleToMac(p + d * Ir0()));
	}
	PushColour();
	IrPositiveAll();
	FinishFlag(ERROR_MASK);
}

void IopGte_SQR()
{
	Control(FLAG) = 0;
	for (u32 i = 0; i < 3; i++)
	{
		// A 16-bit IR squared lies between 0 and 0x40000000, so only the upper limit needs a test.
		u32 mac = static_cast<u32>(Mul32(Ir(i), Ir(i)));
		if (Sf())
			mac >>= 12;
		Data(MAC1 + i) = mac;
		if (mac < 0x8000)
			Data(IR1 + i) = mac;
		else
		{
			Data(IR1 + i) = 0x7fff;
			SetFlag(FLAG_IR1 - i);
		}
	}
	FinishFlag(ERROR_MASK);
}

namespace
{
	void AverageDepth(s32 sum, u32 scale)
	{
		Control(FLAG) = 0;
		// The scale has 12 fraction bits, so a third is 0x555: depths of 300 each sum to 900, and
		// 900 * 1365 >> 12 is 299.
		const s32 mac0 = Mul32(sum, Low16(Control(scale))) >> 12;
		Data(MAC0) = static_cast<u32>(mac0);
		u32 otz = static_cast<u32>(mac0);
		if (mac0 < 0 || mac0 > 0xffff)
		{
			otz = mac0 < 0 ? 0 : 0xffff;
			// Sets the error bit directly, as no FinishFlag call follows.
			Control(FLAG) = FLAG_ERROR | (1u << FLAG_SZ);
		}
		Data(OTZ) = (Data(OTZ) & 0xffff0000) | otz;
	}

	// Adds the depths from the given register through SZ3: three for AVSZ3, all four for AVSZ4.
	s32 DepthSum(u32 first)
	{
		s32 sum = 0;
		for (u32 n = first; n <= SZ3; n++)
			sum = Add32(sum, static_cast<s32>(Data(n) & 0xffff));
		return sum;
	}
} // namespace

void IopGte_AVSZ3()
{
	AverageDepth(DepthSum(SZ0 + 1), ZSF3);
}

void IopGte_AVSZ4()
{
	AverageDepth(DepthSum(SZ0), ZSF4);
}

void IopGte_GPF()
{
	Control(FLAG) = 0;
	const s32 shift = Sf() ? 12 : 0;
	for (u32 i = 0; i < 3; i++)
		SetMac(i, Mul32(Ir0(), Ir(i)) >> shift);
	IrSignedAll();
	PushColour();
	FinishFlag(ERROR_MASK);
}

void IopGte_GPL()
{
	Control(FLAG) = 0;
	const s32 shift = Sf() ? 12 : 0;
	// Adds to the MACs left by an earlier command, so they are an input here; the shift applies
	// only to the product.
	for (u32 i = 0; i < 3; i++)
		SetMac(i, Add32(Mac(i), Mul32(Ir0(), Ir(i)) >> shift));
	IrSignedAll();
	PushColour();
	FinishFlag(ERROR_MASK);
}
