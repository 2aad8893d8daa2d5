/*
 * Holds compile-time values alone, with no state and no functions. The command codes are the case
 * labels of AtaDevice::ExecuteCommand, and the handlers combine the status and error bits by mask
 * in the device's registers. The size limits cap the sector counts that IDENTIFY DEVICE reports.
 * As inline constants they can be included by several sources without clashing definitions.
 */
#pragma once

#include <cstdint>

// The ATA task file's addresses and bits, shared by the ATA device's sources. Not for code outside
// core/DEV9.
namespace AtaRegister
{
	inline constexpr std::uint32_t DATA = 0x10000040;
	// One address, two registers: a read gives the error bits, a write sets the features.
	// STATUS_COMMAND is shared in the same way.
	inline constexpr std::uint32_t ERROR_FEATURES = 0x10000042;
	inline constexpr std::uint32_t SECTOR_COUNT = 0x10000044;
	inline constexpr std::uint32_t LBA_LOW = 0x10000046;
	inline constexpr std::uint32_t LBA_MID = 0x10000048;
	inline constexpr std::uint32_t LBA_HIGH = 0x1000004a;
	inline constexpr std::uint32_t DEVICE = 0x1000004c;
	inline constexpr std::uint32_t STATUS_COMMAND = 0x1000004e;
	inline constexpr std::uint32_t CONTROL = 0x1000005c;
} // namespace AtaRegister

namespace AtaStatus
{
	// While BSY or DRQ is set, RunAsyncWork leaves the device alone unless a completion is
	// pending.
	inline constexpr std::uint8_t BSY = 0x80;
	inline constexpr std::uint8_t DRDY = 0x40;
	inline constexpr std::uint8_t DF = 0x20;
	inline constexpr std::uint8_t DSC = 0x10;
	inline constexpr std::uint8_t DRQ = 0x08;
	inline constexpr std::uint8_t CORR = 0x04;
	inline constexpr std::uint8_t IDX = 0x02;
	inline constexpr std::uint8_t ERR = 0x01;
} // namespace AtaStatus

namespace AtaError
{
	inline constexpr std::uint8_t ABRT = 0x04;
	inline constexpr std::uint8_t IDNF = 0x10;
	// READ VERIFY SECTORS outside the image.
	inline constexpr std::uint8_t VERIFY_RANGE = 0x02;
	// The reset signature's "diagnostic passed".
	inline constexpr std::uint8_t DIAGNOSTIC_PASSED = 0x01;
} // namespace AtaError

namespace AtaCommand
{
	// As wide as the command register: a value such as 0x01ec does not match 0xec and ends in
	// CmdUnknown.
	inline constexpr std::uint16_t NOP = 0x00;
	inline constexpr std::uint16_t RECALIBRATE = 0x10;
	inline constexpr std::uint16_t READ_SECTORS = 0x20;
	inline constexpr std::uint16_t READ_SECTORS_EXT = 0x24;
	inline constexpr std::uint16_t READ_DMA_EXT = 0x25;
	inline constexpr std::uint16_t READ_MULTIPLE_EXT = 0x29;
	inline constexpr std::uint16_t WRITE_DMA_EXT = 0x35;
	inline constexpr std::uint16_t READ_VERIFY_SECTORS = 0x40;
	inline constexpr std::uint16_t READ_VERIFY_SECTORS_EXT = 0x42;
	inline constexpr std::uint16_t SEEK = 0x70;
	inline constexpr std::uint16_t EXECUTE_DEVICE_DIAGNOSTIC = 0x90;
	inline constexpr std::uint16_t INITIALIZE_DEVICE_PARAMETERS = 0x91;
	inline constexpr std::uint16_t SMART = 0xb0;
	inline constexpr std::uint16_t READ_MULTIPLE = 0xc4;
	inline constexpr std::uint16_t SET_MULTIPLE_MODE = 0xc6;
	inline constexpr std::uint16_t READ_DMA = 0xc8;
	inline constexpr std::uint16_t WRITE_DMA = 0xca;
	inline constexpr std::uint16_t IDLE_IMMEDIATE = 0xe1;
	inline constexpr std::uint16_t IDLE = 0xe3;
	inline constexpr std::uint16_t FLUSH_CACHE = 0xe7;
	inline constexpr std::uint16_t FLUSH_CACHE_EXT = 0xea;
	inline constexpr std::uint16_t IDENTIFY_DEVICE = 0xec;
	inline constexpr std::uint16_t SET_FEATURES = 0xef;
} // namespace AtaCommand

// ATA_R_CONTROL bits.
inline constexpr std::uint16_t ATA_CONTROL_NIEN = 1 << 1;
inline constexpr std::uint16_t ATA_CONTROL_SRST = 1 << 2;
// By the standard, selects the earlier written bytes of a 48-bit address when the registers are
// read back.
inline constexpr std::uint16_t ATA_CONTROL_HOB = 1 << 7;

// Device register bits.
inline constexpr std::uint8_t ATA_DEVICE_DRIVE_ONE = 1 << 4;
// Set for LBA addressing, clear for cylinder, head and sector.
inline constexpr std::uint8_t ATA_DEVICE_LBA = 1 << 6;

inline constexpr std::uint32_t ATA_SECTOR_SIZE = 512;
// Images above this many bytes (more than 0x0FFFFFFF sectors) take the 48-bit commands.
inline constexpr std::uint64_t ATA_LBA28_BYTES = 0x1FFFFFFE00ull;
// The same limit in sectors: 0x0FFFFFFF * 512 = 0x1FFFFFFE00 bytes.
inline constexpr std::uint64_t ATA_LBA28_MAX_SECTORS = 0x0FFFFFFF;
inline constexpr std::uint64_t ATA_LBA48_MAX_SECTORS = 0xFFFFFFFFFFFFull;
