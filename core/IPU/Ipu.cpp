/*
 * Implements the IPU's register interface, FIFO ports, reset and save state, and defines the state
 * shared with the rest of the decoder. A write to the command register is unpacked into IpuCommand
 * and IpuDecoderState; the command then either finishes within the write, or the unit is marked
 * busy and the work is run or scheduled. Reads rebuild some registers from the bitstream state
 * before returning them. Data arriving at the input port reschedules a busy command, which may
 * have stopped for lack of it. A loaded state is read into copies and checked before it replaces
 * the live one.
 */
#include "core/IPU/Ipu.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IPU/IpuConversion.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuWorker.h"
#include "core/VMManager/SaveState.h"

#include <cstring>
#include <memory>

IpuFmvFlags IpuFmvState = {};
IpuFifoPair IpuFifos = {};
IpuBitstreamBuffer IpuBitstream = {};
IpuVqTable IpuVq = {};
IpuThresholds IpuThreshold = {};
std::uint32_t IpuCodedBlockPattern = 0;
alignas(16) IpuDecoder IpuDecoderState = {};
IpuCommandState IpuCommand = {0, {}, IPU_NO_COMMAND};
IpuWaitFlags IpuWait = {};
IpuDmaFlags IpuDma = {false, true};

namespace
{
	constexpr std::uint32_t REGISTER_OFFSET_MASK = 0xff;
	// Just the low byte of an address is compared, so these offsets pick a register by its place
	// in a 256-byte block.
	constexpr std::uint32_t CMD_OFFSET = IPU_CMD & REGISTER_OFFSET_MASK;
	constexpr std::uint32_t CTRL_OFFSET = IPU_CTRL & REGISTER_OFFSET_MASK;
	constexpr std::uint32_t BP_OFFSET = IPU_BP & REGISTER_OFFSET_MASK;

	// Command word fields.
	constexpr std::uint32_t COMMAND_CODE_SHIFT = 28;
	constexpr std::uint32_t FORWARD_BITS_MASK = 0x3f;
	constexpr std::uint32_t BIT_POINTER_MASK = 0x7f;
	constexpr std::uint32_t QSC_SHIFT = 16;
	constexpr std::uint32_t IDEC_DTD = 1u << 24;
	constexpr std::uint32_t IDEC_SGN = 1u << 25;
	constexpr std::uint32_t IDEC_DTE = 1u << 26;
	constexpr std::uint32_t IDEC_OFM = 1u << 27;
	constexpr std::uint32_t BDEC_DT = 1u << 25;
	constexpr std::uint32_t BDEC_DCR = 1u << 26;
	constexpr std::uint32_t BDEC_MBI = 1u << 27;
	constexpr std::uint32_t TH0_MASK = 0x1ff;
	constexpr std::uint32_t TH1_SHIFT = 16;

	enum IpuCommandCode : std::uint32_t
	{
		IPU_BCLR = 0,
		IPU_IDEC = 1,
		IPU_BDEC = 2,
		IPU_VDEC = 3,
		IPU_FDEC = 4,
		IPU_SETIQ = 5,
		IPU_SETVQ = 6,
		IPU_CSC = 7,
		IPU_PACK = 8,
		IPU_SETTH = 9,
		IPU_LAST_CODE = 15,
	};

	constexpr std::int32_t DECODE_START_DELAY = 64;
	constexpr std::int32_t IPU1_RESTART_CYCLES = 4;
	constexpr std::int32_t PICTURE_CODING_I = 1;
	constexpr std::uint32_t INVALID_INTRA_DC_PRECISION = 3;
	constexpr std::uint32_t MAX_BLOCK_NUMBER = 6;
	constexpr std::uint32_t MAX_SCAN_POSITION = 64;
	constexpr std::uint32_t MAX_MACROBLOCK_COUNTER = 2047;

	// Codes without a defined command, reported once each.
	std::uint16_t UndefinedCommandsReported = 0;

	// The mask wraps the offset into the register area, which works only while EE_HW_SIZE is a
	// power of two.
	std::uint32_t RegisterOffset(std::uint32_t reg) { return (reg - EE_HW_BASE) & (EE_HW_SIZE - 1); }

