/*
 * Runs the device's stretch, clear-passing and depth-copy calls on a recording device and compares
 * the calls it logged, as text, with the expected ones. One fixture keeps a shared 4x4 texture per
 * format for the stretch and clear tests, the other makes 256x256 depth targets for the cached
 * depth copy. In the expected strings a texture appears as # and a number in the order the test
 * made it, so moving a fetch changes them. Tests clear the call log before the step they check,
 * and hand back what they fetched so that the base fixture's leak check passes.
 */
#include "GSDeviceTestUtil.h"

#include "LogCapture.h"

#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace kvex::test;
using F = GSTextureFormat;
using S = GSConvertShader;

namespace
{
	class GSDeviceStretch : public DeviceTest
	{
	protected:
		// One 4x4 texture per format, made on first use.
		GSTexture* Texture(GSTextureFormat format)
		{
			// The reference points into the map, where operator[] has put a null on first use, so
			// the assignment below also stores the new texture for later calls and for TearDown.
			GSTexture*& t = m_textures[format];
			if (!t)
			{
				t = format == F::D32FS8 ? device.FetchDepthStencil(4, 4, true, true)
										: device.FetchRenderTarget(4, 4, format, true, true);
			}
			return t;
		}

		// Gives the shared textures back before the base class runs, because that counts the
		// textures outside the pool and then tears the device down.
		void TearDown() override
		{
			for (auto& [format, texture] : m_textures)
				device.ReturnTextureToPool(texture);
			DeviceTest::TearDown();
		}

		// The word and filter of the last ConvertStretch.
		std::string LastStretch() const
		{
			// Searches from the newest call backwards, so a loop over cases needs no ClearCalls
			// between them. Arguments 0 to 3 are the textures and rectangles, 4 is the word and 5
			// the filter.
			for (auto it = device.Calls().rbegin(); it != device.Calls().rend(); ++it)
			{
				if (it->name == "ConvertStretch")
					return it->args[4] + " " + it->args[5];
			}
			return "none";
		}

	private:
		std::map<GSTextureFormat, GSTexture*> m_textures;
	};
} // namespace

