/*
 * Checks two decisions made from hand-written inputs: which vector level and processor flags a
 * host gets, and which renderer number follows from the back ends at hand. The processor tests
 * build a report, adjust single fields, pass it on with a map that plays the environment, and
 * compare the chosen features and the message text. One test instead compares the process-wide
 * record with a fresh decision for the real host. The last test installs its own probe, which
 * shares a call counter with the test body, and removes it at the end.
 */
#include "core/GS/GSPreferredRenderer.h"
#include "core/GS/Memory/GSPsmFunctions.h"
#include "core/GS/HostCpuFeatures.h"

#include <cpuinfo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

namespace
{
	// FMA3, BMI1 and BMI2 follow the avx2 argument, so a test that wants them to differ must
	// overwrite them afterwards. The remaining values describe a four-core Intel Skylake, whose
	// gather counts as fast, so hasSlowGather stays 0 until a test changes them or forces it.
	HostCpuReport Cpu(bool avx, bool avx2, bool avx512f)
	{
		HostCpuReport cpu;
		cpu.avx = avx;
		cpu.avx2 = avx2;
		cpu.avx512f = avx512f;
		cpu.fma3 = avx2;
		cpu.bmi1 = avx2;
		cpu.bmi2 = avx2;
		cpu.coreCount = 4;
		cpu.core0Intel = true;
		cpu.uarchCount = 1;
		cpu.firstUarch = cpuinfo_uarch_sky_lake;
		return cpu;
	}

	// Runs the real decision against a map instead of the process environment, which keeps these
	// tests independent of the shell they run in.
	HostCpuFeatures Decide(const HostCpuReport& cpu, const std::map<std::string, std::string>& environment, std::string& messages)
	{
		return HostCpu::Decide(cpu, [&](const char* name) -> const char* {
			const auto it = environment.find(name);
			// An unset name gives a null pointer, while a name set to nothing gives an empty
			// string, so the two cases stay distinct. The pointer belongs to the caller's map.
			return it == environment.end() ? nullptr : it->second.c_str();
		}, messages);
	}
} // namespace

TEST(HostCpuFeatures, DetectionFollowsTheProcessor)
{
	struct Case
	{
		HostCpuReport cpu;
		VectorIsa level;
	};
	const Case cases[] = {
		{Cpu(false, false, false), VectorIsa::SSE4},
		{Cpu(true, false, false), VectorIsa::AVX},
		{Cpu(true, true, false), VectorIsa::AVX2},
		{Cpu(true, true, true), VectorIsa::AVX512F},
		{Cpu(false, true, true), VectorIsa::SSE4}, // nothing above SSE4 without AVX
	};
	for (const Case& c : cases)
	{
		std::string messages;
		EXPECT_EQ(Decide(c.cpu, {}, messages).vectorIsa, c.level);
		EXPECT_EQ(messages, "");
	}

	std::string messages;
	HostCpuReport cpu = Cpu(true, true, false);
	cpu.bmi1 = false; // BMI2 counts only together with BMI1
	// Only BMI1 was cleared and the report still claims BMI2, so the 0 below comes from the
	// pairing rule, while FMA is unaffected.
	const HostCpuFeatures f = Decide(cpu, {}, messages);
	EXPECT_EQ(f.hasFMA, 1);
	EXPECT_EQ(f.hasBMI2, 0);
}

