#pragma once

#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSXbyak.h"

#include <cstddef>
#include <cstdint>

// Turns one setup key into the function that prepares a primitive's start offsets and steps,
// written into a caller-supplied slot of the code region. Generate is called once per object.
class GSSetupPrimCodeGenerator : public Xbyak::CodeGenerator
{
public:
	GSSetupPrimCodeGenerator(VectorIsa level, GSSetupPrimFunction reference, uint64_t key, void* code, size_t capacity);
	~GSSetupPrimCodeGenerator() override;

	void Generate();

private:
	VectorIsa m_level;
	GSSetupPrimFunction m_reference;
	GSDrawScanlineSelector m_sel;
};
