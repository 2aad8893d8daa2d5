/*
 * Turns BMP bytes into an RGBA8 picture and back, handling the header fields byte by byte. Loading
 * checks the header, collects what the decoders need in a BmpInfo, checks that stored rows and
 * palette lie inside the data, and then calls DecodeRows or DecodeRunLength. Both fill a fresh
 * pixel vector, which reaches the image only after they succeed. DecodeRows relies on the earlier
 * size checks, whereas DecodeRunLength tests the remaining length as it goes. The stream functions
 * pass through a memory buffer.
 */
#include "common/ImageCodecs.h"

#include "common/Logging.h"

#include <algorithm>
#include <bit>

// Windows bitmaps without a library: the reader takes the uncompressed, run-length and
// bit-field variants with the 40-byte info header (larger headers through their first 40
// bytes); the writer produces 24-bit bottom-up files.

namespace
{
	constexpr std::size_t kFileHeaderSize = 14;
	constexpr std::size_t kInfoHeaderSize = 40;
	constexpr std::size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
	constexpr std::uint16_t kSignature = 0x4D42; // "BM"

	enum Compression : std::uint32_t
	{
		CompressionNone = 0,
		CompressionRLE8 = 1,
		CompressionRLE4 = 2,
		CompressionBitFields = 3,
		CompressionAlphaBitFields = 4,
	};

	// BMP fields are little-endian and may lie at odd addresses; putting them together from bytes
	// works for any alignment and host byte order.
	std::uint16_t ReadU16(const std::uint8_t* p)
	{
		return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
	}

	std::uint32_t ReadU32(const std::uint8_t* p)
	{
		// Each byte is widened before its shift, since 0x80 << 24 does not fit the signed int a
		// plain byte is promoted to.
		return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
			   (std::uint32_t{p[3]} << 24);
	}

	void WriteU16(std::uint8_t* p, std::uint16_t value)
	{
		p[0] = static_cast<std::uint8_t>(value);
		p[1] = static_cast<std::uint8_t>(value >> 8);
	}

	void WriteU32(std::uint8_t* p, std::uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			p[i] = static_cast<std::uint8_t>(value >> (8 * i));
	}

	// The absolute value of a signed 32-bit field, without overflow for the most negative one.
	std::uint32_t Magnitude(std::uint32_t field)
	{
		// A height of -480 is stored as 0xFFFFFE20, and 0 minus that is 480. The most negative
		// value gives 2^31, which the loader's size check refuses.
		return (field & 0x80000000u) ? (0u - field) : field;
	}

