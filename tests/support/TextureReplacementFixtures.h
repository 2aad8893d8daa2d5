#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writers of the files texture replacement reads, made at test time: PNG files in every colour
// type, DDS files in every layout the loader knows, and zip archives.
namespace kvex::test
{
	// A PNG through libpng as it is, any colour type and depth; samples holds the rows packed as
	// libpng expects them (16-bit samples big-endian). palette: RGB triples for palette images.
	std::string MakePng(uint32_t width, uint32_t height, int colourType, int bitDepth, const std::vector<uint8_t>& samples,
		bool interlaced = false, const std::vector<uint8_t>& palette = {});
	// An 8-bit RGBA PNG of packed RGBA texels, through the project's own writer.
	std::string MakeRgbaPng(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels);

	// The DDS layouts the loader takes.
	enum class DdsLayout
	{
		BGRA32, // flags 0x41, 32 bits, A8R8G8B8
		BGRX32, // flags 0x40, 32 bits, X8R8G8B8
		RGBX32, // flags 0x40, 32 bits, X8B8G8R8
		BGR24, // flags 0x40, 24 bits
		RGBA32, // flags 0x41, 32 bits, A8B8G8R8
		DXT1,
		DXT3,
		DXT5,
		DX10_BC1,
		DX10_BC7,
	};

	struct DdsFileDesc
	{
		DdsLayout layout = DdsLayout::RGBA32;
		uint32_t width = 4;
		uint32_t height = 4;
		// Written with the mip-map-count flag when set (0 included).
		int32_t mipCount = -1;
		// Written with the pitch and linear-size flags when set.
		int32_t pitch = -1;
		uint32_t extraFlags = 0; // e.g. the depth flag
		uint32_t dx10Dimension = 3;
		uint32_t dx10ArraySize = 1;
	};
	// Bytes per 4x4 block (BC) or per texel, and the block edge.
	uint32_t DdsBlockBytes(DdsLayout layout);
	uint32_t DdsBlockEdge(DdsLayout layout);
	// The header (with the DX10 extension for those layouts) followed by data.
	std::string MakeDds(const DdsFileDesc& desc, const std::string& data);

	struct ZipMember
	{
		std::string name;
		std::string data;
		bool deflated = false;
	};
	// A zip archive through libzip; fails the current test on error.
	void WriteZip(const std::string& path, const std::vector<ZipMember>& members);
	// A one-member archive written byte by byte whose member names compression method method
	// (data stored as it is). With claimedSize the central directory states that uncompressed
	// size instead (in a zip64 field).
	std::string ZipWithMethod(const std::string& name, const std::string& data, uint16_t method, uint64_t claimedSize = 0);
} // namespace kvex::test
