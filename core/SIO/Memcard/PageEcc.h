#pragma once

#include <array>
#include <cstdint>
#include <span>

// The 16 spare bytes a card computes for a 512-byte page: three ECC bytes for each 128-byte
// quarter, then four 0xFF.
std::array<std::uint8_t, 16> MemcardPageEcc(std::span<const std::uint8_t, 512> page);
// The three ECC bytes of one 128-byte quarter.
void MemcardQuarterEcc(std::span<const std::uint8_t, 128> quarter, std::uint8_t out[3]);
