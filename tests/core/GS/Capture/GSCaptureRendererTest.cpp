// What the renderer base does while a video capture runs: every vsync is presented, and releasing
// the renderer ends the capture.

#include "GSCaptureTestUtil.h"

#include "RecordingRenderer.h"

#include "core/VMManager/PerfMetrics.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Time that PerfMetrics reads through Clock in place of the real one. Only SetUp and VSync
	// change it, so the measured frame rate does not depend on how fast the test runs.
	uint64_t s_now = 0;
	uint64_t Clock()
	{
		return s_now;
	}

	class CaptureWhileRendering : public CaptureTest
	{
	protected:
		void SetUp() override
		{
			CaptureTest::SetUp();
			// A skip in the base SetUp returns only from that function, so it has to be asked for
			// here before going on.
			if (IsSkipped())
				return;
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			renderer = std::make_unique<RecordingRenderer>();
			renderer->SetPrivilegedRegisters(regs.get());
			OlvixConfig::GraphicsOptions rendering;
			rendering.SkipDuplicateFrames = true;
			renderer->SetGraphicsOptions(rendering);
			s_now = 1'000'000'000'000ull;
			PerfMetrics::SetClockForTest(&Clock);
			PerfMetrics::Reset();
		}

		void TearDown() override
		{
			// The renderer goes first, then the presentation textures, because the base TearDown
			// expects no live texture outside the pool. After a skip the renderer is null and the
			// reset does nothing.
			renderer.reset();
			device.DropPresentationTextures();
			PerfMetrics::Reset();
			PerfMetrics::SetClockForTest(nullptr);
			CaptureTest::TearDown();
		}

		void VSync(bool registersWritten)
		{
			s_now += 16'666'667;
			renderer->OnVSync(0, registersWritten, false);
		}

		// First argument of each recorded BeginPresent: "0" for a vsync that is shown, "1" for one
		// skipped as a duplicate.
		std::vector<std::string> Presents() const
		{
			std::vector<std::string> flags;
			for (const DeviceCall& call : device.Calls())
			{
				if (call.name == "BeginPresent")
					flags.push_back(call.args.at(0));
			}
			return flags;
		}

		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		std::unique_ptr<RecordingRenderer> renderer;
	};

	TEST_F(CaptureWhileRendering, NoDuplicateIsSkippedWhileVideoIsCaptured)
	{
		// New frames are told by register writes.
		for (int i = 0; i < 30; i++)
			VSync(true);
		ASSERT_EQ(PerfMetrics::InternalFpsSource(), PerfMetrics::InternalSource::PrivilegedRegisterWrites);

		ASSERT_TRUE(Begin("clip.mkv"));
		ASSERT_TRUE(GSCapture::RecordsVideo());
		device.ClearCalls();
		// With no register writes these four are duplicates; the "1" after the capture has ended
		// shows that they would otherwise be skipped.
		for (int i = 0; i < 4; i++)
			VSync(false);
		EXPECT_EQ(Presents(), (std::vector<std::string>{"0", "0", "0", "0"}));

		// Releasing the renderer ends the capture; duplicates are skipped again.
		renderer->ReleaseResources();
		EXPECT_FALSE(GSCapture::IsRecording());
		device.ClearCalls();
		VSync(false);
		EXPECT_EQ(Presents(), std::vector<std::string>{"1"});
	}
} // namespace
