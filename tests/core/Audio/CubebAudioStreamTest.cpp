/*
 * Plays through the Cubeb back end into a PulseAudio server that the fixture starts for each test,
 * and checks what the log, the on-screen messages and the server say about the stream. The test
 * thread pushes chunks while the device's callback empties the ring, so progress is seen by
 * polling the queued frames. Log capture and the clearing of old messages come before a stream is
 * created, because creation is what they observe.
 */
#include "core/Audio/AudioStream.h"
#include "core/Audio/CubebAudioStream.h"

#include "common/Error.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/ImGui/ImGuiManager.h"

#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "RecordingAudioStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using kvex::test::LogCapture;
using kvex::test::PulseAudioServer;
using kvex::test::RampChunk;

namespace
{
	constexpr auto EventTimeout = std::chrono::seconds(20);

	// Polls a condition the sound server's threads make true; false when it never does.
	bool WaitFor(const std::function<bool()>& condition)
	{
		const auto deadline = std::chrono::steady_clock::now() + EventTimeout;
		// The condition is tested before the clock, so one that already holds returns at once; the
		// full timeout is spent only when a test is about to fail.
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return true;
	}

	class CubebAudioStreamTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Skipping or failing here keeps the test body from running, so the tests can rely on
			// a started server.
			if (PulseAudioServer::Binary().empty())
				GTEST_SKIP() << "pulseaudio is not installed (Debian package pulseaudio)";
			std::string error;
			ASSERT_TRUE(m_server.start(&error)) << error;
		}

		std::unique_ptr<AudioStream> Create(const AudioStreamSettings& settings, const char* device = "", Error* error = nullptr)
		{
			return AudioStream::CreateForBackend(AudioBackend::Cubeb, 48000, settings, "", device, false, error);
		}

		// Pushes chunks and waits until the device has taken them all.
		bool Drains(AudioStream& stream, std::uint32_t chunks = 20)
		{
			// Each chunk has 64 frames and starts where the last one ended; the default 20 chunks
			// are 1280 frames, about 27 ms at 48000 Hz.
			for (std::uint32_t i = 0; i < chunks; i++)
				stream.PushChunk(RampChunk(i * 64).data());
			return WaitFor([&] { return stream.QueuedFrames() == 0; });
		}

		PulseAudioServer m_server;
	};

	AudioStreamSettings Stereo()
	{
		AudioStreamSettings settings;
		settings.BufferMS = 100;
		return settings;
	}
} // namespace

TEST(CubebErrorText, NamesAndCodes)
{
	EXPECT_EQ(CubebErrorText(0), "CUBEB_OK (0)");
	EXPECT_EQ(CubebErrorText(-1), "CUBEB_ERROR (-1)");
	EXPECT_EQ(CubebErrorText(-2), "CUBEB_ERROR_INVALID_FORMAT (-2)");
	EXPECT_EQ(CubebErrorText(-3), "CUBEB_ERROR_INVALID_PARAMETER (-3)");
	EXPECT_EQ(CubebErrorText(-4), "CUBEB_ERROR_NOT_SUPPORTED (-4)");
	EXPECT_EQ(CubebErrorText(-5), "CUBEB_ERROR_DEVICE_UNAVAILABLE (-5)");
	// Codes outside 0 to -5 share one name, and their number is not given.
	EXPECT_EQ(CubebErrorText(-6), "CUBEB_ERROR_UNKNOWN");
	EXPECT_EQ(CubebErrorText(1), "CUBEB_ERROR_UNKNOWN");
}

TEST(CubebAudioStreamNoServer, CreationFailsWithoutASoundServerOrCard)
{
	kvex::test::TempDir dir;
	const std::string missing = "unix:" + dir.file("no-such-socket");
	// The setting is process-wide and would send later tests to the dead socket; the check in
	// between is an EXPECT, so the unsetenv below is reached even when it fails.
	setenv("PULSE_SERVER", missing.c_str(), 1);
	Error error;
	EXPECT_FALSE(AudioStream::CreateForBackend(AudioBackend::Cubeb, 48000, Stereo(), "", "", false, &error));
	unsetenv("PULSE_SERVER");
	EXPECT_EQ(error.GetDescription(), "cubeb_stream_init() failed: CUBEB_ERROR (-1)");
}

TEST_F(CubebAudioStreamTest, PlaysIntoTheNullSink)
{
	LogCapture log;
	Error error;
	std::unique_ptr<AudioStream> stream = Create(Stereo(), "", &error);
	ASSERT_TRUE(stream) << error.GetDescription();
	EXPECT_TRUE(log.contains("Creating Cubeb audio stream, sample rate = 48000, expansion = Disabled")) << log.text();
	EXPECT_TRUE(Drains(*stream));
	// The server lists the input only while the stream is alive, so this must stay ahead of its
	// destruction.
	EXPECT_NE(m_server.pactl("list short sink-inputs"), "");
}

