// Replacement file names and the image loaders.

#include "core/GS/Renderers/HW/Replacement/GSTextureReplacementFiles.h"

#include "common/BlockDecode.h"
#include "common/FileSystem.h"
#include "common/ImageCodecs.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Memory/GSTexelMinMax.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>

namespace
{
	// The format word: PSM, TW and TH as in TEX0 bits 20-33, then TEXA's TA0, AEM and TA1.
	constexpr uint32_t FormatBitsMask = 0x3FFF;
	// Cleared by ParseReplacementName, so names ending in -00004013 and -00000013 meet as one;
	// FromKey cannot set it because FormatBitsMask stops at bit 13.
	constexpr uint32_t UnusedFormatBit = 1u << 14;
	constexpr uint32_t TA0Shift = 15;
	constexpr uint32_t AEMShift = 23;
	constexpr uint32_t TA1Shift = 24;
	// Where those fields sit in TEXA.
	constexpr uint32_t TexaAEMBit = 15;
	constexpr uint32_t TexaTA1Shift = 32;

	uint64_t Fnv1a(uint64_t hash, uint64_t value)
	{
		for (int i = 0; i < 8; i++)
		{
			hash ^= (value >> (i * 8)) & 0xFF;
			hash *= 0x100000001B3ull;
		}
		return hash;
	}
} // namespace

// ------------------------------------------------------------------------------------------
// Names

GSTextureReplacements::TextureName GSTextureReplacements::TextureName::FromKey(const GSTextureCache::HashCacheKey& key, uint32_t level)
{
	TextureName name;
	name.hash = key.texel_hash;
	name.format = static_cast<uint32_t>(key.format_bits) & FormatBitsMask;
	// HasPalette reads the PSM out of name.format, so the format has to be set before this line.
	// For formats without a palette the CLUT hash is dropped, and keys that differ only there
	// share one name.
	name.clut_hash = name.HasPalette() ? key.clut_hash : 0;
	name.region_width = key.extent_x;
	name.region_height = key.extent_y;
	// The TEXA fields go in whatever the format is. A TA0 of 0x80 becomes 0x400000 and a TA1 of
	// 0x80 becomes 0x80000000, so together with AEM 0 they add 0x80400000.
	name.format |= static_cast<uint32_t>(key.texa_bits & 0xFF) << TA0Shift;
	name.format |= static_cast<uint32_t>((key.texa_bits >> TexaAEMBit) & 1) << AEMShift;
	name.format |= static_cast<uint32_t>((key.texa_bits >> TexaTA1Shift) & 0xFF) << TA1Shift;
	name.mip_level = level;
	return name;
}

GSTextureCache::HashCacheKey GSTextureReplacements::TextureName::ToKey() const
{
	GSTextureCache::HashCacheKey key{};
	key.texel_hash = hash;
	key.clut_hash = HasPalette() ? clut_hash : 0;
	key.format_bits = format & FormatBitsMask;
	if (GSTextureCache::HashCacheKey::ExpandsThroughTexa(Psm()))
	{
		key.texa_bits = static_cast<uint64_t>((format >> TA0Shift) & 0xFF) |
						(static_cast<uint64_t>((format >> AEMShift) & 1) << TexaAEMBit) |
						(static_cast<uint64_t>((format >> TA1Shift) & 0xFF) << TexaTA1Shift);
	}
	key.extent_x = static_cast<uint16_t>(region_width);
	key.extent_y = static_cast<uint16_t>(region_height);
	return key;
}

bool GSTextureReplacements::TextureName::HasPalette() const
{
	return GSPsmInfoFor(Psm()).paletteSize != 0;
}

std::string GSTextureReplacements::TextureName::DumpFileName() const
{
	// A palette texture with hash 1a2b, CLUT hash 3c, region 64 x 32 and format 13 becomes
	// 1a2b-3c-r64x32-00000013.png, an order ParseReplacementName reads back.
	std::string name = fmt::format("{:x}", hash);
	if (HasPalette())
		fmt::format_to(std::back_inserter(name), "-{:x}", clut_hash);
	if (HasRegion())
		fmt::format_to(std::back_inserter(name), "-r{}x{}", region_width, region_height);
	fmt::format_to(std::back_inserter(name), "-{:08x}", format);
	// A name with a mip part has a dash and not a dot after the format, so ParseReplacementName
	// turns it down and dumps of upper levels are not taken as replacements.
	if (mip_level != 0)
		fmt::format_to(std::back_inserter(name), "-mip{}", mip_level);
	name += ".png";
	return name;
}

