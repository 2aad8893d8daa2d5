#include "core/GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include "core/GS/Renderers/SW/GSReferenceScanlineList.h"

GSDrawScanlineCodeGenerator::GSDrawScanlineCodeGenerator(VectorIsa level, GSDrawScanlineFunction reference, uint64_t selector,
	void* code, size_t capacity)
	: Xbyak::CodeGenerator(capacity, code)
	, m_level(level)
	, m_reference(reference)
{
	m_sel.key = selector;
}

GSDrawScanlineCodeGenerator::~GSDrawScanlineCodeGenerator() = default;

void GSDrawScanlineCodeGenerator::Generate()
{
	if (m_sel.debug_break)
		int3();

	// Asked first for every selector, so that the list learns each one. The vector bodies of the
	// levels take over from the reference route for the selectors it does not mark; until they
	// exist, every selector takes the route.
	GSReferenceScanlineList::UsesReference(m_sel.key);
	EmitReferenceRoute();
}

void GSDrawScanlineCodeGenerator::EmitReferenceRoute()
{
	GSEmitTailJump(*this, reinterpret_cast<const void*>(m_reference));
}
