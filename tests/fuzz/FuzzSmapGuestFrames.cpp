// The SMAP's frame paths over sequences of any content: descriptor tables, pointer registers and
// buffer contents written by the guest, followed by TxMODE0 writes that hand frames to a recording
// back end; frames of 0 to 2,044 bytes (and counts past the record) into the receive path as the
// receive thread puts them there, read back by the data port and SMAP DMA, descriptors freed or
// not, FIFO resets and swap mode in between. No frame may reach the back end above 1,514 bytes,
// and no copy may leave the 16 KiB buffers or the frame record.
//
// Input: records of 8 bytes: kind, selector, a 16-bit offset, a 32-bit value.
#include "core/Config/OlvixConfig.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/DEV9/Smap.h"
#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/NetCore.h"
#include "core/DEV9/net/packets/NetFrameBuffer.h"
#include "core/Memory/EmulatorMemory.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace
{
	constexpr std::size_t RECORD = 8;
	constexpr std::uint32_t BASE = 0x10000000;
	constexpr std::uint32_t POINTER_REGISTERS[] = {SmapRegister::TXFIFO_WR_PTR, SmapRegister::RXFIFO_RD_PTR,
		SmapRegister::EMAC3_TxMODE1, SmapRegister::EMAC3_MODE0, SmapRegister::EMAC3_STA_CTRL, SmapRegister::INTR_CLR};
	constexpr std::uint32_t BYTE_REGISTERS[] = {SmapRegister::BD_MODE, SmapRegister::TXFIFO_CTRL, SmapRegister::TXFIFO_FRAME_INC,
		SmapRegister::RXFIFO_CTRL, SmapRegister::RXFIFO_FRAME_DEC};

	// Records what the guest sends; its recv waits until close, so the receive thread stays idle
	// and the input alone decides what reaches the receive ring.
	class RecordingAdapter final : public NetAdapter
	{
	public:
		bool recvWaits() override { return true; }
		bool isReady() override { return true; }
		bool recv(NetFrameBuffer*) override
		{
			std::unique_lock lock(m_lock);
			m_signal.wait(lock, [this] { return m_closed; });
			return false;
		}
		bool send(NetFrameBuffer* frame) override
		{
			if (frame->size > SMAP_MAX_TX_FRAME)
			{
				std::fprintf(stderr, "a frame of %u bytes reached the back end\n", static_cast<unsigned>(frame->size));
				std::abort();
			}
			sent++;
			return true;
		}
		void applySettings() override {}
		void close() override
		{
			{
				std::lock_guard lock(m_lock);
				m_closed = true;
			}
			m_signal.notify_all();
		}

		std::size_t sent = 0;

	private:
		std::mutex m_lock;
		std::condition_variable m_signal;
		bool m_closed = false;
	};

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_smap_guest_frames: the host memory could not be reserved\n");
			std::abort();
		}
		Dev9SetFileFolder("/nonexistent/kvex-fuzz-smap");
		SetNetAdapterFactory([](int) { return std::make_unique<RecordingAdapter>(); });
		CurrentConfig.DEV9.EthEnable = true;
		CurrentConfig.DEV9.EthApi = 4;
		DEV9init();
		// One back end for the whole run; its receive thread sits in recv until the end.
		NetStart();
		std::atexit([] { NetStop(); });
		return true;
	}

	void ReceiveFrame(std::uint32_t size, std::uint8_t seed)
	{
		NetFrameBuffer frame;
		frame.size = size;
		for (int i = 0; i < NetFrameBuffer::Capacity; i++)
			frame.bytes[i] = static_cast<std::uint8_t>(seed + i);
		std::lock_guard lock(NetReceiveLock());
		// As the receive thread does: only what fits, or what the path refuses.
		if (size > SMAP_MAX_RX_COUNT || SmapHasRoomFor(size))
			SmapReceiveFrame(frame);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool initialised = Initialise();
	(void)initialised;
	CurrentConfig.DEV9.EthEnable = true;
	CurrentConfig.DEV9.HddEnable = false;
	DEV9init();

	std::vector<std::uint8_t> dma(4096);
	for (std::size_t at = 0; at + RECORD <= size; at += RECORD)
	{
		const std::uint8_t kind = data[at];
		const std::uint8_t selector = data[at + 1];
		const std::uint16_t offset = static_cast<std::uint16_t>(data[at + 2] | (data[at + 3] << 8));
		std::uint32_t value = 0;
		for (int i = 0; i < 4; i++)
			value |= static_cast<std::uint32_t>(data[at + 4 + i]) << (8 * i);

		switch (kind % 8)
		{
			case 0: // a word of either descriptor ring
				Dev9WriteRegister16(BASE + SMAP_TX_DESCRIPTORS + ((offset % 0x400) & ~1u), static_cast<std::uint16_t>(value));
				break;
			case 1: // transmit data, through the port or SMAP DMA
				if (selector & 1)
				{
					Dev9WriteRegister32(BASE + SmapRegister::TXFIFO_DATA, value);
				}
				else
				{
					for (std::size_t i = 0; i < dma.size(); i++)
						dma[i] = static_cast<std::uint8_t>(value + i);
					Dev9WriteRegister8(BASE + SmapRegister::TXFIFO_CTRL, 2);
					SmapDmaWrite(dma.data(), offset % (dma.size() + 1));
				}
				break;
			case 2:
				Dev9WriteRegister16(BASE + POINTER_REGISTERS[selector % std::size(POINTER_REGISTERS)], offset);
				if (selector & 0x80)
					Dev9WriteRegister16(BASE + POINTER_REGISTERS[selector % std::size(POINTER_REGISTERS)] + 2,
						static_cast<std::uint16_t>(value));
				break;
			case 3: // TxMODE0: sends what is READY
				Dev9WriteRegister16(BASE + SmapRegister::EMAC3_TxMODE0, static_cast<std::uint16_t>(value >> 16));
				Dev9WriteRegister16(BASE + SmapRegister::EMAC3_TxMODE0 + 2, static_cast<std::uint16_t>(value));
				break;
			case 4: // a received frame, mostly within the record
				ReceiveFrame((selector & 0x80) ? value : value % (SMAP_MAX_RX_COUNT + 1), selector);
				break;
			case 5: // the guest reads: the data port or SMAP DMA
				if (selector & 1)
				{
					(void)Dev9ReadRegister32(BASE + SmapRegister::RXFIFO_DATA);
				}
				else
				{
					Dev9WriteRegister8(BASE + SmapRegister::RXFIFO_CTRL, 2);
					SmapDmaRead(dma.data(), offset % (dma.size() + 1));
				}
				break;
			case 6:
				Dev9WriteRegister8(BASE + BYTE_REGISTERS[selector % std::size(BYTE_REGISTERS)], static_cast<std::uint8_t>(value));
				break;
			default: // 16 and 32-bit reads anywhere in the window, and the tick
				(void)Dev9ReadRegister16(BASE + 0x100 + offset % 0x4700);
				(void)Dev9ReadRegister32(BASE + 0x100 + offset % 0x4700);
				Dev9RunAsyncWork(0);
				break;
		}
	}
	DEV9shutdown();
	return 0;
}