// Checks the chosen shader twice per case: through the stretch that CopyStretched records, and
// through ConvertShaderFor, which must give the same word.
TEST_F(GSDeviceStretch, CopyStretchedPicksTheShaderByFormatsAndDepthBits)
{
	struct Case
	{
		GSTextureFormat source, destination;
		uint32_t colourBits, depthBits;
		bool linear;
		// Shader name, write mask in brackets with a dash for each channel left alone, "+ds" when
		// the destination is D32FS8, then the filter.
		const char* expected;
	};
	// The requested filter is not always kept: RGBA8 to a depth format asks for linear and expects
	// nearest, while RGBA8 to RGBA8 keeps linear. At 16 depth bits the colour bits decide as well:
	// 16 gives RGB5A1_TO_DEPTH16, 32 gives RGBA8_TO_DEPTH16.
	const Case cases[] = {
		{F::D32FS8, F::D32FS8, 32, 16, true, "DEPTH_COPY[RGBA]+ds linear"},
		{F::D32FS8, F::D32FS8, 32, 24, false, "DEPTH32_TO_DEPTH24[RGBA]+ds nearest"},
		{F::D32FS8, F::R32F, 32, 32, false, "DEPTH_COPY[RGBA] nearest"},
		{F::R32F, F::D32FS8, 32, 32, false, "DEPTH_COPY[RGBA]+ds nearest"},
		{F::R32F, F::RGBA8, 32, 16, false, "DEPTH16_TO_RGB5A1[RGBA] nearest"},
		{F::D32FS8, F::RGBA8, 32, 24, true, "DEPTH32_TO_RGB8[RGB-] linear"},
		{F::D32FS8, F::RGBA8, 32, 32, false, "DEPTH32_TO_RGBA8[RGBA] nearest"},
		{F::PrimIDF32, F::RGBA8, 32, 24, true, "PRIMID_TO_RGBA8[RGBA] linear"},
		{F::RGBA8, F::D32FS8, 16, 16, true, "RGB5A1_TO_DEPTH16[RGBA]+ds nearest"},
		{F::RGBA8, F::D32FS8, 32, 16, true, "RGBA8_TO_DEPTH16[RGBA]+ds nearest"},
		{F::RGBA8, F::D32FS8, 32, 24, true, "RGBA8_TO_DEPTH24[RGBA]+ds nearest"},
		{F::RGBA8, F::R32F, 32, 32, true, "RGBA8_TO_DEPTH32[RGBA] nearest"},
		{F::RGBA8, F::RGBA8, 16, 16, true, "COPY[RGBA] linear"},
		{F::RGBA8, F::RGBA8, 32, 24, false, "COPY[RGBA] nearest"},
		{F::RGBA8, F::RGBA8, 32, 32, true, "COPY[RGBA] linear"},
		// Pairs no shader converts, and depth bits that do not exist.
		{F::RGBA16, F::RGBA8, 32, 32, false, "Invalid[RGBA] nearest"},
		{F::RGBA8, F::RGB10A2, 32, 32, false, "Invalid[RGBA] nearest"},
		{F::D32FS8, F::D32FS8, 32, 8, false, "Invalid[RGBA]+ds nearest"},
		{F::D32FS8, F::RGBA8, 32, 0, false, "Invalid[RGBA] nearest"},
		{F::RGBA8, F::R32F, 32, 12, false, "Invalid[RGBA] nearest"},
	};
	LogCapture log; // the null device notes the shaders it cannot draw
	for (const Case& c : cases)
	{
		// When both formats are the same, Texture returns the same pointer twice and the case
		// stretches a texture onto itself. That does not matter here, as only the recorded word is
		// compared.
		device.CopyStretched(Texture(c.source), {0, 0, 1, 1}, Texture(c.destination), {0, 0, 4, 4}, c.linear,
			c.colourBits, c.depthBits);
		EXPECT_EQ(LastStretch(), c.expected)
			<< FormatName(c.source) << " -> " << FormatName(c.destination) << " at " << c.depthBits << " bits";
		// The filter is not part of the word, so the text is cut at the first space: "COPY[RGBA]
		// linear" becomes "COPY[RGBA]".
		EXPECT_EQ(WordText(GSDevice::ConvertShaderFor(c.source, c.destination, c.colourBits, c.depthBits)),
			LastStretch().substr(0, LastStretch().find(' ')));
	}
}

// Covers the stretch variants that differ in what the caller leaves out: rectangles, shader or
// write mask. All of them must end in one ConvertStretch with everything filled in.
TEST_F(GSDeviceStretch, WholeAndMaskedStretches)
{
	// Made in this order, colour is #1 and other is #2. The depth texture is first asked for in
	// the last stretch and becomes #3.
	GSTexture* colour = Texture(F::RGBA8);
	GSTexture* other = device.FetchRenderTarget(8, 2, F::RGBA8, true, true);
	device.ClearCalls();

	// Without rectangles the whole source goes to the whole destination, here (0,0,8,2).
	device.StretchToRect(colour, other, true, 32, 32);
	device.StretchUnitRect(colour, other, {1, 1, 3, 2}, false, 32, 32);
	device.StretchFullRect(colour, other, {0, 0, 2, 2}, GSConvertStretchWord::Make(S::TRANSPARENCY_FILTER, GSWriteMask::RGB), true);
	// A mask of 0 does not drop the call: it is recorded with [----].
	device.StretchRectWithShader(colour, {0.5f, 0, 1, 1}, other, {4, 0, 8, 2}, GSConvertStretchWord::Make(S::COPY, 0), false);
	// The four flags are red, green, blue and alpha, so true, false, true, false gives [R-B-].
	device.StretchRectMasked(colour, {0, 0, 1, 1}, other, {0, 0, 8, 2}, true, false, true, false, 32, 32);
	// The same flags have no effect when the formats need a conversion: depth to RGBA8 at 24 bits
	// keeps the [RGB-] of its own shader.
	device.StretchRectMasked(Texture(F::D32FS8), {0, 0, 1, 1}, other, {0, 0, 8, 2}, true, false, true, false, 32, 24);
	EXPECT_EQ(device.CallTexts("ConvertStretch"), (std::vector<std::string>{
		"ConvertStretch(#1, (0,0,1,1), #2, (0,0,8,2), COPY[RGBA], linear)",
		"ConvertStretch(#1, (0,0,1,1), #2, (1,1,3,2), COPY[RGBA], nearest)",
		"ConvertStretch(#1, (0,0,1,1), #2, (0,0,2,2), TRANSPARENCY_FILTER[RGB-], linear)",
		"ConvertStretch(#1, (0.5,0,1,1), #2, (4,0,8,2), COPY[----], nearest)",
		"ConvertStretch(#1, (0,0,1,1), #2, (0,0,8,2), COPY[R-B-], nearest)",
		"ConvertStretch(#3, (0,0,1,1), #2, (0,0,8,2), DEPTH32_TO_RGB8[RGB-], nearest)",
	}));
	device.ReturnTextureToPool(other);
}

