/*
 * Plays the register side of a NAND chip on top of an in-memory array. A write to the command
 * register picks the mode, address writes then build a linear data address, and the final address
 * byte of a read command copies that page into the page register. Data accesses move a byte
 * counter through this register; programming copies it back into the array. This state is shared
 * through s_flash and s_data without a lock. FlashReset has to run first: control starts at 0, so
 * the ready bit is down and commands other than GETSTATUS and RESET are ignored.
 */
#include "core/DEV9/Flash.h"

#include "core/DEV9/Dev9.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/NandPageEcc.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
	// The low five bits pick the register, so the set repeats every 32 bytes: 0x10004808 & 0x1f
	// gives 0x08, REG_ADDR.
	constexpr std::uint32_t REGISTER_MASK = 0x1f;
	enum FlashRegister : std::uint32_t
	{
		REG_DATA = 0x00,
		REG_CMD = 0x04,
		REG_ADDR = 0x08,
		REG_CTRL = 0x0c,
		REG_ID = 0x14,
	};

	// Signed, so that CMD_NONE can be -1 and match no name in CommandName.
	enum FlashCommand : std::int32_t
	{
		CMD_NONE = -1,
		CMD_READ1 = 0x00,
		CMD_READ2 = 0x01,
		CMD_READ3 = 0x50,
		CMD_ERASEBLOCK = 0x60,
		CMD_GETSTATUS = 0x70,
		CMD_WRITEDATA = 0x80,
		CMD_READID = 0x90,
		CMD_PROGRAMPAGE = 0x10,
		CMD_ERASECONFIRM = 0xd0,
		CMD_RESET = 0xff,
	};

	constexpr std::uint32_t CTRL_READY = 1 << 0;
	constexpr std::uint32_t CTRL_WRITE_ENABLE = 1 << 7;
	constexpr std::uint32_t CTRL_READ_ENABLE = 1 << 11;
	constexpr std::uint32_t CTRL_SKIP_SPARE = 1 << 12;

	constexpr std::uint32_t STATUS_BASE = 0x80;
	constexpr std::uint32_t STATUS_READY = 0x40;
	constexpr std::uint32_t DEVICE_CODE = 0xe6;

	// Address bytes: more follow while bit 8 of the written value is set.
	constexpr std::uint32_t ADDR_MORE = 1 << 8;
	// Four bytes at most go into the address: the fourth is shifted by 8 * 3 + 1 = 25, while a
	// fifth would need a shift of 33, which is undefined for a 32-bit value.
	constexpr std::uint32_t ADDR_BYTE_LIMIT = 4;
	// Addresses count data bytes without the spare areas: 16384 pages x 512 = 0x800000, less one.
	constexpr std::uint32_t ADDRESS_WRAP = 0x7fffff;
	constexpr std::uint32_t COLUMN_BITS = 9;
	constexpr std::uint32_t PAGES_PER_BLOCK_BITS = 4;

	constexpr std::uint32_t READ2_COLUMN = 256;
	constexpr std::uint32_t SPARE_START = FLASH_PAGE_DATA;

	struct FlashState
	{
		std::uint8_t pageBuffer[FLASH_PAGE_SIZE];
		// Position of the next byte in pageBuffer, 0 to 527 between accesses.
		std::uint32_t counter = 0;
		std::uint32_t address = 0;
		// Index of the next address byte, which decides its shift in WriteAddress.
		std::uint32_t addressBytes = 0;
		std::uint32_t control = 0;
		bool idEnable = false;
		// The last accepted command; a refused one leaves it unchanged.
		std::int32_t command = CMD_NONE;
	};

	FlashState s_flash;
	// Allocated on first use: 8.25 MiB a process without DEV9 never needs.
	std::unique_ptr<std::uint8_t[]> s_data;

	// The new array is zero-filled, not erased; FlashReset gives it its 0xff bytes or the file's
	// content.
	std::uint8_t* Data()
	{
		if (!s_data)
			s_data = std::make_unique<std::uint8_t[]>(FLASH_SIZE);
		return s_data.get();
	}

	int Bits(int length)
	{
		return length * 8;
	}

	const char* CommandName(std::int32_t command)
	{
		switch (command)
		{
			case CMD_READ1: return "READ1";
			case CMD_READ2: return "READ2";
			case CMD_READ3: return "READ3";
			case CMD_ERASEBLOCK: return "ERASEBLOCK";
			case CMD_GETSTATUS: return "GETSTATUS";
			case CMD_WRITEDATA: return "WRITEDATA";
			case CMD_READID: return "READID";
			case CMD_PROGRAMPAGE: return "PROGRAMPAGE";
			case CMD_ERASECONFIRM: return "ERASECONFIRM";
			case CMD_RESET: return "RESET";
			default: return "unknown";
		}
	}

	// The name table doubles as the list of accepted commands: a command added to the enum but not
	// to CommandName is refused by WriteCommand.
	bool IsKnownCommand(std::int32_t command)
	{
		return std::strcmp(CommandName(command), "unknown") != 0;
	}

	// Address bytes can form pages past the end of the array; they wrap onto it.
	std::uint8_t* PageAt(std::uint32_t address)
	{
		// Address 0x800200 gives page 16385, which wraps to page 1, at byte 528 of the array.
		const std::uint32_t page = (address / FLASH_PAGE_DATA) % FLASH_PAGES;
		return Data() + static_cast<std::size_t>(page) * FLASH_PAGE_SIZE;
	}

	// Takes the 512 data bytes alone from the array and derives the spare bytes anew, so spare
	// bytes loaded from the file do not reach the guest. The counter stays where the command or
	// the previous read left it.
	void LoadPage()
	{
		s_flash.control &= ~CTRL_READY;
		std::memcpy(s_flash.pageBuffer, PageAt(s_flash.address), FLASH_PAGE_DATA);
		FlashComputeEcc();
		s_flash.control |= CTRL_READY;
	}

	// The ECC is computed before the copy, so spare bytes the guest wrote into the page register
	// are replaced and the array receives a matching pair of data and ECC.
	void ProgramPage()
	{
		s_flash.control &= ~CTRL_READY;
		FlashComputeEcc();
		std::memcpy(PageAt(s_flash.address), s_flash.pageBuffer, FLASH_PAGE_SIZE);
		s_flash.control |= CTRL_READY;
	}

	void LoadNextPage()
	{
		// Past the last page the address returns to the start: 0x7ffe00 + 0x200 = 0x800000, masked
		// to 0.
		s_flash.address = (s_flash.address + FLASH_PAGE_DATA) & ADDRESS_WRAP;
		LoadPage();
	}

	std::uint32_t ReadData(int length)
	{
		// Byte by byte, wrapping inside the page register: an access near its end never runs past it.
		std::uint32_t value = 0;
		// The lowest byte comes first. With the counter at 526, four bytes come from 526, 527, 0
		// and 1 of the page now loaded; the next page is fetched after that.
		for (int i = 0; i < length; i++)
			value |= static_cast<std::uint32_t>(s_flash.pageBuffer[(s_flash.counter + i) % FLASH_PAGE_SIZE]) << (8 * i);
		s_flash.counter += static_cast<std::uint32_t>(length);
		Logging::VerbosePrintf("DEV9: *FLASH DATA %dbit read 0x%08lX %s", Bits(length), static_cast<unsigned long>(value),
			(s_flash.control & CTRL_READ_ENABLE) ? "READ_ENABLE" : "READ_DISABLE");

		// READ3 stays in the spare area: after byte 527 it goes on at byte 512 of the next page,
		// whatever CTRL_SKIP_SPARE says.
		if (s_flash.command == CMD_READ3)
		{
			if (s_flash.counter >= FLASH_PAGE_SIZE)
			{
				s_flash.counter = SPARE_START;
				LoadNextPage();
			}
		}
		else if (s_flash.control & CTRL_SKIP_SPARE)
		{
			// Here a page ends after its data: a 4-byte read at 508 brings the counter to 512,
			// which becomes 0 on the next page.
			if (s_flash.counter >= FLASH_PAGE_DATA)
			{
				s_flash.counter %= FLASH_PAGE_DATA;
				LoadNextPage();
			}
		}
		else if (s_flash.counter >= FLASH_PAGE_SIZE)
		{
			s_flash.counter %= FLASH_PAGE_SIZE;
			LoadNextPage();
		}
		return value;
	}

	// Fills the page register alone; the array changes when ProgramPage runs. Unlike a read,
	// passing byte 527 wraps to 0 without moving to another page.
	void WriteData(std::uint32_t value, int length)
	{
		Logging::VerbosePrintf("DEV9: *FLASH DATA %dbit write 0x%08lX %s", Bits(length), static_cast<unsigned long>(value),
			(s_flash.control & CTRL_WRITE_ENABLE) ? "WRITE_ENABLE" : "WRITE_DISABLE");
		for (int i = 0; i < length; i++)
			s_flash.pageBuffer[(s_flash.counter + i) % FLASH_PAGE_SIZE] = static_cast<std::uint8_t>(value >> (8 * i));
		s_flash.counter = (s_flash.counter + static_cast<std::uint32_t>(length)) % FLASH_PAGE_SIZE;
	}

	void StartRead(std::uint32_t column)
	{
		s_flash.counter = column;
		// WriteCommand stores the new command last, so this still sees the previous one: a read
		// command that follows a status poll keeps the address already set.
		if (s_flash.command != CMD_GETSTATUS)
			s_flash.address = column;
		s_flash.addressBytes = 0;
	}

	void WriteCommand(std::uint32_t value, int length)
	{
		const std::int32_t command = static_cast<std::int32_t>(value);
		const char* const name = CommandName(command);
		// While busy, a status poll and a reset still get through; without them the guest could
		// neither see the state nor leave it.
		if (!(s_flash.control & CTRL_READY))
		{
			if (command != CMD_GETSTATUS && command != CMD_RESET)
			{
				Logging::VerbosePrintf("DEV9: *FLASH CMD %dbit write %s ILLEGAL in busy mode - IGNORED", Bits(length), name);
				return;
			}
		}
		if (s_flash.command == CMD_WRITEDATA && command != CMD_PROGRAMPAGE && command != CMD_RESET)
		{
			Logging::VerbosePrintf("DEV9: *FLASH CMD %dbit write %s ILLEGAL after WRITEDATA cmd - IGNORED", Bits(length), name);
			// A refused sequence leaves the chip busy. RESET raises the ready bit again, as does a
			// later page load.
			s_flash.control &= ~CTRL_READY;
			return;
		}
		Logging::VerbosePrintf("DEV9: *FLASH CMD %dbit write %s", Bits(length), name);
		if (!IsKnownCommand(command))
		{
			s_flash.control &= ~CTRL_READY;
			return;
		}
		switch (command)
		{
			case CMD_READ1: StartRead(0); break;
			case CMD_READ2: StartRead(READ2_COLUMN); break;
			case CMD_READ3: StartRead(SPARE_START); break;
			case CMD_ERASEBLOCK:
				s_flash.counter = 0;
				// ERASECONFIRM goes through ProgramPage, so the erased pattern has to be in the
				// page register before the address arrives.
				std::memset(s_flash.pageBuffer, 0xff, FLASH_PAGE_DATA);
				s_flash.address = 0;
				// The block address follows: its first byte lands at bit 9.
				s_flash.addressBytes = 1;
				break;
			// Counter and address stay as they are, so polling does not disturb a read in
			// progress.
			case CMD_GETSTATUS: break;
			case CMD_WRITEDATA:
			case CMD_READID:
				s_flash.counter = 0;
				s_flash.address = 0;
				s_flash.addressBytes = 0;
				break;
			case CMD_PROGRAMPAGE:
			case CMD_ERASECONFIRM: ProgramPage(); break;
			// Pages programmed since the last reset are replaced by what the file holds.
			case CMD_RESET: FlashReset(Dev9FilePath("flash.dat")); break;
		}
		s_flash.command = command;
	}

	// Byte 0 fills bits 0-7 and byte n starts at bit 8n + 1, which leaves out bit 8, the page half
	// that READ2 sets. After READ1, the bytes 0x00, 0x03, 0x01 give 0x600 | 0x20000 = 0x20600,
	// page 259.
	void WriteAddress(std::uint32_t value, int length)
	{
		Logging::VerbosePrintf("DEV9: *FLASH ADDR %dbit write 0x%08lX", Bits(length), static_cast<unsigned long>(value));
		const std::uint32_t byte = value & 0xff;
		if (s_flash.addressBytes == 0)
			s_flash.address |= byte;
		else if (s_flash.addressBytes < ADDR_BYTE_LIMIT)
			s_flash.address |= byte << (8 * s_flash.addressBytes + 1);
		// Further bytes lie beyond the 32-bit address and change nothing.
		s_flash.addressBytes++;
		Logging::VerbosePrintf("DEV9: *FLASH ADDR = 0x%08lX (addrbyte=%d)", static_cast<unsigned long>(s_flash.address),
			static_cast<int>(s_flash.addressBytes));
		if (value & ADDR_MORE)
			return;
		// Program and erase keep the address until their confirming command; loading here would
		// overwrite the page register they are about to store.
		if (s_flash.command == CMD_READ1 || s_flash.command == CMD_READ2 || s_flash.command == CMD_READ3)
			LoadPage();
		s_flash.addressBytes = 0;
		// Logged as block:page:column, so 0x20600 appears as 16:3:0.
		const std::uint32_t a = s_flash.address;
		Logging::VerbosePrintf("DEV9: *FLASH ADDR = 0x%08lX (%d:%d:%d) (addrbyte=%d) FINAL", static_cast<unsigned long>(a),
			static_cast<int>(a >> (COLUMN_BITS + PAGES_PER_BLOCK_BITS)),
			static_cast<int>((a >> COLUMN_BITS) & ((1u << PAGES_PER_BLOCK_BITS) - 1)),
			static_cast<int>(a & ((1u << COLUMN_BITS) - 1)), 0);
	}

	std::uint32_t ReadId(int length)
	{
		if (s_flash.command == CMD_GETSTATUS)
		{
			// 0xc0 when ready, 0x80 when busy.
			const std::uint32_t value = STATUS_BASE | ((s_flash.control & CTRL_READY) ? STATUS_READY : 0);
			Logging::VerbosePrintf("DEV9: *FLASH STATUS %dbit read 0x%08lX", Bits(length), static_cast<unsigned long>(value));
			return value;
		}
		if (s_flash.command == CMD_READID)
		{
			const std::uint32_t value = s_flash.idEnable ? DEVICE_CODE : 0;
			Logging::VerbosePrintf("DEV9: *FLASH ID %dbit read 0x%08lX", Bits(length), static_cast<unsigned long>(value));
			return value;
		}
		return 0;
	}
} // namespace

