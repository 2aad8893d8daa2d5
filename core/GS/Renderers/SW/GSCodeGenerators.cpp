#include "core/GS/Renderers/SW/GSCodeGenerators.h"

#include "core/GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "core/GS/Renderers/SW/GSSetupPrimCodeGenerator.h"

namespace
{
	// Runs one generator; the bytes it wrote, or 0 when the assembler reported an error (the slot
	// was too small, a label could not be reached, ...).
	template <typename Generator>
	size_t Run(Generator& gen)
	{
		gen.Generate();
		if (Xbyak::GetError() != 0)
			return 0;
		gen.ready();
		return Xbyak::GetError() == 0 ? gen.getSize() : 0;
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

size_t GSCodeGenerators::DrawScanline(VectorIsa level, GSDrawScanlineFunction reference, uint64_t selector, uint8_t* code,
	size_t capacity)
{
	Xbyak::ClearError();
	GSDrawScanlineCodeGenerator gen(level, reference, selector, code, capacity);
	const size_t size = Run(gen);
	Xbyak::ClearError();
	return size;
}

size_t GSCodeGenerators::SetupPrim(VectorIsa level, GSSetupPrimFunction reference, uint64_t key, uint8_t* code, size_t capacity)
{
	Xbyak::ClearError();
	GSSetupPrimCodeGenerator gen(level, reference, key, code, capacity);
	const size_t size = Run(gen);
	Xbyak::ClearError();
	return size;
}
