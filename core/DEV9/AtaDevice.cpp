/*
 * Keeps the device's state in plain memory: register accesses, opens, closes and resets are logged
 * through Record, and registers are simple storage with no side effects. DMA reads consume
 * readData from readPosition, and DMA writes append to written until writeCapacity is reached.
 * Either direction clears dmaReady once its buffer is used up.
 */
#include "core/DEV9/AtaDevice.h"

#include "common/FileSystem.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr std::uint32_t ATA_REGISTER_BASE = 0x10000040;

	std::uint32_t RegisterIndex(std::uint32_t address)
	{
		// Registers two bytes apart get consecutive slots: 0x10000044 gives 4 >> 1 = 2. The modulo
		// keeps every address inside the array.
		return ((address - ATA_REGISTER_BASE) >> 1) % AtaDevice::REGISTER_COUNT;
	}
} // namespace

void AtaDevice::Record(Call call)
{
	// Counts past CALL_CAPACITY too, so callCount can exceed calls.size().
	callCount++;
	if (calls.size() < CALL_CAPACITY)
		calls.push_back(std::move(call));
}

int AtaDevice::Open(const std::string& path)
{
	Record({CallKind::Open, 0, 0, 0, path});
	m_open = !path.empty() && FileSystem::IsFile(path);
	return m_open ? 0 : -1;
}

void AtaDevice::Close()
{
	Record({CallKind::Close, 0, 0, 0, {}});
	m_open = false;
}

std::uint16_t AtaDevice::ReadRegister(std::uint32_t address, int width)
{
	Record({CallKind::Read, address, 0, width, {}});
	return m_registers[RegisterIndex(address)];
}

void AtaDevice::WriteRegister(std::uint32_t address, std::uint16_t value, int width)
{
	Record({CallKind::Write, address, value, width, {}});
	m_registers[RegisterIndex(address)] = value;
}

void AtaDevice::SoftReset()
{
	Record({CallKind::SoftReset, 0, 0, 0, {}});
}

void AtaDevice::RunAsyncWork()
{
	// Every counter event calls this; counting keeps the record for the calls that matter.
	callCount++;
}

std::uint32_t AtaDevice::DmaReadToFifo(std::uint8_t* destination, std::uint32_t bytes)
{
	// Clamping the position first keeps the unsigned subtraction from wrapping when readPosition
	// lies beyond the data.
	const std::size_t left = readData.size() - std::min(readPosition, readData.size());
	const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, left));
	if (n != 0)
		std::memcpy(destination, readData.data() + readPosition, n);
	readPosition += n;
	if (readPosition >= readData.size())
		dmaReady = false;
	return n;
}

std::uint32_t AtaDevice::DmaWriteFromFifo(const std::uint8_t* source, std::uint32_t bytes)
{
	const std::size_t room = writeCapacity - std::min(written.size(), writeCapacity);
	const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, room));
	written.insert(written.end(), source, source + n);
	if (written.size() >= writeCapacity)
		dmaReady = false;
	return n;
}
