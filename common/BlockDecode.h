#pragma once

#include <cstddef>
#include <cstdint>

// Decoders for single 4×4 blocks of the block-compressed texture formats BC1, BC2, BC3 (S3TC
// DXT1, DXT3, DXT5) and BC7 (BPTC). Blocks are read little-endian; texels come out as the bytes
// R, G, B, A. Texel i of a block is column i % 4 of row i / 4.
namespace BlockDecode
{
	// Decode into an image: texel (c, r) goes to destination + (y + r) × pitch + (x + c) × 4.
	// BC1 is the opaque variant: its black entry of the three-colour mode has alpha 255.
	void DecodeBC1Block(std::uint32_t x, std::uint32_t y, std::size_t pitch, const std::uint8_t* block,
		std::uint8_t* destination);
	void DecodeBC2Block(std::uint32_t x, std::uint32_t y, std::size_t pitch, const std::uint8_t* block,
		std::uint8_t* destination);
	void DecodeBC3Block(std::uint32_t x, std::uint32_t y, std::size_t pitch, const std::uint8_t* block,
		std::uint8_t* destination);

	// The 8-byte colour half shared by BC1 and BC2: four colours when c0 > c1, else three and
	// black. destination is the block's first texel; alpha holds one byte per texel.
	void DecodeColourBlock(const std::uint8_t* colourBlock, std::uint8_t* destination, std::size_t pitch,
		const std::uint8_t* alpha);

	// Decodes into a packed block (4 rows of 16 bytes). A block without a valid mode (first
	// byte 0) gives 64 zero bytes and false.
	bool DecodeBC7Block(const std::uint8_t* block, std::uint8_t* destination);

	// The mode-group decoders behind DecodeBC7Block; each refuses a mode that is not its own.
	bool DecodeBC7Modes0And2(std::uint32_t mode, const std::uint8_t* block, std::uint8_t* destination);
	bool DecodeBC7Modes1And3And7(std::uint32_t mode, const std::uint8_t* block, std::uint8_t* destination);
	bool DecodeBC7Modes4And5(std::uint32_t mode, const std::uint8_t* block, std::uint8_t* destination);
	bool DecodeBC7Mode6(const std::uint8_t* block, std::uint8_t* destination);
} // namespace BlockDecode