	std::uint32_t CurrentCode() { return IpuCommand.command >> COMMAND_CODE_SHIFT; }

	// IpuCommand.command keeps its code after the command ends, so a VDEC or FDEC result stays
	// protected from ReadCommandWord's refresh until another command is written or the unit is
	// reset.
	bool CommandHoldsResult()
	{
		const std::uint32_t code = CurrentCode();
		return code == IPU_VDEC || code == IPU_FDEC;
	}

	void SetControl(std::uint32_t value) { SetIpuRegisterLow(IPU_CTRL, value); }
	std::uint32_t Control() { return IpuRegisterLow(IPU_CTRL); }

	// The control fields the decoding commands copy at their start.
	void CopyControlIntoDecoder()
	{
		// These are copies: WriteControl does not update them, so a new control value reaches them
		// when the next IDEC or BDEC starts.
		const std::uint32_t ctrl = Control();
		IpuDecoderState.mpeg1 = (ctrl & IPU_CTRL_MP1) != 0;
		IpuDecoderState.quantiserScaleType = (ctrl & IPU_CTRL_QST) != 0;
		IpuDecoderState.intraVlcFormat = (ctrl & IPU_CTRL_IVF) != 0;
		IpuDecoderState.alternateScan = (ctrl & IPU_CTRL_AS) != 0;
		IpuDecoderState.intraDcPrecision = static_cast<std::int32_t>((ctrl & IPU_CTRL_IDP_MASK) >> IPU_CTRL_IDP_SHIFT);
	}

	void SetPictureCodingTypeI()
	{
		// Intra decode also records the type in the control register; block decode sets just the
		// decoder's field.
		SetControl((Control() & ~IPU_CTRL_PCT_MASK) | (static_cast<std::uint32_t>(PICTURE_CODING_I) << IPU_CTRL_PCT_SHIFT));
		IpuDecoderState.pictureCodingType = PICTURE_CODING_I;
	}

	void StartIntraDecode(std::uint32_t value)
	{
		// For example, 0x12050004 skips 4 bits, takes quantiser code 5 and sets sign; with
		// IDEC_DTD clear, frameOnlyDct becomes true.
		IpuBits::ForwardAdvance(value & FORWARD_BITS_MASK);
		SetPictureCodingTypeI();
		CopyControlIntoDecoder();
		// The code as given; the command worker converts it when it starts.
		IpuDecoderState.quantiserScale = static_cast<std::int32_t>((value >> QSC_SHIFT) & 31);
		IpuDecoderState.frameOnlyDct = !(value & IDEC_DTD);
		IpuDecoderState.sign = (value & IDEC_SGN) != 0;
		IpuDecoderState.dither = (value & IDEC_DTE) != 0;
		IpuDecoderState.outputFormat = (value & IDEC_OFM) != 0;
		IpuDecoderState.dcReset = 1;
		SetIpuRegisterHigh(IPU_TOP, IPU_BUSY);
	}

	void StartBlockDecode(std::uint32_t value)
	{
		IpuBits::ForwardAdvance(value & FORWARD_BITS_MASK);
		IpuDecoderState.pictureCodingType = PICTURE_CODING_I;
		CopyControlIntoDecoder();
		// Must follow CopyControlIntoDecoder, because the conversion depends on the scale type
		// copied there.
		IpuDecoderState.quantiserScale = IpuCodes::QuantiserScale(value >> QSC_SHIFT, IpuDecoderState.quantiserScaleType != 0);
		IpuDecoderState.dcReset = (value & BDEC_DCR) != 0;
		// For example, 0x2a050000 has BDEC_DT and BDEC_MBI set, which gives DCT_TYPE_INTERLACED +
		// MACROBLOCK_INTRA, with dcReset off.
		IpuDecoderState.macroblockModes =
			((value & BDEC_DT) ? DCT_TYPE_INTERLACED : 0) + ((value & BDEC_MBI) ? MACROBLOCK_INTRA : MACROBLOCK_PATTERN);
		// Both buffers start at zero so that no values of an earlier block remain in this one.
		std::memset(IpuDecoderState.raw8, 0, sizeof(IpuDecoderState.raw8));
		std::memset(IpuDecoderState.raw16, 0, sizeof(IpuDecoderState.raw16));
		SetIpuRegisterHigh(IPU_TOP, IPU_BUSY);
	}

