/*
 * Executes the word stream of both VIF units. RunCommands takes a code word, looks up its handler
 * in a compile-time table and calls it again for the data words until the handler closes the
 * command. The open command, its phase and the words it still wants stay in the unit's VifState,
 * so a command can span several blocks or be retried after a wait. Micro-program starts are first
 * queued in that state, and later commands give the queued program its chance to run. A handler
 * that must wait for the VU or the GIF records a stall and returns instead of blocking.
 */
#include "core/VIF/VifCommands.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/VIF/VifUnit.h"
#include "core/VIF/VifUnpack.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
	constexpr std::uint32_t IMMEDIATE_MASK = 0xffff;
	constexpr std::uint32_t CODE_NUM_SHIFT = 16;
	constexpr std::uint32_t BYTE_MASK = 0xff;
	constexpr std::uint32_t COMMAND_SHIFT = 24;
	constexpr std::uint32_t COMMAND_INDEX_MASK = 0x7f;
	constexpr std::uint32_t IBIT_SHIFT = 31;
	constexpr std::uint32_t IBIT = 1u << IBIT_SHIFT;
	constexpr std::uint32_t TEN_BITS = 0x3ff;
	// While this bit is set in ERR, RunCommands neither records i-bits nor stops for one.
	constexpr std::uint32_t ERR_MII = 1u << 0;
	// While this bit is set in ERR, an unknown code is skipped without an error or a stall.
	constexpr std::uint32_t ERR_ME1 = 1u << 2;
	// A NOP yields before an MSKPATH3 that masks PATH3.
	constexpr std::uint32_t MSKPATH3_LOOKAHEAD_MASK = 0x7f000001;
	constexpr std::uint32_t MSKPATH3_LOOKAHEAD = 0x06000001;
	constexpr std::uint32_t MSKPATH3_BIT = 1u << 15;
	// MSCAL looks ahead for an UNPACK (command bits 0x60).
	constexpr std::uint32_t UNPACK_BITS = 0x60;
	constexpr std::uint32_t ALL_ONES = 0xffffffff;
	constexpr std::uint32_t MPG_MAX_WORDS = 512;
	constexpr std::uint32_t DIRECT_MAX_WORDS = 262144;
	constexpr std::uint32_t ROW_COL_WORDS = 4;
	constexpr std::uint32_t GIF_PATH1 = 0;
	constexpr std::uint32_t GIF_PATH2 = 1;
	constexpr std::uint32_t GIF_PATH3 = 2;

	template <int Unit>
	VifState& State()
	{
		return VifStateOf<Unit>();
	}

	template <int Unit>
	std::uint32_t Reg(std::uint32_t reg)
	{
		return VifRegister<Unit>(reg);
	}

	template <int Unit>
	void SetReg(std::uint32_t reg, std::uint32_t value)
	{
		SetVifRegister<Unit>(reg, value);
	}

	// Closes the open command: a zero command makes RunCommands treat the next word as a new code,
	// and phase 0 makes that code's handler start with its set-up call.
	template <int Unit>
	void Finish()
	{
		State<Unit>().command = 0;
		State<Unit>().phase = 0;
	}

	template <int Unit>
	std::uint32_t Immediate()
	{
		return Reg<Unit>(VIF_REG_CODE) & IMMEDIATE_MASK;
	}

	// The event a waiting handler holds back: VIF0's DMA; VIF1's DMA, or its MFIFO drain.
	template <int Unit>
	void SetDmaStallFlag()
	{
		if constexpr (Unit == 0)
		{
			SetEEDmaStallFlag(EE_EVENT_VIF0_DMA, true);
		}
		else
		{
			const bool mfifo = Vif1DrainsMfifo();
			SetEEDmaStallFlag(mfifo ? EE_EVENT_VIF1_MFIFO : EE_EVENT_VIF1_DMA, true);
		}
	}

	// Does not block. It marks the unit and returns, so every caller has to test waitingForVu
	// afterwards and leave if it is set.
	template <int Unit>
	void WaitForVu()
	{
		if (!(VpuStat() & VifTraits<Unit>::VU_BUSY))
			return;
		State<Unit>().waitingForVu = 1;
		VifStall<Unit>(VIF_STALL_TIMING);
		SetVifStatBits<Unit>(VIF_STAT_VEW, true);
	}

	// The queued program gets its chance before the VU is tested, so a program that starts here is
	// also waited for. Testing first could let a command pass ahead of a program queued before it.
	template <int Unit>
	void Flush()
	{
		VifRunQueuedProgram(Unit);
		WaitForVu<Unit>();
		VifRunQueuedProgram(Unit);
	}

	bool Path1And2Idle()
	{
		return gifUnit.IsPathIdle(GIF_PATH1) && gifUnit.IsPathIdle(GIF_PATH2);
	}

	std::uint32_t ActivePath()
	{
		return (EEHwRead32(GIF_STAT) & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT;
	}

	// ---- Micro-program starts ----

	template <int Unit>
	void StartProgram(bool continue_last, bool needs_gif_idle)
	{
		VifState& vif = State<Unit>();
		Flush<Unit>();
		if (vif.waitingForVu)
		{
			SetDmaStallFlag<Unit>();
			Finish<Unit>();
			return;
		}

		std::uint32_t itops = Reg<Unit>(VIF_REG_ITOPS);
		// An oversized ITOPS is wrapped and written back, so the register and the ITOP latched
		// below agree. The mask works as a wrap because the limit is a power of two.
		if (itops >= VifTraits<Unit>::ITOP_LIMIT)
		{
			Logging::InfoPrintf("VIF%d ITOP overrun! %x", Unit, itops);
			itops &= VifTraits<Unit>::ITOP_LIMIT - 1;
			SetReg<Unit>(VIF_REG_ITOPS, itops);
		}
		SetReg<Unit>(VIF_REG_ITOP, itops);

		if constexpr (Unit == 1)
		{
			// Double buffering: the next program's TOP alternates between BASE and BASE + OFST.
			SetReg<1>(VIF_REG_TOP, Reg<1>(VIF_REG_TOPS) & TEN_BITS);
			// TOP took the old TOPS above, before TOPS moves on. With BASE 0x100, OFST 0x80 and
			// DBF clear, TOPS becomes 0x180 and DBF is set; the next start latches TOP as 0x180,
			// puts TOPS back to 0x100 and clears DBF.
			const bool dbf = (Reg<1>(VIF_REG_STAT) & VIF_STAT_DBF) != 0;
			SetReg<1>(VIF_REG_TOPS, dbf ? Reg<1>(VIF_REG_BASE) : Reg<1>(VIF_REG_BASE) + Reg<1>(VIF_REG_OFST));
			SetVifStatBits<1>(VIF_STAT_DBF, !dbf);
		}

		vif.programQueued = 1;
		// All ones stands for "continue where the last program ended"; otherwise the start address
		// comes from the code's immediate, cut to the unit's program range.
		vif.queuedStartPc = continue_last ? ALL_ONES : Reg<Unit>(VIF_REG_CODE) & VifTraits<Unit>::PROGRAM_MASK;
		vif.unpackCount = 0;
		vif.queuedNeedsGifIdle = needs_gif_idle ? 1 : 0;

		// The program is released at once when its VU is idle and, if asked for, PATH1 and PATH2
		// are idle too. VIF1 also holds it back with the VU1 thread or instant VU1 on. A program
		// held back stays queued for a later VifRunQueuedProgram call.
		bool now = !(VpuStat() & (Unit == 0 ? VPU_STAT_VU0_RUNNING : VPU_STAT_VU1_RUNNING));
		if (needs_gif_idle)
			now = now && Path1And2Idle();
		if constexpr (Unit == 1)
			now = now && !IsVu1ThreadOn() && !CurrentConfig.Speedhacks.vu1Instant;
		if (now)
			VifRunQueuedProgram(Unit);
		Finish<Unit>();
	}

	// ---- Handlers ----

	template <int Unit>
	std::int32_t Cmd_NOP(std::uint32_t, const std::uint32_t* data)
	{
		Finish<Unit>();
		VifRunQueuedProgram(Unit);
		// wordsLeft still counts the NOP itself, because the loop subtracts words after the
		// handler returns. At least two must be left before data[1] may be read.
		if (State<Unit>().wordsLeft >= 2 && (data[1] & MSKPATH3_LOOKAHEAD_MASK) == MSKPATH3_LOOKAHEAD)
			VifStall<Unit>(VIF_STALL_TIMING);
		return 1;
	}

	template <int Unit>
	std::int32_t Cmd_STCYCL(std::uint32_t, const std::uint32_t*)
	{
		SetReg<Unit>(VIF_REG_CYCLE, (Reg<Unit>(VIF_REG_CYCLE) & ~IMMEDIATE_MASK) | Immediate<Unit>());
		Finish<Unit>();
		return 1;
	}

	// Restarts the double buffer: with DBF clear and TOPS at BASE, the next program gets TOP =
	// BASE and the one after it BASE + OFST.
	std::int32_t Cmd_OFFSET(std::uint32_t, const std::uint32_t*)
	{
		SetVifStatBits<1>(VIF_STAT_DBF, false);
		SetReg<1>(VIF_REG_OFST, Immediate<1>() & TEN_BITS);
		SetReg<1>(VIF_REG_TOPS, Reg<1>(VIF_REG_BASE));
		Finish<1>();
		return 1;
	}

	// TOPS is left alone, so a new base reaches it at the next OFFSET or program start.
	std::int32_t Cmd_BASE(std::uint32_t, const std::uint32_t*)
	{
		SetReg<1>(VIF_REG_BASE, Immediate<1>() & TEN_BITS);
		Finish<1>();
		return 1;
	}

	template <int Unit>
	std::int32_t Cmd_ITOP(std::uint32_t, const std::uint32_t*)
	{
		// Only the pending value changes here. StartProgram copies it to ITOP, so a program that
		// is already running keeps the value it was started with.
		SetReg<Unit>(VIF_REG_ITOPS, Immediate<Unit>() & TEN_BITS);
		Finish<Unit>();
		return 1;
	}

	template <int Unit>
	std::int32_t Cmd_STMOD(std::uint32_t, const std::uint32_t*)
	{
		SetReg<Unit>(VIF_REG_MODE, Immediate<Unit>() & 3);
		Finish<Unit>();
		return 1;
	}

	// The mask is kept twice, in VIF1's own register and as M3P in GIF_STAT. Both are updated
	// before GifDmaInterrupt is called, so the GIF channel sees PATH3 unmasked when it resumes.
	std::int32_t Cmd_MSKPATH3(std::uint32_t, const std::uint32_t*)
	{
		const bool mask = (Immediate<1>() & MSKPATH3_BIT) != 0;
		SetReg<1>(VIF_REG_MSKPATH3, mask ? 1 : 0);
		const std::uint32_t gif_stat = EEHwRead32(GIF_STAT);
		EEHwWrite32(GIF_STAT, mask ? gif_stat | GIF_STAT_M3P : gif_stat & ~GIF_STAT_M3P);
		Finish<1>();
		// PATH3 may go on.
		if (!mask)
			GifDmaInterrupt();
		return 1;
	}

	template <int Unit>
	std::int32_t Cmd_MARK(std::uint32_t, const std::uint32_t*)
	{
		SetReg<Unit>(VIF_REG_MARK, Immediate<Unit>());
		SetVifStatBits<Unit>(VIF_STAT_MRK, true);
		Finish<Unit>();
		return 1;
	}

	// On a wait, returning 0 without Finish leaves command and phase as they are, so the same code
	// word is handed to this handler again once the unit resumes.
	template <int Unit>
	std::int32_t Cmd_FLUSHE(std::uint32_t, const std::uint32_t*)
	{
		Flush<Unit>();
		if (State<Unit>().waitingForVu)
		{
			SetDmaStallFlag<Unit>();
			return 0;
		}
		Finish<Unit>();
		return 1;
	}

	// FLUSH and FLUSHA: wait for the VU, and for the GIF when it was busy.
	std::int32_t FlushWithGif(bool gif_busy)
	{
		// Drops the wait left by an earlier attempt. Without this, the test below would still see
		// the old VGW and the flush could not complete after the GIF went idle.
		SetVifStatBits<1>(VIF_STAT_VGW, false);
		Flush<1>();
		if (gif_busy)
		{
			SetVifStatBits<1>(VIF_STAT_VGW, true);
			VifStall<1>(VIF_STALL_TIMING);
		}
		if (vif1State.waitingForVu || (Reg<1>(VIF_REG_STAT) & VIF_STAT_VGW))
		{
			SetDmaStallFlag<1>();
			return 0;
		}
		Finish<1>();
		return 1;
	}

	// PATH3 does not hold this command back: a transfer on PATH3 alone, with the other two paths
	// idle, gives busy = false.
	std::int32_t Cmd_FLUSH(std::uint32_t, const std::uint32_t*)
	{
		const std::uint32_t apath = ActivePath();
		const bool busy = apath == GIF_APATH_PATH1 || apath == GIF_APATH_PATH2 || !Path1And2Idle();
		return FlushWithGif(busy);
	}

	// Stricter than Cmd_FLUSH: all three paths must be idle and no path may be active.
	std::int32_t Cmd_FLUSHA(std::uint32_t, const std::uint32_t*)
	{
		const bool busy = !Path1And2Idle() || !gifUnit.IsPathIdle(GIF_PATH3) || ActivePath() != GIF_APATH_IDLE;
		return FlushWithGif(busy);
	}

	// The Flush here lets the command be retried: on a wait it returns 0 with the command still
	// open. The flush inside StartProgram comes after this one has passed.
	template <int Unit>
	std::int32_t Cmd_MSCAL(std::uint32_t, const std::uint32_t* data)
	{
		Flush<Unit>();
		if (State<Unit>().waitingForVu)
		{
			SetDmaStallFlag<Unit>();
			return 0;
		}
		StartProgram<Unit>(false, false);
		// The UNPACK that follows may overwrite data the new program is to read, so the program is
		// given its chance first. The test ignores the i-bit: 0x6c and 0xec both give 0x60, while
		// 0x4a gives 0x40 and does not match.
		if (State<Unit>().wordsLeft >= 2 && ((data[1] >> COMMAND_SHIFT) & UNPACK_BITS) == UNPACK_BITS)
			VifRunQueuedProgram(Unit);
		return 1;
	}

	// Works as Cmd_MSCAL does, but passes continue_last, so the immediate is not used as a start
	// address.
	template <int Unit>
	std::int32_t Cmd_MSCNT(std::uint32_t, const std::uint32_t* data)
	{
		Flush<Unit>();
		if (State<Unit>().waitingForVu)
		{
			SetDmaStallFlag<Unit>();
			return 0;
		}
		StartProgram<Unit>(true, false);
		if (State<Unit>().wordsLeft >= 2 && ((data[1] >> COMMAND_SHIFT) & UNPACK_BITS) == UNPACK_BITS)
			VifRunQueuedProgram(Unit);
		return 1;
	}

	// Both units record and test the GIF wait in VIF1's STAT.VGW.
	template <int Unit>
	std::int32_t Cmd_MSCALF(std::uint32_t, const std::uint32_t*)
	{
		SetVifStatBits<Unit>(VIF_STAT_VGW, false);
		Flush<Unit>();
		if (!Path1And2Idle())
		{
			SetVifStatBits<1>(VIF_STAT_VGW, true);
			VifStall<Unit>(VIF_STALL_TIMING);
		}
		if (State<Unit>().waitingForVu || (Reg<1>(VIF_REG_STAT) & VIF_STAT_VGW))
		{
			SetDmaStallFlag<Unit>();
			return 0;
		}
		// Passing needs_gif_idle records the PATH1 and PATH2 condition with the queued program, so
		// it still applies if the program cannot start at once.
		StartProgram<Unit>(false, true);
		VifRunQueuedProgram(Unit);
		return 1;
	}

	// The set-up call takes just the code word. The mask word may arrive in a later block, as
	// RunCommands calls the handler again only when a word is there to read.
	template <int Unit>
	std::int32_t Cmd_STMASK(std::uint32_t phase, const std::uint32_t* data)
	{
		VifState& vif = State<Unit>();
		if (phase == 0)
		{
			vif.cmdWordsLeft = 1;
			vif.phase = 1;
			return 1;
		}
		SetReg<Unit>(VIF_REG_MASK, data[0]);
		vif.cmdWordsLeft = 0;
		Finish<Unit>();
		return 1;
	}

	// cmdAddress counts the values already copied, which lets the four words arrive in pieces.
	template <int Unit, bool Row>
	std::int32_t Cmd_STROWCOL(std::uint32_t phase, const std::uint32_t* data)
	{
		VifState& vif = State<Unit>();
		if (phase == 0)
		{
			vif.cmdAddress = 0;
			vif.cmdWordsLeft = ROW_COL_WORDS;
			vif.phase = 1;
			return 1;
		}
		// A doctored state could hold any progress: the copy stays inside the four values.
		const std::uint32_t at = std::min(vif.cmdAddress, ROW_COL_WORDS);
		// If the block ends after one word, n is 1 and cmdAddress becomes 1; the next call then
		// copies up to three words starting at the second value.
		const std::uint32_t n = std::min(ROW_COL_WORDS - at, vif.wordsLeft);
		std::memcpy((Row ? vif.row : vif.col) + at, data, n * sizeof(std::uint32_t));
		vif.cmdAddress = at + n;
		vif.cmdWordsLeft = ROW_COL_WORDS - vif.cmdAddress;
		if (vif.cmdWordsLeft == 0)
		{
			Finish<Unit>();
			if constexpr (Unit == 1)
			{
				// The VU1 thread gets the values once, after the last of the four has arrived, so
				// it is not sent a half-filled set.
				if (IsVu1ThreadOn())
					Row ? vu1Thread.WriteRow(vif) : vu1Thread.WriteCol(vif);
			}
		}
		return static_cast<std::int32_t>(n);
	}

	// One part of an MPG write, inside the micro memory.
	template <int Unit>
	void WriteMicro(std::uint32_t address, const std::uint32_t* words, std::uint32_t bytes, bool notify)
	{
		if constexpr (Unit == 1)
		{
			if (IsVu1ThreadOn())
			{
				vu1Thread.WriteMicroMem(address, words, bytes);
				return;
			}
		}
		// The engine is told which range changes before the bytes are replaced. With the VU1
		// thread on, the branch above has already passed the write to the thread, in order with
		// its other work, and micro memory is not touched here.
		BaseVUmicroCPU* const engine = Unit == 0 ? CpuVU0 : CpuVU1;
		if (notify && engine)
			engine->Clear(address, bytes);
		std::memcpy(VuRecord<Unit>().microMem + address, words, bytes);
	}

	template <int Unit>
	std::int32_t Cmd_MPG(std::uint32_t phase, const std::uint32_t* data)
	{
		VifState& vif = State<Unit>();
		constexpr std::uint32_t size = VifTraits<Unit>::MICRO_SIZE;
		if (phase == 0)
		{
			const std::uint32_t code = Reg<Unit>(VIF_REG_CODE);
			// The immediate counts 8-byte instructions and wraps inside the micro memory. With
			// 4096 bytes, 0x10 gives byte 0x80, and 0x210 gives 0x1080, which the mask also cuts
			// to 0x80. The mask removes the NUM and command bits as well.
			vif.cmdAddress = (code * 8) & (size - 8);
			const std::uint32_t num = (code >> CODE_NUM_SHIFT) & BYTE_MASK;
			// NUM counts instructions of two words, so 3 asks for 6 words. Zero stands for 256
			// instructions, which is 512 words.
			vif.cmdWordsLeft = num == 0 ? MPG_MAX_WORDS : num * 2;
			// A running program must end before its code is overwritten. On a wait the phase stays
			// 0, so the retry works out the same address and count again from the code register.
			Flush<Unit>();
			if (vif.waitingForVu)
			{
				SetDmaStallFlag<Unit>();
				return 0;
			}
			vif.phase = 1;
			return 1;
		}

		// At most the whole micro memory at once, whatever a loaded state claims is left.
		const std::uint32_t n = std::min({vif.wordsLeft, vif.cmdWordsLeft, size / 4});
		VifRunQueuedProgram(Unit);
		// The mask keeps word alignment, not instruction alignment, because a block may end
		// between the two words of an instruction. It also turns an address equal to the size into
		// 0, so a write that ended exactly at the top goes on at the bottom.
		const std::uint32_t address = vif.cmdAddress & (size - 4);
		const std::uint32_t bytes = n * 4;
		if (address + bytes > size)
		{
			// The bytes to the end, then the rest from address 0; only the first part is announced.
			const std::uint32_t first = size - address;
			WriteMicro<Unit>(address, data, first, true);
			WriteMicro<Unit>(0, data + first / 4, bytes - first, false);
			vif.cmdAddress = bytes - first;
		}
		else
		{
			WriteMicro<Unit>(address, data, bytes, true);
			vif.cmdAddress = address + bytes;
		}
		vif.cmdWordsLeft -= n;
		if (vif.cmdWordsLeft == 0)
			Finish<Unit>();
		return static_cast<std::int32_t>(n);
	}

	template <bool HighLevel>
	std::int32_t Cmd_DIRECT(std::uint32_t phase, const std::uint32_t* data)
	{
		VifState& vif = vif1State;
		if (phase == 0)
		{
			const std::uint32_t immediate = Immediate<1>();
			// The immediate counts quadwords, so 2 asks for 8 words; zero stands for 65536
			// quadwords, which is 262144 words.
			vif.cmdWordsLeft = immediate == 0 ? DIRECT_MAX_WORDS : immediate * 4;
			vif.phase = 1;
			return 1;
		}

		const char* const name = HighLevel ? "DirectHL" : "Direct";
		const std::uint32_t size = std::min(vif.cmdWordsLeft, vif.wordsLeft) * 4;
		std::uint32_t taken = 0;
		if (size > 0)
		{
			bool may_run;
			if constexpr (HighLevel)
			{
				const std::uint32_t stat = EEHwRead32(GIF_STAT);
				const std::uint32_t apath = ActivePath();
				// DIRECTHL needs the GIF idle or already on PATH2, with neither DIR nor PSE set.
				// Plain DIRECT leaves the decision to the GIF unit.
				may_run = (apath == GIF_APATH_IDLE || apath == GIF_APATH_PATH2) && (stat & (GIF_STAT_DIR | GIF_STAT_PSE)) == 0;
			}
			else
			{
				may_run = gifUnit.CanRunPath2();
			}
			if (may_run)
			{
				const std::uint32_t type = HighLevel ? GIF_TRANSFER_DIRECTHL : GIF_TRANSFER_DIRECT;
				taken = gifUnit.TransferData(type, reinterpret_cast<const std::uint8_t*>(data), size);
			}
			else
			{
				// The refused transfer is noted as waiting for PATH2.
				EEHwWrite32(GIF_STAT, EEHwRead32(GIF_STAT) | GIF_STAT_P2Q);
			}
		}
		vif.cmdWordsLeft -= taken / 4;
		SetVifStatBits<1>(VIF_STAT_VGW, false);
		if (taken % 4 != 0)
			Logging::VerboseWarningPrintf("Vif %s: Ret wasn't a multiple of 4!", name);
		if (size == 0)
			Logging::VerboseWarningPrintf("Vif %s: No Data Transfer?", name);
		// When PATH2 was refused, taken is still 0. The unit stalls with VGW set and returns 0, so
		// the same words are offered again on the retry.
		if (taken != size)
		{
			VifStall<1>(VIF_STALL_TIMING);
			SetVifStatBits<1>(VIF_STAT_VGW, true);
			return 0;
		}
		if (vif.cmdWordsLeft == 0)
		{
			Finish<1>();
			// The unit yields after each complete DIRECT.
			VifStall<1>(VIF_STALL_TIMING);
		}
		return static_cast<std::int32_t>(taken / 4);
	}

	// The phase is not changed here: the unpack functions move the unit into the data phase and
	// close the command. Their data call returns the words used, which the loop takes off the
	// block.
	template <int Unit>
	std::int32_t Cmd_UNPACK(std::uint32_t phase, const std::uint32_t* data)
	{
		if (phase == 0)
		{
			Unit == 0 ? Vif0UnpackSetup(data) : Vif1UnpackSetup(data);
			return 1;
		}
		return static_cast<std::int32_t>(Unit == 0 ? Vif0UnpackPartial(data) : Vif1UnpackPartial(data));
	}

	template <int Unit>
	std::int32_t Cmd_Invalid(std::uint32_t phase, const std::uint32_t*)
	{
		VifState& vif = State<Unit>();
		if (phase != 0)
		{
			Logging::InfoErrorPrintf("Vif%d bad vifcode! [CMD = %x]", Unit, vif.command);
			return 1;
		}
		// Unless masked in ERR, an unknown code sets ER1 and stops the unit. Masked, it is passed
		// over like a NOP.
		if (!(Reg<Unit>(VIF_REG_ERR) & ERR_ME1))
		{
			Logging::InfoPrintf("Vif%d: Unknown VifCmd! [%x]", Unit, vif.command);
			SetVifStatBits<Unit>(VIF_STAT_ER1, true);
			VifStall<Unit>(VIF_STALL_STOP);
		}
		Finish<Unit>();
		// The loop has already recorded this code's i-bit, so it is taken back here and the bad
		// code leaves no interrupt owed.
		if (Reg<Unit>(VIF_REG_CODE) & IBIT)
			vif.pendingIrq = 0;
		return 1;
	}

	// ---- The table ----

	constexpr bool IsUnpack(std::uint32_t code)
	{
		// Of the 32 codes from 0x60 to 0x7f, 29 are unpacks; 0x67, 0x77 and 0x7b match nothing in
		// the switches below and end at Cmd_Invalid.
		return code >= 0x60 && code <= 0x7f && code != 0x67 && code != 0x77 && code != 0x7b;
	}

	template <int Unit>
	constexpr VifCommandHandler HandlerFor(std::uint32_t code)
	{
		if (IsUnpack(code))
			return &Cmd_UNPACK<Unit>;
		switch (code)
		{
			case 0x00: return &Cmd_NOP<Unit>;
			case 0x01: return &Cmd_STCYCL<Unit>;
			case 0x04: return &Cmd_ITOP<Unit>;
			case 0x05: return &Cmd_STMOD<Unit>;
			case 0x07: return &Cmd_MARK<Unit>;
			case 0x10: return &Cmd_FLUSHE<Unit>;
			case 0x14: return &Cmd_MSCAL<Unit>;
			case 0x15: return &Cmd_MSCALF<Unit>;
			case 0x17: return &Cmd_MSCNT<Unit>;
			case 0x20: return &Cmd_STMASK<Unit>;
			case 0x30: return &Cmd_STROWCOL<Unit, true>;
			case 0x31: return &Cmd_STROWCOL<Unit, false>;
			case 0x4a: return &Cmd_MPG<Unit>;
			default: break;
		}
		// These codes exist for VIF1 alone. On VIF0 they reach Cmd_Invalid, so a DIRECT sent there
		// counts as an unknown code.
		if constexpr (Unit == 1)
		{
			switch (code)
			{
				case 0x02: return &Cmd_OFFSET;
				case 0x03: return &Cmd_BASE;
				case 0x06: return &Cmd_MSKPATH3;
				case 0x11: return &Cmd_FLUSH;
				case 0x13: return &Cmd_FLUSHA;
				case 0x50: return &Cmd_DIRECT<false>;
				case 0x51: return &Cmd_DIRECT<true>;
				default: break;
			}
		}
		return &Cmd_Invalid<Unit>;
	}

	constexpr std::array<VifCommandHandler, 256> BuildCommandTable()
	{
		std::array<VifCommandHandler, 256> t{};
		for (std::uint32_t code = 0; code < 128; code++)
		{
			t[code] = HandlerFor<0>(code);
			// VIF1's half starts at 128, so its DIRECT, code 0x50, sits at entry 208.
			t[128 + code] = HandlerFor<1>(code);
		}
		return t;
	}

	template <int Unit>
	void RunCommands(const std::uint32_t*& data)
	{
		VifState& vif = State<Unit>();
		// ER1 and the old pipeline status are replaced on each entry, even when the unit has no
		// words or is stalled and returns right away.
		SetReg<Unit>(VIF_REG_STAT, (Reg<Unit>(VIF_REG_STAT) & ~(VIF_STAT_VPS_MASK | VIF_STAT_ER1)) | VIF_STAT_VPS_RUNNING);
		if (vif.wordsLeft == 0 || vif.stalled)
			return;
		for (;;)
		{
			if (vif.command == 0)
			{
				const std::uint32_t w = data[0];
				if (!(Reg<Unit>(VIF_REG_ERR) & ERR_MII))
				{
					// An owed interrupt stops the loop before the next code is fetched. The
					// pointer still rests on that code, so it is read when the unit goes on.
					if (vif.pendingIrq && !CurrentConfig.Gamefixes.VIF1StallHack)
						return;
					vif.pendingIrq |= w >> IBIT_SHIFT;
				}
				SetReg<Unit>(VIF_REG_CODE, w);
				// The i-bit stays in the command as bit 7, so a NOP with an i-bit is 0x80 and
				// still counts as open. The table index drops it: 0x87 selects entry 7, MARK.
				vif.command = w >> COMMAND_SHIFT;
			}
			const std::int32_t n = VifCommandTable[Unit * 128 + (vif.command & COMMAND_INDEX_MASK)](vif.phase, data);
			// The pointer and the count move together, before the stall test, so words taken by a
			// handler that then stalls are not run twice.
			data += n;
			vif.wordsLeft -= static_cast<std::uint32_t>(n);
			if (vif.stalled)
			{
				if (!VifChannelRunning<Unit>())
					Logging::VerboseWarningPrintf("Warning! VIF%d stalled during FIFO transfer!", Unit);
				return;
			}
			if (vif.wordsLeft == 0)
				return;
			// A handler that took nothing without a recorded stall waits with the unit fed through
			// its FIFO window: its feeder decides what comes next, the loop never spins.
			if (n == 0)
				return;
		}
	}
} // namespace

constinit const std::array<VifCommandHandler, 256> VifCommandTable = BuildCommandTable();

void Vif0RunCommands(const std::uint32_t*& data)
{
	RunCommands<0>(data);
}

void Vif1RunCommands(const std::uint32_t*& data)
{
	RunCommands<1>(data);
}

void Vif0WaitForVU0()
{
	WaitForVu<0>();
}

void Vif1WaitForVU1()
{
	WaitForVu<1>();
}
