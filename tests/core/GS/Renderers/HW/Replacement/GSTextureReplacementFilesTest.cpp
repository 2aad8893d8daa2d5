// Replacement file names and the PNG and DDS loaders.

#include "GSTextureReplacementsTestUtil.h"
#include "TextureReplacementFixtures.h"

#include "common/BlockDecode.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacementFiles.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <numeric>

using namespace kvex::test;
using namespace GSTextureReplacements;
// kvex::test has a TextureName of its own (for device textures).
using ReplacementName = GSTextureReplacements::TextureName;

namespace
{
	// Format word of a PSM with TW and TH, and TEXA's fields.
	uint32_t FormatWord(uint32_t psm, uint32_t tw, uint32_t th, uint32_t ta0 = 0, uint32_t aem = 0, uint32_t ta1 = 0)
	{
		// TW and TH take four bits each from bits 6 and 10, TA0 eight from bit 15, and bit 14
		// stays clear. Nothing is masked, so an argument too big for its field spills into the
		// next one. For example, psm 0 with tw 7 gives 0x1C0.
		return psm | (tw << 6) | (th << 10) | (ta0 << 15) | (aem << 23) | (ta1 << 24);
	}

	// Runs a loader over bytes in memory. The fixed name "test" is what the loaders put in their
	// log messages, and a later test matches it there.
	bool Load(ImageLoader loader, const std::string& bytes, LoadedReplacementImage& image, bool onlyBase = false)
	{
		MemoryFile file(bytes.data(), bytes.size());
		return loader(file, "test", image, onlyBase);
	}

	// Bytes step by 7 and wrap at 256, so Sequence(4, 120) is 120, 127, 134, 141. As 7 is odd, no
	// value repeats within 256 bytes, which makes data read from a wrong offset show up. Different
	// starts tell mip levels apart.
	std::string Sequence(size_t count, uint8_t start = 1)
	{
		std::string s(count, '\0');
		for (size_t i = 0; i < count; i++)
			s[i] = static_cast<char>(start + i * 7);
		return s;
	}

	class ReplacementLoaders : public TextureReplacementTest
	{
	};
} // namespace

TEST(TextureReplacementNames, EachDumpFormParsesBackToTheSameName)
{
	struct Row
	{
		uint32_t psm;
		uint32_t width, height;
		const char* form;
	};
	const Row rows[] = {
		{GSPsm::C_32, 0, 0, "direct, whole"},
		{GSPsm::P_8, 0, 0, "palette, whole"},
		{GSPsm::C_16, 32, 48, "direct, region"},
		{GSPsm::P_4, 100, 7, "palette, region"},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.form);
		ReplacementName name;
		name.hash = 0xFEDCBA9876543210ull;
		// A direct format has no CLUT hash in its name, so it must be 0 here for the parsed name
		// to compare equal.
		name.clut_hash = GSPsmInfoFor(r.psm).paletteSize ? 0x0123456789ABCDEFull : 0;
		name.region_width = r.width;
		name.region_height = r.height;
		// Apart from the PSM the word is 0xFFC01E00. TEXA's fields are filled so that they have to
		// survive the trip, and the hex letters give the letter-case checks something to work on.
		name.format = FormatWord(r.psm, 8, 7, 0x80, 1, 0xFF);
		const std::string file = name.DumpFileName();
		EXPECT_EQ(file.find_first_of("ABCDEF"), std::string::npos) << file;
		const std::optional<ReplacementName> parsed = ParseReplacementName(file);
		ASSERT_TRUE(parsed) << file;
		EXPECT_EQ(*parsed, name) << file;

		// Upper-case digits name the same texture; a mip dump is no replacement.
		std::string upper = file;
		// Only a to f are changed, so letters outside the hex digits, such as those of the png
		// extension, stay as they were written.
		for (char& c : upper)
			if (c >= 'a' && c <= 'f')
				c = static_cast<char>(c - 32);
		// The optional is compared with the name directly: a refused parse is empty and so counts
		// as unequal.
		EXPECT_EQ(ParseReplacementName(upper), name) << upper;
		ReplacementName mip = name;
		mip.mip_level = 2;
		EXPECT_NE(mip.DumpFileName().find("-mip2.png"), std::string::npos);
		EXPECT_FALSE(ParseReplacementName(mip.DumpFileName())) << mip.DumpFileName();
	}
}

