#pragma once

#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSXbyak.h"

#include <cstddef>
#include <cstdint>

// Turns one draw-scanline selector into the function that shades a span for it, written into a
// caller-supplied slot of the code region (user-buffer mode: no allocation, no growth, no change
// of page protection). Generate is called once per object.
class GSDrawScanlineCodeGenerator : public Xbyak::CodeGenerator
{
public:
	GSDrawScanlineCodeGenerator(VectorIsa level, GSDrawScanlineFunction reference, uint64_t selector, void* code, size_t capacity);
	~GSDrawScanlineCodeGenerator() override;

	void Generate();

private:
	// The whole function is a tail jump to the level's reference scanline, which has the same
	// arguments and returns to the caller itself.
	void EmitReferenceRoute();

	VectorIsa m_level;
	GSDrawScanlineFunction m_reference;
	GSDrawScanlineSelector m_sel;
};
