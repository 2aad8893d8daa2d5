// Worked examples of the CPU models of the utility shaders, entry by entry.
#include "RecordingDevice.h"
#include "ShaderReference.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace ref = kvex::test::ShaderReference;
using F = GSTextureFormat;
using S = GSConvertShader;
using GSNullTexels::DepthToZ;
using GSNullTexels::UnormToByte;
using GSNullTexels::ZToDepth;

namespace
{
	class ShaderReferenceTest : public testing::Test
	{
	protected:
		void TearDown() override
		{
			m_textures.clear();
			device.Teardown();
		}

		GSTextureNull& Make(F format, int32_t width, int32_t height)
		{
			const uint8_t kind = format == F::D32FS8 ? KindDepthStencil : KindRenderTarget;
			GSTexture* texture = device.MakeSurface(kind, width, height, 1, format);
			EXPECT_NE(texture, nullptr);
			m_textures.emplace_back(texture);
			auto& made = *static_cast<GSTextureNull*>(texture);
			made.ResolveState();
			return made;
		}

		// A colour target whose texel (x, y) is colour(x, y), packed RGBA8 with red in the low byte.
		template <typename Colour>
		GSTextureNull& Colours(int32_t width, int32_t height, Colour colour)
		{
			GSTextureNull& t = Make(F::RGBA8, width, height);
			for (int32_t y = 0; y < height; y++)
			{
				for (int32_t x = 0; x < width; x++)
					t.WriteTexel(x, y, Unpack(colour(x, y)), GSWriteMask::RGBA);
			}
			return t;
		}

		GSTextureNull& Fill(F format, int32_t width, int32_t height, const ref::Texel& texel)
		{
			GSTextureNull& t = Make(format, width, height);
			for (int32_t y = 0; y < height; y++)
			{
				for (int32_t x = 0; x < width; x++)
					t.WriteTexel(x, y, texel, GSWriteMask::RGBA);
			}
			return t;
		}

		static ref::Texel Unpack(uint32_t rgba)
		{
			return {static_cast<float>(rgba & 0xFF) / 255.0f, static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
				static_cast<float>((rgba >> 16) & 0xFF) / 255.0f, static_cast<float>(rgba >> 24) / 255.0f};
		}

		static uint32_t Pack(const ref::Texel& t)
		{
			return UnormToByte(t[0]) | (UnormToByte(t[1]) << 8) | (UnormToByte(t[2]) << 16) |
				   (static_cast<uint32_t>(UnormToByte(t[3])) << 24);
		}

		static uint32_t Integer(GSTextureNull& t, int32_t x, int32_t y)
		{
			const uint8_t* texel = t.RectData({x, y, x + 1, y + 1}, 0);
			if (t.Format() == F::R16UI)
			{
				uint16_t value;
				std::memcpy(&value, texel, sizeof(value));
				return value;
			}
			uint32_t value;
			std::memcpy(&value, texel, sizeof(value));
			return value;
		}

		static GSRectF Whole(const GSTexture& t)
		{
			return {0.0f, 0.0f, static_cast<float>(t.Width()), static_cast<float>(t.Height())};
		}

		void Convert(GSTextureNull& source, GSTextureNull& destination, GSConvertShader shader, const ref::ConvertConstants& k = {},
			bool depthTarget = false)
		{
			ref::Convert(device, source, {0.0f, 0.0f, 1.0f, 1.0f}, destination, Whole(destination),
				GSConvertStretchWord::Make(shader).WithDepthTarget(depthTarget), false, k);
		}

		GSDeviceNull device;
		kvex::test::ActiveDeviceScope active{&device};

	private:
		std::vector<std::unique_ptr<GSTexture>> m_textures;
	};

	constexpr GSRectF kUnit = {0.0f, 0.0f, 1.0f, 1.0f};
} // namespace

