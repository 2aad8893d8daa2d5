// GSDeviceVK's utility draws on lavapipe with the validation layer, against the CPU models of the
// shaders: every convert key, the conversion slots, batches, the passes of the displayed frame;
// the passes the stretches open for pending clears, the submission that makes room in a full
// vertex stream, the clear path of the 0x10DE vendor, and what is counted.

#include "AssertionCapture.h"
#include "DeviceConversions.h"
#include "DevicePixels.h"
#include "LogCapture.h"
#include "ShaderReference.h"
#include "VKDeviceTestUtil.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

namespace
{
	namespace ref = kvex::test::ShaderReference;
	using F = GSTextureFormat;
	using S = GSConvertShader;
	using kvex::test::LogCapture;
	using GSNullTexels::ZToDepth;

	// Runs GSDeviceVK's draws on GPU textures and the CPU models on twins with the same texels,
	// then compares the two. The fixture wraps the shared conversion checks, which own the null
	// device the models work with, and adds readback and access to the key of the open pass.
	// Around the pixels the tests check load ops, layouts, scissors, counters and log lines.
	// Clears and invalidations must be marked on both twins wherever the pair is compared
	// afterwards. The vendor and the vertex stream size are static overrides, set before the
	// device is created and reset in TearDown.
	constexpr GSRectF kUnit = {0.0f, 0.0f, 1.0f, 1.0f};

	using Match = kvex::test::PixelMatch;
	using kvex::test::DeviceConversions;
	using kvex::test::ConvertWord;

	// The colour load op of a pass key (bits 16-17).
	VkAttachmentLoadOp ColourLoadOp(uint32_t key)
	{
		// Vulkan numbers these LOAD 0, CLEAR 1 and DONT_CARE 2, so a key with 0x10000 set and
		// 0x20000 clear means CLEAR. The fallback key of OpenPassKey gives 3, which equals none of
		// the ops the tests expect.
		return static_cast<VkAttachmentLoadOp>((key >> 16) & 3);
	}

	class GSDeviceVKDrawTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			ASSERT_TRUE(Create());
			// Has to follow Create, since it takes the device's raw pointer. The lambda captures
			// the fixture and casts back to GSTextureVK, which holds because the textures it is
			// given come from this Vulkan device.
			m_conversions = std::make_unique<DeviceConversions>(std::vector<DeviceConversions::Device>{{"Vulkan",
				m_device.get(), {}, [this](GSTexture& texture) { return Read(static_cast<GSTextureVK*>(&texture)); }}});
		}

		void TearDown() override
		{
			// Released before the base fixture is torn down, because it was handed the device as a
			// raw pointer. The two overrides are static and would otherwise carry over into the
			// next test.
			m_conversions.reset();
			GSDeviceVK::SetVendorIDForTest(0);
			GSDeviceVK::SetVertexBufferSizeForTest(0);
			GSDeviceVKFixture::TearDown();
		}

		// A null texture and its GPU twin with the same texels.
		struct Pair
		{
			GSTextureNull* model;
			GSTextureVK* gpu;
		};

		Pair Make(F format, int32_t width, int32_t height, const std::function<ref::Texel(int32_t, int32_t)>& fill)
		{
			return Twin(m_conversions->Make(format, width, height, fill));
		}

		Pair Zero(F format, int32_t width, int32_t height) { return Twin(m_conversions->Zero(format, width, height)); }

		Pair Noise(int32_t width, int32_t height, uint32_t seed) { return Twin(m_conversions->Noise(width, height, seed)); }

		static Pair Twin(const DeviceConversions::Textures& textures)
		{
			// The fixture registers one device, so its texture is the first in the list; an empty
			// list gives a null twin instead of an access past the end.
			return {textures.model, textures.gpu.empty() ? nullptr : static_cast<GSTextureVK*>(textures.gpu[0])};
		}

		static DeviceConversions::Textures Textures(const Pair& pair) { return {pair.model, {pair.gpu}}; }

		GSDeviceNull& Null() { return m_conversions->NullDevice(); }

		std::vector<uint8_t> Read(GSTextureVK* texture)
		{
			return ReadBackTexture(*m_device, texture, {0, 0, texture->Width(), texture->Height()});
		}

		uint32_t Texel(GSTextureVK* texture, int32_t x, int32_t y)
		{
			// Reads a rectangle of one texel. The value starts at zero and at most four bytes are
			// copied, so a format with smaller texels fills the low bytes and leaves the rest
			// zero.
			const std::vector<uint8_t> bytes = ReadBackTexture(*m_device, texture, {x, y, x + 1, y + 1});
			uint32_t value = 0;
			std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
			return value;
		}

		void Compare(const Pair& pair, const Match& match) { m_conversions->Compare(Textures(pair), match); }

		void Convert(const std::string& what, GSConvertStretchWord word, const Pair& source, const Pair& destination,
			Match match = {}, bool linear = false, GSRectF sourceRect = kUnit, GSRectF destinationRect = {})
		{
			m_conversions->Convert(what, word, Textures(source), Textures(destination), match, linear, sourceRect, destinationRect);
		}

		// The key of the pass the device has open.
		uint32_t OpenPassKey() const
		{
			// Without a known pass the key is all ones, whose load op bits match no Vulkan op the
			// tests compare with, so a missing pass fails the check instead of looking like LOAD.
			return m_device->RenderPassKeyOf(m_device->CurrentRenderPass()).value_or(0xFFFFFFFFu);
		}

		std::unique_ptr<DeviceConversions> m_conversions;
	};
} // namespace

