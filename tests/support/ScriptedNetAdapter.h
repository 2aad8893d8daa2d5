#pragma once

#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/NetAdapter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace kvex::test
{
	// A network back end played by the test. It keeps the base's contract (LogSentFrame and the
	// base send first; the base recv first when recvWaits is false; LogReceivedFrame on every
	// delivered frame), records the frames it would transmit, and delivers the frames the test
	// queues. With recvWaits true, recv blocks until a frame is queued or close is called.
	class ScriptedNetAdapter final : public NetAdapter
	{
	public:
		struct Options
		{
			bool recvWaits = false;
			bool ready = true;
			std::optional<PacketReader::MAC_Address> guestMac;
			// The host interface handed to the internal servers; none gives null.
			std::optional<HostAdapter> hostAdapter;
			bool forcedDHCP = false;
			PacketReader::IP_Address ip{};
			PacketReader::IP_Address mask{};
			PacketReader::IP_Address gateway{};
		};

		explicit ScriptedNetAdapter(Options options);
		~ScriptedNetAdapter() override;

		bool recvWaits() override { return m_options.recvWaits; }
		bool isReady() override { return m_options.ready; }
		bool recv(NetFrameBuffer* frame) override;
		bool send(NetFrameBuffer* frame) override;
		void reset() override;
		void applySettings() override;
		void close() override;

		// Any thread.
		void Queue(std::vector<std::uint8_t> frame);
		std::size_t Queued() const;
		std::vector<std::vector<std::uint8_t>> Sent() const;
		int Resets() const { return m_resets.load(); }
		int SettingsApplied() const { return m_settingsApplied.load(); }
		bool Closed() const;

		// The adapter's internal-server replies, as a back end whose recv does not wait hands them out.
		bool TakeReply(NetFrameBuffer* frame) { return TakeInternalReply(frame); }

		// Scripted adapters alive now.
		static int Live() { return s_live.load(); }

	private:
		Options m_options;
		mutable std::mutex m_lock;
		std::condition_variable m_signal;
		std::deque<std::vector<std::uint8_t>> m_queue;
		std::vector<std::vector<std::uint8_t>> m_sent;
		bool m_closed = false;
		std::atomic<int> m_resets{0};
		std::atomic<int> m_settingsApplied{0};
		static inline std::atomic<int> s_live{0};
	};

	// While it lives, GetNetAdapter makes scripted adapters with these options for "EthApi" 1 to
	// 4; `last` is the one made last (owned by whoever took it), `asked` the API it was made for.
	class ScriptedNetAdapterScope
	{
	public:
		explicit ScriptedNetAdapterScope(ScriptedNetAdapter::Options options = {});
		~ScriptedNetAdapterScope();
		ScriptedNetAdapterScope(const ScriptedNetAdapterScope&) = delete;
		ScriptedNetAdapterScope& operator=(const ScriptedNetAdapterScope&) = delete;

		ScriptedNetAdapter::Options options;
		ScriptedNetAdapter* last = nullptr;
		int asked = 0;
		int made = 0;
	};
} // namespace kvex::test
