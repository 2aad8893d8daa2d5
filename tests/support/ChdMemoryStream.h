#pragma once

#include "core/CDVD/images/chd/ChdStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace kvex::test
{
	// A CHD stream over bytes in memory (a copy), for tests and fuzzing without files. Counts the
	// reads so tests can see what an operation touched.
	class ChdMemoryStream : public ChdStream
	{
	public:
		explicit ChdMemoryStream(std::span<const std::uint8_t> bytes)
			: m_bytes(bytes.begin(), bytes.end())
		{
		}

		std::uint64_t Size() override { return m_bytes.size(); }

		std::size_t Read(void* buffer, std::size_t size, std::size_t count) override
		{
			m_reads++;
			if (size == 0 || m_position >= m_bytes.size())
				return 0;
			const std::size_t whole = std::min<std::size_t>(count, (m_bytes.size() - m_position) / size);
			std::memcpy(buffer, m_bytes.data() + m_position, whole * size);
			m_position += whole * size;
			return whole;
		}

		int Seek(std::int64_t offset, int origin) override
		{
			const std::int64_t base = origin == SEEK_SET ? 0 :
									  origin == SEEK_CUR ? static_cast<std::int64_t>(m_position) :
									  origin == SEEK_END ? static_cast<std::int64_t>(m_bytes.size()) :
														   -1;
			if (base < 0 || (offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base))
				return -1;
			m_position = static_cast<std::uint64_t>(base + offset);
			return 0;
		}

		std::uint64_t Reads() const { return m_reads; }

	private:
		std::vector<std::uint8_t> m_bytes;
		std::uint64_t m_position = 0;
		std::uint64_t m_reads = 0;
	};
} // namespace kvex::test