	void ResetBitstream(std::uint32_t value)
	{
		// The whole command completes inside the register write: the FIFO is emptied, a parked DMA
		// is woken to refill it, and the bit pointer restarts at a value from 0 to 127. BUSY ends
		// up clear.
		IpuInputFifo::Clear();
		IpuWait.inputWanted = true;
		IpuWakeParkedDma(IPU1_RESTART_CYCLES);
		IpuBits::Reset(value & BIT_POINTER_MASK);
		SetIpuRegisterHigh(IPU_CMD, 0);
		IpuRaiseInterrupt();
		SetControl(Control() & ~IPU_CTRL_BUSY);
	}

	void WriteCommand(std::uint32_t value)
	{
		SetControl(Control() & ~(IPU_CTRL_ECD | IPU_CTRL_SCD));
		IpuForgetStartDelays();
		// There is no test for a command still in progress: this assignment drops its resume
		// positions and counters, so the new word starts from the beginning.
		IpuCommand = {};
		IpuCommand.command = value;
		const std::uint32_t code = value >> COMMAND_CODE_SHIFT;
		switch (code)
		{
			case IPU_BCLR:
				ResetBitstream(value);
				return;
			case IPU_SETTH:
				// Each threshold is nine bits wide: 0x90100020 sets th0 to 0x20 and th1 to 0x10.
				IpuThreshold.th0 = static_cast<std::uint16_t>(value & TH0_MASK);
				IpuThreshold.th1 = static_cast<std::uint16_t>((value >> TH1_SHIFT) & TH0_MASK);
				IpuRaiseInterrupt();
				SetControl(Control() & ~IPU_CTRL_BUSY);
				return;
			case IPU_IDEC:
				StartIntraDecode(value);
				break;
			case IPU_BDEC:
				StartBlockDecode(value);
				break;
			case IPU_VDEC:
			case IPU_FDEC:
				IpuBits::ForwardAdvance(value & FORWARD_BITS_MASK);
				// These two return a value in the low word of this register, so its high word is
				// marked busy as well; a 64-bit read gets both halves together.
				SetIpuRegisterHigh(IPU_CMD, IPU_BUSY);
				SetIpuRegisterHigh(IPU_TOP, IPU_BUSY);
				break;
			case IPU_SETIQ:
				IpuBits::ForwardAdvance(value & FORWARD_BITS_MASK);
				break;
			case IPU_SETVQ:
			case IPU_CSC:
			case IPU_PACK:
				break;
			default:
				// No command has these codes: a guest waiting for the interrupt goes on.
				if (!(UndefinedCommandsReported & (1u << code)))
				{
					// One bit for each code; the undefined ones, 10 to 15, fit in the 16-bit mask.
					UndefinedCommandsReported |= static_cast<std::uint16_t>(1u << code);
					Logging::InfoErrorPrintf("IPU: undefined command %x", code);
				}
				SetControl(Control() & ~IPU_CTRL_BUSY);
				IpuRaiseInterrupt();
				return;
		}

		SetControl(Control() | IPU_CTRL_BUSY);
		// IDEC and BDEC begin through an event after DECODE_START_DELAY cycles, with both wait
		// flags cleared so that they do not start out as stalled. The remaining commands run
		// before the register write returns.
		if (code == IPU_IDEC || code == IPU_BDEC)
		{
			IpuWait.outputWait = false;
			IpuWait.inputWait = false;
			IpuScheduleCommand(DECODE_START_DELAY);
			return;
		}
		IpuRunCommand();
	}

