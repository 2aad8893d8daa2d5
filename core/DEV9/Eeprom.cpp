#include "core/DEV9/Eeprom.h"

#include "core/DEV9/Dev9State.h"

#include "common/Logging.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace
{
	constexpr std::size_t EEPROM_BYTES = EEPROM_WORDS * sizeof(std::uint16_t);
	constexpr std::uint8_t ADDRESS_MASK = EEPROM_WORDS - 1;

	// Writes to SPD_R_PIO_DIR and the data register count only with both of these set.
	constexpr std::uint16_t PIO_SELECT = 0xc0;
	constexpr std::uint16_t PIO_DIR_MODE = 0x30;
	constexpr std::uint16_t PIO_DIR_RESTART = 0x20;
	// The one serial data line: start, opcode, address and data bits all arrive here.
	constexpr unsigned DATA_IN_SHIFT = 5;
	constexpr unsigned DATA_OUT_SHIFT = 4;

	constexpr std::uint8_t COMMAND_WRITE = 1;
	constexpr std::uint8_t COMMAND_READ = 2;

	enum EepromState : std::uint8_t
	{
		STATE_IDLE = 0,
		STATE_OPCODE_HIGH = 1,
		STATE_OPCODE_LOW = 2,
		STATE_ADDRESS_FIRST = 3,
		STATE_ADDRESS_LAST = 8,
		STATE_DATA = 9,
	};

	// The words a console without eeprom.dat starts with ("vmac01" as MAC, then its sum).
	constexpr std::array<std::uint16_t, EEPROM_WORDS> BuiltInImage()
	{
		std::array<std::uint16_t, EEPROM_WORDS> words{};
		words[0] = 0x6d76;
		words[1] = 0x6361;
		words[2] = 0x3130;
		words[3] = 0x0207;
		words[9] = 0x0010;
		words[16] = 0x1000;
		words[24] = 0x0010;
		return words;
	}

	std::array<std::uint16_t, EEPROM_WORDS> s_builtIn = BuiltInImage();
	void* s_mapping = nullptr;
	int s_descriptor = -1;

	void Unmap()
	{
		if (s_mapping)
			munmap(s_mapping, EEPROM_BYTES);
		if (s_descriptor >= 0)
			close(s_descriptor);
		s_mapping = nullptr;
		s_descriptor = -1;
	}

	// The word's bit for the counter, counting from bit 15 down.
	std::uint16_t CounterBit()
	{
		return static_cast<std::uint16_t>(1u << (15 - dev9.eepromBit));
	}

	// After bit 0 of a word the next word follows (sequential access).
	void AdvanceBit()
	{
		dev9.eepromBit++;
		if (dev9.eepromBit > 15)
		{
			dev9.eepromAddress = static_cast<std::uint8_t>((dev9.eepromAddress + 1) & ADDRESS_MASK);
			dev9.eepromBit = 0;
		}
	}
} // namespace

void EepromOpen(const std::string& path)
{
	Unmap();
	s_builtIn = BuiltInImage();
	dev9.eepromData = s_builtIn.data();
	dev9.eepromState = STATE_IDLE;

	// Existing file only: a missing eeprom.dat is no error, the built-in image serves.
	const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return;
	struct stat st = {};
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
	{
		close(fd);
		return;
	}
	// A mapping past the end of a short file faults on access; such a file is left as it is.
	if (st.st_size < static_cast<off_t>(EEPROM_BYTES))
	{
		Logging::InfoWarningPrintf("DEV9: %s holds %lld bytes, fewer than %zu: using the built-in EEPROM image",
			path.c_str(), static_cast<long long>(st.st_size), EEPROM_BYTES);
		close(fd);
		return;
	}
	void* const mapping = mmap(nullptr, EEPROM_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (mapping == MAP_FAILED)
	{
		close(fd);
		return;
	}
	s_descriptor = fd;
	s_mapping = mapping;
	dev9.eepromData = static_cast<std::uint16_t*>(mapping);
}

std::uint16_t* EepromWords()
{
	return dev9.eepromData ? dev9.eepromData : s_builtIn.data();
}

bool EepromIsMapped()
{
	return s_mapping != nullptr && dev9.eepromData == s_mapping;
}

void EepromWritePioDir(std::uint16_t value)
{
	if ((value & PIO_SELECT) != PIO_SELECT)
		return;
	if ((value & PIO_DIR_MODE) == PIO_DIR_RESTART)
		dev9.eepromState = STATE_IDLE;
}

void EepromWriteData(std::uint16_t value)
{
	if ((value & PIO_SELECT) != PIO_SELECT)
		return;
	const std::uint8_t bit = (value >> DATA_IN_SHIFT) & 1;
	switch (dev9.eepromState)
	{
		case STATE_IDLE:
			dev9.eepromState = STATE_OPCODE_HIGH;
			dev9.eepromCommand = 0;
			break;
		case STATE_OPCODE_HIGH:
			dev9.eepromCommand = static_cast<std::uint8_t>(bit << 1);
			dev9.eepromState = STATE_OPCODE_LOW;
			dev9.eepromBit = EEPROM_LEADING_ZERO;
			break;
		case STATE_OPCODE_LOW:
			dev9.eepromCommand |= bit;
			dev9.eepromState = STATE_ADDRESS_FIRST;
			break;
		case STATE_DATA:
			if (dev9.eepromCommand == COMMAND_WRITE)
			{
				// A write's data follows its address at once: no leading zero bit is due.
				if (dev9.eepromBit > 15)
					dev9.eepromBit = 0;
				std::uint16_t& word = EepromWords()[dev9.eepromAddress & ADDRESS_MASK];
				word = static_cast<std::uint16_t>((word & ~CounterBit()) | (bit ? CounterBit() : 0));
				AdvanceBit();
			}
			break;
		default:
			if (dev9.eepromState >= STATE_ADDRESS_FIRST && dev9.eepromState <= STATE_ADDRESS_LAST)
			{
				const std::uint8_t mask = static_cast<std::uint8_t>(1u << (5 - (dev9.eepromState - STATE_ADDRESS_FIRST)));
				dev9.eepromAddress = static_cast<std::uint8_t>((dev9.eepromAddress & ~mask) | (bit ? mask : 0));
				dev9.eepromState++;
			}
			else
			{
				Logging::InfoErrorPrintf("DEV9: Unknown EEPROM COMMAND");
			}
			break;
	}
}

std::uint16_t EepromReadData()
{
	if (dev9.eepromState != STATE_DATA || dev9.eepromCommand != COMMAND_READ)
		return 0;
	if (dev9.eepromBit > 15)
	{
		dev9.eepromBit = 0;
		return 0;
	}
	const std::uint16_t word = EepromWords()[dev9.eepromAddress & ADDRESS_MASK];
	const std::uint16_t value = (word & CounterBit()) ? (1u << DATA_OUT_SHIFT) : 0;
	AdvanceBit();
	return value;
}
