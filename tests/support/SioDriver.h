#pragma once

#include "IopDeviceRig.h"
#include "McdImage.h"

#include <cstdint>
#include <span>
#include <vector>

// Plays the IOP's side of the serial ports through the real register pages of an IopDeviceRig:
// SIO2 queue entries, CTRL, byte transfers through the data ports or DMA 11/12 blocks over IOP
// RAM, RECV1 and ISTAT; SIO0 through its data, status and control registers. On top of that the
// memory-card commands a console's card driver sends.
namespace kvex::test
{
	class SioDriver
	{
	public:
		explicit SioDriver(IopDeviceRig& rig) : m_rig(rig) {}

		// SIO2 registers.
		void WriteSend3(std::uint32_t index, std::uint32_t value);
		void WriteControl(std::uint32_t value);
		std::uint32_t Recv1() const;
		std::uint32_t IStat() const;
		void ClearIStat(std::uint32_t bits);
		// Bytes through DATAIN; answers through DATAOUT.
		void SendBytes(std::span<const std::uint8_t> bytes);
		std::vector<std::uint8_t> ReadBytes(std::size_t count);
		// DMA 11 blocks of `block_bytes` (a multiple of 4) from IOP RAM; DMA 12 blocks back.
		void SendDma(std::span<const std::uint8_t> bytes, std::uint32_t block_bytes);
		std::vector<std::uint8_t> ReceiveDma(std::uint32_t block_bytes, std::uint32_t blocks);

		// A one-entry queue on `port` carrying `bytes`, ended by CTRL and its interrupt cleared;
		// returns `answer_bytes` answer bytes. With `dma` the transfer goes as one DMA block of
		// its length rounded up to 4 bytes, and the whole padded block is read back.
		std::vector<std::uint8_t> Transfer(std::uint32_t port, std::span<const std::uint8_t> bytes, std::size_t answer_bytes, bool dma = false);

		// PS2 memory-card commands (device byte 0x81) on a port; each gives the whole answer, the
		// two leading bytes included.
		std::vector<std::uint8_t> CardProbe(std::uint32_t port);
		std::vector<std::uint8_t> CardSetSector(std::uint32_t port, std::uint32_t sector, bool good_check = true);
		std::vector<std::uint8_t> CardGetSpec(std::uint32_t port);
		std::vector<std::uint8_t> CardSetTerminator(std::uint32_t port, std::uint8_t terminator);
		std::vector<std::uint8_t> CardGetTerminator(std::uint32_t port);
		// Read n bytes at the card's address: (data, xor byte, terminator) answer after 00 2B.
		std::vector<std::uint8_t> CardRead(std::uint32_t port, std::uint8_t count, bool dma = false);
		std::vector<std::uint8_t> CardWrite(std::uint32_t port, std::span<const std::uint8_t> data, bool dma = false);
		std::vector<std::uint8_t> CardErase(std::uint32_t port);

		// PS1 card commands, one byte at a time. Over SIO0 the bytes go through the data register
		// with the port selected in CTRL; over SIO2 as one transfer. Both give one answer per byte
		// sent (device and command byte included).
		std::vector<std::uint8_t> Sio0Exchange(std::uint32_t port, std::span<const std::uint8_t> bytes);
		std::vector<std::uint8_t> PS1Read(std::uint32_t port, std::uint16_t sector, bool over_sio2);
		std::vector<std::uint8_t> PS1Write(std::uint32_t port, std::uint16_t sector, std::span<const std::uint8_t, 128> data, bool over_sio2,
			bool good_checksum = true);

		// Transfers and their bytes sent since construction.
		std::uint64_t Transfers() const { return m_transfers; }

	private:
		IopDeviceRig& m_rig;
		std::uint64_t m_transfers = 0;
	};

	// The pages of a card behind a port, through the card commands: set-sector, then 128-byte
	// reads or writes and the 16 spare bytes; erases by set-sector and the erase command.
	class McdSioDevice final : public McdPageDevice
	{
	public:
		McdSioDevice(SioDriver& driver, std::uint32_t port, bool dma) : m_driver(driver), m_port(port), m_dma(dma) {}

		bool ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out) override;
		bool WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in) override;
		bool EraseBlock(std::uint32_t block) override;

	private:
		SioDriver& m_driver;
		std::uint32_t m_port;
		bool m_dma;
	};
} // namespace kvex::test