// In the older form the region is one 64-bit hex number after an "r", made of four 16-bit fields:
// min x, max x, min y and max y from the lowest bits up. The parser turns it into a width and a
// height.
TEST(TextureReplacementNames, OlderRegionFormsBit14AndNonNames)
{
	// min x 0, max x 32, min y 0, max y 64.
	const uint64_t region = (uint64_t{32} << 16) | (uint64_t{64} << 48);
	const std::optional<ReplacementName> direct = ParseReplacementName(fmt::format("abc-r{:x}-{:08x}.dds", region, 0x1C0u));
	ASSERT_TRUE(direct);
	EXPECT_EQ(direct->region_width, 32u);
	EXPECT_EQ(direct->region_height, 64u);
	EXPECT_EQ(direct->clut_hash, 0u);
	// With a minimum of 8 on both axes the size is max minus min: 32 - 8 = 24 wide and 64 - 8 = 56
	// high. The extra "dd" part is the CLUT hash.
	const std::optional<ReplacementName> palette = ParseReplacementName(fmt::format("abc-dd-r{:x}-{:08x}.png", region | 8 | (8ull << 32), 0x13u));
	ASSERT_TRUE(palette);
	EXPECT_EQ(palette->clut_hash, 0xDDu);
	EXPECT_EQ(palette->region_width, 24u);
	EXPECT_EQ(palette->region_height, 56u);

	// 0x4000 is bit 14 alone, which the parser drops, so the format comes back as 0. The short
	// hash shows that leading zeros are not needed.
	const std::optional<ReplacementName> bit14 = ParseReplacementName("1234-00004000.png");
	ASSERT_TRUE(bit14);
	EXPECT_EQ(bit14->format, 0u);
	EXPECT_EQ(bit14->hash, 0x1234u);
	EXPECT_EQ(bit14->mip_level, 0u);

	// Among these are a name without an extension, a mip dump, a name with no hash and format
	// parts, and a hash that is not hex.
	for (const char* bad : {"1234-00000000", "1234-00000000-mip1.png", "readme.png", "zz-00000000.png", ""})
		EXPECT_FALSE(ParseReplacementName(bad)) << bad;
}

TEST(TextureReplacementNames, KeysRoundTripThroughNames)
{
	GSTextureCache::HashCacheKey key{};
	key.texel_hash = 0x1111;
	key.clut_hash = 0x2222;
	key.format_bits = GSPsm::C_16 | (5u << 6) | (6u << 10);
	// The mask leaves 0x7F00008042. TA0 sits in bits 0 to 7 (0x42), AEM in bit 15 (1) and TA1 in
	// bits 32 to 39 (0x7F), which the name's format word packs into its bits 15 to 31.
	key.texa_bits = 0xFF000080FFull & 0x7F00008042ull;
	// The extent is smaller than the 32 x 64 that TW 5 and TH 6 stand for, so it cannot be rebuilt
	// from the format word and has to travel in the region fields.
	key.extent_x = 20;
	key.extent_y = 30;
	// A direct format keeps TEXA and drops the CLUT hash.
	ReplacementName name = ReplacementName::FromKey(key, 0);
	EXPECT_EQ(name.clut_hash, 0u);
	EXPECT_EQ(name.format, FormatWord(GSPsm::C_16, 5, 6, 0x42, 1, 0x7F));
	GSTextureCache::HashCacheKey back = name.ToKey();
	GSTextureCache::HashCacheKey expected = key;
	expected.clut_hash = 0;
	EXPECT_EQ(back, expected);

	// A palette format keeps the CLUT hash; TEXA does not travel.
	key.format_bits = GSPsm::P_8 | (5u << 6) | (6u << 10);
	// TEXA has to be cleared for the whole-key comparison below, since a palette name cannot bring
	// it back.
	key.texa_bits = 0;
	name = ReplacementName::FromKey(key, 3);
	EXPECT_EQ(name.clut_hash, 0x2222u);
	EXPECT_EQ(name.mip_level, 3u);
	// The mip level belongs to the name only; level 3 leaves no trace in the key.
	EXPECT_EQ(name.ToKey(), key);
	ReplacementName withTexa = name;
	// Even with TA1 bits present in the format word, ToKey ignores them for a palette format.
	withTexa.format |= 0xFFu << 24;
	EXPECT_EQ(withTexa.ToKey().texa_bits, 0u);
}