TEST_F(ShaderReferenceTest, TwentyFourBitDepthRepackingRoundTrips)
{
	// Z values a float depth holds exactly: 24 significant bits.
	std::mt19937 random(3824);
	std::vector<uint32_t> zs = {0, 1, 0xFFFFFF, 0x123456, 0xABCDEF00, 0xFFFFFF00};
	for (int i = 0; i < 26; i++)
		zs.push_back((random() & 0xFFFFFF) << (random() % 9));
	const int32_t width = static_cast<int32_t>(zs.size());

	GSTextureNull& depth = Make(F::D32FS8, width, 1);
	for (int32_t x = 0; x < width; x++)
		depth.WriteTexel(x, 0, {ZToDepth(zs[x]), 0.0f, 0.0f, 0.0f}, GSWriteMask::RGBA);

	GSTextureNull& colour = Make(F::RGBA8, width, 1);
	Convert(depth, colour, S::DEPTH32_TO_RGBA8);
	GSTextureNull& integer32 = Make(F::R32UI, width, 1);
	Convert(depth, integer32, S::DEPTH32_TO_32_BITS);
	GSTextureNull& integer16 = Make(F::R16UI, width, 1);
	Convert(depth, integer16, S::DEPTH32_TO_16_BITS);
	GSTextureNull& depth24 = Make(F::D32FS8, width, 1);
	Convert(colour, depth24, S::RGBA8_TO_DEPTH24, {}, true);
	GSTextureNull& truncated = Make(F::R32F, width, 1);
	Convert(depth, truncated, S::DEPTH32_TO_DEPTH24);

	for (int32_t x = 0; x < width; x++)
	{
		SCOPED_TRACE(testing::Message() << "Z " << std::hex << zs[x]);
		EXPECT_EQ(Pack(colour.ReadTexel(x, 0)), zs[x]);
		EXPECT_EQ(Integer(integer32, x, 0), zs[x]);
		EXPECT_EQ(Integer(integer16, x, 0), zs[x] & 0xFFFF);
		EXPECT_EQ(DepthToZ(depth24.ReadTexel(x, 0)[0]), zs[x] & 0xFFFFFF);
		EXPECT_EQ(DepthToZ(truncated.ReadTexel(x, 0)[0]), zs[x] & 0xFFFFFF);
	}
}

TEST_F(ShaderReferenceTest, RGB5A1ExpandsAndPacks)
{
	const std::vector<uint32_t> values = {0x0000, 0x0001, 0x001F, 0x03E0, 0x7C00, 0x8000, 0xFFFF, 0x5A5A, 0x8421};
	const int32_t width = static_cast<int32_t>(values.size());
	GSTextureNull& depth = Make(F::D32FS8, width, 1);
	for (int32_t x = 0; x < width; x++)
		depth.WriteTexel(x, 0, {ZToDepth(values[x]), 0.0f, 0.0f, 0.0f}, GSWriteMask::RGBA);

	GSTextureNull& expanded = Make(F::RGBA8, width, 1);
	Convert(depth, expanded, S::DEPTH16_TO_RGB5A1);
	GSTextureNull& packed = Make(F::R16UI, width, 1);
	Convert(expanded, packed, S::RGB5A1_TO_16_BITS);
	GSTextureNull& back = Make(F::R32F, width, 1);
	Convert(expanded, back, S::RGB5A1_TO_DEPTH16);

	for (int32_t x = 0; x < width; x++)
	{
		const uint32_t v = values[x];
		SCOPED_TRACE(testing::Message() << "RGB5A1 " << std::hex << v);
		const uint32_t bytes = ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) | ((v & 0x8000) ? 0x80000000u : 0);
		EXPECT_EQ(Pack(expanded.ReadTexel(x, 0)), bytes);
		EXPECT_EQ(Integer(packed, x, 0), v);
		EXPECT_EQ(DepthToZ(back.ReadTexel(x, 0)[0]), v);
	}
}