	void ResetIpu()
	{
		IpuInputFifo::Clear();
		IpuOutputFifo::Clear();
		IpuWait.inputWanted = true;
		IpuWakeParkedDma(IPU1_RESTART_CYCLES);
		IpuBits::Reset(0);
		IpuCodedBlockPattern = 0;
		IpuThreshold = {};
		if (IpuDecoderState.intraDcPrecision == 0)
		{
			for (std::int16_t& predictor : IpuDecoderState.dcPredictors)
				predictor = 128;
		}
		SetControl(Control() & IPU_CTRL_RESET_KEEP);
		SetIpuRegisterLow(IPU_TOP, 0);
		IpuCommand = {};
		// A command word of 0 would decode as BCLR, so the idle state needs a marker of its own.
		IpuCommand.command = IPU_NO_COMMAND;
		SetIpuRegisterLow(IPU_CMD, 0);
		SetIpuRegisterHigh(IPU_CMD, 0);
		IpuRaiseInterrupt();
	}

	void WriteControl(std::uint32_t value)
	{
		// Bits outside IPU_CTRL_WRITE_MASK keep their current value whatever the guest writes.
		std::uint32_t ctrl = (Control() & ~IPU_CTRL_WRITE_MASK) | (value & IPU_CTRL_WRITE_MASK);
		if (((ctrl & IPU_CTRL_IDP_MASK) >> IPU_CTRL_IDP_SHIFT) == INVALID_INTRA_DC_PRECISION)
		{
			Logging::InfoPrintf("IPU Invalid Intra DC Precision, switching to 9 bits");
			// The field is corrected before it is stored, so the decoder copies only 0, 1 or 2
			// from a control write; IsSoundState demands the same range of a loaded state.
			ctrl = (ctrl & ~IPU_CTRL_IDP_MASK) | (1u << IPU_CTRL_IDP_SHIFT);
		}
		// Has to be stored before the reset, which starts from the register's contents and keeps
		// only its IPU_CTRL_RESET_KEEP bits.
		SetControl(ctrl);
		if (ctrl & IPU_CTRL_RST)
			ResetIpu();
	}

	// The command register's low word, refreshed from the stream unless it holds a result.
	std::uint32_t ReadCommandWord()
	{
		if (CommandHoldsResult())
			return IpuRegisterLow(IPU_CMD);
		// When the stream cannot supply 32 bits, the register keeps its previous word and that is
		// returned again.
		if (IpuBits::Fill(32))
			SetIpuRegisterLow(IPU_CMD, IpuBits::Peek32());
		return IpuRegisterLow(IPU_CMD);
	}

	// What a loaded "IPU" section must satisfy before its positions and counts index anything.
	bool IsSoundState(const IpuFifoPair& fifos, const IpuBitstreamBuffer& bits, const IpuDecoder& decoder,
		const IpuCommandState& command)
	{
		// Positions count 32-bit words but move by whole quadwords, so 0, 4 and 8 can be valid
		// while 6 is refused.
		const auto position_ok = [](std::int32_t pos) {
			return pos >= 0 && pos < static_cast<std::int32_t>(IPU_FIFO_WORDS) && (pos % 4) == 0;
		};
		if (!position_ok(fifos.in.readPos) || !position_ok(fifos.in.writePos) || !position_ok(fifos.out.readPos) ||
			!position_ok(fifos.out.writePos))
			return false;
		if (bits.bitPointer >= 128 || bits.inputCount > IPU_FIFO_QUADWORDS || bits.fill > 2)
			return false;
		// Testing the position first keeps the subtraction from going below zero, and subtracting
		// avoids a sum that a huge count could overflow.
		if (decoder.outputPosition > IPU_OUTPUT_QUADWORDS || decoder.outputCount > IPU_OUTPUT_QUADWORDS - decoder.outputPosition)
			return false;
		if (decoder.intraDcPrecision < 0 || decoder.intraDcPrecision > 2)
			return false;
		// The worker's resume positions: the block number (third for intra decode, second for
		// block decode), the scan position, and the conversions' macroblock counter.
		const std::uint32_t code = command.command >> COMMAND_CODE_SHIFT;
		if (code == IPU_IDEC && command.position[2] > MAX_BLOCK_NUMBER)
			return false;
		if (code == IPU_BDEC && command.position[1] > MAX_BLOCK_NUMBER)
			return false;
		// A scan position picks one of a block's 64 coefficients, so 63 is the last one accepted.
		if ((code == IPU_IDEC || code == IPU_BDEC) && command.position[4] >= MAX_SCAN_POSITION)
			return false;
		return command.macroblockCounter <= MAX_MACROBLOCK_COUNTER;
	}
} // namespace

