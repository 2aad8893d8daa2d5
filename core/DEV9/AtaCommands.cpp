// The ATA device's command set: the dispatch by the 16-bit command register, the commands that
// move no sector data, SMART and the IDENTIFY DEVICE block.
#include "core/DEV9/AtaConstants.h"
#include "core/DEV9/AtaDevice.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
	// CmdSmart accepts a request only with this pair in LBA mid and LBA high, and it writes the
	// same pair back as a good result.
	constexpr std::uint8_t SMART_SIGNATURE_MID = 0x4f;
	constexpr std::uint8_t SMART_SIGNATURE_HIGH = 0xc2;

	namespace SmartFeature
	{
		constexpr std::uint8_t READ_DATA = 0xd0;
		constexpr std::uint8_t READ_THRESHOLDS = 0xd1;
		constexpr std::uint8_t ATTRIBUTE_AUTOSAVE = 0xd2;
		constexpr std::uint8_t SAVE_ATTRIBUTE_VALUES = 0xd3;
		constexpr std::uint8_t EXECUTE_OFFLINE_IMMEDIATE = 0xd4;
		constexpr std::uint8_t READ_LOG = 0xd5;
		// The one request CmdSmart still takes while SMART is disabled; without that exception
		// SMART could not be switched on again.
		constexpr std::uint8_t ENABLE_OPERATIONS = 0xd8;
		constexpr std::uint8_t DISABLE_OPERATIONS = 0xd9;
		constexpr std::uint8_t RETURN_STATUS = 0xda;
	} // namespace SmartFeature

	namespace Feature
	{
		constexpr std::uint8_t ENABLE_WRITE_CACHE = 0x02;
		constexpr std::uint8_t SET_TRANSFER_MODE = 0x03;
		constexpr std::uint8_t DISABLE_WRITE_CACHE = 0x82;
	} // namespace Feature

	// SET TRANSFER MODE's sector count: mode class in bits 3-7, mode number in bits 0-2.
	constexpr std::uint8_t TRANSFER_MODE_MAX = 71;
	// Values of the class bits after the shift by 3. A sector count of 69 gives 69 >> 3 = 8 and 69
	// & 7 = 5, so UDMA mode 5; the maximum of 71 is UDMA mode 7.
	constexpr std::uint8_t TRANSFER_PIO_DEFAULT = 0;
	constexpr std::uint8_t TRANSFER_PIO = 1;
	constexpr std::uint8_t TRANSFER_MDMA = 4;
	constexpr std::uint8_t TRANSFER_UDMA = 8;

	// IDENTIFY DEVICE.
	constexpr std::uint64_t CHS_MAX_SECTORS = 16'514'064;
	// 16 heads of 63 sectors. CHS_MAX_SECTORS / 1008 = 16383, so that is the largest cylinder
	// count word 1 can report.
	constexpr std::uint64_t CHS_SECTORS_PER_CYLINDER = 1008;
	constexpr char SERIAL[] = "OLVIX-DEV9-ATA-HDD  ";
	constexpr char FIRMWARE[] = "FIRM100 ";
	constexpr char MODEL[] = "OLVIX-DEV9-ATA-HDD";
	// Offsets and lengths are in bytes, so an offset is twice the IDENTIFY word number: 20 is word
	// 10, 46 is word 23, 54 is word 27.
	constexpr std::size_t SERIAL_OFFSET = 20;
	constexpr std::size_t SERIAL_LENGTH = 20;
	constexpr std::size_t FIRMWARE_OFFSET = 46;
	constexpr std::size_t FIRMWARE_LENGTH = 8;
	constexpr std::size_t MODEL_OFFSET = 54;
	constexpr std::size_t MODEL_LENGTH = 40;
	constexpr std::uint8_t IDENTIFY_SIGNATURE = 0xa5;

	// IDLE's standby timer from the sector count, in seconds (-1: a vendor-specific period).
	int StandbySeconds(std::uint8_t c)
	{
		// Zero means that no standby timer is wanted.
		if (c == 0)
			return 0;
		// Units of 5 seconds: 1 gives 5 s and 240 gives 1200 s, which is 20 minutes.
		if (c <= 240)
			return c * 5;
		// Units of half an hour: 241 gives 1800 s and 251 gives 11 * 1800 = 19800 s, which is 5.5
		// hours.
		if (c <= 251)
			return (c - 240) * 1800;
		// Only 252 to 255 get this far, so the default stands for 255 alone: 21 minutes and 15
		// seconds.
		switch (c)
		{
			case 252: return 1260;
			case 253: return 36000;
			case 254: return -1;
			default: return 1275;
		}
	}

	// Writes exactly length bytes: the text without its terminator, cut if too long, then spaces.
	// MODEL has 18 characters, so 22 spaces follow it in its field of 40. The field must lie
	// wholly within the block.
	void PutText(std::array<std::uint8_t, 512>& block, std::size_t offset, std::size_t length, const char* text)
	{
		const std::size_t n = std::min(length, std::strlen(text));
		std::memcpy(&block[offset], text, n);
		std::memset(&block[offset + n], ' ', length - n);
	}
} // namespace

