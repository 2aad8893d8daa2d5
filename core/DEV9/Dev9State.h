#pragma once

#include "core/DEV9/AtaDevice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

// The SPEED chip's state, shared by the DEV9 units (routing, SPEED registers, FIFO, EEPROM, SMAP).
// Not for code outside core/DEV9.

// Guest addresses of the window, and the SPEED registers with behaviour of their own (offsets
// from the window's base).
namespace Dev9Address
{
	inline constexpr std::uint32_t BASE = 0x10000000;
	inline constexpr std::uint32_t ATA_START = 0x10000040;
	inline constexpr std::uint32_t ATA_END = 0x1000005f;
	inline constexpr std::uint32_t SPEED_END = 0x100000ff;
	inline constexpr std::uint32_t SMAP_START = 0x10000100;
	inline constexpr std::uint32_t SMAP_END = 0x100047ff;
	inline constexpr std::uint32_t FLASH_START = 0x10004800;
	inline constexpr std::uint32_t FLASH_END = 0x1000481f;
	// A fixed answer the IOP's hardware page 1 forwards here.
	inline constexpr std::uint32_t PORT_146E = 0x1f80146e;
	inline constexpr std::uint16_t PORT_146E_VALUE = 0x32;
} // namespace Dev9Address

namespace SpeedRegister
{
	inline constexpr std::uint32_t ZERO = 0x00;
	inline constexpr std::uint32_t REVISION = 0x02;
	inline constexpr std::uint32_t CAPABILITIES = 0x04;
	inline constexpr std::uint32_t R_0E = 0x0e;
	inline constexpr std::uint32_t R_20 = 0x20;
	inline constexpr std::uint32_t DMA_CTRL = 0x24;
	inline constexpr std::uint32_t INTR_STAT = 0x28;
	inline constexpr std::uint32_t INTR_MASK = 0x2a;
	inline constexpr std::uint32_t PIO_DIR = 0x2c;
	inline constexpr std::uint32_t PIO_DATA = 0x2e;
	inline constexpr std::uint32_t XFR_CTRL = 0x32;
	inline constexpr std::uint32_t DBUF_STAT = 0x38;
	inline constexpr std::uint32_t IF_CTRL = 0x64;
	inline constexpr std::uint32_t PIO_MODE = 0x70;
	inline constexpr std::uint32_t MDMA_MODE = 0x72;
	inline constexpr std::uint32_t UDMA_MODE = 0x74;
} // namespace SpeedRegister

// SPD_R_INTR_STAT bits this chip drives itself.
inline constexpr std::uint16_t SPD_INTR_ATA = 1 << 0;
inline constexpr std::uint16_t SPD_INTR_FIFO_DATA = 1 << 1;
inline constexpr std::uint16_t SPD_INTR_FIFO_EMPTY = 1 << 14;
inline constexpr std::uint16_t SPD_INTR_FIFO_FULL = 1 << 15;

// SPD_R_XFR_CTRL, IF_CTRL and SPD_R_DMA_CTRL bits.
inline constexpr std::uint16_t SPD_XFR_WRITE = 1 << 0; // host to drive
inline constexpr std::uint16_t SPD_XFR_DMAEN = 1 << 7;
inline constexpr std::uint16_t SPD_IF_READ = 1 << 1;
inline constexpr std::uint16_t SPD_IF_DMA_ENABLE = 1 << 2;
inline constexpr std::uint16_t SPD_IF_ATA_RUN = 1 << 6; // clear: the ATA device held in reset
inline constexpr std::uint16_t SPD_IF_ATA_RESET = 1 << 7;
inline constexpr std::uint16_t SPD_DMA_TO_SMAP = 1 << 0;

inline constexpr std::int32_t DEV9_FIFO_SIZE = 8192;
inline constexpr std::size_t DEV9_IMAGE_SIZE = 0x10000;
inline constexpr std::size_t EEPROM_WORDS = 64;
inline constexpr std::size_t SMAP_BUFFER_SIZE = 16384;
inline constexpr std::size_t SMAP_PHY_REGISTERS = 32;

// The SMAP's state beside its registers in the image. The receive thread writes the receive
// buffer, the receive write pointer and the receive index (Smap.cpp says under which locks).
struct SmapState
{
	std::array<std::uint8_t, SMAP_BUFFER_SIZE> txBuffer;
	std::array<std::uint8_t, SMAP_BUFFER_SIZE> rxBuffer;
	std::uint16_t txReadPointer;
	// Kept below SMAP_BUFFER_SIZE.
	std::uint16_t rxWritePointer;
	// 0-63: the next descriptor to send / to fill.
	std::uint32_t txIndex;
	std::uint32_t rxIndex;
	// SMAP_R_BD_MODE bit 0: descriptor words byte-swapped on 16-bit guest accesses.
	bool swapMode;
	std::array<std::uint16_t, SMAP_PHY_REGISTERS> phy;
};

struct Dev9State
{
	std::unique_ptr<AtaDevice> ata;
	// Indexed by the low 16 bits of the guest address: the SMAP registers and descriptor rings, and
	// the last value written to any register without a field of its own.
	std::array<std::uint8_t, DEV9_IMAGE_SIZE> image;

	std::uint8_t eepromState;
	std::uint8_t eepromCommand;
	std::uint8_t eepromAddress;
	// 0-15 within the current word; EEPROM_LEADING_ZERO while a read's leading zero bit is due.
	std::uint8_t eepromBit;
	std::uint16_t* eepromData;

	std::uint16_t intrStat;
	std::uint16_t intrMask;
	std::uint16_t dmaCtrl;
	std::uint16_t xfrCtrl;
	std::uint16_t ifCtrl;
	std::uint16_t pioMode;
	std::uint16_t mdmaMode;
	std::uint16_t udmaMode;

	// Running byte counts: the ring index of a count is count mod 8192, the fill write - read.
	std::int32_t fifoReadCount;
	std::int32_t fifoWriteCount;
	std::array<std::uint8_t, DEV9_FIFO_SIZE> fifo;

	// A DMA 8 request that goes through the FIFO, in IOP RAM; null when none.
	std::uint8_t* dma8Buffer;
	std::int32_t dma8Position;
	std::int32_t dma8Size;

	SmapState smap;
};

extern Dev9State dev9;
// Set by DEV9open, cleared by DEV9close.
extern bool Dev9IsOpen;

inline constexpr std::uint8_t EEPROM_LEADING_ZERO = 0xff;

// While neither the Ethernet nor the hard disk is enabled, the window reads 0 and takes nothing.
bool Dev9DeviceEnabled();
// True when the test-only entry hook is installed and has taken this DMA 8 call.
bool Dev9EntryHookTakes(std::string_view name, std::uint8_t* data, std::uint32_t bytes);

// The register image, read and written byte by byte so that any address of the window stays inside.
std::uint16_t Dev9ImageRead16(std::uint32_t address);
std::uint32_t Dev9ImageRead32(std::uint32_t address);
void Dev9ImageWrite16(std::uint32_t address, std::uint16_t value);
void Dev9ImageWrite32(std::uint32_t address, std::uint32_t value);

// SPEED registers (Speed.cpp); width 8 or 16.
std::uint16_t SpeedReadRegister(std::uint32_t address, int width);
void SpeedWriteRegister(std::uint32_t address, std::uint16_t value, int width);

// FIFO and DMA 8 (Dev9Fifo.cpp).
void Dev9UpdateFifoStatus();
void Dev9FifoTransfer();
std::uint16_t Dev9ReadFifoStatus();
void Dev9WriteFifoStatus(std::uint16_t value);
