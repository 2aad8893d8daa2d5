#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The hard disk behind the SPEED chip's ATA interface, as far as the SPEED chip uses it: the task
// file by width, the soft reset of IF_CTRL, the image's open and close, the periodic completion
// and the DMA data path through the FIFO.
//
// The drive itself is not built yet: this one keeps every call in `calls`, reads its registers
// back from what was written, and plays a scripted drive on the DMA path (the bytes it delivers,
// how many it takes).
class AtaDevice
{
public:
	enum class CallKind
	{
		Read,
		Write,
		SoftReset,
		Open,
		Close,
		AsyncWork,
	};

	struct Call
	{
		CallKind kind;
		std::uint32_t address = 0;
		std::uint16_t value = 0;
		int width = 0;
		std::string path;

		bool operator==(const Call&) const = default;
	};

	// The task file's registers lie at 0x10000040-0x1000005F, two bytes apart.
	static constexpr std::uint32_t REGISTER_COUNT = 16;
	// Calls beyond this are not kept, so that a long run cannot grow the record without bound.
	static constexpr std::size_t CALL_CAPACITY = 4096;

	// 0 when the image is an existing file, -1 otherwise.
	int Open(const std::string& path);
	void Close();
	bool IsOpen() const { return m_open; }

	std::uint16_t ReadRegister(std::uint32_t address, int width);
	void WriteRegister(std::uint32_t address, std::uint16_t value, int width);
	void SoftReset();
	void RunAsyncWork();

	// DMA data path: whether the drive has data (or room) for the FIFO now; the bytes it delivers
	// into `destination` / takes from `source`, at most `bytes`.
	bool IsDmaDataReady() const { return dmaReady; }
	std::uint32_t DmaReadToFifo(std::uint8_t* destination, std::uint32_t bytes);
	std::uint32_t DmaWriteFromFifo(const std::uint8_t* source, std::uint32_t bytes);

	// The record and the script.
	std::vector<Call> calls;
	std::size_t callCount = 0;
	bool dmaReady = false;
	// Delivered in order by DmaReadToFifo; the flag drops when all is delivered.
	std::vector<std::uint8_t> readData;
	std::size_t readPosition = 0;
	// Taken by DmaWriteFromFifo up to the capacity; the flag drops when it is reached.
	std::vector<std::uint8_t> written;
	std::size_t writeCapacity = 0;

private:
	void Record(Call call);

	bool m_open = false;
	std::uint16_t m_registers[REGISTER_COUNT] = {};
};
