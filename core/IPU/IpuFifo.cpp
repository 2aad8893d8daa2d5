/*
 * Buffers quadwords between DMA and decoder in two rings, and serves the decoder single bits
 * through a 32-byte window. Input goes from Write through the ring to ReadQuadword, which Fill and
 * Advance call to load the window that the peeks read. The input count lives in IpuBitstream, the
 * output count in the IPU control register. Users call Fill before reading bits, and a failed Fill
 * marks the command as waiting for input.
 */
#include "core/IPU/IpuFifo.h"

#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuState.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr std::uint32_t QUADWORD_BYTES = 16;
	constexpr std::uint32_t QUADWORD_BITS = 128;
	constexpr std::uint32_t BUFFER_BYTES = 32;
	constexpr std::uint32_t INPUT_LOW_WATER = 2;
	constexpr std::uint32_t IPU1_WAKE_MAX_CYCLES = 8;

	std::uint32_t WordsToBytes(std::int32_t pos) { return static_cast<std::uint32_t>(pos) * 4; }

	// Ring copies a quadword at a time; a run that crosses the end of the ring is split.
	void CopyIntoRing(IpuFifo& fifo, const std::uint8_t* source, std::uint32_t count)
	{
		auto* ring = reinterpret_cast<std::uint8_t*>(fifo.data);
		// Positions count 32-bit words, four to a quadword. With 8 words left before the end and a
		// count of 3, two quadwords go there and the third to the start. The caller limits the
		// count to the free space; nothing here checks it.
		const std::uint32_t first = std::min(count, (IPU_FIFO_WORDS - static_cast<std::uint32_t>(fifo.writePos)) / 4);
		std::memcpy(ring + WordsToBytes(fifo.writePos), source, first * QUADWORD_BYTES);
		std::memcpy(ring, source + first * QUADWORD_BYTES, (count - first) * QUADWORD_BYTES);
		fifo.writePos = static_cast<std::int32_t>((static_cast<std::uint32_t>(fifo.writePos) + 4 * count) % IPU_FIFO_WORDS);
	}

	void CopyOutOfRing(IpuFifo& fifo, std::uint8_t* destination, std::uint32_t count)
	{
		const auto* ring = reinterpret_cast<const std::uint8_t*>(fifo.data);
		const std::uint32_t first = std::min(count, (IPU_FIFO_WORDS - static_cast<std::uint32_t>(fifo.readPos)) / 4);
		std::memcpy(destination, ring + WordsToBytes(fifo.readPos), first * QUADWORD_BYTES);
		std::memcpy(destination + first * QUADWORD_BYTES, ring, (count - first) * QUADWORD_BYTES);
		fifo.readPos = static_cast<std::int32_t>((static_cast<std::uint32_t>(fifo.readPos) + 4 * count) % IPU_FIFO_WORDS);
	}

	// The count is not masked, so it must fit its field or it would spill into other control bits.
	void SetOutputFifoCount(std::uint32_t count)
	{
		SetIpuRegisterLow(IPU_CTRL, (IpuRegisterLow(IPU_CTRL) & ~IPU_CTRL_OFC_MASK) | (count << IPU_CTRL_OFC_SHIFT));
	}
} // namespace

// Input FIFO ----------------------------------------------------------------------------------

void IpuInputFifo::Clear()
{
	// Only positions and counts are reset. Quadwords already taken into the bit window stay there
	// until IpuBits::Reset.
	IpuFifos.in.readPos = 0;
	IpuFifos.in.writePos = 0;
	IpuBitstream.inputCount = 0;
	SetIpuRegisterLow(IPU_CTRL, IpuRegisterLow(IPU_CTRL) & ~IPU_CTRL_IFC_MASK);
}

std::uint32_t IpuInputFifo::Write(const std::uint8_t* source, std::uint32_t count)
{
	const std::uint32_t n = std::min(count, IPU_FIFO_QUADWORDS - IpuBitstream.inputCount);
	if (n == 0)
		return 0;
	CopyIntoRing(IpuFifos.in, source, n);
	IpuBitstream.inputCount += n;
	// A full FIFO withdraws the demand, which makes the next IPU1 step park. ReadQuadword renews
	// it once fewer than 2 quadwords are left.
	if (IpuBitstream.inputCount == IPU_FIFO_QUADWORDS)
		IpuWait.inputWanted = false;
	return n;
}

bool IpuInputFifo::ReadQuadword(std::uint8_t* destination)
{
	// The test comes before the quadword is taken and before the empty check, so even a failing
	// read asks for more data.
	if (IpuBitstream.inputCount < INPUT_LOW_WATER)
	{
		IpuWait.inputWanted = true;
		if (IpuDmaIsParked())
		{
			const std::uint32_t qwc = EEHwRead32(DMA_IPU1_BASE + DMA_QWC);
			// The delay is QWC in cycles, at most 8: a QWC of 3 gives 3, a QWC of 20 gives 8.
			ScheduleEEInterrupt(EE_EVENT_IPU_TO_DMA, static_cast<std::int32_t>(std::min(qwc, IPU1_WAKE_MAX_CYCLES)));
		}
	}
	if (IpuBitstream.inputCount == 0)
		return false;
	CopyOutOfRing(IpuFifos.in, destination, 1);
	IpuBitstream.inputCount--;
	return true;
}

