// Event dispatch through the input manager with 500 bindings in the map: button, axis and chord
// events of a fake source through InvokeEvents. "lookup_ratio" compares its event rate with plain
// unordered_multimap lookups of the same masked keys in the same run (1 would be no cost beyond
// the lookup).

#include "BenchMemcpyBaseline.h"
#include "FakeInputSource.h"

#include "common/MemorySettingsInterface.h"
#include "core/Input/InputManager.h"

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
	using Clock = BenchThreadClock;
	// 500 bindings spread over ten devices, fifty on each.
	constexpr int kBindings = 500;

	// One input change to dispatch: value 1 presses the key and 0 releases it.
	struct Event
	{
		InputBindingKey key;
		float value;
	};

	// 500 bindings on SDL devices 0-9: single buttons, axis halves and two-button chords; the
	// events press and release every one.
	std::vector<Event> BindAll(MemorySettingsInterface& si, std::uint64_t& sink)
	{
		{
			// The inner scope drops the write lock before the AddBinding calls below start.
			const auto lock = InputManager::Internal::LockBindingMapForWrite();
			InputManager::Internal::ClearBindingTables();
		}
		// Both handlers keep a reference to sink, so the caller's variable must outlive the
		// bindings.
		const InputManager::InputButtonHandler button = [&sink](std::int32_t state) { sink += static_cast<std::uint64_t>(state + 1); };
		const InputManager::InputAxisHandler axis = [&sink](InputBindingKey, float value) { sink += value > 0.5f; };
		std::vector<Event> events;
		for (int i = 0; i < kBindings; i++)
		{
			// Each i gives its own pair: 137 is device 7, n 13. As n stays in 0-49, the + 100 for
			// a chord's second button gives 100-149 and never meets a first button.
			const int device = i % 10, n = i / 10;
			const std::string a = fmt::format("SDL-{}/Button{}", device, n);
			const std::string b = fmt::format("SDL-{}/Button{}", device, n + 100);
			const std::string x = fmt::format("SDL-{}/+Axis{}", device, n);
			// The remainder splits the 500 into 167 buttons, 167 axes and 166 chords.
			switch (i % 3)
			{
				case 0: InputManager::AddBinding({a}, button, InputBindingInfo::Type::Button, si, "Hotkeys", "A", true); break;
				case 1: InputManager::AddBinding({x}, axis, InputBindingInfo::Type::Axis, si, "Pad1", "LeftX", true); break;
				default: InputManager::AddBinding({a + " & " + b}, button, InputBindingInfo::Type::Button, si, "Hotkeys", "B", true); break;
			}
			const InputBindingKey ka = *InputManager::ParseBindingKey(a);
			const InputBindingKey kb = *InputManager::ParseBindingKey(b);
			const InputBindingKey kx = *InputManager::ParseBindingKey(x);
			// A chord presses both buttons before it releases either, so there is a moment when
			// both are held. Two events for each single binding and four for each chord make 334 *
			// 2 + 166 * 4 = 1332.
			events.push_back({i % 3 == 1 ? kx : ka, 1.0f});
			if (i % 3 == 2)
				events.push_back({kb, 1.0f});
			events.push_back({i % 3 == 1 ? kx : ka, 0.0f});
			if (i % 3 == 2)
				events.push_back({kb, 0.0f});
		}
		return events;
	}

	double LookupEventsPerSecond(const std::vector<Event>& events)
	{
		// Kept across calls: the first call measures, and later ones return that rate without
		// looking at their events.
		static double rate = 0;
		if (rate > 0)
			return rate;
		std::unordered_multimap<InputBindingKey, std::shared_ptr<int>, InputBindingKeyHash> map;
		// Press and release carry the same key, so a lookup walks at least two entries.
		for (const Event& e : events)
			map.emplace(e.key.MaskDirection(), std::make_shared<int>(1));
		std::uint64_t found = 0, count = 0;
		double seconds = 0;
		// Only whole passes over the events are timed, until they add up to a quarter of a second.
		while (seconds < 0.25)
		{
			const Clock::time_point start = Clock::now();
			for (const Event& e : events)
			{
				const auto range = map.equal_range(e.key.MaskDirection());
				for (auto it = range.first; it != range.second; ++it)
					found += static_cast<std::uint64_t>(*it->second);
			}
			seconds += std::chrono::duration<double>(Clock::now() - start).count();
			count += events.size();
		}
		benchmark::DoNotOptimize(found);
		rate = static_cast<double>(count) / seconds;
		return rate;
	}

	void BM_InputDispatch(benchmark::State& state)
	{
		MemorySettingsInterface si;
		kvex::test::FakeInputSource sdl(InputSourceType::SDL, "SDL");
		sdl.Place();
		sdl.SetStarted(true);
		// Declared before the bindings are made and still alive when they are cleared at the end,
		// since the handlers write to it.
		std::uint64_t sink = 0;
		const std::vector<Event> events = BindAll(si, sink);
		const double baseline = LookupEventsPerSecond(events);

		double seconds = 0;
		std::uint64_t count = 0;
		for (auto _ : state)
		{
			const Clock::time_point start = Clock::now();
			for (const Event& e : events)
				benchmark::DoNotOptimize(InputManager::InvokeEvents(e.key, e.value));
			seconds += std::chrono::duration<double>(Clock::now() - start).count();
			count += events.size();
		}
		benchmark::DoNotOptimize(sink);
		state.SetItemsProcessed(static_cast<std::int64_t>(count));
		// With 20 million lookups and 5 million dispatched events a second, the ratio is 0.25.
		if (seconds > 0 && baseline > 0)
			state.counters["lookup_ratio"] = static_cast<double>(count) / seconds / baseline;

		const auto lock = InputManager::Internal::LockBindingMapForWrite();
		InputManager::Internal::ClearBindingTables();
	}
} // namespace

BENCHMARK(BM_InputDispatch);