TEST_F(GSDeviceVKDrawTest, ColourConversionsDrawWhatTheModelsDraw)
{
	m_conversions->ColourConversions();
	// The write mask is the pipeline's: every mask keeps the channels it leaves out.
	const Pair noise = Noise(16, 8, 1);
	// Steps of 5 give the masks 0, 5, 10 and 15: no channel, two alternating pairs and all four.
	// Each channel is thus both written and left out, and the target's own noise shows whether a
	// masked channel was kept.
	for (uint8_t mask = 0; mask < 16; mask += 5)
		Convert(fmt::format("copy with mask {}", mask), ConvertWord(S::COPY, false, false, mask), noise, Noise(16, 8, 40 + mask));
}

TEST_F(GSDeviceVKDrawTest, DepthConversionsDrawWhatTheModelsDraw)
{
	m_conversions->DepthConversions();

	// A depth target read as a texture gives the same numbers as R32F.
	const auto depthOf = [](int32_t x, int32_t y) {
		// Spreads the depths over the 24-bit range: (1, 0) gives 0x123457 and (0, 1) gives
		// 0x89ABC. The largest sum on 8 by 8 texels, at (7, 7), is 12298629, still below 2^24, so
		// the mask cuts nothing off.
		return ref::Texel{ZToDepth(static_cast<uint32_t>(x * 0x123457 + y * 0x89ABC) & 0xFFFFFF), 0.0f, 0.0f, 1.0f};
	};
	const Pair depthTexture = Make(F::D32FS8, 8, 8, depthOf);
	Convert("depth target to 32 bits", ConvertWord(S::DEPTH32_TO_32_BITS), depthTexture, Zero(F::R32UI, 8, 8));
	Convert("depth target to RGBA8", ConvertWord(S::DEPTH32_TO_RGBA8), depthTexture, Zero(F::RGBA8, 8, 8));

	// Colour-to-depth shaders filter by themselves: the sampler stays point, whatever the caller asked.
	const Pair colours = Noise(8, 8, 2);
	m_device->ConvertStretch(colours.gpu, kUnit, Zero(F::R32F, 8, 8).gpu, {0, 0, 8, 8}, ConvertWord(S::RGBA8_TO_DEPTH24, false, true),
		true);
	EXPECT_EQ(m_device->UtilitySampler(), m_device->PointSampler());
	// The counterpart with the same linear request: COPY does take the linear sampler, which shows
	// that the point sampler above came from the shader and not from a request that was ignored.
	m_device->ConvertStretch(colours.gpu, kUnit, Zero(F::RGBA8, 8, 8).gpu, {0, 0, 8, 8}, ConvertWord(S::COPY), true);
	EXPECT_EQ(m_device->UtilitySampler(), m_device->LinearSampler());
}

TEST_F(GSDeviceVKDrawTest, ConversionSlotsDrawWhatTheModelsDraw)
{
	m_conversions->ConversionSlots();
}

TEST_F(GSDeviceVKDrawTest, AnInvalidSelectorDrawsNothing)
{
	const Pair source = Noise(8, 8, 1);
	const Pair target = Noise(8, 8, 2);
	// Read before the counter is sampled, so that the difference below belongs to the stretch
	// alone.
	const std::vector<uint8_t> before = Read(target.gpu);
	LogCapture log;
	const uint64_t draws = GSLivePerfCounters[GSPerfCounters::DrawCalls];
	// COPY has no depth-output variant.
	m_device->ConvertStretch(source.gpu, kUnit, target.gpu, {0, 0, 8, 8}, ConvertWord(S::COPY, true), false);
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCalls], draws);
	EXPECT_TRUE(log.contains("VK: No convert pipeline")) << log.text();
	// The counter shows that no draw was recorded; this shows that the refusal left the target's
	// texels alone as well.
	EXPECT_EQ(Read(target.gpu), before);
}

TEST_F(GSDeviceVKDrawTest, StretchPassesKeepClearOrDropWhatTheTargetHolds)
{
	const Pair source = Noise(8, 8, 1);
	constexpr uint32_t kClear = 0xFF336699u;
	// The expected op follows from what can survive the draw. A full RGBA draw overwrites the
	// whole clear, so loading it would be wasted; with RGB the cleared alpha remains, and with a
	// smaller rectangle the cleared border does, so both need CLEAR. An undefined target has
	// nothing to keep, a valid one must be loaded.
	const struct
	{
		const char* name;
		GSTextureState state;
		GSRectF rect;
		uint8_t mask;
		VkAttachmentLoadOp op;
	} cases[] = {
		{"whole, RGBA, pending a clear", GSTextureState::ClearPending, {0, 0, 8, 8}, GSWriteMask::RGBA, VK_ATTACHMENT_LOAD_OP_DONT_CARE},
		{"whole, RGB, pending a clear", GSTextureState::ClearPending, {0, 0, 8, 8}, GSWriteMask::RGB, VK_ATTACHMENT_LOAD_OP_CLEAR},
		{"part, pending a clear", GSTextureState::ClearPending, {2, 2, 6, 6}, GSWriteMask::RGBA, VK_ATTACHMENT_LOAD_OP_CLEAR},
		{"part, undefined", GSTextureState::Undefined, {2, 2, 6, 6}, GSWriteMask::RGBA, VK_ATTACHMENT_LOAD_OP_DONT_CARE},
		{"part, valid", GSTextureState::Defined, {2, 2, 6, 6}, GSWriteMask::RGBA, VK_ATTACHMENT_LOAD_OP_LOAD},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Pair target = Noise(8, 8, 9);
		if (c.state == GSTextureState::ClearPending)
		{
			// Both twins get the clear, since the model's result is compared with the GPU's after
			// the draw.
			GSDevice::MarkColorClear(target.gpu, kClear);
			GSDevice::MarkColorClear(target.model, kClear);
		}
		else if (c.state == GSTextureState::Undefined)
		{
			GSDevice::MarkInvalidated(target.gpu);
		}
		const uint64_t passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
		m_device->ConvertStretch(source.gpu, kUnit, target.gpu, c.rect, ConvertWord(S::COPY, false, false, c.mask), false);
		// The stretch leaves its pass open for further draws, and the key can be read only while
		// it is.
		ASSERT_TRUE(m_device->InRenderPass());
		EXPECT_EQ(ColourLoadOp(OpenPassKey()), c.op);
		EXPECT_EQ(target.gpu->State(), GSTextureState::Defined);
		// A pass is counted when it ends, not when it begins, so the counter is right only after
		// this call.
		m_device->EndRenderPass();
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes + 1);
		// An undefined target has no prescribed texels outside the rectangle 2 to 6, so there is
		// nothing to compare there.
		if (c.state != GSTextureState::Undefined)
		{
			ref::Convert(Null(), *source.model, kUnit, *target.model, c.rect, ConvertWord(S::COPY, false, false, c.mask), false);
			Compare(target, {});
		}
	}
}

