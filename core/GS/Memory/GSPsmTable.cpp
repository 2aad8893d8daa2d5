/*
 * Builds the 64-record format table at compile time. PixelFunctions joins an address kind to a
 * storage unit to make the seven access functions of a format, and Define stores their pointers in
 * a record with the swizzle and the layout numbers. BuildPsmTable first gives every record a
 * default and then overwrites the defined formats, so any 6-bit index finds working pixel
 * functions. The bulk-function slots stay null here and have to be filled at run time before they
 * are called.
 */
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Memory/GSLocalMemory.h"

// The single-pixel access functions of every format, and the constant part of the PSM table.
// Each format is an address function plus a storage unit; the seven slots of a record are the
// same seven compositions of the two.

namespace
{
	using M = GSLocalMemory;

	// Address kinds.
	struct Address32
	{
		static uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return M::PixelAddress32(x, y, bp, bw); }
	};
	// The depth kinds differ from the colour kinds in address only, so they are combined with the
	// same storage units below.
	struct Address32Z
	{
		static uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return M::PixelAddress32Z(x, y, bp, bw); }
	};
	struct Address16
	{
		static uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return M::PixelAddress16(x, y, bp, bw); }
	};
	struct Address16Z
	{
		static uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return M::PixelAddress16Z(x, y, bp, bw); }
	};
	struct Address16S
	{
		static uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return M::PixelAddress16S(x, y, bp, bw); }
	};
	struct Address16SZ
	{
		static uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return M::PixelAddress16SZ(x, y, bp, bw); }
	};
	struct Address8
	{
		static uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return M::PixelAddress8(x, y, bp, bw); }
	};
	struct Address4
	{
		static uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return M::PixelAddress4(x, y, bp, bw); }
	};

	// Storage units: raw read and write, texel read, frame write.
	struct Unit32
	{
		static uint32_t Read(const M& m, uint32_t a) { return m.ReadPixel32(a); }
		static void Write(M& m, uint32_t a, uint32_t c) { m.WritePixel32(a, c); }
		// The pixel already holds its own alpha, so TEXA is not needed; the 24- and 16-bit units
		// pass it on to their expansion.
		static uint32_t Texel(const M& m, uint32_t a, const GIFRegTEXA&) { return m.ReadPixel32(a); }
		static void Frame(M& m, uint32_t a, uint32_t c) { m.WritePixel32(a, c); }
	};
	struct Unit24
	{
		static uint32_t Read(const M& m, uint32_t a) { return m.ReadPixel24(a); }
		static void Write(M& m, uint32_t a, uint32_t c) { m.WritePixel24(a, c); }
		static uint32_t Texel(const M& m, uint32_t a, const GIFRegTEXA& TEXA) { return M::Expand24To32(m.ReadPixel24(a), TEXA); }
		static void Frame(M& m, uint32_t a, uint32_t c) { m.WritePixel24(a, c); }
	};
	struct Unit16
	{
		static uint32_t Read(const M& m, uint32_t a) { return m.ReadPixel16(a); }
		static void Write(M& m, uint32_t a, uint32_t c) { m.WritePixel16(a, c); }
		static uint32_t Texel(const M& m, uint32_t a, const GIFRegTEXA& TEXA) { return M::Expand16To32(m.ReadPixel16(a), TEXA); }
		// Frame colours arrive as 32 bits and are packed to 16 here, whereas Write takes a value
		// that is already in the 16-bit format.
		static void Frame(M& m, uint32_t a, uint32_t c) { m.WritePixel16(a, M::Compress32To16(c)); }
	};
	// Palette formats look their texels up in the palette and take whole 32-bit frame writes.
	struct Unit8
	{
		static uint32_t Read(const M& m, uint32_t a) { return m.ReadPixel8(a); }
		static void Write(M& m, uint32_t a, uint32_t c) { m.WritePixel8(a, c); }
		// The stored value is only an index, so the result depends on the palette held at the time
		// of the call as well as on memory.
		static uint32_t Texel(const M& m, uint32_t a, const GIFRegTEXA&) { return m.TexelPalette()[m.ReadPixel8(a)]; }
		static void Frame(M& m, uint32_t a, uint32_t c) { m.WritePixel32(a, c); }
	};
	struct Unit4
	{
		static uint32_t Read(const M& m, uint32_t a) { return m.ReadPixel4(a); }
		static void Write(M& m, uint32_t a, uint32_t c) { m.WritePixel4(a, c); }
		static uint32_t Texel(const M& m, uint32_t a, const GIFRegTEXA&) { return m.TexelPalette()[m.ReadPixel4(a)]; }
		static void Frame(M& m, uint32_t a, uint32_t c) { m.WritePixel32(a, c); }
	};
	struct Unit8H
	{
		static uint32_t Read(const M& m, uint32_t a) { return m.ReadPixel8H(a); }
		static void Write(M& m, uint32_t a, uint32_t c) { m.WritePixel8H(a, c); }
		static uint32_t Texel(const M& m, uint32_t a, const GIFRegTEXA&) { return m.TexelPalette()[m.ReadPixel8H(a)]; }
		// This format shares its 32-bit words with colour data. Write goes through the format's
		// own accessor, but a frame write replaces the whole word, including the bits outside the
		// top byte.
		static void Frame(M& m, uint32_t a, uint32_t c) { m.WritePixel32(a, c); }
	};
	struct Unit4HL
	{
		static uint32_t Read(const M& m, uint32_t a) { return m.ReadPixel4HL(a); }
		static void Write(M& m, uint32_t a, uint32_t c) { m.WritePixel4HL(a, c); }
		static uint32_t Texel(const M& m, uint32_t a, const GIFRegTEXA&) { return m.TexelPalette()[m.ReadPixel4HL(a)]; }
		static void Frame(M& m, uint32_t a, uint32_t c) { m.WritePixel32(a, c); }
	};
	struct Unit4HH
	{
		static uint32_t Read(const M& m, uint32_t a) { return m.ReadPixel4HH(a); }
		static void Write(M& m, uint32_t a, uint32_t c) { m.WritePixel4HH(a, c); }
		static uint32_t Texel(const M& m, uint32_t a, const GIFRegTEXA&) { return m.TexelPalette()[m.ReadPixel4HH(a)]; }
		static void Frame(M& m, uint32_t a, uint32_t c) { m.WritePixel32(a, c); }
	};

	// The functions are static and keep no state, so their addresses fit the plain function
	// pointers of GSPsmInfo. Each XY form computes the address with A and then does exactly what
	// the matching At form does, so a caller that steps through addresses itself can use the At
	// form.
	template <typename A, typename U>
	struct PixelFunctions
	{
		static uint32_t ReadPixelXY(const M& m, int x, int y, uint32_t bp, uint32_t bw) { return U::Read(m, A::At(x, y, bp, bw)); }
		static uint32_t ReadPixelAt(const M& m, uint32_t addr) { return U::Read(m, addr); }
		static void WritePixelXY(M& m, int x, int y, uint32_t c, uint32_t bp, uint32_t bw) { U::Write(m, A::At(x, y, bp, bw), c); }
		static void WritePixelAt(M& m, uint32_t addr, uint32_t c) { U::Write(m, addr, c); }
		static uint32_t ReadTexelXY(const M& m, int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
		{
			return U::Texel(m, A::At(x, y, static_cast<uint32_t>(TEX0.TBP0), static_cast<uint32_t>(TEX0.TBW)), TEXA);
		}
		static uint32_t ReadTexelAt(const M& m, uint32_t addr, const GIFRegTEXA& TEXA) { return U::Texel(m, addr, TEXA); }
		static void WriteFrameAt(M& m, uint32_t addr, uint32_t c) { U::Frame(m, addr, c); }

		// Signatures must match the pointer types in GSPsmInfo exactly. The bulk-function slots
		// are not touched.
		static constexpr void InstallInto(GSPsmInfo& info)
		{
			info.readPixelXY = &ReadPixelXY;
			info.readPixelAt = &ReadPixelAt;
			info.writePixelXY = &WritePixelXY;
			info.writePixelAt = &WritePixelAt;
			info.readTexelXY = &ReadTexelXY;
			info.readTexelAt = &ReadTexelAt;
			info.writeFrameAt = &WriteFrameAt;
		}
	};

	// Turns sizes into masks by subtracting one, which works only for powers of two. The shifts
	// are passed separately and must be the base-2 logarithms of the same sizes: with a page width
	// of 64 and a shift of 6, x = 100 is pixel 100 & 63 = 36 of page 100 >> 6 = 1.
	constexpr GSSwizzleInfo MakeSwizzle(const uint8_t (*blocks)[8], const int32_t* rows, const int32_t* const* columns,
		int32_t pageWidth, int32_t pageHeight, int32_t blockWidth, int32_t blockHeight, uint32_t selector,
		uint8_t pageShiftX, uint8_t pageShiftY, uint8_t blockShiftX, uint8_t blockShiftY, uint32_t blockXor, uint32_t elementXor)
	{
		return GSSwizzleInfo{blocks, rows, columns, pageWidth - 1, pageHeight - 1, blockWidth - 1, blockHeight - 1, selector,
			pageShiftX, pageShiftY, blockShiftX, blockShiftY, blockXor, elementXor};
	}

	namespace T = GSSwizzleTables;

	constexpr GSSwizzleInfo kSwizzle32 = MakeSwizzle(T::blockTable32, T::rowOffset32.data(), T::columnTables32, 64, 32, 8, 8, 0, 6, 5, 3, 3, 0, 0);
	// Depth uses the colour tables and flips block bits 3 and 4, so block 0 of a page becomes 24
	// and block 5 becomes 29. The two XOR values must describe the same move, one in blocks and
	// one in elements, or block numbers and pixel addresses would disagree.
	constexpr GSSwizzleInfo kSwizzle32Z = MakeSwizzle(T::blockTable32, T::rowOffset32.data(), T::columnTables32, 64, 32, 8, 8, 0, 6, 5, 3, 3, 24, M::DepthXor32);
	constexpr GSSwizzleInfo kSwizzle16 = MakeSwizzle(T::blockTable16, T::rowOffset16.data(), T::columnTables16, 64, 64, 16, 8, 0, 6, 6, 4, 3, 0, 0);
	constexpr GSSwizzleInfo kSwizzle16Z = MakeSwizzle(T::blockTable16, T::rowOffset16.data(), T::columnTables16, 64, 64, 16, 8, 0, 6, 6, 4, 3, 24, M::DepthXor16);
	// Differs from kSwizzle16 in the order of blocks within the page; the sizes and shifts are the
	// same.
	constexpr GSSwizzleInfo kSwizzle16S = MakeSwizzle(T::blockTable16S, T::rowOffset16S.data(), T::columnTables16S, 64, 64, 16, 8, 0, 6, 6, 4, 3, 0, 0);
	constexpr GSSwizzleInfo kSwizzle16SZ = MakeSwizzle(T::blockTable16S, T::rowOffset16S.data(), T::columnTables16S, 64, 64, 16, 8, 0, 6, 6, 4, 3, 24, M::DepthXor16);
	// Rows need two different column tables here, so the selector is 7 and picks by y mod 8. The
	// page is 128 pixels wide while bw counts units of 64, so the page shift of 7 makes
	// UnwrappedBlockAt halve bw: a bw of 10 gives 5 pages per row.
	constexpr GSSwizzleInfo kSwizzle8 = MakeSwizzle(T::blockTable32, T::rowOffset8.data(), T::columnTables8, 128, 64, 16, 16, 7, 7, 6, 4, 4, 0, 0);
	constexpr GSSwizzleInfo kSwizzle4 = MakeSwizzle(T::blockTable16, T::rowOffset4.data(), T::columnTables4, 128, 128, 32, 16, 7, 7, 7, 5, 4, 0, 0);

	// Filled by position from the brace lists in BuildPsmTable, so reordering the members would
	// change what those numbers mean.
	struct Layout
	{
		// The memory a pixel position takes up, which can exceed the bits the pixel itself has in
		// transferBits. P_8H has 32 and 8: one 8-bit pixel in each 32-bit word.
		uint16_t storageBits;
		uint16_t transferBits;
		// Number of palette entries, 2 to the power of the index width: 256 for 8 bits, 16 for 4,
		// and 0 for formats without an index.
		uint16_t paletteSize;
		GSFormatClass formatClass;
		GSSize columnSize;
		GSSize blockSize;
		GSSize pageSize;
		uint8_t nibbleMask;
		uint8_t isDepth;
		uint32_t frameMask;
	};

	// Writes every field of the record except the bulk-function slots, so a second call on the
	// same record leaves nothing behind from the first.
	template <typename A, typename U>
	constexpr void Define(GSPsmInfo& info, const GSSwizzleInfo& swizzle, const Layout& layout)
	{
		info.swizzle = swizzle;
		PixelFunctions<A, U>::InstallInto(info);
		info.storageBits = layout.storageBits;
		info.transferBits = layout.transferBits;
		info.paletteSize = layout.paletteSize;
		info.formatClass = static_cast<uint16_t>(layout.formatClass);
		info.columnSize = layout.columnSize;
		info.blockSize = layout.blockSize;
		info.pageSize = layout.pageSize;
		info.nibbleMask = layout.nibbleMask;
		info.isDepth = layout.isDepth;
		info.frameMask = layout.frameMask;
	}

	constexpr GSPsmTableArray BuildPsmTable()
	{
		using C = GSFormatClass;
		constexpr GSSize col32{8, 2}, block32{8, 8}, page32{64, 32};
		constexpr GSSize col16{16, 2}, col16S{8, 2}, block16{16, 8}, page16{64, 64};

		// Value initialisation sets the bulk-function pointers to null.
		GSPsmTableArray table{};

		// Every value starts as C_32; the ones the GS does not define keep that, with class 3.
		for (GSPsmInfo& info : table.entries)
			Define<Address32, Unit32>(info, kSwizzle32, {32, 32, 0, C::Palette, col32, block32, page32, 0xFF, 0, 0xFFFFFFFF});

		// Differs from the default record only in its format class.
		Define<Address32, Unit32>(table[GSPsm::C_32], kSwizzle32, {32, 32, 0, C::Color32, col32, block32, page32, 0xFF, 0, 0xFFFFFFFF});
		// Shares addresses and swizzle with C_32. The nibble mask 0x3F covers nibbles 0 to 5, the
		// same low 24 bits as the frame mask.
		Define<Address32, Unit24>(table[GSPsm::C_24], kSwizzle32, {32, 24, 0, C::Color24, col32, block32, page32, 0x3F, 0, 0x00FFFFFF});
		// The frame mask is in terms of the 32-bit colour: the top five bits of three bytes and
		// the top bit of the fourth, 16 bits in all.
		Define<Address16, Unit16>(table[GSPsm::C_16], kSwizzle16, {16, 16, 0, C::Color16, col16, block16, page16, 0xFF, 0, 0x80F8F8F8});
		Define<Address16S, Unit16>(table[GSPsm::C_16S], kSwizzle16S, {16, 16, 0, C::Color16, col16S, block16, page16, 0xFF, 0, 0x80F8F8F8});
		// PS24 is laid out as 16-bit but read and written pixel by pixel as C_32.
		Define<Address32, Unit32>(table[GSPsm::PS24], kSwizzle16, {16, 16, 0, C::Palette, col16, block16, page16, 0xFF, 0, 0x00FFFFFF});
		// The pixel sizes grow as pixels shrink, but the memory does not: a 16 by 16 block of
		// bytes is 256 bytes, as is an 8 by 8 block of 32-bit words.
		Define<Address8, Unit8>(table[GSPsm::P_8], kSwizzle8, {8, 8, 256, C::Palette, {16, 4}, {16, 16}, {128, 64}, 0xFF, 0, 0xFFFFFFFF});
		Define<Address4, Unit4>(table[GSPsm::P_4], kSwizzle4, {4, 4, 16, C::Palette, {32, 4}, {32, 16}, {128, 128}, 0xFF, 0, 0xFFFFFFFF});
		// The nibble masks have to agree with the disjoint pairs in GSPsmRelations.cpp. 0xC0
		// shares nothing with the 0x3F of C_24, but it is the union of 0x40 and 0x80, so P_8H
		// overlaps both 4-bit halves.
		Define<Address32, Unit8H>(table[GSPsm::P_8H], kSwizzle32, {32, 8, 256, C::Palette, col32, block32, page32, 0xC0, 0, 0xFF000000});
		Define<Address32, Unit4HL>(table[GSPsm::P_4HL], kSwizzle32, {32, 4, 16, C::Palette, col32, block32, page32, 0x40, 0, 0x0F000000});
		Define<Address32, Unit4HH>(table[GSPsm::P_4HH], kSwizzle32, {32, 4, 16, C::Palette, col32, block32, page32, 0x80, 0, 0xF0000000});
		// Each depth record repeats its colour format except for the address kind, the swizzle and
		// isDepth, so a change to a colour record usually needs the same change here.
		Define<Address32Z, Unit32>(table[GSPsm::Z_32], kSwizzle32Z, {32, 32, 0, C::Color32, col32, block32, page32, 0xFF, 1, 0xFFFFFFFF});
		Define<Address32Z, Unit24>(table[GSPsm::Z_24], kSwizzle32Z, {32, 24, 0, C::Color24, col32, block32, page32, 0x3F, 1, 0x00FFFFFF});
		Define<Address16Z, Unit16>(table[GSPsm::Z_16], kSwizzle16Z, {16, 16, 0, C::Color16, col16, block16, page16, 0xFF, 1, 0x80F8F8F8});
		Define<Address16SZ, Unit16>(table[GSPsm::Z_16S], kSwizzle16SZ, {16, 16, 0, C::Color16, col16S, block16, page16, 0xFF, 1, 0x80F8F8F8});

		return table;
	}
} // namespace

// With constinit the build fails if the table ever needs run-time initialisation, so other static
// initialisers can read it. It is not const because the bulk-function slots are written later.
constinit GSPsmTableArray GSPsmTable = BuildPsmTable();
