/*
 * Stands in for the GS front: the callbacks from Front() turn each call into an Event in one
 * shared recorder, which the tests then read back. One mutex guards the event list and the hold
 * flags, and one condition variable carries wakeups both ways. To hold the thread, a test sets
 * holdVsync, posts a vertical sync, calls AwaitHeld, and later Release.
 */
#pragma once

#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSRegisters.h"
#include "core/HW/MTGS.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// A GS front for the core's GS thread that records what reaches it, in order, and can hold the
// thread inside a call until the test opens its gate.
struct MTGSRecorder
{
	struct Event
	{
		explicit Event(std::string k, std::uint32_t first = 0, std::uint32_t second = 0) : kind(std::move(k)), a(first), b(second) {}

		std::string kind;
		std::uint32_t a;
		std::uint32_t b;
		std::vector<std::uint8_t> bytes;
	};

	std::mutex mutex;
	std::condition_variable changed;
	std::vector<Event> events;
	bool openResult = true;
	// While set, the thread waits in the next vertical sync.
	bool holdVsync = false;
	bool held = false;

	static MTGSRecorder& Instance()
	{
		static MTGSRecorder recorder;
		return recorder;
	}

	void Reset()
	{
		std::lock_guard lock(mutex);
		events.clear();
		openResult = true;
		holdVsync = false;
		held = false;
	}

	void Add(Event event)
	{
		std::lock_guard lock(mutex);
		events.push_back(std::move(event));
		changed.notify_all();
	}

	// Returns a copy made under the lock, so the caller can walk it while the GS thread keeps
	// appending.
	std::vector<Event> Events()
	{
		std::lock_guard lock(mutex);
		return events;
	}

	std::size_t Count(const std::string& kind)
	{
		std::lock_guard lock(mutex);
		std::size_t n = 0;
		for (const Event& e : events)
			n += e.kind == kind;
		return n;
	}

	// Returns once the thread waits in a held vertical sync.
	void AwaitHeld()
	{
		std::unique_lock lock(mutex);
		changed.wait(lock, [this] { return held; });
	}

	void Release()
	{
		std::lock_guard lock(mutex);
		holdVsync = false;
		changed.notify_all();
	}

	static const MTGS::GSFront* Front()
	{
		static const MTGS::GSFront front = {
			[](const GSPrivilegedRegisters*) {
				Instance().Add(Event("open"));
				return Instance().openResult;
			},
			[]() { Instance().Add(Event("close")); },
			[](std::uint32_t field, bool changed) {
				MTGSRecorder& r = Instance();
				const GSPrivilegedRegisters& regs = MTGS::RegisterCopy();
				Event e("vsync", field, changed ? 1u : 0u);
				// Layout: 0xF0 bytes of the block, CSR at 0xF0, IMR at 0xF4, SIGLBLID at 0xF8,
				// which fills 0x100.
				e.bytes.resize(0x100);
				std::memcpy(e.bytes.data(), &regs, 0xF0);
				std::memcpy(e.bytes.data() + 0xF0, &regs.CSR.value, 4);
				std::memcpy(e.bytes.data() + 0xF4, &regs.IMR.value, 4);
				std::memcpy(e.bytes.data() + 0xF8, &regs.SIGLBLID.value, 8);
				// The registers are captured before any wait, but the event is pushed after it, so
				// a held vsync is not counted yet. Add would lock this non-recursive mutex again,
				// hence the direct push below.
				std::unique_lock lock(r.mutex);
				if (r.holdVsync)
				{
					r.held = true;
					r.changed.notify_all();
					r.changed.wait(lock, [&r] { return !r.holdVsync; });
					r.held = false;
				}
				r.events.push_back(std::move(e));
				r.changed.notify_all();
			},
			[](int mode, GSFreezeData* data) {
				Instance().Add(Event("freeze", static_cast<std::uint32_t>(mode), static_cast<std::uint32_t>(data->size)));
				// An arbitrary value the freeze test expects back in its record's result.
				return 7;
			},
			[](bool hard) { Instance().Add(Event("reset", hard ? 1u : 0u)); },
			[](const std::uint8_t* data, std::uint32_t qwords) {
				Event e("gif", qwords);
				// Sizes are in 16-byte quadwords: 4 give 64 bytes.
				e.bytes.assign(data, data + qwords * 16);
				Instance().Add(std::move(e));
			},
			[](std::uint8_t* destination, std::uint32_t qwords) {
				std::memset(destination, 0xA5, qwords * 16);
				Instance().Add(Event("fifo", qwords));
			},
		};
		return &front;
	}
};