TEST_F(ShaderReferenceTest, AClutRowComesFromTheCsm1Layout)
{
	// Texel (x, y) names itself.
	GSTextureNull& target = Colours(64, 64, [](int32_t x, int32_t y) { return static_cast<uint32_t>(x | (y << 8)) | 0xFF000000u; });

	GSTextureNull& palette = Make(F::RGBA8, 256, 1);
	ref::ConvertConstants k;
	ref::Convert(device, target, {}, palette, {0.0f, 0.0f, 256.0f, 1.0f}, GSConvertStretchWord::Make(S::CLUT_8), false, k);
	const auto at = [&](int32_t entry) { return Pack(palette.ReadTexel(entry, 0)) & 0xFFFF; };
	EXPECT_EQ(at(0), 0x0000u);
	EXPECT_EQ(at(7), 0x0007u);
	EXPECT_EQ(at(8), 0x0100u); // entries 8-15 fill the second row
	EXPECT_EQ(at(16), 0x0008u); // entries 16-23 the right half of the first
	EXPECT_EQ(at(24), 0x0108u);
	EXPECT_EQ(at(32), 0x0200u);
	EXPECT_EQ(at(255), 0x0F0Fu);

	// A 4-bit CLUT at an offset in an upscaled target, starting at entry 16 (CSA 1).
	GSTextureNull& small = Make(F::RGBA8, 16, 1);
	k.clutX = 2;
	k.clutY = 1;
	k.clutFirstEntry = 16;
	k.scale = 2.0f;
	ref::Convert(device, target, {}, small, {0.0f, 0.0f, 16.0f, 1.0f}, GSConvertStretchWord::Make(S::CLUT_4), false, k);
	for (int32_t i = 0; i < 16; i++)
	{
		const uint32_t x = 2 + 8 + (i & 7);
		const uint32_t y = 1 + (i >> 3);
		EXPECT_EQ(Pack(small.ReadTexel(i, 0)) & 0xFFFF, (2 * x) | ((2 * y) << 8)) << "entry " << i;
	}
}

TEST_F(ShaderReferenceTest, IndexedTexelsAreTheBytesOfTheSameGSMemory)
{
	// Pixel (x, y) of the 32-bit target holds bytes (x, 0x20 + y, 0x40 + x, 0x80 + y).
	GSTextureNull& target = Colours(64, 32, [](int32_t x, int32_t y) {
		return static_cast<uint32_t>(x) | (static_cast<uint32_t>(0x20 + y) << 8) | (static_cast<uint32_t>(0x40 + x) << 16) |
			   (static_cast<uint32_t>(0x80 + y) << 24);
	});
	GSTextureNull& indexed = Make(F::RGBA8, 128, 64);
	ref::ConvertConstants k;
	k.SBW = 64;
	k.DBW = 128;
	ref::Convert(device, target, {}, indexed, Whole(indexed), GSConvertStretchWord::Make(S::RGBA_TO_8I), false, k);
	const auto index = [&](int32_t x, int32_t y) { return UnormToByte(indexed.ReadTexel(x, y)[0]); };
	// The first 8-bit column of a block is the first two 32-bit rows, four bytes a word.
	EXPECT_EQ(index(0, 0), 0x00); // pixel (0, 0), byte 0
	EXPECT_EQ(index(1, 0), 0x01); // pixel (1, 0), byte 0
	EXPECT_EQ(index(2, 0), 0x02); // pixel (2, 0), byte 0
	EXPECT_EQ(index(8, 0), 0x40); // pixel (0, 0), byte 2
	EXPECT_EQ(index(1, 1), 0x01); // pixel (1, 1), byte 0
	EXPECT_EQ(index(0, 2), 0x20); // pixel (4, 0), byte 1
	EXPECT_EQ(index(0, 4), 0x04); // the second column: pixel (4, 2), byte 0
	EXPECT_EQ(index(16, 0), 0x08); // the next block: pixel (8, 0)
	EXPECT_EQ(index(8, 2), 0x80); // pixel (4, 0), byte 3
	EXPECT_EQ(UnormToByte(indexed.ReadTexel(8, 0)[3]), 0x40); // the index in every channel

	// A 24-bit target does not hold the top byte.
	k.PSM = 1;
	ref::Convert(device, target, {}, indexed, Whole(indexed), GSConvertStretchWord::Make(S::RGBA_TO_8I), false, k);
	EXPECT_EQ(index(8, 0), 0x40);
	EXPECT_EQ(index(8, 2), 0x00);

	// A 16-bit target: pixel (x, y) holds x | y << 5, kept as RGB5A1 bytes.
	GSTextureNull& target16 = Colours(64, 64, [](int32_t x, int32_t y) {
		const uint32_t v = static_cast<uint32_t>(x & 31) | (static_cast<uint32_t>(y & 31) << 5);
		return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | 0xFF000000u;
	});
	k.SBW = 64;
	k.PSM = 2;
	ref::Convert(device, target16, {}, indexed, Whole(indexed), GSConvertStretchWord::Make(S::RGB5A1_TO_8I), false, k);
	EXPECT_EQ(index(0, 0), 0x00); // pixel (0, 0), low byte
	EXPECT_EQ(index(1, 0), 0x01); // pixel (1, 0)
	EXPECT_EQ(index(8, 0), 0x08); // pixel (8, 0)
	EXPECT_EQ(index(0, 1), 0x20); // pixel (0, 1)
	EXPECT_EQ(index(9, 1), 0x29); // pixel (9, 1)
	EXPECT_EQ(index(0, 2), 0x80); // pixel (4, 0), high byte: only the alpha bit
}

