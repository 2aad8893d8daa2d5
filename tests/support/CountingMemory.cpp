/*
 * Implements a stand-alone memory for tests that records how it is used. The typed Read and Write
 * overrides funnel into ReadValue and WriteValue, which bump a counter and then ask Served whether
 * the access may touch m_bytes; the byte-range methods take the same two steps on their own.
 * Because counting comes first, refused accesses show up in the totals too. Peek and Poke bypass
 * both the counters and the invalid ranges.
 */
#include "CountingMemory.h"

#include <cstring>
#include <numeric>

namespace kvex::test
{
	std::uint32_t CountingMemory::Counts::AllWrites() const
	{
		return std::accumulate(writes.begin(), writes.end(), 0u) + byte_writes;
	}

	// Comparisons count as reads, since CompareBytes only looks at memory.
	std::uint32_t CountingMemory::Counts::AllReads() const
	{
		return std::accumulate(reads.begin(), reads.end(), 0u) + byte_reads + compares;
	}

	// The range is half-open, so the byte at end stays served. Ranges add up, and ResetCounts
	// leaves them in place.
	void CountingMemory::MarkInvalid(std::uint32_t begin, std::uint32_t end)
	{
		m_invalid.emplace_back(begin, end);
	}

	bool CountingMemory::Served(std::uint32_t address, std::uint64_t size) const
	{
		// The sum is taken in 64 bits so it cannot wrap: 8 bytes at 0xfffffffc end at 0x100000004
		// and are refused, where 32 bits would give 4 and pass.
		const std::uint64_t end = static_cast<std::uint64_t>(address) + size;
		if (end > SIZE)
			return false;
		for (const auto& [begin, stop] : m_invalid)
		{
			// One shared byte is enough to refuse. With 0x100-0x104 marked, 4 bytes at 0xfc end at
			// 0x100 and are served, while 4 at 0xfe are not.
			if (address < stop && end > begin)
				return false;
		}
		return true;
	}

	template <typename T>
	T CountingMemory::ReadValue(std::uint32_t address, bool* valid, std::size_t width)
	{
		// width only picks the counter; sizeof(T) decides how many bytes are checked and copied,
		// so callers must keep the two in step.
		counts.reads[width]++;
		const bool served = Served(address, sizeof(T));
		if (valid)
			*valid = served;
		T value{};
		if (served)
			std::memcpy(&value, m_bytes.data() + address, sizeof(T));
		return value;
	}

	template <typename T>
	bool CountingMemory::WriteValue(std::uint32_t address, T value, std::size_t width)
	{
		counts.writes[width]++;
		if (!Served(address, sizeof(T)))
			return false;
		std::memcpy(m_bytes.data() + address, &value, sizeof(T));
		return true;
	}

	// There is no bounds check: the caller keeps address + 2 within SIZE. memcpy allows any
	// alignment.
	std::uint16_t CountingMemory::Peek16(std::uint32_t address) const
	{
		std::uint16_t v;
		std::memcpy(&v, m_bytes.data() + address, sizeof(v));
		return v;
	}

	std::uint32_t CountingMemory::Peek32(std::uint32_t address) const
	{
		std::uint32_t v;
		std::memcpy(&v, m_bytes.data() + address, sizeof(v));
		return v;
	}

	std::uint64_t CountingMemory::Peek64(std::uint32_t address) const
	{
		std::uint64_t v;
		std::memcpy(&v, m_bytes.data() + address, sizeof(v));
		return v;
	}

	void CountingMemory::Poke16(std::uint32_t address, std::uint16_t value)
	{
		std::memcpy(m_bytes.data() + address, &value, sizeof(value));
	}

	void CountingMemory::Poke32(std::uint32_t address, std::uint32_t value)
	{
		std::memcpy(m_bytes.data() + address, &value, sizeof(value));
	}

	void CountingMemory::Poke64(std::uint32_t address, std::uint64_t value)
	{
		std::memcpy(m_bytes.data() + address, &value, sizeof(value));
	}

	std::uint8_t CountingMemory::Read8(std::uint32_t address, bool* valid) { return ReadValue<std::uint8_t>(address, valid, 0); }
	std::uint16_t CountingMemory::Read16(std::uint32_t address, bool* valid) { return ReadValue<std::uint16_t>(address, valid, 1); }
	std::uint32_t CountingMemory::Read32(std::uint32_t address, bool* valid) { return ReadValue<std::uint32_t>(address, valid, 2); }
	std::uint64_t CountingMemory::Read64(std::uint32_t address, bool* valid) { return ReadValue<std::uint64_t>(address, valid, 3); }
	__m128i CountingMemory::Read128(std::uint32_t address, bool* valid) { return ReadValue<__m128i>(address, valid, 4); }
	bool CountingMemory::Write8(std::uint32_t address, std::uint8_t value) { return WriteValue(address, value, 0); }
	bool CountingMemory::Write16(std::uint32_t address, std::uint16_t value) { return WriteValue(address, value, 1); }
	bool CountingMemory::Write32(std::uint32_t address, std::uint32_t value) { return WriteValue(address, value, 2); }
	bool CountingMemory::Write64(std::uint32_t address, std::uint64_t value) { return WriteValue(address, value, 3); }
	bool CountingMemory::Write128(std::uint32_t address, __m128i value) { return WriteValue(address, value, 4); }

	bool CountingMemory::ReadBytes(std::uint32_t address, void* destination, std::uint32_t size)
	{
		counts.byte_reads++;
		if (!Served(address, size))
			return false;
		std::memcpy(destination, m_bytes.data() + address, size);
		return true;
	}

	bool CountingMemory::WriteBytes(std::uint32_t address, const void* source, std::uint32_t size)
	{
		counts.byte_writes++;
		if (!Served(address, size))
			return false;
		std::memcpy(m_bytes.data() + address, source, size);
		return true;
	}

	bool CountingMemory::CompareBytes(std::uint32_t address, const void* source, std::uint32_t size)
	{
		counts.compares++;
		// An unserved range gives false, just like differing bytes.
		return Served(address, size) && std::memcmp(m_bytes.data() + address, source, size) == 0;
	}
} // namespace kvex::test
