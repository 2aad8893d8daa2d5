// The SMAP's frame paths: the transmit ring that hands guest frames to the net core, and the
// receive ring that the network threads fill.
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/DEV9/Smap.h"
#include "core/DEV9/SmapInternal.h"
#include "core/DEV9/net/NetCore.h"
#include "core/DEV9/net/packets/NetFrameBuffer.h"

#include "common/Logging.h"

#include <atomic>
#include <mutex>

namespace
{
	constexpr std::uint32_t TX_POINTER_BASE = 0x3000;
	constexpr std::uint16_t RX_POINTER_BASE = 0x4000;
	constexpr std::uint16_t PROBE_POINTER = 0x1000;
	// At or below it a transmit pointer lies outside the transmit buffer's window.
	constexpr std::uint16_t TX_POINTER_LOWEST = 0x0fff;
	// Bytes of the receive buffer in use from which no frame is accepted.
	constexpr std::uint32_t RX_IN_USE_LIMIT = 0x3a17;
	constexpr std::uint8_t RX_MAX_FRAMES = 64;
	constexpr std::int32_t TX_INTERRUPT_DELAY = 100;

	std::mutex s_resetLock;
	std::mutex s_frameCountLock;
	// Set by the receive path, consumed by the DEV9 tick on the emulation thread.
	std::atomic<bool> s_rxInterruptDue{false};

	std::uint32_t Descriptor(std::uint32_t ring, std::uint32_t index)
	{
		return ring + index * SMAP_DESCRIPTOR_BYTES;
	}

	std::uint32_t RoundUp4(std::uint32_t bytes)
	{
		return (bytes + 3) & ~3u;
	}

	// Bytes of the receive buffer written and not yet read by the guest.
	std::uint32_t RxBytesInUse()
	{
		return (static_cast<std::uint32_t>(dev9.smap.rxWritePointer) - Dev9ImageRead16(SmapRegister::RXFIFO_RD_PTR)) %
			   SMAP_BUFFER_SIZE;
	}

	// The adapter probe of the guest's driver: a full-size frame at the start of the buffer whose
	// words each hold their own byte offset.
	bool IsProbePattern(std::uint32_t offset)
	{
		const auto& buffer = dev9.smap.txBuffer;
		for (std::uint32_t i = 0; i < SMAP_MAX_TX_FRAME; i += 4)
		{
			std::uint32_t word = 0;
			for (std::uint32_t b = 0; b < 4; b++)
				word |= static_cast<std::uint32_t>(buffer[(offset + i + b) % SMAP_BUFFER_SIZE]) << (8 * b);
			if (word != i)
				return false;
		}
		return true;
	}

	void SendDescriptor(std::uint32_t descriptor)
	{
		const std::uint16_t length = Dev9ImageRead16(descriptor + SMAP_BD_LENGTH);
		const std::uint16_t pointer = Dev9ImageRead16(descriptor + SMAP_BD_POINTER);
		if (length > SMAP_MAX_TX_FRAME)
		{
			Logging::InfoErrorPrintf("DEV9: SMAP: ERROR : Trying to send packet too big.");
			return;
		}
		const std::uint32_t offset = (pointer + TX_POINTER_BASE) % SMAP_BUFFER_SIZE;
		Logging::VerbosePrintf("DEV9: Sending Packet from base %x, size %d", offset, length);
		if (pointer <= TX_POINTER_LOWEST)
			Logging::InfoErrorPrintf("DEV9: SMAP: ERROR: odd , !pbd->pointer>0x1000 | 0x%X %u", pointer, length);
		if (length == SMAP_MAX_TX_FRAME && pointer == PROBE_POINTER && IsProbePattern(offset))
		{
			Logging::InfoPrintf("DEV9: Adapter Detection Hack - Resetting RX/TX");
			Dev9RaiseInterrupt(SMAP_INTR_TX_NOT_READY | SMAP_INTR_RX_DONE, TX_INTERRUPT_DELAY);
		}

		NetFrameBuffer frame;
		frame.size = length;
		const auto& buffer = dev9.smap.txBuffer;
		if (offset + length > SMAP_BUFFER_SIZE)
		{
			const std::uint32_t first = SMAP_BUFFER_SIZE - offset;
			Logging::VerbosePrintf("DEV9: Warped read, was=%u, sz=%u, sz-was=%u", first, length, length - first);
			std::copy_n(buffer.begin() + offset, first, frame.bytes);
			std::copy_n(buffer.begin(), length - first, frame.bytes + first);
		}
		else
		{
			std::copy_n(buffer.begin() + offset, length, frame.bytes);
		}
		NetTransmitFrame(&frame);
	}
} // namespace

std::mutex& SmapResetLock()
{
	return s_resetLock;
}

std::mutex& SmapFrameCountLock()
{
	return s_frameCountLock;
}

unsigned SmapRxWritePointer()
{
	std::lock_guard lock(s_resetLock);
	return dev9.smap.rxWritePointer;
}