TEST(HostCpuFeatures, OverridesAndTheirMessages)
{
	struct Case
	{
		std::map<std::string, std::string> environment;
		VectorIsa level;
		// Lowering the level leaves these flags alone: an sse4 override still expects FMA and BMI2
		// at 1. In the rows "yes", "Y", "y" and "1" switch a flag on, but "true" switches it off
		// just as "0", "n" and "no" do.
		uint8_t fma, bmi2, slowGather;
		// Compared as a whole, so line order counts: vector level, then gather; FMA, then BMI2,
		// then gather. That is not the sorted order of the map.
		std::string messages;
	};
	// The processor: AVX2 Skylake with FMA and BMI.
	const Case cases[] = {
		{{{"OVERRIDE_VECTOR_ISA", "AVX2"}}, VectorIsa::AVX2, 1, 1, 0, "Vector ISA Override: AVX2\n"},
		{{{"OVERRIDE_VECTOR_ISA", "aVx"}}, VectorIsa::AVX, 1, 1, 0, "Vector ISA Override: AVX\n"},
		{{{"OVERRIDE_VECTOR_ISA", "sse4"}}, VectorIsa::SSE4, 1, 1, 0, "Vector ISA Override: SSE4\n"},
		// Above what this processor runs: lowered to its own level (an AVX-512 host takes it, below).
		{{{"OVERRIDE_VECTOR_ISA", "AVX512F"}}, VectorIsa::AVX2, 1, 1, 0,
			"Vector ISA Override: AVX512F is not supported by this processor, using AVX2\n"},
		// Matches none of the four: ignored silently, detection decides.
		{{{"OVERRIDE_VECTOR_ISA", "avx512"}}, VectorIsa::AVX2, 1, 1, 0, ""},
		{{{"OVERRIDE_VECTOR_ISA", ""}}, VectorIsa::AVX2, 1, 1, 0, ""},
		{{{"OVERRIDE_FMA", "yes"}}, VectorIsa::AVX2, 1, 1, 0, "Processor FMA override: Supported\n"},
		{{{"OVERRIDE_FMA", "true"}}, VectorIsa::AVX2, 0, 1, 0, "Processor FMA override: Unsupported\n"},
		{{{"OVERRIDE_BMI2", "0"}}, VectorIsa::AVX2, 1, 0, 0, "Processor BMI2 override: Unsupported\n"},
		{{{"OVERRIDE_BMI2", "Y"}}, VectorIsa::AVX2, 1, 1, 0, "Processor BMI2 override: Supported\n"},
		{{{"OVERRIDE_SLOW_GATHER", "1"}}, VectorIsa::AVX2, 1, 1, 1, "Processor gather override: Slow\n"},
		// Forced even where no table reads it.
		{{{"OVERRIDE_VECTOR_ISA", "sse4"}, {"OVERRIDE_SLOW_GATHER", "y"}}, VectorIsa::SSE4, 1, 1, 1,
			"Vector ISA Override: SSE4\nProcessor gather override: Slow\n"},
		{{{"OVERRIDE_FMA", "n"}, {"OVERRIDE_BMI2", "n"}, {"OVERRIDE_SLOW_GATHER", "no"}}, VectorIsa::AVX2, 0, 0, 0,
			"Processor FMA override: Unsupported\nProcessor BMI2 override: Unsupported\nProcessor gather override: Fast\n"},
	};
	for (const Case& c : cases)
	{
		std::string messages;
		const HostCpuFeatures f = Decide(Cpu(true, true, false), c.environment, messages);
		SCOPED_TRACE(c.messages);
		EXPECT_EQ(f.vectorIsa, c.level);
		EXPECT_EQ(f.hasFMA, c.fma);
		EXPECT_EQ(f.hasBMI2, c.bmi2);
		EXPECT_EQ(f.hasSlowGather, c.slowGather);
		EXPECT_EQ(messages, c.messages);
	}
}