// Pins what the loaders rely on: a read is all or nothing, and its result is the only sign of
// running past the end.
TEST(TextureReplacementFilesReaders, MemoryAndStdioFilesKeepTheirContracts)
{
	const std::string bytes = "0123456789";
	MemoryFile memory(bytes.data(), bytes.size());
	char out[8] = {};
	EXPECT_TRUE(memory.Read(out, 4));
	EXPECT_EQ(std::string(out, 4), "0123");
	EXPECT_FALSE(memory.Read(out, 7)) << "six remain";
	EXPECT_TRUE(memory.Read(out, 6)) << "a failed read does not move";
	// Seeking past the end succeeds; it is the next read that fails.
	EXPECT_TRUE(memory.Seek(100));
	EXPECT_FALSE(memory.Read(out, 1));
	EXPECT_EQ(memory.Size(), 10u);

	// fmemopen wants a writable buffer, but the "rb" mode never writes to it, so casting away
	// const does no harm.
	std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
	ASSERT_NE(stream, nullptr);
	CFile file(stream);
	EXPECT_EQ(file.Size(), 10u);
	EXPECT_TRUE(file.Seek(8));
	// Two bytes remain at offset 8. The position after this failure is not checked; the seek that
	// follows sets it again.
	EXPECT_FALSE(file.Read(out, 3));
	EXPECT_TRUE(file.Seek(2));
	EXPECT_TRUE(file.Read(out, 3));
	EXPECT_EQ(std::string(out, 3), "234");
	std::fclose(stream);

	// The match ignores case and looks at the file's own extension, not at a dot in a directory
	// name. Without a known extension the result is null, so callers must test it before calling.
	EXPECT_EQ(LoaderForFile("a.PNG"), &LoadPNG);
	EXPECT_EQ(LoaderForFile("dir.x/a.Dds"), &LoadDDS);
	EXPECT_EQ(LoaderForFile("a.jpg"), nullptr);
	EXPECT_EQ(LoaderForFile("png"), nullptr);
}

