/*
 * Plays the memory card's side of the serial protocol for the row that g_CurrentMemcardSlot points
 * at. A PS2 command runs in one call, from input FIFO to output FIFO, while a PS1 command is a
 * state machine that takes one byte per call and keeps its place in g_MemoryCardProtocol.
 * SetSector has to come before PS2 data commands, because it sets the transfer address that reads
 * and writes then advance and an erase uses. The PS1 state has to be reset before each PS1
 * command, since its step only counts up.
 */
#include "core/SIO/MemoryCardProtocol.h"

#include "common/Logging.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"

#include <vector>

PS1CommandState g_MemoryCardProtocol;

namespace
{
	constexpr std::uint8_t kReplyMark = 0x2B;
	constexpr std::uint8_t kPS1StatusGood = 0x47;
	constexpr std::uint8_t kPS1StatusBadChecksum = 0x4E;
	constexpr std::uint8_t kPS1StatusBadSector = 0xFF;
	// PS1 sector numbers are below 1024: the high byte is at most 3.
	constexpr std::uint8_t kPS1SectorMsbLimit = 4;
	// An AND mask that clears bit 3, the reset flag: 0x08 & 0x07 = 0.
	constexpr std::uint8_t kPS1FlagWritten = 0x07;
	constexpr std::uint32_t kSpareBytesPerSector = 16;

	MemcardSlotState& Row()
	{
		return *g_CurrentMemcardSlot;
	}

	MemcardSizeInfo SizeInfo()
	{
		MemcardSizeInfo info{};
		MemcardGetSizeInfo(Row().port, Row().slot, info);
		return info;
	}

	// A PS2 command to a PS1 card is answered with zeros up to the transfer's length.
	bool PS1Fail()
	{
		if (!MemcardIsPSX(Row().port, Row().slot) || sio2.entryLength == 0)
			return false;
		// A refused push also ends the loop; the size would stop growing and the loop would never
		// finish.
		while (g_Sio2FifoOut.size() < sio2.entryLength && Sio2::PushAnswer(0x00))
		{
		}
		return true;
	}

	// Zeros until the output FIFO holds n - 2 bytes (earlier unread answers count), then the reply
	// mark and the terminator.
	void FinishReply(std::size_t n)
	{
		// With the two leading answer bytes queued, n = 4 adds no zeros and n = 9 adds five, then
		// come the mark and terminator. n must be at least 2, or the unsigned subtraction wraps.
		while (g_Sio2FifoOut.size() < n - 2 && Sio2::PushAnswer(0x00))
		{
		}
		Sio2::PushAnswer(kReplyMark);
		Sio2::PushAnswer(Row().terminator);
	}

	void SetPS1Sector(std::uint8_t lsb)
	{
		MemcardSlotState& row = Row();
		g_MemoryCardProtocol.sectorLsb = lsb;
		// High byte 1 and low byte 2 give sector 258 at address 33024. The highest valid sector,
		// 1023, starts at 130944 and ends exactly at the 0x20000 bytes of a PS1 card.
		row.sector = g_MemoryCardProtocol.sectorMsb * 256u + lsb;
		row.sectorChecksumOk = g_MemoryCardProtocol.sectorMsb < kPS1SectorMsbLimit;
		row.transferAddress = row.sector * PS1_SECTOR_SIZE;
	}
} // namespace

void MemoryCardProtocol::ResetPS1State()
{
	// Puts step back to 2, the first byte after the device and command bytes.
	g_MemoryCardProtocol = PS1CommandState{};
}

void MemoryCardProtocol::Probe()
{
	if (PS1Fail())
		return;
	if (MemcardIsPresent(Row().port, Row().slot))
		FinishReply(4);
	else
		for (int i = 0; i < 4; i++)
			Sio2::PushAnswer(0xFF);
}

void MemoryCardProtocol::AckCommand()
{
	if (PS1Fail())
		return;
	FinishReply(4);
}

