#pragma once

#include "core/Memory/MemoryInterface.h"

namespace ccc
{
	struct ElfImage;
}

// Reads answered from a parsed ELF file instead of guest memory, so that functions can be scanned
// before the program is loaded. A read succeeds only when its whole range lies in the file bytes
// of one loaded segment; every write fails. The image must outlive the reader.
class ElfMemoryReader final : public MemoryInterface
{
public:
	explicit ElfMemoryReader(const ccc::ElfImage& image)
		: m_image(&image)
	{
	}

	std::uint8_t Read8(std::uint32_t address, bool* valid = nullptr) override;
	std::uint16_t Read16(std::uint32_t address, bool* valid = nullptr) override;
	std::uint32_t Read32(std::uint32_t address, bool* valid = nullptr) override;
	std::uint64_t Read64(std::uint32_t address, bool* valid = nullptr) override;
	__m128i Read128(std::uint32_t address, bool* valid = nullptr) override;
	bool ReadBytes(std::uint32_t address, void* destination, std::uint32_t size) override;
	bool Write8(std::uint32_t, std::uint8_t) override { return false; }
	bool Write16(std::uint32_t, std::uint16_t) override { return false; }
	bool Write32(std::uint32_t, std::uint32_t) override { return false; }
	bool Write64(std::uint32_t, std::uint64_t) override { return false; }
	bool Write128(std::uint32_t, __m128i) override { return false; }
	bool WriteBytes(std::uint32_t, const void*, std::uint32_t) override { return false; }
	bool CompareBytes(std::uint32_t address, const void* source, std::uint32_t size) override;

private:
	template <typename T>
	T Read(std::uint32_t address, bool* valid);

	const ccc::ElfImage* m_image;
};