TEST_F(ShaderReferenceTest, YuvOfGreyHasNoColourDifference)
{
	GSTextureNull& grey = Colours(1, 1, [](int32_t, int32_t) { return 0x40989898u; });
	GSTextureNull& out = Make(F::RGBA8, 1, 1);
	const auto yuv = [&](uint32_t emoda, uint32_t emodc) {
		ref::ConvertConstants k;
		k.emoda = emoda;
		k.emodc = emodc;
		Convert(grey, out, S::YUV, k);
		return Pack(out.ReadTexel(0, 0));
	};
	EXPECT_EQ(yuv(0, 0), 0x40989898u); // both as they are
	EXPECT_EQ(yuv(0, 2), 0x40809880u); // (Cr, Y, Cb) = (128, grey, 128)
	EXPECT_EQ(yuv(1, 1), 0x98989898u); // Y into alpha and colour
	EXPECT_EQ(yuv(2, 0), 0x4C989898u); // Y / 2
	EXPECT_EQ(yuv(3, 3), 0x00404040u); // no alpha; the old alpha into the colour

	// A colour: pure red has Y 76, Cr well above 128 and Cb below.
	GSTextureNull& red = Colours(1, 1, [](int32_t, int32_t) { return 0xFF0000FFu; });
	ref::ConvertConstants k;
	k.emodc = 2;
	Convert(red, out, S::YUV, k);
	const uint32_t ycc = Pack(out.ReadTexel(0, 0));
	EXPECT_EQ((ycc >> 8) & 0xFF, 76u);
	EXPECT_GT(ycc & 0xFF, 200u);
	EXPECT_LT((ycc >> 16) & 0xFF, 100u);
}

TEST_F(ShaderReferenceTest, WeaveKeepsOnlyItsFieldsRows)
{
	GSTextureNull& field = Colours(4, 4, [](int32_t, int32_t) { return 0xFF0000FFu; });
	for (uint32_t shader : {0u, 3u})
	{
		for (int32_t parity = 0; parity < 2; parity++)
		{
			GSTextureNull& frame = Colours(4, 4, [](int32_t, int32_t) { return 0xFF00FF00u; });
			ref::Interlace(device, field, kUnit, frame, Whole(frame), shader, false, {static_cast<float>(parity), 0.25f, 4.0f, 0.08f});
			for (int32_t y = 0; y < 4; y++)
				EXPECT_EQ(Pack(frame.ReadTexel(1, y)), (y & 1) == parity ? 0xFF0000FFu : 0xFF00FF00u) << "shader " << shader << " row " << y;
		}
	}

	// Bob writes every row; blend averages each row with the one below.
	GSTextureNull& rows = Colours(1, 4, [](int32_t, int32_t y) { return 0xFF000000u | static_cast<uint32_t>(y * 64); });
	GSTextureNull& bob = Colours(1, 4, [](int32_t, int32_t) { return 0u; });
	ref::Interlace(device, rows, kUnit, bob, Whole(bob), 1, false, {0.0f, 0.25f, 4.0f, 0.08f});
	GSTextureNull& blend = Make(F::RGBA8, 1, 4);
	ref::Interlace(device, rows, kUnit, blend, Whole(blend), 2, false, {0.0f, 0.25f, 4.0f, 0.08f});
	for (int32_t y = 0; y < 4; y++)
	{
		EXPECT_EQ(Pack(bob.ReadTexel(0, y)) & 0xFF, static_cast<uint32_t>(y * 64));
		EXPECT_EQ(Pack(blend.ReadTexel(0, y)) & 0xFF, static_cast<uint32_t>(y == 3 ? 192 : y * 64 + 32)) << y;
	}
}