TEST_F(CubebAudioStreamTest, FindsTheNamedDevice)
{
	LogCapture log;
	Error error;
	std::unique_ptr<AudioStream> stream = Create(Stereo(), "nul", &error);
	ASSERT_TRUE(stream) << error.GetDescription();
	EXPECT_TRUE(log.contains("Using output device 'nul' (Null Output).")) << log.text();
	EXPECT_FALSE(log.contains("AudioDeviceUnavailable"));
	EXPECT_TRUE(Drains(*stream));
}

TEST_F(CubebAudioStreamTest, AnUnknownDeviceIsNoticedOnceAndTheDefaultPlays)
{
	// Throws away what earlier tests left pending, so the count of one below belongs to this
	// creation.
	ImGuiManager::TakePendingOSDMessages();
	LogCapture log;
	Error error;
	std::unique_ptr<AudioStream> stream = Create(Stereo(), "no such device", &error);
	ASSERT_TRUE(stream) << error.GetDescription();
	const std::deque<OSDMessage> messages = ImGuiManager::TakePendingOSDMessages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].key, "AudioDeviceUnavailable");
	EXPECT_EQ(messages[0].text, "\xef\x80\xa8  Requested audio output device 'no such device' not found, using default.");
	EXPECT_EQ(messages[0].duration, 15.0f);
	const std::vector<std::string> lines = log.lines();
	// Counts whole lines, since a search for the text would also pass if the notice came twice.
	EXPECT_EQ(std::count(lines.begin(), lines.end(),
				  "OSD [AudioDeviceUnavailable]: Requested audio output device 'no such device' not found, using default."),
		1)
		<< log.text();
	EXPECT_TRUE(Drains(*stream));
}

TEST_F(CubebAudioStreamTest, PauseStopsTheCallbacksAndResumeRestartsThem)
{
	std::unique_ptr<AudioStream> stream = Create(Stereo());
	// Shows that the server is really pulling: without it, an untouched queue could just mean that
	// too little time had passed.
	std::unique_ptr<AudioStream> clock = Create(Stereo());
	ASSERT_TRUE(stream && clock);
	// Paused before anything is pushed, so the full 20 × 64 = 1280 frames are still there to
	// count.
	stream->SetPaused(true);
	EXPECT_TRUE(stream->IsPaused());
	// Pausing twice changes nothing.
	stream->SetPaused(true);

	for (int i = 0; i < 20; i++)
		stream->PushChunk(RampChunk(0).data());
	const std::uint32_t queued = stream->QueuedFrames();
	ASSERT_EQ(queued, 1280u);
	// While a second stream on the same server takes twice as much, the paused one takes nothing.
	ASSERT_TRUE(Drains(*clock, 40));
	EXPECT_EQ(stream->QueuedFrames(), queued);

	stream->SetPaused(false);
	EXPECT_FALSE(stream->IsPaused());
	EXPECT_TRUE(WaitFor([&] { return stream->QueuedFrames() == 0; }));
}

TEST_F(CubebAudioStreamTest, SurroundLayoutsReachTheServer)
{
	struct Case
	{
		AudioExpansionMode mode;
		const char* sampleFormat;
		const char* map;
	};
	const Case cases[] = {
		{AudioExpansionMode::Surround51, "float32le 6ch 48000Hz", "front-left,front-right,front-center,lfe,rear-left,rear-right"},
		{AudioExpansionMode::Surround71, "float32le 8ch 48000Hz",
			"front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right"},
		{AudioExpansionMode::Quadraphonic, "float32le 4ch 48000Hz", "front-left,front-right,rear-left,rear-right"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(AudioStream::ExpansionModeKey(c.mode));
		AudioStreamSettings settings = Stereo();
		settings.ExpansionMode = c.mode;
		// The 1280 frames pushed below fill five such blocks exactly, leaving no part block
		// behind.
		settings.ExpandBlockSize = 256;
		Error error;
		std::unique_ptr<AudioStream> stream = Create(settings, "", &error);
		ASSERT_TRUE(stream) << error.GetDescription();
		const std::string inputs = m_server.pactl("list sink-inputs");
		EXPECT_NE(inputs.find(c.sampleFormat), std::string::npos) << inputs;
		// The newline ends the match: the 5.1 map is the beginning of the 7.1 map and would
		// otherwise be found in it.
		EXPECT_NE(inputs.find(std::string("Channel Map: ") + c.map + "\n"), std::string::npos) << inputs;
		EXPECT_TRUE(Drains(*stream, 20));
	}
}