void FlashComputeEcc()
{
	// Cleared first so that the spare bytes behind the ECC are zero instead of leftovers.
	std::memset(s_flash.pageBuffer + SPARE_START, 0, FLASH_PAGE_SIZE - SPARE_START);
	const auto ecc = NandPageEcc::PageEcc(std::span<const std::uint8_t, FLASH_PAGE_DATA>(s_flash.pageBuffer, FLASH_PAGE_DATA));
	std::memcpy(s_flash.pageBuffer + SPARE_START, ecc.data(), ecc.size());
}

void FlashReset(const std::string& path)
{
	s_flash.idEnable = true;
	s_flash.counter = 0;
	s_flash.addressBytes = 0;
	s_flash.address = 0;
	std::memset(s_flash.pageBuffer, 0xff, FLASH_PAGE_DATA);
	FlashComputeEcc();
	// Replaces the whole register, so the enable and skip-spare bits the guest had set are gone
	// too.
	s_flash.control = CTRL_READY;

	std::uint8_t* const data = Data();
	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "rb");
	if (!file)
	{
		std::memset(data, 0xff, FLASH_SIZE);
		return;
	}
	// A short file keeps the bytes that arrived; the rest of the array is left as it was.
	if (std::fread(data, 1, FLASH_SIZE, file.get()) != FLASH_SIZE)
		Logging::VerbosePrintf("DEV9: Reading error.");
}