TEST_F(GSDeviceVKDrawTest, ScissorsStayInsideTheTarget)
{
	const Pair source = Noise(8, 8, 1);
	const Pair target = Noise(16, 8, 2);
	m_device->ConvertStretch(source.gpu, kUnit, target.gpu, {-4.0f, -2.5f, 9.5f, 30.0f}, ConvertWord(S::COPY), false);
	// The negative edges clamp to 0 and the bottom edge 30 to the height 8, while the right edge
	// 9.5 is cut to 9. That loses no pixel: the centre of column 9 lies at 9.5, on the right edge,
	// which the rasteriser does not count as covered.
	EXPECT_EQ(m_device->CurrentScissor(), (GSRect{0, 0, 9, 8}));
	ref::Convert(Null(), *source.model, kUnit, *target.model, {-4.0f, -2.5f, 9.5f, 30.0f}, ConvertWord(S::COPY), false);
	Compare(target, {});
}

TEST_F(GSDeviceVKDrawTest, CopiesFromAPendingClearClearTheDestinationRectangle)
{
	// Colour: the clear lands where the copy would have; nothing is copied and the source keeps
	// its clear.
	const Pair source = Noise(16, 16, 1);
	const Pair target = Noise(16, 16, 2);
	GSDevice::MarkColorClear(source.gpu, 0xFF204060u);
	GSDevice::MarkColorClear(source.model, 0xFF204060u);
	// The counter must not move, because a clear of the rectangle replaces the copy. Five by three
	// texels at (9, 11) are x 9 to 13 and y 11 to 13.
	const uint64_t copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
	m_device->CopyRegion(source.gpu, target.gpu, {0, 0, 5, 3}, 9, 11);
	Null().CopyRegion(source.model, target.model, {0, 0, 5, 3}, 9, 11);
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies);
	EXPECT_EQ(source.gpu->State(), GSTextureState::ClearPending);
	Compare(target, {});

	// Depth into depth, and into R32F: a depth source's clear is a float.
	const Pair depthSource = Make(F::D32FS8, 16, 16, [](int32_t, int32_t) { return ref::Texel{0.75f, 0, 0, 0}; });
	// The texels under the clear hold 0.75, so a copy of stale contents would differ from the 0.5
	// expected here.
	GSDevice::MarkDepthClear(depthSource.gpu, 0.5f);
	// One source serves both formats because a copy leaves its clear pending, as the last check of
	// the test confirms.
	for (const F format : {F::D32FS8, F::R32F})
	{
		SCOPED_TRACE(format == F::R32F ? "into R32F" : "into depth");
		const Pair depthTarget = Make(format, 16, 16, [](int32_t x, int32_t y) { return ref::Texel{(x + 16 * y) / 512.0f, 0, 0, 0}; });
		m_device->CopyRegion(depthSource.gpu, depthTarget.gpu, {2, 2, 8, 6}, 4, 7);
		std::vector<float> expected(16 * 16);
		// The rectangle {2, 2, 8, 6} is six by four and moves to (4, 7), so it covers x 4 to 9 and
		// y 7 to 10. Around it the gradient stays; its largest value, 255/512, is below 0.5 and
		// cannot be mistaken for the clear.
		for (int32_t y = 0; y < 16; y++)
			for (int32_t x = 0; x < 16; x++)
				expected[x + 16 * y] = (x >= 4 && x < 10 && y >= 7 && y < 11) ? 0.5f : (x + 16 * y) / 512.0f;
		const std::vector<uint8_t> bytes = Read(depthTarget.gpu);
		std::vector<float> depths(16 * 16);
		ASSERT_EQ(bytes.size(), depths.size() * 4);
		std::memcpy(depths.data(), bytes.data(), bytes.size());
		EXPECT_EQ(depths, expected);
	}
	EXPECT_EQ(depthSource.gpu->State(), GSTextureState::ClearPending);
}

