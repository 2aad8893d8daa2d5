#pragma once

#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"
#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"

#include <cstddef>
#include <cstdint>

// The read-only constants the generated scanline functions address through r14.
struct alignas(64) GSDrawScanlineConstants
{
	// Eight 0x00, eight 0xFF, eight 0x00: the eight bytes at 16 - skip reject the first skip lanes,
	// the eight at k (0 to 7) the last k lanes, once sign-extended to 32-bit lanes.
	uint8_t test_masks[24];
	// The polynomial of the level-of-detail logarithm: 0.204446, -1.0491306, 2.2833028, 1.0.
	float lod_coefficients[4];
	// -(2^31 + 0.5 - 2^-21): added before a rounding conversion it gives the truncated depth minus
	// 2^31 for the whole unsigned 32-bit range.
	double depth_overflow_bias;
	// The four-pixel functions' whole-lane masks: lead_masks[skip] rejects the first skip lanes,
	// tail_masks[missing] the last missing lanes.
	alignas(16) uint32_t lead_masks[4][4];
	alignas(16) uint32_t tail_masks[4][4];

	static const GSDrawScanlineConstants Table;
};

// Turns one draw-scanline selector into the function that shades a span for it, eight pixels per
// step in 256-bit registers (the AVX2 level) or four in 128-bit registers (the SSE4 and AVX
// levels: legacy SSE encodings without AVX, VEX encodings with it), with the pixels the level's
// reference scanline gives (GSDrawScanlineReference.cpp). The function has the draw-scanline
// type: pixels in ecx, left in edx, top in r8d, scan in r9 and the local data as the fifth
// argument on the stack, under the Windows x64 convention; it keeps the callee-saved registers
// (rbx, rsi, rdi, r12 to r14, rbp and r15 where it uses them, and those of xmm6 to xmm15 it
// writes are saved by its frame) and ends with vzeroupper, except four-pixel code without AVX.
//
// Fixed register roles while a group of pixels is shaded: ecx pixels still to do after the group,
// edx the lead-in record's address and later the pixel-write bits, r8 the depth address, r9 the
// local memory, rbx the frame address, rsi the row entry and rdi the column entry of the group,
// r10 the local data, r11 the palette, r12 the globals, r13 the texture base (the level table when
// mipmapped; rbx then holds a fixed level's base while the texture is sampled, or in four-pixel
// code with a level per lane rbx, rdx, rbp and r15 the four lanes' bases), r14 the constants;
// vectors: 15 test mask, 7 and 8 depth (doubles of the step's first and second half of pixels, 8
// the integer depth with zequal), 9 fog, 10 to 12 s, t, q, 13 and 14 the vertex colour (rb, ga),
// 5 and 6 the working colour, 3 and 4 the frame and depth write masks, 2 the destination, 0 and 1
// scratch. The stages address the vector roles through register objects of the step's width, so
// that the same stages emit eight-pixel and four-pixel code; the few steps that differ by width
// (test masks, group reads and writes, depth conversion, broadcasts, per-lane shifts and gathers,
// which four-pixel code does lane by lane) are emitters of their own. Texture sampling uses
// registers 0 to 6 and frame slots for the values it keeps between fetches.
class GSDrawScanlineCodeGenerator : public GSNewCodeGenerator
{
public:
	// reference: the level's reference scanline (for this selector: the edge entry when the
	// selector has edge set), the whole function of a selector that the USE_C_DRAW_SCANLINE list
	// marks. stepPixels: 8 (AVX2 code) or 4.
	GSDrawScanlineCodeGenerator(uint64_t selector, GSDrawScanlineFunction reference, void* code, size_t capacity,
		const HostCpuFeatures& cpu = GetHostCpuFeatures(), int stepPixels = 8);
	~GSDrawScanlineCodeGenerator() override;

	// Emits the whole function at the start of the slot. Called once.
	void Generate();

