/*
 * Stands in for a network back end, with queues in place of a wire. Queue feeds recv, and send
 * stores what the base class did not handle itself for Sent to return. One mutex guards both lists
 * and the closed flag, so the test and the network threads can use them together.
 * ScriptedNetAdapterScope installs a factory that builds these adapters and notes the latest one.
 */
#include "ScriptedNetAdapter.h"

#include "core/DEV9/net/NetCore.h"

#include <algorithm>
#include <cstring>

namespace kvex::test
{
	ScriptedNetAdapter::ScriptedNetAdapter(Options options)
		: m_options(std::move(options))
	{
		s_live++;
		if (m_options.guestMac)
			SetGuestMac(&*m_options.guestMac);
		// Points into the adapter's own copy of the options, so the address stays valid for as
		// long as the adapter lives.
		const HostAdapter* host = m_options.hostAdapter ? &*m_options.hostAdapter : nullptr;
		InitInternalServer(host, m_options.forcedDHCP, m_options.ip, m_options.mask, m_options.gateway);
	}

	ScriptedNetAdapter::~ScriptedNetAdapter()
	{
		s_live--;
	}

	bool ScriptedNetAdapter::recv(NetFrameBuffer* frame)
	{
		std::vector<std::uint8_t> bytes;
		if (!m_options.recvWaits)
		{
			// The base gets its turn before m_lock is taken, and a frame it supplies goes out
			// ahead of the queued ones.
			if (NetAdapter::recv(frame))
				return true;
			std::lock_guard lock(m_lock);
			if (m_queue.empty())
				return false;
			bytes = std::move(m_queue.front());
			m_queue.pop_front();
		}
		else
		{
			std::unique_lock lock(m_lock);
			// Close does not discard frames: with two queued, recv returns true twice and then
			// false.
			m_signal.wait(lock, [this] { return m_closed || !m_queue.empty(); });
			if (m_queue.empty())
				return false;
			bytes = std::move(m_queue.front());
			m_queue.pop_front();
		}
		const std::size_t size = std::min<std::size_t>(bytes.size(), NetFrameBuffer::Capacity);
		std::memcpy(frame->bytes, bytes.data(), size);
		frame->size = static_cast<std::uint32_t>(bytes.size());
		LogReceivedFrame(*frame);
		return true;
	}

	bool ScriptedNetAdapter::send(NetFrameBuffer* frame)
	{
		LogSentFrame(*frame);
		// Frames the base accepts return here and do not appear in Sent.
		if (NetAdapter::send(frame))
			return true;
		const std::size_t size = std::min<std::size_t>(frame->size, NetFrameBuffer::Capacity);
		std::lock_guard lock(m_lock);
		m_sent.emplace_back(frame->bytes, frame->bytes + size);
		return true;
	}

	void ScriptedNetAdapter::reset()
	{
		m_resets++;
	}

	void ScriptedNetAdapter::applySettings()
	{
		m_settingsApplied++;
		const HostAdapter* host = m_options.hostAdapter ? &*m_options.hostAdapter : nullptr;
		ReloadInternalServer(host, m_options.forcedDHCP, m_options.ip, m_options.mask, m_options.gateway);
	}

	void ScriptedNetAdapter::close()
	{
		{
			std::lock_guard lock(m_lock);
			// Changed under the lock so that a recv between testing its condition and going to
			// sleep cannot miss the wake-up. Nothing sets it back to false.
			m_closed = true;
		}
		m_signal.notify_all();
	}

	void ScriptedNetAdapter::Queue(std::vector<std::uint8_t> frame)
	{
		{
			std::lock_guard lock(m_lock);
			m_queue.push_back(std::move(frame));
		}
		m_signal.notify_all();
	}

	std::size_t ScriptedNetAdapter::Queued() const
	{
		std::lock_guard lock(m_lock);
		return m_queue.size();
	}

	std::vector<std::vector<std::uint8_t>> ScriptedNetAdapter::Sent() const
	{
		std::lock_guard lock(m_lock);
		// Returns a copy, which later sends do not alter.
		return m_sent;
	}

	bool ScriptedNetAdapter::Closed() const
	{
		std::lock_guard lock(m_lock);
		return m_closed;
	}

	ScriptedNetAdapterScope::ScriptedNetAdapterScope(ScriptedNetAdapter::Options options_)
		: options(std::move(options_))
	{
		// The lambda holds this, so the scope must outlive its use. Options are copied for each
		// adapter: editing them affects the next one made, not those already alive.
		SetNetAdapterFactory([this](int api) -> std::unique_ptr<NetAdapter> {
			auto adapter = std::make_unique<ScriptedNetAdapter>(options);
			// A raw pointer beside the owning one; it dangles once the owner destroys the adapter.
			last = adapter.get();
			asked = api;
			made++;
			return adapter;
		});
	}

	ScriptedNetAdapterScope::~ScriptedNetAdapterScope()
	{
		SetNetAdapterFactory({});
	}
} // namespace kvex::test