// Each batch has one linear and one nearest entry, so both filter outcomes show up for every
// shader and in entry order.
TEST_F(GSDeviceStretch, BatchesTakeTheirWriteMaskAndDepthFilterAsTheShaderSays)
{
	GSTexture* colour = Texture(F::RGBA8);
	GSTexture* target = Texture(F::RGB10A2);
	GSTexture* depth = Texture(F::D32FS8);
	// The two masks differ on purpose. COPY is expected to write [R--A] for both entries, so the
	// first entry's mask holds for the whole batch and the G of the second is not used.
	const GSStretchRect entries[2] = {
		{{0, 0, 0.5f, 1}, {0, 0, 2, 4}, colour, true, GSWriteMask::R | GSWriteMask::A},
		{{0.5f, 0, 1, 1}, {2, 0, 4, 4}, colour, false, GSWriteMask::G},
	};
	struct Case
	{
		GSConvertShader shader;
		GSTexture* destination;
		const char* first;
		const char* second;
	};
	// COPY and RTA_CORRECTION take the mask from the entries, the other shaders have a fixed one.
	// "+bilinear" follows the entry's filter for the two colour-to-depth shaders, but DEPTH_COPY
	// does not get it even when the entry is linear.
	const Case cases[] = {
		{S::COPY, target, "COPY[R--A] linear", "COPY[R--A] nearest"},
		{S::RTA_CORRECTION, target, "RTA_CORRECTION[R--A] linear", "RTA_CORRECTION[R--A] nearest"},
		{S::DEPTH32_TO_RGB8, target, "DEPTH32_TO_RGB8[RGB-] linear", "DEPTH32_TO_RGB8[RGB-] nearest"},
		{S::TRANSPARENCY_FILTER, target, "TRANSPARENCY_FILTER[RGBA] linear", "TRANSPARENCY_FILTER[RGBA] nearest"},
		{S::RGBA8_TO_DEPTH24, depth, "RGBA8_TO_DEPTH24[RGBA]+ds+bilinear linear", "RGBA8_TO_DEPTH24[RGBA]+ds nearest"},
		{S::RGB5A1_TO_DEPTH16, depth, "RGB5A1_TO_DEPTH16[RGBA]+ds+bilinear linear", "RGB5A1_TO_DEPTH16[RGBA]+ds nearest"},
		{S::DEPTH_COPY, depth, "DEPTH_COPY[RGBA]+ds linear", "DEPTH_COPY[RGBA]+ds nearest"},
	};
	LogCapture log;
	for (const Case& c : cases)
	{
		// The caller's bits 8-15 and 17 are replaced; the others stay.
		const bool depthTarget = c.destination == depth;
		// 0xF500 sets bits 8, 10 and 12 to 15 beforehand, and the linear bit is set too. Any of
		// them surviving would show in the text, for example as "+bilinear" on a nearest entry.
		const GSConvertStretchWord word = {static_cast<uint32_t>(c.shader) | 0xF500u | GSConvertStretchWord::ShaderLinearBit |
										   (depthTarget ? GSConvertStretchWord::DepthTargetBit : 0u)};
		// The loop below collects every stretch in the log, so the calls of the previous case have
		// to go first.
		device.ClearCalls();
		device.StretchRectBatch(entries, c.destination, word);
		std::vector<std::string> words;
		for (const DeviceCall& call : device.Calls())
		{
			if (call.name == "ConvertStretch")
				words.push_back(call.args[4] + " " + call.args[5]);
		}
		EXPECT_EQ(words, (std::vector<std::string>{c.first, c.second})) << GSConvertShaderEnumName(c.shader);
	}

	device.ClearCalls();
	// An empty batch is allowed and draws nothing.
	device.StretchRectBatch({}, target, GSConvertStretchWord::Make(S::COPY));
	EXPECT_EQ(device.CountCalls("ConvertStretch"), 0u);
}