// Picks the handler by the whole 16-bit code. On an image without 48-bit support an EXT code ends
// in CmdUnknown, so the guest gets the same abort as for a code that does not exist. Where one
// handler serves both forms, its bool argument says whether the registers hold a 48-bit request.
void AtaDevice::ExecuteCommand(std::uint16_t code)
{
	// The EXT commands exist only on images that need 48-bit addresses.
	const bool ext = m_lba48Supported;
	switch (code)
	{
		case AtaCommand::NOP: CmdNop(); break;
		case AtaCommand::RECALIBRATE: CmdRecalibrate(); break;
		case AtaCommand::READ_SECTORS: CmdReadSectors(false); break;
		case AtaCommand::READ_SECTORS_EXT: ext ? CmdReadSectors(true) : CmdUnknown(); break;
		case AtaCommand::READ_DMA_EXT: ext ? CmdReadDma(true) : CmdUnknown(); break;
		case AtaCommand::READ_MULTIPLE_EXT: ext ? CmdReadMultiple(true) : CmdUnknown(); break;
		case AtaCommand::WRITE_DMA_EXT: ext ? CmdWriteDma(true) : CmdUnknown(); break;
		case AtaCommand::READ_VERIFY_SECTORS: CmdReadVerifySectors(false); break;
		case AtaCommand::READ_VERIFY_SECTORS_EXT: ext ? CmdReadVerifySectors(true) : CmdUnknown(); break;
		case AtaCommand::SEEK: CmdSeek(); break;
		case AtaCommand::EXECUTE_DEVICE_DIAGNOSTIC: FinishReset(true); break;
		case AtaCommand::INITIALIZE_DEVICE_PARAMETERS: CmdInitDeviceParameters(); break;
		case AtaCommand::SMART: CmdSmart(); break;
		case AtaCommand::READ_MULTIPLE: CmdReadMultiple(false); break;
		case AtaCommand::SET_MULTIPLE_MODE: CmdSetMultipleMode(); break;
		case AtaCommand::READ_DMA: CmdReadDma(false); break;
		case AtaCommand::WRITE_DMA: CmdWriteDma(false); break;
		case AtaCommand::IDLE_IMMEDIATE: CmdIdleImmediate(); break;
		case AtaCommand::IDLE: CmdIdle(); break;
		case AtaCommand::FLUSH_CACHE: CmdFlushCache(); break;
		// A flush has no address or count, so both forms share one handler.
		case AtaCommand::FLUSH_CACHE_EXT: ext ? CmdFlushCache() : CmdUnknown(); break;
		case AtaCommand::IDENTIFY_DEVICE: CmdIdentifyDevice(); break;
		case AtaCommand::SET_FEATURES: CmdSetFeatures(); break;
		default: CmdUnknown(); break;
	}
}

void AtaDevice::CmdUnknown()
{
	// Unlike most handlers, this one reports an error even when BeginCommand returns false. After
	// a true result the error register is replaced; after a false one the abort bit is added to
	// the errors already there.
	Logging::InfoErrorPrintf("DEV9: ATA: Unknown cmd %x", m_command);
	if (BeginCommand())
		m_error = AtaError::ABRT;
	else
		m_error |= AtaError::ABRT;
	m_status |= AtaStatus::ERR;
	FinishCommand();
}

void AtaDevice::CmdNop()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_Nop");
	// The ATA standard has NOP end as an aborted command, so this is its normal result.
	AbortCommand();
}

