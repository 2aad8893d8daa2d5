#pragma once

#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"
#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"

#include <cstddef>
#include <cstdint>

// Turns one setup key into the setup-primitive function of a step width: straight-line code that
// writes a primitive's lead-in records, steps, sprite depth and fog and flat colour into the
// rasterizer's local data, exactly as the level's reference setup does. Eight pixels per step in
// 256-bit registers (eight lead-in records), or four in 128-bit registers (four records, lanes 0
// to 3 of each field; legacy SSE encodings without AVX, VEX encodings with it).
//
// The generated function has the setup-primitive type (Windows x64 convention: vertices in rcx,
// index in rdx, dscan in r8, local in r9), keeps xmm6 to xmm15 and ends with vzeroupper (unless it
// is four-pixel code without AVX). Registers: rax holds the constants table and later the last
// vertex, r10 the sprite depth, vector 0 to 2 are scratch, 3 holds the step width and 4 up the
// lane multipliers of the lead-in records; in the colour part, 3 and one more (12, or 8 in
// four-pixel code, 6 with notest) are scratch as well.
class GSSetupPrimCodeGenerator : public GSNewCodeGenerator
{
public:
	// stepPixels: 8 (AVX2 code) or 4.
	GSSetupPrimCodeGenerator(uint64_t key, void* code, size_t capacity, const HostCpuFeatures& cpu = GetHostCpuFeatures(),
		int stepPixels = 8);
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
	// The vector register of index i at the step's width.
	Xmm Vec(int i) const { return m_wide ? Xmm(Ymm(i)) : Xmm(i); }
	// The multipliers of lead-in record k.
	Xmm Multipliers(int k) const { return Vec(4 + k); }
	// Every lane of d from its low lane.
	void BroadcastLowFloat(const Xmm& d);
	// Both halves of d from 16 bytes at m (d itself in four-pixel code).
	void Load128(const Xmm& d, const Address& m);
	// d = the float lanes of s the shuffle selects, in each half.
	void ShuffleFloats(const Xmm& d, const Xmm& s, uint8_t shuffle);

	GSDrawScanlineSelector m_sel;
	bool m_enableDepth;
	bool m_enableFog;
	bool m_enableTexture;
	bool m_enableColor;
	int m_step; // pixels per step: 8 or 4
	bool m_wide; // 256-bit registers
	int m_records; // lead-in records written: one per lead-in skip, or 1 with notest
};
