#pragma once

#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuState.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Feeds a byte stream into the IPU's input FIFO from any byte offset, either topping the FIFO up
// or a quadword at a time, as a starved decoder would get it.
namespace kvex::test
{
	class IpuTestStream
	{
	public:
		// The stream starts at `offset` of `bytes`; zeros follow its end.
		IpuTestStream(const std::vector<std::uint8_t>& bytes, std::size_t offset)
		{
			const std::size_t start = offset & ~std::size_t{15};
			m_bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
			m_bytes.resize((m_bytes.size() + 15) / 16 * 16 + 64, 0);
			IpuInputFifo::Clear();
			IpuBits::Reset(static_cast<std::uint32_t>((offset - start) * 8));
		}

		// One more quadword into the FIFO; false when the FIFO is full or the stream ran out.
		bool PushOne()
		{
			if (m_next + 16 > m_bytes.size() || IpuBitstream.inputCount == IPU_FIFO_QUADWORDS)
				return false;
			IpuInputFifo::Write(m_bytes.data() + m_next, 1);
			m_next += 16;
			return true;
		}

		void TopUp()
		{
			while (PushOne())
			{
			}
		}

		// Makes `bits` available for a read that does not suspend.
		bool Ensure(std::uint32_t bits)
		{
			while (!IpuBits::Fill(bits))
			{
				if (!PushOne())
					return false;
			}
			return true;
		}

		bool Exhausted() const { return m_next + 16 > m_bytes.size(); }

		// Bits consumed from the quadword the stream started in.
		std::uint64_t BitPosition() const
		{
			return m_next * 8 - IpuBitstream.inputCount * 128ull - (IpuBitstream.fill * 128ull - IpuBitstream.bitPointer);
		}

	private:
		std::vector<std::uint8_t> m_bytes;
		std::size_t m_next = 0;
	};
} // namespace kvex::test
