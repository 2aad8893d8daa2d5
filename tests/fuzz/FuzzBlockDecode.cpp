#include "common/BlockDecode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Every 16 bytes of the input are one block of each format, decoded at an odd place of a
// small image so that a stray write lands outside the block's texels.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	constexpr std::size_t kPitch = 9 * 4;
	for (std::size_t offset = 0; offset + 16 <= size; offset += 16)
	{
		const std::uint8_t* block = data + offset;
		std::uint8_t image[6 * kPitch];
		BlockDecode::DecodeBC1Block(3, 1, kPitch, block, image);
		BlockDecode::DecodeBC2Block(5, 2, kPitch, block, image);
		BlockDecode::DecodeBC3Block(1, 0, kPitch, block, image);

		std::uint8_t packed[64];
		const bool decoded = BlockDecode::DecodeBC7Block(block, packed);
		if (decoded != (block[0] != 0))
		{
			std::fprintf(stderr, "fuzz check failed: BC7 refuses exactly the blocks without a mode\n");
			std::abort();
		}
	}
	return 0;
}