	// After Generate: whether the function is only the jump to the reference scanline.
	bool IsReferenceRoute() const { return m_referenceRoute; }

private:
	void EmitPrologue();
	void EmitEpilogue();
	// Whether the frame keeps vector register index (6 to 15) for the caller: whether the
	// function writes it.
	bool SavesVector(int index) const;
	void EmitSpanSetup();
	void EmitDepthTest(const Xmm& a, const Xmm& b);
	// The texel colour of the group into the working colour (rb, ga): coordinates, level of
	// detail, fetch and filter.
	void EmitTextureSample();
	// u and v (16.16) moved back by half a texel; t is destroyed.
	void EmitHalfTexelBack(const Xmm& u, const Xmm& v, const Xmm& t);
	// Each lane's level and blend fraction into their frame slots.
	void EmitLevelOfDetail();
	// The base of the level (next: of the one after it): rbx with lcm, else each lane's in the frame.
	void EmitLevelBase(bool next);
	// One level's texels for u in register 0 and v in register 1 (16.16, half-texel offset
	// applied) into rb and ga; registers 0 to 4 are destroyed.
	void EmitSampleLevel();
	// Wraps the packed words [u0..u3, v0..v3] of each half of c by the level's bounds and the
	// wrap mask; t0 and t1 are destroyed.
	void EmitWrap(const Xmm& c, const Xmm& t0, const Xmm& t1);
	// index = u + (v << pitch) per lane from the wrapped packed words of uv; u is destroyed.
	void EmitTexelIndex(const Xmm& index, const Xmm& uv, const Xmm& u);
	// dst = the texels (palette colours with tlu) at the lanes' indices; mask is destroyed, and
	// index too unless a gather fetches them.
	void EmitTexelFetch(const Xmm& dst, const Xmm& index, const Xmm& mask);
	// b = a + ((b - a) x weight >> 4) in 16-bit words; into a instead with intoA (b destroyed).
	void EmitLerp(const Xmm& b, const Xmm& a, const Address& weight, bool intoA = false);
	// One row of a bilinear sample. rb and rbLeft may reuse the index and mask registers, which
	// are free once both texels are fetched.
	struct BilinearRow
	{
		const Xmm& left;
		const Xmm& leftIndex;
		const Xmm& right;
		const Xmm& rightIndex;
		const Xmm& fetchMask;
		const Xmm& rb;
		const Xmm& rbLeft;
		const Xmm& lowBytes;
	};
	void EmitBilinearRow(const BilinearRow& row, const Address& weight);
	// A row's two texel sets blended across u: rb ends in rb, ga in right; left and rbLeft are
	// destroyed. lowBytes holds 0x00FF in every word.
	void EmitRowLerp(const Xmm& left, const Xmm& right, const Xmm& rb, const Xmm& rbLeft, const Xmm& lowBytes,
		const Address& weight);
	// Four-pixel bilinear sampling reads each lane's texel pairs whole where nothing wraps between them.
	bool PairedTexelFetch() const;
	// The texture base of a lane in four-pixel code.
	Reg64 TexelBase(int lane) const;
	// Words clamped to 0 .. 255; t is destroyed.
	void EmitClamp8(const Xmm& v, const Xmm& t);
	void EmitAlphaFunction();
	void EmitMaskLoad();
	void EmitAlphaTest();
	void EmitColorFunction();
	void EmitFog();
	void EmitFrameRead();
	void EmitDestinationAlphaTest();
	void EmitWriteMask();
	void EmitDepthWrite();
	void EmitAlphaBlend();
	// One of rb and ga through the blend equation: c is the source colour on entry (cs a copy of
	// it where the equation needs one), cd the destination; the factor is built in the test-mask
	// register by the first channel and reused by the second.
	void EmitBlendChannel(const Xmm& c, const Xmm& cd, const Xmm& cs, bool first);
	void EmitFrameWrite();
	void EmitStep();

