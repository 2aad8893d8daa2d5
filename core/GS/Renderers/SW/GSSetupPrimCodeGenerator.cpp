#include "core/GS/Renderers/SW/GSSetupPrimCodeGenerator.h"

GSSetupPrimCodeGenerator::GSSetupPrimCodeGenerator(VectorIsa level, GSSetupPrimFunction reference, uint64_t key, void* code,
	size_t capacity)
	: Xbyak::CodeGenerator(capacity, code)
	, m_level(level)
	, m_reference(reference)
{
	m_sel.key = key;
}

GSSetupPrimCodeGenerator::~GSSetupPrimCodeGenerator() = default;

void GSSetupPrimCodeGenerator::Generate()
{
	// Until the vector bodies of the levels exist, the function is a tail jump to the level's
	// reference setup, which writes exactly what they will write.
	GSEmitTailJump(*this, reinterpret_cast<const void*>(m_reference));
}