// Every combination of what a processor reports, with and without each override: the set that
// gets installed never needs an instruction the processor lacks, the level is the highest it runs
// unless an override lowers it, and an override above it is lowered with one line.
TEST(HostCpuFeatures, ChoiceNeverExceedsTheProcessor)
{
	struct Needs
	{
		// The function's address identifies the set, so a filler returned for a level can be
		// looked up in the table below.
		GSPsmFunctionFiller filler;
		bool avx, avx2, fma3, bmi1, bmi2; // the instruction sets the unit is compiled with
	};
	// Row order must match the numeric values of VectorIsa, because a later loop casts the row
	// index to a level.
	const Needs needs[] = {
		{&isa_sse4::FillPsmFunctions, false, false, false, false, false},
		{&isa_avx::FillPsmFunctions, true, false, false, false, false},
		{&isa_avx2::FillPsmFunctions, true, true, true, true, true},
	};
	// Entry 0 means no override. After it, index minus one is the level asked for, so "avx2" at
	// index 3 asks for level 2.
	const char* const overrides[] = {nullptr, "sse4", "avx", "avx2", "avx512f"};

	// Six bits give 64 reports, including mixtures such as AVX2 without AVX.
	for (uint32_t bits = 0; bits < 64; bits++)
	{
		HostCpuReport cpu = Cpu(bits & 1, bits & 2, bits & 4);
		// These three must come after Cpu(), which has already set them from the AVX2 bit.
		cpu.fma3 = bits & 8;
		cpu.bmi1 = bits & 16;
		cpu.bmi2 = bits & 32;
		// AVX-512F also needs everything AVX2 needs. Bits 63 give 3, bits 59 (no AVX-512F) give 2,
		// bits 7 (no FMA3, BMI1 or BMI2) give 1, and bits 62 (no AVX) give 0.
		const uint32_t best = !cpu.avx ? 0 : !(cpu.avx2 && cpu.fma3 && cpu.bmi1 && cpu.bmi2) ? 1 : cpu.avx512f ? 3 : 2;
		for (uint32_t o = 0; o < std::size(overrides); o++)
		{
			SCOPED_TRACE(testing::Message() << "cpu bits " << bits << ", override " << (overrides[o] ? overrides[o] : "none"));
			std::map<std::string, std::string> environment;
			if (overrides[o])
				environment["OVERRIDE_VECTOR_ISA"] = overrides[o];
			std::string messages;
			const HostCpuFeatures f = Decide(cpu, environment, messages);

			// With no override asked equals best, so the "not supported" check expects nothing.
			// With "avx512f" on a level 1 processor asked is 3, the result is 1 and the message
			// must say so.
			const uint32_t asked = overrides[o] ? o - 1 : best;
			EXPECT_EQ(static_cast<uint32_t>(f.vectorIsa), std::min(asked, best));
			EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), overrides[o] ? 1 : 0) << messages;
			EXPECT_EQ(messages.find("not supported") != std::string::npos, asked > best) << messages;

			const GSPsmFunctionFiller filler = GSPsmFunctionFillerFor(f.vectorIsa);
			const Needs* set = nullptr;
			for (const Needs& n : needs)
				if (n.filler == filler)
					set = &n;
			// Has to be an ASSERT, since the next check dereferences the pointer. Level 3 finds
			// the SSE4 row, as AVX512F maps to that filler.
			ASSERT_NE(set, nullptr);
			EXPECT_TRUE((!set->avx || cpu.avx) && (!set->avx2 || cpu.avx2) && (!set->fma3 || cpu.fma3) &&
						(!set->bmi1 || cpu.bmi1) && (!set->bmi2 || cpu.bmi2));
		}

		// The question tests and benchmarks ask before calling a level's code directly.
		for (uint32_t level = 0; level < std::size(needs); level++)
		{
			// The table has rows for levels 0 to 2, so AVX512F is not asked about here.
			const Needs& n = needs[level];
			const bool runs = (!n.avx || cpu.avx) && (!n.avx2 || cpu.avx2) && (!n.fma3 || cpu.fma3) && (!n.bmi1 || cpu.bmi1) &&
			                  (!n.bmi2 || cpu.bmi2);
			EXPECT_EQ(HostCpu::RunsLevel(static_cast<VectorIsa>(level), cpu), runs) << "cpu bits " << bits << ", level " << level;
		}
	}

	// An AVX-512 host takes every override, AVX512F included.
	std::string messages;
	EXPECT_EQ(Decide(Cpu(true, true, true), {{"OVERRIDE_VECTOR_ISA", "AVX512F"}}, messages).vectorIsa, VectorIsa::AVX512F);
	EXPECT_EQ(messages, "Vector ISA Override: AVX512F\n");
}