// Shared helpers ------------------------------------------------------------------------------

std::uint32_t IpuRegisterLow(std::uint32_t reg)
{
	return EEHwRead32(reg);
}

void SetIpuRegisterLow(std::uint32_t reg, std::uint32_t value)
{
	EEHwWrite32(reg, value);
}

std::uint32_t IpuRegisterHigh(std::uint32_t reg)
{
	return EEHwRead32(reg + IPU_BUSY_WORD);
}

void SetIpuRegisterHigh(std::uint32_t reg, std::uint32_t value)
{
	EEHwWrite32(reg + IPU_BUSY_WORD, value);
}

std::uint32_t IpuOutputFifoCount()
{
	return (Control() & IPU_CTRL_OFC_MASK) >> IPU_CTRL_OFC_SHIFT;
}

bool IpuIsBusy()
{
	return (Control() & IPU_CTRL_BUSY) != 0;
}

void IpuRaiseInterrupt()
{
	RaiseIntcInterrupt(INTC_IPU);
}

void IpuScheduleCommand(std::int32_t cycles)
{
	// An event already pending keeps its own time; the new delay is then ignored.
	if (!(cpuRegs.pendingEvents & (1u << EE_EVENT_IPU_COMMAND)))
		ScheduleEEInterrupt(EE_EVENT_IPU_COMMAND, cycles);
}

// Registers -----------------------------------------------------------------------------------

std::uint32_t IpuReadRegister32(std::uint32_t address)
{
	switch (address & REGISTER_OFFSET_MASK)
	{
		case CMD_OFFSET:
			return ReadCommandWord();
		case CTRL_OFFSET:
		{
			// The input count and the low six bits of the block pattern live outside the register
			// and are merged in on each read. Storing the word back lets later users of Control()
			// see the same value.
			const std::uint32_t value = (Control() & IPU_CTRL_READ_KEEP) | (IpuBitstream.inputCount & IPU_CTRL_IFC_MASK) |
										((IpuCodedBlockPattern & 0x3f) << IPU_CTRL_CBP_SHIFT);
			SetControl(value);
			return value;
		}
		case BP_OFFSET:
		{
			// Bit pointer 5, input count 3 and fill 2 read as 0x00020305.
			const std::uint32_t value = (IpuBitstream.bitPointer & BIT_POINTER_MASK) | (IpuBitstream.inputCount << 8) |
										(IpuBitstream.fill << 16);
			SetIpuRegisterLow(IPU_BP, value);
			return value;
		}
		default:
			return EEHwRead32(EE_HW_BASE + RegisterOffset(address));
	}
}

std::uint64_t IpuReadRegister64(std::uint32_t address)
{
	if ((address & REGISTER_OFFSET_MASK) == CMD_OFFSET)
		ReadCommandWord();
	// Aligning down to eight bytes makes slot the low half and slot + 4 the high half, whichever
	// word was addressed.
	const std::uint32_t slot = EE_HW_BASE + (RegisterOffset(address) & ~7u);
	return static_cast<std::uint64_t>(EEHwRead32(slot)) | (static_cast<std::uint64_t>(EEHwRead32(slot + 4)) << 32);
}

// False means the write was fully handled here; true means that nothing was done with it.
bool IpuWriteRegister32(std::uint32_t address, std::uint32_t value)
{
	switch (address & REGISTER_OFFSET_MASK)
	{
		case CMD_OFFSET:
			WriteCommand(value);
			return false;
		case CTRL_OFFSET:
			WriteControl(value);
			return false;
		default:
			return true;
	}
}