TEST_F(GSDeviceVKDrawTest, BatchesDrawRunsAsSingleStretchesDo)
{
	const Pair a = Noise(16, 16, 11);
	const Pair b = Noise(16, 16, 12);
	// The source part is 0.75 x 16 = 12 texels wide and 0.5 x 16 = 8 high, the size of the
	// destination, so texels map one to one.
	const auto rect = [](GSTexture* source, int32_t x, int32_t y, bool linear, uint8_t mask) {
		return GSStretchRect{{0.125f, 0.25f, 0.875f, 0.75f}, {x, y, x + 12, y + 8}, source, linear, mask};
	};
	// A run ends when the source, the filter or the mask changes: the source does at the fourth
	// entry, the filter at the fifth and the mask at the sixth.
	const std::vector<GSStretchRect> entries = {
		rect(a.gpu, 0, 0, false, 0xF),
		rect(a.gpu, 16, 0, false, 0xF),
		rect(a.gpu, 32, 0, false, 0xF), // runs of three, one, one, two
		rect(b.gpu, 0, 16, false, 0xF),
		rect(b.gpu, 16, 16, true, 0xF),
		rect(b.gpu, 32, 16, true, 0x7),
		rect(b.gpu, 48, 16, true, 0x7),
	};
	const Pair batched = Noise(64, 32, 13);
	// The same seed as the batched target, so that gaps between rectangles and the channel left
	// out by mask 0x7 must match too.
	const Pair single = Noise(64, 32, 13);

	const uint64_t draws = GSLivePerfCounters[GSPerfCounters::DrawCalls];
	const uint64_t copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
	m_device->StretchRectBatch(entries, batched.gpu, ConvertWord(S::COPY));
	// Seven entries make four draws, one for each run, and each draw raises the texture copy
	// counter as well.
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCalls], draws + 4);
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies + 4);
	// The last run: two rectangles in one strip of 6n - 1 indices.
	EXPECT_EQ(m_device->IndexCount(), 11u);
	// Four vertices for each of the two rectangles, and 6 x 2 - 1 = 11 indices. Both counts
	// describe the latest upload, so they are read before the single stretches below replace it.
	EXPECT_EQ(m_device->VertexCount(), 8u);
	for (const GSStretchRect& entry : entries)
	{
		const GSRectF destination = {static_cast<float>(entry.destRect[0]), static_cast<float>(entry.destRect[1]),
			static_cast<float>(entry.destRect[2]), static_cast<float>(entry.destRect[3])};
		m_device->ConvertStretch(entry.source, entry.sourceRect, single.gpu, destination,
			ConvertWord(S::COPY).WithWriteMask(entry.writeMask), entry.linear);
	}
	EXPECT_EQ(Read(batched.gpu), Read(single.gpu));

	// Nothing to draw: nothing drawn, no pass begun, the target's pending clear untouched.
	m_device->ExecuteCommandBufferForReadback();
	// The submission before this closed any open pass, so a pass found open after the empty batch
	// could only be its own.
	GSDevice::MarkColorClear(batched.gpu, 0xFF000000u);
	const uint64_t passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
	m_device->StretchRectBatch({}, batched.gpu, ConvertWord(S::COPY));
	EXPECT_FALSE(m_device->InRenderPass());
	EXPECT_EQ(batched.gpu->State(), GSTextureState::ClearPending);
	// Four draws from the batch and one for each of the seven single stretches; the empty batch
	// adds none.
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCalls], draws + 4 + entries.size());
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes);
}

TEST_F(GSDeviceVKDrawTest, BatchesOfOtherShadersWriteEveryChannel)
{
	// The entries' masks only choose COPY and RTA_CORRECTION variants.
	const Pair source = Noise(8, 8, 3);
	const Pair batched = Noise(16, 8, 4);
	const Pair single = Noise(16, 8, 4);
	const std::vector<GSStretchRect> entries = {
		{kUnit, {0, 0, 8, 8}, source.gpu, false, GSWriteMask::R},
		{kUnit, {8, 0, 16, 8}, source.gpu, false, GSWriteMask::R},
	};
	m_device->StretchRectBatch(entries, batched.gpu, ConvertWord(S::TRANSPARENCY_FILTER));
	// The single stretches carry no mask of their own while the entries ask for R, so equal
	// results mean that the entries' masks had no effect.
	m_device->ConvertStretch(source.gpu, kUnit, single.gpu, {0, 0, 8, 8}, ConvertWord(S::TRANSPARENCY_FILTER), false);
	m_device->ConvertStretch(source.gpu, kUnit, single.gpu, {8, 0, 16, 8}, ConvertWord(S::TRANSPARENCY_FILTER), false);
	EXPECT_EQ(Read(batched.gpu), Read(single.gpu));
}

namespace
{
	// A device whose vertex stream holds a few quads only.
	class GSDeviceVKSmallStreamTest : public GSDeviceVKDrawTest
	{
	protected:
		void SetUp() override
		{
			// Set before the base SetUp, which creates the device; a later change would come after
			// the stream was made. The base TearDown puts the override back to 0.
			GSDeviceVK::SetVertexBufferSizeForTest(1024);
			GSDeviceVKDrawTest::SetUp();
		}
	};
} // namespace

TEST_F(GSDeviceVKSmallStreamTest, AFullVertexStreamRestartsThePassWithoutLosingWhatWasDrawn)
{
	const Pair source = Noise(8, 8, 5);
	const Pair target = Noise(40, 40, 6);
	// The pass begins with the clear: the restarted one must load what the first half drew.
	GSDevice::MarkColorClear(target.gpu, 0xFF808080u);
	GSDevice::MarkColorClear(target.model, 0xFF808080u);
	LogCapture log;
	const uint64_t passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
	// Sixteen 8 by 8 squares on a grid of 10: i = 6 is column 2, row 1, so {20, 10, 28, 18}. The
	// two-pixel gaps are never drawn and must still hold the clear after a restart, just as the
	// earlier squares must still be there.
	for (int32_t i = 0; i < 16; i++)
	{
		const GSRectF rect = {static_cast<float>(10 * (i % 4)), static_cast<float>(10 * (i / 4)),
			static_cast<float>(10 * (i % 4) + 8), static_cast<float>(10 * (i / 4) + 8)};
		m_device->ConvertStretch(source.gpu, kUnit, target.gpu, rect, ConvertWord(S::COPY), false);
		ref::Convert(Null(), *source.model, kUnit, *target.model, rect, ConvertWord(S::COPY), false);
	}
	EXPECT_TRUE(log.contains("VK: Executing command buffer due to 'Uploading bytes to vertex buffer'")) << log.text();
	// Each submission ended the pass once; the restarted pass stays open on the same target.
	EXPECT_GT(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes);
	ASSERT_TRUE(m_device->InRenderPass());
	EXPECT_EQ(m_device->CurrentRenderTarget(), target.gpu);
	// CLEAR would be right for the first pass only; in a restarted one it would wipe the squares
	// drawn before the submission.
	EXPECT_EQ(ColourLoadOp(OpenPassKey()), VK_ATTACHMENT_LOAD_OP_LOAD);
	Compare(target, {});

	// Batches make room the same way.
	const Pair batched = Noise(40, 40, 7);
	// Neighbouring entries use different sources, so none of them can share a run and the batch
	// needs a draw for each. The rectangles overlap, which makes their order matter, and the
	// larger ones after the first reach past the 40 by 40 target and are clipped.
	std::vector<GSStretchRect> entries;
	for (int32_t i = 0; i < 6; i++)
	{
		// Each source at its own size: texel for texel.
		const int32_t size = i % 2 ? 8 : 40;
		const GSStretchRect entry = {kUnit, {4 * i, 2 * i, 4 * i + size, 2 * i + size}, i % 2 ? source.gpu : target.gpu, false,
			GSWriteMask::RGBA};
		entries.push_back(entry);
		ref::Convert(Null(), i % 2 ? *source.model : *target.model, kUnit, *batched.model,
			{static_cast<float>(4 * i), static_cast<float>(2 * i), static_cast<float>(4 * i + size), static_cast<float>(2 * i + size)},
			ConvertWord(S::COPY), false);
	}
	m_device->StretchRectBatch(entries, batched.gpu, ConvertWord(S::COPY));
	Compare(batched, {});
}