size_t GSTextureReplacements::TextureNameHash::operator()(const TextureName& name) const
{
	uint64_t h = 0xCBF29CE484222325ull;
	h = Fnv1a(h, name.hash);
	h = Fnv1a(h, name.clut_hash);
	// The width and height fill separate halves of one value, so 64 x 32 and 32 x 64 feed
	// different bytes in. All six fields that operator== compares take part, and equal names get
	// equal hashes.
	h = Fnv1a(h, (uint64_t{name.region_width} << 32) | name.region_height);
	h = Fnv1a(h, (uint64_t{name.format} << 32) | name.mip_level);
	return static_cast<size_t>(h);
}

// Tries the forms in turn, from hash-clut-region-format down to hash-format, and takes the first
// that fits in full. Only the part up to the dot after the format is judged; the extension is left
// to LoaderForFile.
std::optional<GSTextureReplacements::TextureName> GSTextureReplacements::ParseReplacementName(std::string_view fileName)
{
	// sscanf needs a terminated string.
	const std::string text(fileName);
	const char* s = text.c_str();
	unsigned long long hash = 0, clut = 0, region = 0;
	unsigned int width = 0, height = 0, format = 0;
	// Takes the character after the format. Since %08x stops after eight digits, asking for a dot
	// here rejects a ninth digit or any further part.
	char end = 0;
	TextureName name;
	// Region given as one SourceRegion value by older dumps.
	const auto oldRegion = [&name](unsigned long long bits) {
		// Only the size of the old region survives, not its position: MinX 16 and MaxX 80 give a
		// width of 64.
		const GSTextureCache::SourceRegion r{bits};
		name.region_width = static_cast<uint32_t>(static_cast<int32_t>(r.MaxX()) - static_cast<int32_t>(r.MinX()));
		name.region_height = static_cast<uint32_t>(static_cast<int32_t>(r.MaxY()) - static_cast<int32_t>(r.MinY()));
	};

	// The width x height form has to come before the older one: %llx would read the 0x32 of -r0x32
	// as one hexadecimal number and accept it as a packed region.
	if (std::sscanf(s, "%llx-%llx-r%ux%u-%08x%c", &hash, &clut, &width, &height, &format, &end) == 6 && end == '.')
	{
		name.clut_hash = clut;
		name.region_width = width;
		name.region_height = height;
	}
	else if (std::sscanf(s, "%llx-r%ux%u-%08x%c", &hash, &width, &height, &format, &end) == 5 && end == '.')
	{
		name.region_width = width;
		name.region_height = height;
	}
	else if (std::sscanf(s, "%llx-%llx-r%llx-%08x%c", &hash, &clut, &region, &format, &end) == 5 && end == '.')
	{
		name.clut_hash = clut;
		oldRegion(region);
	}
	else if (std::sscanf(s, "%llx-r%llx-%08x%c", &hash, &region, &format, &end) == 4 && end == '.')
	{
		oldRegion(region);
	}
	else if (std::sscanf(s, "%llx-%llx-%08x%c", &hash, &clut, &format, &end) == 4 && end == '.')
	{
		name.clut_hash = clut;
	}
	else if (std::sscanf(s, "%llx-%08x%c", &hash, &format, &end) == 3 && end == '.')
	{
	}
	else
	{
		return std::nullopt;
	}
	name.hash = hash;
	// Lookups compare whole names, and FromKey leaves bit 14 clear, so a file name that has it set
	// would otherwise never be found.
	name.format = format & ~UnusedFormatBit;
	return name;
}

// ------------------------------------------------------------------------------------------
// Files

bool GSTextureReplacements::CFile::Read(void* destination, size_t count)
{
	// One item of count bytes makes fread return 1 only for a full read. A size of zero makes it
	// return 0, hence the test before it.
	return count == 0 || std::fread(destination, count, 1, m_stream) == 1;
}

