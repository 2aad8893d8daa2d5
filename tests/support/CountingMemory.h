#pragma once

#include "core/Memory/MemoryInterface.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kvex::test
{
	// A MemoryInterface over 64 KB of zeroed bytes that counts every access. Addresses past the end
	// and ranges marked invalid are not served: reads give 0 and report invalid, writes and byte
	// ranges give false and change nothing. Peek and Poke reach the bytes without counting.
	class CountingMemory final : public MemoryInterface
	{
	public:
		static constexpr std::uint32_t SIZE = 0x10000;

		// Accesses by width: index 0 = 8 bits, 1 = 16, 2 = 32, 3 = 64, 4 = 128.
		struct Counts
		{
			std::array<std::uint32_t, 5> reads{};
			std::array<std::uint32_t, 5> writes{};
			std::uint32_t byte_reads = 0;
			std::uint32_t byte_writes = 0;
			std::uint32_t compares = 0;

			// Every write: value writes of any width and byte-range writes.
			std::uint32_t AllWrites() const;
			std::uint32_t AllReads() const;
		};

		Counts counts;

		void MarkInvalid(std::uint32_t begin, std::uint32_t end);
		void ResetCounts() { counts = {}; }

		std::uint8_t Peek8(std::uint32_t address) const { return m_bytes[address]; }
		std::uint16_t Peek16(std::uint32_t address) const;
		std::uint32_t Peek32(std::uint32_t address) const;
		std::uint64_t Peek64(std::uint32_t address) const;
		void Poke8(std::uint32_t address, std::uint8_t value) { m_bytes[address] = value; }
		void Poke16(std::uint32_t address, std::uint16_t value);
		void Poke32(std::uint32_t address, std::uint32_t value);
		void Poke64(std::uint32_t address, std::uint64_t value);

		std::uint8_t Read8(std::uint32_t address, bool* valid = nullptr) override;
		std::uint16_t Read16(std::uint32_t address, bool* valid = nullptr) override;
		std::uint32_t Read32(std::uint32_t address, bool* valid = nullptr) override;
		std::uint64_t Read64(std::uint32_t address, bool* valid = nullptr) override;
		__m128i Read128(std::uint32_t address, bool* valid = nullptr) override;
		bool ReadBytes(std::uint32_t address, void* destination, std::uint32_t size) override;
		bool Write8(std::uint32_t address, std::uint8_t value) override;
		bool Write16(std::uint32_t address, std::uint16_t value) override;
		bool Write32(std::uint32_t address, std::uint32_t value) override;
		bool Write64(std::uint32_t address, std::uint64_t value) override;
		bool Write128(std::uint32_t address, __m128i value) override;
		bool WriteBytes(std::uint32_t address, const void* source, std::uint32_t size) override;
		bool CompareBytes(std::uint32_t address, const void* source, std::uint32_t size) override;

	private:
		bool Served(std::uint32_t address, std::uint64_t size) const;
		template <typename T>
		T ReadValue(std::uint32_t address, bool* valid, std::size_t width);
		template <typename T>
		bool WriteValue(std::uint32_t address, T value, std::size_t width);

		std::array<std::uint8_t, SIZE> m_bytes{};
		std::vector<std::pair<std::uint32_t, std::uint32_t>> m_invalid;
	};
} // namespace kvex::test
