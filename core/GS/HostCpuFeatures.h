#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Which vector instruction set the per-ISA code of this process runs, decided once while the
// library loads. Level 2 (the AVX2 set, compiled with FMA and BMI) needs AVX2, FMA3, BMI1 and
// BMI2; a processor lacking one of them runs the AVX set. The environment can force each decision
// for testing on other processors: OVERRIDE_VECTOR_ISA ("sse4", "avx", "avx2", "avx512f", any
// case; a level above what the processor runs is lowered to it), OVERRIDE_FMA, OVERRIDE_BMI2 and
// OVERRIDE_SLOW_GATHER (a first character 1, y or Y means yes).

enum class VectorIsa : uint32_t
{
	SSE4 = 0,
	AVX = 1,
	AVX2 = 2,
	// AVX-512F hosts run the SSE4 function sets; generated code may still use AVX2 by number.
	AVX512F = 3,
};

struct HostCpuFeatures
{
	VectorIsa vectorIsa = VectorIsa::SSE4;
	uint8_t hasFMA = 0;
	uint8_t hasBMI2 = 0;
	uint8_t hasSlowGather = 0; // vector gathers are slow on this processor
};

// What the processor reports, in the terms the decision needs.
struct HostCpuReport
{
	// The least the core runs on at all.
	bool sse41 = false;
	bool avx = false;
	bool avx2 = false;
	bool avx512f = false;
	bool fma3 = false;
	bool bmi1 = false;
	bool bmi2 = false;
	uint32_t coreCount = 0;
	bool core0Intel = false;
	uint32_t uarchCount = 0;
	uint32_t firstUarch = 0; // cpuinfo's microarchitecture code of the first entry
};

// Looks up one environment variable; null when it is not set.
using HostEnvironmentLookup = std::function<const char*(const char* name)>;

namespace HostCpu
{
	// Asks cpuinfo about this processor.
	HostCpuReport Query();

	// Whether the processor runs the code compiled for a level (tests and benchmarks that call
	// every level's code directly ask this, never the processor's flags themselves).
	bool RunsLevel(VectorIsa level, const HostCpuReport& cpu);

	// Whether vector gathers count as slow at this level: only AVX2 reads it; every AVX2
	// processor is slow unless it is known to be an Intel one other than Haswell.
	bool HasSlowGather(VectorIsa level, const HostCpuReport& cpu);

	// The whole decision, overrides included. The messages the overrides produce are appended to
	// messages, one line each.
	HostCpuFeatures Decide(const HostCpuReport& cpu, const HostEnvironmentLookup& environment, std::string& messages);
} // namespace HostCpu

// Runs the decision for this process (cpuinfo and the real environment, messages to standard
// error). It runs once, during static initialisation; later calls return at once.
void DetectHostCpuFeatures();

// The record of this process, complete before any other thread exists.
const HostCpuFeatures& GetHostCpuFeatures();
