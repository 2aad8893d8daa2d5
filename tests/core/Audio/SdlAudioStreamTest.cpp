#include "core/Audio/AudioStream.h"

#include "common/Error.h"

#include "LogCapture.h"
#include "RecordingAudioStream.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

// SDL2 on its disk driver: paced like a device, it writes every frame it pulls (and silence while
// paused) to a file.
using kvex::test::LogCapture;
using kvex::test::RampChunk;
using kvex::test::RecordingAudioStream;

namespace
{
	constexpr auto EventTimeout = std::chrono::seconds(20);

	bool WaitFor(const std::function<bool()>& condition)
	{
		const auto deadline = std::chrono::steady_clock::now() + EventTimeout;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return true;
	}

	std::size_t FileSize(const std::string& path)
	{
		struct stat st = {};
		return (stat(path.c_str(), &st) == 0) ? static_cast<std::size_t>(st.st_size) : 0;
	}

	std::vector<float> ReadFloats(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<float> floats(bytes.size() / sizeof(float));
		std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
		return floats;
	}

	std::size_t FirstSoundingFrame(const std::vector<float>& samples, std::uint32_t channels)
	{
		std::size_t i = 0;
		while (i < samples.size() && samples[i] == 0.0f)
			i++;
		return i / channels;
	}

	class SdlAudioStreamTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			setenv("SDL_AUDIODRIVER", "disk", 1);
			setenv("SDL_DISKAUDIOFILE", m_file.c_str(), 1);
		}

		std::unique_ptr<AudioStream> Create(const AudioStreamSettings& settings, Error* error = nullptr)
		{
			return AudioStream::CreateForBackend(AudioBackend::SDL, 48000, settings, "", "", false, error);
		}

		kvex::test::TempDir m_dir;
		std::string m_file = m_dir.file("out.raw");
	};

	// 200 chunks of a ramp starting at frame 1, so that no frame of it is silent.
	constexpr std::uint32_t RampChunks = 200;

	void PushRamp(AudioStream& stream)
	{
		for (std::uint32_t i = 0; i < RampChunks; i++)
			stream.PushChunk(RampChunk(1 + i * 64).data());
	}
} // namespace

TEST_F(SdlAudioStreamTest, ARampComesOutInOrderRemappedPerMode)
{
	const AudioExpansionMode modes[] = {AudioExpansionMode::Disabled, AudioExpansionMode::StereoLFE,
		AudioExpansionMode::Quadraphonic, AudioExpansionMode::QuadraphonicLFE, AudioExpansionMode::Surround51,
		AudioExpansionMode::Surround71};
	for (const AudioExpansionMode mode : modes)
	{
		SCOPED_TRACE(AudioStream::ExpansionModeKey(mode));
		AudioStreamSettings settings;
		settings.BufferMS = 500;
		settings.ExpansionMode = mode;
		settings.ExpandBlockSize = 128;

		// What the ring holds, through the same remap, pulled by the test in one go.
		RecordingAudioStream recorded(48000, settings, false);
		PushRamp(recorded);
		const std::uint32_t frames = recorded.QueuedFrames();
		const std::vector<float> expected = recorded.Pull(frames);
		const std::uint32_t channels = recorded.DeviceChannelCount();

		std::remove(m_file.c_str());
		{
			Error error;
			std::unique_ptr<AudioStream> stream = Create(settings, &error);
			ASSERT_TRUE(stream) << error.GetDescription();
			ASSERT_EQ(stream->DeviceChannelCount(), channels);
			// Everything is queued before the device pulls again, so no underrun cuts into it.
			stream->SetPaused(true);
			PushRamp(*stream);
			ASSERT_EQ(stream->QueuedFrames(), frames);
			stream->SetPaused(false);
			ASSERT_TRUE(WaitFor([&] { return stream->QueuedFrames() == 0; }));
		}

		const std::vector<float> written = ReadFloats(m_file);
		ASSERT_EQ(written.size() % channels, 0u);
		// Both start at their first frame that is not silent: the device wrote silence before.
		const std::size_t from = FirstSoundingFrame(written, channels) * channels;
		const std::size_t start = FirstSoundingFrame(expected, channels) * channels;
		ASSERT_LT(start, expected.size());
		// The last device buffer may spread the frames left over an underrun.
		const std::size_t compared = expected.size() - start - 1024 * static_cast<std::size_t>(channels);
		ASSERT_GE(written.size(), from + compared);
		for (std::size_t i = 0; i < compared; i++)
			ASSERT_EQ(written[from + i], expected[start + i]) << "sample " << i;
		if (mode == AudioExpansionMode::Disabled)
		{
			EXPECT_EQ(written[from], 1.0f / 65536.0f);
		}
	}
}

TEST_F(SdlAudioStreamTest, APausedDeviceTakesNothing)
{
	AudioStreamSettings settings;
	settings.BufferMS = 200;
	std::unique_ptr<AudioStream> stream = Create(settings);
	ASSERT_TRUE(stream);
	stream->SetPaused(true);
	for (int i = 0; i < 20; i++)
		stream->PushChunk(RampChunk(1).data());
	// SDL keeps writing silence for a paused device; our callback is not called meanwhile.
	const std::size_t size = FileSize(m_file);
	ASSERT_TRUE(WaitFor([&] { return FileSize(m_file) >= size + 4 * 960 * 2 * sizeof(float); }));
	EXPECT_EQ(stream->QueuedFrames(), 1280u);
	// Resuming twice is the same as once.
	stream->SetPaused(false);
	stream->SetPaused(false);
	EXPECT_TRUE(WaitFor([&] { return stream->QueuedFrames() == 0; }));
}

TEST_F(SdlAudioStreamTest, TheFormatQueryFailureIsLogged)
{
	LogCapture log(LogLevel::Verbose);
	std::unique_ptr<AudioStream> stream = Create(AudioStreamSettings());
	ASSERT_TRUE(stream);
	// The disk driver has no default device to describe.
	EXPECT_TRUE(log.contains("SDL_GetAudioDeviceFormat() failed ")) << log.text();
	EXPECT_TRUE(log.contains("Creating SDL audio stream, sample rate = 48000")) << log.text();
}

TEST_F(SdlAudioStreamTest, ADeviceThatDoesNotOpenFailsCreation)
{
	// The disk driver cannot open a file in a folder that does not exist.
	setenv("SDL_DISKAUDIOFILE", m_dir.file("missing/out.raw").c_str(), 1);
	Error error;
	EXPECT_FALSE(Create(AudioStreamSettings(), &error));
	EXPECT_EQ(error.GetDescription().rfind("SDL_OpenAudioDevice() failed: ", 0), 0u) << error.GetDescription();
}