void MemoryCardProtocol::SetSector()
{
	if (PS1Fail())
		return;
	std::uint8_t b[4];
	for (std::uint8_t& v : b)
		v = Sio2::PopInput();
	const std::uint8_t check = Sio2::PopInput();
	const std::uint8_t actual = b[0] ^ b[1] ^ b[2] ^ b[3];
	MemcardSlotState& row = Row();
	row.sectorChecksumOk = actual == check;
	if (!row.sectorChecksumOk)
		Logging::InfoWarningPrintf("%s() Warning! Memcard sector checksum failed! (Expected %02X != Actual %02X) Please report to the OLVIX team!",
			"MemoryCardProtocol::SetSector", check, actual);
	// Little-endian. The top byte is widened first because shifting a promoted int of 0x80 or more
	// by 24 would not fit its sign.
	row.sector = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
	// Addresses include the spare bytes: with 512-byte sectors, sector 16 starts at 528 * 16 =
	// 8448, the second erase block.
	row.transferAddress = (SizeInfo().sectorSize + kSpareBytesPerSector) * row.sector;
	FinishReply(9);
}

void MemoryCardProtocol::GetSpec()
{
	if (PS1Fail())
		return;
	const MemcardSizeInfo info = SizeInfo();
	Sio2::PushAnswer(kReplyMark);
	// Numbers go out low byte first: a sector size of 512 is sent as 00 02.
	for (int i = 0; i < 2; i++)
		Sio2::PushAnswer(static_cast<std::uint8_t>(info.sectorSize >> (8 * i)));
	for (int i = 0; i < 2; i++)
		Sio2::PushAnswer(static_cast<std::uint8_t>(info.eraseBlockSize >> (8 * i)));
	for (int i = 0; i < 4; i++)
		Sio2::PushAnswer(static_cast<std::uint8_t>(info.sectorCount >> (8 * i)));
	Sio2::PushAnswer(info.xorChecksum);
	Sio2::PushAnswer(Row().terminator);
}

void MemoryCardProtocol::SetTerminator()
{
	if (PS1Fail())
		return;
	// Stored before the reply is built, so this answer already ends with the new terminator.
	Row().terminator = Sio2::PopInput();
	Sio2::PushAnswer(0x00);
	Sio2::PushAnswer(kReplyMark);
	Sio2::PushAnswer(Row().terminator);
}

void MemoryCardProtocol::GetTerminator()
{
	if (PS1Fail())
		return;
	Sio2::PushAnswer(kReplyMark);
	// Sent once as the value asked for and once as the end of the reply.
	Sio2::PushAnswer(Row().terminator);
	Sio2::PushAnswer(Row().terminator);
}

void MemoryCardProtocol::WriteData()
{
	if (PS1Fail())
		return;
	Sio2::PushAnswer(0x00);
	Sio2::PushAnswer(kReplyMark);
	const std::uint8_t count = Sio2::PopInput();
	// Only the data bytes that arrived are stored.
	std::vector<std::uint8_t> data;
	data.reserve(count);
	std::uint8_t sum = 0;
	for (std::uint32_t i = 0; i < count && !g_Sio2FifoIn.empty(); i++)
	{
		const std::uint8_t value = Sio2::PopInput();
		data.push_back(value);
		Sio2::PushAnswer(0x00);
		sum ^= value;
	}
	MemcardSlotState& row = Row();
	MemcardSave(row.port, row.slot, data.data(), row.transferAddress, static_cast<int>(data.size()));
	Sio2::PushAnswer(sum);
	Sio2::PushAnswer(row.terminator);
	// Lets the next write continue without a new SetSector: 128 bytes at 8448 move the address to
	// 8576. A short input moves it only by the bytes that arrived.
	row.transferAddress += static_cast<std::uint32_t>(data.size());
	MemcardMarkBusy();
}

void MemoryCardProtocol::ReadData()
{
	if (PS1Fail())
		return;
	const std::uint8_t count = Sio2::PopInput();
	Sio2::PushAnswer(0x00);
	Sio2::PushAnswer(kReplyMark);
	// The count is one byte, at most 255, so it fits. Bytes the read leaves unfilled go out as
	// zeros.
	std::uint8_t buffer[256] = {};
	MemcardSlotState& row = Row();
	MemcardRead(row.port, row.slot, buffer, row.transferAddress, count);
	std::uint8_t sum = 0;
	for (std::uint32_t i = 0; i < count; i++)
	{
		Sio2::PushAnswer(buffer[i]);
		sum ^= buffer[i];
	}
	Sio2::PushAnswer(sum);
	Sio2::PushAnswer(row.terminator);
	row.transferAddress += count;
}