// Output FIFO ---------------------------------------------------------------------------------

void IpuOutputFifo::Clear()
{
	IpuFifos.out.readPos = 0;
	IpuFifos.out.writePos = 0;
	SetOutputFifoCount(0);
}

std::uint32_t IpuOutputFifo::WriteQuadwords(const std::uint8_t* source, std::uint32_t count)
{
	const std::uint32_t held = IpuOutputFifoCount();
	const std::uint32_t n = std::min(count, IPU_FIFO_QUADWORDS - held);
	if (n == 0)
		return 0;
	CopyIntoRing(IpuFifos.out, source, n);
	SetOutputFifoCount(held + n);
	// The event lets IPU0 collect the new data; without it a channel that found the FIFO empty
	// would stay stalled.
	if (EEHwRead32(DMA_IPU0_BASE + DMA_CHCR) & CHCR_STR)
		ScheduleEEInterrupt(EE_EVENT_IPU_FROM_DMA, 1);
	return n;
}

std::uint32_t IpuOutputFifo::ReadQuadwords(std::uint8_t* destination, std::uint32_t count)
{
	const std::uint32_t held = IpuOutputFifoCount();
	const std::uint32_t n = std::min(count, held);
	if (n == 0)
		return 0;
	CopyOutOfRing(IpuFifos.out, destination, n);
	SetOutputFifoCount(held - n);
	return n;
}

// Bit stream ----------------------------------------------------------------------------------

bool IpuBits::Fill(std::uint32_t bits)
{
	// With the pointer at 100, a request for 32 bits reaches bit 132 and needs the second
	// quadword. A pointer below 128 and at most 64 bits never need a third, which the buffer could
	// not hold. Quadwords loaded before a failure are kept for the next try.
	while (IpuBitstream.fill * QUADWORD_BITS < IpuBitstream.bitPointer + bits)
	{
		if (!IpuInputFifo::ReadQuadword(&IpuBitstream.buffer[IpuBitstream.fill * QUADWORD_BYTES]))
		{
			IpuWait.inputWait = true;
			return false;
		}
		IpuBitstream.fill++;
	}
	return true;
}

std::uint64_t IpuBits::Peek64()
{
	// The pointer stays below 128, so the 9 bytes behind it lie inside the 32-byte buffer.
	const std::uint32_t byte = (IpuBitstream.bitPointer & 127) / 8;
	const std::uint32_t shift = IpuBitstream.bitPointer & 7;
	std::uint64_t value = 0;
	for (std::uint32_t i = 0; i < 8; i++)
		value = (value << 8) | IpuBitstream.buffer[byte + i];
	// At shift 3 the top 3 bits drop out and the top 3 of the ninth byte (>> 5) fill the gap, so
	// all 64 bits are valid.
	if (shift != 0)
		value = (value << shift) | (IpuBitstream.buffer[byte + 8] >> (8 - shift));
	static_assert(127 / 8 + 8 < BUFFER_BYTES);
	return value;
}

std::uint32_t IpuBits::Peek32()
{
	return static_cast<std::uint32_t>(Peek64() >> 32);
}

void IpuBits::Advance(std::uint32_t bits)
{
	IpuBitstream.bitPointer += bits;
	if (IpuBitstream.bitPointer < QUADWORD_BITS)
		return;
	// The pointer is now relative to the next quadword: 120 + 20 = 140 becomes 12.
	IpuBitstream.bitPointer -= QUADWORD_BITS;
	if (IpuBitstream.fill == 2)
	{
		std::memcpy(IpuBitstream.buffer, IpuBitstream.buffer + QUADWORD_BYTES, QUADWORD_BYTES);
		IpuBitstream.fill = 1;
	}
	else
	{
		// The next quadword is fetched at once. An empty FIFO leaves fill at 0 without setting
		// inputWait; that is left to the next Fill that falls short.
		IpuBitstream.fill = IpuInputFifo::ReadQuadword(IpuBitstream.buffer) ? 1 : 0;
	}
	// Blind advances past a dry buffer cannot run the pointer out of the first quadword.
	IpuBitstream.bitPointer &= QUADWORD_BITS - 1;
}

// An n of 0 would make PeekBits shift by 32, which is undefined.
std::uint32_t IpuBits::GetBits(std::uint32_t n)
{
	const std::uint32_t value = PeekBits(n);
	Advance(n);
	return value;
}

void IpuBits::ForwardAdvance(std::uint32_t bits)
{
	// The result is dropped and the pointer moves either way, so a resumed command must not repeat
	// this call.
	Fill(bits);
	Advance(bits);
}

void IpuBits::Reset(std::uint32_t bitPointer)
{
	std::memset(IpuBitstream.buffer, 0, sizeof(IpuBitstream.buffer));
	IpuBitstream.fill = 0;
	// Only the position within a quadword is kept: 135 becomes 7. The input FIFO itself is
	// untouched.
	IpuBitstream.bitPointer = bitPointer & (QUADWORD_BITS - 1);
}
