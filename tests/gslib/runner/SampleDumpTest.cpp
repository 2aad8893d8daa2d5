// The sample dump the build makes, read back and replayed into the GS: its header and frames,
// the background colours, the bars and stripe in GS memory, the one sprite draw.

#include "SampleDump.h"

#include "ImGuiTestSupport.h"
#include "RecordingRenderer.h"
#include "TempDir.h"

#include "common/Error.h"
#include "core/GS/GS.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/GSPreferredRenderer.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/GSRendererFactory.h"
#include "core/GS/Renderers/Common/GSRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	const std::string kSamples = KVEX_SAMPLES_DIR;

	// A file that does not open or parse fails the test but does not stop it, and the pointer is
	// returned either way. It is null when opening failed, so callers check it before use.
	std::unique_ptr<GSDumpFile> Read(const std::string& path)
	{
		Error error;
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(path, &error);
		EXPECT_TRUE(dump && dump->ParseAll(&error)) << path << ": " << error.GetDescription();
		return dump;
	}

	// The framebuffer's pixels as GS memory holds them, rows from the top.
	std::vector<uint32_t> Framebuffer(const GSState& gs)
	{
		// Rows are stored one after another, so pixel (x, y) sits at index y * Width + x. Each
		// address comes from PixelAddress32 with base 0 and a buffer width in units of 64 pixels,
		// because GS memory does not keep pixels in row order.
		std::vector<uint32_t> pixels;
		pixels.reserve(static_cast<size_t>(SampleDump::Width) * SampleDump::Height);
		for (uint32_t y = 0; y < SampleDump::Height; y++)
			for (uint32_t x = 0; x < SampleDump::Width; x++)
				pixels.push_back(gs.LocalMemory().ReadPixel32(
					GSLocalMemory::PixelAddress32(static_cast<int>(x), static_cast<int>(y), 0, SampleDump::Width / 64)));
		return pixels;
	}

	// How many pixels differ, so that a failure says how badly.
	size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t mask = 0xFFFFFFFFu)
	{
		// Differing sizes give the larger one, which cannot be 0: 0 against 5 pixels counts as 5.
		// This also keeps the loop below inside both vectors.
		if (a.size() != b.size())
			return std::max(a.size(), b.size());
		size_t count = 0;
		// Each comparison adds 0 or 1. A mask of 0x00FFFFFF would leave the top byte out of the
		// comparison.
		for (size_t i = 0; i < a.size(); i++)
			count += (a[i] & mask) != (b[i] & mask);
		return count;
	}

	// The GS front over the null device with the recording renderer, which keeps every draw and
	// rasterizes nothing.
	class SampleReplay : public testing::Test
	{
	protected:
		StagedResources resources;
		FakeImGuiClock clock;
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		OlvixConfig::GraphicsOptions options;
		// Not owned: the factory in OpenRecording sets it while handing the renderer to the GS
		// front. It stays null in a test that opens the front another way.
		RecordingRenderer* recording = nullptr;

		void SetUp() override
		{
			// With every register at zero, a value the checks find there was put there by the
			// replay.
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			ImGuiManager::SetFonts(StagedResources::StandardFontList());
			GSSetBackendProbeForTest([]() { return GSBackendAvailability{}; });
		}

		void TearDown() override
		{
			if (GSDumpReplayer::IsActive())
				GSDumpReplayer::StopReplay();
			// ReplayOnce leaves its machine installed, and that machine's verticalSync refers to a
			// check that has gone out of scope by now, so it is dropped here.
			GSDumpReplayer::SetMachine({});
			GSCloseFrontEnd();
			GSSetRendererFactoryForTest(nullptr);
			GSSetBackendProbeForTest(nullptr);
			ImGuiManager::SetFonts({});
			GSActiveOptions = OlvixConfig::GraphicsOptions();
		}

		bool OpenRecording()
		{
			// The requested renderer type is ignored, so asking for Null below yields the
			// recording renderer. The raw pointer is taken before ownership moves to the caller.
			GSSetRendererFactoryForTest([this](int8_t, const GSStateOptions& stateOptions) -> std::unique_ptr<GSRenderer> {
				auto renderer = std::make_unique<RecordingRenderer>(stateOptions);
				recording = renderer.get();
				return renderer;
			});
			return GSOpenFrontEnd(options, GSRendererType::Null, regs.get(), GSVSyncMode::Disabled, false);
		}

		// Replays one pass of the sample, calling check after each vertical sync with the frame
		// that vsync ended (0-7).
		void ReplayOnce(const std::string& path, const std::function<void(uint32_t frame)>& check)
		{
			GSDumpReplayer::Machine machine = GSDumpReplayer::DirectMachine(*regs);
			// The original handler is copied before it is replaced, since the wrapper has to call
			// it and not itself.
			const auto direct = machine.verticalSync;
			machine.verticalSync = [direct, &check](uint8_t field, bool written) {
				// The real vertical sync runs first, so check sees its results. After the first
				// one the replayed count is 1, which gives frame 0.
				direct(field, written);
				check(GSDumpReplayer::ReplayedFrames() - 1);
			};
			GSDumpReplayer::SetMachine(machine);
			Error error;
			// A failed assertion here leaves only this helper and the test body goes on. The
			// callers' count of checked frames then fails as well.
			ASSERT_TRUE(GSDumpReplayer::Load(path, &error)) << error.GetDescription();
			GSDumpReplayer::SetRepeatCount(1);
			GSDumpReplayer::Reset();
			GSDumpReplayer::Execute();
		}
	};

	TEST_F(SampleReplay, BothBuiltFilesHoldTheSameEightFramesFromAFreshState)
	{
		std::unique_ptr<GSDumpFile> raw = Read(kSamples + "/sample.gs");
		std::unique_ptr<GSDumpFile> zst = Read(kSamples + "/sample.gs.zst");
		ASSERT_TRUE(raw && zst);
		EXPECT_EQ(raw->GetSerial(), "");
		EXPECT_EQ(raw->GetCRC(), 0u);

		ASSERT_TRUE(OpenRecording());
		// With no buffer, Size mode only fills in the size of the state this build writes, which
		// the dump's state must match.
		GSFreezeData size = {0, nullptr};
		ASSERT_EQ(GSFreezeState(GSFreezeMode::Size, &size), 0);
		EXPECT_EQ(raw->GetState().size(), static_cast<size_t>(size.size));

		int vsyncs = 0;
		for (const GSDumpPacket& p : raw->GetPackets())
			vsyncs += p.id == static_cast<uint8_t>(GSDumpFormat::PacketType::VSync);
		EXPECT_EQ(vsyncs, static_cast<int>(SampleDump::FrameCount));

		// The loop indexes both lists with one counter, so their lengths must agree first.
		ASSERT_EQ(raw->GetPackets().size(), zst->GetPackets().size());
		for (size_t i = 0; i < raw->GetPackets().size(); i++)
		{
			const GSDumpPacket& a = raw->GetPackets()[i];
			const GSDumpPacket& b = zst->GetPackets()[i];
			// Lengths are compared before the bytes, so memcmp never reads past the shorter
			// packet.
			ASSERT_TRUE(a.id == b.id && a.path == b.path && a.length == b.length &&
						std::memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0)
				<< "packet " << i;
		}
		EXPECT_TRUE(std::equal(raw->GetState().begin(), raw->GetState().end(), zst->GetState().begin(), zst->GetState().end()));
	}

	TEST_F(SampleReplay, MemoryHoldsTheBarsAndTheSpriteIsOneDraw)
	{
		ASSERT_TRUE(OpenRecording());
		uint32_t checked = 0;
		ReplayOnce(kSamples + "/sample.gs.zst", [&](uint32_t frame) {
			SCOPED_TRACE(frame);
			checked++;
			const GSPCRTCState& pcrtc = recording->PCRTC();
			EXPECT_EQ(pcrtc.videoMode, 0) << "NTSC";
			EXPECT_EQ(pcrtc.interlaced, 1);
			if (frame < SampleDump::FirstPictureFrame)
			{
				EXPECT_FALSE(pcrtc.circuits[0].enabled || pcrtc.circuits[1].enabled);
				const GSRegBGCOLOR& bg = regs->BGCOLOR.value;
				// Red goes in the low byte: R 0x10, G 0x20, B 0x30 gives 0x302010.
				const uint32_t colour = static_cast<uint32_t>(bg.R | (bg.G << 8) | (bg.B << 16));
				EXPECT_EQ(colour, SampleDump::BackgroundColour(frame));
				EXPECT_TRUE(recording->draws().empty());
				return;
			}
			EXPECT_TRUE(pcrtc.circuits[0].enabled);
			EXPECT_FALSE(pcrtc.circuits[1].enabled);
			EXPECT_EQ(pcrtc.circuits[0].framebufferRect, (GSRect{0, 0, SampleDump::Width, SampleDump::Height}));
			// The expected picture has no sprite in it, because this renderer records the draw
			// without writing its pixels.
			EXPECT_EQ(Differences(Framebuffer(*recording), SampleDump::ExpectedFramebuffer(frame).GetPixels()), 0u);

			// The assertion guards the index below; failing it ends only this frame's check.
			ASSERT_EQ(recording->draws().size(), 1u);
			const RecordedDraw& draw = recording->draws()[0];
			EXPECT_EQ(draw.PRIM.PRIM, GSPrimType::Sprite);
			EXPECT_EQ(draw.context.FRAME.FBW, SampleDump::Width / 64);
			EXPECT_EQ(draw.context.FRAME.PSM, GSPsm::C_32);
			ASSERT_EQ(draw.vertices.size(), 2u);
			// Positions are in sixteenths of a pixel, X in the low half and Y in the high half: a
			// corner at (64, 32) gives 0x02000400.
			const uint32_t corner = (SampleDump::SpriteRight * 16) | ((SampleDump::SpriteBottom * 16) << 16);
			EXPECT_EQ(draw.vertices[0].XY, 0u);
			EXPECT_EQ(draw.vertices[1].XY, corner);
			const GSGuestVertex& v = draw.vertices[1];
			EXPECT_EQ(static_cast<uint32_t>(v.R | (v.G << 8) | (v.B << 16) | (v.A << 24)), SampleDump::SpriteColour());
		});
		EXPECT_EQ(checked, SampleDump::FrameCount);
	}

	// Straight into the GS front's software renderer, with no host memory reservation in this
	// program: the generated code needs a region all the same, or every draw would be dropped and
	// the sprite never reach memory.
	TEST_F(SampleReplay, TheSoftwareRendererDrawsTheSpriteIntoMemory)
	{
		options.extrathreads = 2;
		// No factory is installed here, so the front makes its own renderer, reached below through
		// GSActiveRenderer.
		ASSERT_TRUE(GSOpenFrontEnd(options, GSRendererType::SW, regs.get(), GSVSyncMode::Disabled, false));
		uint32_t checked = 0;
		ReplayOnce(kSamples + "/sample.gs.zst", [&](uint32_t frame) {
			if (frame < SampleDump::FirstPictureFrame)
				return;
			SCOPED_TRACE(frame);
			checked++;
			std::vector<uint32_t> expected = SampleDump::ExpectedFramebuffer(frame).GetPixels();
			// The sprite covers the top left corner, with its right and bottom edges excluded, and
			// replaces all 32 bits of each pixel.
			for (uint32_t y = 0; y < SampleDump::SpriteBottom; y++)
				for (uint32_t x = 0; x < SampleDump::SpriteRight; x++)
					expected[static_cast<size_t>(y) * SampleDump::Width + x] = SampleDump::SpriteColour();
			// The vertical sync waited for the rasterizers: memory holds the frame.
			EXPECT_EQ(Differences(Framebuffer(*GSActiveRenderer), expected), 0u);
		});
		// Background frames return before counting, so only picture frames are expected here.
		EXPECT_EQ(checked, SampleDump::FrameCount - SampleDump::FirstPictureFrame);
	}
} // namespace
