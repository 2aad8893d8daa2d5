/*
 * Caches function pointers by key on two levels. Lookup answers from m_lookup and, on a miss,
 * calls the virtual Generate, which in the code-generating map consults m_code, then has a new
 * function written into GSCodeBuffer or takes the fallback. Only a non-null result gets a
 * statistics record, and PrintStats reads those records. The maps hold raw pointers into the code
 * region, so Clear has to run before the first lookup that follows a rewind.
 */
#include "core/GS/Renderers/SW/GSFunctionMap.h"

#include "common/Logging.h"
#include "common/Timer.h"
#include "core/GS/Renderers/SW/GSCodeBuffer.h"
#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"

#include <algorithm>
#include <cstdio>
#include <vector>

template <typename Fn>
GSFunctionMap<Fn>::GSFunctionMap() = default;

template <typename Fn>
GSFunctionMap<Fn>::~GSFunctionMap() = default;

template <typename Fn>
Fn GSFunctionMap<Fn>::Lookup(uint64_t key)
{
	// Reset first, so that a failed Generate does not leave the previous key's record active.
	m_active = nullptr;
	if (auto it = m_lookup.find(key); it != m_lookup.end())
	{
		// The address of an unordered_map element survives rehashing, so this pointer stays valid
		// until Clear.
		m_active = &it->second;
		return reinterpret_cast<Fn>(it->second.function);
	}

	const Fn function = Generate(key);
	if (!function)
		return nullptr;

	GSScanlineStatsRecord& record = m_lookup[key];
	record.function = reinterpret_cast<uint64_t>(function);
	m_active = &record;
	return function;
}

template <typename Fn>
void GSFunctionMap<Fn>::Clear()
{
	m_lookup.clear();
	m_active = nullptr;
}

template <typename Fn>
void GSFunctionMap<Fn>::PrintStats() const
{
	std::printf("GS stats\n");
	std::printf("       key       | frames | prims |       runtime       |          pixels\n");
	std::printf("                 |        |  #/f  |   pct   ms/f  ns/px |    #/f   #/prim overdraw\n");

	std::vector<std::pair<uint64_t, const GSScanlineStatsRecord*>> shown;
	uint64_t totalTicks = 0;
	for (const auto& [key, record] : m_lookup)
	{
		// Records left out of the table still count here, so the pct column can add up to less
		// than 100.
		totalTicks += record.ticks;
		// Both figures are divisors below; primitives may be zero and is raised to 1 there.
		if (record.frames != 0 && record.drawn_pixels != 0)
			shown.emplace_back(key, &record);
	}
	std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.second->ticks > b.second->ticks; });

	const double frequency = static_cast<double>(SystemInfo::CounterFrequency());
	for (const auto& [key, r] : shown)
	{
		const uint64_t primitives = std::max<uint64_t>(r->primitives, 1);
		const double share = totalTicks ? 100.0 * static_cast<double>(r->ticks) / static_cast<double>(totalTicks) : 0.0;
		const double seconds = static_cast<double>(r->ticks) / frequency;
		// 400 pixels in total with 300 of them drawn give 25% overdraw.
		const double overdraw = r->total_pixels ?
			static_cast<double>(r->total_pixels - r->drawn_pixels) * 100.0 / static_cast<double>(r->total_pixels) : 0.0;
		std::printf("%016llx | %6llu | %5llu | %5.2f%% %5.1f %6.1f | %8llu %6llu %5.2f%%\n",
			static_cast<unsigned long long>(key), static_cast<unsigned long long>(r->frames),
			static_cast<unsigned long long>(r->primitives / r->frames), share, seconds * 1000.0 / static_cast<double>(r->frames),
			seconds * 1e9 / static_cast<double>(r->drawn_pixels), static_cast<unsigned long long>(r->drawn_pixels / r->frames),
			static_cast<unsigned long long>(r->drawn_pixels / primitives), overdraw);
	}
}

template <typename Fn>
GSCodeGeneratorFunctionMap<Fn>::GSCodeGeneratorFunctionMap(const char* name, GSCodeGenerateFunction generate, Fallback fallback)
	: m_name(name)
	, m_generate(generate)
	, m_fallback(fallback)
{
}

template <typename Fn>
GSCodeGeneratorFunctionMap<Fn>::~GSCodeGeneratorFunctionMap() = default;

template <typename Fn>
void GSCodeGeneratorFunctionMap<Fn>::Clear()
{
	GSFunctionMap<Fn>::Clear();
	// Left filled, m_code would let Generate hand out pointers into a rewound region.
	m_code.clear();
	m_generated = 0;
}

template <typename Fn>
Fn GSCodeGeneratorFunctionMap<Fn>::Generate(uint64_t key)
{
	if (auto it = m_code.find(key); it != m_code.end())
		return it->second;

	// The length is known only after generating, so room for the largest function is requested,
	// and later just result.size bytes are committed.
	uint8_t* const code = GSCodeBuffer::CurrentPointer(GSCodeBuffer::MaxFunctionSize);
	if (!code)
		return nullptr;

	Fn function;
	const GSCodeGenerateResult result = m_generate(key, code, GSCodeBuffer::MaxFunctionSize);
	// A Generated result with size 0 or a size above the capacity takes the failure branch.
	if (result.outcome == GSCodeGenerateResult::Outcome::Generated && result.size != 0 &&
		result.size <= GSCodeBuffer::MaxFunctionSize)
	{
		GSCodeBuffer::Commit(result.size);
		function = reinterpret_cast<Fn>(code);
		m_generated++;
	}
	else if (result.outcome == GSCodeGenerateResult::Outcome::NotHandled)
	{
		function = m_fallback(key);
	}
	else
	{
		// Entered in the code map, so the failure is reported once per key.
		GSDrawScanlineSelector sel;
		sel.key = key;
		Logging::InfoErrorPrintf("GS Software JIT: %s failed to generate the function of %016llX (%s); it uses the reference function.",
			m_name.c_str(), static_cast<unsigned long long>(key), sel.ToString().c_str());
		function = m_fallback(key);
	}

	// Fallbacks are stored too, so the generator does not run again for this key until Clear.
	m_code.emplace(key, function);
	return function;
}

// The member definitions are in this .cpp, so other code can link just the types instantiated
// here.
template class GSFunctionMap<GSSetupPrimFunction>;
template class GSFunctionMap<GSDrawScanlineFunction>;
template class GSCodeGeneratorFunctionMap<GSSetupPrimFunction>;
template class GSCodeGeneratorFunctionMap<GSDrawScanlineFunction>;