	// Width-dependent emitters.
	void EmitTestMaskLoad();
	// dst = the eight 32-bit pixels of the group at [r9 + address * 2]; temp is destroyed.
	void EmitPixelRead(const Xmm& dst, const Xmm& temp, const Reg64& address);
	// Stores the group's pixels of src (destroyed) in format psm: with fast, as 8-byte pairs.
	// Unless notest, only the pixels (pairs) whose write bits in edx are set, shifted by 8 for
	// depth.
	void EmitPixelWrite(const Xmm& src, const Reg64& address, bool fast, uint32_t psm, bool depth);
	// direct: address is the pixel's byte address (32-bit pixels only).
	void EmitOnePixelWrite(const Xmm& half, const Reg64& address, int pixel, int lane, uint32_t psm, bool direct = false);
	// Whether the frame write stores each 32-bit pixel, those not written into the discard slot.
	bool DiscardsFramePixels() const;
	// Four-pixel code sampling a level per lane keeps each lane's level buffer in a register of
	// its own (LaneBase; rbp and r15 are then saved too).
	bool LaneBaseRegisters() const;
	Reg64 LaneBase(int lane) const;
	// Both 128-bit halves of d from m (16 bytes, any alignment in four-pixel code).
	void EmitBroadcast128(const Xmm& d, const Address& m);
	// Every lane of d from one 32-bit, 16-bit or double element (a word from the low half
	// of the 32 bits at m); d itself as the source for a register.
	void EmitBroadcastDword(const Xmm& d, const Address& m);
	void EmitBroadcastDwordFromLow(const Xmm& d);
	void EmitBroadcastWord(const Xmm& d, const Address& m);
	void EmitBroadcastDouble(const Xmm& d, const Address& m);
	// d = the float lanes of s selected by the shuffle (both halves alike).
	void EmitShuffleFloats(const Xmm& d, const Xmm& s, uint8_t shuffle);
	// d's low half from lo and its high half from hi's low half: two 64-bit halves in four-pixel
	// code, two 128-bit halves in eight-pixel code.
	void EmitJoinHalves(const Xmm& d, const Xmm& hi);
	// c keeps its words where the mask words are clear and takes t's elsewhere; t and mask may be
	// destroyed.
	void EmitBlendWords(const Xmm& c, const Xmm& t, const Xmm& mask);
	// Four-pixel code without per-lane shifts: u and v (16.16) shifted right (arithmetic) by each
	// lane's level in the level slot, and the level's bounds (the 16-bit uv_min and uv_max, logical
	// shifts) into their frame slots; registers 2 to 4 and 6 are destroyed.
	void EmitLaneLevelShifts(const Xmm& u, const Xmm& v);
	// Whether the level of detail is evaluated with fused multiply-adds: only with AVX, as the
	// references decide.
	bool Fuse() const { return useFMA && useAVX; }

	// The tail jump of the USE_C_DRAW_SCANLINE route.
	void EmitReferenceRoute();

	// Whether the alpha test can change what is written (the reference's rule).
	bool AlphaTestRuns() const;

	// The vector register of index i at the step's width, and its low 128 bits.
	Xmm Vec(int i) const { return m_wide ? Xmm(Ymm(i)) : Xmm(i); }
	static Xmm Low(const Xmm& v) { return Xmm(v.getIdx()); }
	static Ymm Wide(const Xmm& v) { return Ymm(v.getIdx()); }

	GSDrawScanlineSelector m_sel;
	GSDrawScanlineFunction m_reference;
	int m_step; // pixels per step: 8 or 4
	bool m_wide; // eight pixels in 256-bit registers
	bool m_mipmap;
	bool m_referenceRoute = false;

	// Vector roles.
	const Xmm m_temp0, m_temp1, m_destination, m_frameMask, m_depthMask, m_rb, m_ga, m_depthLow, m_depthHigh, m_fog, m_s,
		m_t, m_q, m_vertexRb, m_vertexGa, m_testMask;
};