// An area that covers nearly all of the full rectangle becomes the full rectangle. Any other is
// widened outwards to multiples of 4 and clamped to the full rectangle, so (5,5,21,21) becomes
// (4,4,24,24).
TEST(GSDeviceSnap, NearlyFullRectanglesSnapToTheWhole)
{
	struct Case
	{
		GSRect full, area, expected;
	};
	// In the first row the bottom edge of 100 is already a multiple of 4, so widening alone would
	// leave it there. Only snapping gives 104.
	const Case cases[] = {
		{{0, 0, 100, 104}, {0, 0, 100, 100}, {0, 0, 100, 104}}, // 0.96 of it
		{{0, 0, 640, 448}, {5, 5, 21, 21}, {4, 4, 24, 24}},
		{{0, 0, 100, 100}, {1, 1, 98, 98}, {0, 0, 100, 100}}, // 0.94: widened to 4-pixel steps, which reach the edges
		{{0, 0, 22, 22}, {1, 2, 5, 6}, {0, 0, 8, 8}},
		{{0, 0, 30, 30}, {17, 17, 29, 29}, {16, 16, 30, 30}}, // widened past the edge, clamped back
		{{0, 0, 640, 448}, {10, 10, 10, 20}, {10, 10, 10, 20}}, // empty: as it is
		{{0, 0, 640, 448}, {30, 20, 10, 40}, {30, 20, 10, 40}}, // inverted: as it is
	};
	for (const Case& c : cases)
	{
		const GSRect snapped = GSDevice::SnapNearlyFullRect(c.full, c.area);
		EXPECT_EQ(snapped, c.expected) << RectText(c.area) << " in " << RectText(c.full) << " gave " << RectText(snapped);
	}
}

