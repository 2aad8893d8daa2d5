#pragma once

#include "core/GS/Renderers/SW/GSScanlineGlobals.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

// Per-key figures of one generated function. Nothing adds to the counters yet, so the statistics
// print only their headers.
struct GSScanlineStatsRecord
{
	uint64_t last_frame = ~uint64_t{0};
	uint64_t frames = 0;
	uint64_t primitives = 0;
	uint64_t ticks = 0;
	uint64_t drawn_pixels = 0;
	uint64_t total_pixels = 0;
	uint64_t function = 0;
};

// What a code generator made of a key.
struct GSCodeGenerateResult
{
	enum class Outcome : uint8_t
	{
		Generated, // size bytes at the code pointer
		NotHandled, // the generator does not cover the key: nothing written, no error
		Failed, // an instruction was refused, or more than the capacity was needed
	};

	Outcome outcome = Outcome::Failed;
	size_t size = 0;

	static GSCodeGenerateResult Generated(size_t size) { return {Outcome::Generated, size}; }
	static GSCodeGenerateResult NotHandled() { return {Outcome::NotHandled, 0}; }
	static GSCodeGenerateResult Failed() { return {Outcome::Failed, 0}; }
};

// Writes the function of key at code, at most capacity bytes.
using GSCodeGenerateFunction = GSCodeGenerateResult (*)(uint64_t key, uint8_t* code, size_t capacity);

// The functions of one kind by 64-bit key, each found with one hash lookup after its first use.
// Fn is a function pointer type. GS thread only.
template <typename Fn>
class GSFunctionMap
{
public:
	GSFunctionMap();
	virtual ~GSFunctionMap();

	GSFunctionMap(const GSFunctionMap&) = delete;
	GSFunctionMap& operator=(const GSFunctionMap&) = delete;

	// The function of key, made by Generate on first use; null when it could not be made (the
	// code region is full). A failed lookup records nothing, so the next one tries again.
	Fn Lookup(uint64_t key);

	// Prints the per-key figures to standard output, busiest first.
	void PrintStats() const;

	// Forgets every function.
	virtual void Clear();

protected:
	virtual Fn Generate(uint64_t key) = 0;

private:
	std::unordered_map<uint64_t, GSScanlineStatsRecord> m_lookup;
	GSScanlineStatsRecord* m_active = nullptr;
};

// A function map whose functions are generated into the process-wide code region
// (GSCodeBuffer). Its owner empties it whenever the region is rewound.
template <typename Fn>
class GSCodeGeneratorFunctionMap final : public GSFunctionMap<Fn>
{
public:
	// The function that computes the same as the generated one of a key, more slowly.
	using Fallback = Fn (*)(uint64_t key);

	// A key whose generator fails or does not handle it maps to fallback(key); a failure is
	// logged once.
	GSCodeGeneratorFunctionMap(const char* name, GSCodeGenerateFunction generate, Fallback fallback);
	~GSCodeGeneratorFunctionMap() override;

	void Clear() override;

	// Functions generated since the map was last emptied.
	size_t GeneratedCount() const { return m_generated; }

protected:
	Fn Generate(uint64_t key) override;

private:
	std::string m_name;
	GSCodeGenerateFunction m_generate;
	Fallback m_fallback;
	std::unordered_map<uint64_t, Fn> m_code;
	size_t m_generated = 0;
};

// Instantiated once, in code compiled for every processor: the per-ISA fronts only call them.
extern template class GSFunctionMap<GSSetupPrimFunction>;
extern template class GSFunctionMap<GSDrawScanlineFunction>;
extern template class GSCodeGeneratorFunctionMap<GSSetupPrimFunction>;
extern template class GSCodeGeneratorFunctionMap<GSDrawScanlineFunction>;