TEST_F(ShaderReferenceTest, MotionAdaptiveOutputWeavesStillRowsAndBobsMovingOnes)
{
	// The double-height store: the upper half's rows are 100, 110, 150, 130; the lower half agrees
	// on rows 0 and 1 and differs on rows 2 and 3.
	const uint32_t rows[8] = {100, 110, 150, 130, 100, 110, 10, 10};
	GSTextureNull& store = Colours(1, 8, [&](int32_t, int32_t y) { return 0xFF000000u | rows[y]; });
	GSTextureNull& out = Make(F::RGBA8, 1, 4);
	const auto value = [&](int32_t y) { return Pack(out.ReadTexel(0, y)) & 0xFF; };

	// Counter 1: field 1, the upper half current.
	ref::Interlace(device, store, kUnit, out, Whole(out), 4, false, {1.0f, 0.25f, 4.0f, 0.08f});
	EXPECT_EQ(value(1), 110u); // the field's own rows
	EXPECT_EQ(value(3), 130u);
	EXPECT_EQ(value(0), 100u); // still: the previous field's row
	EXPECT_EQ(value(2), 120u); // moved: the average of the field's rows 1 and 3
	// Counter 3: the lower half current.
	ref::Interlace(device, store, kUnit, out, Whole(out), 4, false, {3.0f, 0.25f, 4.0f, 0.08f});
	EXPECT_EQ(value(1), 110u);
	EXPECT_EQ(value(3), 10u);
	EXPECT_EQ(value(0), 100u);
	EXPECT_EQ(value(2), 60u);
}

TEST_F(ShaderReferenceTest, NeutralShadeBoostIsTheIdentity)
{
	std::mt19937 random(5038);
	GSTextureNull& source = Colours(16, 16, [&](int32_t, int32_t) { return static_cast<uint32_t>(random()); });
	GSTextureNull& out = Make(F::RGBA8, 16, 16);
	ref::ShadeBoost(source, out, {1.0f, 1.0f, 1.0f, 1.0f});
	for (int32_t y = 0; y < 16; y++)
	{
		for (int32_t x = 0; x < 16; x++)
			EXPECT_EQ(Pack(out.ReadTexel(x, y)), Pack(source.ReadTexel(x, y))) << x << ", " << y;
	}

	// Half brightness halves; no saturation leaves the luma; contrast 0 is mid-grey.
	GSTextureNull& colour = Colours(1, 1, [](int32_t, int32_t) { return 0x80C86432u; });
	ref::ShadeBoost(colour, out, {0.5f, 1.0f, 1.0f, 1.0f});
	EXPECT_EQ(Pack(out.ReadTexel(0, 0)), 0x80643219u);
	ref::ShadeBoost(colour, out, {1.0f, 1.0f, 0.0f, 1.0f});
	const uint32_t grey = Pack(out.ReadTexel(0, 0));
	EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF);
	EXPECT_EQ(grey & 0xFF, (grey >> 16) & 0xFF);
	ref::ShadeBoost(colour, out, {1.0f, 0.0f, 1.0f, 1.0f});
	EXPECT_EQ(Pack(out.ReadTexel(0, 0)), 0x80808080u);
}