TEST(HostCpuFeatures, SlowGatherDecision)
{
	struct Case
	{
		const char* what;
		// Passed separately from the report, which stays an AVX2 one in each row; the AVX-512 row
		// therefore tests the level alone.
		VectorIsa level;
		uint32_t cores;
		bool intel;
		uint32_t uarchs;
		uint32_t uarch;
		bool slow;
	};
	// At AVX2 an unknown core count or microarchitecture counts as slow. Below or above AVX2 the
	// answer is false even for processors that are slow at AVX2: Haswell is true at AVX2 and false
	// at SSE4.
	const Case cases[] = {
		{"Intel Skylake", VectorIsa::AVX2, 4, true, 1, cpuinfo_uarch_sky_lake, false},
		{"Intel Haswell", VectorIsa::AVX2, 4, true, 1, cpuinfo_uarch_haswell, true},
		{"Intel Broadwell", VectorIsa::AVX2, 4, true, 1, cpuinfo_uarch_broadwell, false},
		{"AMD Zen 2", VectorIsa::AVX2, 8, false, 1, cpuinfo_uarch_zen2, true},
		{"unknown cores", VectorIsa::AVX2, 0, true, 1, cpuinfo_uarch_sky_lake, true},
		{"no microarchitecture", VectorIsa::AVX2, 4, true, 0, 0, true},
		{"AVX level", VectorIsa::AVX, 8, false, 1, cpuinfo_uarch_zen2, false},
		{"SSE4 level", VectorIsa::SSE4, 4, true, 1, cpuinfo_uarch_haswell, false},
		{"AVX-512 level", VectorIsa::AVX512F, 8, false, 1, cpuinfo_uarch_zen3, false},
	};
	for (const Case& c : cases)
	{
		HostCpuReport cpu = Cpu(true, true, false);
		cpu.coreCount = c.cores;
		cpu.core0Intel = c.intel;
		cpu.uarchCount = c.uarchs;
		cpu.firstUarch = c.uarch;
		EXPECT_EQ(HostCpu::HasSlowGather(c.level, cpu), c.slow) << c.what;
	}

	// Through the whole decision: an AVX2 AMD processor is slow, at AVX it is not asked.
	HostCpuReport amd = Cpu(true, true, false);
	amd.core0Intel = false;
	amd.firstUarch = cpuinfo_uarch_zen2;
	std::string messages;
	EXPECT_EQ(Decide(amd, {}, messages).hasSlowGather, 1);
	// The 0 shows that gather is judged by the level left after the override, not by the best
	// level of the processor.
	EXPECT_EQ(Decide(amd, {{"OVERRIDE_VECTOR_ISA", "avx"}}, messages).hasSlowGather, 0);
}

TEST(HostCpuFeatures, ProcessRecordIsTheDecisionForThisHost)
{
	// This process's environment carries no overrides in the test run.
	std::string messages;
	const HostCpuFeatures expected = HostCpu::Decide(HostCpu::Query(), [](const char* name) { return std::getenv(name); }, messages);
	const HostCpuFeatures& actual = GetHostCpuFeatures();
	EXPECT_EQ(actual.vectorIsa, expected.vectorIsa);
	EXPECT_EQ(actual.hasFMA, expected.hasFMA);
	EXPECT_EQ(actual.hasBMI2, expected.hasBMI2);
	EXPECT_EQ(actual.hasSlowGather, expected.hasSlowGather);
	// Same address on a second call: callers share one record rather than getting copies.
	EXPECT_EQ(&GetHostCpuFeatures(), &actual);
}