namespace
{
	class GSDeviceVKVendorTest : public GSDeviceVKDrawTest, public testing::WithParamInterface<uint32_t>
	{
	protected:
		void SetUp() override
		{
			// Must precede the base SetUp, because the device is created there and has to see the
			// vendor from the start.
			GSDeviceVK::SetVendorIDForTest(GetParam());
			GSDeviceVKDrawTest::SetUp();
		}
	};
} // namespace

TEST_P(GSDeviceVKVendorTest, ABoundTargetGetsItsClearInsideThePassOrThroughTheNextLoadOp)
{
	const bool nvidia = GetParam() == GSDeviceVK::NvidiaVendorID;
	const Pair source = Noise(8, 8, 1);
	const Pair target = Noise(16, 16, 2);
	// Opens a pass on the target and leaves it open, which is the situation the clear below has to
	// deal with. These texels must be gone at the end.
	m_device->ConvertStretch(source.gpu, kUnit, target.gpu, {0, 0, 4, 4}, ConvertWord(S::COPY), false);
	ref::Convert(Null(), *source.model, kUnit, *target.model, {0, 0, 4, 4}, ConvertWord(S::COPY), false);
	ASSERT_TRUE(m_device->InRenderPass());

	// The target is cleared while bound, then drawn into again.
	GSDevice::MarkColorClear(target.gpu, 0xFF0000FFu);
	GSDevice::MarkColorClear(target.model, 0xFF0000FFu);
	m_device->BindRenderTargets(target.gpu, nullptr, {0, 0, 16, 16}, 0);
	EXPECT_EQ(m_device->InRenderPass(), !nvidia);
	// With the 0x10DE vendor the rebind ends the pass and leaves the clear pending for the next
	// load op. Otherwise the pass goes on, the clear is carried out inside it and the target
	// counts as defined.
	EXPECT_EQ(target.gpu->State(), nvidia ? GSTextureState::ClearPending : GSTextureState::Defined);
	// Covers one quarter of the target, so the pending clear cannot be dropped and has to reach
	// the other three quarters. Both paths must end in the same picture.
	m_device->ConvertStretch(source.gpu, kUnit, target.gpu, {8, 8, 16, 16}, ConvertWord(S::COPY), false);
	ref::Convert(Null(), *source.model, kUnit, *target.model, {8, 8, 16, 16}, ConvertWord(S::COPY), false);
	if (nvidia)
	{
		EXPECT_EQ(ColourLoadOp(OpenPassKey()), VK_ATTACHMENT_LOAD_OP_CLEAR);
	}
	Compare(target, {});
}

// The hexadecimal suffix makes a failing vendor readable in the test name, for instance
// vendor10005.
INSTANTIATE_TEST_SUITE_P(Vendors, GSDeviceVKVendorTest, testing::Values(0x10005u, GSDeviceVK::NvidiaVendorID),
	[](const testing::TestParamInfo<uint32_t>& info) { return fmt::format("vendor{:04X}", info.param); });