TEST_F(GSDeviceStretch, TheColourClipResolveDrawsThePendingTextureBackOverItsAreaAndPoolsIt)
{
	// Nothing pending: no draw.
	GSTexture* frame = device.FetchRenderTarget(4, 2, F::RGBA8, false, true);
	const std::vector<uint32_t> old(8, 0x11223344u);
	// The pitch is in bytes: 4 texels of 4 bytes make 16.
	ASSERT_TRUE(frame->Upload({0, 0, 4, 2}, old.data(), 16, 0));
	device.ClearCalls();
	device.ResolveColorClip(frame, {0, 0, 4, 2});
	EXPECT_EQ(device.CallTexts("ConvertStretch"), std::vector<std::string>{});

	// A wrapped 300 keeps its low eight bits, and only the area is drawn.
	GSTexture* clip = device.FetchRenderTarget(4, 2, F::RGBA16F, false, true);
	// 300 is 256 + 44, so the red expected in the frame after the resolve is 44.
	const uint16_t wrapped = GSNullTexels::FloatToHalf(300.0f / 255.0f);
	const uint16_t full = GSNullTexels::FloatToHalf(1.0f);
	std::vector<uint16_t> texels;
	for (int i = 0; i < 8; i++)
		texels.insert(texels.end(), {wrapped, 0, 0, full});
	// Four half floats of 2 bytes per texel and 4 texels per row make a pitch of 32.
	ASSERT_TRUE(clip->Upload({0, 0, 4, 2}, texels.data(), 32, 0));
	// From here on the device holds the texture. The resolve puts it in the pool, so the test must
	// not return it again.
	device.ColorClipTarget() = clip;
	ASSERT_EQ(device.ColourClipTarget(), clip);
	// Counted after both fetches, so the only change that the resolve can make is the clip texture
	// coming back.
	const uint32_t pooled = device.PooledTextureCount();
	device.ClearCalls();
	device.ResolveColorClip(frame, {1, 0, 3, 2});
	// The source rectangle is the area divided by the 4x2 size: x from 1/4 to 3/4, y from 0 to 1.
	EXPECT_EQ(device.CallTexts("ConvertStretch"), (std::vector<std::string>{
		"ConvertStretch(#2, (0.25,0,0.75,1), #1, (1,0,3,2), COLCLIP_RESOLVE[RGBA], nearest)",
	}));
	EXPECT_EQ(device.ColourClipTarget(), nullptr);
	EXPECT_EQ(device.PooledTextureCount(), pooled + 1);
	const std::vector<uint8_t> bytes = ReadBack(device, frame);
	for (size_t i = 0; i < 8; i++)
	{
		// Rows are 4 texels wide, so i % 4 is the column. The area covers columns 1 and 2 in both
		// rows, and the others must keep the old colour.
		const bool inside = i % 4 == 1 || i % 4 == 2;
		EXPECT_EQ(TexelWord(bytes, i), inside ? PackRGBA(44, 0, 0, 255) : old[i]) << i;
	}
	device.ReturnTextureToPool(frame);
}

// PropagateClearState returns true when the copy needs no drawing, either because the clear was
// passed on or because the destination already waits for the same one. The last argument says
// whether the copy covers the whole texture.
TEST_F(GSDeviceStretch, PendingClearsPassToCopiesOrMakeThemRedundant)
{
	GSTexture* source = Texture(F::RGBA8);
	// Fetched directly, because Texture would return the source itself for the same format.
	GSTexture* destination = device.FetchRenderTarget(4, 4, F::RGBA8, false, true);
	GSDevice::MarkColorClear(source, 0x80000000);

	// A whole copy passes the clear on.
	EXPECT_TRUE(GSDevice::PropagateClearState(source, destination, true));
	EXPECT_EQ(destination->State(), GSTextureState::ClearPending);
	EXPECT_EQ(destination->ClearColor(), 0x80000000u);
	// A part of it is redundant while the same clear is pending, bit for bit.
	EXPECT_TRUE(GSDevice::PropagateClearState(source, destination, false));
	GSDevice::MarkColorClear(destination, 0); // +0 and -0 as floats, but different colours
	EXPECT_FALSE(GSDevice::PropagateClearState(source, destination, false));
	// With no clear pending on the destination, a partial copy has nothing to match and must be
	// drawn.
	GSDevice::MarkInvalidated(destination);
	EXPECT_FALSE(GSDevice::PropagateClearState(source, destination, false));

	// Depth compares as floats: -0 matches +0, NaN matches nothing.
	GSTexture* depthSource = Texture(F::D32FS8);
	GSTexture* depth = device.FetchDepthStencil(4, 4, false, true);
	GSDevice::MarkDepthClear(depthSource, -0.0f);
	GSDevice::MarkDepthClear(depth, 0.0f);
	EXPECT_TRUE(GSDevice::PropagateClearState(depthSource, depth, false));
	const float nan = std::numeric_limits<float>::quiet_NaN();
	GSDevice::MarkDepthClear(depthSource, nan);
	GSDevice::MarkDepthClear(depth, nan);
	// Both textures hold the same NaN bits, yet NaN is not equal to itself, so the copy is not
	// redundant.
	EXPECT_FALSE(GSDevice::PropagateClearState(depthSource, depth, false));
	// Compared as bits, since a float comparison would fail for NaN even when the value was kept.
	EXPECT_EQ(std::bit_cast<uint32_t>(depth->ClearDepth()), std::bit_cast<uint32_t>(nan));

	device.ReturnTextureToPool(destination);
	device.ReturnTextureToPool(depth);
}