bool GSTextureReplacements::CFile::Seek(uint64_t offset)
{
	return FileSystem::SeekLarge(m_stream, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

uint64_t GSTextureReplacements::CFile::Size()
{
	const int64_t length = FileSystem::StreamLength(m_stream);
	return length < 0 ? 0 : static_cast<uint64_t>(length);
}

bool GSTextureReplacements::MemoryFile::Read(void* destination, size_t count)
{
	// m_position never passes m_size, so the subtraction cannot wrap, while m_position + count
	// could. A refused read leaves the position where it was.
	if (count > m_size - m_position)
		return false;
	if (count != 0)
		std::memcpy(destination, m_data + m_position, count);
	m_position += count;
	return true;
}

bool GSTextureReplacements::MemoryFile::Seek(uint64_t offset)
{
	// Clamping keeps m_position within m_size, which the subtraction in Read relies on. The
	// comparison is made in 64 bits, before the offset is narrowed.
	m_position = static_cast<size_t>(std::min<uint64_t>(offset, m_size));
	return true;
}

GSTextureReplacements::ImageLoader GSTextureReplacements::LoaderForFile(std::string_view fileName)
{
	const std::string_view extension = Path::ExtensionOf(fileName);
	const auto is = [extension](std::string_view wanted) {
		return extension.size() == wanted.size() &&
			   std::equal(extension.begin(), extension.end(), wanted.begin(),
				   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
	};
	if (is("png"))
		return &LoadPNG;
	if (is("dds"))
		return &LoadDDS;
	return nullptr;
}

// ------------------------------------------------------------------------------------------
// PNG

namespace
{
	// libpng leaves through longjmp: the functions that set a recovery point own nothing with a
	// destructor, their callers own the memory.
	void ReadFromFile(png_structp png, png_bytep out, png_size_t length)
	{
		auto* file = static_cast<GSTextureReplacements::File*>(png_get_io_ptr(png));
		// A short read is a truncated file, not blank rows.
		if (!file->Read(out, length))
			png_error(png, "Read error");
	}

	// A failed load is the caller's to report; libpng's own text would only reach the console.
	[[noreturn]] void QuietPngError(png_structp png, png_const_charp)
	{
		// libpng requires its error handler not to return. The jump lands in ReadPngHeader or
		// ReadPngRows, whichever set its recovery point last.
		png_longjmp(png, 1);
	}

	void QuietPngWarning(png_structp, png_const_charp)
	{
	}

	// Reads the header and normalises every colour type, depth and interlacing to 8-bit RGB or
	// RGBA; channels receives 3 or 4.
	bool ReadPngHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height, int* channels)
	{
		// Set anew in each function, because a jump to a point whose function has returned is
		// undefined.
		if (setjmp(png_jmpbuf(png)))
			return false;
		// The order matters: the header tells which conversions are needed, they are requested,
		// and the update then makes the width, channel count and row size describe converted rows.
		png_read_info(png, info);
		ImageCodecs::RequestEightBitRgbRows(png, info);
		png_read_update_info(png, info);
		*width = png_get_image_width(png, info);
		*height = png_get_image_height(png, info);
		*channels = png_get_channels(png, info);
		// LoadPNG sizes its rows as width times channels. If libpng were to produce anything
		// longer, it would write past them, so any other layout is refused.
		return png_get_bit_depth(png, info) == 8 && (*channels == 3 || *channels == 4) &&
			   png_get_rowbytes(png, info) == std::size_t{*width} * static_cast<size_t>(*channels);
	}

	bool ReadPngRows(png_structp png, png_bytepp rows)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		// Needs pointers to all rows at once, since the passes of an interlaced picture each come
		// back to the same rows.
		png_read_image(png, rows);
		return true;
	}
} // namespace

bool GSTextureReplacements::LoadPNG(File& file, std::string_view fileName, LoadedReplacementImage& image, bool onlyBaseLevel)
{
	(void)fileName;
	(void)onlyBaseLevel;
	ImageCodecs::PngReadStructs structs;
	if (!structs.Create(QuietPngError, QuietPngWarning))
		return false;
	png_set_read_fn(structs.png, &file, ReadFromFile);

	png_uint_32 width = 0, height = 0;
	int channels = 0;
	if (!ReadPngHeader(structs.png, structs.info, &width, &height, &channels))
		return false;
	// The rows are allocated before libpng reads them: a header of a few bytes must not make a
	// replacement reserve more than the largest picture the system loads.
	if (width == 0 || height == 0 || !RGBA8Image::WithinLoadLimits(width, height))
		return false;

	const size_t rowBytes = size_t{width} * static_cast<size_t>(channels);
	std::vector<uint8_t> decoded(rowBytes * height);
	std::vector<png_bytep> rows(height);
	for (png_uint_32 y = 0; y < height; y++)
		rows[y] = decoded.data() + y * rowBytes;
	// A failure up to and including this step leaves image as the caller passed it.
	if (!ReadPngRows(structs.png, rows.data()))
		return false;

	image.width = width;
	image.height = height;
	image.format = GSTextureFormat::RGBA8;
	image.pitch = width * 4;
	image.mips.clear();
	if (channels == 4)
	{
		image.pixels = std::move(decoded);
		return true;
	}
	image.pixels.assign(size_t{image.pitch} * height, 0);
	// Three bytes in become four out: a row of two texels grows from 6 to 8 bytes. Both indices
	// reach the end of their buffers together.
	for (size_t i = 0, o = 0; i < decoded.size(); i += 3, o += 4)
	{
		image.pixels[o + 0] = decoded[i + 0];
		image.pixels[o + 1] = decoded[i + 1];
		image.pixels[o + 2] = decoded[i + 2];
		image.pixels[o + 3] = 0x80; // opaque on the GS
	}
	return true;
}

// ------------------------------------------------------------------------------------------
// DDS

namespace
{
	// Does not count the 4 magic bytes before it, so texels start at byte 128, or at 148 when the
	// DX10 header follows.
	constexpr uint32_t DdsHeaderSize = 124;
	constexpr uint32_t DdsDx10HeaderSize = 20;
	constexpr uint32_t DdsDimensionLimit = 32767;

	constexpr uint32_t DdsFlagPitch = 0x8;
	constexpr uint32_t DdsFlagMipMapCount = 0x20000;
	constexpr uint32_t DdsFlagLinearSize = 0x80000;
	constexpr uint32_t DdsFlagDepth = 0x800000;
	constexpr uint32_t DdsPixelFourCC = 0x4;

	constexpr uint32_t Dx10Texture2D = 3;
	constexpr uint32_t DxgiBC1 = 71;
	constexpr uint32_t DxgiBC2 = 74;
	constexpr uint32_t DxgiBC3 = 77;
	constexpr uint32_t DxgiBC7 = 98;

	// Puts the first character in the lowest byte, as ReadU32 does, so the two compare directly:
	// DXT1 gives 0x31545844.
	constexpr uint32_t FourCC(const char (&text)[5])
	{
		return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
			   (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
			   (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
	}

	uint32_t ReadU32(const uint8_t* bytes)
	{
		return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) | (static_cast<uint32_t>(bytes[2]) << 16) |
			   (static_cast<uint32_t>(bytes[3]) << 24);
	}

	// What is done to the texels of an uncompressed layout after reading.
	enum class DdsConversion
	{
		None,
		SwapRedBlue,
		SwapRedBlueOpaque,
		HalfAlpha,
		ExpandBgr24,
	};

	struct DdsUncompressedLayout
	{
		uint32_t flags;
		uint32_t bits;
		uint32_t red, green, blue, alpha;
		DdsConversion conversion;
	};

	// All six values have to match a row. The masks apply to a little-endian word, so a blue mask
	// of 0xFF means blue comes first in memory and red and blue have to be swapped.
	constexpr DdsUncompressedLayout DdsUncompressedLayouts[] = {
		{0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, DdsConversion::SwapRedBlue},
		{0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0, DdsConversion::SwapRedBlueOpaque},
		{0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0, DdsConversion::HalfAlpha},
		{0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0, DdsConversion::ExpandBgr24},
		{0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, DdsConversion::None},
	};

	// One level's texels as read (rows pitch bytes apart) made into the image's texels; pitch is
	// updated when the row size changes.
	void ConvertDdsLevel(DdsConversion conversion, uint32_t width, uint32_t height, uint32_t& pitch, std::vector<uint8_t>& pixels)
	{
		switch (conversion)
		{
			case DdsConversion::None:
				return;
			case DdsConversion::SwapRedBlue:
			case DdsConversion::SwapRedBlueOpaque:
			case DdsConversion::HalfAlpha:
				for (uint32_t y = 0; y < height; y++)
				{
					uint8_t* row = pixels.data() + size_t{y} * pitch;
					for (uint32_t x = 0; x < width; x++)
					{
						uint8_t* texel = row + size_t{x} * 4;
						if (conversion != DdsConversion::HalfAlpha)
							std::swap(texel[0], texel[2]);
						if (conversion == DdsConversion::SwapRedBlueOpaque)
							texel[3] = 255;
						else if (conversion == DdsConversion::HalfAlpha)
							texel[3] = 128;
					}
				}
				return;
			case DdsConversion::ExpandBgr24:
			{
				// The new rows are packed: three texels take at least 9 bytes in the file and 12
				// here. The source still steps by the old pitch, which may include padding.
				const uint32_t outPitch = width * 4;
				std::vector<uint8_t> out(size_t{outPitch} * height);
				for (uint32_t y = 0; y < height; y++)
				{
					const uint8_t* in = pixels.data() + size_t{y} * pitch;
					uint8_t* o = out.data() + size_t{y} * outPitch;
					for (uint32_t x = 0; x < width; x++, in += 3, o += 4)
					{
						o[0] = in[2];
						o[1] = in[1];
						o[2] = in[0];
						o[3] = 255;
					}
				}
				pixels = std::move(out);
				pitch = outPitch;
				return;
			}
		}
	}
} // namespace

bool GSTextureReplacements::LoadDDS(File& file, std::string_view fileName, LoadedReplacementImage& image, bool onlyBaseLevel)
{
	uint8_t magic[4];
	if (!file.Read(magic, sizeof(magic)) || ReadU32(magic) != FourCC("DDS "))
		return false;
	std::array<uint8_t, DdsHeaderSize> header;
	if (!file.Read(header.data(), header.size()) || ReadU32(&header[0]) < DdsHeaderSize)
		return false;
	const uint32_t flags = ReadU32(&header[4]);
	const uint32_t height = ReadU32(&header[8]);
	const uint32_t width = ReadU32(&header[12]);
	if (width < 1 || width > DdsDimensionLimit || height < 1 || height > DdsDimensionLimit || (flags & DdsFlagDepth))
		return false;

	// A count beyond the chain of a texture this size would read levels of size 1 x 1 forever.
	const uint32_t fullChain = static_cast<uint32_t>(std::bit_width(std::max(width, height)));
	uint32_t levels = 1;
	if (flags & DdsFlagMipMapCount)
	{
		levels = ReadU32(&header[24]);
		// A count of 0 asks for the whole chain. For 256 x 64 that is 9 levels, and a header
		// claiming 20 is cut to 9 as well.
		levels = levels == 0 ? fullChain : std::min(levels, fullChain);
	}

	const uint8_t* pixelFormat = &header[72];
	const uint32_t pfFlags = ReadU32(pixelFormat + 4);
	GSTextureFormat format = GSTextureFormat::RGBA8;
	uint32_t blockEdge = 1;
	uint32_t blockBytes = 4;
	uint64_t dataOffset = 4 + DdsHeaderSize;
	DdsConversion conversion = DdsConversion::None;
	if (pfFlags & DdsPixelFourCC)
	{
		const uint32_t fourCC = ReadU32(pixelFormat + 8);
		uint32_t dxgi = 0;
		if (fourCC == FourCC("DX10"))
		{
			std::array<uint8_t, DdsDx10HeaderSize> dx10;
			if (!file.Read(dx10.data(), dx10.size()))
				return false;
			if (ReadU32(&dx10[4]) != Dx10Texture2D || ReadU32(&dx10[12]) != 1)
				return false;
			dxgi = ReadU32(&dx10[0]);
			dataOffset += DdsDx10HeaderSize;
		}
		blockEdge = 4;
		// A BC1 block packs 4 x 4 texels into 8 bytes; the other formats use 16. DXT2 and DXT4
		// share the block layout of DXT3 and DXT5.
		if (fourCC == FourCC("DXT1") || dxgi == DxgiBC1)
		{
			format = GSTextureFormat::BC1;
			blockBytes = 8;
		}
		else if (fourCC == FourCC("DXT2") || fourCC == FourCC("DXT3") || dxgi == DxgiBC2)
		{
			format = GSTextureFormat::BC2;
			blockBytes = 16;
		}
		else if (fourCC == FourCC("DXT4") || fourCC == FourCC("DXT5") || dxgi == DxgiBC3)
		{
			format = GSTextureFormat::BC3;
			blockBytes = 16;
		}
		else if (dxgi == DxgiBC7)
		{
			format = GSTextureFormat::BC7;
			blockBytes = 16;
		}
		else
		{
			return false;
		}
		// Compressed blocks are handed to the device as they are, so without a device, or with one
		// lacking the feature, the load fails. BC7 has its own flag.
		const GSDeviceFeatures* features = GSActiveDevice ? &GSActiveDevice->Features() : nullptr;
		const bool supported = features && (format == GSTextureFormat::BC7 ? features->bc7_textures : features->dxt_textures);
		if (!supported)
			return false;
	}
	else
	{
		if (ReadU32(pixelFormat) != 32 || ReadU32(pixelFormat + 8) != 0)
			return false;
		const DdsUncompressedLayout* layout = nullptr;
		for (const DdsUncompressedLayout& l : DdsUncompressedLayouts)
		{
			if (pfFlags == l.flags && ReadU32(pixelFormat + 12) == l.bits && ReadU32(pixelFormat + 16) == l.red &&
				ReadU32(pixelFormat + 20) == l.green && ReadU32(pixelFormat + 24) == l.blue && ReadU32(pixelFormat + 28) == l.alpha)
			{
				layout = &l;
				break;
			}
		}
		if (!layout)
			return false;
		// Counts the bytes of a texel in the file, 3 or 4, not after conversion, because the pitch
		// and the level sizes below measure what is read.
		blockBytes = layout->bits / 8;
		conversion = layout->conversion;
	}

	// Rounds up to whole blocks: with an edge of 4, five texels need two blocks and one texel
	// still needs one. With an edge of 1 the count stays as it is.
	const auto blocksOf = [blockEdge](uint32_t texels) { return std::max(1u, (texels + blockEdge - 1) / blockEdge); };
	// Rows shorter than the texture's would make the upload read past the level's bytes.
	const uint32_t tightPitch = blockBytes * blocksOf(width);
	uint32_t pitch = tightPitch;
	if ((flags & DdsFlagPitch) && (flags & DdsFlagLinearSize))
	{
		pitch = ReadU32(&header[16]);
		if (pitch < tightPitch)
			return false;
	}
	const uint64_t levelSize = uint64_t{pitch} * blocksOf(height);
	if (levelSize > 0xFFFFFFFFull)
		return false;
	// Needs at least one byte of texels. A Size that failed gives 0 and is refused here too.
	if (file.Size() <= dataOffset || !file.Seek(dataOffset))
		return false;

	// Applies to level 0 only. Smaller levels such as 2 x 2 are covered by rounding up to whole
	// blocks.
	if (blockEdge == 4 && ((width % 4) != 0 || (height % 4) != 0))
	{
		Logging::InfoErrorPrintf("Invalid dimensions for DDS texture %.*s. For compressed textures of this format, the "
								 "width/height of the first mip level must be a multiple of %u.",
			static_cast<int>(fileName.size()), fileName.data(), 4u);
		return false;
	}

	// A level the file cannot hold fails its read anyway: refuse it before allocating, so that a
	// small file cannot make the loader reserve gigabytes.
	uint64_t remaining = file.Size() - dataOffset;
	if (levelSize > remaining)
		return false;
	std::vector<uint8_t> pixels(static_cast<size_t>(levelSize));
	if (!file.Read(pixels.data(), pixels.size()))
		return false;
	remaining -= levelSize;
	// Has to run before image.pitch is set, since it changes pitch for 24-bit files.
	ConvertDdsLevel(conversion, width, height, pitch, pixels);
	image.format = format;
	image.width = width;
	image.height = height;
	image.pitch = pitch;
	image.pixels = std::move(pixels);
	image.mips.clear();

	if (onlyBaseLevel)
		return true;
	// Levels follow each other tightly packed, whatever pitch level 0 used. A chain that ends
	// early is not a failure: the levels read so far are kept.
	for (uint32_t i = 1; i < levels; i++)
	{
		LoadedReplacementImage::MipLevel level;
		level.width = std::max(1u, width >> i);
		level.height = std::max(1u, height >> i);
		// Level 7 of a 256 x 64 BC1 texture is 2 x 1 texels, which is one block: 8 bytes of pitch
		// and 8 in all.
		level.pitch = blockBytes * blocksOf(level.width);
		const uint64_t bytes = uint64_t{level.pitch} * blocksOf(level.height);
		if (bytes > remaining)
			break;
		level.pixels.resize(static_cast<size_t>(bytes));
		if (!file.Read(level.pixels.data(), level.pixels.size()))
			break;
		remaining -= bytes;
		ConvertDdsLevel(conversion, level.width, level.height, level.pitch, level.pixels);
		image.mips.push_back(std::move(level));
	}
	return true;
}

// The range goes along with the texture when it is handed to the cache, so it has to be worked out
// before the image is stored.
void GSTextureReplacements::ComputeAlphaRange(LoadedReplacementImage& image)
{
	if (image.format == GSTextureFormat::RGBA8)
	{
		const GSTexelMinMax range = GSScanTexelMinMax(image.pixels.data(), static_cast<int32_t>(image.width),
			static_cast<int32_t>(image.height), static_cast<int32_t>(image.pitch));
		image.alpha_low = range.minimum[3];
		image.alpha_high = range.maximum[3];
		return;
	}

	const size_t blockBytes = image.format == GSTextureFormat::BC1 ? 8 : 16;
	const uint32_t blocksAcross = std::max(1u, (image.width + 3) / 4);
	const uint32_t blocksDown = std::max(1u, (image.height + 3) / 4);
	uint8_t low = 255, high = 0;
	std::array<uint8_t, 64> texels;
	for (uint32_t by = 0; by < blocksDown; by++)
	{
		const uint8_t* row = image.pixels.data() + size_t{by} * image.pitch;
		for (uint32_t bx = 0; bx < blocksAcross; bx++)
		{
			const uint8_t* block = row + bx * blockBytes;
			switch (image.format)
			{
				case GSTextureFormat::BC1: BlockDecode::DecodeBC1Block(0, 0, 16, block, texels.data()); break;
				case GSTextureFormat::BC2: BlockDecode::DecodeBC2Block(0, 0, 16, block, texels.data()); break;
				case GSTextureFormat::BC3: BlockDecode::DecodeBC3Block(0, 0, 16, block, texels.data()); break;
				default: BlockDecode::DecodeBC7Block(block, texels.data()); break;
			}
			// LoadDDS admits only multiples of 4 for level 0, so every texel of each block belongs
			// to the picture and none has to be left out.
			for (size_t i = 3; i < texels.size(); i += 4)
			{
				low = std::min(low, texels[i]);
				high = std::max(high, texels[i]);
			}
		}
	}
	image.alpha_low = low;
	image.alpha_high = high;
}

// ------------------------------------------------------------------------------------------
// PNG writer

namespace
{
	bool WritePng(png_structp png, png_infop info, std::FILE* stream, uint32_t width, uint32_t height, const uint8_t* rows,
		uint32_t pitch, int compressionLevel)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_init_io(png, stream);
		png_set_compression_level(png, compressionLevel);
		png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
			PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		for (uint32_t y = 0; y < height; y++)
			png_write_row(png, const_cast<png_bytep>(rows + size_t{y} * pitch));
		png_write_end(png, nullptr);
		return true;
	}
} // namespace

bool GSTextureReplacements::SavePNG(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rows, uint32_t pitch,
	int compressionLevel)
{
	// Set up before the file is opened, so a failure here leaves no empty file.
	ImageCodecs::PngWriteStructs structs;
	if (!structs.Create())
		return false;
	std::FILE* stream = FileSystem::OpenStdioFile(path, "wb");
	if (!stream)
		return false;
	bool written = WritePng(structs.png, structs.info, stream, width, height, rows, pitch, std::clamp(compressionLevel, 0, 9));
	// The stream is closed first, so it closes even after a failed write; buffered bytes can still
	// fail to reach the disk here.
	written = (std::fclose(stream) == 0) && written;
	// A partial file would stand in for the dump: nothing overwrites an existing one.
	if (!written)
		FileSystem::RemoveFile(path);
	return written;
}
