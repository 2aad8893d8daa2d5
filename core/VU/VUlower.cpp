// The lower instructions of both units' micro-mode interpreters and their decoding tables:
// quadword and integer loads and stores, 16-bit integer arithmetic, register transfers, the flag
// tests, branches and jumps, the divider (Q), the elementary functions (P), the random-number
// unit, and VU1's XGKICK and the VIF TOP reads. VU0's macro mode runs the same bodies.

#include "core/VU/VUops.h"

#include "core/HW/EEHardwareRegisters.h"
#include "core/VU/VU1Xgkick.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUdecode.h"
#include "core/VU/VUflags.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

namespace
{
	using namespace VuField;

	constexpr std::uint32_t LANES = 4;

	// Branch targets wrap in micro memory; data addresses in data memory (quadwords).
	template <int Unit>
	constexpr std::uint32_t MICRO_MASK = Unit == 0 ? VU0_MEMORY_SIZE - 1 : VU1_MEMORY_SIZE - 1;
	template <int Unit>
	constexpr std::uint32_t QUADWORD_MASK = Unit == 0 ? 0x0ff : 0x3ff;
	// On VU0 quadword addresses with bit 10 set reach VU1's registers: VF0-VF31, then VI0-VI31.
	constexpr std::uint32_t VU1_REGISTER_WINDOW = 0x400;
	constexpr std::uint32_t VU1_REGISTER_ROWS = 0x3f;

	// The 32-bit word of a lane at a quadword address.
	template <int Unit>
	std::uint32_t* DataWord(VURegisters& vu, std::uint32_t quadword, std::uint32_t lane)
	{
		if (Unit == 0 && (quadword & VU1_REGISTER_WINDOW))
		{
			// VU1's registers are the VU thread's while it may run a program.
			if (IsVu1ThreadOn())
				vu1Thread.WaitUntilIdle();
			const std::uint32_t row = quadword & VU1_REGISTER_ROWS;
			return row < 32 ? &vu1Regs.VF[row].UL[lane] : &vu1Regs.VI[row - 32].words[lane];
		}
		std::uint8_t* const base = vu.dataMem + (quadword & QUADWORD_MASK<Unit>) * 16 + lane * 4;
		return reinterpret_cast<std::uint32_t*>(base);
	}

	std::uint16_t& Vi(VURegisters& vu, std::uint32_t reg)
	{
		return vu.VI[reg].US[0];
	}

	// Before an integer instruction writes VI[reg]: the old value stays visible to the branches
	// of the next two cycles.
	void BackupVi(VURegisters& vu, std::uint32_t reg)
	{
		constexpr std::uint8_t BACKUP_CYCLES = 2;
		if (vu.viBackupCycles == 0 || vu.viBackupReg != reg)
		{
			vu.viBackupReg = reg;
			vu.viBackupValue = Vi(vu, reg);
		}
		vu.viBackupCycles = BACKUP_CYCLES;
	}

	// A branch operand: the backed-up value while it is live.
	std::uint16_t BranchOperand(VURegisters& vu, std::uint32_t reg)
	{
		if (vu.viBackupCycles != 0 && vu.viBackupReg == reg)
			return static_cast<std::uint16_t>(vu.viBackupValue);
		return Vi(vu, reg);
	}

	// In the delay slot of a taken branch the target is recorded for one more pair; otherwise
	// the branch is taken after its delay slot.
	void TakeBranch(VURegisters& vu, std::uint32_t target)
	{
		if (vu.branchCountdown == 1)
		{
			vu.delayedBranchTarget = target;
			vu.takeDelayedBranch = true;
			return;
		}
		vu.branchCountdown = 2;
		vu.branchTarget = target;
	}

	// The program counter already points at the delay slot.
	template <int Unit>
	std::uint32_t RelativeTarget(const VURegisters& vu)
	{
		return (vu.VI[VI_TPC].UL + static_cast<std::uint32_t>(Imm11(vu.code) * 8)) & MICRO_MASK<Unit>;
	}

	// The pair after the delay slot, or after the first target when in a delay slot.
	std::uint16_t LinkValue(const VURegisters& vu)
	{
		const std::uint32_t next = vu.branchCountdown == 1 ? vu.branchTarget + 8 : vu.VI[VI_TPC].UL + 8;
		return static_cast<std::uint16_t>(next / 8);
	}

	// ---- Branches and jumps ----

	template <int Unit>
	void VuLower_B()
	{
		VURegisters& vu = VuRecord<Unit>();
		TakeBranch(vu, RelativeTarget<Unit>(vu));
	}