// Puts the address registers back to the first sector, which is LBA 0, or cylinder 0, head 0,
// sector 1 in CHS mode, where sectors count from 1. It completes the command itself instead of
// calling FinishCommand.
void AtaDevice::CmdRecalibrate()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_Recalibrate");
	m_lba48 = false;
	// Drops the head number, or the top address bits in LBA mode, and keeps the drive and LBA
	// bits.
	m_device &= 0xf0;
	m_lbaMid = 0;
	m_lbaHigh = 0;
	m_lbaLow = LbaMode() ? 0 : 1;
	// 0x6f clears BSY and DSC, then DSC is set again: 0xc0 becomes 0x40 and then 0x50.
	m_status = static_cast<std::uint8_t>((m_status & 0x6f) | AtaStatus::DSC);
	SignalInterrupt();
}

// No sector is read: the command judges only the address and the range, so its result says nothing
// about the image's contents.
void AtaDevice::CmdReadVerifySectors(bool lba48)
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_ReadVerifySectors");
	SetTransferCount(lba48);
	// DSC is dropped before the check and comes back only when it succeeds, so a guest finds it
	// clear after a failed seek.
	m_status &= static_cast<std::uint8_t>(~AtaStatus::DSC);
	if (CanSeek())
	{
		m_status |= AtaStatus::DSC;
	}
	else
	{
		m_seekOverride = -1;
		// This command has an error bit of its own here, where SEEK and the read commands set
		// IDNF.
		m_error |= AtaError::VERIFY_RANGE;
		m_status |= AtaStatus::ERR;
	}
	if (!CheckTransferRange())
		return;
	FinishCommand();
}

void AtaDevice::CmdSeek()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_SeekCmd");
	// SEEK has no 48-bit form, so the flag of an earlier EXT command must not stay set while the
	// address is checked.
	m_lba48 = false;
	m_status &= static_cast<std::uint8_t>(~AtaStatus::DSC);
	if (CanSeek())
	{
		m_status |= AtaStatus::DSC;
	}
	else
	{
		m_seekOverride = -1;
		m_error |= AtaError::IDNF;
		m_status |= AtaStatus::ERR;
	}
	FinishCommand();
}

void AtaDevice::CmdInitDeviceParameters()
{
	// The result is not used: the new geometry is taken whatever BeginCommand returns.
	BeginCommand();
	Logging::VerbosePrintf("DEV9: HDD_InitDevParameters");
	// A count of 0 is stored as it is, which is why BuildIdentifyData tests the product before it
	// divides.
	m_sectorsPerTrack = m_sectorCount;
	m_heads = static_cast<std::uint8_t>((m_device & 7) + 1);
	FinishCommand();
}

