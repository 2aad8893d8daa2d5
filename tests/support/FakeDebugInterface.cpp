/*
 * Implements a CPU backed by a plain byte array and a few register fields, so debugger code can be
 * tested on known state. The typed reads and writes go through the Read and Write templates,
 * which, like the block operations, ask Readable first; a refused write changes nothing. Register
 * access is addressed by category and index, and GetRegisterCount decides which pairs exist, so
 * the name, get and set methods share one bounds check.
 */
#include "FakeDebugInterface.h"

#include "common/TextUtil.h"
#include "core/Debugger/R5900Disasm.h"

#include <bit>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		// The order matches indices 32, 33 and 34 in GetRegister and SetRegister; change all three
		// together.
		constexpr const char* EXTRA_NAMES[] = {"pc", "hi", "lo"};
		constexpr const char* FPR_NAMES[32] = {"f00", "f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10",
			"f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24", "f25", "f26",
			"f27", "f28", "f29", "f30", "f31"};
	} // namespace

	FakeDebugInterface::FakeDebugInterface()
		: m_memory(MEMORY_SIZE, 0)
	{
	}

	void FakeDebugInterface::Poke32(std::uint32_t address, std::uint32_t value)
	{
		// Skips the Readable check, so a test can place data inside a range marked invalid. The
		// address must leave room for 4 bytes in the array.
		std::memcpy(&m_memory[address], &value, sizeof(value));
	}

	void FakeDebugInterface::SetFpr(int index, float value)
	{
		// Stores the bit pattern, not a converted number: 1.0f becomes 0x3F800000.
		m_fpr[index] = DebugRegister128::FromU64(std::bit_cast<std::uint32_t>(value));
	}

	bool FakeDebugInterface::IsValidAddress(std::uint32_t address)
	{
		return Readable(address, 1);
	}

	bool FakeDebugInterface::Readable(std::uint32_t address, std::uint32_t size)
	{
		// Subtracting instead of adding keeps the sum from wrapping. At address 0xFFFE only 2
		// bytes remain, so a size of 4 is refused. Past this check, address + size below cannot
		// overflow either.
		if (address >= MEMORY_SIZE || size > MEMORY_SIZE - address)
			return false;
		for (const auto& [start, end] : m_invalid)
		{
			// Half-open overlap test: with [0x100, 0x200) invalid, 4 bytes at 0xFC pass, but at
			// 0xFD they touch 0x100 and fail.
			if (address < end && address + size > start)
				return false;
		}
		return true;
	}

	template <typename T>
	T FakeDebugInterface::Read(std::uint32_t address, bool* valid)
	{
		// Refused reads count too, whereas ReadBytes and CompareBytes leave the counter alone.
		m_reads++;
		T value;
		const bool ok = Readable(address, sizeof(T));
		// A refused read yields all one bits, for instance 0xFFFF from Read16, so a caller that
		// ignores valid does not mistake it for zeroed memory.
		if (ok)
			std::memcpy(&value, &m_memory[address], sizeof(T));
		else
			std::memset(&value, 0xFF, sizeof(T));
		if (valid)
			*valid = ok;
		return value;
	}

	template <typename T>
	bool FakeDebugInterface::Write(std::uint32_t address, T value)
	{
		if (!Readable(address, sizeof(T)))
			return false;
		std::memcpy(&m_memory[address], &value, sizeof(T));
		return true;
	}

	std::uint8_t FakeDebugInterface::Read8(std::uint32_t a, bool* v) { return Read<std::uint8_t>(a, v); }
	std::uint16_t FakeDebugInterface::Read16(std::uint32_t a, bool* v) { return Read<std::uint16_t>(a, v); }
	std::uint32_t FakeDebugInterface::Read32(std::uint32_t a, bool* v) { return Read<std::uint32_t>(a, v); }
	std::uint64_t FakeDebugInterface::Read64(std::uint32_t a, bool* v) { return Read<std::uint64_t>(a, v); }
	__m128i FakeDebugInterface::Read128(std::uint32_t a, bool* v) { return Read<__m128i>(a, v); }
	bool FakeDebugInterface::Write8(std::uint32_t a, std::uint8_t value) { return Write(a, value); }
	bool FakeDebugInterface::Write16(std::uint32_t a, std::uint16_t value) { return Write(a, value); }
	bool FakeDebugInterface::Write32(std::uint32_t a, std::uint32_t value) { return Write(a, value); }
	bool FakeDebugInterface::Write64(std::uint32_t a, std::uint64_t value) { return Write(a, value); }
	bool FakeDebugInterface::Write128(std::uint32_t a, __m128i value) { return Write(a, value); }

	bool FakeDebugInterface::ReadBytes(std::uint32_t address, void* destination, std::uint32_t size)
	{
		if (!Readable(address, size))
			return false;
		std::memcpy(destination, &m_memory[address], size);
		return true;
	}

	bool FakeDebugInterface::WriteBytes(std::uint32_t address, const void* source, std::uint32_t size)
	{
		if (!Readable(address, size))
			return false;
		std::memcpy(&m_memory[address], source, size);
		return true;
	}

	bool FakeDebugInterface::CompareBytes(std::uint32_t address, const void* source, std::uint32_t size)
	{
		// An unreadable range compares as different, not as an error.
		return Readable(address, size) && std::memcmp(&m_memory[address], source, size) == 0;
	}

	const char* FakeDebugInterface::GetRegisterCategoryName(std::int32_t category) const
	{
		switch (category)
		{
			case 0: return "GPR";
			case 2: return "FPR";
			default: return "Invalid";
		}
	}

	std::int32_t FakeDebugInterface::GetRegisterSize(std::int32_t category) const
	{
		return category == 0 ? 128 : category == 2 ? 32 : 0;
	}

	std::int32_t FakeDebugInterface::GetRegisterCount(std::int32_t category) const
	{
		// The 35 are 32 general registers plus the three EXTRA_NAMES. Category 1 has none, so the
		// index checks refuse it entirely.
		return category == 0 ? 35 : category == 2 ? 32 : 0;
	}

	const char* FakeDebugInterface::GetRegisterName(std::int32_t category, std::int32_t index) const
	{
		if (index < 0 || index >= GetRegisterCount(category))
			return "Invalid";
		if (category == 2)
			return FPR_NAMES[index];
		// Index 33, for example, maps to EXTRA_NAMES[1], "hi".
		return index < 32 ? R5900Disasm::R5900GprNames[index] : EXTRA_NAMES[index - 32];
	}

	DebugRegister128 FakeDebugInterface::GetRegister(std::int32_t category, std::int32_t index)
	{
		if (index < 0 || index >= GetRegisterCount(category))
			return {};
		if (category == 2)
			return m_fpr[index];
		switch (index)
		{
			// The PC is held as 32 bits and widened here; SetRegister keeps just words[0] of what
			// it is given.
			case 32: return DebugRegister128::FromU64(m_pc);
			case 33: return m_hi;
			case 34: return m_lo;
			default: return m_gpr[index];
		}
	}

	std::string FakeDebugInterface::GetRegisterString(std::int32_t category, std::int32_t index)
	{
		// Hands over the full 128-bit value whatever the category, float registers included.
		return TextUtil::Format128Bits(GetRegister(category, index).words);
	}

	void FakeDebugInterface::SetRegister(std::int32_t category, std::int32_t index, DebugRegister128 value)
	{
		if (index < 0 || index >= GetRegisterCount(category))
			return;
		if (category == 2)
			m_fpr[index] = value;
		else if (index == 32)
			m_pc = value.words[0];
		else if (index == 33)
			m_hi = value;
		else if (index == 34)
			m_lo = value;
		else
			m_gpr[index] = value;
	}
} // namespace kvex::test