TEST_F(GSDeviceVKDrawTest, MergeDrawsWhatTheModelDraws)
{
	const Pair frame1 = Noise(16, 8, 21);
	const Pair frame2 = Noise(16, 8, 22);
	const GSRectF whole = {0.0f, 0.0f, 16.0f, 8.0f};
	// Circuit 2 is drawn into the inner 8 by 4 pixels, so the background stays visible around it
	// and a wrong rectangle shows.
	const GSRectF half = {4.0f, 2.0f, 12.0f, 6.0f};
	constexpr uint32_t kBackground = 0x60204080u; // ALP 0x60
	const struct
	{
		const char* name;
		bool en1, en2, mmod, slbg;
		// The GPU writes the shader's alpha where the model keeps the background's; with MMOD
		// both are ALP.
		uint8_t channels;
	} cases[] = {
		{"circuit 1 over the background", true, false, false, false, GSWriteMask::RGB},
		{"circuit 1 with ALP", true, false, true, false, GSWriteMask::RGBA},
		{"circuit 1 over circuit 2", true, true, true, false, GSWriteMask::RGB},
		{"circuit 2 alone", false, true, false, false, GSWriteMask::RGBA},
		{"circuit 1 over the background instead of circuit 2", true, true, true, true, GSWriteMask::RGBA},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		GSRegPMODE pmode{};
		pmode.EN1 = c.en1;
		pmode.EN2 = c.en2;
		pmode.MMOD = c.mmod;
		pmode.SLBG = c.slbg;
		// ALP equals the alpha of the background colour, 0x60, which is why alpha can be compared
		// in the cases where either of them ends up in the target.
		pmode.ALP = kBackground >> 24;
		const Pair target = Noise(16, 8, 23);
		const uint64_t copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
		m_device->MergePass({c.en1 ? frame1.gpu : nullptr, c.en2 ? frame2.gpu : nullptr, nullptr}, {kUnit, kUnit, kUnit}, target.gpu,
			{whole, half, whole}, pmode, 0, kBackground, false);
		// With SLBG circuit 2 is not drawn: circuit 1 goes over the background.
		const bool circuit2 = c.en2 && !c.slbg;
		ref::Merge(Null(), {c.en1 ? frame1.model : nullptr, circuit2 ? frame2.model : nullptr, nullptr}, {kUnit, kUnit, kUnit},
			*target.model, {whole, half, whole}, pmode, 0, kBackground, false);
		// The merge closes its pass and leaves the target readable by shaders, so a following pass
		// can sample it without another step by the caller.
		EXPECT_FALSE(m_device->InRenderPass());
		EXPECT_EQ(target.gpu->GetLayout(), GSTextureVK::Layout::ShaderReadOnly);
		// One copy for each circuit really drawn: two for circuit 1 over circuit 2, but one with
		// SLBG although EN2 is set.
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies + c.en1 + (c.en2 && !c.slbg));
		Compare(target, {c.channels, 1.0});
	}

	// An undefined circuit 1 (cleared to nothing) leaves only the background.
	GSRegPMODE pmode{};
	pmode.EN1 = 1;
	pmode.MMOD = 1;
	pmode.ALP = kBackground >> 24;
	const Pair undefined = Noise(16, 8, 24);
	GSDevice::MarkInvalidated(undefined.gpu);
	GSDevice::MarkInvalidated(undefined.model);
	const Pair target = Noise(16, 8, 25);
	m_device->MergePass({undefined.gpu, nullptr, nullptr}, {kUnit, kUnit, kUnit}, target.gpu, {whole, whole, whole}, pmode, 0,
		kBackground, false);
	// One texel inside and the last corner. The target started as noise, so the exact background
	// colour in both places means that the clear reached them and the undefined frame was not
	// drawn.
	EXPECT_EQ(Texel(target.gpu, 3, 3), kBackground);
	EXPECT_EQ(Texel(target.gpu, 15, 7), kBackground);
}

TEST_F(GSDeviceVKDrawTest, MergeWritesTheFeedbackTarget)
{
	// Circuit 2 goes through the YUV write into rectangle 3 of the feedback target, then circuit
	// 1 is blended on top.
	const Pair frame1 = Noise(16, 8, 31);
	const Pair frame2 = Noise(16, 8, 32);
	const GSRectF whole = {0.0f, 0.0f, 16.0f, 8.0f};
	// FBIN picks which picture is written back, and EMODA and EMODC are varied along with it, so
	// that the constants handed to the YUV shader are seen to arrive.
	for (const auto& [fbin, emoda, emodc] : {std::tuple{1u, 0u, 0u}, std::tuple{1u, 1u, 2u}, std::tuple{0u, 2u, 1u}})
	{
		SCOPED_TRACE(fmt::format("FBIN {} EMODA {} EMODC {}", fbin, emoda, emodc));
		GSRegPMODE pmode{};
		pmode.EN1 = 1;
		pmode.EN2 = 1;
		pmode.MMOD = 1;
		pmode.ALP = 0x80;
		GSRegEXTBUF extbuf{};
		extbuf.FBIN = fbin;
		extbuf.EMODA = emoda;
		extbuf.EMODC = emodc;
		const Pair target = Noise(16, 8, 33);
		const Pair feedback = Noise(16, 8, 34);
		const GSRectF rect3 = {2.0f, 1.0f, 14.0f, 7.0f};
		m_device->MergePass({frame1.gpu, frame2.gpu, feedback.gpu}, {kUnit, kUnit, kUnit}, target.gpu, {whole, whole, rect3}, pmode,
			extbuf.U64, 0x80102030u, false);
		// The model gets no feedback target and an EXTBUF of zero, so it computes the merge alone;
		// the feedback write is modelled separately below.
		ref::Merge(Null(), {frame1.model, frame2.model, nullptr}, {kUnit, kUnit, kUnit}, *target.model, {whole, whole, rect3},
			pmode, 0, 0x80102030u, false);
		// The write reads circuit 2 over the background (FBIN 1) or the whole merge (FBIN 0).
		const Pair stage = Zero(F::RGBA8, 16, 8);
		ref::Merge(Null(), {fbin == 0 ? frame1.model : nullptr, frame2.model, nullptr}, {kUnit, kUnit, kUnit}, *stage.model,
			{whole, whole, rect3}, pmode, 0, 0x80102030u, false);
		ref::ConvertConstants k;
		k.emoda = emoda;
		k.emodc = emodc;
		// The write covers rectangle 3, x 2 to 13 and y 1 to 6. The feedback twin keeps its noise
		// around that, and the comparison takes in the whole texture, so writing outside the
		// rectangle fails.
		ref::Convert(Null(), *stage.model, kUnit, *feedback.model, rect3, ConvertWord(S::YUV), false, k);
		// The GPU's merge writes ALP as alpha where the model keeps circuit 2's.
		Compare(target, {GSWriteMask::RGB, 1.0});
		Compare(feedback, {GSWriteMask::RGBA, 1.0});
	}
}