void AtaDevice::CmdSmart()
{
	Logging::VerbosePrintf("DEV9: HDD_Smart");
	// Without DRDY the request is dropped with no abort and no change to the registers.
	if (!(m_status & AtaStatus::DRDY))
		return;
	// The signature keeps a stray command from being taken as a SMART request. While SMART is
	// disabled, requests other than ENABLE_OPERATIONS abort here.
	if (m_lbaMid != SMART_SIGNATURE_MID || m_lbaHigh != SMART_SIGNATURE_HIGH ||
		(!m_smartEnabled && m_features != SmartFeature::ENABLE_OPERATIONS))
	{
		AbortCommand();
		return;
	}
	switch (m_features)
	{
		case SmartFeature::READ_DATA:
			Logging::InfoErrorPrintf("DEV9: ATA: SMART_READ_DATA Not Implemented");
			AbortCommand();
			break;
		case SmartFeature::READ_THRESHOLDS:
			Logging::InfoErrorPrintf("DEV9: ATA: SMART_READ_THRESH Not Implemented");
			AbortCommand();
			break;
		case SmartFeature::ATTRIBUTE_AUTOSAVE:
			BeginCommand();
			// By the standard, 0x00 turns autosave off and 0xf1 turns it on. Both are only
			// acknowledged; no setting is kept.
			if (m_lbaLow == 0x00 || m_lbaLow == 0xf1)
			{
				FinishCommand();
			}
			else
			{
				Logging::InfoErrorPrintf("DEV9: ATA: Unknown SMART_ATTR_AUTOSAVE command %s", std::to_string(m_lbaLow).c_str());
				AbortCommand();
			}
			break;
		case SmartFeature::SAVE_ATTRIBUTE_VALUES:
			// Nothing is saved here; the request just succeeds.
			BeginCommand();
			FinishCommand();
			break;
		case SmartFeature::EXECUTE_OFFLINE_IMMEDIATE:
			BeginCommand();
			// LBA low selects the test, but none is run. The offline forms and the abort of a
			// test, 0x7f, succeed at once. The captive forms, 0x81 and 0x82, have to give their
			// result on completion, so they also return the signature that means passed.
			switch (m_lbaLow)
			{
				case 0x00:
				case 0x01:
				case 0x02:
				case 0x7f: FinishCommand(); break;
				case 0x81:
				case 0x82:
					m_lbaMid = SMART_SIGNATURE_MID;
					m_lbaHigh = SMART_SIGNATURE_HIGH;
					FinishCommand();
					break;
				default: AbortCommand(); break;
			}
			break;
		case SmartFeature::READ_LOG:
			Logging::InfoErrorPrintf("DEV9: ATA: SMART_READ_LOG Not Implemented");
			AbortCommand();
			break;
		case SmartFeature::ENABLE_OPERATIONS:
			BeginCommand();
			m_smartEnabled = true;
			FinishCommand();
			break;
		case SmartFeature::DISABLE_OPERATIONS:
			BeginCommand();
			// Besides closing the other requests, this clears bit 0 of word 85 in the next
			// IDENTIFY block.
			m_smartEnabled = false;
			FinishCommand();
			break;
		case SmartFeature::RETURN_STATUS:
			BeginCommand();
			// No threshold exceeded.
			m_lbaMid = SMART_SIGNATURE_MID;
			m_lbaHigh = SMART_SIGNATURE_HIGH;
			FinishCommand();
			break;
		default:
			Logging::InfoErrorPrintf("DEV9: ATA: Unknown SMART command %x", m_features);
			AbortCommand();
			break;
	}
}

void AtaDevice::CmdSetMultipleMode()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_SetMultipleMode");
	// Becomes the block size of READ MULTIPLE and is reported in word 59. Zero is stored too and
	// turns READ MULTIPLE off, since BeginPioRead aborts on a block size of 0.
	m_multipleCount = m_sectorCount;
	FinishCommand();
}

void AtaDevice::CmdIdleImmediate()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_IdleImmediate");
	// No power state is kept, so there is nothing to change before completion.
	FinishCommand();
}

void AtaDevice::CmdIdle()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_Idle");
	// The period goes to the log only; no timer is started.
	Logging::VerbosePrintf("DEV9: HDD_Idle for %is", StandbySeconds(m_sectorCount));
	FinishCommand();
}

void AtaDevice::CmdFlushCache()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_FlushCache");
	// With nothing queued the command can finish now. Otherwise FinishCommand is left to
	// RunAsyncWork, so the guest does not see the flush complete while writes still wait.
	if (!QueueEmpty())
	{
		// Completed by the tick once the IO thread has written everything.
		m_status |= AtaStatus::DSC;
		m_finishPending = true;
		return;
	}
	FinishCommand();
}

void AtaDevice::CmdIdentifyDevice()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HddidentifyDevice");
	// Built anew for each request, because the transfer modes, the geometry and the SMART and
	// write cache flags may have changed since the last one.
	BuildIdentifyData(SectorCount());
	// Joins the bytes with the low one first: 0x37 and 0xc8 become the word 0xc837.
	for (std::size_t i = 0; i < m_pioBuffer.size(); i++)
		m_pioBuffer[i] = static_cast<std::uint16_t>(m_identify[2 * i] | (m_identify[2 * i + 1] << 8));
	m_pioIndex = 0;
	m_pioSize = static_cast<std::int32_t>(m_pioBuffer.size());
	// The block is a single buffer: with no continuation, ReadPioData just clears DRQ after the
	// last word.
	m_pioContinuation = nullptr;
	// 0x77 clears BSY and DRQ, then DRQ tells the guest that the words can be read.
	m_status = static_cast<std::uint8_t>((m_status & 0x77) | AtaStatus::DRQ);
	if (m_interruptsEnabled)
		SignalInterrupt();
}

