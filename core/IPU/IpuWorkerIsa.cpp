// The command worker and the pixel conversions, compiled once per vector ISA level. Everything
// here lies in the level's namespace; helpers from elsewhere are reached only through functions
// defined out of line in their own units.

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/IPU/IpuConversion.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuWorker.h"

#include <cstring>

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		constexpr std::uint32_t COMMAND_CODE_SHIFT = 28;
		constexpr std::uint32_t QSC_SHIFT = 16;
		constexpr std::uint32_t IDEC_DTD = 1u << 24;
		constexpr std::uint32_t IDEC_SGN = 1u << 25;
		constexpr std::uint32_t DITHER_BIT = 1u << 26;
		constexpr std::uint32_t OUTPUT_FORMAT_BIT = 1u << 27;
		constexpr std::uint32_t VDEC_TABLE_SHIFT = 26;
		constexpr std::uint32_t SETIQ_NON_INTRA = 1u << 27;
		constexpr std::uint32_t MACROBLOCK_COUNT_MASK = 0x7ff;

		// Output positions in quadwords from the start of RAW8.
		constexpr std::uint32_t RAW16_POSITION = 24;
		// Each position is the one before plus its size: RAW8 is 384 bytes or 24 quadwords, RAW16
		// adds 48 to reach 72, and RGBA32 adds 64 to reach 136. The decoder record must keep these
		// arrays adjacent and in this order, since SendOutput addresses all of them from raw8.
		constexpr std::uint32_t RGBA32_POSITION = 72;
		constexpr std::uint32_t RGB16_POSITION = 136;
		constexpr std::uint32_t RAW16_QUADWORDS = 48;
		constexpr std::uint32_t RGBA32_QUADWORDS = 64;
		constexpr std::uint32_t RGB16_QUADWORDS = 32;
		constexpr std::uint32_t INDX4_QUADWORDS = 8;

		constexpr std::int32_t START_DELAY = 64;
		constexpr std::uint32_t ALPHA_OPAQUE = 0x80;
		constexpr std::uint32_t ALPHA_THRESHOLD = 0x40;
		// Toggles the top bit of red, green and blue and leaves alpha alone: 0x00 becomes 0x80 and
		// 0xff becomes 0x7f.
		constexpr std::uint32_t SIGN_FLIP = 0x00808080u;

		// The worker's own values in the decoder record (IpuWorker.h).
		constexpr std::uint32_t IDEC_DELAY_FLAG = IPU_PRIVATE_IDEC_DELAY;
		constexpr std::uint32_t BDEC_DELAY_FLAG = IPU_PRIVATE_BDEC_DELAY;
		constexpr std::uint32_t SKIP_MASK = IPU_PRIVATE_SKIP_MASK;

		std::uint32_t& Private() { return reinterpret_cast<std::uint32_t&>(IpuDecoderState.reserved1); }

		std::uint32_t Control() { return IpuRegisterLow(IPU_CTRL); }
		void SetControl(std::uint32_t value) { SetIpuRegisterLow(IPU_CTRL, value); }
		std::uint32_t Command() { return IpuCommand.command; }
		// The resume word of a command: a stage number for the decoders, a count of 8-byte steps
		// for ReadSteps. It has to be zero when a new command begins.
		std::uint32_t& Stage() { return IpuCommand.position[0]; }

		std::uint8_t ClampByte(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
		std::int32_t Saturate16(std::int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

		// The end of a decoding command: the next 32 bits into the top register, busy cleared, the
		// interrupt. False when the fill ran dry.
		bool CompleteDecode()
		{
			// The fill comes before the register writes, so a suspended ending leaves busy set and
			// can simply be tried again.
			if (!IpuBits::Fill(32))
				return false;
			SetIpuRegisterLow(IPU_TOP, IpuBits::Peek32());
			SetIpuRegisterHigh(IPU_TOP, 0);
			SetIpuRegisterHigh(IPU_CMD, 0);
			SetControl(Control() & ~IPU_CTRL_BUSY);
			IpuRaiseInterrupt();
			return true;
		}

		// The ending for table loads and conversions, which leaves the top and command registers
		// untouched.
		void CompleteOther()
		{
			SetControl(Control() & ~IPU_CTRL_BUSY);
			IpuRaiseInterrupt();
		}

		void SetErrorBit(bool set) { SetControl(set ? (Control() | IPU_CTRL_ECD) : (Control() & ~IPU_CTRL_ECD)); }

		// Sends what fits of the pending output; true when all of it went out.
		bool SendOutput()
		{
			const std::uint8_t* base = IpuDecoderState.raw8;
			// The FIFO may take fewer quadwords than offered. With 48 pending at position 24 and 8
			// accepted, the position becomes 32 and 40 remain for the next call.
			const std::uint32_t sent = IpuOutputFifo::WriteQuadwords(base + 16 * IpuDecoderState.outputPosition, IpuDecoderState.outputCount);
			IpuDecoderState.outputPosition += sent;
			IpuDecoderState.outputCount -= sent;
			return IpuDecoderState.outputCount == 0;
		}

		void SetOutput(std::uint32_t position, std::uint32_t count)
		{
			IpuDecoderState.outputPosition = position;
			IpuDecoderState.outputCount = count;
		}

		// A block at the command's resume positions (block number elsewhere).
		template <bool Intra>
		bool DecodeBlockAt(std::uint32_t block)
		{
			// The state inside a block is spread over position[3] to position[5] and reserved0. A
			// suspended block stores where it stopped, including the table entry it had already
			// read; a finished one zeroes all four, so that the next block starts from its
			// beginning.
			IpuBlockPosition position = {IpuCommand.position[3], IpuCommand.position[4], IpuCommand.position[5],
				static_cast<std::uint32_t>(IpuDecoderState.reserved0)};
			const bool done = Intra ? IpuBlocks::DecodeIntra(block, position) : IpuBlocks::DecodeNonIntra(block, position);
			IpuCommand.position[3] = done ? 0 : position.dcPending;
			IpuCommand.position[4] = done ? 0 : position.scanPosition;
			IpuCommand.position[5] = done ? 0 : position.coefficientPending;
			IpuDecoderState.reserved0 = done ? 0 : static_cast<std::int32_t>(position.entry);
			return done;
		}

		// After a decode: bit 15 when a start code follows, bit 14 when zeros lead elsewhere.
		bool CheckStartCode()
		{
			if (!IpuBits::Fill(8))
				return false;
			// A non-zero next byte ends the check at once, with both control bits left as they
			// were.
			if ((IpuBits::Peek32() >> 24) != 0)
				return true;
			// The first 24-bit look after the alignment must not suspend: a resume would peek
			// from the aligned pointer and could find a non-zero byte there.
			if (!IpuBits::Fill(32))
				return false;
			// With the bit pointer at 13, misalign is 5 and 3 bits are dropped to reach bit 16.
			const std::uint32_t misalign = IpuBitstream.bitPointer & 7;
			if (misalign != 0)
				IpuBits::Advance(8 - misalign);
			for (;;)
			{
				// Steps over zeros a byte at a time. A wait after a step can be resumed from the
				// top of the function: the 24 bits just seen were zero, so the next byte is still
				// zero and the check comes back to this loop.
				if (!IpuBits::Fill(24))
					return false;
				if ((IpuBits::Peek32() >> 8) != 0)
					break;
				IpuBits::Advance(8);
			}
			// The bytes 00 00 00 01 are skipped by one and then read as 000001, a start code. Any
			// other non-zero value, such as 000002, sets the error bit instead.
			SetControl(Control() | ((IpuBits::Peek32() >> 8) == 1 ? IPU_CTRL_SCD : IPU_CTRL_ECD));
			return true;
		}

		// Stage() counts the 8-byte units already stored, so a suspended read goes on after the
		// last whole unit, and a call with all units present returns true without touching the
		// stream.
		bool ReadSteps(std::uint8_t* destination, std::uint32_t steps)
		{
			while (Stage() < steps)
			{
				if (!IpuBits::Fill(64))
					return false;
				const std::uint64_t bits = IpuBits::Peek64();
				// The first byte of the stream is in the top eight bits of the 64, so it is
				// shifted down by 56 and stored first.
				for (std::uint32_t i = 0; i < 8; i++)
					destination[8 * Stage() + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
				IpuBits::Advance(64);
				Stage()++;
			}
			return true;
		}

		// VLC decode ----------------------------------------------------------------------------

		void RunVlcDecode()
		{
			IpuCountVlcDecode();
			// Stage 1 means that the code has been read. A resume then retries just the ending,
			// because decoding again would consume a second code from the stream.
			if (Stage() == 0)
			{
				if (!IpuBits::Fill(32))
					return;
				std::uint32_t result = 0;
				switch ((Command() >> VDEC_TABLE_SHIFT) & 3)
				{
					case 0:
						IpuDecoderState.mpeg1 = (Control() & IPU_CTRL_MP1) != 0;
						result = IpuCodes::DecodeMacroblockAddressIncrement();
						break;
					case 1:
					{
						IpuDecoderState.frameOnlyDct = 1;
						const std::uint32_t type = (Control() & IPU_CTRL_PCT_MASK) >> IPU_CTRL_PCT_SHIFT;
						// A picture type field of 0 is decoded as type 1.
						IpuDecoderState.pictureCodingType = type == 0 ? 1 : static_cast<std::int32_t>(type);
						result = IpuCodes::DecodeMacroblockType();
						break;
					}
					case 2:
						result = IpuCodes::DecodeMotionCode();
						break;
					default:
						result = IpuCodes::DecodeDmVector();
						break;
				}
				SetIpuRegisterLow(IPU_CMD, result);
				// Written both ways, so that a good code also clears an error bit left by an
				// earlier command.
				SetErrorBit(result == 0);
				Stage() = 1;
			}
			CompleteDecode();
		}

		void RunFixedLengthDecode()
		{
			if (!IpuBits::Fill(32))
				return;
			// The bits are peeked and not consumed: a resume writes the same value again, and the
			// ending puts these 32 bits into the top register as well.
			SetIpuRegisterLow(IPU_CMD, IpuBits::Peek32());
			CompleteDecode();
		}

		void RunSetTable(std::uint8_t* table, std::uint32_t steps)
		{
			if (ReadSteps(table, steps))
				CompleteOther();
		}

		// Block decode --------------------------------------------------------------------------

		enum BlockDecodeStage : std::uint32_t
		{
			BDEC_START,
			BDEC_FIRST_FILL,
			BDEC_DECODING,
			BDEC_OUTPUT,
			BDEC_END_CHECK,
			BDEC_TOP_FILL,
		};

		// Each stage is stored before control falls into the next, so a return for lack of input
		// or output room re-enters where it stopped. The work of the stages before it, such as the
		// clears in the first, is not repeated.
		void RunBlockDecode()
		{
			IpuDecoder& d = IpuDecoderState;
			switch (Stage())
			{
				case BDEC_START:
					// Without dcReset, prediction goes on from the values already held.
					if (d.dcReset)
						IpuBlocks::ResetDcPredictors();
					SetErrorBit(false);
					SetIpuRegisterLow(IPU_TOP, 0);
					std::memset(d.raw8, 0, sizeof(d.raw8));
					// Blocks whose pattern bit is clear are not decoded but are still sent, so
					// their samples must already be zero.
					std::memset(d.raw16, 0, sizeof(d.raw16));
					Stage() = BDEC_FIRST_FILL;
					[[fallthrough]];
				case BDEC_FIRST_FILL:
					if (!IpuBits::Fill(32))
						return;
					Stage() = BDEC_DECODING;
					[[fallthrough]];
				case BDEC_DECODING:
				{
					// Checked before the macroblock's bits are read, and again on each resume in
					// the middle of a block.
					if (!IpuOutputChannelReady())
					{
						IpuWait.outputWait = true;
						return;
					}
					std::uint32_t& block = IpuCommand.position[1];
					if (d.macroblockModes & MACROBLOCK_INTRA)
					{
						// Block numbers run from 1 to 6, and 0 means not begun. A resume arrives
						// with the number of the block that suspended and continues with that one.
						for (block = block == 0 ? 1 : block; block <= 6; block++)
						{
							if (!DecodeBlockAt<true>(block))
								return;
						}
						// Output is sent from RAW16 for both kinds of macroblock, so the bytes
						// that intra decoding leaves in RAW8 are widened into it first.
						IpuBlocks::WidenRaw8();
						d.codedBlockPattern = 63;
					}
					else if (d.macroblockModes & MACROBLOCK_PATTERN)
					{
						// The pattern is itself a code in the stream and must be read once.
						// Setting block to 1 records that, even if block 1 then suspends.
						if (block == 0)
						{
							d.codedBlockPattern = static_cast<std::int32_t>(IpuCodes::DecodeCodedBlockPattern());
							block = 1;
						}
						for (; block <= 6; block++)
						{
							// Bit 5 stands for block 1 and bit 0 for block 6, so a pattern of 33
							// decodes blocks 1 and 6 and skips the four between.
							if ((d.codedBlockPattern & (1 << (6 - block))) && !DecodeBlockAt<false>(block))
								return;
						}
					}
					else
					{
						Logging::VerboseWarningPrintf("No macroblock mode");
						d.codedBlockPattern = 0;
					}
					block = 0;
					SetControl(Control() & ~IPU_CTRL_SCD);
					IpuCodedBlockPattern = static_cast<std::uint32_t>(d.codedBlockPattern) & 63;
					SetOutput(RAW16_POSITION, RAW16_QUADWORDS);
					Stage() = BDEC_OUTPUT;
					[[fallthrough]];
				}
				case BDEC_OUTPUT:
					// The first arrival sets the flag and schedules another run instead of
					// sending; that run finds the flag and goes on to the output. Neither wait
					// flag is left set, as this pause ends by time and not by data or room. The
					// flag is cleared when the command completes, so the next block decode waits
					// again.
					if (!(Private() & BDEC_DELAY_FLAG))
					{
						Private() |= BDEC_DELAY_FLAG;
						IpuWait.outputWait = false;
						IpuWait.inputWait = false;
						IpuScheduleCommand(START_DELAY);
						return;
					}
					if (!SendOutput())
					{
						IpuWait.outputWait = true;
						return;
					}
					// The run stops here even though everything went out; the start-code check is
					// left to a later run.
					IpuWait.outputWait = true;
					Stage() = BDEC_END_CHECK;
					return;
				case BDEC_END_CHECK:
					if (!CheckStartCode())
						return;
					Stage() = BDEC_TOP_FILL;
					[[fallthrough]];
				case BDEC_TOP_FILL:
					if (CompleteDecode())
						Private() &= ~BDEC_DELAY_FLAG;
					return;
				default:
					return;
			}
		}

		// Intra decode --------------------------------------------------------------------------

		enum IntraDecodeStage : std::uint32_t
		{
			IDEC_START,
			IDEC_FIRST_FILL,
			IDEC_DECODING,
			IDEC_END_CHECK,
			IDEC_TOP_FILL,
		};

		// The steps within IDEC_DECODING, kept in position[1]. Their order matters: RunIntraSlice
		// compares with STEP_OUTPUT to decide whether the output channel must be ready, so a step
		// that needs it has to come before STEP_ADDRESS.
		enum IntraDecodeStep : std::uint32_t
		{
			STEP_HEADER,
			STEP_BLOCKS,
			STEP_OUTPUT,
			STEP_ADDRESS,
			STEP_NEXT_FILL,
		};

		// Turns the decoded samples in raw8 into pixels and picks the array to send. The
		// thresholds compare unsigned channel values, so they must run before the sign flip; the
		// 16-bit form is then made from the flipped pixels.
		void ConvertIntraMacroblock()
		{
			IpuDecoder& d = IpuDecoderState;
			IpuConvertYuvToRgb32();
			IpuApplyThresholds();
			if (Command() & IDEC_SGN)
			{
				for (std::uint32_t& pixel : d.rgba32)
					pixel ^= SIGN_FLIP;
			}
			if (Command() & OUTPUT_FORMAT_BIT)
			{
				IpuConvertRgb32ToRgb16(d.rgba32, d.rgb16, (Command() & DITHER_BIT) != 0);
				SetOutput(RGB16_POSITION, RGB16_QUADWORDS);
			}
			else
			{
				SetOutput(RGBA32_POSITION, RGBA32_QUADWORDS);
			}
		}

		// Runs the slice's macroblocks; false when it suspended, true at the slice's end.
		bool RunIntraSlice()
		{
			IpuDecoder& d = IpuDecoderState;
			std::uint32_t& step = IpuCommand.position[1];
			std::uint32_t& block = IpuCommand.position[2];
			for (;;)
			{
				if (step <= STEP_OUTPUT && !IpuOutputChannelReady())
				{
					IpuWait.outputWait = true;
					return false;
				}
				switch (step)
				{
					case STEP_HEADER:
					{
						const std::uint32_t type = IpuCodes::DecodeMacroblockType();
						// The scale code follows in the stream only when the type says so.
						// Otherwise the scale of the macroblock before, or of the command itself,
						// stays in force.
						if (type & MACROBLOCK_QUANT)
							d.quantiserScale = IpuCodes::QuantiserScale(IpuBits::GetBits(5), d.quantiserScaleType != 0);
						// A type of 0 is carried on as a plain intra macroblock.
						d.macroblockModes = type == 0 ? MACROBLOCK_INTRA : static_cast<std::int32_t>(type & 0xffff);
						d.codedBlockPattern = 63;
						std::memset(d.raw8, 0, sizeof(d.raw8));
						std::memset(d.rgba32, 0, sizeof(d.rgba32));
						step = STEP_BLOCKS;
						block = 1;
						[[fallthrough]];
					}
					case STEP_BLOCKS:
						for (; block <= 6; block++)
						{
							if (!DecodeBlockAt<true>(block))
								return false;
						}
						block = 0;
						// The step moves on right after the conversion, so an output resume goes
						// on sending from the stored position without converting again.
						ConvertIntraMacroblock();
						step = STEP_OUTPUT;
						[[fallthrough]];
					case STEP_OUTPUT:
						if (!(Private() & IDEC_DELAY_FLAG))
						{
							Private() |= IDEC_DELAY_FLAG;
							IpuWait.outputWait = false;
							IpuWait.inputWait = false;
							IpuScheduleCommand(START_DELAY);
							return false;
						}
						if (!SendOutput())
						{
							IpuWait.outputWait = true;
							return false;
						}
						// Cleared before STEP_ADDRESS is entered and not inside it, because that
						// step can suspend with a partly summed count that the resume still needs.
						Private() &= ~SKIP_MASK;
						IpuWait.outputWait = true;
						step = STEP_ADDRESS;
						return false;
					case STEP_ADDRESS:
						// Dropping the flag here gives the next macroblock a start delay of its
						// own.
						Private() &= ~IDEC_DELAY_FLAG;
						for (;;)
						{
							if (!IpuBits::Fill(16))
								return false;
							const IpuCodes::AddressIncrement code = IpuCodes::PeekMacroblockAddressIncrement();
							// Without a valid address code the slice is over. The code was peeked,
							// so the start-code check sees the same bits.
							if (code.length == 0)
								return true;
							IpuBits::Advance(code.length);
							if (code.value == IpuCodes::ADDRESS_ESCAPE)
							{
								// An escape adds 33 and another code follows: an escape and then 5
								// skip 33 + 5 - 1 = 37 addresses. The sum is masked to 16 bits so
								// that it cannot carry into the delay flags above.
								Private() = (Private() & ~SKIP_MASK) | ((Private() + 33) & SKIP_MASK);
								continue;
							}
							if (code.value == IpuCodes::ADDRESS_STUFFING)
								continue;
							Private() = (Private() & ~SKIP_MASK) | ((Private() + code.value - 1) & SKIP_MASK);
							break;
						}
						// An increment of 1 leaves the count at 0 and prediction runs on; a gap
						// restarts the DC predictors.
						if (Private() & SKIP_MASK)
							IpuBlocks::ResetDcPredictors();
						step = STEP_NEXT_FILL;
						[[fallthrough]];
					case STEP_NEXT_FILL:
						if (!IpuBits::Fill(16))
							return false;
						step = STEP_HEADER;
						block = 0;
						// The step already points to the next header, so a stop here resumes with
						// a new macroblock.
						if (!IpuOutputChannelRunning())
						{
							IpuWait.outputWait = true;
							return false;
						}
						continue;
					default:
						return true;
				}
			}
		}

		void RunIntraDecode()
		{
			IpuDecoder& d = IpuDecoderState;
			switch (Stage())
			{
				case IDEC_START:
					// Unlike block decode, this command resets the predictors whatever dcReset
					// holds.
					IpuBlocks::ResetDcPredictors();
					SetIpuRegisterLow(IPU_TOP, 0);
					SetErrorBit(false);
					// The command carries a quantiser_scale_code: convert it as every other code is.
					d.quantiserScale = IpuCodes::QuantiserScale((Command() >> QSC_SHIFT) & 31, d.quantiserScaleType != 0);
					d.frameOnlyDct = !(Command() & IDEC_DTD);
					Stage() = IDEC_FIRST_FILL;
					[[fallthrough]];
				case IDEC_FIRST_FILL:
					if (!IpuBits::Fill(32))
						return;
					Stage() = IDEC_DECODING;
					[[fallthrough]];
				case IDEC_DECODING:
					if (!RunIntraSlice())
						return;
					SetControl(Control() & ~IPU_CTRL_SCD);
					IpuCodedBlockPattern = 63;
					Stage() = IDEC_END_CHECK;
					[[fallthrough]];
				case IDEC_END_CHECK:
					if (!CheckStartCode())
						return;
					Stage() = IDEC_TOP_FILL;
					[[fallthrough]];
				case IDEC_TOP_FILL:
					// The result can be ignored: if the fill ran dry, the stage stays at
					// IDEC_TOP_FILL and the next run tries the ending again.
					CompleteDecode();
					return;
				default:
					return;
			}
		}

		// Colour-space conversion and pack --------------------------------------------------------

		template <bool Pack>
		void RunConversion()
		{
			IpuDecoder& d = IpuDecoderState;
			const std::uint32_t count = Command() & MACROBLOCK_COUNT_MASK;
			const bool rgb16 = (Command() & OUTPUT_FORMAT_BIT) != 0;
			const bool dither = (Command() & DITHER_BIT) != 0;
			// A count of 0 skips the loop and completes the command at once.
			while (IpuCommand.macroblockCounter < count)
			{
				std::uint8_t* input = Pack ? reinterpret_cast<std::uint8_t*>(d.rgba32) : d.raw8;
				// Packing reads 128 units of 8 bytes, the 1024 bytes of 256 RGBA32 pixels. The
				// other direction reads 48 units, 256 bytes of luma and two chroma planes of 64.
				if (!ReadSteps(input, Pack ? 128 : 48))
					return;
				// Converted again on an output resume: the input is complete and unchanged.
				alignas(16) std::uint8_t indx4[INDX4_QUADWORDS * 16];
				const std::uint8_t* output;
				std::uint32_t quadwords;
				if (!Pack)
				{
					IpuConvertYuvToRgb32();
					IpuApplyThresholds();
				}
				if (Pack || rgb16)
					IpuConvertRgb32ToRgb16(d.rgba32, d.rgb16, dither);
				// INDX4 is made from the 16-bit pixels, since the palette search compares 5-bit
				// channels. That is why packing goes through RGB16 for both of its formats.
				if (Pack && !rgb16)
				{
					IpuConvertRgb16ToIndx4(d.rgb16, indx4);
					output = indx4;
					quadwords = INDX4_QUADWORDS;
				}
				else if (rgb16)
				{
					output = reinterpret_cast<const std::uint8_t*>(d.rgb16);
					quadwords = RGB16_QUADWORDS;
				}
				else
				{
					output = reinterpret_cast<const std::uint8_t*>(d.rgba32);
					quadwords = RGBA32_QUADWORDS;
				}
				std::uint32_t& sent = IpuCommand.position[1];
				// The number sent is kept in position[1], so a resume offers just the rest.
				// ReadSteps lets that resume through, as its step count is still full.
				sent += IpuOutputFifo::WriteQuadwords(output + 16 * sent, quadwords - sent);
				if (sent < quadwords)
				{
					IpuWait.outputWait = true;
					return;
				}
				// Both counts must return to zero before the next macroblock; a step count left
				// full would make ReadSteps skip its input.
				Stage() = 0;
				sent = 0;
				IpuCommand.macroblockCounter++;
			}
			CompleteOther();
		}

		// Conversions -----------------------------------------------------------------------------

		constexpr std::int32_t DITHER[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

		// Clamps so that a channel cannot wrap: 2 with -4 gives 0, and 254 with 3 gives 255.
		std::uint32_t Dither(std::uint32_t channel, std::int32_t d)
		{
			const std::int32_t v = static_cast<std::int32_t>(channel) + d;
			return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
		}

		// Centres a chroma sample on zero and scales it by 256: 128 gives 0, 0 gives -32768 and
		// 255 gives 32512, which all fit in 16 signed bits.
		std::int32_t Chroma(std::uint8_t x) { return static_cast<std::int16_t>(static_cast<std::uint16_t>((x - 128) * 256)); }
	} // namespace

	void IpuConvertYuvToRgb32()
	{
		const IpuDecoder& d = IpuDecoderState;
		for (std::uint32_t r = 0; r < 16; r++)
		{
			for (std::uint32_t c = 0; c < 16; c++)
			{
				const std::uint32_t y = d.raw8[r * 16 + c];
				// One chroma sample serves a square of 2 by 2 pixels: rows 6 and 7 with columns 4
				// and 5 share index 3 * 8 + 2 = 26. Cb starts at byte 256, after the luma, and Cr
				// at 320.
				const std::int32_t cb = Chroma(d.raw8[256 + (r / 2) * 8 + c / 2]);
				const std::int32_t cr = Chroma(d.raw8[320 + (r / 2) * 8 + c / 2]);
				// The sums are in half units, which the (x + 1) >> 1 below rounds away. For y =
				// 235, 219 * 256 * 596 >> 16 is 509, and (509 + 1) >> 1 is 255; a y of 16 or less
				// gives 0.
				const std::int32_t luma = static_cast<std::int32_t>((((y > 16 ? y - 16 : 0) * 256u) * 596u) >> 16);
				// One step of the Cr sample moves red by 816 / 256 half units, about 1.59 levels.
				const std::int32_t rc = (cr * 816) >> 16;
				const std::int32_t gc = Saturate16(((cr * -416) >> 16) + ((cb * -200) >> 16));
				const std::int32_t bc = (cb * 1032) >> 16;
				const std::uint32_t red = ClampByte((Saturate16(luma + rc) + 1) >> 1);
				const std::uint32_t green = ClampByte((Saturate16(luma + gc) + 1) >> 1);
				const std::uint32_t blue = ClampByte((Saturate16(luma + bc) + 1) >> 1);
				IpuDecoderState.rgba32[r * 16 + c] = red | (green << 8) | (blue << 16) | (ALPHA_OPAQUE << 24);
			}
		}
	}

	void IpuApplyThresholds()
	{
		const std::uint32_t th0 = IpuThreshold.th0;
		const std::uint32_t th1 = IpuThreshold.th1;
		if (th0 == 0 && th1 == 0)
			return;
		for (std::uint32_t& pixel : IpuDecoderState.rgba32)
		{
			const std::uint32_t r = pixel & 0xff, g = (pixel >> 8) & 0xff, b = (pixel >> 16) & 0xff;
			// All three channels must lie strictly below a threshold, and th0 wins over th1. With
			// th0 = 16 and th1 = 32, grey 10 becomes 0 with zero alpha, grey 20 keeps its colour
			// with alpha 0x40, and (20, 20, 40) is unchanged.
			if (th0 != 0 && r < th0 && g < th0 && b < th0)
				pixel = 0;
			else if (r < th1 && g < th1 && b < th1)
				pixel = (pixel & 0x00ffffffu) | (ALPHA_THRESHOLD << 24);
		}
	}

	void IpuConvertRgb32ToRgb16(const std::uint32_t* source, std::uint16_t* destination, bool dither)
	{
		for (std::uint32_t r = 0; r < 16; r++)
		{
			for (std::uint32_t c = 0; c < 16; c++)
			{
				const std::uint32_t pixel = source[r * 16 + c];
				std::uint32_t red = pixel & 0xff, green = (pixel >> 8) & 0xff, blue = (pixel >> 16) & 0xff;
				if (dither)
				{
					const std::int32_t d = DITHER[r & 3][c & 3];
					red = Dither(red, d);
					green = Dither(green, d);
					blue = Dither(blue, d);
				}
				// The top bit marks the pixels whose alpha is exactly 0x40; opaque 0x80 and zero
				// both give 0.
				const std::uint32_t alpha = (pixel >> 24) == ALPHA_THRESHOLD ? 0x8000u : 0;
				// Red takes the low five bits, then green, then blue: (255, 0, 8) with opaque
				// alpha becomes 31 | (1 << 10) = 0x041f.
				destination[r * 16 + c] = static_cast<std::uint16_t>((red >> 3) | ((green >> 3) << 5) | ((blue >> 3) << 10) | alpha);
			}
		}
	}

	// Finds for each pixel the palette entry with the smallest squared distance over the three
	// 5-bit channels, ignoring bit 15. The comparison is strict, so the lowest entry wins a tie.
	// The 256 pixels become 128 bytes.
	void IpuConvertRgb16ToIndx4(const std::uint16_t* source, std::uint8_t* destination)
	{
		for (std::uint32_t i = 0; i < 256; i += 2)
		{
			std::uint8_t pair = 0;
			for (std::uint32_t half = 0; half < 2; half++)
			{
				const std::uint32_t pixel = source[i + half];
				std::uint32_t best = 0;
				std::int32_t best_distance = 0x7fffffff;
				for (std::uint32_t entry = 0; entry < 16; entry++)
				{
					const std::uint32_t vq = IpuVq.entries[entry];
					std::int32_t distance = 0;
					for (std::uint32_t shift = 0; shift < 15; shift += 5)
					{
						const std::int32_t delta = static_cast<std::int32_t>((pixel >> shift) & 31) - static_cast<std::int32_t>((vq >> shift) & 31);
						distance += delta * delta;
					}
					if (distance < best_distance)
					{
						best_distance = distance;
						best = entry;
					}
				}
				// The first pixel of a pair goes into the low nibble: entries 3 and 10 give 0xa3.
				pair = static_cast<std::uint8_t>(pair | (best << (4 * half)));
			}
			destination[i / 2] = pair;
		}
	}

	void IpuRunCommand()
	{
		// The code comes from the stored command, so a resumed run reaches the same handler, which
		// finds its place in position[]. Codes outside 1 to 8 do nothing here.
		switch (IpuCommand.command >> COMMAND_CODE_SHIFT)
		{
			case 1:
				RunIntraDecode();
				break;
			case 2:
				RunBlockDecode();
				break;
			case 3:
				RunVlcDecode();
				break;
			case 4:
				RunFixedLengthDecode();
				break;
			case 5:
				// Eight units of 8 bytes fill a matrix of 64 bytes; the palette load below takes
				// four, 32 bytes.
				RunSetTable((IpuCommand.command & SETIQ_NON_INTRA) ? IpuDecoderState.nonIntraMatrix : IpuDecoderState.intraMatrix, 8);
				break;
			case 6:
				RunSetTable(reinterpret_cast<std::uint8_t*>(IpuVq.entries), 4);
				break;
			case 7:
				RunConversion<false>();
				break;
			case 8:
				RunConversion<true>();
				break;
			default:
				break;
		}
	}
} // namespace KVEX_ISA_NAMESPACE
