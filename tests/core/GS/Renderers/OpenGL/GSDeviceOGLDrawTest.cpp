// GSDeviceOGL's utility draws against the CPU models of the shaders, its copies with their
// pending clears, batched stretches, and what it counts.
#include "DeviceConversions.h"
#include "FreshProcess.h"
#include "GLTexturePixels.h"
#include "GSDeviceOGLTestUtil.h"
#include "LogCapture.h"
#include "ShaderReference.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
	namespace ref = kvex::test::ShaderReference;
	using F = GSTextureFormat;
	using S = GSConvertShader;
	using kvex::test::GLCallCounter;
	using kvex::test::LogCapture;

	using Match = kvex::test::PixelMatch;
	using kvex::test::ConvertWord;
	using kvex::test::DeviceConversions;

	// Runs one operation on the OpenGL device and on a model working on null textures, starting
	// from equal texels, and then compares the two results. Tests that only count calls or look at
	// state use the same helpers for their input.
	class GSDeviceOGLDrawTest : public GSDeviceOGLFixture
	{
	protected:
		void TearDown() override
		{
			// Both members go before the base teardown: the helper was built around the raw device
			// pointer, and the textures in m_gl were made by that device.
			m_conversions.reset();
			m_gl.clear();
			GSDeviceOGLFixture::TearDown();
		}

		// Made on first use: some tests create the device themselves.
		DeviceConversions& Conversions()
		{
			// The device pointer is taken at the first call and kept, so a test that creates its
			// device itself must do so before it asks for its first texture.
			if (!m_conversions)
			{
				// The list has one device, so its textures sit at index 0 of each gpu list. The
				// first function puts a model's texels into a GL texture, the second reads them
				// back as packed bytes; both can cast down because the textures come from
				// m_device.
				m_conversions = std::make_unique<DeviceConversions>(std::vector<DeviceConversions::Device>{{"OpenGL", m_device.get(),
					[](GSTexture& texture, const GSTextureNull& model) {
						return kvex::test::UploadModelTexels(static_cast<GSTextureOGL&>(texture), model);
					},
					[](GSTexture& texture) { return kvex::test::ReadPackedTexels(static_cast<GSTextureOGL&>(texture)); }}});
			}
			return *m_conversions;
		}

		// A null texture and its GPU twin with the same texels.
		struct Pair
		{
			// Plain pointers that free nothing, so a Pair can be copied and passed around without
			// changing who owns the textures.
			GSTextureNull* model;
			GSTextureOGL* gpu;
		};

		Pair Make(F format, int32_t width, int32_t height, const std::function<ref::Texel(int32_t, int32_t)>& fill)
		{
			return Twin(Conversions().Make(format, width, height, fill));
		}

		Pair Zero(F format, int32_t width, int32_t height) { return Twin(Conversions().Zero(format, width, height)); }

		Pair Noise(int32_t width, int32_t height, uint32_t seed) { return Twin(Conversions().Noise(width, height, seed)); }

		static Pair Twin(const DeviceConversions::Textures& textures)
		{
			// An empty gpu list gives a null twin instead of reading past its end.
			return {textures.model, textures.gpu.empty() ? nullptr : static_cast<GSTextureOGL*>(textures.gpu[0])};
		}

		// The way back from Twin: it wraps the two pointers again in the form the shared helper
		// takes.
		static DeviceConversions::Textures Textures(const Pair& pair) { return {pair.model, {pair.gpu}}; }

		GSDeviceNull& Null() { return Conversions().NullDevice(); }

		std::vector<uint8_t> Read(GSTextureOGL& texture) { return kvex::test::ReadPackedTexels(texture); }

		void Compare(const Pair& pair, const Match& match) { Conversions().Compare(Textures(pair), match); }

		// Every texel of an RGBA8 texture within one step of the bytes, in the channels of mask.
		void ExpectFlat(GSTextureOGL& texture, std::array<int32_t, 4> bytes, uint8_t mask)
		{
			// Byte i belongs to texel i / 4 and channel i % 4, and bit i % 4 of the mask says
			// whether it counts: byte 7 is the alpha of texel 1, which a mask of 0x7 skips. The
			// first mismatch ends this helper only; the calling test goes on.
			const std::vector<uint8_t> texels = Read(texture);
			for (size_t i = 0; i < texels.size(); i++)
			{
				if (mask & (1u << (i % 4)))
				{
					ASSERT_NEAR(texels[i], bytes[i % 4], 1) << "texel " << i / 4 << " channel " << i % 4;
				}
			}
		}

		void Convert(const std::string& what, GSConvertStretchWord word, const Pair& source, const Pair& destination,
			Match match = {}, bool linear = false, GSRectF sourceRect = kUnit, GSRectF destinationRect = {})
		{
			Conversions().Convert(what, word, Textures(source), Textures(destination), match, linear, sourceRect, destinationRect);
		}

		std::unique_ptr<DeviceConversions> m_conversions;
		// Textures a test makes without a model twin.
		std::vector<std::unique_ptr<GSTexture>> m_gl;
	};

	TEST_F(GSDeviceOGLDrawTest, ColourConversionsDrawWhatTheModelsDraw)
	{
		// The cases come from the shared helper, which was given the OpenGL device alone.
		Conversions().ColourConversions();
	}

	TEST_F(GSDeviceOGLDrawTest, DepthConversionsDrawWhatTheModelsDraw)
	{
		Conversions().DepthConversions();

		// Colour-to-depth shaders filter by themselves: the sampler stays point, whatever the caller asked.
		const Pair colours = Noise(8, 8, 2);
		// The last argument asks for linear filtering. Selector 0 lacks the Bilinear bit, so
		// finding that sampler in the state cache after the draw shows that the request was
		// dropped.
		m_device->ConvertStretch(colours.gpu, kUnit, Zero(F::R32F, 8, 8).gpu, {0, 0, 8, 8},
			ConvertWord(S::RGBA8_TO_DEPTH24, false, true), true);
		EXPECT_EQ(GLStateCache::Current().sampler, m_device->Sampler(0));
		// The counter-check: COPY with the same request does get the bilinear sampler, so the
		// point sampler above was due to the shader and not to a lost argument.
		m_device->ConvertStretch(colours.gpu, kUnit, Zero(F::RGBA8, 8, 8).gpu, {0, 0, 8, 8}, ConvertWord(S::COPY), true);
		EXPECT_EQ(GLStateCache::Current().sampler, m_device->Sampler(GSDeviceOGL::SamplerSelector::Bilinear));
	}

	TEST_F(GSDeviceOGLDrawTest, ConversionSlotsDrawWhatTheModelsDraw)
	{
		Conversions().ConversionSlots();
	}

	TEST_F(GSDeviceOGLDrawTest, CopiesTakeTheTexelsAcross)
	{
		// Different seeds give source and destination different texels, so one that was wrongly
		// copied, or wrongly left out, shows in the comparison.
		const Pair source = Noise(32, 16, 7);
		const Pair destination = Noise(32, 16, 8);
		// Left, top, right and bottom, the last two exclusive: 16 by 8 texels. Placed at (9, 3)
		// they reach to (25, 11), inside the 32 by 16 destination, and the offset differs from the
		// source's, so mixing up the two would be noticed.
		const GSRect rect = {4, 2, 20, 10};
		GLCallCounter calls;
		m_device->CopyRegion(source.gpu, destination.gpu, rect, 9, 3);
		EXPECT_EQ(calls.Count("glCopyImageSubData"), 1u) << calls.Describe();
		// The model does the same copy on the null textures; comparing the whole destination also
		// covers the border that must keep its old noise.
		Null().CopyRegion(source.model, destination.model, rect, 9, 3);
		Compare(destination, {});

		// Depth.
		const Pair depthSource = Make(F::D32FS8, 16, 16, [](int32_t, int32_t) { return ref::Texel{0.75f, 0, 0, 0}; });
		// The left 8 columns of 0.75 land in columns 4 to 11, so columns 0 to 3 and 12 to 15 have
		// to stay at 0.25.
		const Pair depthTarget = Make(F::D32FS8, 16, 16, [](int32_t, int32_t) { return ref::Texel{0.25f, 0, 0, 0}; });
		m_device->CopyRegion(depthSource.gpu, depthTarget.gpu, {0, 0, 8, 16}, 4, 0);
		Null().CopyRegion(depthSource.model, depthTarget.model, {0, 0, 8, 16}, 4, 0);
		Compare(depthTarget, {});
	}

	TEST_F(GSDeviceOGLDrawTest, CopiesThroughTheReadFramebufferWithoutCopyImage)
	{
		// Image copies are core from OpenGL 4.3 on and otherwise come from one of the two
		// extensions, so the version is lowered and both are removed. These are environment
		// variables for Mesa, hence a process that starts with them.
		KVEX_TEST_IN_FRESH_PROCESS(
			{{"MESA_GL_VERSION_OVERRIDE", "4.2"}, {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_copy_image -GL_NV_copy_image"}});
		// Shows that the overrides took hold, so the calls counted below belong to the path
		// through the framebuffer.
		ASSERT_EQ(glCopyImageSubData, nullptr);
		const Pair source = Noise(32, 16, 7);
		const Pair destination = Noise(32, 16, 8);
		GLCallCounter calls;
		m_device->CopyRegion(source.gpu, destination.gpu, {4, 2, 20, 10}, 9, 3);
		EXPECT_EQ(calls.Count("glCopyTextureSubImage2D"), 1u) << calls.Describe();
		Null().CopyRegion(source.model, destination.model, {4, 2, 20, 10}, 9, 3);
		Compare(destination, {});

		// Depth reads with no colour buffer.
		const Pair depthSource = Make(F::D32FS8, 16, 16, [](int32_t, int32_t) { return ref::Texel{0.75f, 0, 0, 0}; });
		const Pair depthTarget = Make(F::D32FS8, 16, 16, [](int32_t, int32_t) { return ref::Texel{0.25f, 0, 0, 0}; });
		// Cleared here so that the count covers the depth copy alone, without the colour copy and
		// the uploads before it.
		calls.Clear();
		m_device->CopyRegion(depthSource.gpu, depthTarget.gpu, {0, 0, 8, 16}, 4, 0);
		// One call turns the colour read buffer off for the depth copy and one turns it back on;
		// the query below checks the second.
		EXPECT_EQ(calls.Count("glReadBuffer"), 2u) << calls.Describe();
		Null().CopyRegion(depthSource.model, depthTarget.model, {0, 0, 8, 16}, 4, 0);
		Compare(depthTarget, {});
		GLint readBuffer = 0;
		// The read buffer is state of the framebuffer object, so the device's own read framebuffer
		// has to be bound for the query. Left without a colour buffer, it would spoil the next
		// colour copy.
		glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device->TextureSupport().readFramebuffer);
		glGetIntegerv(GL_READ_BUFFER, &readBuffer);
		glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
		EXPECT_EQ(readBuffer, GL_COLOR_ATTACHMENT0);
	}

	TEST_F(GSDeviceOGLDrawTest, CopiesHandPendingClearsOn)
	{
		// Makes a 16 by 16 target whose clear is only noted, not yet carried out. m_gl takes
		// ownership, so the returned pointer is good until teardown.
		const auto cleared = [&](uint32_t colour) {
			GSTexture* texture = m_device->MakeSurface(KindRenderTarget, 16, 16, 1, F::RGBA8);
			m_gl.emplace_back(texture);
			GSDevice::MarkColorClear(texture, colour);
			return static_cast<GSTextureOGL*>(texture);
		};
		// Reads the storage straight from GL by texture id, past the device's bookkeeping, so a
		// clear that is still pending would not show in the result.
		const auto texel = [&](GSTextureOGL* texture, int32_t x, int32_t y) {
			std::vector<uint32_t> pixels(16 * 16);
			glGetTextureImage(texture->GetID(), 0, GL_RGBA, GL_UNSIGNED_BYTE, 16 * 16 * 4, pixels.data());
			return pixels[static_cast<size_t>(y) * 16 + x];
		};

		// A full copy takes the clear over, and copies nothing.
		GSTextureOGL* source = cleared(0xFF112233u);
		GSTextureOGL* full = cleared(0xFF000000u);
		GSTextureOGL* same = cleared(0xFF112233u);
		GSTextureOGL* other = cleared(0xFF445566u);
		GLCallCounter calls;
		// The rectangle covers the whole of both textures, so nothing of the destination's old
		// clear survives. The source keeps its own pending clear and can be used again below.
		m_device->CopyRegion(source, full, {0, 0, 16, 16}, 0, 0);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_EQ(full->State(), GSTextureState::ClearPending);
		EXPECT_EQ(full->ClearColor(), 0xFF112233u);
		EXPECT_EQ(source->State(), GSTextureState::ClearPending);

		// A part into a destination pending the same clear: nothing left to do.
		const double copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
		// Source and destination are both pending 0xFF112233, so the copied part would not change
		// a texel. The copy counter must stand still too, as no copy took place.
		m_device->CopyRegion(source, same, {0, 0, 8, 8}, 0, 0);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies);

		// Otherwise both clears are carried out, then the part copied.
		m_device->CopyRegion(source, other, {0, 0, 8, 8}, 4, 4);
		EXPECT_EQ(other->State(), GSTextureState::Defined);
		EXPECT_EQ(source->State(), GSTextureState::Defined);
		// The 8 by 8 part placed at (4, 4) covers 4 to 11 in both directions. So (5, 5) has the
		// source's colour, while (0, 0) and (12, 12), one step past the far corner, keep the
		// destination's.
		EXPECT_EQ(texel(other, 0, 0), 0xFF445566u);
		EXPECT_EQ(texel(other, 5, 5), 0xFF112233u);
		EXPECT_EQ(texel(other, 12, 12), 0xFF445566u);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies + 1);

		// An empty rectangle is no copy at all.
		calls.Clear();
		// Left and right are both 10, so the width is zero although the height is 10; one empty
		// direction is enough to skip the copy.
		m_device->CopyRegion(source, other, {10, 10, 10, 20}, 0, 0);
		EXPECT_EQ(calls.Total(), 0u);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies + 1);
	}

	TEST_F(GSDeviceOGLDrawTest, BatchedStretchesMatchOneByOne)
	{
		const Pair a = Noise(16, 16, 11);
		const Pair b = Noise(16, 16, 12);
		// The source rectangle is in fractions of the texture and the destination in texels. A
		// part of 12 by 8 texels of the 16 by 16 source is drawn at 12 by 8, clear of its
		// neighbours, which start 16 texels further on.
		const auto rect = [](GSTexture* source, int32_t x, int32_t y, bool linear, uint8_t mask) {
			return GSStretchRect{{0.125f, 0.25f, 0.875f, 0.75f}, {x, y, x + 12, y + 8}, source, linear, mask};
		};
		const std::vector<GSStretchRect> entries = {
			rect(a.gpu, 0, 0, false, 0xF),
			rect(a.gpu, 16, 0, false, 0xF),
			rect(a.gpu, 32, 0, false, 0xF), // runs of three, one, one, two
			rect(b.gpu, 0, 16, false, 0xF),
			rect(b.gpu, 16, 16, true, 0xF),
			rect(b.gpu, 32, 16, true, 0x7),
			rect(b.gpu, 48, 16, true, 0x7),
		};
		// Both targets start from the same seed, so texels between the rectangles, and the alpha
		// that mask 0x7 protects, are equal unless one of the two ways writes them.
		const Pair batched = Noise(64, 32, 13);
		const Pair single = Noise(64, 32, 13);

		GLCallCounter calls;
		const double draws = GSLivePerfCounters[GSPerfCounters::DrawCalls];
		m_device->StretchRectBatch(entries, batched.gpu, ConvertWord(S::COPY));
		// A new source, filter or write mask ends a run: the three rectangles of a, then b with
		// point filtering, b with linear filtering, and the last two together under mask 0x7.
		// Seven rectangles thus take four draws.
		EXPECT_EQ(calls.Count("glDrawElementsBaseVertex"), 4u) << calls.Describe();
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCalls], draws + 4);
		for (const GSStretchRect& entry : entries)
		{
			const GSRectF destination = {static_cast<float>(entry.destRect[0]), static_cast<float>(entry.destRect[1]),
				static_cast<float>(entry.destRect[2]), static_cast<float>(entry.destRect[3])};
			// The batch takes the mask from its entries; a single stretch has it in the convert
			// word, so it is put in there.
			m_device->ConvertStretch(entry.source, entry.sourceRect, single.gpu, destination,
				ConvertWord(S::COPY).WithWriteMask(entry.writeMask), entry.linear);
		}
		// Both sides were drawn by the same device, so the bytes have to be equal, with no
		// tolerance.
		EXPECT_EQ(Read(*batched.gpu), Read(*single.gpu));

		// Nothing to draw, nothing drawn.
		calls.Clear();
		m_device->StretchRectBatch({}, batched.gpu, ConvertWord(S::COPY));
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
	}

	TEST_F(GSDeviceOGLDrawTest, InvalidConvertCellsDrawNothing)
	{
		const Pair source = Noise(8, 8, 1);
		const Pair target = Noise(8, 8, 2);
		// Read before the counter starts, and read again only after the count is checked, because
		// reading back makes GL calls of its own.
		const std::vector<uint8_t> before = Read(*target.gpu);
		LogCapture log;
		GLCallCounter calls;
		// COPY has no depth-output variant.
		m_device->ConvertStretch(source.gpu, kUnit, target.gpu, {0, 0, 8, 8}, ConvertWord(S::COPY, true), false);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_TRUE(log.contains("GL: no convert program")) << log.text();
		EXPECT_EQ(Read(*target.gpu), before);
	}

	TEST_F(GSDeviceOGLDrawTest, RenderPassesCountAttachmentChangesOnly)
	{
		const Pair colour = Noise(8, 8, 1);
		const Pair depth = Zero(F::D32FS8, 8, 8);
		// The counters run on across draws, so the test compares with a value taken at the start
		// and not with zero.
		const double passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
		m_device->BindRenderTargets(colour.gpu, nullptr, depth.gpu);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes + 1);
		GLCallCounter calls;
		// The same attachments again: the state cache sees no difference, so there is neither a GL
		// call nor a new pass.
		m_device->BindRenderTargets(colour.gpu, nullptr, depth.gpu);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes + 1);
		// Dropping the depth buffer alone is a change of attachments and counts as a pass,
		// although the colour target stays.
		m_device->BindRenderTargets(colour.gpu, nullptr, nullptr);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes + 2);
		EXPECT_EQ(GLStateCache::Current().attachments[static_cast<size_t>(GLAttachment::Depth)], nullptr);

		// A utility draw: one copy, one draw call.
		const double copies = GSLivePerfCounters[GSPerfCounters::TextureCopies];
		const double draws = GSLivePerfCounters[GSPerfCounters::DrawCalls];
		// The target is made inside the call, after both counters were noted, so the steps of
		// exactly one also require that its upload counts neither as a copy nor as a draw.
		m_device->ConvertStretch(colour.gpu, kUnit, Noise(8, 8, 2).gpu, {0, 0, 8, 8}, ConvertWord(S::COPY), false);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::TextureCopies], copies + 1);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCalls], draws + 1);
	}
	TEST_F(GSDeviceOGLDrawTest, PresentDrawsAreUprightOnScreen)
	{
		// Rows of distinct colours; the present draw goes to whatever framebuffer is bound, here a
		// target standing in for the window, whose rows count from the bottom of the screen.
		const Pair source = Make(F::RGBA8, 4, 4, [](int32_t, int32_t y) {
			// Rows 0 to 3 get the red bytes 0, 60, 120 and 180, far enough apart to tell a flipped
			// image from a rounding difference.
			return ref::Texel{static_cast<float>(y * 60) / 255.0f, 0.0f, 0.0f, 1.0f};
		});
		const Pair screen = Zero(F::RGBA8, 4, 4);
		m_device->BindRenderTargets(screen.gpu, nullptr, nullptr);
		m_device->DrawPresentRect(source.gpu, kUnit, screen.gpu, {0.0f, 0.0f, 4.0f, 4.0f}, GSPresentShader::COPY, 0.0f, false);
		// A row has 4 texels of 4 bytes, so the red byte of the first texel in row y is at y * 16.
		// Row 0 must hold 180, the source's last row.
		const std::vector<uint8_t> rows = Read(*screen.gpu);
		for (int32_t y = 0; y < 4; y++)
		{
			// Framebuffer row y from the bottom shows source row 3 - y: source row 0 on top.
			EXPECT_EQ(rows[static_cast<size_t>(y) * 16], (3 - y) * 60) << "row " << y;
		}
	}

	TEST_F(GSDeviceOGLDrawTest, VSyncChangesWithoutASurfaceMakeNoCall)
	{
		GLCallCounter calls;
		// The fixture's device has no window surface, so the mode and the throttle flag are only
		// stored, ready to be queried.
		m_device->SetVSyncMode(GSVSyncMode::Mailbox, true);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_EQ(m_device->VSyncMode(), GSVSyncMode::Mailbox);
		EXPECT_TRUE(m_device->PresentThrottle());
	}
	// ------------------------------------------------------------------------------------------
	// The whole-image passes.

	TEST_F(GSDeviceOGLDrawTest, MergeDrawsWhatTheModelDraws)
	{
		struct Row
		{
			const char* name;
			// Which textures are handed over. This is separate from the enable bits below: the
			// last row passes circuit 2 while EN2 is 0.
			bool circuit1, circuit2, feedback;
			uint32_t EN1, EN2, MMOD, AMOD, SLBG;
			uint32_t FBIN, EMODA, EMODC;
		};
		// In the rows that write back, FBIN names the circuit that feeds the feedback texture, 0
		// for circuit 1 and 1 for circuit 2. The last row picks circuit 2 with EN2 at 0, so the
		// feedback texture has to keep its noise.
		const Row rows[] = {
			{"circuit 1 only", true, false, false, 1, 0, 0, 0, 0, 0, 0, 0},
			{"circuit 2 only", false, true, false, 0, 1, 0, 0, 0, 0, 0, 0},
			{"both", true, true, false, 1, 1, 0, 0, 0, 0, 0, 0},
			{"none", false, false, false, 0, 0, 0, 0, 0, 0, 0, 0},
			{"MMOD", true, true, false, 1, 1, 1, 0, 0, 0, 0, 0},
			{"AMOD", true, true, false, 1, 1, 0, 1, 0, 0, 0, 0},
			{"SLBG", true, true, false, 1, 1, 0, 0, 1, 0, 0, 0},
			{"SLBG, circuit 2 written back", true, true, true, 1, 1, 0, 0, 1, 1, 1, 2},
			{"circuit 2 written back", true, true, true, 1, 1, 0, 0, 0, 1, 2, 1},
			{"circuit 1 written back", true, true, true, 1, 1, 0, 1, 0, 0, 3, 3},
			{"circuit 1 written back as YUV", true, false, true, 1, 0, 1, 0, 0, 0, 0, 2},
			{"feedback texture without a write", true, true, true, 1, 0, 0, 0, 0, 1, 1, 1},
		};
		// Circuit 1 scaled up over the frame, circuit 2 in a part, the feedback at the frame's size.
		const std::array<GSRectF, 3> sourceRects = {kUnit, kUnit, kUnit};
		// Circuit 1 grows from 16 by 8 to 32 by 16, while circuit 2 keeps its size at (4, 2). One
		// frame therefore has texels with both circuits and texels with circuit 1 or the
		// background alone.
		const std::array<GSRectF, 3> destinationRects = {
			GSRectF{0.0f, 0.0f, 32.0f, 16.0f}, GSRectF{4.0f, 2.0f, 20.0f, 10.0f}, GSRectF{0.0f, 0.0f, 32.0f, 16.0f}};
		// Red is the lowest byte: red 0x80, green 0x40, blue 0x20. ALP below is taken from the top
		// byte, so the register and the colour agree.
		const uint32_t background = 0x60204080u; // ALP 0x60 as alpha
		uint32_t seed = 20;
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// The seed moves on by four in each row, so no two textures of the test share their
			// noise and an input taken for another changes the result.
			const Pair circuit1 = Noise(16, 8, seed++);
			const Pair circuit2 = Noise(16, 8, seed++);
			const Pair feedback = Noise(32, 16, seed++);
			const Pair target = Noise(32, 16, seed++);
			GSRegPMODE PMODE{};
			PMODE.EN1 = row.EN1;
			PMODE.EN2 = row.EN2;
			PMODE.MMOD = row.MMOD;
			PMODE.AMOD = row.AMOD;
			PMODE.SLBG = row.SLBG;
			PMODE.ALP = background >> 24;
			GSRegEXTBUF EXTBUF{};
			EXTBUF.FBIN = row.FBIN;
			EXTBUF.EMODA = row.EMODA;
			EXTBUF.EMODC = row.EMODC;

			m_device->MergePass({row.circuit1 ? circuit1.gpu : nullptr, row.circuit2 ? circuit2.gpu : nullptr,
									row.feedback ? feedback.gpu : nullptr},
				sourceRects, target.gpu, destinationRects, PMODE, EXTBUF.U64, background, false);
			// The model gets the same arguments and writes its own target and feedback textures,
			// so both can be compared afterwards.
			ref::MergeWithFeedback(Null(), row.circuit1 ? circuit1.model : nullptr,
				row.circuit2 ? circuit2.model : nullptr, row.feedback ? feedback.model : nullptr, sourceRects, *target.model,
				destinationRects, PMODE, EXTBUF.U64, background, false);

			if (!row.circuit1 && !row.circuit2)
			{
				// Nothing drew: the background is a clear still to be done.
				EXPECT_EQ(target.gpu->State(), GSTextureState::ClearPending);
				EXPECT_EQ(target.gpu->ClearColor(), background);
				// Carries the clear out, so that the comparison below looks at the background's
				// texels and not at the noise from before.
				target.gpu->CommitClear(true);
			}
			Compare(target, {GSWriteMask::RGBA, 2.0});
			// Compared in the rows without a write-back as well, where a stray write into the
			// feedback texture would show.
			Compare(feedback, {GSWriteMask::RGBA, 2.0});
		}
	}

	TEST_F(GSDeviceOGLDrawTest, MergeWithMMODPassesTheBackgroundBytesOver255)
	{
		const Pair circuit1 = Noise(16, 8, 40);
		const Pair target = Zero(F::RGBA8, 16, 8);
		GSRegPMODE PMODE{};
		PMODE.EN1 = 1;
		PMODE.MMOD = 1;
		const GSRectF whole = {0.0f, 0.0f, 16.0f, 8.0f};
		// ALP is left at 0, so the alpha of 1 expected below can only come from the colour's top
		// byte, 0xFF.
		m_device->MergePass({circuit1.gpu, nullptr, nullptr}, {kUnit, kUnit, kUnit}, target.gpu, {whole, whole, whole}, PMODE,
			0, 0xFF0080FFu, false);
		const auto getUniform = reinterpret_cast<PFNGLGETUNIFORMFVPROC>(m_device->Context()->GetProcAddress("glGetUniformfv"));
		ASSERT_NE(getUniform, nullptr);
		GLfloat colour[4] = {};
		// A uniform's value stays in its program after the draw, so what the pass uploaded can be
		// read back. MMOD is 1, which selects merge program 1.
		getUniform(m_device->MergeProgram(1).ProgramID(), m_device->MergeProgram(1).UniformLocation(0), colour);
		// 0xFF0080FF splits into red 0xFF, green 0x80, blue 0 and alpha 0xFF. Green tells the
		// scale: 128 / 255 is about 0.502, where a division by 128 would give 1.
		EXPECT_FLOAT_EQ(colour[0], 1.0f);
		EXPECT_FLOAT_EQ(colour[1], 128.0f / 255.0f);
		EXPECT_FLOAT_EQ(colour[2], 0.0f);
		EXPECT_FLOAT_EQ(colour[3], 1.0f);
	}

	TEST_F(GSDeviceOGLDrawTest, InterlaceAndShadeBoostDrawWhatTheModelsDraw)
	{
		const Pair frame = Noise(16, 8, 50);
		const Pair store = Noise(16, 16, 51); // the double-height field store of shader 4
		const GSRectF whole = {0.0f, 0.0f, 16.0f, 8.0f};
		for (uint32_t shader = 0; shader < 5; shader++)
		{
			// Shader 4 runs with the four values 0 to 3, the others with 0 and 1, which makes 4 *
			// 2 + 4 = 12 passes.
			for (uint32_t first : {0u, 1u, 2u, 3u})
			{
				if (shader != 4 && first > 1)
					continue;
				SCOPED_TRACE(fmt::format("interlace {} with {}", shader, first));
				const Pair& source = shader == 4 ? store : frame;
				// The target starts as noise on both sides, so a line that one side draws and the
				// other leaves alone is found.
				const Pair target = Noise(16, 8, 52 + first);
				// The second and third values are the target's height of 8 and its reciprocal; the
				// first is the value under test.
				const std::array<float, 4> ZrH = {static_cast<float>(first), 1.0f / 8.0f, 8.0f, 0.08f};
				m_device->InterlacePass(source.gpu, kUnit, target.gpu, whole, shader, false, ZrH);
				ref::Interlace(Null(), *source.model, kUnit, *target.model, whole, shader, false, ZrH);
				Compare(target, {GSWriteMask::RGBA, 1.0});
			}
		}

		// The first set has 1 throughout; the others mix values above and below 1, and the last
		// includes a 0.
		for (const std::array<float, 4>& params : {std::array{1.0f, 1.0f, 1.0f, 1.0f}, std::array{1.2f, 0.8f, 1.5f, 1.1f},
				 std::array{0.6f, 1.4f, 0.0f, 0.8f}})
		{
			SCOPED_TRACE(fmt::format("shade boost {} {} {} {}", params[0], params[1], params[2], params[3]));
			const Pair target = Zero(F::RGBA8, 16, 8);
			m_device->ShadeBoostPass(frame.gpu, target.gpu, params);
			ref::ShadeBoost(*frame.model, *target.model, params);
			Compare(target, {GSWriteMask::RGBA, 2.0});
		}
	}

	TEST_F(GSDeviceOGLDrawTest, SharpeningKeepsFlatAreasAndSteepensEdges)
	{
		if (!m_device->Features().cas_sharpening)
			GTEST_SKIP() << "the context offers no CAS programs";
		const Pair flat = Make(F::RGBA8, 16, 16, [](int32_t, int32_t) { return ref::Texel{0.4f, 0.6f, 0.2f, 1.0f}; });
		const Pair edge = Make(F::RGBA8, 16, 16, [](int32_t x, int32_t) {
			// A hard step from 64 to 192 between columns 7 and 8, with room on both sides for a
			// sharpened edge to overshoot.
			const float v = x < 8 ? 64.0f / 255.0f : 192.0f / 255.0f;
			return ref::Texel{v, v, v, 1.0f};
		});
		const auto row = [&](const Pair& texture, int32_t y) {
			const std::vector<uint8_t> texels = Read(*texture.gpu);
			std::vector<int32_t> red;
			for (int32_t x = 0; x < texture.gpu->Width(); x++)
				red.push_back(texels[(static_cast<size_t>(y) * texture.gpu->Width() + x) * 4]);
			return red;
		};

		for (const bool sharpenOnly : {true, false})
		{
			SCOPED_TRACE(sharpenOnly ? "sharpen only" : "upscale");
			// Sharpening alone keeps the 16 by 16 size, while the other mode doubles it, so the
			// step then lies in the middle of 32 columns.
			const int32_t size = sharpenOnly ? 16 : 32;
			const GSCasConstants constants = GSDevice::ComputeCasConstants(1.0f, {0, 0, 16, 16}, {size, size});

			// A flat image stays as it is.
			const Pair flatOut = Noise(size, size, 60);
			ASSERT_TRUE(m_device->CasPass(flat.gpu, flatOut.gpu, sharpenOnly, constants));
			// 0.4, 0.6 and 0.2 times 255 are 102, 153 and 51. The output began as noise, so a pass
			// that drew nothing would fail here.
			ExpectFlat(*flatOut.gpu, {102, 153, 51, 255}, GSWriteMask::RGBA);

			// Across a step the dark side gets darker and the light side lighter, beyond what
			// scaling alone gives; away from it nothing changes.
			const Pair edgeOut = Zero(F::RGBA8, size, size);
			ASSERT_TRUE(m_device->CasPass(edge.gpu, edgeOut.gpu, sharpenOnly, constants));
			const std::vector<int32_t> red = row(edgeOut, size / 2);
			EXPECT_NEAR(red[0], 64, 1);
			EXPECT_NEAR(red[size - 1], 192, 1);
			// Interpolating between 64 and 192 cannot leave that range, so a value beyond it comes
			// from sharpening. The margin of 2 is wider than the one step of tolerance used for
			// the flat ends.
			EXPECT_LT(*std::min_element(red.begin(), red.end()), 64 - 2) << "dark side of the step";
			EXPECT_GT(*std::max_element(red.begin(), red.end()), 192 + 2) << "light side of the step";
		}
	}

	TEST_F(GSDeviceOGLDrawTest, FxaaLeavesAFlatImageAlone)
	{
		const Pair flat = Make(F::RGBA8, 16, 16, [](int32_t, int32_t) { return ref::Texel{0.2f, 0.6f, 0.8f, 1.0f}; });
		const Pair out = Noise(16, 16, 61);
		m_device->FxaaPass(flat.gpu, out.gpu);
		// The expected bytes are 0.2, 0.6 and 0.8 times 255. Alpha is not part of the check.
		ExpectFlat(*out.gpu, {51, 153, 204, 255}, GSWriteMask::RGB);
	}

	// Without its program (its build stopped the device's creation) FXAA draws nothing.
	class GSDeviceOGLBrokenFxaaTest : public GSDeviceOGLDrawTest
	{
	protected:
		// Set in the constructor because SetUp runs before the test body, and the body has to swap
		// the shader folder before the device is created.
		GSDeviceOGLBrokenFxaaTest() { m_deferCreation = true; }
	};

	TEST_F(GSDeviceOGLBrokenFxaaTest, FxaaWithoutItsProgramDrawsNothing)
	{
		kvex::test::TempDir resources;
		kvex::test::TempDir logs;
		// The whole shader folder is copied, so the one file spoiled below is the only difference
		// from the real resources.
		std::filesystem::copy(kvex::test::StagedResources::Folder() + "/shaders", resources.path() + "/shaders",
			std::filesystem::copy_options::recursive);
		{
			// The inner block closes the stream, so the new text is on disk before the device
			// reads the file.
			std::ofstream broken(resources.file("shaders/common/fxaa.fx"), std::ios::trunc);
			broken << "this is no shader\n";
		}
		const std::string savedResources = DataFolders::Resources;
		const std::string savedLogs = DataFolders::Logs;
		DataFolders::Resources = resources.path();
		DataFolders::Logs = logs.path();
		LogCapture log;
		const bool created = CreateDevice();
		// The folders are global to the program. They are put back before the first assertion,
		// since a failing one leaves the test at once and later tests would look in the deleted
		// temporary folder.
		DataFolders::Resources = savedResources;
		DataFolders::Logs = savedLogs;
		ASSERT_FALSE(created);
		EXPECT_TRUE(log.contains("GL: Failed to compile FXAA fragment shader")) << log.text();
		ASSERT_FALSE(m_device->FxaaProgram().IsValid());

		// The device object outlives its failed creation and can still make textures; the
		// conversion helper is built here, after CreateDevice, and picks up that device.
		const Pair source = Noise(8, 8, 62);
		const Pair target = Noise(8, 8, 63);
		const std::vector<uint8_t> before = Read(*target.gpu);
		GLCallCounter calls;
		m_device->FxaaPass(source.gpu, target.gpu);
		EXPECT_EQ(calls.Total(), 0u) << calls.Describe();
		EXPECT_EQ(Read(*target.gpu), before);
	}

	// Without framebuffer fetch, destination-alpha tests go through the stencil.
	class GSDeviceOGLStencilTest : public GSDeviceOGLDrawTest
	{
	protected:
		// Changes the options the device is created with, so the tests of this class get the
		// stencil path even where the driver offers framebuffer fetch.
		void AdjustOptions(OlvixConfig::GraphicsOptions& options) override { options.DisableFramebufferFetch = true; }
	};

	TEST_F(GSDeviceOGLStencilTest, DestinationAlphaSetsTheStencilWhereTheModelKeepsPixels)
	{
		const Pair alphas = Make(F::RGBA8, 8, 2, [](int32_t x, int32_t y) {
			// The bytes lie at both ends and on both sides of the middle, where the alpha tests
			// change their answer. The second row is shifted by three, starting with 127, so each
			// byte is tested in two different columns.
			constexpr uint32_t bytes[8] = {0, 1, 126, 127, 128, 200, 253, 255};
			return ref::Texel{0.5f, 0.5f, 0.5f, static_cast<float>(bytes[(x + 3 * y) % 8]) / 255.0f};
		});
		const std::pair<uint32_t, S> modes[] = {
			{0, S::DATM_0}, {1, S::DATM_1}, {2, S::DATM_0_RTA_CORRECTION}, {3, S::DATM_1_RTA_CORRECTION}};
		for (const auto& [mode, shader] : modes)
		{
			SCOPED_TRACE(GSConvertShaderEnumName(shader));
			const Pair kept = Zero(F::A8, 8, 2);
			// The model's A8 texels are nonzero where the pixel is kept, which is the answer the
			// stencil has to repeat.
			ref::Convert(Null(), *alphas.model, kUnit, *kept.model, {0.0f, 0.0f, 8.0f, 2.0f}, ConvertWord(shader), false);

			std::unique_ptr<GSTexture> depth(m_device->MakeSurface(KindDepthStencil, 8, 2, 1, F::D32FS8));
			// The stencil is read back below, so the depth format must really include one.
			ASSERT_EQ(static_cast<GSTextureOGL&>(*depth).GLFormat().internalFormat, static_cast<GLenum>(GL_DEPTH32F_STENCIL8));
			m_device->BindRenderTargets(nullptr, nullptr, depth.get());
			m_device->SetupDestinationAlphaStencil(alphas.gpu, depth.get(), mode, {0, 0, 8, 2});
			std::vector<uint8_t> stencil(16);
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			// One byte per texel and no padding between rows: 16 bytes hold both rows, with texel
			// i at column i % 8 of row i / 8.
			glGetTextureImage(static_cast<GSTextureOGL&>(*depth).GetID(), 0, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 16,
				stencil.data());
			// Only zero against nonzero is compared, and the model is indexed by its own pitch,
			// which may be wider than the 8 texels. Texel 11 is column 3 of row 1 and tests the
			// byte 253.
			for (int32_t i = 0; i < 16; i++)
				EXPECT_EQ(stencil[i] != 0, kept.model->LevelData(0)[(i / 8) * kept.model->LevelPitch(0) + i % 8] != 0)
					<< "texel " << i;
			// The state cache still refers to the depth texture, which is destroyed at the end of
			// this round, so it is unbound first.
			m_device->BindRenderTargets(nullptr, nullptr, nullptr);
		}
	}
} // namespace
