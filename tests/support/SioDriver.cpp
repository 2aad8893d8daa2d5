/*
 * Plays an IOP driver talking to memory cards: it builds command bytes, moves them through the
 * SIO2 or SIO0 registers and returns the raw answer. Transfer carries the SIO2 commands, by
 * register or by DMA on channels 11 and 12, while Sio0Exchange trades bytes one at a time.
 * McdSioDevice sits on top for page reads, page writes and block erases, setting the sector first
 * and checking the leading bytes of each answer.
 */
#include "SioDriver.h"

#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include <algorithm>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t SIO2_SEND3 = 0x1F808200;
		constexpr std::uint32_t SIO2_DATAIN = 0x1F808260;
		constexpr std::uint32_t SIO2_DATAOUT = 0x1F808264;
		constexpr std::uint32_t SIO2_CTRL = 0x1F808268;
		constexpr std::uint32_t SIO2_RECV1 = 0x1F80826C;
		constexpr std::uint32_t SIO2_ISTAT = 0x1F808280;
		constexpr std::uint32_t SIO0_DATA = 0x1F801040;
		constexpr std::uint32_t SIO0_CTRL = 0x1F80104A;

		// What a driver writes to end a queue: the reset value with bit 0.
		constexpr std::uint32_t CTRL_END_QUEUE = 0x3BD;
		constexpr std::uint16_t SIO0_CTRL_SELECT = 0x0001;
		constexpr std::uint16_t SIO0_CTRL_PORT1 = 0x2000;

		constexpr std::uint32_t DMA_TO_DEVICE = 0x01000201;
		constexpr std::uint32_t DMA_FROM_SIO2 = 0x41000200;
		// IOP RAM the DMA blocks go through.
		constexpr std::uint32_t DMA_OUT_AREA = 0x00100000;
		constexpr std::uint32_t DMA_IN_AREA = 0x00180000;

		constexpr std::uint8_t kCard = 0x81;

		std::uint32_t RoundUp4(std::size_t n)
		{
			return static_cast<std::uint32_t>((n + 3) & ~std::size_t{3});
		}
	} // namespace

	void SioDriver::WriteSend3(std::uint32_t index, std::uint32_t value)
	{
		IopMemory::Write32(SIO2_SEND3 + 4 * index, value);
	}

	void SioDriver::WriteControl(std::uint32_t value)
	{
		IopMemory::Write32(SIO2_CTRL, value);
	}

	std::uint32_t SioDriver::Recv1() const
	{
		return IopMemory::Read32(SIO2_RECV1);
	}

	std::uint32_t SioDriver::IStat() const
	{
		return IopMemory::Read32(SIO2_ISTAT);
	}

	void SioDriver::ClearIStat(std::uint32_t bits)
	{
		IopMemory::Write32(SIO2_ISTAT, bits);
	}

	void SioDriver::SendBytes(std::span<const std::uint8_t> bytes)
	{
		for (const std::uint8_t b : bytes)
			IopMemory::Write8(SIO2_DATAIN, b);
	}

	std::vector<std::uint8_t> SioDriver::ReadBytes(std::size_t count)
	{
		std::vector<std::uint8_t> out(count);
		for (std::uint8_t& b : out)
			b = IopMemory::Read8(SIO2_DATAOUT);
		return out;
	}

	// bytes must be a whole number of blocks, since a remainder is copied to IOP RAM but not sent,
	// and block_bytes a nonzero multiple of 4. For 256 bytes in blocks of 128 the count word is 2
	// << 16 | 32, the low half counting words.
	void SioDriver::SendDma(std::span<const std::uint8_t> bytes, std::uint32_t block_bytes)
	{
		const std::uint32_t blocks = static_cast<std::uint32_t>(bytes.size() / block_bytes);
		IopMemory::CopyToMemory(DMA_OUT_AREA, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		m_rig.StartIopDma(11, DMA_OUT_AREA, (blocks << 16) | (block_bytes / 4), DMA_TO_DEVICE);
		m_rig.RunIopUntilEvent(IOP_EVENT_SIO2_IN_DMA);
	}

	std::vector<std::uint8_t> SioDriver::ReceiveDma(std::uint32_t block_bytes, std::uint32_t blocks)
	{
		m_rig.StartIopDma(12, DMA_IN_AREA, (blocks << 16) | (block_bytes / 4), DMA_FROM_SIO2);
		m_rig.RunIopUntilEvent(IOP_EVENT_SIO2_OUT_DMA);
		std::vector<std::uint8_t> out(static_cast<std::size_t>(block_bytes) * blocks);
		IopMemory::CopyFromMemory(DMA_IN_AREA, out.data(), static_cast<std::uint32_t>(out.size()));
		return out;
	}

	std::vector<std::uint8_t> SioDriver::Transfer(std::uint32_t port, std::span<const std::uint8_t> bytes, std::size_t answer_bytes, bool dma)
	{
		m_transfers++;
		// The byte count goes in from bit 8, capped at 1023: nine bytes on port 1 give 0x0901.
		WriteSend3(0, port | (static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1023)) << 8));
		std::vector<std::uint8_t> answer;
		if (dma)
		{
			// DMA moves whole words, so 134 bytes become one block of 136, padded with zeros,
			// while SEND3 keeps the true length. The answer then has the block's length, whatever
			// answer_bytes says. The command must not be empty, as SendDma divides by the block
			// size.
			const std::uint32_t block = RoundUp4(bytes.size());
			std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
			padded.resize(block, 0);
			SendDma(padded, block);
			answer = ReceiveDma(block, 1);
		}
		else
		{
			SendBytes(bytes);
			answer = ReadBytes(answer_bytes);
		}
		WriteControl(CTRL_END_QUEUE);
		ClearIStat(1);
		return answer;
	}

	std::vector<std::uint8_t> SioDriver::CardProbe(std::uint32_t port)
	{
		const std::uint8_t bytes[] = {kCard, 0x11, 0, 0};
		// The two further bytes below are read after Transfer has ended the queue, and only when
		// all four answers are FF.
		std::vector<std::uint8_t> answer = Transfer(port, bytes, 4);
		// A card answers 00 00 2B T; an empty slot six 0xFF.
		if (std::all_of(answer.begin(), answer.end(), [](std::uint8_t b) { return b == 0xFF; }))
			for (const std::uint8_t b : ReadBytes(2))
				answer.push_back(b);
		return answer;
	}

	// Sector bytes go low first, with their XOR as check: 0x12345 gives 45 23 01 00 and check 67.
	// A bad check is XORed with 5A, here 3D, so it cannot match.
	std::vector<std::uint8_t> SioDriver::CardSetSector(std::uint32_t port, std::uint32_t sector, bool good_check)
	{
		std::uint8_t b[4];
		for (int i = 0; i < 4; i++)
			b[i] = static_cast<std::uint8_t>(sector >> (8 * i));
		const std::uint8_t check = static_cast<std::uint8_t>((b[0] ^ b[1] ^ b[2] ^ b[3]) ^ (good_check ? 0 : 0x5A));
		const std::uint8_t bytes[] = {kCard, 0x21, b[0], b[1], b[2], b[3], check, 0, 0};
		return Transfer(port, bytes, 9);
	}

	std::vector<std::uint8_t> SioDriver::CardGetSpec(std::uint32_t port)
	{
		const std::uint8_t bytes[13] = {kCard, 0x26};
		return Transfer(port, bytes, 13);
	}

	std::vector<std::uint8_t> SioDriver::CardSetTerminator(std::uint32_t port, std::uint8_t terminator)
	{
		const std::uint8_t bytes[] = {kCard, 0x27, terminator, 0, 0};
		return Transfer(port, bytes, 5);
	}

	std::vector<std::uint8_t> SioDriver::CardGetTerminator(std::uint32_t port)
	{
		const std::uint8_t bytes[] = {kCard, 0x28, 0, 0, 0};
		return Transfer(port, bytes, 5);
	}

	std::vector<std::uint8_t> SioDriver::CardRead(std::uint32_t port, std::uint8_t count, bool dma)
	{
		// The answer carries its data from index 4 with the checksum after it, so six bytes beyond
		// count hold all of that and one closing byte.
		std::vector<std::uint8_t> bytes(count + 6u, 0);
		bytes[0] = kCard;
		bytes[1] = 0x43;
		bytes[2] = count;
		return Transfer(port, bytes, bytes.size(), dma);
	}

	std::vector<std::uint8_t> SioDriver::CardWrite(std::uint32_t port, std::span<const std::uint8_t> data, bool dma)
	{
		// The count field is one byte, so data must not exceed 255 bytes.
		std::vector<std::uint8_t> bytes(data.size() + 6, 0);
		bytes[0] = kCard;
		bytes[1] = 0x42;
		bytes[2] = static_cast<std::uint8_t>(data.size());
		std::copy(data.begin(), data.end(), bytes.begin() + 3);
		return Transfer(port, bytes, bytes.size(), dma);
	}

	std::vector<std::uint8_t> SioDriver::CardErase(std::uint32_t port)
	{
		const std::uint8_t bytes[] = {kCard, 0x82, 0, 0};
		return Transfer(port, bytes, 4);
	}

	std::vector<std::uint8_t> SioDriver::Sio0Exchange(std::uint32_t port, std::span<const std::uint8_t> bytes)
	{
		m_transfers++;
		IopMemory::Write16(SIO0_CTRL, static_cast<std::uint16_t>(SIO0_CTRL_SELECT | (port ? SIO0_CTRL_PORT1 : 0)));
		std::vector<std::uint8_t> answer;
		// Byte i of the answer is read right after byte i goes out, so both have the same length;
		// the port stays selected until the last one.
		for (const std::uint8_t b : bytes)
		{
			IopMemory::Write8(SIO0_DATA, b);
			answer.push_back(IopMemory::Read8(SIO0_DATA));
		}
		IopMemory::Write16(SIO0_CTRL, 0);
		return answer;
	}

	std::vector<std::uint8_t> SioDriver::PS1Read(std::uint32_t port, std::uint16_t sector, bool over_sio2)
	{
		// The sector goes high byte first here, unlike in CardSetSector: 0x0123 puts 01 at index 4
		// and 23 at index 5.
		std::vector<std::uint8_t> bytes(140, 0);
		bytes[0] = kCard;
		bytes[1] = 0x52;
		bytes[4] = static_cast<std::uint8_t>(sector >> 8);
		bytes[5] = static_cast<std::uint8_t>(sector);
		return over_sio2 ? Transfer(port, bytes, bytes.size()) : Sio0Exchange(port, bytes);
	}

	std::vector<std::uint8_t> SioDriver::PS1Write(std::uint32_t port, std::uint16_t sector, std::span<const std::uint8_t, 128> data, bool over_sio2,
		bool good_checksum)
	{
		std::vector<std::uint8_t> bytes(138, 0);
		bytes[0] = kCard;
		bytes[1] = 0x57;
		bytes[4] = static_cast<std::uint8_t>(sector >> 8);
		bytes[5] = static_cast<std::uint8_t>(sector);
		// The checksum is the XOR of the two sector bytes and the 128 data bytes, without the
		// command. The bad one is its complement, which cannot match.
		std::uint8_t sum = bytes[4] ^ bytes[5];
		for (std::size_t i = 0; i < data.size(); i++)
		{
			bytes[6 + i] = data[i];
			sum ^= data[i];
		}
		bytes[134] = good_checksum ? sum : static_cast<std::uint8_t>(~sum);
		return over_sio2 ? Transfer(port, bytes, bytes.size()) : Sio0Exchange(port, bytes);
	}

	// ---- McdSioDevice ----

	namespace
	{
		constexpr std::size_t kLeading = 2;
		constexpr std::size_t kDataStart = 4; // after the two leading bytes and 00 2B
		constexpr std::uint8_t kChunk = 128;
		constexpr std::uint8_t kSpare = 16;

		// False for an empty slot, which answers FF, and for an answer with nothing after the
		// leading bytes.
		bool Answered(const std::vector<std::uint8_t>& answer)
		{
			return answer.size() > kLeading && answer[0] == 0x00 && answer[1] == 0x00;
		}
	} // namespace

	// Sets the sector once, then reads four chunks of 128 bytes and 16 spare ones, 528 in all,
	// relying on the card to go on where the last chunk ended. On false, out may already hold part
	// of the page.
	bool McdSioDevice::ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out)
	{
		if (!Answered(m_driver.CardSetSector(m_port, page)))
			return false;
		std::size_t at = 0;
		for (const std::uint8_t n : {kChunk, kChunk, kChunk, kChunk, kSpare})
		{
			const std::vector<std::uint8_t> answer = m_driver.CardRead(m_port, n, m_dma);
			// The size check keeps the checksum at index 4 + n within the answer; a DMA answer may
			// be longer through padding.
			if (!Answered(answer) || answer.size() < kDataStart + n + 1)
				return false;
			std::uint8_t sum = 0;
			for (std::size_t i = 0; i < n; i++)
				sum ^= out[at + i] = answer[kDataStart + i];
			if (sum != answer[kDataStart + n])
				return false;
			at += n;
		}
		return true;
	}

	// Judges each chunk by the leading answer bytes alone. A failure partway returns at once, with
	// the earlier chunks already sent.
	bool McdSioDevice::WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in)
	{
		if (!Answered(m_driver.CardSetSector(m_port, page)))
			return false;
		std::size_t at = 0;
		for (const std::uint8_t n : {kChunk, kChunk, kChunk, kChunk, kSpare})
		{
			if (!Answered(m_driver.CardWrite(m_port, in.subspan(at, n), m_dma)))
				return false;
			at += n;
		}
		return true;
	}

	bool McdSioDevice::EraseBlock(std::uint32_t block)
	{
		// The erase acts on the sector set just before, the block's first page; && keeps it from
		// being sent when that step fails.
		return Answered(m_driver.CardSetSector(m_port, block * McdPagesPerBlock)) && Answered(m_driver.CardErase(m_port));
	}
} // namespace kvex::test
