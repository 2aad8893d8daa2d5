#pragma once

#include "Dev9TestFixture.h"
#include "ScriptedNetAdapter.h"

#include "core/DEV9/Smap.h"
#include "core/DEV9/net/NetCore.h"
#include "core/IOP/R3000A.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The SMAP tests' guest: registers by offset through the DEV9 routing, descriptors, the transmit
// buffer filled through the data port, and received frames read back as a driver does (descriptor,
// read pointer, SMAP DMA, descriptor freed, frame count lowered). Ethernet is on and "EthApi" is 4,
// so that NetStart finds the scripted back end a test installs.
namespace kvex::test
{
	class SmapTest : public Dev9Test
	{
	protected:
		using Bytes = std::vector<std::uint8_t>;

		void SetUp() override
		{
			Dev9Test::SetUp();
			CurrentConfig.DEV9.EthEnable = true;
			CurrentConfig.DEV9.EthApi = 4;
		}

		static std::uint8_t R8(std::uint32_t offset) { return Dev9ReadRegister8(DEV9_BASE + offset); }
		static std::uint16_t R16(std::uint32_t offset) { return Dev9ReadRegister16(DEV9_BASE + offset); }
		static std::uint32_t R32(std::uint32_t offset) { return Dev9ReadRegister32(DEV9_BASE + offset); }
		static void W8(std::uint32_t offset, std::uint8_t value) { Dev9WriteRegister8(DEV9_BASE + offset, value); }
		static void W16(std::uint32_t offset, std::uint16_t value) { Dev9WriteRegister16(DEV9_BASE + offset, value); }
		static void W32(std::uint32_t offset, std::uint32_t value) { Dev9WriteRegister32(DEV9_BASE + offset, value); }

		static std::uint32_t TxDescriptor(std::uint32_t index) { return SMAP_TX_DESCRIPTORS + index * SMAP_DESCRIPTOR_BYTES; }
		static std::uint32_t RxDescriptor(std::uint32_t index) { return SMAP_RX_DESCRIPTORS + index * SMAP_DESCRIPTOR_BYTES; }

		static void SetTxDescriptor(std::uint32_t index, std::uint16_t control, std::uint16_t length, std::uint16_t pointer)
		{
			W16(TxDescriptor(index) + SMAP_BD_LENGTH, length);
			W16(TxDescriptor(index) + SMAP_BD_POINTER, pointer);
			W16(TxDescriptor(index) + SMAP_BD_CTRL, control);
		}

		// Through the data port from a byte offset of the transmit buffer, padded to whole words.
		static void FillTxBuffer(std::uint16_t offset, const Bytes& bytes)
		{
			W16(SmapRegister::TXFIFO_WR_PTR, offset);
			for (std::size_t i = 0; i < bytes.size(); i += 4)
			{
				std::uint32_t word = 0;
				for (std::size_t b = 0; b < 4 && i + b < bytes.size(); b++)
					word |= static_cast<std::uint32_t>(bytes[i + b]) << (8 * b);
				W32(SmapRegister::TXFIFO_DATA, word);
			}
		}

		// A frame queued in descriptor `index` from buffer offset `offset`.
		static void QueueTxFrame(std::uint32_t index, std::uint16_t offset, const Bytes& bytes)
		{
			FillTxBuffer(offset, bytes);
			SetTxDescriptor(index, SMAP_BD_TX_READY, static_cast<std::uint16_t>(bytes.size()), static_cast<std::uint16_t>(0x1000 + offset));
			W8(SmapRegister::TXFIFO_FRAME_INC, 0);
		}

		// A TxMODE0 write as the driver makes it, halves high first, with GNP set.
		static void StartTransmit()
		{
			W16(SmapRegister::EMAC3_TxMODE0, 0x8000);
			W16(SmapRegister::EMAC3_TxMODE0 + 2, 0);
		}

		static Bytes Pattern(std::size_t size, std::uint8_t seed)
		{
			Bytes bytes(size);
			for (std::size_t i = 0; i < size; i++)
				bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
			return bytes;
		}

		// A frame no internal server takes: an EtherType of its own.
		static Bytes RawFrame(std::size_t size, std::uint8_t seed)
		{
			Bytes bytes = Pattern(size, seed);
			const std::uint8_t header[14] = {0x00, 0x04, 0x1f, 0x82, 0x30, 0x31, 0x02, 0, 0, 0, 0, 1, 0x88, 0xb5};
			std::copy(std::begin(header), std::end(header), bytes.begin());
			return bytes;
		}

		static std::uint8_t RxFrameCount()
		{
			std::lock_guard lock(NetReceiveLock());
			return R8(SmapRegister::RXFIFO_FRAME_CNT);
		}

		// The next received frame as the driver takes it, or nothing when the descriptor is empty.
		std::optional<Bytes> TakeRxFrame()
		{
			const std::uint32_t descriptor = RxDescriptor(m_guestRxIndex);
			if (R16(descriptor + SMAP_BD_CTRL) & SMAP_BD_RX_EMPTY)
				return std::nullopt;
			const std::uint16_t length = R16(descriptor + SMAP_BD_LENGTH);
			const std::uint16_t pointer = R16(descriptor + SMAP_BD_POINTER);
			W16(SmapRegister::RXFIFO_RD_PTR, static_cast<std::uint16_t>(pointer & 0x3fff));
			W8(SmapRegister::RXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
			Bytes bytes((length + 3u) & ~3u);
			SmapDmaRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
			bytes.resize(length);
			W16(descriptor + SMAP_BD_CTRL, SMAP_BD_RX_EMPTY);
			W8(SmapRegister::RXFIFO_FRAME_DEC, 1);
			m_guestRxIndex = (m_guestRxIndex + 1) % SMAP_DESCRIPTOR_COUNT;
			return bytes;
		}

		// Waits (bounded) until a frame arrives and takes it.
		std::optional<Bytes> WaitRxFrame(std::chrono::milliseconds limit = std::chrono::seconds(10))
		{
			const auto deadline = std::chrono::steady_clock::now() + limit;
			while (std::chrono::steady_clock::now() < deadline)
			{
				if (std::optional<Bytes> frame = TakeRxFrame())
					return frame;
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			}
			return std::nullopt;
		}

		// Waits (bounded) until the condition holds.
		template <typename Condition>
		static bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
		{
			const auto deadline = std::chrono::steady_clock::now() + limit;
			while (!condition())
			{
				if (std::chrono::steady_clock::now() >= deadline)
					return false;
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			}
			return true;
		}

		std::uint32_t m_guestRxIndex = 0;
	};
} // namespace kvex::test