// Fixture for CopyDepthAsColor, which keeps an R32F copy of one depth texture and remembers in
// DepthCopy() which rectangle of it is up to date.
class GSDeviceDepthCopy : public DeviceTest
{
protected:
	// A 256x256 depth target whose depth at (x, y) is (y * 256 + x) / 2^32.
	GSTexture* MakeDepth()
	{
		GSTexture* depth = device.FetchDepthStencil(256, 256, false, true);
		std::vector<float> values(256 * 256);
		// The index stays below 65536 and is scaled by a power of two, so a float holds each value
		// exactly and the tests can compare with EXPECT_EQ.
		for (uint32_t i = 0; i < values.size(); i++)
			values[i] = static_cast<float>(i / 4294967296.0);
		EXPECT_TRUE(depth->Upload({0, 0, 256, 256}, values.data(), 256 * 4, 0));
		return depth;
	}

	// Source and destination rectangle of every stretch since the last ClearCalls, in drawing
	// order.
	std::vector<std::string> Strips() const
	{
		std::vector<std::string> strips;
		for (const DeviceCall& call : device.Calls())
		{
			if (call.name == "ConvertStretch")
				strips.push_back(call.args[1] + " -> " + call.args[3]);
		}
		return strips;
	}
};

TEST_F(GSDeviceDepthCopy, DrawsOnlyWhatTheCopyLacksInFourStripsAtMost)
{
	GSTexture* depth = MakeDepth();
	device.ClearCalls();

	// The request is widened to 64-pixel steps: (10,10,50,50) becomes (0,0,64,64), which is 0.25
	// of the 256-pixel source each way.
	device.CopyDepthAsColor(depth, {10, 10, 50, 50});
	EXPECT_EQ(device.CallTexts("MakeSurface"), std::vector<std::string>{"MakeSurface(6, 256, 256, 1, R32F) -> #2"});
	EXPECT_EQ(device.CallTexts("StretchRectBatch"), std::vector<std::string>{"StretchRectBatch(1 entries, #2, DEPTH_COPY[RGBA])"});
	EXPECT_EQ(device.CallTexts("ConvertStretch"),
		std::vector<std::string>{"ConvertStretch(#1, (0,0,0.25,0.25), #2, (0,0,64,64), DEPTH_COPY[RGBA], nearest)"});
	EXPECT_EQ(device.DepthCopy().valid, (GSRect{0, 0, 64, 64}));

	// Inside what is up to date: nothing.
	device.ClearCalls();
	device.CopyDepthAsColor(depth, {0, 0, 64, 64});
	EXPECT_EQ(device.CountCalls("StretchRectBatch"), 0u);

	// A neighbour adds one strip.
	device.CopyDepthAsColor(depth, {100, 20, 130, 40});
	// The request reaches x = 130, which widens to 192. Columns 0 to 64 are already valid, so only
	// 64 to 192 is drawn.
	EXPECT_EQ(Strips(), std::vector<std::string>{"(0.25,0,0.75,0.25) -> (64,0,192,64)"});
	EXPECT_EQ(device.DepthCopy().valid, (GSRect{0, 0, 192, 64}));

	// The copied texels are the depth values.
	const std::vector<uint8_t> copied = ReadBack(device, device.DepthCopy().copy);
	// The samples stay inside the valid 192x64 area. Column 0 comes from the first draw, 100 and
	// 191 from the added strip.
	for (uint32_t y : {0u, 31u, 63u})
		for (uint32_t x : {0u, 100u, 191u})
			EXPECT_EQ(TexelFloat(copied, y * 256 + x), static_cast<float>((y * 256 + x) / 4294967296.0)) << x << "," << y;
	device.ReturnTextureToPool(depth); // takes the copy back with it
	EXPECT_EQ(device.DepthCopy().copy, nullptr);
}