void AtaDevice::CmdSetFeatures()
{
	if (!BeginCommand())
		return;
	Logging::VerbosePrintf("DEV9: HDD_SetFeatures");
	switch (m_features)
	{
		case Feature::ENABLE_WRITE_CACHE:
			m_writeCacheEnabled = true;
			FinishCommand();
			break;
		case Feature::DISABLE_WRITE_CACHE:
			// From now on DmaWriteFromFifo keeps BSY set after each transfer until the queue is
			// written.
			m_writeCacheEnabled = false;
			// Completed by the tick once what the cache took is written.
			m_finishPending = true;
			break;
		case Feature::SET_TRANSFER_MODE:
		{
			const std::uint8_t c = m_sectorCount;
			if (c > TRANSFER_MODE_MAX)
			{
				Logging::InfoErrorPrintf("DEV9: ATA: Unknown transfer mode");
				AbortCommand();
				return;
			}
			// The count splits into class and mode: 34 is 4 * 8 + 2, so MDMA mode 2.
			const std::int32_t mode = c & 7;
			switch (c >> 3)
			{
				case TRANSFER_PIO_DEFAULT:
					Logging::VerbosePrintf("DEV9: PIO Default");
					// The default counts as mode 4, which word 51 reports as 4 * 256 = 0x0400.
					m_pioMode = 4;
					// With both DMA modes at -1, DmaReadToFifo and DmaWriteFromFifo move no bytes,
					// so a guest has to choose MDMA or UDMA again before its next DMA command.
					m_mdmaMode = -1;
					m_udmaMode = -1;
					break;
				case TRANSFER_PIO:
					Logging::VerbosePrintf("DEV9: PIO Mode %i", mode);
					m_pioMode = mode;
					m_mdmaMode = -1;
					m_udmaMode = -1;
					break;
				case TRANSFER_MDMA:
					Logging::VerbosePrintf("DEV9: MDMA Mode %i", mode);
					m_mdmaMode = mode;
					// At most one DMA mode is selected at a time, so choosing one class resets the
					// other. The PIO mode stays as it was.
					m_udmaMode = -1;
					break;
				case TRANSFER_UDMA:
					Logging::VerbosePrintf("DEV9: UDMA Mode %i", mode);
					m_udmaMode = mode;
					m_mdmaMode = -1;
					break;
				default:
					Logging::InfoErrorPrintf("DEV9: ATA: Unknown transfer mode");
					AbortCommand();
					return;
			}
			FinishCommand();
			break;
		}
		default:
			Logging::InfoErrorPrintf("DEV9: ATA: Unknown feature mode");
			FinishCommand();
			break;
	}
}