void SmapTransmitFrames()
{
	SmapState& smap = dev9.smap;
	if (!(Dev9ImageRead16(Descriptor(SMAP_TX_DESCRIPTORS, smap.txIndex) + SMAP_BD_CTRL) & SMAP_BD_TX_READY))
	{
		Logging::InfoErrorPrintf("DEV9: SMAP: WARN : Current BD_TX was not ready, but packet send request was made");
		Dev9RaiseInterrupt(SMAP_INTR_TX_NOT_READY, 1);
		return;
	}
	// Every step clears a READY bit, so the ring is walked at most once.
	for (;;)
	{
		const std::uint32_t descriptor = Descriptor(SMAP_TX_DESCRIPTORS, smap.txIndex);
		const std::uint16_t control = Dev9ImageRead16(descriptor + SMAP_BD_CTRL);
		if (!(control & SMAP_BD_TX_READY))
			break;
		SendDescriptor(descriptor);
		Dev9ImageWrite16(descriptor + SMAP_BD_CTRL, control & ~SMAP_BD_TX_READY);
		smap.txIndex = (smap.txIndex + 1) % SMAP_DESCRIPTOR_COUNT;
		dev9.image[SmapRegister::TXFIFO_FRAME_CNT]--;
	}
	Dev9RaiseInterrupt(SMAP_INTR_TX_DONE, TX_INTERRUPT_DELAY);
}

bool rx_fifo_can_rx()
{
	std::scoped_lock lock(s_resetLock, s_frameCountLock);
	if (dev9.image[SmapRegister::RXFIFO_FRAME_CNT] >= RX_MAX_FRAMES)
		return false;
	return RxBytesInUse() < RX_IN_USE_LIMIT;
}

bool SmapHasRoomFor(std::uint32_t bytes)
{
	std::scoped_lock lock(s_resetLock, s_frameCountLock);
	if (dev9.image[SmapRegister::RXFIFO_FRAME_CNT] >= RX_MAX_FRAMES)
		return false;
	const std::uint32_t inUse = RxBytesInUse();
	// Strictly below the size: a full buffer would read as an empty one.
	return inUse < RX_IN_USE_LIMIT && inUse + RoundUp4(bytes) < SMAP_BUFFER_SIZE;
}

bool SmapReceiveFrame(const NetFrameBuffer& frame)
{
	// The copy takes the count rounded up to 4 from the record: a count past the record would
	// read beyond it.
	if (frame.size > SMAP_MAX_RX_COUNT)
	{
		Logging::InfoErrorPrintf("DEV9: ERROR : Refusing a frame of %u bytes (at most %u fit the frame record)",
			static_cast<unsigned>(frame.size), static_cast<unsigned>(SMAP_MAX_RX_COUNT));
		return false;
	}
	const std::uint32_t rounded = RoundUp4(frame.size);
	SmapState& smap = dev9.smap;
	std::unique_lock reset(s_resetLock);
	const std::uint32_t descriptor = Descriptor(SMAP_RX_DESCRIPTORS, smap.rxIndex);
	const std::uint16_t control = Dev9ImageRead16(descriptor + SMAP_BD_CTRL);
	if (!(control & SMAP_BD_RX_EMPTY))
	{
		const unsigned index = smap.rxIndex;
		reset.unlock();
		Logging::InfoErrorPrintf("DEV9: ERROR : Discarding %d bytes (RX%d not ready)", static_cast<int>(rounded), index);
		return false;
	}

	const std::uint16_t start = smap.rxWritePointer;
	for (std::uint32_t i = 0; i < rounded; i++)
		smap.rxBuffer[(start + i) % SMAP_BUFFER_SIZE] = frame.bytes[i];
	smap.rxWritePointer = static_cast<std::uint16_t>((start + rounded) % SMAP_BUFFER_SIZE);

	smap.rxIndex = (smap.rxIndex + 1) % SMAP_DESCRIPTOR_COUNT;
	Dev9ImageWrite16(descriptor + SMAP_BD_LENGTH, static_cast<std::uint16_t>(frame.size));
	Dev9ImageWrite16(descriptor + SMAP_BD_POINTER, static_cast<std::uint16_t>(RX_POINTER_BASE | start));
	Dev9ImageWrite16(descriptor + SMAP_BD_CTRL, control & ~SMAP_BD_RX_EMPTY);
	{
		std::lock_guard count(s_frameCountLock);
		dev9.image[SmapRegister::RXFIFO_FRAME_CNT]++;
	}
	reset.unlock();
	s_rxInterruptDue.store(true, std::memory_order_release);
	return true;
}

void SmapRaiseDeferredRxInterrupt()
{
	if (s_rxInterruptDue.exchange(false, std::memory_order_acq_rel))
		Dev9RaiseInterrupt(SMAP_INTR_RX_DONE, 0);
}

void SmapInit()
{
	s_rxInterruptDue.store(false);
	std::lock_guard lock(s_resetLock);
	for (std::uint32_t i = 0; i < SMAP_DESCRIPTOR_COUNT; i++)
	{
		const std::uint32_t descriptor = Descriptor(SMAP_RX_DESCRIPTORS, i);
		Dev9ImageWrite16(descriptor + SMAP_BD_CTRL, SMAP_BD_RX_EMPTY);
		Dev9ImageWrite16(descriptor + SMAP_BD_LENGTH, 0);
	}
}
