/*
 * Interprets a byte string as settings followed by operations on an output stream, and checks the
 * stream after each one. ByteReader hands out the bytes, and PulledStream stands in for the
 * device, pulled either by the script itself or by its own thread. Stream errors surface as
 * non-finite samples or a queue that reaches the ring's size, and both end up in the returned
 * result.
 */
#include "AudioStreamOps.h"

#include "core/Audio/AudioChannelRemap.h"
#include "core/Audio/AudioStream.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace kvex::test
{
	namespace
	{
		class ByteReader
		{
		public:
			ByteReader(const std::uint8_t* data, std::size_t size)
				: m_data(data)
				, m_size(size)
			{
			}

			bool empty() const { return m_pos >= m_size; }
			// Past the end it yields zeros, so a script cut short in the middle of an operation
			// still completes it.
			std::uint8_t u8() { return (m_pos < m_size) ? m_data[m_pos++] : 0; }
			std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }

		private:
			const std::uint8_t* m_data;
			std::size_t m_size;
			std::size_t m_pos = 0;
		};

		// A stream pulled by a thread of its own while not paused, like a device callback; pausing
		// waits for a pull in progress, as stopping a real device does.
		class PulledStream final : public AudioStream
		{
		public:
			PulledStream(std::uint32_t rate, const AudioStreamSettings& settings, bool stretch, bool threaded)
				: AudioStream(rate, settings)
			{
				PrepareOutput(AudioChannelRemap::ForMode(settings.ExpansionMode), stretch);
				// Sized once for the largest pull, before the thread that writes to it starts.
				m_buffer.resize(static_cast<std::size_t>(MaxPull) * DeviceChannelCount());
				if (threaded)
					m_thread = std::thread([this] { Run(); });
			}

			~PulledStream() override
			{
				// Joined here while the members Run uses still exist; destroying a thread that is
				// still joinable would end the program.
				if (m_thread.joinable())
				{
					m_quit.store(true);
					m_thread.join();
				}
			}

			void SetPaused(bool paused) override
			{
				// Pull runs under this lock in the thread, so once this returns with paused set,
				// no pull is running and none starts until the stream is resumed.
				std::lock_guard lock(m_mutex);
				m_devicePaused = paused;
				AudioStream::SetPaused(paused);
			}

			bool Pull(std::uint32_t frames)
			{
				frames = std::min(frames, MaxPull);
				PullFrames(m_buffer.data(), frames);
				for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * DeviceChannelCount(); i++)
				{
					if (!std::isfinite(m_buffer[i]))
						return false;
				}
				return true;
			}

			bool ThreadOk() const { return m_threadOk.load(); }

			static constexpr std::uint32_t MaxPull = 4096;

		private:
			void Run()
			{
				std::uint32_t n = 1;
				while (!m_quit.load())
				{
					{
						std::lock_guard lock(m_mutex);
						if (!m_devicePaused && !Pull(n))
							m_threadOk.store(false);
					}
					// Varies the pull size between 1 and 1024 in a repeatable way: 1, 21, 161, 117
					// and so on, all below MaxPull.
					n = (n * 7 + 13) % 1024 + 1;
					// A device asks again after a while; meanwhile the producer gets the lock.
					std::this_thread::sleep_for(std::chrono::microseconds(50));
				}
			}

			std::vector<float> m_buffer;
			std::mutex m_mutex;
			bool m_devicePaused = false;
			std::thread m_thread;
			std::atomic<bool> m_quit{false};
			std::atomic<bool> m_threadOk{true};
		};
	} // namespace

	bool RunAudioStreamOps(const std::uint8_t* data, std::size_t size, bool pullerThread)
	{
		ByteReader in(data, size);
		const std::uint32_t rate = (in.u8() & 1) ? 44100 : 48000;
		AudioStreamSettings settings;
		settings.BufferMS = static_cast<std::uint16_t>(in.u8() % 200);
		settings.ExpansionMode = static_cast<AudioExpansionMode>(in.u8() % 6);
		// 128, 256 or 512.
		settings.ExpandBlockSize = static_cast<std::uint16_t>(128u << (in.u8() % 3));
		// One byte carries seven independent switches, bits 0 to 6.
		const std::uint8_t controls = in.u8();
		settings.ExpandCircularWrap = (controls & 1) ? 200.0f : 90.0f;
		settings.ExpandFocus = (controls & 2) ? -0.5f : 0.0f;
		settings.ExpandShift = (controls & 4) ? 0.3f : 0.0f;
		settings.ExpandDepth = (controls & 8) ? 2.0f : 1.0f;
		settings.StretchUseQuickSeek = (controls & 16) != 0;
		settings.StretchUseAAFilter = (controls & 32) != 0;
		const bool stretch = (controls & 64) != 0;

		PulledStream stream(rate, settings, stretch, pullerThread);
		bool ok = true;
		std::uint32_t frame = 0;
		std::vector<float> chunk(AudioStream::ChunkFloats);
		// Fills a chunk of interleaved pairs, a cosine in the even slots and a sine in the odd
		// ones. `frame` runs on across chunks, so equal shapes join without a jump in phase.
		auto push = [&](std::uint8_t shape) {
			for (std::uint32_t i = 0; i < AudioStream::ChunkFloats; i++)
			{
				const float phase = static_cast<float>(frame + i / 2) * (0.01f + shape * 0.001f);
				chunk[i] = (i & 1) ? std::sin(phase) : std::cos(phase * 0.5f) * 0.5f;
			}
			frame += AudioStream::ChunkFrames;
			stream.PushChunk(chunk.data());
		};

		// Bounded, so that a long input stays quick.
		for (std::uint32_t ops = 0; !in.empty() && ops < 2000; ops++)
		{
			switch (in.u8() % 8)
			{
				case 0: push(in.u8()); break;
				case 1:
				{
					// Read in both modes, so a script's bytes mean the same operations with and
					// without the thread.
					const std::uint32_t frames = in.u16() % PulledStream::MaxPull;
					if (pullerThread)
						std::this_thread::yield();
					else
						ok &= stream.Pull(frames);
					break;
				}
				case 2: stream.SetPaused(!stream.IsPaused()); break;
				case 3: stream.SetVolumeLevel(in.u8()); break;
				case 4: stream.SetTimeStretching((in.u8() & 1) != 0); break;
				// From 0.25 to about 4.23.
				case 5: stream.SetBaseTempo(0.25f + static_cast<float>(in.u8()) / 64.0f); break;
				case 6: stream.DiscardQueuedAudio(); break;
				case 7:
				{
					// Bursts of up to 47 chunks push the queue towards its limit.
					const std::uint32_t count = in.u8() % 48;
					const std::uint8_t shape = in.u8();
					for (std::uint32_t i = 0; i < count; i++)
						push(shape);
					break;
				}
			}
			// The queue must stay shorter than the ring after every operation, bursts included.
			if (stream.QueuedFrames() >= stream.RingFrames())
				ok = false;
		}
		return ok && stream.ThreadOk();
	}
} // namespace kvex::test