	std::uint32_t MakePixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
	{
		return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16) | ((a & 0xFF) << 24);
	}

	// Lets through only the pairs the decoders handle. DecodeRows has no default case, so an
	// unlisted depth would leave its pixels at zero.
	bool IsAcceptedFormat(std::uint32_t compression, std::uint32_t bits)
	{
		switch (compression)
		{
			case CompressionNone:
				return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
			case CompressionRLE8:
				return bits == 8;
			case CompressionRLE4:
				return bits == 4;
			case CompressionBitFields:
			case CompressionAlphaBitFields:
				return bits == 16 || bits == 32;
			default:
				return false;
		}
	}

	// 16-bit bit fields: the field scaled onto 0-255. Worked in 64 bits, so a field of any
	// width (a mask may be up to 32 bits wide) scales without overflow and stays within 255.
	std::uint32_t ScaleField(std::uint32_t value, std::uint32_t mask)
	{
		// A channel without a mask reads as 0; this also keeps the division below from dividing by
		// zero.
		if (mask == 0)
			return 0;
		const int shift = std::countr_zero(mask);
		const std::uint64_t maximum = mask >> shift;
		const std::uint64_t field = (value & mask) >> shift;
		// With mask 0x07E0 the shift is 5 and the maximum 63, so a field of 32 becomes 32 * 255 /
		// 63 = 129.
		return static_cast<std::uint32_t>(std::min<std::uint64_t>(field * 255 / maximum, 255));
	}

	// 32-bit bit fields: the top 8 bits of a wide field, or a narrow field widened to 8 bits
	// by repeating its bits (a 5-bit 31 becomes 255).
	struct FieldExpansion
	{
		std::uint32_t mask = 0;
		int shift = 0;
		int width = 0;

		explicit FieldExpansion(std::uint32_t fieldMask)
			: mask(fieldMask)
		{
			std::uint32_t shifted = mask;
			// Shifts until the mask fits 8 bits and its lowest bit is set. 0xF800 ends as 31 with
			// shift 11 and width 5; the ten-bit 0x3FF00000 ends as 255 with shift 22, which drops
			// its two lowest bits.
			while (shifted > 255 || (shifted != 0 && (shifted & 1) == 0))
			{
				shifted >>= 1;
				shift++;
			}
			width = std::bit_width(shifted);
		}

		std::uint32_t Expand(std::uint32_t pixel) const
		{
			std::uint32_t value = (pixel & mask) >> shift;
			if (width >= 1 && width <= 7)
			{
				// A 5-bit 16 is moved up to 128, then 128 >> 5 = 4 is merged in, giving 132.
				// Doubling k fills all 8 bits even for a 1-bit field, where 1 becomes 255. A zero
				// mask has width 0 and skips this, yielding 0.
				value <<= 8 - width;
				for (int k = width; k < 8; k *= 2)
					value |= value >> k;
			}
			return value & 0xFF;
		}
	};

	// What the loader has read from the header and palette, in the form both decoders use. Width
	// and height are magnitudes; the sign of the height survives as topDown.
	struct BmpInfo
	{
		std::uint32_t width = 0;
		std::uint32_t height = 0;
		bool topDown = false;
		std::uint32_t bits = 0;
		std::uint32_t compression = 0;
		std::uint32_t masks[4] = {}; // red, green, blue, alpha
		bool alphaFromData = false;
		std::vector<std::uint32_t> palette;

		// Bottom-up files store the last row first: with a height of 4, stored row 0 is image row
		// 3.
		std::uint32_t ImageRow(std::uint32_t storedRow) const { return topDown ? storedRow : height - 1 - storedRow; }
	};

	// An index past the palette fails the whole load in DecodeRows; the run-length decoder does
	// its own lookup and tolerates it.
	bool PaletteLookup(const BmpInfo& info, std::uint32_t index, std::uint32_t* pixel)
	{
		if (index >= info.palette.size())
		{
			Logging::InfoErrorPrintf("Invalid palette index: %u (palette size: %zu)", index, info.palette.size());
			return false;
		}
		*pixel = info.palette[index];
		return true;
	}

	// The caller must have checked that rowSize * height bytes follow pixelData and that pixels
	// holds width × height values; nothing is checked here except palette indices.
	bool DecodeRows(const BmpInfo& info, const std::uint8_t* pixelData, std::size_t rowSize, std::uint32_t* pixels)
	{
		const FieldExpansion expansions[4] = {FieldExpansion(info.masks[0]), FieldExpansion(info.masks[1]),
			FieldExpansion(info.masks[2]), FieldExpansion(info.masks[3])};
		// Run-length files go to the other decoder, so any compression seen here means bit fields.
		const bool bitFields = info.compression != CompressionNone;

		for (std::uint32_t r = 0; r < info.height; r++)
		{
			const std::uint8_t* row = pixelData + r * rowSize;
			std::uint32_t* out = pixels + std::size_t{info.ImageRow(r)} * info.width;
			for (std::uint32_t x = 0; x < info.width; x++)
			{
				switch (info.bits)
				{
					case 1:
						// The leftmost pixel is in the highest bit: x = 10 is bit 5 of byte 1.
						if (!PaletteLookup(info, (row[x / 8] >> (7 - (x % 8))) & 1, &out[x]))
							return false;
						break;
					case 4:
						// Two pixels share a byte, the left one in the high half.
						if (!PaletteLookup(info, (x % 2 == 0) ? (row[x / 2] >> 4) : (row[x / 2] & 0xF), &out[x]))
							return false;
						break;
					case 8:
						if (!PaletteLookup(info, row[x], &out[x]))
							return false;
						break;
					case 16:
					{
						const std::uint32_t v = ReadU16(row + std::size_t{x} * 2);
						if (bitFields)
						{
							out[x] = MakePixel(ScaleField(v, info.masks[0]), ScaleField(v, info.masks[1]),
								ScaleField(v, info.masks[2]), 255);
						}
						else
						{
							// Without masks a 16-bit pixel holds five bits each of red, green and
							// blue from bit 14 down. The shift leaves the low three bits zero, so
							// 31 becomes 248.
							out[x] = MakePixel(((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3, 255);
						}
						break;
					}
					case 24:
					{
						const std::uint8_t* p = row + std::size_t{x} * 3;
						// The file stores blue first, so red is the third byte.
						out[x] = MakePixel(p[2], p[1], p[0], 255);
						break;
					}
					case 32:
					{
						const std::uint8_t* p = row + std::size_t{x} * 4;
						if (bitFields)
						{
							const std::uint32_t v = ReadU32(p);
							out[x] = MakePixel(expansions[0].Expand(v), expansions[1].Expand(v), expansions[2].Expand(v),
								info.alphaFromData ? expansions[3].Expand(v) : 255);
						}
						else
						{
							out[x] = MakePixel(p[2], p[1], p[0], info.alphaFromData ? p[3] : 255);
						}
						break;
					}
				}
			}
		}
		return true;
	}

	// Walks byte pairs from position, which must not exceed size, or the unsigned subtractions
	// below would wrap. Fails when the data ends before an end marker or the last row's end.
	bool DecodeRunLength(const BmpInfo& info, const std::uint8_t* data, std::size_t size, std::size_t position,
		std::uint32_t* pixels)
	{
		const bool fourBit = info.bits == 4;
		std::uint32_t x = 0;
		std::uint32_t y = 0;

		// Palette entries out of range become transparent black, without error.
		const auto put = [&](std::uint32_t column, std::uint32_t index) {
			// Only the column is tested. The row is in range because the loop returns as soon as y
			// would reach the height.
			if (column < info.width)
				pixels[std::size_t{info.ImageRow(y)} * info.width + column] = (index < info.palette.size()) ? info.palette[index] : 0;
		};

		for (;;)
		{
			if (size - position < 2)
				return false;
			// A nonzero count repeats the value; a zero count makes the value a command: 0 ends
			// the row, 1 ends the picture, 2 moves the position, and 3 or more announces that many
			// literal pixels.
			const std::uint32_t count = data[position];
			const std::uint32_t value = data[position + 1];
			position += 2;

			if (count > 0)
			{
				// In 4-bit data the two halves of the value alternate: count 5 with 0x12 gives 1,
				// 2, 1, 2, 1.
				for (std::uint32_t i = 0; i < count; i++)
					put(x + i, fourBit ? ((i % 2 == 0) ? (value >> 4) : (value & 0xF)) : value);
				// Columns past the width are dropped; x stops there so it cannot wrap.
				x = std::min(x + count, info.width);
			}
			else if (value == 0)
			{
				x = 0;
				if (++y >= info.height)
					return true;
			}
			else if (value == 1)
			{
				// An early end is accepted; pixels not reached keep the zero they were created
				// with.
				return true;
			}
			else if (value == 2)
			{
				if (size - position < 2)
					return false;
				// The two bytes move right and on by rows in stored order. Both positions are at
				// most 16384 before the addition, so the sums cannot wrap before the range check.
				x += data[position];
				y += data[position + 1];
				position += 2;
				if (y >= info.height || x >= info.width)
					return false;
			}
			else
			{
				// Literal runs are padded to an even number of bytes: five 4-bit pixels take 3
				// bytes and occupy 4. The padding must be present and is skipped too.
				const std::size_t bytes = fourBit ? (value + 1) / 2 : value;
				const std::size_t padded = (bytes + 1) & ~std::size_t{1};
				if (size - position < padded)
					return false;
				const std::uint8_t* run = data + position;
				for (std::uint32_t i = 0; i < value; i++)
					put(x + i, fourBit ? ((i % 2 == 0) ? (run[i / 2] >> 4) : (run[i / 2] & 0xF)) : run[i]);
				x = std::min(x + value, info.width);
				position += padded;
			}
		}
	}
} // namespace

bool ImageCodecs::LoadBMPFromMemory(RGBA8Image& image, const void* data, std::size_t size)
{
	const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
	// The fixed fields read below end at byte 49, so this one check covers them all.
	if (size < kHeadersSize)
	{
		Logging::InfoErrorPrintf("BMP file too small");
		return false;
	}
	if (ReadU16(bytes) != kSignature)
	{
		Logging::InfoErrorPrintf("Invalid BMP signature");
		return false;
	}

	const std::uint32_t dataOffset = ReadU32(bytes + 10);
	const std::uint32_t headerSize = ReadU32(bytes + 14);
	if (headerSize == 124)
		Logging::InfoWarningPrintf("BITMAPV5HEADER detected, reading as BITMAPINFOHEADER");
	else if (headerSize == 108)
		Logging::InfoWarningPrintf("BITMAPV4HEADER detected, reading as BITMAPINFOHEADER");
	else if (headerSize != kInfoHeaderSize)
		Logging::InfoWarningPrintf("Unknown BMP header size: %u, attempting to read as BITMAPINFOHEADER", headerSize);

	BmpInfo info;
	const std::uint32_t widthField = ReadU32(bytes + 18);
	const std::uint32_t heightField = ReadU32(bytes + 22);
	info.bits = ReadU16(bytes + 28);
	info.compression = ReadU32(bytes + 30);
	const std::uint32_t imageSize = ReadU32(bytes + 34);
	const std::uint32_t coloursUsed = ReadU32(bytes + 46);

	if (!IsAcceptedFormat(info.compression, info.bits))
	{
		Logging::InfoErrorPrintf("Unsupported BMP format: compression=%u, bit_count=%u", info.compression, info.bits);
		return false;
	}

	info.width = Magnitude(widthField);
	info.height = Magnitude(heightField);
	// A negative height marks rows stored from the top.
	info.topDown = (heightField & 0x80000000u) != 0;
	if (info.width == 0 || info.height == 0)
	{
		Logging::InfoErrorPrintf("Invalid BMP dimensions: %ux%u", info.width, info.height);
		return false;
	}
	if (info.width >= 65536 || info.height >= 65536)
	{
		Logging::InfoErrorPrintf("BMP dimensions too large: %ux%u", info.width, info.height);
		return false;
	}
	Logging::InfoPrintf("BMP: %ux%u, %u-bit, compression=%u", info.width, info.height, info.bits, info.compression);
	// Run-length data of a few bytes may describe any size, so nothing but this check stops a
	// tiny file from making the loader fill gigabytes.
	if (!CheckLoadLimits(info.width, info.height))
		return false;

	// Everything positioned after the info header is measured in 64 bits: the header size is
	// read from the file and may be anything.
	const std::uint64_t afterHeader = kFileHeaderSize + std::uint64_t{headerSize};
	const bool bitFields = info.compression == CompressionBitFields || info.compression == CompressionAlphaBitFields;
	if (headerSize >= 108)
	{
		// The larger headers hold all four masks themselves, at bytes 54 to 69, which is past the
		// minimum size checked at the start.
		if (size >= 70)
		{
			for (int i = 0; i < 4; i++)
				info.masks[i] = ReadU32(bytes + 54 + 4 * i);
		}
	}
	else if (bitFields)
	{
		if (size >= afterHeader + 12)
		{
			// With a 40-byte header the masks follow it, from byte 54; the alpha mask comes fourth
			// and is read only for the alpha variant.
			for (int i = 0; i < 3; i++)
				info.masks[i] = ReadU32(bytes + afterHeader + 4 * i);
		}
		if (info.compression == CompressionAlphaBitFields && size >= afterHeader + 16)
			info.masks[3] = ReadU32(bytes + afterHeader + 12);
	}
	// Uncompressed 32-bit files get alpha from the data only when a larger header names the top
	// byte as alpha. With a 40-byte header the masks are still zero here, so the fourth byte is
	// ignored and the picture is opaque.
	info.alphaFromData = (bitFields && info.masks[3] != 0) ||
						 (info.compression == CompressionNone && info.bits == 32 && info.masks[3] == 0xFF000000u);

	// Rows are read in place wherever the pixels are stored row by row, bit fields included,
	// so all of those rows must be there.
	const bool runLength = info.compression == CompressionRLE8 || info.compression == CompressionRLE4;
	// Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
	// units, so 16 bytes.
	const std::uint64_t rowSize = ((std::uint64_t{info.width} * info.bits + 31) / 32) * 4;
	bool complete = true;
	if (!runLength)
		complete = size >= dataOffset + rowSize * info.height;
	// Run-length data has no size known beforehand, so it must only start inside the file and, if
	// the header gives an image size, extend that far. The strict comparison also meets
	// DecodeRunLength's precondition on position.
	if (info.compression != CompressionNone)
		complete = complete && size > dataOffset && (imageSize == 0 || size >= std::uint64_t{dataOffset} + imageSize);
	if (!complete)
	{
		Logging::InfoErrorPrintf("BMP file data incomplete");
		return false;
	}

	if (info.bits <= 8)
	{
		// Zero colours used means the full palette for the depth, such as 16 entries for 4 bits. A
		// smaller count is kept, so the decoders can tell indices beyond it.
		const std::uint32_t entries = (coloursUsed != 0) ? coloursUsed : (1u << info.bits);
		if (entries > 256)
		{
			Logging::InfoErrorPrintf("Invalid palette size: %u", entries);
			Logging::InfoErrorPrintf("Failed to load BMP palette");
			return false;
		}
		if (afterHeader + std::uint64_t{entries} * 4 > size)
		{
			Logging::InfoErrorPrintf("BMP palette runs past the end of the data");
			Logging::InfoErrorPrintf("Failed to load BMP palette");
			return false;
		}
		info.palette.resize(entries);
		for (std::uint32_t i = 0; i < entries; i++)
		{
			// Entries are blue, green, red and a fourth byte that is not used; palette colours are
			// opaque.
			const std::uint8_t* entry = bytes + afterHeader + std::size_t{i} * 4;
			info.palette[i] = MakePixel(entry[2], entry[1], entry[0], 255);
		}
	}

	// Zero-filled, which run-length pictures need: pixels they skip stay transparent black. The
	// load limits keep this to 2^26 values, or 256 MiB.
	std::vector<std::uint32_t> pixels(std::size_t{info.width} * info.height);
	if (runLength)
	{
		if (!DecodeRunLength(info, bytes, size, dataOffset, pixels.data()))
		{
			Logging::InfoErrorPrintf("Failed to load compressed BMP data");
			return false;
		}
	}
	else if (!DecodeRows(info, bytes + dataOffset, rowSize, pixels.data()))
	{
		Logging::InfoErrorPrintf("Failed to load uncompressed BMP data");
		return false;
	}

	image.SetPixels(info.width, info.height, std::move(pixels));
	return true;
}

bool ImageCodecs::LoadBMPFromStream(RGBA8Image& image, std::FILE* stream)
{
	std::vector<std::uint8_t> data;
	return ReadRestOfStream(stream, data) && LoadBMPFromMemory(image, data.data(), data.size());
}

bool ImageCodecs::SaveBMPToMemory(const RGBA8Image& image, std::vector<std::uint8_t>& output, std::uint8_t)
{
	const std::uint32_t width = image.GetWidth();
	const std::uint32_t height = image.GetHeight();
	if (width == 0 || height == 0)
	{
		Logging::InfoErrorPrintf("Invalid BMP dimensions: %ux%u", width, height);
		return false;
	}

	// Three bytes a pixel, rounded up to a multiple of four: a width of 5 gives 15, stored as 16.
	const std::uint64_t rowSize = (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
	const std::uint64_t imageSize = rowSize * height;
	// The sizes are 32-bit fields.
	if (kHeadersSize + imageSize > UINT32_MAX)
	{
		Logging::InfoErrorPrintf("BMP dimensions too large: %ux%u", width, height);
		return false;
	}

	// The zero fill supplies the header fields not written below, compression among them, and the
	// padding at the end of each row.
	output.assign(kHeadersSize + imageSize, 0);
	std::uint8_t* p = output.data();
	WriteU16(p + 0, kSignature);
	WriteU32(p + 2, static_cast<std::uint32_t>(kHeadersSize + imageSize));
	WriteU32(p + 10, kHeadersSize);
	WriteU32(p + 14, kInfoHeaderSize);
	WriteU32(p + 18, width);
	// A positive height declares bottom-up rows, so the loop below must start with the image's
	// last row.
	WriteU32(p + 22, height);
	WriteU16(p + 26, 1);
	WriteU16(p + 28, 24);
	WriteU32(p + 34, static_cast<std::uint32_t>(imageSize));

	for (std::uint32_t i = 0; i < height; i++)
	{
		std::uint8_t* row = p + kHeadersSize + i * rowSize;
		const std::uint32_t* in = image.GetRow(height - 1 - i);
		for (std::uint32_t x = 0; x < width; x++)
		{
			// Blue goes first, and alpha is dropped because the file has 24 bits a pixel.
			row[x * 3 + 0] = static_cast<std::uint8_t>(in[x] >> 16);
			row[x * 3 + 1] = static_cast<std::uint8_t>(in[x] >> 8);
			row[x * 3 + 2] = static_cast<std::uint8_t>(in[x]);
		}
	}
	return true;
}

bool ImageCodecs::SaveBMPToStream(const RGBA8Image& image, std::FILE* stream, std::uint8_t quality)
{
	std::vector<std::uint8_t> data;
	return SaveBMPToMemory(image, data, quality) && WriteWholeBuffer(stream, data);
}
