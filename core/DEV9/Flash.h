#pragma once

#include <cstdint>
#include <span>
#include <string>

// The expansion bay's 8 MiB NAND flash: 16,384 pages of 512 data and 16 spare bytes behind five
// registers at 0x10004800-0x1000481F (DATA, CMD, ADDR, CTRL, ID, four bytes apart). Its contents
// come from flash.dat at reset and then live in memory only: programming never writes the file.
// The spare area a reader sees is always the freshly computed ECC followed by four zero bytes.

inline constexpr std::uint32_t FLASH_PAGE_DATA = 512;
inline constexpr std::uint32_t FLASH_PAGE_SIZE = 528;
inline constexpr std::uint32_t FLASH_PAGES = 16384;
inline constexpr std::uint32_t FLASH_SIZE = FLASH_PAGES * FLASH_PAGE_SIZE;

// `length` is 1, 2 or 4 bytes.
std::uint32_t FlashReadRegister(std::uint32_t address, int length);
void FlashWriteRegister(std::uint32_t address, std::uint32_t value, int length);
// Reset: the chip ready and erased page register, the array reloaded from `path`.
void FlashReset(const std::string& path);
// Recomputes the spare area of the page register.
void FlashComputeEcc();

// For tests: the whole array (page p at p x 528) and the page register.
std::span<std::uint8_t, FLASH_SIZE> FlashData();
std::span<std::uint8_t, FLASH_PAGE_SIZE> FlashPageBuffer();