	template <int Unit>
	void VuLower_BAL()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t it = It(vu.code);
		if (it != 0)
			Vi(vu, it) = LinkValue(vu);
		TakeBranch(vu, RelativeTarget<Unit>(vu));
	}

	// Jump targets are not masked here: the fetch reduces the program counter to micro memory.
	template <int Unit>
	void VuLower_JR()
	{
		VURegisters& vu = VuRecord<Unit>();
		TakeBranch(vu, static_cast<std::uint32_t>(Vi(vu, Is(vu.code))) * 8);
	}

	template <int Unit>
	void VuLower_JALR()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t target = static_cast<std::uint32_t>(Vi(vu, Is(vu.code))) * 8;
		const std::uint32_t it = It(vu.code);
		if (it != 0)
			Vi(vu, it) = LinkValue(vu);
		TakeBranch(vu, target);
	}

	template <int Unit, bool Equal>
	void VuLower_IBEQNE()
	{
		VURegisters& vu = VuRecord<Unit>();
		const bool equal = BranchOperand(vu, It(vu.code)) == BranchOperand(vu, Is(vu.code));
		if (equal == Equal)
			TakeBranch(vu, RelativeTarget<Unit>(vu));
	}

	enum class SignTest
	{
		Less,
		Greater,
		LessEqual,
		GreaterEqual,
	};

	// IBLTZ, IBGTZ, IBLEZ, IBGEZ: VI[is] as a signed 16-bit number against zero.
	template <int Unit, SignTest Test>
	void VuLower_IBSign()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::int16_t v = static_cast<std::int16_t>(BranchOperand(vu, Is(vu.code)));
		bool taken = false;
		switch (Test)
		{
			case SignTest::Less: taken = v < 0; break;
			case SignTest::Greater: taken = v > 0; break;
			case SignTest::LessEqual: taken = v <= 0; break;
			case SignTest::GreaterEqual: taken = v >= 0; break;
		}
		if (taken)
			TakeBranch(vu, RelativeTarget<Unit>(vu));
	}

	// ---- Integer arithmetic: 16-bit wrap, nothing written to VI0, each with its backup ----

	enum class IntOp
	{
		Add,
		Sub,
		And,
		Or,
	};

	template <int Unit, IntOp Op>
	void VuLower_IntThree()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t id = Id(vu.code);
		if (id == 0)
			return;
		const std::uint16_t a = Vi(vu, Is(vu.code));
		const std::uint16_t b = Vi(vu, It(vu.code));
		BackupVi(vu, id);
		switch (Op)
		{
			case IntOp::Add: Vi(vu, id) = static_cast<std::uint16_t>(a + b); break;
			case IntOp::Sub: Vi(vu, id) = static_cast<std::uint16_t>(a - b); break;
			case IntOp::And: Vi(vu, id) = static_cast<std::uint16_t>(a & b); break;
			case IntOp::Or: Vi(vu, id) = static_cast<std::uint16_t>(a | b); break;
		}
	}

	// VI[it] = VI[is] + delta, for the immediate forms.
	void AddImmediate(VURegisters& vu, std::int32_t delta)
	{
		const std::uint32_t it = It(vu.code);
		if (it == 0)
			return;
		const std::uint16_t a = Vi(vu, Is(vu.code));
		BackupVi(vu, it);
		Vi(vu, it) = static_cast<std::uint16_t>(a + delta);
	}

	template <int Unit>
	void VuLower_IADDI()
	{
		VURegisters& vu = VuRecord<Unit>();
		AddImmediate(vu, Imm5(vu.code));
	}

	template <int Unit, bool Subtract>
	void VuLower_IADDIU()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::int32_t imm = static_cast<std::int32_t>(Imm15(vu.code));
		AddImmediate(vu, Subtract ? -imm : imm);
	}

	// ---- Loads and stores ----

	// Calls work(lane) for each lane the instruction's dest mask selects, x first.
	template <typename Work>
	void ForEachDestLane(const VURegisters& vu, Work work)
	{
		const std::uint8_t dest = Dest(vu.code);
		for (std::uint32_t lane = 0; lane < LANES; lane++)
		{
			if (dest & LaneMask(lane))
				work(lane);
		}
	}

	template <int Unit>
	void LoadQuadword(VURegisters& vu, std::uint32_t ft, std::uint32_t address)
	{
		if (ft == 0)
			return;
		ForEachDestLane(vu, [&](std::uint32_t lane) { vu.VF[ft].UL[lane] = *DataWord<Unit>(vu, address, lane); });
	}

	// VF0 stores (0, 0, 0, 1.0), the value it holds.
	template <int Unit>
	void StoreQuadword(VURegisters& vu, std::uint32_t fs, std::uint32_t address)
	{
		ForEachDestLane(vu, [&](std::uint32_t lane) { *DataWord<Unit>(vu, address, lane) = vu.VF[fs].UL[lane]; });
	}

	template <int Unit>
	std::uint32_t OffsetAddress(VURegisters& vu, std::uint32_t base)
	{
		return static_cast<std::uint16_t>(Vi(vu, base) + Imm11(vu.code));
	}

	template <int Unit>
	void VuLower_LQ()
	{
		VURegisters& vu = VuRecord<Unit>();
		LoadQuadword<Unit>(vu, Ft(vu.code), OffsetAddress<Unit>(vu, Is(vu.code)));
	}

	template <int Unit>
	void VuLower_SQ()
	{
		VURegisters& vu = VuRecord<Unit>();
		StoreQuadword<Unit>(vu, Fs(vu.code), OffsetAddress<Unit>(vu, It(vu.code)));
	}

	enum class QuadAccess
	{
		Load,
		Store,
	};

	enum class AddressStep
	{
		PostIncrement,
		PreDecrement,
	};

	// The post-increment and pre-decrement forms (LQI, SQI, LQD, SQD) record the backup of their
	// address register (is for loads, it for stores) in every case, but step it only when its
	// 4-bit number is not 0: VI0 stays 0.
	template <int Unit, QuadAccess Access, AddressStep Step>
	void VuLower_SteppedQuadword()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t reg = Access == QuadAccess::Load ? Is(vu.code) : It(vu.code);
		BackupVi(vu, reg);
		if constexpr (Step == AddressStep::PreDecrement)
		{
			if (reg != 0)
				Vi(vu, reg)--;
		}
		if constexpr (Access == QuadAccess::Load)
			LoadQuadword<Unit>(vu, Ft(vu.code), Vi(vu, reg));
		else
			StoreQuadword<Unit>(vu, Fs(vu.code), Vi(vu, reg));
		if constexpr (Step == AddressStep::PostIncrement)
		{
			if (reg != 0)
				Vi(vu, reg)++;
		}
	}

	// Integer loads: the low 16 bits of each selected word, the last one winning; no backup.
	template <int Unit>
	void LoadInteger(VURegisters& vu, std::uint32_t address)
	{
		const std::uint32_t it = It(vu.code);
		if (it == 0)
			return;
		ForEachDestLane(vu, [&](std::uint32_t lane) {
			Vi(vu, it) = static_cast<std::uint16_t>(*DataWord<Unit>(vu, address, lane));
		});
	}

	// Integer stores: VI[it] zero-extended into each selected word.
	template <int Unit>
	void StoreInteger(VURegisters& vu, std::uint32_t address)
	{
		const std::uint32_t value = Vi(vu, It(vu.code));
		ForEachDestLane(vu, [&](std::uint32_t lane) { *DataWord<Unit>(vu, address, lane) = value; });
	}

	template <int Unit>
	void VuLower_ILW()
	{
		VURegisters& vu = VuRecord<Unit>();
		LoadInteger<Unit>(vu, OffsetAddress<Unit>(vu, Is(vu.code)));
	}

	template <int Unit>
	void VuLower_ISW()
	{
		VURegisters& vu = VuRecord<Unit>();
		StoreInteger<Unit>(vu, OffsetAddress<Unit>(vu, Is(vu.code)));
	}

	template <int Unit>
	void VuLower_ILWR()
	{
		VURegisters& vu = VuRecord<Unit>();
		LoadInteger<Unit>(vu, Vi(vu, Is(vu.code)));
	}

	template <int Unit>
	void VuLower_ISWR()
	{
		VURegisters& vu = VuRecord<Unit>();
		StoreInteger<Unit>(vu, Vi(vu, Is(vu.code)));
	}

	// ---- Register transfers ----

	// ft's dest lanes from a value per lane; nothing when ft is VF0.
	template <int Unit, typename LaneValue>
	void WriteFtLanes(VURegisters& vu, LaneValue value)
	{
		const std::uint32_t ft = Ft(vu.code);
		if (ft == 0)
			return;
		ForEachDestLane(vu, [&](std::uint32_t lane) { vu.VF[ft].UL[lane] = value(lane); });
	}

	template <int Unit>
	void VuLower_MOVE()
	{
		VURegisters& vu = VuRecord<Unit>();
		const VuVector& fs = vu.VF[Fs(vu.code)];
		WriteFtLanes<Unit>(vu, [&](std::uint32_t lane) { return fs.UL[lane]; });
	}

	// x = fs.y, y = fs.z, z = fs.w, w = fs.x; fs is copied first, so ft = fs rotates.
	template <int Unit>
	void VuLower_MR32()
	{
		VURegisters& vu = VuRecord<Unit>();
		const VuVector fs = vu.VF[Fs(vu.code)];
		WriteFtLanes<Unit>(vu, [&](std::uint32_t lane) { return fs.UL[(lane + 1) & 3]; });
	}

	template <int Unit>
	void VuLower_MFIR()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t value = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(Vi(vu, Is(vu.code)))));
		WriteFtLanes<Unit>(vu, [&](std::uint32_t) { return value; });
	}

	template <int Unit>
	void VuLower_MTIR()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t it = It(vu.code);
		if (it == 0)
			return;
		BackupVi(vu, it);
		Vi(vu, it) = static_cast<std::uint16_t>(vu.VF[Fs(vu.code)].UL[Fsf(vu.code)]);
	}

	template <int Unit>
	void VuLower_MFP()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t p = vu.VI[VI_P].UL;
		WriteFtLanes<Unit>(vu, [&](std::uint32_t) { return p; });
	}

	// ---- Flag tests: the visible STATUS, MAC and CLIP; FCSET and FSSET set the working flags ----

	constexpr std::uint32_t CLIP_BITS = 0xffffff;
	constexpr std::uint32_t STATUS_BITS = 0xfff;
	constexpr std::uint32_t MAC_BITS = 0xffff;
	constexpr std::uint32_t STATUS_CURRENT_BITS = 0x3f;
	constexpr std::uint32_t STATUS_STICKY_BITS = 0xfc0;
	constexpr std::uint32_t FCGET_BITS = 0xfff;
	// FCEQ, FCAND and FCOR answer in VI1.
	constexpr std::uint32_t CLIP_TEST_RESULT = 1;

	void SetIt(VURegisters& vu, std::uint32_t value)
	{
		const std::uint32_t it = It(vu.code);
		if (it != 0)
			Vi(vu, it) = static_cast<std::uint16_t>(value);
	}

	template <int Unit>
	void VuLower_FCEQ()
	{
		VURegisters& vu = VuRecord<Unit>();
		Vi(vu, CLIP_TEST_RESULT) = ((vu.VI[VI_CLIP].UL ^ Imm24(vu.code)) & CLIP_BITS) == 0;
	}

	template <int Unit>
	void VuLower_FCSET()
	{
		VURegisters& vu = VuRecord<Unit>();
		vu.clipFlag = Imm24(vu.code);
	}

	template <int Unit>
	void VuLower_FCAND()
	{
		VURegisters& vu = VuRecord<Unit>();
		Vi(vu, CLIP_TEST_RESULT) = (vu.VI[VI_CLIP].UL & Imm24(vu.code)) != 0;
	}

	template <int Unit>
	void VuLower_FCOR()
	{
		VURegisters& vu = VuRecord<Unit>();
		Vi(vu, CLIP_TEST_RESULT) = ((vu.VI[VI_CLIP].UL | Imm24(vu.code)) & CLIP_BITS) == CLIP_BITS;
	}

	template <int Unit>
	void VuLower_FCGET()
	{
		VURegisters& vu = VuRecord<Unit>();
		SetIt(vu, vu.VI[VI_CLIP].UL & FCGET_BITS);
	}

	template <int Unit>
	void VuLower_FSEQ()
	{
		VURegisters& vu = VuRecord<Unit>();
		SetIt(vu, (vu.VI[VI_STATUS].UL & STATUS_BITS) == Imm12(vu.code));
	}

	// Only the six sticky bits are set; the current ones are the results'.
	template <int Unit>
	void VuLower_FSSET()
	{
		VURegisters& vu = VuRecord<Unit>();
		vu.statusFlag = (vu.statusFlag & STATUS_CURRENT_BITS) | (Imm12(vu.code) & STATUS_STICKY_BITS);
	}

	template <int Unit>
	void VuLower_FSAND()
	{
		VURegisters& vu = VuRecord<Unit>();
		SetIt(vu, vu.VI[VI_STATUS].UL & Imm12(vu.code));
	}

	template <int Unit>
	void VuLower_FSOR()
	{
		VURegisters& vu = VuRecord<Unit>();
		SetIt(vu, (vu.VI[VI_STATUS].UL & STATUS_BITS) | Imm12(vu.code));
	}

	template <int Unit>
	void VuLower_FMEQ()
	{
		VURegisters& vu = VuRecord<Unit>();
		SetIt(vu, Vi(vu, Is(vu.code)) == (vu.VI[VI_MAC].UL & MAC_BITS));
	}

	template <int Unit>
	void VuLower_FMAND()
	{
		VURegisters& vu = VuRecord<Unit>();
		SetIt(vu, Vi(vu, Is(vu.code)) & vu.VI[VI_MAC].UL);
	}

	template <int Unit>
	void VuLower_FMOR()
	{
		VURegisters& vu = VuRecord<Unit>();
		SetIt(vu, Vi(vu, Is(vu.code)) | vu.VI[VI_MAC].UL);
	}

	// ---- Divider: Q, with I and D in the working status flag ----

	float AsFloat(std::uint32_t bits)
	{
		return std::bit_cast<float>(bits);
	}

	std::uint32_t Bits(float value)
	{
		return std::bit_cast<std::uint32_t>(value);
	}

	// A result conditioned as an operand is: no denormals, and no infinity or NaN while
	// vu0Overflow is on.
	std::uint32_t Normalised(float result)
	{
		return VuConditionOperand(Bits(result));
	}

	constexpr std::uint32_t DIVIDER_FLAGS = VU_STATUS_I | VU_STATUS_D;
	constexpr std::uint32_t DIVIDER_STICKY_FLAGS = DIVIDER_FLAGS << VU_STATUS_STICKY_SHIFT;

	// The divider's I and D replace the working ones, each with its sticky copy (IS, DS), which
	// the result ORs into STATUS when it retires.
	void SetDividerFlags(VURegisters& vu, std::uint32_t flags)
	{
		vu.statusFlag = (vu.statusFlag & ~(DIVIDER_FLAGS | DIVIDER_STICKY_FLAGS)) | flags | (flags << VU_STATUS_STICKY_SHIFT);
	}

	// Q = fs.fsf / ft.ftf; a zero divisor (a denormal included) gives the largest value with the
	// quotient's sign and sets D, or I for 0 / 0.
	template <int Unit>
	void VuLower_DIV()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		const std::uint32_t n = VuConditionOperand(vu.VF[Fs(code)].UL[Fsf(code)]);
		const std::uint32_t d = VuConditionOperand(vu.VF[Ft(code)].UL[Ftf(code)]);
		if (AsFloat(d) == 0.0f)
		{
			// A NaN dividend is not zero.
			SetDividerFlags(vu, AsFloat(n) == 0.0f ? VU_STATUS_I : VU_STATUS_D);
			vu.pendingQ.UL = ((n ^ d) & VU_FLOAT_SIGN) | VU_FLOAT_MAX;
			return;
		}
		SetDividerFlags(vu, 0);
		vu.pendingQ.UL = Normalised(AsFloat(n) / AsFloat(d));
	}

	// Q = sqrt(|ft.ftf|), I for a negative operand (-0 is not).
	template <int Unit>
	void VuLower_SQRT()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		const float t = VuConditionedFloat(vu.VF[Ft(code)].UL[Ftf(code)]);
		SetDividerFlags(vu, t < 0.0f ? VU_STATUS_I : 0);
		vu.pendingQ.UL = Normalised(std::sqrt(std::fabs(t)));
	}

	// Q = fs.fsf / sqrt(|ft.ftf|), the root rounded first; a zero divisor sets D, and 0 / 0 also
	// I with a zero result.
	template <int Unit>
	void VuLower_RSQRT()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		const std::uint32_t n = VuConditionOperand(vu.VF[Fs(code)].UL[Fsf(code)]);
		const std::uint32_t d = VuConditionOperand(vu.VF[Ft(code)].UL[Ftf(code)]);
		const std::uint32_t sign = (n ^ d) & VU_FLOAT_SIGN;
		if (AsFloat(d) == 0.0f)
		{
			if (AsFloat(n) == 0.0f)
			{
				SetDividerFlags(vu, VU_STATUS_I | VU_STATUS_D);
				vu.pendingQ.UL = sign;
			}
			else
			{
				SetDividerFlags(vu, VU_STATUS_D);
				vu.pendingQ.UL = sign | VU_FLOAT_MAX;
			}
			return;
		}
		SetDividerFlags(vu, AsFloat(d) < 0.0f ? VU_STATUS_I : 0);
		const float root = std::sqrt(std::fabs(AsFloat(d)));
		vu.pendingQ.UL = Normalised(AsFloat(n) / root);
	}

	// ---- Elementary functions: P, operands conditioned, no flags ----

	float Lane(const VURegisters& vu, std::uint32_t reg, std::uint32_t lane)
	{
		return VuConditionedFloat(vu.VF[reg].UL[lane]);
	}

	// (x * x + y * y) + z * z, each step rounded.
	float SumOfSquares(const VURegisters& vu)
	{
		const std::uint32_t fs = Fs(vu.code);
		const float x = Lane(vu, fs, VU_LANE_X);
		const float y = Lane(vu, fs, VU_LANE_Y);
		const float z = Lane(vu, fs, VU_LANE_Z);
		const float xx = x * x;
		const float yy = y * y;
		const float zz = z * z;
		const float sum = xx + yy;
		return sum + zz;
	}

	// 1 / v, or v itself (its sign kept) when v is zero.
	float ReciprocalOrZero(float v)
	{
		return v == 0.0f ? v : 1.0f / v;
	}

	// sqrt(v) for v >= 0 (-0 gives -0), v itself otherwise (a negative value or NaN).
	float RootOrSelf(float v)
	{
		return v >= 0.0f ? std::sqrt(v) : v;
	}

	float ReciprocalRootOrSelf(float v)
	{
		return v >= 0.0f ? ReciprocalOrZero(std::sqrt(v)) : v;
	}

	// The series constants: single-precision values, used in double where the step says so.
	constexpr float Constant(std::uint32_t bits)
	{
		return std::bit_cast<float>(bits);
	}

	constexpr float EFU_A1 = Constant(0x3f7ffff5);
	constexpr double EFU_ATAN_TERMS[] = {Constant(0xbeaaa61c), Constant(0x3e4c40a6), Constant(0xbe0e6c63), Constant(0x3dc577df),
		Constant(0xbd6501c4), Constant(0x3cb31652), Constant(0xbb84d7e7)};
	constexpr float EFU_PI4 = Constant(0x3f490fdb);
	constexpr double EFU_SIN_TERMS[] = {Constant(0xbe2aaaa4), Constant(0x3c08873e), Constant(0xb94fb21f), Constant(0x362e9c14)};
	constexpr float EFU_E1 = Constant(0x3e7fffa8);
	constexpr double EFU_E2 = Constant(0x3d0007f4);
	constexpr double EFU_EXP_TERMS[] = {Constant(0x3b29d3ff), Constant(0x3933e553), Constant(0x36b63510), Constant(0x353961ac)};

	// Odd powers 3, 5, ... of the series, each through the C library's power function.
	float ArctanSeries(float a)
	{
		const double d = a;
		const float first = a * EFU_A1;
		double t = first;
		double power = 3.0;
		for (const double term : EFU_ATAN_TERMS)
		{
			t = term * std::pow(d, power) + t;
			power += 2.0;
		}
		const float rounded = static_cast<float>(t);
		return AsFloat(Normalised(rounded + EFU_PI4));
	}

	float SineSeries(float v)
	{
		const double d = v;
		double t = d;
		double power = 3.0;
		for (const double term : EFU_SIN_TERMS)
		{
			t = term * std::pow(d, power) + t;
			power += 2.0;
		}
		return AsFloat(Normalised(static_cast<float>(t)));
	}

	// e^-v as 1 / (series)^4.
	float ExpSeries(float v)
	{
		const double d = v;
		const float linear = v * EFU_E1;
		const float first = linear + 1.0f;
		double t = first;
		t = (d * d) * EFU_E2 + t;
		double power = 3.0;
		for (const double term : EFU_EXP_TERMS)
		{
			t = term * std::pow(d, power) + t;
			power += 1.0;
		}
		const float q = static_cast<float>(t);
		const float r = static_cast<float>(std::pow(static_cast<double>(q), 4.0));
		return 1.0f / AsFloat(Normalised(r));
	}

	float Identity(float v)
	{
		return v;
	}

	// ESADD, ERSADD, ELENG, ERLENG: a function of the sum of squares of fs.x, fs.y, fs.z.
	template <int Unit, float (*Function)(float)>
	void VuLower_EfuSquares()
	{
		VURegisters& vu = VuRecord<Unit>();
		vu.pendingP.F = Function(SumOfSquares(vu));
	}

	template <int Unit>
	void VuLower_ESUM()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t fs = Fs(vu.code);
		const float xy = Lane(vu, fs, VU_LANE_X) + Lane(vu, fs, VU_LANE_Y);
		const float xyz = xy + Lane(vu, fs, VU_LANE_Z);
		vu.pendingP.F = xyz + Lane(vu, fs, VU_LANE_W);
	}

	// ERCPR, ESQRT, ERSQRT, ESIN, EATAN, EEXP: a function of fs's lane fsf.
	template <int Unit, float (*Function)(float)>
	void VuLower_EfuLane()
	{
		VURegisters& vu = VuRecord<Unit>();
		vu.pendingP.F = Function(Lane(vu, Fs(vu.code), Fsf(vu.code)));
	}

	// arctan(fs.lane / fs.x); +0 when the raw fs.x is zero or denormal.
	template <int Unit, std::uint32_t Numerator>
	void VuLower_EATANxyz()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t fs = Fs(vu.code);
		if ((vu.VF[fs].UL[VU_LANE_X] & VU_FLOAT_EXPONENT) == 0)
		{
			vu.pendingP.UL = 0;
			return;
		}
		const float a = Lane(vu, fs, Numerator) / Lane(vu, fs, VU_LANE_X);
		vu.pendingP.F = ArctanSeries(a);
	}

	// ---- Random-number unit: R is a float in [1, 2) whose mantissa is the generator ----

	constexpr std::uint32_t R_ONE = 0x3f800000;
	constexpr std::uint32_t R_MANTISSA = 0x7fffff;

	// With ft = VF0 R does not advance.
	template <int Unit>
	void VuLower_RNEXT()
	{
		VURegisters& vu = VuRecord<Unit>();
		if (Ft(vu.code) == 0)
			return;
		std::uint32_t& r = vu.VI[VI_R].UL;
		const std::uint32_t feedback = ((r >> 4) ^ (r >> 22)) & 1;
		r = R_ONE | ((r << 1) & R_MANTISSA) | feedback;
		const std::uint32_t value = r;
		WriteFtLanes<Unit>(vu, [&](std::uint32_t) { return value; });
	}

	template <int Unit>
	void VuLower_RGET()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t value = vu.VI[VI_R].UL;
		WriteFtLanes<Unit>(vu, [&](std::uint32_t) { return value; });
	}

	template <int Unit>
	void VuLower_RINIT()
	{
		VURegisters& vu = VuRecord<Unit>();
		vu.VI[VI_R].UL = R_ONE | (vu.VF[Fs(vu.code)].UL[Fsf(vu.code)] & R_MANTISSA);
	}

	template <int Unit>
	void VuLower_RXOR()
	{
		VURegisters& vu = VuRecord<Unit>();
		std::uint32_t& r = vu.VI[VI_R].UL;
		r = R_ONE | ((r ^ vu.VF[Fs(vu.code)].UL[Fsf(vu.code)]) & R_MANTISSA);
	}

	// ---- VU1's GIF kick and the VIF TOP reads ----

	constexpr std::uint32_t VIF_TOP_BITS = 0xffff;

	void VuLower_XTOP1()
	{
		VURegisters& vu = vu1Regs;
		const std::uint32_t top = VU_Thread::OnThread() ? vu1Thread.VifRegister(VIF_REG_TOP) : EEHwRead32(VIF1_TOP);
		SetIt(vu, top & VIF_TOP_BITS);
	}

	template <int Unit>
	void VuLower_XITOP()
	{
		VURegisters& vu = VuRecord<Unit>();
		std::uint32_t itop;
		if constexpr (Unit == 0)
			itop = EEHwRead32(VIF0_ITOP);
		else
			itop = VU_Thread::OnThread() ? vu1Thread.VifRegister(VIF_REG_ITOP) : EEHwRead32(VIF1_ITOP);
		SetIt(vu, itop & VIF_TOP_BITS);
	}

	// Finishes a kick still in progress, then records the new one; the transfer itself proceeds
	// as VU1 runs.
	void VuLower_XGKICK1()
	{
		constexpr std::uint32_t KICK_ADDRESS_MASK = 0x3ff0;
		VURegisters& vu = vu1Regs;
		if (vu.xgkickActive)
			Vu1XgkickTransfer(0, true);
		const std::uint32_t address = (static_cast<std::uint32_t>(Vi(vu, Is(vu.code))) * 16) & KICK_ADDRESS_MASK;
		vu.xgkickAddr = address;
		vu.xgkickBytesToEnd = VU1_MEMORY_SIZE - address;
		vu.xgkickSizeLeft = 0;
		vu.xgkickLastPacket = 0;
		vu.xgkickLastCycle = vu.cycle;
		vu.xgkickCycles = 1;
		vu.xgkickActive = 1;
		if (!VU_Thread::OnThread())
			VpuStat() |= VPU_STAT_VU1_XGKICK;
	}

	template <int Unit>
	void VuLower_Empty()
	{
	}

	template <int Unit>
	void VuLower_OpDispatch();
	template <int Unit, int Table>
	void VuLower_SubDispatch();

	template <int Unit>
	constexpr VuLowerDecodeTables BuildLowerTables()
	{
		VuLowerDecodeTables t{};
		std::fill(std::begin(t.VuLowerTable), std::end(t.VuLowerTable), &VuLower_Empty<Unit>);
		std::fill(std::begin(t.VuLowerOpTable), std::end(t.VuLowerOpTable), &VuLower_Empty<Unit>);
		for (auto& table : t.VuLowerOpSubTables)
			std::fill(std::begin(table), std::end(table), &VuLower_Empty<Unit>);

		t.VuLowerTable[0x00] = &VuLower_LQ<Unit>;
		t.VuLowerTable[0x01] = &VuLower_SQ<Unit>;
		t.VuLowerTable[0x04] = &VuLower_ILW<Unit>;
		t.VuLowerTable[0x05] = &VuLower_ISW<Unit>;
		t.VuLowerTable[0x08] = &VuLower_IADDIU<Unit, false>;
		t.VuLowerTable[0x09] = &VuLower_IADDIU<Unit, true>;
		t.VuLowerTable[0x10] = &VuLower_FCEQ<Unit>;
		t.VuLowerTable[0x11] = &VuLower_FCSET<Unit>;
		t.VuLowerTable[0x12] = &VuLower_FCAND<Unit>;
		t.VuLowerTable[0x13] = &VuLower_FCOR<Unit>;
		t.VuLowerTable[0x14] = &VuLower_FSEQ<Unit>;
		t.VuLowerTable[0x15] = &VuLower_FSSET<Unit>;
		t.VuLowerTable[0x16] = &VuLower_FSAND<Unit>;
		t.VuLowerTable[0x17] = &VuLower_FSOR<Unit>;
		t.VuLowerTable[0x18] = &VuLower_FMEQ<Unit>;
		t.VuLowerTable[0x1a] = &VuLower_FMAND<Unit>;
		t.VuLowerTable[0x1b] = &VuLower_FMOR<Unit>;
		t.VuLowerTable[0x1c] = &VuLower_FCGET<Unit>;
		t.VuLowerTable[0x20] = &VuLower_B<Unit>;
		t.VuLowerTable[0x21] = &VuLower_BAL<Unit>;
		t.VuLowerTable[0x24] = &VuLower_JR<Unit>;
		t.VuLowerTable[0x25] = &VuLower_JALR<Unit>;
		t.VuLowerTable[0x28] = &VuLower_IBEQNE<Unit, true>;
		t.VuLowerTable[0x29] = &VuLower_IBEQNE<Unit, false>;
		t.VuLowerTable[0x2c] = &VuLower_IBSign<Unit, SignTest::Less>;
		t.VuLowerTable[0x2d] = &VuLower_IBSign<Unit, SignTest::Greater>;
		t.VuLowerTable[0x2e] = &VuLower_IBSign<Unit, SignTest::LessEqual>;
		t.VuLowerTable[0x2f] = &VuLower_IBSign<Unit, SignTest::GreaterEqual>;
		t.VuLowerTable[0x40] = &VuLower_OpDispatch<Unit>;

		t.VuLowerOpTable[0x30] = &VuLower_IntThree<Unit, IntOp::Add>;
		t.VuLowerOpTable[0x31] = &VuLower_IntThree<Unit, IntOp::Sub>;
		t.VuLowerOpTable[0x32] = &VuLower_IADDI<Unit>;
		t.VuLowerOpTable[0x34] = &VuLower_IntThree<Unit, IntOp::And>;
		t.VuLowerOpTable[0x35] = &VuLower_IntThree<Unit, IntOp::Or>;
		t.VuLowerOpTable[0x3c] = &VuLower_SubDispatch<Unit, 0>;
		t.VuLowerOpTable[0x3d] = &VuLower_SubDispatch<Unit, 1>;
		t.VuLowerOpTable[0x3e] = &VuLower_SubDispatch<Unit, 2>;
		t.VuLowerOpTable[0x3f] = &VuLower_SubDispatch<Unit, 3>;

		auto& sub0 = t.VuLowerOpSubTables[0];
		auto& sub1 = t.VuLowerOpSubTables[1];
		auto& sub2 = t.VuLowerOpSubTables[2];
		auto& sub3 = t.VuLowerOpSubTables[3];
		sub0[0x0c] = &VuLower_MOVE<Unit>;
		sub0[0x0d] = &VuLower_SteppedQuadword<Unit, QuadAccess::Load, AddressStep::PostIncrement>;
		sub0[0x0e] = &VuLower_DIV<Unit>;
		sub0[0x0f] = &VuLower_MTIR<Unit>;
		sub0[0x10] = &VuLower_RNEXT<Unit>;
		sub0[0x19] = &VuLower_MFP<Unit>;
		// XTOP and XGKICK are VU1's; VU0's slots stay empty.
		if constexpr (Unit == 1)
		{
			sub0[0x1a] = &VuLower_XTOP1;
			sub0[0x1b] = &VuLower_XGKICK1;
		}
		sub0[0x1c] = &VuLower_EfuSquares<Unit, Identity>;
		sub0[0x1d] = &VuLower_EATANxyz<Unit, VU_LANE_Y>;
		sub0[0x1e] = &VuLower_EfuLane<Unit, RootOrSelf>;
		sub0[0x1f] = &VuLower_EfuLane<Unit, SineSeries>;

		sub1[0x0c] = &VuLower_MR32<Unit>;
		sub1[0x0d] = &VuLower_SteppedQuadword<Unit, QuadAccess::Store, AddressStep::PostIncrement>;
		sub1[0x0e] = &VuLower_SQRT<Unit>;
		sub1[0x0f] = &VuLower_MFIR<Unit>;
		sub1[0x10] = &VuLower_RGET<Unit>;
		sub1[0x1a] = &VuLower_XITOP<Unit>;
		sub1[0x1c] = &VuLower_EfuSquares<Unit, ReciprocalOrZero>;
		sub1[0x1d] = &VuLower_EATANxyz<Unit, VU_LANE_Z>;
		sub1[0x1e] = &VuLower_EfuLane<Unit, ReciprocalRootOrSelf>;
		sub1[0x1f] = &VuLower_EfuLane<Unit, ArctanSeries>;

		sub2[0x0d] = &VuLower_SteppedQuadword<Unit, QuadAccess::Load, AddressStep::PreDecrement>;
		sub2[0x0e] = &VuLower_RSQRT<Unit>;
		sub2[0x0f] = &VuLower_ILWR<Unit>;
		sub2[0x10] = &VuLower_RINIT<Unit>;
		sub2[0x1c] = &VuLower_EfuSquares<Unit, RootOrSelf>;
		sub2[0x1d] = &VuLower_ESUM<Unit>;
		sub2[0x1e] = &VuLower_EfuLane<Unit, ReciprocalOrZero>;
		sub2[0x1f] = &VuLower_EfuLane<Unit, ExpSeries>;

		sub3[0x0d] = &VuLower_SteppedQuadword<Unit, QuadAccess::Store, AddressStep::PreDecrement>;
		sub3[0x0f] = &VuLower_ISWR<Unit>;
		sub3[0x10] = &VuLower_RXOR<Unit>;
		sub3[0x1c] = &VuLower_EfuSquares<Unit, ReciprocalRootOrSelf>;
		// WAITQ (sub-table 3, 0x0e) and WAITP (3, 0x1e) do nothing themselves: the pipeline model
		// makes them wait.
		return t;
	}
} // namespace

constinit const VuLowerDecodeTables VuLowerDecode[2] = {BuildLowerTables<0>(), BuildLowerTables<1>()};

namespace
{
	template <int Unit>
	void VuLower_OpDispatch()
	{
		VuLowerDecode[Unit].VuLowerOpTable[VuRecord<Unit>().code & 63]();
	}

	template <int Unit, int Table>
	void VuLower_SubDispatch()
	{
		VuLowerDecode[Unit].VuLowerOpSubTables[Table][Fd(VuRecord<Unit>().code)]();
	}
} // namespace
