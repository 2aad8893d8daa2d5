#include "core/GS/Renderers/SW/GSCodeGenerators.h"

#include "core/GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "core/GS/Renderers/SW/GSPerfMap.h"
#include "core/GS/Renderers/SW/GSReferenceScanlineList.h"
#include "core/GS/Renderers/SW/GSSetupPrimCodeGenerator.h"

#include <algorithm>
#include <atomic>

namespace
{
	std::atomic<bool> s_referenceRouteForTest{false};
	std::atomic<const HostCpuFeatures*> s_featuresForTest{nullptr};

	bool GeneratedBodies()
	{
		return !s_referenceRouteForTest.load(std::memory_order_relaxed);
	}

	// The AVX2 level steps eight pixels, the others four.
	int StepPixels(VectorIsa level)
	{
		return level == VectorIsa::AVX2 ? 8 : 4;
	}

	// Runs one generator on a slot: the bytes it wrote, unless an instruction was refused, a label
	// could not be reached or the slot was too small.
	template <typename Generator>
	GSCodeGenerateResult Run(Generator& gen)
	{
		gen.Generate();
		if (gen.Failed())
			return GSCodeGenerateResult::Failed();
		gen.ready();
		if (gen.Failed())
			return GSCodeGenerateResult::Failed();
		return GSCodeGenerateResult::Generated(gen.getSize());
	}

	// The whole function is a tail jump to target, which has the same arguments and returns to the
	// caller itself.
	GSCodeGenerateResult TailJump(const void* target, bool debugBreak, uint8_t* code, size_t capacity)
	{
		GSNewCodeGenerator gen(code, capacity);
		if (debugBreak)
			gen.int3();
		GSEmitTailJump(gen, target);
		gen.ready();
		return gen.Failed() ? GSCodeGenerateResult::Failed() : GSCodeGenerateResult::Generated(gen.getSize());
	}
} // namespace

void GSEmitTailJump(Xbyak::CodeGenerator& gen, const void* target)
{
	constexpr int64_t JmpRel32Size = 5;
	const int64_t displacement =
		reinterpret_cast<intptr_t>(target) - (reinterpret_cast<intptr_t>(gen.getCurr()) + JmpRel32Size);
	if (displacement >= INT32_MIN && displacement <= INT32_MAX)
	{
		gen.jmp(target, Xbyak::CodeGenerator::T_NEAR);
	}
	else
	{
		gen.mov(gen.rax, reinterpret_cast<size_t>(target));
		gen.jmp(gen.rax);
	}
}

HostCpuFeatures GSCodeGenerators::FeaturesFor(VectorIsa level)
{
	// The four-pixel levels run where the AVX2 one does not: on older processors, on AVX-512
	// processors and when the environment lowers the level. They take the record as it is; their
	// code uses AVX where the record has it.
	const HostCpuFeatures* forTest = s_featuresForTest.load(std::memory_order_relaxed);
	HostCpuFeatures cpu = forTest ? *forTest : GetHostCpuFeatures();
	if (level == VectorIsa::AVX2)
		cpu.vectorIsa = static_cast<VectorIsa>(std::min(static_cast<uint32_t>(cpu.vectorIsa), static_cast<uint32_t>(level)));
	return cpu;
}

GSCodeGenerateResult GSCodeGenerators::DrawScanline(VectorIsa level, const HostCpuFeatures& cpu, GSDrawScanlineFunction reference,
	uint64_t selector, uint8_t* code, size_t capacity)
{
	Xbyak::ClearError();
	GSCodeGenerateResult result;
	if (GeneratedBodies())
	{
		GSDrawScanlineCodeGenerator gen(selector, reference, code, capacity, cpu, StepPixels(level));
		result = Run(gen);
		// A whole function, not the route's jump: name it for the profiler.
		if (result.outcome == GSCodeGenerateResult::Outcome::Generated && !gen.IsReferenceRoute())
			GSPerfMap::Register(code, result.size, "GSDrawScanline_", selector);
	}
	else
	{
		GSDrawScanlineSelector sel;
		sel.key = selector;
		// Asked for every selector, so that the list learns each one.
		GSReferenceScanlineList::UsesReference(selector);
		result = TailJump(reinterpret_cast<const void*>(reference), sel.debug_break, code, capacity);
	}
	Xbyak::ClearError();
	return result;
}

GSCodeGenerateResult GSCodeGenerators::SetupPrim(VectorIsa level, const HostCpuFeatures& cpu, GSSetupPrimFunction reference,
	uint64_t key, uint8_t* code, size_t capacity)
{
	Xbyak::ClearError();
	GSCodeGenerateResult result;
	if (GeneratedBodies())
	{
		GSSetupPrimCodeGenerator gen(key, code, capacity, cpu, StepPixels(level));
		result = Run(gen);
	}
	else
	{
		result = TailJump(reinterpret_cast<const void*>(reference), false, code, capacity);
	}
	Xbyak::ClearError();
	return result;
}

void GSCodeGenerators::SetReferenceRouteForTest(bool on)
{
	s_referenceRouteForTest.store(on, std::memory_order_relaxed);
}

void GSCodeGenerators::SetFeaturesForTest(const HostCpuFeatures* cpu)
{
	s_featuresForTest.store(cpu, std::memory_order_relaxed);
}