TEST_F(ShaderReferenceTest, ColourClipAndAlphaCorrectionEntries)
{
	GSTextureNull& source = Colours(1, 1, [](int32_t, int32_t) { return 0x80FF01C8u; });
	GSTextureNull& wide = Make(F::RGBA16, 1, 1);
	Convert(source, wide, S::COLCLIP_INIT);
	// The 16-bit values are the bytes: room above 255 for blending to overflow into.
	const ref::Texel init = wide.ReadTexel(0, 0);
	EXPECT_EQ(std::lround(init[0] * 65535.0f), 200);
	EXPECT_EQ(std::lround(init[1] * 65535.0f), 1);
	EXPECT_EQ(std::lround(init[2] * 65535.0f), 255);
	EXPECT_EQ(UnormToByte(init[3]), 0x80);
	// A blend result of 300, 256 and 255 wraps as the GS does without COLCLAMP.
	wide.WriteTexel(0, 0, {300.0f / 65535.0f, 256.0f / 65535.0f, 255.0f / 65535.0f, init[3]}, GSWriteMask::RGBA);
	GSTextureNull& resolved = Make(F::RGBA8, 1, 1);
	Convert(wide, resolved, S::COLCLIP_RESOLVE);
	EXPECT_EQ(Pack(resolved.ReadTexel(0, 0)), 0x80FF002Cu);

	// GS alpha 128 is 1.0 once corrected, and back.
	GSTextureNull& corrected = Make(F::RGBA8, 1, 1);
	Convert(source, corrected, S::RTA_CORRECTION);
	EXPECT_EQ(Pack(corrected.ReadTexel(0, 0)), 0xFFFF01C8u);
	GSTextureNull& restored = Make(F::RGBA8, 1, 1);
	Convert(corrected, restored, S::RTA_DECORRECTION);
	EXPECT_EQ(Pack(restored.ReadTexel(0, 0)), 0x80FF01C8u);
	GSTextureNull& opaque = Make(F::RGBA8, 1, 1);
	Convert(source, opaque, S::TRANSPARENCY_FILTER);
	EXPECT_EQ(Pack(opaque.ReadTexel(0, 0)), 0xFFFF01C8u);
}

TEST_F(ShaderReferenceTest, DestinationAlphaSetUpsTestAlphaBit7)
{
	// Target alpha bytes 0, 127, 128, 255; the corrected form stores GS alpha / 128.
	GSTextureNull& plain = Colours(4, 1, [](int32_t x, int32_t) { return static_cast<uint32_t>(std::array{0, 127, 128, 255}[x]) << 24; });
	GSTextureNull& corrected = Colours(4, 1, [](int32_t x, int32_t) { return static_cast<uint32_t>(std::array{0, 253, 255, 255}[x]) << 24; });
	struct Case
	{
		GSConvertShader shader;
		uint32_t primidVariant;
		bool corrected;
		std::array<bool, 4> kept;
	};
	const Case cases[] = {
		{S::DATM_0, 0, false, {true, true, false, false}},
		{S::DATM_1, 1, false, {false, false, true, true}},
		{S::DATM_0_RTA_CORRECTION, 2, true, {true, true, false, false}},
		{S::DATM_1_RTA_CORRECTION, 3, true, {false, false, true, true}},
	};
	for (const Case& c : cases)
	{
		GSTextureNull& source = c.corrected ? corrected : plain;
		GSTextureNull& stencil = Make(F::A8, 4, 1);
		Convert(source, stencil, c.shader);
		GSTextureNull& ids = Make(F::PrimIDF32, 4, 1);
		ref::PrimIDImageInit(source, ids, c.primidVariant);
		for (int32_t x = 0; x < 4; x++)
		{
			EXPECT_EQ(stencil.ReadTexel(x, 0)[0], c.kept[x] ? 1.0f : 0.0f) << GSConvertShaderEnumName(c.shader) << " texel " << x;
			EXPECT_EQ(ids.ReadTexel(x, 0)[0], c.kept[x] ? 16777215.0f : -1.0f) << "variant " << c.primidVariant << " texel " << x;
		}
	}
}