// Works in a fixed order: the numbers as words, the words as bytes, the texts over their byte
// ranges, and the checksum last. A field changed after the checksum would make the block invalid.
// It also recomputes m_cylinders from the current geometry.
void AtaDevice::BuildIdentifyData(std::uint64_t sectors)
{
	// The 28-bit count stops at 0x0FFFFFFF, so a larger image still shows a usable size to a guest
	// that knows only the 28-bit commands.
	const std::uint64_t n28 = std::min(sectors, ATA_LBA28_MAX_SECTORS);
	const std::uint64_t nMax = m_lba48Supported ? std::min(sectors, ATA_LBA48_MAX_SECTORS) : n28;
	// 2048 sectors of 512 bytes are 1 MiB, so this figure is in MiB.
	Logging::VerbosePrintf("DEV9: ATA: HddSize : %lld", static_cast<long long>(nMax / 2048));
	Logging::VerbosePrintf("DEV9: ATA: sizeSectors : %lld", static_cast<long long>(nMax));

	std::array<std::uint16_t, 256> words = {};
	const std::uint64_t chsSectors = std::min(sectors, CHS_MAX_SECTORS);
	// INITIALIZE DEVICE PARAMETERS may have left a zero geometry: no cylinders then.
	const std::uint64_t perCylinder = static_cast<std::uint64_t>(m_heads) * m_sectorsPerTrack;
	// With 16 heads and 63 sectors a large image gives 16514064 / 1008 = 16383. With 1 head and 1
	// sector the quotient exceeds 16 bits and is held at 65535, so that it fits word 54.
	m_cylinders = static_cast<std::uint16_t>(perCylinder == 0 ? 0 : std::min<std::uint64_t>(chsSectors / perCylinder, 0xffff));
	// Cannot overflow 32 bits: the cylinders were rounded down, so the product is at most
	// chsSectors.
	const std::uint32_t chsCapacity = static_cast<std::uint32_t>(m_cylinders) * m_heads * m_sectorsPerTrack;

	words[0] = 0x0040;
	// Uses the fixed default geometry, whereas words 54 to 58 follow the one the guest set.
	words[1] = static_cast<std::uint16_t>(chsSectors / CHS_SECTORS_PER_CYLINDER);
	words[2] = 0xc837;
	words[3] = 0x0010;
	words[4] = 0x7e00;
	words[5] = 0x0200;
	words[6] = 0x003f;
	words[47] = 0x8080;
	words[49] = 0x0b00;
	words[50] = 0x4000;
	words[51] = static_cast<std::uint16_t>(m_pioMode >= 3 ? m_pioMode * 256 : 0x0200);
	words[53] = 0x0007;
	words[54] = m_cylinders;
	words[55] = m_heads;
	words[56] = m_sectorsPerTrack;
	// A 32-bit value takes two words, the low one first; words 60 and 61 do the same.
	words[57] = static_cast<std::uint16_t>(chsCapacity);
	words[58] = static_cast<std::uint16_t>(chsCapacity >> 16);
	words[59] = static_cast<std::uint16_t>(0x0100 | m_multipleCount);
	words[60] = static_cast<std::uint16_t>(n28);
	words[61] = static_cast<std::uint16_t>(n28 >> 16);
	// The low byte lists the modes offered, 0 to 2, and the high byte marks the selected one: mode
	// 2 gives 0x0007 | 0x0400 = 0x0407. At -1 no mode is marked.
	words[63] = static_cast<std::uint16_t>(0x0007 | (m_mdmaMode >= 0 ? 0x0100 << m_mdmaMode : 0));
	words[64] = 0x0003;
	words[65] = words[66] = words[67] = words[68] = 0x0078;
	words[80] = 0x0070;
	words[81] = 0x0018;
	words[82] = 0x4021;
	words[83] = static_cast<std::uint16_t>(0x7000 | (m_lba48Supported ? 0x0400 : 0));
	words[84] = 0x4003;
	words[85] = static_cast<std::uint16_t>(0x4000 | (m_smartEnabled ? 0x0001 : 0) | (m_writeCacheEnabled ? 0x0020 : 0));
	// The enabled counterpart of word 82: with SMART and the write cache both on it is 0x4021, the
	// same value.
	words[86] = static_cast<std::uint16_t>(0x3000 | (m_lba48Supported ? 0x0400 : 0));
	words[87] = 0x4003;
	// Built like word 63, with modes 0 to 6 offered: UDMA mode 4 gives 0x007f | 0x1000 = 0x107f.
	words[88] = static_cast<std::uint16_t>(0x007f | (m_udmaMode >= 0 ? 0x0100 << m_udmaMode : 0));
	words[93] = DriveOneSelected() ? 0x4300 : 0x400b;
	if (m_lba48Supported)
	{
		// The 48-bit count, low word first: 0x12345678 sectors give 0x5678, 0x1234, 0 and 0. On
		// smaller images these words stay 0.
		for (int i = 0; i < 4; i++)
			words[100 + i] = static_cast<std::uint16_t>(nMax >> (16 * i));
	}
	words[106] = 0x4000;

	for (std::size_t i = 0; i < words.size(); i++)
	{
		m_identify[2 * i] = static_cast<std::uint8_t>(words[i]);
		m_identify[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
	}
	// The texts in plain byte order, first character first.
	PutText(m_identify, SERIAL_OFFSET, SERIAL_LENGTH, SERIAL);
	PutText(m_identify, FIRMWARE_OFFSET, FIRMWARE_LENGTH, FIRMWARE);
	PutText(m_identify, MODEL_OFFSET, MODEL_LENGTH, MODEL);

	// Word 255: the signature, and a checksum byte that makes the block sum to 0 modulo 256.
	m_identify[510] = IDENTIFY_SIGNATURE;
	std::uint8_t sum = 0;
	for (std::size_t i = 0; i < 511; i++)
		sum = static_cast<std::uint8_t>(sum + m_identify[i]);
	// If the first 511 bytes sum to 0x30, this byte becomes 0xd0, and 0x30 + 0xd0 = 0x100 is 0 in
	// a byte.
	m_identify[511] = static_cast<std::uint8_t>(-sum);
}