TEST_F(ReplacementLoaders, PngColourTypesComeOutAsRgba)
{
	// 2 x 2 pictures; expected texels R, G, B, A.
	struct Row
	{
		const char* what;
		int colourType;
		int bitDepth;
		std::vector<uint8_t> samples;
		// Entries are R, G, B triples. Samples 0, 1, 1, 0 therefore pick 9 8 7, then 6 5 4 twice,
		// then 9 8 7.
		std::vector<uint8_t> palette;
		bool interlaced;
		std::vector<uint8_t> expected;
	};
	// Pictures without alpha get 128, which is full opacity on the GS. 16-bit samples are stored
	// high byte first and keep only that byte, so the pair 1, 0 becomes 1.
	const Row rows[] = {
		{"RGBA", PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}, false,
			{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
		{"RGB: alpha 128", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, false,
			{1, 2, 3, 128, 4, 5, 6, 128, 7, 8, 9, 128, 10, 11, 12, 128}},
		{"16-bit RGBA", PNG_COLOR_TYPE_RGBA, 16,
			{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0, 13, 0, 14, 0, 15, 0, 16, 0}, {}, false,
			{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
		{"grey", PNG_COLOR_TYPE_GRAY, 8, {10, 20, 30, 40}, {}, false,
			{10, 10, 10, 128, 20, 20, 20, 128, 30, 30, 30, 128, 40, 40, 40, 128}},
		{"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 1, 20, 2, 30, 3, 40, 4}, {}, false,
			{10, 10, 10, 1, 20, 20, 20, 2, 30, 30, 30, 3, 40, 40, 40, 4}},
		{"palette", PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 1, 0}, {9, 8, 7, 6, 5, 4}, false,
			{9, 8, 7, 128, 6, 5, 4, 128, 6, 5, 4, 128, 9, 8, 7, 128}},
		{"interlaced RGB", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, true,
			{1, 2, 3, 128, 4, 5, 6, 128, 7, 8, 9, 128, 10, 11, 12, 128}},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.what);
		const std::string png = MakePng(2, 2, r.colourType, r.bitDepth, r.samples, r.interlaced, r.palette);
		LoadedReplacementImage image;
		ASSERT_TRUE(Load(&LoadPNG, png, image));
		EXPECT_EQ(image.format, GSTextureFormat::RGBA8);
		EXPECT_EQ(image.width, 2u);
		EXPECT_EQ(image.height, 2u);
		EXPECT_EQ(image.pitch, 8u);
		EXPECT_EQ(image.pixels, r.expected);

		// Cut short anywhere, it fails instead of loading blank rows.
		LoadedReplacementImage cut;
		// The closing IEND chunk takes 12 bytes, so dropping 13 also damages the end of the chunk
		// before it.
		EXPECT_FALSE(Load(&LoadPNG, png.substr(0, png.size() - 13), cut));
	}
	// Through the project's own writer, read from a stdio file.
	const std::string path = env.Data().file("w.png");
	WriteFile(path, MakeRgbaPng(3, 1, {0x11223344u, 0x55667788u, 0x99AABBCCu}));
	std::FILE* stream = std::fopen(path.c_str(), "rb");
	ASSERT_NE(stream, nullptr);
	CFile file(stream);
	LoadedReplacementImage image;
	EXPECT_TRUE(LoadPNG(file, path, image, false));
	std::fclose(stream);
	uint32_t second = 0;
	// Texel 1 starts at byte 4. Getting the same 32-bit word back shows that the writer and the
	// loader agree on channel order.
	std::memcpy(&second, image.pixels.data() + 4, 4);
	EXPECT_EQ(second, 0x55667788u);
}

TEST_F(ReplacementLoaders, PngsBeyondTheLoadLimitsAreRefused)
{
	// Whole files, so that only the size can refuse them; the rows are reserved before libpng reads
	// them, so the limit is what keeps a header of a few bytes from reserving gigabytes.
	const struct
	{
		uint32_t width;
		uint32_t height;
		bool loads;
	} cases[] = {{16384, 1, true}, {1, 16384, true}, {16385, 1, false}, {1, 16385, false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
		const std::string png = MakeRgbaPng(c.width, c.height, std::vector<uint32_t>(size_t{c.width} * c.height, 0x80402010u));
		LoadedReplacementImage image;
		EXPECT_EQ(Load(&LoadPNG, png, image), c.loads);
		// A refused picture must leave the pixels empty, while 16384 x 1 gives 65536 bytes.
		EXPECT_EQ(image.pixels.size(), c.loads ? size_t{c.width} * c.height * 4 : 0u);
	}
}

TEST_F(ReplacementLoaders, UncompressedDdsLayoutsConvertToRgba)
{
	// One 2 x 1 image per layout: the bytes in the file and the RGBA texels that come out.
	struct Row
	{
		DdsLayout layout;
		std::string file;
		std::vector<uint8_t> expected;
	};
	// The fill for missing alpha depends on the layout: BGRX32 and BGR24 give 255, RGBX32 gives
	// 128. The X byte in the file, 4 or 8 here, is ignored.
	const Row rows[] = {
		{DdsLayout::BGRA32, {3, 2, 1, 4, 7, 6, 5, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
		{DdsLayout::BGRX32, {3, 2, 1, 4, 7, 6, 5, 8}, {1, 2, 3, 255, 5, 6, 7, 255}},
		{DdsLayout::RGBX32, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 128, 5, 6, 7, 128}},
		{DdsLayout::BGR24, {3, 2, 1, 7, 6, 5}, {1, 2, 3, 255, 5, 6, 7, 255}},
		{DdsLayout::RGBA32, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(static_cast<int>(r.layout));
		DdsFileDesc desc;
		desc.layout = r.layout;
		desc.width = 2;
		desc.height = 1;
		LoadedReplacementImage image;
		ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, r.file), image));
		EXPECT_EQ(image.format, GSTextureFormat::RGBA8);
		EXPECT_EQ(image.pitch, 8u) << "24-bit rows widen to 4 bytes a texel";
		EXPECT_EQ(image.pixels, r.expected);
	}
}

TEST_F(ReplacementLoaders, DdsMipChainsAndTheirLimits)
{
	// 8 x 4 RGBA with four levels: 8x4, 4x2, 2x1, 1x1.
	DdsFileDesc desc;
	desc.width = 8;
	desc.height = 4;
	desc.mipCount = 4;
	// At 4 bytes a texel the levels take 128, 32, 8 and 4 bytes. Each side halves but stops at 1,
	// so the height goes 4, 2, 1, 1. The base level is not counted in mips, which leaves three.
	const std::string levels = Sequence(128) + Sequence(32, 50) + Sequence(8, 90) + Sequence(4, 120);
	LoadedReplacementImage image;
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, levels), image));
	ASSERT_EQ(image.mips.size(), 3u);
	EXPECT_EQ(image.mips[0].width, 4u);
	EXPECT_EQ(image.mips[0].height, 2u);
	EXPECT_EQ(image.mips[1].pitch, 8u);
	EXPECT_EQ(image.mips[2].width, 1u);
	EXPECT_EQ(std::string(image.mips[2].pixels.begin(), image.mips[2].pixels.end()), Sequence(4, 120));

	// Only the base level when asked; a truncated chain keeps what was read.
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, levels), image, true));
	EXPECT_TRUE(image.mips.empty());
	// The data ends 5 bytes into the 8-byte third level. That level is dropped whole, and the load
	// still succeeds with the one before it.
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, levels.substr(0, 128 + 32 + 5)), image));
	EXPECT_EQ(image.mips.size(), 1u);

	// A count of 0 is the full chain; a count beyond it stops at the full chain.
	desc.width = 1;
	desc.height = 1;
	desc.mipCount = 0;
	// 64 bytes are more than either small chain needs, so it is the size that ends the chain and
	// not a lack of data.
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, Sequence(64)), image));
	EXPECT_TRUE(image.mips.empty()) << "1 x 1 has one level";
	desc.width = 2;
	desc.mipCount = 1000;
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, Sequence(64)), image));
	EXPECT_EQ(image.mips.size(), 1u) << "2 x 1 has two levels however many the header claims";
}