TEST(HostCpuFeatures, LevelChoosesTheFunctionSet)
{
	EXPECT_EQ(GSPsmFunctionFillerFor(VectorIsa::SSE4), &isa_sse4::FillPsmFunctions);
	EXPECT_EQ(GSPsmFunctionFillerFor(VectorIsa::AVX), &isa_avx::FillPsmFunctions);
	EXPECT_EQ(GSPsmFunctionFillerFor(VectorIsa::AVX2), &isa_avx2::FillPsmFunctions);
	// AVX-512F hosts run the SSE4 set.
	EXPECT_EQ(GSPsmFunctionFillerFor(VectorIsa::AVX512F), &isa_sse4::FillPsmFunctions);
	// A number outside the four levels falls back to the SSE4 set, which has no needs in the table
	// above.
	EXPECT_EQ(GSPsmFunctionFillerFor(static_cast<VectorIsa>(7)), &isa_sse4::FillPsmFunctions);
}

// Every level's unit is in the program and was compiled for its own instruction set. The build
// machine runs all three.
TEST(HostCpuFeatures, EachSetIsCompiledForItsLevel)
{
	EXPECT_EQ(isa_sse4::CompiledVectorIsa(), VectorIsa::SSE4);
	EXPECT_EQ(isa_avx::CompiledVectorIsa(), VectorIsa::AVX);
	EXPECT_EQ(isa_avx2::CompiledVectorIsa(), VectorIsa::AVX2);
}

TEST(GSPreferredRenderer, ChoiceByWhatIsBuiltAndFound)
{
	// vulkan built/found, opengl built/found, hardware renderer, software renderer -> type
	struct Case
	{
		GSBackendAvailability available;
		int8_t expected;
	};
	// The rows fix an order of preference. Vulkan built and found with a hardware renderer gives
	// 14; failing that, OpenGL on the same terms gives 12; failing that, a software renderer gives
	// 13; otherwise 11. Built but not found counts as absent, as in the second row.
	const Case cases[] = {
		{{true, true, true, true, true, true}, 14},
		{{true, false, true, true, true, true}, 12},
		{{false, true, true, true, true, true}, 12},
		{{true, true, true, true, false, true}, 13},
		{{true, true, false, false, true, false}, 14},
		{{false, false, true, false, true, true}, 13},
		{{false, false, false, false, true, false}, 11},
		{{true, true, true, true, false, false}, 11},
		{{}, 11},
	};
	for (const Case& c : cases)
	{
		const GSBackendAvailability& a = c.available;
		EXPECT_EQ(GSChoosePreferredRenderer(a), c.expected)
			<< "vulkan " << a.vulkanBuilt << a.vulkanFound << " opengl " << a.openglBuilt << a.openglFound << " hw "
			<< a.hardwareRendererBuilt << " sw " << a.softwareRendererBuilt;
	}
}

namespace
{
	// Kept outside the test because the probe is a plain function without arguments and could not
	// reach a local counter.
	int s_probeCalls = 0;
	// Sets only the OpenGL and hardware renderer fields and leaves the rest to the type's
	// defaults. Vulkan must not end up both built and found, or the expected answer would change.
	GSBackendAvailability CountingProbe()
	{
		s_probeCalls++;
		GSBackendAvailability a;
		a.openglBuilt = a.openglFound = a.hardwareRendererBuilt = true;
		return a;
	}
} // namespace

TEST(GSPreferredRenderer, ProbesOnceAndKeepsTheAnswer)
{
	// Starts from zero so that the test also holds when repeated within one process.
	s_probeCalls = 0;
	GSSetBackendProbeForTest(&CountingProbe);
	EXPECT_EQ(GSPreferredRendererType(), GSRendererTypeNumber::OpenGL);
	EXPECT_EQ(s_probeCalls, 1);
	EXPECT_EQ(GSPreferredRendererType(), GSRendererTypeNumber::OpenGL);
	EXPECT_TRUE(GSBackends().openglFound);
	// Still 1 after a second question and a call to GSBackends(), so both functions draw on the
	// same kept answer.
	EXPECT_EQ(s_probeCalls, 1);
	// Removes the probe so that later tests do not get its made-up answer. The checks above are
	// EXPECTs, so this line is reached even when one of them fails.
	GSSetBackendProbeForTest(nullptr);
}
