#pragma once

#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"
#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"

#include <cstddef>
#include <cstdint>

// Turns one setup key into the eight-pixel setup-primitive function: straight-line code that
// writes a primitive's lead-in records, eight-pixel steps, sprite depth and fog and flat colour
// into the rasterizer's local data, exactly as the level's reference setup does.
//
// The generated function has the setup-primitive type (Windows x64 convention: vertices in rcx,
// index in rdx, dscan in r8, local in r9), keeps xmm6 to xmm15 and ends with vzeroupper.
// Registers: rax holds the constants table and later the last vertex, r10 the sprite depth, ymm0
// to ymm2 are scratch, ymm3 holds 8.0 and ymm4 to ymm11 the lane multipliers of the lead-in
// records; in the colour part, ymm3 and ymm12 (ymm6 with notest) are scratch as well.
class GSSetupPrimCodeGenerator : public GSNewCodeGenerator
{
public:
	GSSetupPrimCodeGenerator(uint64_t key, void* code, size_t capacity, const HostCpuFeatures& cpu = GetHostCpuFeatures());
	~GSSetupPrimCodeGenerator() override;

	// Emits the whole function at the start of the slot. Called once.
	void Generate();

	// 8.0, then -7 to 7: the multipliers of lane i in lead-in record k are the eight elements
	// from element 8 - k on (i - k).
	static const float LaneStepConstants[16];

private:
	void Depth();
	void Texture();
	void Color();

	// rax = the primitive's last vertex (index[n - 1] of n = 1, 2, 3, 2 for points, lines,
	// triangles and sprites).
	void LoadLastVertex();
	// The multipliers of lead-in record k.
	Ymm Multipliers(int k) const { return Ymm(4 + k); }

	GSDrawScanlineSelector m_sel;
	bool m_enableDepth;
	bool m_enableFog;
	bool m_enableTexture;
	bool m_enableColor;
	int m_records; // lead-in records written: 8, or 1 with notest
};