bool IpuWriteRegister64(std::uint32_t address, std::uint64_t value)
{
	if ((address & REGISTER_OFFSET_MASK) != CMD_OFFSET)
		return true;
	// The command is the low half; the upper 32 bits are ignored.
	WriteCommand(static_cast<std::uint32_t>(value));
	return false;
}

// FIFO ports ----------------------------------------------------------------------------------

void IpuReadHardwareFifo(std::uint32_t* quadword)
{
	IpuOutputFifo::ReadQuadwords(reinterpret_cast<std::uint8_t*>(quadword), 1);
}

void IpuWriteHardwareFifo(const std::uint32_t* quadword)
{
	// Zero means that the FIFO took nothing, so there is no new data to wake a command for.
	if (IpuInputFifo::Write(reinterpret_cast<const std::uint8_t*>(quadword), 1) == 0)
		return;
	if (IpuIsBusy())
	{
		// A busy command may be parked on either flag; both are cleared so that it tries again
		// when the event fires.
		IpuWait.outputWait = false;
		IpuWait.inputWait = false;
		IpuScheduleCommand(4);
	}
}

// Reset and save states -----------------------------------------------------------------------

void IpuResetState()
{
	IpuSelectIsaFromHost();
	for (const std::uint32_t reg : {IPU_CMD, IPU_CTRL, IPU_BP, IPU_TOP})
	{
		SetIpuRegisterLow(reg, 0);
		SetIpuRegisterHigh(reg, 0);
	}
	IpuBitstream = {};
	IpuDecoderState = {};
	// Has to come after the clear above, which would otherwise wipe it.
	IpuDecoderState.pictureStructure = PICTURE_STRUCTURE_FRAME;
	IpuWait = {};
	IpuFifos = {};
	IpuCommand = {};
	IpuCommand.command = IPU_NO_COMMAND;
	IpuDma = {false, true};
}

bool FreezeIpuState(SaveStateBase& state)
{
	if (!state.MatchSectionTag("IPU"))
		return false;
	if (state.IsSaving())
	{
		// The load path below must freeze the same items in the same order, since the values are
		// read back by position.
		state.Freeze(IpuFifos);
		state.Freeze(IpuBitstream);
		state.Freeze(IpuVq);
		state.Freeze(IpuThreshold);
		state.Freeze(IpuCodedBlockPattern);
		state.Freeze(IpuDecoderState);
		state.Freeze(IpuCommand);
		state.Freeze(IpuWait);
		return !state.HasError();
	}

	// Loaded into copies and checked: the file's positions and counts index the buffers.
	auto fifos = std::make_unique<IpuFifoPair>();
	auto bits = std::make_unique<IpuBitstreamBuffer>();
	auto decoder = std::make_unique<IpuDecoder>();
	IpuVqTable vq = {};
	IpuThresholds thresholds = {};
	std::uint32_t pattern = 0;
	IpuCommandState command = {};
	// Read as raw bytes because a bool holding anything but 0 or 1 is undefined behaviour; the
	// bytes are checked before they become flags.
	std::uint8_t wait_bytes[sizeof(IpuWaitFlags)] = {};
	state.Freeze(*fifos);
	state.Freeze(*bits);
	state.Freeze(vq);
	state.Freeze(thresholds);
	state.Freeze(pattern);
	state.Freeze(*decoder);
	state.Freeze(command);
	state.Freeze(wait_bytes);
	if (state.HasError() || wait_bytes[0] > 1 || wait_bytes[1] > 1 || wait_bytes[2] > 1)
		return false;
	const IpuWaitFlags wait = {wait_bytes[0] != 0, wait_bytes[1] != 0, wait_bytes[2] != 0};
	if (!IsSoundState(*fifos, *bits, *decoder, command))
		return false;
	// The live state is touched only from here on, after the last check, so a refused load leaves
	// these structures as they were.
	IpuFifos = *fifos;
	IpuBitstream = *bits;
	IpuVq = vq;
	IpuThreshold = thresholds;
	IpuCodedBlockPattern = pattern;
	IpuDecoderState = *decoder;
	IpuCommand = command;
	IpuWait = wait;
	return true;
}