TEST_F(GSDeviceVKDrawTest, InterlaceDrawsWhatTheModelDraws)
{
	const Pair frame = Noise(16, 8, 6);
	const Pair store = Noise(16, 16, 7);
	const GSRectF whole = {0.0f, 0.0f, 16.0f, 8.0f};
	for (uint32_t shader = 0; shader < GSDeviceVK::NumInterlacePipelines; shader++)
	{
		for (uint32_t first : {0u, 1u, 2u, 3u})
		{
			// Shader 4 is tried with all four values of the first constant, the others with 0 and
			// 1.
			if (shader != 4 && first > 1)
				continue;
			SCOPED_TRACE(fmt::format("interlace {} with {}", shader, first));
			// Shader 4 reads a source of 16 rows, twice the height of the target, where the others
			// read a frame of the target's own size.
			const Pair& source = shader == 4 ? store : frame;
			const Pair target = Noise(16, 8, 8);
			// The second and third constants are the reciprocal of the target's height and the
			// height itself, so they have to change together with the 8 rows used here.
			const std::array<float, 4> ZrH = {static_cast<float>(first), 1.0f / 8.0f, 8.0f, 0.08f};
			m_device->InterlacePass(source.gpu, kUnit, target.gpu, whole, shader, false, ZrH);
			ref::Interlace(Null(), *source.model, kUnit, *target.model, whole, shader, false, ZrH);
			EXPECT_FALSE(m_device->InRenderPass());
			EXPECT_EQ(target.gpu->GetLayout(), GSTextureVK::Layout::ShaderReadOnly);
			Compare(target, {GSWriteMask::RGBA, 1.0});
		}
	}
}

TEST_F(GSDeviceVKDrawTest, ShadeBoostDrawsWhatTheModelDraws)
{
	const Pair frame = Noise(16, 8, 6);
	for (const std::array<float, 4>& params : {std::array{1.0f, 1.0f, 1.0f, 1.0f}, std::array{1.2f, 0.8f, 1.5f, 1.1f}})
	{
		SCOPED_TRACE(fmt::format("shade boost {} {} {} {}", params[0], params[1], params[2], params[3]));
		const Pair target = Zero(F::RGBA8, 16, 8);
		const uint64_t copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
		const uint64_t draws = GSLivePerfCounters[GSPerfCounters::DrawCalls];
		const uint64_t passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
		m_device->ShadeBoostPass(frame.gpu, target.gpu, params);
		ref::ShadeBoost(*frame.model, *target.model, params);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies + 1);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCalls], draws + 1);
		// Since a pass is counted when it ends, this also shows that the pass was closed before
		// ShadeBoostPass returned.
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes + 1);
		Compare(target, {GSWriteMask::RGBA, 1.0});
	}
}

TEST_F(GSDeviceVKDrawTest, PassesWithoutASourceDrawTheNullTexture)
{
	// The null texture is transparent black; it stays in the layout its other slots need.
	const Pair shaded = Noise(8, 8, 1);
	m_device->ShadeBoostPass(nullptr, shaded.gpu, {1.0f, 1.0f, 1.0f, 1.0f});
	const Pair interlaced = Noise(8, 8, 2);
	m_device->InterlacePass(nullptr, kUnit, interlaced.gpu, {0.0f, 0.0f, 8.0f, 8.0f}, 1, false, {0.0f, 0.125f, 8.0f, 0.08f});
	EXPECT_EQ(m_device->NullTexture()->GetLayout(), GSTextureVK::Layout::General);
	for (GSTextureVK* target : {shaded.gpu, interlaced.gpu})
	{
		const std::vector<uint8_t> bytes = Read(target);
		// Both targets started as noise, so black texels must have been drawn. The OR of three
		// bytes is zero only if all of them are; alpha is left out of the check.
		for (size_t i = 0; i < bytes.size(); i += 4)
			ASSERT_EQ(bytes[i] | bytes[i + 1] | bytes[i + 2], 0) << "texel " << i / 4;
	}
}

TEST_F(GSDeviceVKDrawTest, FxaaAndSharpeningKeepFlatPicturesAndChangeEdges)
{
	// A flat picture has no edge to smooth or sharpen; a hard edge is changed next to it only.
	const ref::Texel grey = {0.4f, 0.5f, 0.6f, 1.0f};
	const Pair flat = Make(F::RGBA8, 16, 16, [&](int32_t, int32_t) { return grey; });
	// White where x + y is below 16 and black elsewhere, a hard diagonal with the corners (0, 0)
	// and (15, 15) far away on either side.
	const Pair edge = Make(F::RGBA8, 16, 16, [](int32_t x, int32_t y) {
		return x + y < 16 ? ref::Texel{1.0f, 1.0f, 1.0f, 1.0f} : ref::Texel{0.0f, 0.0f, 0.0f, 1.0f};
	});
	const std::vector<uint8_t> flatBytes = Read(flat.gpu);
	// Allows each byte to be off by one, for the rounding of a trip through the shader; pictures
	// of different sizes never match.
	const auto near = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
		{
			if (std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) > 1)
				return false;
		}
		return true;
	};

	const Pair fxaaFlat = Zero(F::RGBA8, 16, 16);
	m_device->FxaaPass(flat.gpu, fxaaFlat.gpu);
	EXPECT_TRUE(near(Read(fxaaFlat.gpu), flatBytes));
	const Pair fxaaEdge = Zero(F::RGBA8, 16, 16);
	m_device->FxaaPass(edge.gpu, fxaaEdge.gpu);
	const std::vector<uint8_t> smoothed = Read(fxaaEdge.gpu);
	const std::vector<uint8_t> hard = Read(edge.gpu);
	EXPECT_NE(smoothed, hard);
	// Far from the diagonal nothing moves.
	EXPECT_EQ(smoothed[0], 255);
	// Index (15 x 16 + 15) x 4 = 1020 is the first byte of the last texel, deep in the black half,
	// as index 0 is in the white one.
	EXPECT_EQ(smoothed[(15 * 16 + 15) * 4], 0);

	ASSERT_TRUE(m_device->Features().cas_sharpening);
	// Source and output are both 16 by 16, so the upscaling variant runs at a scale of one and the
	// flat picture can be compared texel for texel in both variants.
	const GSCasConstants constants = GSDevice::ComputeCasConstants(0.5f, {0, 0, 16, 16}, {16, 16});
	for (const bool sharpenOnly : {true, false})
	{
		SCOPED_TRACE(sharpenOnly ? "sharpen only" : "upscale");
		const Pair casFlat = Zero(F::RGBA8, 16, 16);
		EXPECT_TRUE(m_device->CasPass(flat.gpu, casFlat.gpu, sharpenOnly, constants));
		EXPECT_FALSE(m_device->InRenderPass());
		EXPECT_TRUE(near(Read(casFlat.gpu), flatBytes));
	}
}

