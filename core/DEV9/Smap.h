#pragma once

#include <cstdint>

struct NetFrameBuffer;

// The SMAP Ethernet controller behind the SPEED chip: its registers at 0x10000100-0x100047FF, the
// 16 KiB transmit and receive buffers with their 64-entry descriptor rings, the EMAC3 MAC core
// with its PHY, and DMA 8 while SPD_R_DMA_CTRL bit 0 is set. Guest frames leave through
// NetTransmitFrame; the network receive thread and the internal-server thread put frames in with
// SmapReceiveFrame, always under the net core's receive lock.

// Register offsets within the DEV9 register image.
namespace SmapRegister
{
	inline constexpr std::uint32_t BD_MODE = 0x0102;
	inline constexpr std::uint32_t INTR_CLR = 0x0128;
	inline constexpr std::uint32_t TXFIFO_CTRL = 0x1000;
	inline constexpr std::uint32_t TXFIFO_WR_PTR = 0x1004;
	inline constexpr std::uint32_t TXFIFO_SIZE = 0x1008;
	inline constexpr std::uint32_t TXFIFO_FRAME_CNT = 0x100c;
	inline constexpr std::uint32_t TXFIFO_FRAME_INC = 0x1010;
	inline constexpr std::uint32_t RXFIFO_CTRL = 0x1030;
	inline constexpr std::uint32_t RXFIFO_RD_PTR = 0x1034;
	inline constexpr std::uint32_t RXFIFO_SIZE = 0x1038;
	inline constexpr std::uint32_t RXFIFO_FRAME_CNT = 0x103c;
	inline constexpr std::uint32_t RXFIFO_FRAME_DEC = 0x1040;
	inline constexpr std::uint32_t TXFIFO_DATA = 0x1100;
	inline constexpr std::uint32_t RXFIFO_DATA = 0x1200;
	inline constexpr std::uint32_t EMAC3_START = 0x2000;
	inline constexpr std::uint32_t EMAC3_END = 0x206f;
	inline constexpr std::uint32_t EMAC3_MODE0 = 0x2000;
	inline constexpr std::uint32_t EMAC3_TxMODE0 = 0x2008;
	inline constexpr std::uint32_t EMAC3_TxMODE1 = 0x200c;
	inline constexpr std::uint32_t EMAC3_STA_CTRL = 0x205c;
} // namespace SmapRegister

inline constexpr std::uint32_t SMAP_TX_DESCRIPTORS = 0x3000;
inline constexpr std::uint32_t SMAP_RX_DESCRIPTORS = 0x3200;
inline constexpr std::uint32_t SMAP_DESCRIPTORS_END = 0x33ff;
inline constexpr std::uint32_t SMAP_DESCRIPTOR_COUNT = 64;
inline constexpr std::uint32_t SMAP_DESCRIPTOR_BYTES = 8;
// Byte offsets of a descriptor's 16-bit fields.
inline constexpr std::uint32_t SMAP_BD_CTRL = 0;
inline constexpr std::uint32_t SMAP_BD_LENGTH = 4;
inline constexpr std::uint32_t SMAP_BD_POINTER = 6;
inline constexpr std::uint16_t SMAP_BD_TX_READY = 0x8000;
inline constexpr std::uint16_t SMAP_BD_RX_EMPTY = 0x8000;

// FIFO control bits.
inline constexpr std::uint8_t SMAP_FIFO_RESET = 1 << 0;
inline constexpr std::uint8_t SMAP_FIFO_DMA_ENABLE = 1 << 1;

// SPD_R_INTR_STAT bits the SMAP raises.
inline constexpr std::uint16_t SMAP_INTR_TX_NOT_READY = 1 << 2;
inline constexpr std::uint16_t SMAP_INTR_TX_DONE = 1 << 4;
inline constexpr std::uint16_t SMAP_INTR_RX_DONE = 1 << 5;

// The largest frame the guest may send, and the largest byte count a frame record can carry.
inline constexpr std::uint32_t SMAP_MAX_TX_FRAME = 1514;
inline constexpr std::uint32_t SMAP_MAX_RX_COUNT = 2044;

std::uint8_t SmapRead8(std::uint32_t address);
std::uint16_t SmapRead16(std::uint32_t address);
std::uint32_t SmapRead32(std::uint32_t address);
void SmapWrite8(std::uint32_t address, std::uint8_t value);
void SmapWrite16(std::uint32_t address, std::uint16_t value);
void SmapWrite32(std::uint32_t address, std::uint32_t value);

// DMA 8 into IOP memory from the receive buffer, and from IOP memory into the transmit buffer;
// each only while its FIFO control has the DMA bit, which it clears.
void SmapDmaRead(std::uint8_t* data, std::uint32_t bytes);
void SmapDmaWrite(std::uint8_t* data, std::uint32_t bytes);

// The receive path, under the net core's receive lock. rx_fifo_can_rx: fewer than 64 frames wait
// and less than 14,871 bytes of the buffer are in use. SmapHasRoomFor: a frame of `bytes` (rounded
// up to 4) fits the free space as well, so storing it overwrites nothing the guest has not read.
bool rx_fifo_can_rx();
bool SmapHasRoomFor(std::uint32_t bytes);
// Stores the frame in the next receive descriptor; false, with a message, when the descriptor is
// not empty or the byte count is past the record.
bool SmapReceiveFrame(const NetFrameBuffer& frame);

// Raises the receive interrupt the receive path left due; first thing of every DEV9 tick.
void SmapRaiseDeferredRxInterrupt();

// At DEV9init: every receive descriptor empty, with length 0; nothing due.
void SmapInit();