TEST_F(ReplacementLoaders, DdsHeadersThatAreRefused)
{
	struct Row
	{
		const char* what;
		DdsFileDesc desc;
		size_t dataBytes;
	};
	// Each description below departs from the default only in what its row is about, so a refusal
	// can be traced to that.
	DdsFileDesc depth;
	depth.extraFlags = 0x800000;
	DdsFileDesc notTwoD;
	notTwoD.layout = DdsLayout::DX10_BC1;
	notTwoD.dx10Dimension = 4;
	DdsFileDesc array;
	array.layout = DdsLayout::DX10_BC7;
	array.dx10ArraySize = 6;
	DdsFileDesc shortPitch;
	shortPitch.width = 8;
	shortPitch.pitch = 4; // one texel's bytes, not a row's
	DdsFileDesc zeroWidth;
	zeroWidth.width = 0;
	DdsFileDesc tooWide;
	tooWide.width = 32768;
	const Row rows[] = {
		{"depth flag", depth, 64},
		{"DX10 volume", notTwoD, 64},
		{"DX10 array", array, 64},
		{"pitch shorter than a row", shortPitch, 256},
		{"zero width", zeroWidth, 64},
		{"width above 32767", tooWide, 64},
		{"no data at all", DdsFileDesc{}, 0},
	};
	for (const Row& r : rows)
	{
		LoadedReplacementImage image;
		EXPECT_FALSE(Load(&LoadDDS, MakeDds(r.desc, Sequence(r.dataBytes)), image)) << r.what;
	}
	LoadedReplacementImage image;
	// The replacement is four bytes like the real magic, so the rest of the header keeps its
	// offsets.
	EXPECT_FALSE(Load(&LoadDDS, "DDX " + MakeDds(DdsFileDesc{}, Sequence(64)).substr(4), image)) << "magic";

	// A padded pitch is kept, and rows are read with it.
	DdsFileDesc padded;
	padded.width = 2;
	padded.height = 2;
	// Two texels need 8 bytes, so each row carries 4 bytes of padding. The padding stays in the
	// pixels, 2 x 12 = 24 bytes, and users must step rows by pitch and not by width.
	padded.pitch = 12;
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(padded, Sequence(24)), image));
	EXPECT_EQ(image.pitch, 12u);
	EXPECT_EQ(image.pixels.size(), 24u);
}

