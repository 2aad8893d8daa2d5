// The lower instructions of both units' micro-mode interpreters and their decoding tables. So
// far the branches B, BAL, IBEQ and IBNE, the integer instructions IADD, IADDIU and ILW, MOVE,
// FCSET, the divider's DIV and WAITQ, and the EFU's ESADD and WAITP; every other entry is the
// empty handler until the rest of the lower instruction set is built.

#include "core/VU/VUops.h"

#include "core/VU/VUdecode.h"
#include "core/VU/VUflags.h"

#include <algorithm>
#include <bit>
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

	template <int Unit, bool Equal>
	void VuLower_IBEQNE()
	{
		VURegisters& vu = VuRecord<Unit>();
		const bool equal = BranchOperand(vu, It(vu.code)) == BranchOperand(vu, Is(vu.code));
		if (equal == Equal)
			TakeBranch(vu, RelativeTarget<Unit>(vu));
	}

	template <int Unit>
	void VuLower_IADD()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t id = Id(vu.code);
		if (id == 0)
			return;
		BackupVi(vu, id);
		Vi(vu, id) = static_cast<std::uint16_t>(Vi(vu, Is(vu.code)) + Vi(vu, It(vu.code)));
	}

	template <int Unit>
	void VuLower_IADDIU()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t it = It(vu.code);
		if (it == 0)
			return;
		BackupVi(vu, it);
		Vi(vu, it) = static_cast<std::uint16_t>(Vi(vu, Is(vu.code)) + Imm15(vu.code));
	}

	// The last selected lane wins.
	template <int Unit>
	void VuLower_ILW()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t it = It(vu.code);
		if (it == 0)
			return;
		const std::uint32_t address = static_cast<std::uint16_t>(Vi(vu, Is(vu.code)) + Imm11(vu.code));
		const std::uint8_t dest = Dest(vu.code);
		for (std::uint32_t lane = 0; lane < LANES; lane++)
		{
			if (dest & LaneMask(lane))
				Vi(vu, it) = static_cast<std::uint16_t>(*DataWord<Unit>(vu, address, lane));
		}
	}

	template <int Unit>
	void VuLower_MOVE()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t ft = Ft(vu.code);
		if (ft == 0)
			return;
		const std::uint8_t dest = Dest(vu.code);
		const VuVector& fs = vu.VF[Fs(vu.code)];
		for (std::uint32_t lane = 0; lane < LANES; lane++)
		{
			if (dest & LaneMask(lane))
				vu.VF[ft].UL[lane] = fs.UL[lane];
		}
	}

	template <int Unit>
	void VuLower_FCSET()
	{
		VURegisters& vu = VuRecord<Unit>();
		vu.clipFlag = vu.code & 0xffffff;
	}

	// Q = fs.fsf / ft.ftf; a zero divisor gives the largest value with the quotient's sign and
	// sets D, or I for 0 / 0.
	template <int Unit>
	void VuLower_DIV()
	{
		VURegisters& vu = VuRecord<Unit>();
		const std::uint32_t code = vu.code;
		const std::uint32_t n = VuConditionOperand(vu.VF[Fs(code)].UL[Fsf(code)]);
		const std::uint32_t d = VuConditionOperand(vu.VF[Ft(code)].UL[Ftf(code)]);
		vu.statusFlag &= ~(VU_STATUS_I | VU_STATUS_D);
		if (std::bit_cast<float>(d) == 0.0f)
		{
			vu.statusFlag |= std::bit_cast<float>(n) == 0.0f ? VU_STATUS_I : VU_STATUS_D;
			vu.pendingQ.UL = ((n ^ d) & VU_FLOAT_SIGN) | VU_FLOAT_MAX;
			return;
		}
		vu.pendingQ.UL = VuConditionOperand(std::bit_cast<std::uint32_t>(std::bit_cast<float>(n) / std::bit_cast<float>(d)));
	}

	// P = (x * x + y * y) + z * z of fs, each step rounded.
	template <int Unit>
	void VuLower_ESADD()
	{
		VURegisters& vu = VuRecord<Unit>();
		const VuVector& fs = vu.VF[Fs(vu.code)];
		const float x = VuConditionedFloat(fs.UL[VU_LANE_X]);
		const float y = VuConditionedFloat(fs.UL[VU_LANE_Y]);
		const float z = VuConditionedFloat(fs.UL[VU_LANE_Z]);
		const float xx = x * x;
		const float yy = y * y;
		const float zz = z * z;
		const float sum = xx + yy;
		vu.pendingP.F = sum + zz;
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

		t.VuLowerTable[0x04] = &VuLower_ILW<Unit>;
		t.VuLowerTable[0x08] = &VuLower_IADDIU<Unit>;
		t.VuLowerTable[0x11] = &VuLower_FCSET<Unit>;
		t.VuLowerTable[0x20] = &VuLower_B<Unit>;
		t.VuLowerTable[0x21] = &VuLower_BAL<Unit>;
		t.VuLowerTable[0x28] = &VuLower_IBEQNE<Unit, true>;
		t.VuLowerTable[0x29] = &VuLower_IBEQNE<Unit, false>;
		t.VuLowerTable[0x40] = &VuLower_OpDispatch<Unit>;

		t.VuLowerOpTable[0x30] = &VuLower_IADD<Unit>;
		t.VuLowerOpTable[0x3c] = &VuLower_SubDispatch<Unit, 0>;
		t.VuLowerOpTable[0x3d] = &VuLower_SubDispatch<Unit, 1>;
		t.VuLowerOpTable[0x3e] = &VuLower_SubDispatch<Unit, 2>;
		t.VuLowerOpTable[0x3f] = &VuLower_SubDispatch<Unit, 3>;

		t.VuLowerOpSubTables[0][0x0c] = &VuLower_MOVE<Unit>;
		t.VuLowerOpSubTables[0][0x0e] = &VuLower_DIV<Unit>;
		t.VuLowerOpSubTables[0][0x1c] = &VuLower_ESADD<Unit>;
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