std::uint32_t FlashReadRegister(std::uint32_t address, int length)
{
	switch (address & REGISTER_MASK)
	{
		case REG_DATA: return ReadData(length);
		case REG_CMD:
			Logging::VerbosePrintf("DEV9: *FLASH CMD %dbit read %s DENIED", Bits(length), CommandName(s_flash.command));
			return static_cast<std::uint32_t>(s_flash.command);
		case REG_ADDR:
			Logging::VerbosePrintf("DEV9: *FLASH ADDR %dbit read DENIED", Bits(length));
			return 0;
		case REG_CTRL:
			Logging::VerbosePrintf("DEV9: *FLASH CTRL %dbit read 0x%08lX", Bits(length), static_cast<unsigned long>(s_flash.control));
			return s_flash.control;
		case REG_ID: return ReadId(length);
		default:
			Logging::VerbosePrintf("DEV9: *FLASH Unknown %dbit read at address %lx", Bits(length), static_cast<unsigned long>(address));
			return 0;
	}
}

void FlashWriteRegister(std::uint32_t address, std::uint32_t value, int length)
{
	switch (address & REGISTER_MASK)
	{
		case REG_DATA: WriteData(value, length); break;
		case REG_CMD: WriteCommand(value, length); break;
		case REG_ADDR: WriteAddress(value, length); break;
		case REG_CTRL:
			Logging::VerbosePrintf("DEV9: *FLASH CTRL %dbit write 0x%08lX", Bits(length), static_cast<unsigned long>(value));
			// The ready bit belongs to the chip: writing 0x80 while ready stores 0x81, and writing
			// bit 0 while busy does not raise it.
			s_flash.control = (value & ~CTRL_READY) | (s_flash.control & CTRL_READY);
			break;
		case REG_ID:
			Logging::VerbosePrintf("DEV9: *FLASH ID %dbit write 0x%08lX DENIED :P", Bits(length), static_cast<unsigned long>(value));
			break;
		default:
			Logging::VerbosePrintf("DEV9: *FLASH Unkwnown %dbit write at address 0x%08lX= 0x%08lX IGNORED", Bits(length),
				static_cast<unsigned long>(address), static_cast<unsigned long>(value));
			break;
	}
}

// Allocates the array if nothing has used it yet. The span refers to the live bytes, so changes
// made through it show up in the next page load.
std::span<std::uint8_t, FLASH_SIZE> FlashData()
{
	return std::span<std::uint8_t, FLASH_SIZE>(Data(), FLASH_SIZE);
}

std::span<std::uint8_t, FLASH_PAGE_SIZE> FlashPageBuffer()
{
	return std::span<std::uint8_t, FLASH_PAGE_SIZE>(s_flash.pageBuffer, FLASH_PAGE_SIZE);
}