void MemoryCardProtocol::EraseBlock()
{
	if (PS1Fail())
		return;
	// The address does not move, so writes can follow at the same place.
	MemcardEraseBlock(Row().port, Row().slot, Row().transferAddress);
	FinishReply(4);
	MemcardMarkBusy();
}

std::uint8_t MemoryCardProtocol::PS1Read(std::uint8_t value)
{
	PS1CommandState& st = g_MemoryCardProtocol;
	MemcardSlotState& row = Row();
	if (!MemcardIsPresent(row.port, row.slot))
		return 0xFF;
	// Together with the start at 2, this bounds the buffer index: steps 10 to 137 reach the
	// default case and map to bytes 0 to 127.
	if (st.step > PS1_READ_LAST_STEP)
		return 0x00;
	std::uint8_t answer = 0x00;
	switch (st.step)
	{
		case 2: answer = 0x5A; break;
		case 3: answer = 0x5D; break;
		case 4: st.sectorMsb = value; break;
		case 5: SetPS1Sector(value); break;
		case 6: answer = 0x5C; break;
		case 7: answer = 0x5D; break;
		case 8: answer = st.sectorMsb; break;
		case 9: answer = st.sectorLsb; break;
		case 138: answer = st.checksum; break;
		case 139: answer = kPS1StatusGood; break;
		default:
			if (st.step == 10)
			{
				// The checksum covers both sector bytes as well as the data. The whole sector is
				// fetched once here, and later steps only send it.
				st.checksum = st.sectorMsb ^ st.sectorLsb;
				MemcardRead(row.port, row.slot, st.buffer, row.transferAddress, PS1_SECTOR_SIZE);
			}
			answer = st.buffer[st.step - 10];
			st.checksum ^= answer;
			break;
	}
	// Every byte but the last is acknowledged, which tells the console that more follow.
	Sio0::SetAcknowledge(st.step != PS1_READ_LAST_STEP);
	st.step++;
	return answer;
}

std::uint8_t MemoryCardProtocol::PS1Write(std::uint8_t value)
{
	PS1CommandState& st = g_MemoryCardProtocol;
	MemcardSlotState& row = Row();
	if (st.step > PS1_WRITE_LAST_STEP)
		return 0x00;
	std::uint8_t answer = 0x00;
	switch (st.step)
	{
		case 2: answer = 0x5A; break;
		case 3: answer = 0x5D; break;
		case 4: st.sectorMsb = value; break;
		case 5: SetPS1Sector(value); break;
		case 134: st.expectedChecksum = value; break;
		case 135: answer = 0x5C; break;
		case 136: answer = 0x5D; break;
		// The card is written only here, after all 128 bytes and both checks, so a transfer cut
		// short leaves it unchanged. A bad sector is reported ahead of a bad checksum.
		case 137:
			if (!row.sectorChecksumOk)
				answer = kPS1StatusBadSector;
			else if (st.expectedChecksum != st.checksum)
				answer = kPS1StatusBadChecksum;
			else
			{
				MemcardSave(row.port, row.slot, st.buffer, row.transferAddress, PS1_SECTOR_SIZE);
				row.ps1Flag &= kPS1FlagWritten;
				answer = kPS1StatusGood;
			}
			break;
		default:
			if (st.step == 6)
				st.checksum = st.sectorMsb ^ st.sectorLsb;
			// Steps 6 to 133 fill bytes 0 to 127.
			st.buffer[st.step - 6] = value;
			st.checksum ^= value;
			break;
	}
	Sio0::SetAcknowledge(st.step != PS1_WRITE_LAST_STEP);
	st.step++;
	// Marked on each byte, not just at the save, so the card already counts as busy while the data
	// is still arriving.
	MemcardMarkBusy();
	return answer;
}

std::uint8_t MemoryCardProtocol::PS1State(std::uint8_t value)
{
	Logging::InfoErrorPrintf("%s(%02X) I do not exist, please change that ASAP.", "MemoryCardProtocol::PS1State", value);
	return 0x00;
}

// Ends the command at this byte by dropping the acknowledge; the PS1 state is left as it was.
std::uint8_t MemoryCardProtocol::PS1Refuse()
{
	Sio0::SetAcknowledge(false);
	return 0x00;
}