TEST_F(GSDeviceDepthCopy, ARequestAroundTheCopyDrawsFourStrips)
{
	GSTexture* first = MakeDepth();
	GSTexture* second = MakeDepth();
	device.CopyDepthAsColor(first, {0, 0, 8, 8});
	GSTexture* copy = device.DepthCopy().copy;

	// Another depth texture: the copy goes back to the pool and comes out again for it.
	device.CopyDepthAsColor(second, {70, 70, 120, 120});
	EXPECT_EQ(device.DepthCopy().source, second);
	EXPECT_EQ(device.DepthCopy().copy, copy);
	// Only the new request counts, widened from (70,70,120,120). The area that was valid for the
	// first depth texture must not carry over.
	EXPECT_EQ(device.DepthCopy().valid, (GSRect{64, 64, 128, 128}));

	device.ClearCalls();
	device.CopyDepthAsColor(second, {1, 1, 191, 191});
	EXPECT_EQ(device.CallTexts("StretchRectBatch"), std::vector<std::string>{"StretchRectBatch(4 entries, #3, DEPTH_COPY[RGBA])"});
	// The strips turn around the valid square without overlapping: four of 64x128 make 32768
	// pixels, which is 192x192 less the 64x64 in the middle.
	EXPECT_EQ(Strips(), (std::vector<std::string>{
		"(0,0,0.25,0.5) -> (0,0,64,128)", // left
		"(0.25,0,0.75,0.25) -> (64,0,192,64)", // top
		"(0.5,0.25,0.75,0.75) -> (128,64,192,192)", // right
		"(0,0.5,0.5,0.75) -> (0,128,128,192)", // bottom
	}));
	EXPECT_EQ(device.DepthCopy().valid, (GSRect{0, 0, 192, 192}));

	// Deleting the depth texture gives the copy back.
	delete second;
	EXPECT_EQ(device.DepthCopy().copy, nullptr);
	// The first texture is still in use and the second was deleted, so the pooled one is the copy.
	EXPECT_EQ(device.PoolList(1).Size(), 1u);
	device.ReturnTextureToPool(first);
}

// While the depth texture only waits for a clear, its copy takes over the clear value instead of
// being drawn.
TEST_F(GSDeviceDepthCopy, APendingClearPassesToTheCopyWithoutDrawing)
{
	GSTexture* depth = device.FetchDepthStencil(100, 50, true, true);
	GSDevice::MarkDepthClear(depth, 0.25f);
	device.ClearCalls();
	device.CopyDepthAsColor(depth, {0, 0, 10, 10});
	const GSDevice::DepthCopyCache& cache = device.DepthCopy();
	ASSERT_NE(cache.copy, nullptr);
	EXPECT_EQ(cache.copy->State(), GSTextureState::ClearPending);
	EXPECT_EQ(cache.copy->ClearDepth(), 0.25f);
	// A clear covers the whole texture, so all 100x50 pixels are valid although only 10x10 were
	// asked for.
	EXPECT_EQ(cache.valid, (GSRect{0, 0, 100, 50}));
	EXPECT_EQ(device.CountCalls("ConvertStretch"), 0u);
	// Read through the null device, the copy holds the depth.
	EXPECT_EQ(TexelFloat(ReadBack(device, cache.copy), 42), 0.25f);

	// Releasing the current target also lets go of the copy, while the depth texture stays with
	// the test.
	device.ReleaseCurrentTarget();
	EXPECT_EQ(device.DepthCopy().copy, nullptr);
	device.ReturnTextureToPool(depth);
}

TEST_F(GSDeviceDepthCopy, NoCopyWhenNoTextureCanBeHad)
{
	LogCapture log;
	GSTexture* depth = device.FetchDepthStencil(16, 16, false, true);
	// Set after the depth texture has been fetched, so that the failure hits the copy and not its
	// source.
	device.FailMakeSurface(1, 2);
	device.CopyDepthAsColor(depth, {0, 0, 16, 16});
	EXPECT_TRUE(log.contains("HW: Failed to create DS as RT texture"));
	EXPECT_EQ(device.DepthCopy().copy, nullptr);
	EXPECT_EQ(device.CountCalls("ConvertStretch"), 0u);
	device.ReturnTextureToPool(depth);
}