TEST_F(GSDeviceVKDrawTest, RenderTargetsRebindOnlyWhenTheyChange)
{
	const Pair colour = Noise(8, 8, 1);
	const Pair depth = Zero(F::D32FS8, 8, 8);
	m_device->BindRenderTargets(colour.gpu, nullptr, {0, 0, 8, 8}, 0);
	EXPECT_EQ(colour.gpu->GetLayout(), GSTextureVK::Layout::ColorAttachment);
	m_device->BeginRenderPassForStretch(colour.gpu, {0, 0, 8, 8}, {0, 0, 8, 8}, false);
	ASSERT_TRUE(m_device->InRenderPass());
	// Sampled with the pass open and therefore not yet counted; ending it below adds the one.
	const uint64_t passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
	// The same targets keep the pass; another set ends it.
	m_device->BindRenderTargets(colour.gpu, nullptr, {1, 1, 4, 4}, 0);
	EXPECT_TRUE(m_device->InRenderPass());
	// A new scissor alone does not end the pass. It is stored and marked dirty, to be applied
	// later.
	EXPECT_EQ(m_device->CurrentScissor(), (GSRect{1, 1, 4, 4}));
	EXPECT_NE(m_device->DirtyFlags() & GSDeviceVK::DirtyFlagScissor, 0u);
	// Adding a depth target changes the set of attachments, which an open Vulkan render pass
	// cannot do, so it has to end here.
	m_device->BindRenderTargets(colour.gpu, depth.gpu, {0, 0, 8, 8}, 0);
	EXPECT_FALSE(m_device->InRenderPass());
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes + 1);
	EXPECT_EQ(depth.gpu->GetLayout(), GSTextureVK::Layout::DepthStencilAttachment);
	EXPECT_EQ(m_device->CurrentViewport().width, 8.0f);

	// A submission forgets the targets and the pass; the next bind starts afresh.
	m_device->ExecuteCommandBufferForReadback();
	EXPECT_EQ(m_device->CurrentRenderTarget(), nullptr);
	EXPECT_EQ(m_device->CurrentDepthTarget(), nullptr);
	EXPECT_EQ(m_device->CurrentLayoutKind(), GSDeviceVK::LayoutKind::None);
}

TEST_F(GSDeviceVKDrawTest, UploadsThatCannotFitEvenAfterASubmissionAreAsserted)
{
	// Uploads that fit land at the stream's offset.
	const uint16_t strip[5] = {0, 1, 2, 3, 3};
	ASSERT_TRUE(m_device->UploadIndices(strip, 5));
	EXPECT_EQ(m_device->IndexCount(), 5u);
	EXPECT_EQ(m_device->BoundIndexBuffer(), m_device->IndexStreamBuffer().GetBuffer());
	const GSDeviceVK::UtilityVertex quad[4] = {};
	ASSERT_TRUE(m_device->IASetVertexBuffer(quad, sizeof(GSDeviceVK::UtilityVertex), 4, 1));
	EXPECT_EQ(m_device->VertexCount(), 4u);

	// More than a stream holds: one submission to make room, then the assertion names what failed.
	const struct
	{
		const char* name;
		const char* reason;
		const char* assertion;
		std::function<bool()> upload;
	} cases[] = {
		{"indices", "Uploading bytes to index buffer", "Failed to reserve space for indices",
			[this] {
				// Eight indices more than the whole buffer holds, so not even an empty stream has
				// room and a submission cannot help.
				const std::vector<uint16_t> indices(GSDeviceVK::IndexBufferSize / sizeof(uint16_t) + 8);
				return m_device->UploadIndices(indices.data(), static_cast<uint32_t>(indices.size()));
			}},
		{"vertices", "Uploading bytes to vertex buffer", "Failed to reserve space for vertices",
			[this] {
				// The division rounds down, but the eight extra vertices still take the upload
				// past the end of the stream.
				const std::vector<GSDeviceVK::UtilityVertex> vertices(GSDeviceVK::VertexBufferSize / sizeof(GSDeviceVK::UtilityVertex) + 8);
				return m_device->IASetVertexBuffer(vertices.data(), sizeof(GSDeviceVK::UtilityVertex),
					static_cast<uint32_t>(vertices.size()), 1);
			}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Collects the assertion's message so that the test can go on and inspect it; made anew
		// for each case, so that messages from the first do not count in the second.
		kvex::test::AssertionCapture assertions;
		LogCapture log;
		EXPECT_FALSE(c.upload());
		EXPECT_TRUE(log.contains(fmt::format("VK: Executing command buffer due to '{}'", c.reason))) << log.text();
		const std::vector<std::string> messages = assertions.messages();
		// Counts exact matches: the assertion must come once, not again for a retry, while other
		// messages do not disturb the check and are printed on failure.
		EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string(c.assertion)), 1) << fmt::format("{}", fmt::join(messages, "\n"));
	}
}
