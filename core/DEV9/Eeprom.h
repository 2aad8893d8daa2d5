#pragma once

#include <cstdint>
#include <string>

// The SPEED chip's serial EEPROM: 64 words of 16 bits behind a 3-wire interface clocked through
// SPD_R_PIO_DIR and the data register at 0x2E. Its words come from eeprom.dat, mapped shared so
// that every change lands in the file, or from a built-in image when the file cannot be used.
// Words 0-2 hold the guest's MAC address, word 3 their 16-bit sum.

// Maps `path` (an existing file of at least 128 bytes, opened read-write) or falls back to the
// built-in image; resets the serial state.
void EepromOpen(const std::string& path);
// The 64 words in use (the mapping or the built-in image).
std::uint16_t* EepromWords();
bool EepromIsMapped();

void EepromWritePioDir(std::uint16_t value);
void EepromWriteData(std::uint16_t value);
std::uint16_t EepromReadData();
