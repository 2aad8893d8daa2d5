#include "core/GS/HostCpuFeatures.h"

#include <cpuinfo.h>

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace
{
	bool IsYes(const char* value)
	{
		return value[0] == '1' || value[0] == 'y' || value[0] == 'Y';
	}

	const char* LevelName(VectorIsa level)
	{
		switch (level)
		{
			case VectorIsa::AVX: return "AVX";
			case VectorIsa::AVX2: return "AVX2";
			case VectorIsa::AVX512F: return "AVX512F";
			default: return "SSE4";
		}
	}

	// The highest level this processor runs. The AVX2 set is compiled with FMA and BMI too, so
	// level 2 and above also need FMA3, BMI1 and BMI2; without them the AVX set runs.
	VectorIsa DetectedLevel(const HostCpuReport& cpu)
	{
		if (!cpu.avx)
			return VectorIsa::SSE4;
		if (!(cpu.avx2 && cpu.fma3 && cpu.bmi1 && cpu.bmi2))
			return VectorIsa::AVX;
		return cpu.avx512f ? VectorIsa::AVX512F : VectorIsa::AVX2;
	}

	VectorIsa ChooseLevel(const HostCpuReport& cpu, const HostEnvironmentLookup& environment, std::string& messages)
	{
		const VectorIsa detected = DetectedLevel(cpu);
		if (const char* value = environment("OVERRIDE_VECTOR_ISA"))
		{
			static constexpr struct
			{
				const char* name;
				VectorIsa level;
			} choices[] = {
				{"avx512f", VectorIsa::AVX512F},
				{"avx2", VectorIsa::AVX2},
				{"avx", VectorIsa::AVX},
				{"sse4", VectorIsa::SSE4},
			};
			for (const auto& choice : choices)
			{
				if (strcasecmp(value, choice.name) != 0)
					continue;
				// A level the processor cannot run would crash at the first vector function:
				// the override only ever lowers the level.
				if (static_cast<uint32_t>(choice.level) > static_cast<uint32_t>(detected))
				{
					messages += "Vector ISA Override: ";
					messages += LevelName(choice.level);
					messages += " is not supported by this processor, using ";
					messages += LevelName(detected);
					messages += "\n";
					return detected;
				}
				messages += "Vector ISA Override: ";
				messages += LevelName(choice.level);
				messages += "\n";
				return choice.level;
			}
			// Any other value is ignored without a word and detection decides.
		}
		return detected;
	}

	uint8_t OverridableFlag(bool detected, const HostEnvironmentLookup& environment, const char* variable,
		const char* what, const char* yes, const char* no, std::string& messages)
	{
		const char* value = environment(variable);
		if (!value)
			return detected ? 1 : 0;
		const bool forced = IsYes(value);
		messages += "Processor ";
		messages += what;
		messages += " override: ";
		messages += forced ? yes : no;
		messages += "\n";
		return forced ? 1 : 0;
	}

	HostCpuFeatures DetectOnce()
	{
		std::string messages;
		const HostCpuFeatures features = HostCpu::Decide(HostCpu::Query(), [](const char* name) { return std::getenv(name); }, messages);
		// These go straight to standard error: logging is not set up while the library loads.
		if (!messages.empty())
			std::fputs(messages.c_str(), stderr);
		return features;
	}

	// The decision is made while the library loads, before any export can run.
	[[maybe_unused]] const bool s_detectedAtLoad = (DetectHostCpuFeatures(), true);
} // namespace

HostCpuReport HostCpu::Query()
{
	// The result is not examined: a failed initialisation simply reports no features.
	cpuinfo_initialize();

	HostCpuReport cpu;
	cpu.sse41 = cpuinfo_has_x86_sse4_1();
	cpu.avx = cpuinfo_has_x86_avx();
	cpu.avx2 = cpuinfo_has_x86_avx2();
	cpu.avx512f = cpuinfo_has_x86_avx512f();
	cpu.fma3 = cpuinfo_has_x86_fma3();
	cpu.bmi1 = cpuinfo_has_x86_bmi();
	cpu.bmi2 = cpuinfo_has_x86_bmi2();
	cpu.coreCount = cpuinfo_get_cores_count();
	if (cpu.coreCount > 0)
	{
		const cpuinfo_core* core = cpuinfo_get_core(0);
		cpu.core0Intel = core && core->vendor == cpuinfo_vendor_intel;
	}
	cpu.uarchCount = cpuinfo_get_uarchs_count();
	if (cpu.uarchCount > 0)
	{
		const cpuinfo_uarch_info* uarch = cpuinfo_get_uarch(0);
		cpu.firstUarch = uarch ? static_cast<uint32_t>(uarch->uarch) : 0;
	}
	return cpu;
}

bool HostCpu::RunsLevel(VectorIsa level, const HostCpuReport& cpu)
{
	return static_cast<uint32_t>(level) <= static_cast<uint32_t>(DetectedLevel(cpu));
}

bool HostCpu::HasSlowGather(VectorIsa level, const HostCpuReport& cpu)
{
	if (level != VectorIsa::AVX2)
		return false;
	// Haswell (family 6, models 0x3C, 0x3F, 0x45, 0x46) was the first Intel processor with AVX2 and
	// gathers there are slower than single loads; later Intel processors gather well. Processors
	// of other vendors count as slow.
	if (cpu.coreCount >= 1 && cpu.core0Intel && cpu.uarchCount >= 1)
		return cpu.firstUarch == static_cast<uint32_t>(cpuinfo_uarch_haswell);
	return true;
}

HostCpuFeatures HostCpu::Decide(const HostCpuReport& cpu, const HostEnvironmentLookup& environment, std::string& messages)
{
	HostCpuFeatures features;
	features.vectorIsa = ChooseLevel(cpu, environment, messages);
	features.hasFMA = OverridableFlag(cpu.fma3, environment, "OVERRIDE_FMA", "FMA", "Supported", "Unsupported", messages);
	features.hasBMI2 = OverridableFlag(cpu.bmi1 && cpu.bmi2, environment, "OVERRIDE_BMI2", "BMI2", "Supported", "Unsupported", messages);
	features.hasSlowGather = OverridableFlag(HasSlowGather(features.vectorIsa, cpu), environment, "OVERRIDE_SLOW_GATHER",
		"gather", "Slow", "Fast", messages);
	return features;
}

void DetectHostCpuFeatures()
{
	GetHostCpuFeatures();
}

const HostCpuFeatures& GetHostCpuFeatures()
{
	static const HostCpuFeatures features = DetectOnce();
	return features;
}
