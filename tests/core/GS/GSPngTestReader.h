#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// A PNG file as stored: header fields and the raw rows (16-bit samples big-endian), for tests
	// that check what a writer put in the file.
	struct StoredPng
	{
		bool ok = false;
		uint32_t width = 0;
		uint32_t height = 0;
		int bitDepth = 0;
		int colourType = 0;
		std::vector<std::vector<uint8_t>> rows;

		// Sample c of pixel x in row y, 16-bit samples put together.
		uint32_t Sample(uint32_t x, uint32_t y, uint32_t c, uint32_t channels) const;
	};

	StoredPng ReadStoredPng(const std::string& path);

	// The compression level class the zlib header of the first IDAT chunk states (0 fastest, 1 fast,
	// 2 default, 3 best); -1 when there is none.
	int ZlibLevelClass(const std::string& path);
} // namespace kvex::test