TEST_F(ReplacementLoaders, BlockCompressedDdsNeedsTheDevicesFeatureAndWholeBlocks)
{
	// One BC1 block with colour 0 = white, colour 1 = black, all texels colour 0; a BC7 mode-6 block.
	const std::string bc1 = std::string("\xFF\xFF\x00\x00\x00\x00\x00\x00", 8);
	std::string bc7(16, '\0');
	bc7[0] = 0x40; // mode 6
	for (DdsLayout layout : {DdsLayout::DXT1, DdsLayout::DXT3, DdsLayout::DXT5, DdsLayout::DX10_BC1, DdsLayout::DX10_BC7})
	{
		SCOPED_TRACE(static_cast<int>(layout));
		DdsFileDesc desc;
		desc.layout = layout;
		desc.width = 8;
		desc.height = 4;
		const uint32_t blockBytes = DdsBlockBytes(layout);
		std::string blocks = Sequence(2 * blockBytes);
		LoadedReplacementImage image;
		ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, blocks), image));
		// Pitch counts a row of blocks, not of texels: 8 x 4 is one row of two blocks.
		EXPECT_EQ(image.pitch, 2 * blockBytes);
		EXPECT_EQ(image.pixels.size(), 2u * blockBytes);

		const bool bc7Layout = layout == DdsLayout::DX10_BC7;
		// Only the feature this layout needs is switched off and the other stays on, which proves
		// that each layout asks for its own.
		device.EditFeatures().dxt_textures = bc7Layout;
		device.EditFeatures().bc7_textures = !bc7Layout;
		EXPECT_FALSE(Load(&LoadDDS, MakeDds(desc, blocks), image)) << "without the device's feature";
		// Both features must be back on, or the next refusal could come from them and not from the
		// dimensions. The next layout also starts from this state.
		device.EditFeatures().dxt_textures = true;
		device.EditFeatures().bc7_textures = true;

		LogCapture log;
		desc.width = 6;
		desc.height = 6;
		// 6 x 6 rounds up to 2 x 2 blocks and all four are supplied, so the data is long enough
		// and the size alone is at fault.
		EXPECT_FALSE(Load(&LoadDDS, MakeDds(desc, Sequence(4 * blockBytes)), image));
		EXPECT_TRUE(log.contains("Invalid dimensions for DDS texture test. For compressed textures of this format, the "
								 "width/height of the first mip level must be a multiple of 4."))
			<< log.text();
	}

	// The alpha range comes from decoded blocks: BC1 is opaque, BC2 carries explicit alpha.
	LoadedReplacementImage image;
	DdsFileDesc desc;
	desc.layout = DdsLayout::DXT1;
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, bc1), image));
	// The range is a separate step after loading and has to be run again for each newly loaded
	// image.
	ComputeAlphaRange(image);
	EXPECT_EQ(image.alpha_low, 255);
	EXPECT_EQ(image.alpha_high, 255);
	desc.layout = DdsLayout::DXT3;
	// A BC2 block is 8 bytes of 4-bit alphas followed by a BC1-style colour block. The low nibble
	// comes first, so 0x3F gives 255 and 51, and the other 14 texels have alpha 0.
	std::string bc2 = std::string(8, '\0') + bc1;
	bc2[0] = 0x3F; // texel 0 alpha 0xF, texel 1 alpha 0x3
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, bc2), image));
	ComputeAlphaRange(image);
	EXPECT_EQ(image.alpha_low, 0);
	EXPECT_EQ(image.alpha_high, 255);
	std::array<uint8_t, 64> texels{};
	// The expected range comes from the project's own decoder, so this checks the scan over the
	// alphas and not the BC7 decoding itself.
	BlockDecode::DecodeBC7Block(reinterpret_cast<const uint8_t*>(bc7.data()), texels.data());
	desc.layout = DdsLayout::DX10_BC7;
	ASSERT_TRUE(Load(&LoadDDS, MakeDds(desc, bc7), image));
	ComputeAlphaRange(image);
	uint8_t low = 255, high = 0;
	// Alpha is every fourth byte from index 3, which visits all 16 texels of the block.
	for (size_t i = 3; i < 64; i += 4)
	{
		low = std::min(low, texels[i]);
		high = std::max(high, texels[i]);
	}
	EXPECT_EQ(image.alpha_low, low);
	EXPECT_EQ(image.alpha_high, high);
}