TEST_F(ShaderReferenceTest, DownsampleAveragesEachBlock)
{
	// 4 x 4 source, texel value 16 x (x + 4 y).
	GSTextureNull& source = Colours(4, 4, [](int32_t x, int32_t y) { return 0xFF000000u | static_cast<uint32_t>(16 * (x + 4 * y)); });
	GSTextureNull& out = Make(F::RGBA8, 2, 2);
	ref::ConvertConstants k;
	k.factor = 2;
	Convert(source, out, S::DOWNSAMPLE_COPY, k);
	const auto red = [&](int32_t x, int32_t y) { return Pack(out.ReadTexel(x, y)) & 0xFF; };
	EXPECT_EQ(red(0, 0), 40u); // (0 + 16 + 64 + 80) / 4
	EXPECT_EQ(red(1, 0), 72u);
	EXPECT_EQ(red(0, 1), 168u);
	EXPECT_EQ(red(1, 1), 200u);
	// The first texel counted twice.
	k.firstWeight = 2.0f;
	Convert(source, out, S::DOWNSAMPLE_COPY, k);
	EXPECT_EQ(red(0, 0), 32u); // (160 + 0) / 5
	// Clamped to start at texel 1: the first block reads texels 1 and 1 of each axis.
	k.firstWeight = 1.0f;
	k.clampX = 1;
	k.clampY = 1;
	Convert(source, out, S::DOWNSAMPLE_COPY, k);
	EXPECT_EQ(red(0, 0), 80u);
	EXPECT_EQ(red(1, 1), 200u);
}

TEST_F(ShaderReferenceTest, GaussianBlursSpreadOneTexelBinomially)
{
	GSTextureNull& dot = Colours(16, 16, [](int32_t x, int32_t y) { return x == 8 && y == 8 ? 0xFFFFFFFFu : 0xFF000000u; });
	GSTextureNull& horizontal = Make(F::RGBA16, 16, 16);
	ref::Convert(device, dot, kUnit, horizontal, Whole(horizontal), GSConvertStretchWord::Make(S::GAUSSIAN_BLUR_H), true);
	GSTextureNull& both = Make(F::RGBA16, 16, 16);
	ref::Convert(device, horizontal, kUnit, both, Whole(both), GSConvertStretchWord::Make(S::GAUSSIAN_BLUR_V), true);
	const float weights[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
	for (int32_t i = 0; i < 9; i++)
	{
		EXPECT_NEAR(horizontal.ReadTexel(4 + i, 8)[0], weights[i] / 256.0f, 1e-4f) << i;
		EXPECT_NEAR(horizontal.ReadTexel(4 + i, 7)[0], 0.0f, 1e-6f);
		EXPECT_NEAR(both.ReadTexel(4 + i, 4 + i)[0], weights[i] * weights[i] / 65536.0f, 1e-4f) << i;
	}
	EXPECT_NEAR(horizontal.ReadTexel(3, 8)[0], 0.0f, 1e-6f);
}

TEST_F(ShaderReferenceTest, MergeAndPresentCopyAreTheNullDevicesDrawing)
{
	// Circuit 1 (alpha 0x40, doubled to 0x80) over a red background; then with MMOD and ALP 0xFF.
	GSTextureNull& circuit1 = Colours(2, 2, [](int32_t, int32_t) { return 0x40FF0000u; });
	GSTextureNull& frame = Make(F::RGBA8, 2, 2);
	GSRegPMODE pmode{};
	pmode.EN1 = 1;
	const GSRectF whole = Whole(frame);
	ref::Merge(device, {&circuit1, nullptr, nullptr}, {kUnit, kUnit, kUnit}, frame, {whole, whole, whole}, pmode, 0, 0xFF0000FFu, false);
	const uint32_t blended = Pack(frame.ReadTexel(1, 1));
	EXPECT_NEAR(static_cast<int>(blended & 0xFF), 127, 1);
	EXPECT_NEAR(static_cast<int>((blended >> 16) & 0xFF), 128, 1);
	pmode.MMOD = 1;
	pmode.ALP = 0xFF;
	ref::Merge(device, {&circuit1, nullptr, nullptr}, {kUnit, kUnit, kUnit}, frame, {whole, whole, whole}, pmode, 0, 0xFF0000FFu, false);
	EXPECT_EQ(Pack(frame.ReadTexel(0, 0)) & 0xFFFFFF, 0xFF0000u);

	GSTextureNull& shown = Make(F::RGBA8, 4, 4);
	ref::PresentCopy(device, circuit1, kUnit, shown, Whole(shown), false);
	EXPECT_EQ(Pack(shown.ReadTexel(3, 3)), 0x40FF0000u);
}
