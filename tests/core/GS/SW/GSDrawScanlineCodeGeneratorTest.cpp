// The eight-pixel draw-scanline generator: the worked cases of the span walk and of the
// untextured stages (each through the reference and the generated function), the route of the
// USE_C_DRAW_SCANLINE list, generation as a pure function of its inputs, failed generations that
// fall back to the reference, and both placements of the constants table.
#include "AssertionCapture.h"
#include "Disasm.h"
#include "GSGeneratedLevel.h"
#include "GSRasterizerTestUtil.h"
#include "GSScanlineHarness.h"
#include "GSTestMemory.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/SW/GSCodeBuffer.h"
#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "core/GS/Renderers/SW/GSFunctionMap.h"
#include "core/GS/Renderers/SW/GSPerfMap.h"
#include "core/GS/Renderers/SW/GSReferenceScanlineList.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// The Scene constructor fills memory with the byte 0x5A, so a 32-bit unit that no span and no
	// Set call wrote reads back as this value. The two constants must change together.
	constexpr uint32_t Untouched = 0x5A5A5A5A;

	// The memories of the scenes, made once: first touches of 4 MB cost more than the draws.
	struct SceneMemories
	{
		// before holds the image a case prepares and Run copies it into the other two, so both
		// routes start from the same bytes. Scenes share these buffers one after another and keep
		// only pointers, so the object must outlive each Scene made from it.
		GSScanlineMemory before, viaReference, viaGenerated;
	};

	// One primitive's spans over a small frame and depth buffer, run through the AVX2 reference
	// and the generated function from the same memory; the checks read the generated result.
	class Scene
	{
	public:
		Scene(SceneMemories& memories, uint32_t prim, uint32_t framePsm = GSPsm::C_32, uint32_t depthPsm = GSPsm::Z_32)
			: m_before(&memories.before)
			, m_viaReference(&memories.viaReference)
			, m_viaGenerated(&memories.viaGenerated)
		{
			m_draw.globals = std::make_unique<GSScanlineGlobals>();
			// The whole structure starts as zero, so a selector field or pointer that a case
			// doesn't set reads as 0 or null unless the lines below fill it in.
			std::memset(static_cast<void*>(m_draw.globals.get()), 0, sizeof(GSScanlineGlobals));
			m_draw.FRAME.PSM = framePsm;
			m_draw.FRAME.FBP = 0;
			m_draw.FRAME.FBW = 1;
			m_draw.ZBUF.PSM = depthPsm;
			// The depth buffer starts sixteen pages after the frame, so the few short rows a case
			// draws at a buffer width of 64 pixels can't run into it.
			m_draw.ZBUF.ZBP = 16;
			// Build reads the formats and base pages set above, so it must come after them. The
			// row and column tables handed to the globals belong to this object, and m_draw keeps
			// it alive for the whole run.
			m_draw.offsets = GSFrameDepthOffsets::Build(m_draw.FRAME, m_draw.ZBUF);
			GSScanlineGlobals& g = *m_draw.globals;
			g.pixel_rows = m_draw.offsets->rows;
			g.pixel_columns = m_draw.offsets->columns;
			g.selector = GSDrawScanlineSelector::Initial(prim);
			// The masks depend on the format class and not only on the mask value 0. A case must
			// therefore choose its formats through the constructor: changing PSM later would leave
			// the masks and the offsets describing the old format.
			g.frame_mask = GSScanlineGlobals::FrameMaskFor(0, FrameClass());
			g.depth_mask = GSScanlineGlobals::DepthMaskFor(0, DepthClass());
			// The fill is repeated for each scene because the memory is shared and still holds the
			// pixels that the previous case stored with SetFrame or SetDepth.
			std::memset(m_before->data(), 0x5A, 4 * 1024 * 1024);
		}

		GSDrawScanlineSelector& sel() { return m_draw.globals->selector; }
		GSScanlineGlobals& g() { return *m_draw.globals; }
		uint32_t FrameClass() const { return GSPsmInfoFor(m_draw.FRAME.PSM).formatClass; }
		uint32_t DepthClass() const { return GSPsmInfoFor(m_draw.ZBUF.PSM).formatClass; }

		// The frame is written (a colour of 8-bit channels, stored x 128).
		void Frame(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
		{
			// Without a call to Frame, fwrite stays 0 and the scene writes depth only, as the
			// zoverflow case does. A channel of 40 is stored as 40 x 128 = 5120, and 255 gives
			// 32640, which still fits a signed 16-bit lane.
			sel().fwrite = 1;
			sel().fpsm = FrameClass();
			const uint32_t c[4] = {r, g, b, a};
			for (int i = 0; i < 4; i++)
				vertex.c[i] = static_cast<float>(c[i] * 128);
		}
		// Depth is written and, with a method other than Always, tested.
		void Depth(double z, uint32_t method = GSDepthTestMethod::Always)
		{
			sel().zw = 1;
			sel().zpsm = DepthClass();
			// ztest says whether a comparison is made at all and ztst which one. Passing Always
			// thus yields a scene that writes depth without testing it.
			sel().ztest = method != GSDepthTestMethod::Always;
			sel().ztst = method;
			vertex.SetDepth(z);
		}
		void Blend(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
		{
			sel().abe = 1;
			sel().blend_a = a;
			sel().blend_b = b;
			sel().blend_c = c;
			sel().blend_d = d;
			// A blend may use the stored pixel, so reading the frame is switched on here. Cases
			// whose formula doesn't use the destination clear rfb again, and must do so after this
			// call.
			sel().rfb = 1;
		}

		// A span; tweak changes its start values (vertex otherwise).
		void Span(int pixels, int left, int top, std::function<void(GSVertexSW&)> tweak = {})
		{
			// Only the request is recorded. Run builds the span from vertex later, so changes made
			// to vertex after this call still count, and tweak must not capture references to
			// locals of the setup function.
			m_spans.push_back({pixels, left, top, std::move(tweak)});
		}

		// An 8 x 8 texture at every level (rows of 8 texels), texel(level, u, v) each, sampled through
		// function tfx at the coordinates of vertex.t (16.16 with fst); 8-bit indices into a palette
		// of 255 - i in every channel with palettized.
		void Texture(uint32_t tfx, bool tcc, const std::function<uint32_t(int, int, int)>& texel, bool palettized = false,
			GIFRegCLAMP CLAMP = {})
		{
			sel().tfx = tfx;
			sel().tcc = tcc;
			// Texture selects 16.16 coordinates and Mipmap switches back to division by q, so
			// Mipmap has to be called after Texture. A case that wants fst together with levels
			// sets it once more after both.
			sel().fst = 1;
			sel().tlu = palettized;
			sel().tw = 0;
			sel().wms = CLAMP.WMS;
			sel().wmt = CLAMP.WMT;
			GIFRegTEX0 TEX0{};
			TEX0.TW = 3;
			TEX0.TH = 3;
			// TW and TH of 3 mean a size of 2^3 = 8 texels, from which the repeat masks and clamp
			// limits are derived. They agree with the 8 x 8 buffers filled below.
			g().SetWrapBounds(TEX0, CLAMP);
			const size_t texelBytes = palettized ? 1 : 4;
			// Each level gets a full 8 x 8 image although its coordinates shrink with the level.
			// Storing the level in the texel lets a check tell which level was read.
			for (int level = 0; level < 7; level++)
			{
				// The buffer has exactly the size of the level, 256 bytes for 32-bit texels or 64
				// for indices, so a read beyond the last texel leaves it instead of hitting spare
				// space.
				auto buffer = std::make_unique<GuardedBuffer>(64 * texelBytes);
				for (int v = 0; v < 8; v++)
				{
					for (int u = 0; u < 8; u++)
					{
						const uint32_t t = texel(level, u, v);
						// Only the low texelBytes bytes are copied. On this little-endian
						// processor a palettized texel keeps its low 8 bits, which are the index.
						std::memcpy(buffer->data() + (v * 8 + u) * texelBytes, &t, texelBytes);
					}
				}
				g().texture_levels[level] = buffer->data();
				// Moving the pointer into the vector leaves the buffer where it is, so the address
				// already stored in texture_levels stays valid, also when the vector grows.
				m_draw.textures.push_back(std::move(buffer));
			}
			if (palettized)
			{
				m_draw.palette = std::make_unique<GuardedBuffer>(1024);
				for (uint32_t i = 0; i < 256; i++)
				{
					// Entry 29, for example, is 226 in each channel, 0xE2E2E2E2. As an entry never
					// equals its index, a texel that skipped the lookup shows up at once.
					const uint32_t c = (255 - i) * 0x01010101u;
					std::memcpy(m_draw.palette->data() + 4 * i, &c, 4);
				}
				g().palette = reinterpret_cast<const uint32_t*>(m_draw.palette->data());
			}
		}
		// Mipmapping through s, t and q (q = 1 unless given) with level of detail k + l log2(q).
		void Mipmap(uint32_t mmin, float k, float l = -65536.0f, float maxLod = 6.0f * 65536.0f - 1.0f)
		{
			// The level is k + l x log2(q) in 16.16, limited to maxLod. With the default l of
			// -1.0, doubling q lowers the level by one. The default maxLod lies just under 6.0, so
			// the whole part is at most 5 and the next level, which mmin 2 blends in, is still one
			// of the seven that Texture makes.
			sel().mmin = mmin;
			sel().fst = 0;
			for (int i = 0; i < 8; i++)
			{
				g().lod_k[i] = k;
				g().lod_l[i] = l;
				g().max_lod[i] = maxLod;
			}
		}

		// The Set functions write to the before image, so they only have an effect when called
		// before Run. The At functions read the result of the generated route, so they mean
		// something only after it.
		void SetFrame(int x, int y, uint32_t value) { Store(m_draw.FRAME.PSM, m_draw.FRAME.Block(), x, y, value); }
		void SetDepth(int x, int y, uint32_t value) { Store(m_draw.ZBUF.PSM, m_draw.ZBUF.Block(), x, y, value); }
		// The whole storage unit of a pixel after the run (32 bits, or 16 for 16-bit formats).
		uint32_t FrameAt(int x, int y) const { return Load(m_draw.FRAME.PSM, m_draw.FRAME.Block(), x, y); }
		uint32_t DepthAt(int x, int y) const { return Load(m_draw.ZBUF.PSM, m_draw.ZBUF.Block(), x, y); }
		// The 16 bits stored right after a 16-bit pixel (another pixel's).
		void SetAfter(int x, int y, uint16_t value)
		{
			// The address is that of the pixel's own 16-bit unit plus two bytes. This is for
			// 16-bit depth formats; with a 32-bit unit it would overwrite the upper half of the
			// same pixel.
			const GSReference::Pixel p = GSReference::Locate(m_draw.ZBUF.PSM, x, y, m_draw.ZBUF.Block(), 1);
			std::memcpy(m_before->data() + p.byteOffset + 2, &value, 2);
		}

		// Both routes; false (with the difference reported) when they disagree.
		void Run(GSGeneratedLevel& generated)
		{
			// All vertices of the primitive get the same values. Without iip the colour comes from
			// these vertices and not from the span, so a tweak of v.c only shows in cases that set
			// iip.
			for (GSVertexSW& v : m_draw.vertices)
				v = vertex;
			// Zero steps per pixel make colour, depth and coordinates constant along a span. An
			// expected value can then be worked out once for the whole row.
			m_draw.dscan = GSVertexSW{};
			m_draw.spans.clear();
			for (const SpanSpec& s : m_spans)
			{
				GSScanlineSpan span{s.pixels, s.left, s.top, vertex};
				// The low 16 bits of this float's pattern carry the edge coverage. It is set
				// before the tweak runs, so a tweak may still replace it.
				span.scan.p[0] = GSVertexSW::FromBits(0x44000000u | coverage);
				if (s.tweak)
					s.tweak(span.scan);
				m_draw.spans.push_back(span);
			}
			// Both copies are taken only now, after the case has stored its pixels, and neither
			// route sees what the other one wrote.
			m_viaReference->CopyFrom(*m_before);
			m_viaGenerated->CopyFrom(*m_before);
			// The reference is looked up for the same level as the generated code, so four-pixel
			// code is compared with the four-pixel reference. The pointer is dereferenced
			// unchecked: RunEdgeCases has already skipped levels for which the lookup returns
			// null.
			RunScanlineDraw(m_draw, *FindScanlineLevel(generated.level().level), *m_viaReference);
			RunScanlineDraw(m_draw, generated.level(), *m_viaGenerated);
			// A difference is a nonfatal failure. The case's own check still runs afterwards and
			// shows which expected pixel is wrong.
			EXPECT_TRUE(SameScanlineMemory(*m_viaReference, *m_viaGenerated, 0, m_draw));
		}

		GSVertexSW vertex{};
		uint16_t coverage = 0; // the low half of x on edge spans
		// An edge function shades one group only, so how far it reaches depends on this width:
		// from left 3 it writes up to pixel 8 with eight lanes, but only pixel 3 with four.
		// RunEdgeCases sets it before setup.
		int stepPixels = 8; // of the level run

	private:
		struct SpanSpec
		{
			int pixels, left, top;
			std::function<void(GSVertexSW&)> tweak;
		};

		// Locate turns the coordinates into a byte offset in the format's own layout, and
		// unitBytes says how much one pixel occupies. For a 16-bit format only the low half of
		// value is stored, so neighbours stay as they were.
		void Store(uint32_t psm, uint32_t bp, int x, int y, uint32_t value)
		{
			const GSReference::Pixel p = GSReference::Locate(psm, x, y, bp, 1);
			std::memcpy(m_before->data() + p.byteOffset, &value, p.unitBytes);
		}
		uint32_t Load(uint32_t psm, uint32_t bp, int x, int y) const
		{
			const GSReference::Pixel p = GSReference::Locate(psm, x, y, bp, 1);
			// Starting from zero makes a 16-bit unit come back zero-extended. Checks on such
			// formats compare with values like 0x8886 and never with Untouched, which needs a full
			// 32-bit unit.
			uint32_t value = 0;
			std::memcpy(&value, m_viaGenerated->data() + p.byteOffset, p.unitBytes);
			return value;
		}

		GSScanlineDraw m_draw;
		std::vector<SpanSpec> m_spans;
		GSScanlineMemory* m_before;
		GSScanlineMemory* m_viaReference;
		GSScanlineMemory* m_viaGenerated;
	};

	// One worked case: setup prepares the scene, the harness runs both routes, then check reads
	// the generated result. Formats and primitive class are fields rather than part of setup
	// because the Scene constructor needs them before setup can run.
	struct EdgeCase
	{
		const char* name;
		std::function<void(Scene&)> setup;
		std::function<void(const Scene&)> check;
		uint32_t prim = GSPrimClass::Triangle;
		uint32_t framePsm = GSPsm::C_32;
		uint32_t depthPsm = GSPsm::Z_32;
	};

	// Red is the lowest byte: 0x0A = 10, 0x14 = 20, 0x1E = 30, 0x28 = 40. The expected colours in
	// the tables all use this order.
	constexpr uint32_t Colour = 0x281E140A; // 10, 20, 30, 40

	// The range includes from and excludes to. Text other than "frame" makes the function read the
	// depth buffer, so what selects the source as well as the message.
	void ExpectRow(const Scene& s, int y, int from, int to, uint32_t value, const char* what = "frame")
	{
		for (int x = from; x < to; x++)
		{
			const uint32_t got = std::string(what) == "frame" ? s.FrameAt(x, y) : s.DepthAt(x, y);
			EXPECT_EQ(got, value) << what << " pixel (" << x << ", " << y << ")";
		}
	}

	const EdgeCase kEdgeCases[] = {
		{"one pixel at left 13: the group starts at 8 and only lane 5 is written",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				// In four-pixel code the same pixel falls in the group that starts at 12, lane 1.
				// The check holds for both widths because it only looks at the pixels on either
				// side.
				s.Span(1, 13, 5);
			},
			[](const Scene& s) {
				ExpectRow(s, 5, 8, 13, Untouched);
				ExpectRow(s, 5, 13, 14, Colour);
				ExpectRow(s, 5, 14, 17, Untouched);
			}},
		{"eight pixels at left 16: one whole group",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Span(8, 16, 2);
			},
			[](const Scene& s) {
				ExpectRow(s, 2, 15, 16, Untouched);
				ExpectRow(s, 2, 16, 24, Colour);
				ExpectRow(s, 2, 24, 25, Untouched);
			}},
		{"nine pixels at left 0: the second group writes lane 0 only",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Span(9, 0, 3);
			},
			[](const Scene& s) {
				ExpectRow(s, 3, 0, 9, Colour);
				ExpectRow(s, 3, 9, 16, Untouched);
			}},
		{"notest: sixteen pixels at left 32 in two whole groups",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.sel().notest = 1;
				// Left and length are multiples of eight, hence of four as well, so no group is
				// partial at either width.
				s.Span(16, 32, 4);
			},
			[](const Scene& s) {
				ExpectRow(s, 4, 31, 32, Untouched);
				ExpectRow(s, 4, 32, 48, Colour);
				ExpectRow(s, 4, 48, 49, Untouched);
			},
			GSPrimClass::Sprite},
		{"an edge function shades one group: the coverage is the alpha",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				// aa1 blends: A = B and D = Cs leave the colour.
				s.Blend(GSBlendColor::Source, GSBlendColor::Source, GSBlendAlpha::Source, GSBlendColor::Source);
				// Blend has just set abe and rfb, so they are cleared here: the case needs the
				// blend fields for aa1 but not ordinary alpha blending. The coverage 0xFE00
				// shifted right by 9 is 127, the 0x7F in the top byte of the expected colour.
				s.sel().abe = 0;
				s.sel().rfb = 0;
				s.sel().aa1 = 1;
				s.sel().edge = 1;
				s.coverage = 0xFE00; // 127
				s.Span(20, 3, 1);
			},
			[](const Scene& s) {
				ExpectRow(s, 1, 0, 3, Untouched);
				ExpectRow(s, 1, 3, s.stepPixels, 0x7F1E140A);
				ExpectRow(s, 1, s.stepPixels, 24, Untouched);
			}},
		{"ztst 2 (greater or equal) lets an equal depth pass",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(1000.0, GSDepthTestMethod::GreaterEqual);
				// Four pixels hold the same depth as the span, two a smaller one and two a greater
				// one, so one row shows all three outcomes. The next case uses the same layout,
				// and only the equal pixels change sides.
				for (int x = 0; x < 8; x++)
					s.SetDepth(x, 0, x < 4 ? 1000 : x < 6 ? 999 : 1001);
				s.Span(8, 0, 0);
			},
			[](const Scene& s) {
				ExpectRow(s, 0, 0, 6, Colour);
				ExpectRow(s, 0, 6, 8, Untouched);
				ExpectRow(s, 0, 0, 6, 1000, "depth");
				ExpectRow(s, 0, 6, 8, 1001, "depth");
			}},
		{"ztst 3 (greater) rejects an equal depth",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(1000.0, GSDepthTestMethod::Greater);
				for (int x = 0; x < 8; x++)
					s.SetDepth(x, 0, x < 4 ? 1000 : x < 6 ? 999 : 1001);
				s.Span(8, 0, 0);
			},
			[](const Scene& s) {
				ExpectRow(s, 0, 0, 4, Untouched);
				ExpectRow(s, 0, 4, 6, Colour);
				ExpectRow(s, 0, 6, 8, Untouched);
			}},
		{"32-bit depths compare unsigned: a stored 0xFFFFFFFF rejects 1 under ztst 2",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(1.0, GSDepthTestMethod::GreaterEqual);
				// Read as a signed number, 0xFFFFFFFF is -1 and the depth 1 would pass. The
				// neighbour 0x7FFFFFFF rejects it under either reading, so pixel 2 is the one that
				// tells the two apart.
				s.SetDepth(2, 6, 0xFFFFFFFF);
				s.SetDepth(3, 6, 0x7FFFFFFF);
				s.Span(2, 2, 6);
			},
			[](const Scene& s) {
				ExpectRow(s, 6, 2, 4, Untouched);
				ExpectRow(s, 6, 2, 3, 0xFFFFFFFF, "depth");
			}},
		{"zoverflow: 4294967295.7, 2147483648.0 and 0.3 give 0xFFFFFFFF, 0x80000000 and 0",
			[](Scene& s) {
				s.Depth(0.0);
				// Depths from 2^31 up don't fit a signed 32-bit conversion, which is what
				// zoverflow is for. The first value also shows that the fraction is cut off, since
				// rounding 4294967295.7 up would leave the 32-bit range.
				s.sel().zoverflow = 1;
				s.Span(2, 0, 0, [](GSVertexSW& v) { v.SetDepth(4294967295.7); });
				s.Span(2, 0, 1, [](GSVertexSW& v) { v.SetDepth(2147483648.0); });
				s.Span(2, 0, 2, [](GSVertexSW& v) { v.SetDepth(0.3); });
			},
			[](const Scene& s) {
				ExpectRow(s, 0, 0, 2, 0xFFFFFFFF, "depth");
				ExpectRow(s, 1, 0, 2, 0x80000000, "depth");
				ExpectRow(s, 2, 0, 2, 0, "depth");
				ExpectRow(s, 0, 2, 3, Untouched, "depth");
			}},
		{"zclamp with a 24-bit depth: 0x01000005 is compared and stored as 0x00FFFFFF",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(static_cast<double>(0x01000005), GSDepthTestMethod::Greater);
				s.sel().zclamp = 1;
				s.SetDepth(0, 0, 0x12FFFFFF); // equal once clamped: fails
				// The top byte 0x34 isn't part of a 24-bit depth: it is ignored in the comparison
				// and kept in the result. Merely masking 0x01000005 would give 5, which is less
				// than 0x10, and this pixel would wrongly fail.
				s.SetDepth(1, 0, 0x34000010);
				s.Span(2, 0, 0);
			},
			[](const Scene& s) {
				ExpectRow(s, 0, 0, 1, Untouched);
				ExpectRow(s, 0, 1, 2, Colour);
				ExpectRow(s, 0, 0, 1, 0x12FFFFFF, "depth");
				ExpectRow(s, 0, 1, 2, 0x34FFFFFF, "depth");
			},
			GSPrimClass::Triangle, GSPsm::C_32, GSPsm::Z_24},
		{"a 16-bit depth ignores the other half of the stored word",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(static_cast<double>(0x1234), GSDepthTestMethod::GreaterEqual);
				s.SetDepth(0, 0, 0x1234);
				// A 32-bit read at pixel 0 now yields 0xFFFF1234. Compared whole, it would be
				// greater than 0x1234 and reject the pixel, so the upper half has to be removed
				// first.
				s.SetAfter(0, 0, 0xFFFF);
				s.SetDepth(1, 0, 0x1235);
				s.Span(2, 0, 0);
			},
			[](const Scene& s) {
				ExpectRow(s, 0, 0, 1, Colour);
				ExpectRow(s, 0, 1, 2, Untouched);
			},
			GSPrimClass::Triangle, GSPsm::C_32, GSPsm::Z_16},
		{"a group whose pixels all fail writes nothing; the next one draws",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(1000.0, GSDepthTestMethod::GreaterEqual);
				// Depth 2000 rejects each of the first eight pixels and depth 0 lets the next
				// eight pass. Leaving a dead group early must still move on to the next one, or
				// the second half of the row would stay untouched.
				for (int x = 0; x < 16; x++)
					s.SetDepth(x, 7, x < 8 ? 2000 : 0);
				s.Span(16, 0, 7);
			},
			[](const Scene& s) {
				ExpectRow(s, 7, 0, 8, Untouched);
				ExpectRow(s, 7, 0, 8, 2000, "depth");
				ExpectRow(s, 7, 8, 16, Colour);
				ExpectRow(s, 7, 8, 16, 1000, "depth");
			}},
		{"a span of three pixels writes three pixels and three depths",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(77.0);
				// Eight-pixel code covers this in the middle of one group, lanes 2 to 4.
				// Four-pixel code needs two partial groups, pixels 2 and 3 and then pixel 4.
				s.Span(3, 2, 9);
			},
			[](const Scene& s) {
				ExpectRow(s, 9, 0, 2, Untouched);
				ExpectRow(s, 9, 2, 5, Colour);
				ExpectRow(s, 9, 5, 8, Untouched);
				ExpectRow(s, 9, 0, 2, Untouched, "depth");
				ExpectRow(s, 9, 2, 5, 77, "depth");
				ExpectRow(s, 9, 5, 8, Untouched, "depth");
			}},
		{"alpha test never, keep: nothing is written",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(77.0);
				s.sel().atst = GSAlphaTestMethod::Never;
				s.sel().afail = GSAlphaFailMode::Keep;
				s.sel().ftest = 1;
				s.Span(8, 0, 0);
			},
			[](const Scene& s) {
				ExpectRow(s, 0, 0, 8, Untouched);
				ExpectRow(s, 0, 0, 8, Untouched, "depth");
			}},
		{"alpha test never, depth only: the depth is written, the frame is not",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(77.0);
				s.sel().atst = GSAlphaTestMethod::Never;
				s.sel().afail = GSAlphaFailMode::DepthOnly;
				s.sel().ftest = 1;
				s.Span(8, 0, 0);
			},
			[](const Scene& s) {
				ExpectRow(s, 0, 0, 8, Untouched);
				ExpectRow(s, 0, 0, 8, 77, "depth");
			}},
		{"alpha test RGB only on a 32-bit frame: the stored alpha byte and depth stay, the colour is new",
			[](Scene& s) {
				s.Frame(0x44, 0x55, 0x66, 0x77);
				s.Depth(77.0);
				s.sel().atst = GSAlphaTestMethod::Equal;
				// The source alpha is 0x77 and the reference 0x76, so the test for equality fails
				// at each pixel and the fail mode decides. The stored alpha 0xAA must be merged
				// with the new colour, which is why rfb is set below.
				s.g().alpha_ref[0] = s.g().alpha_ref[1] = s.g().alpha_ref[2] = s.g().alpha_ref[3] = 0x76;
				s.sel().afail = GSAlphaFailMode::RgbOnly;
				s.sel().ftest = 1;
				s.sel().rfb = 1;
				for (int x = 0; x < 4; x++)
					s.SetFrame(x, 0, 0xAA112233);
				s.Span(4, 0, 0);
			},
			[](const Scene& s) {
				ExpectRow(s, 0, 0, 4, 0xAA665544);
				ExpectRow(s, 0, 0, 4, Untouched, "depth");
			}},
		{"cclamp off: a blended 256 is written as 0",
			[](Scene& s) {
				s.Frame(128, 20, 30, 40);
				s.Blend(GSBlendColor::Source, GSBlendColor::Zero, GSBlendAlpha::Fixed, GSBlendColor::Destination);
				// The fixed factor 128 is 1.0 and is held shifted left by 7. Red becomes (128 - 0)
				// x 1.0 + 128 = 256, whose low byte is 0 when nothing limits it. The next case
				// differs only in cclamp and gets 255.
				for (uint16_t& w : s.g().alpha_fix)
					w = 128 << 7;
				s.SetFrame(0, 0, 0x00000080);
				s.Span(1, 0, 0);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(0, 0) & 0xFF, 0u); }},
		{"cclamp on: a blended 256 is written as 255",
			[](Scene& s) {
				s.Frame(128, 20, 30, 40);
				s.Blend(GSBlendColor::Source, GSBlendColor::Zero, GSBlendAlpha::Fixed, GSBlendColor::Destination);
				s.sel().cclamp = 1;
				for (uint16_t& w : s.g().alpha_fix)
					w = 128 << 7;
				s.SetFrame(0, 0, 0x00000080);
				s.Span(1, 0, 0);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(0, 0) & 0xFF, 0xFFu); }},
		{"dithering on a 16-bit frame, by y mod 4",
			[](Scene& s) {
				// The table is static because the globals only keep a pointer to it and the draw
				// happens after this function has returned.
				static int16_t dither[64];
				for (int row = 0; row < 4; row++)
					for (int i = 0; i < 16; i++)
						dither[16 * row + i] = static_cast<int16_t>(i < 8 ? 8 * row : (i & 1) ? 0 : 8 * row);
				s.g().dither_table = dither;
				s.Frame(0x40, 0x40, 0x40, 0);
				s.sel().dthe = 1;
				// Row 1 adds 8 and row 2 adds 16, and row 5 uses table row 1 again. 0x40 + 8 =
				// 0x48 gives 9 in five bits, and 9 + (9 << 5) + (9 << 10) = 0x2529. With 0x50 the
				// five bits are 10 and the result is 0x294A.
				for (int y : {1, 2, 5})
					s.Span(1, 0, y);
			},
			[](const Scene& s) {
				// 0x48 in every channel at rows 1 and 5, 0x50 at row 2, as 1-5-5-5.
				EXPECT_EQ(s.FrameAt(0, 1), 0x2529u);
				EXPECT_EQ(s.FrameAt(0, 5), 0x2529u);
				EXPECT_EQ(s.FrameAt(0, 2), 0x294Au);
			},
			GSPrimClass::Triangle, GSPsm::C_16},
		{"dithering leaves a 32-bit frame alone",
			[](Scene& s) {
				// The first row of the table isn't zero, so a frame that was dithered by mistake
				// would show 0x48 instead of 0x40.
				static const int16_t dither[64] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 8, 0, 8, 0, 8, 0};
				s.g().dither_table = dither;
				s.Frame(0x40, 0x40, 0x40, 0);
				s.sel().dthe = 1;
				s.Span(1, 0, 0);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(0, 0), 0x00404040u); }},
		{"a 16-bit frame with fba stores the alpha bit",
			[](Scene& s) {
				s.Frame(0x40, 0x80, 0xFF, 0);
				// The source alpha is 0, so bit 15 can only come from fba. The colour alone packs
				// to 8 + (16 << 5) + (31 << 10) = 0x7E08, and the bit makes it 0xFE08.
				s.sel().fba = 1;
				s.Span(1, 0, 0);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(0, 0), 0xFE08u); },
			GSPrimClass::Triangle, GSPsm::C_16},
		{"the 16-bit packing: 0x80102030 stores 0x8886",
			[](Scene& s) {
				// Each channel loses its low three bits: 0x30 gives 6, 0x20 gives 4 and 0x10 gives
				// 2. 6 + (4 << 5) + (2 << 10) = 0x886, and the top bit of alpha 0x80 adds 0x8000.
				s.Frame(0x30, 0x20, 0x10, 0x80);
				s.Span(1, 0, 0);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(0, 0), 0x8886u); },
			GSPrimClass::Triangle, GSPsm::C_16},
		{"destination alpha test on a 16-bit frame looks at bit 15",
			[](Scene& s) {
				s.Frame(0x40, 0x80, 0xFF, 0);
				s.sel().date = 1;
				s.sel().datm = 0;
				s.sel().ftest = 1;
				s.sel().rfb = 1;
				// With datm 0 a pixel passes when its stored alpha bit is clear. 0x8001 has it set
				// and stays; 0x7FFF has every other bit set, which shows that only bit 15 counts.
				s.SetFrame(0, 0, 0x8001);
				s.SetFrame(1, 0, 0x7FFF);
				s.Span(2, 0, 0);
			},
			[](const Scene& s) {
				EXPECT_EQ(s.FrameAt(0, 0), 0x8001u);
				EXPECT_EQ(s.FrameAt(1, 0), 0x7E08u);
			},
			GSPrimClass::Triangle, GSPsm::C_16},
		{"destination alpha test on a 24-bit frame is not generated",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.sel().date = 1;
				s.sel().ftest = 1;
				s.sel().rfb = 1;
				// The two pixels differ only in the top byte, which is not alpha in a 24-bit
				// frame. Both must be drawn, and both keep that byte.
				s.SetFrame(0, 0, 0x80000000);
				s.SetFrame(1, 0, 0x00000000);
				s.Span(2, 0, 0);
			},
			[](const Scene& s) {
				EXPECT_EQ(s.FrameAt(0, 0), 0x801E140Au);
				EXPECT_EQ(s.FrameAt(1, 0), 0x001E140Au);
			},
			GSPrimClass::Triangle, GSPsm::C_24},
		{"pabe: a source alpha below 128 keeps the unblended colour, the alpha is always the source's",
			[](Scene& s) {
				s.Frame(100, 100, 100, 0x40);
				s.Blend(GSBlendColor::Source, GSBlendColor::Destination, GSBlendAlpha::Source, GSBlendColor::Destination);
				s.sel().pabe = 1;
				s.sel().iip = 1; // the colour of each span's start
				// The stored colour is 20 in each channel. For alpha 0x40 a blend would give 20 +
				// 80 x 0.5 = 60; pabe keeps the source's 100, 0x64. The second row has alpha 0xC0,
				// a factor of 1.5, and is blended.
				s.SetFrame(0, 0, 0x10141414);
				s.SetFrame(0, 1, 0x10141414);
				s.Span(1, 0, 0);
				s.Span(1, 0, 1, [](GSVertexSW& v) { v.c[3] = 0xC0 * 128; });
			},
			[](const Scene& s) {
				EXPECT_EQ(s.FrameAt(0, 0), 0x40646464u);
				// 20 + (100 - 20) x 1.5
				EXPECT_EQ(s.FrameAt(0, 1), 0xC08C8C8Cu);
			}},
		{"blend factor Ad on a 24-bit frame is 1.0",
			[](Scene& s) {
				s.Frame(100, 110, 120, 0);
				s.Blend(GSBlendColor::Source, GSBlendColor::Zero, GSBlendAlpha::Destination, GSBlendColor::Zero);
				// The stored top byte is 0, so using it as the destination alpha would turn the
				// pixel black. A factor of 1.0 returns the source colour unchanged.
				s.SetFrame(0, 0, 0x00000000);
				s.Span(1, 0, 0);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(0, 0), 0x00786E64u); },
			GSPrimClass::Triangle, GSPsm::C_24},
		{"aa1 with abe: only an alpha of exactly 128 takes the coverage",
			[](Scene& s) {
				s.Frame(10, 20, 30, 0x80);
				s.Blend(GSBlendColor::Source, GSBlendColor::Source, GSBlendAlpha::Source, GSBlendColor::Source);
				s.sel().rfb = 0;
				s.sel().aa1 = 1;
				s.sel().edge = 1;
				s.sel().iip = 1; // the colour of each span's start
				// 0x4000 shifted right by 9 is 32, the 0x20 that replaces the alpha of the first
				// row. The second row's alpha is 0x7F, one below the exact match, and is kept.
				s.coverage = 0x4000; // 32
				s.Span(1, 0, 0);
				s.Span(1, 0, 1, [](GSVertexSW& v) { v.c[3] = 0x7F * 128; });
			},
			[](const Scene& s) {
				EXPECT_EQ(s.FrameAt(0, 0), 0x201E140Au);
				EXPECT_EQ(s.FrameAt(0, 1), 0x7F1E140Au);
			}},
		{"a 24-bit frame and depth written pixel by pixel keep the stored top byte",
			[](Scene& s) {
				s.Frame(10, 20, 30, 40);
				s.Depth(static_cast<double>(0x123456));
				s.SetFrame(0, 0, 0xAB000000);
				s.SetDepth(0, 0, 0xCD000000);
				s.Span(1, 0, 0);
			},
			[](const Scene& s) {
				EXPECT_EQ(s.FrameAt(0, 0), 0xAB1E140Au);
				EXPECT_EQ(s.DepthAt(0, 0), 0xCD123456u);
			},
			GSPrimClass::Triangle, GSPsm::C_24, GSPsm::Z_24},
	};
} // namespace

namespace
{
	// Texels that name their level and place: 0xAA, level x 32 + 16, v x 32, u x 32 (A, B, G, R).
	uint32_t Place(int level, int u, int v)
	{
		// The largest values are 7 x 32 = 224 for u and v and 6 x 32 + 16 = 208 for the level, so
		// no field spills into its neighbour. Place(0, 3, 2) is 0xAA104060. One texel to the right
		// adds 32 to red, so a bilinear half step adds 16.
		return 0xAA000000u | static_cast<uint32_t>(level * 32 + 16) << 16 | static_cast<uint32_t>(v * 32) << 8 |
		       static_cast<uint32_t>(u * 32);
	}

	// A textured triangle's one-pixel span at (4, 2) sampling (u, v) in texels, through s / q = u
	// and t / q = v with q given, else in 16.16 with fst.
	void SampleAt(Scene& s, float u, float v, float q = 0.0f)
	{
		// A q of 0 stands for "not given", as it could not be divided by. Otherwise s and t are
		// multiplied by q first, so that the division in the function gives u and v back and q
		// affects only the level of detail.
		if (q != 0.0f)
		{
			s.vertex.t[0] = u * 65536.0f * q;
			s.vertex.t[1] = v * 65536.0f * q;
			s.vertex.t[2] = q;
		}
		else
		{
			s.vertex.t[0] = u * 65536.0f;
			s.vertex.t[1] = v * 65536.0f;
		}
		s.Span(1, 4, 2);
	}

	GIFRegCLAMP Clamp(uint32_t wms, uint32_t wmt, uint32_t minu = 0, uint32_t maxu = 0)
	{
		GIFRegCLAMP CLAMP{};
		CLAMP.WMS = wms;
		CLAMP.WMT = wmt;
		CLAMP.MINU = minu;
		CLAMP.MAXU = maxu;
		return CLAMP;
	}

	const EdgeCase kTexturedEdgeCases[] = {
		{"highlight with tcc: alpha = min(255, texture + vertex alpha), colour = texture x vertex / 128 + vertex alpha",
			[](Scene& s) {
				s.Frame(128, 128, 128, 0x40);
				// With vertex colour 128 the product is the texel itself, and 0x40 is then added.
				// Red is 50 + 64 = 114, green 100 + 64 = 164, blue 200 + 64 limited to 255, and
				// alpha 240 + 64 limited to 255.
				s.Texture(GSTextureFunction::Highlight, true, [](int, int, int) { return 0xF0C86432u; });
				SampleAt(s, 1, 1);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), 0xFFFFA472u); }},
		{"modulate without tcc: colour = texture x vertex / 128, the vertex alpha",
			[](Scene& s) {
				s.Frame(64, 255, 128, 0x33);
				// Red is 50 x 64 / 128 = 25, green 100 x 255 / 128 = 199 after dropping the
				// fraction, and blue 200 x 128 / 128 = 200. The texel's alpha 0xF0 must not
				// appear.
				s.Texture(GSTextureFunction::Modulate, false, [](int, int, int) { return 0xF0C86432u; });
				SampleAt(s, 1, 1);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), 0x33C8C719u); }},
		{"bilinear at an exact texel centre returns the texel",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place);
				s.sel().ltf = 1;
				// Without mipmapping, whole numbers are texel centres for the filter here: u = 3
				// takes all of texel 3, while 3.5 in the next case takes half of texel 3 and half
				// of texel 4.
				SampleAt(s, 3, 2);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(0, 3, 2)); }},
		{"bilinear half way between two texels of a row",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place);
				s.sel().ltf = 1;
				SampleAt(s, 3.5f, 2);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(0, 3, 2) + 16); }},
		{"bilinear at the clamped edge: u + 1 is clamped to the last texel",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place, false, Clamp(GSWrapMode::Clamp, GSWrapMode::Clamp));
				s.sel().ltf = 1;
				SampleAt(s, 7.5f, 2);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(0, 7, 2)); }},
		{"bilinear texel pairs read whole, and lane by lane where u + 1 or v + 1 wraps or clamps",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place);
				s.sel().ltf = 1;
				const auto at = [&](int y, float u, float v) {
					// u and v are captured by value because the tweak runs later in Run, when the
					// arguments of this call no longer exist.
					s.Span(1, 4, y, [u, v](GSVertexSW& t) {
						t.t[0] = u * 65536.0f;
						t.t[1] = v * 65536.0f;
					});
				};
				at(0, 3.5f, 2.5f); // inside: one pair per row
				at(1, 7.5f, 2); // u + 1 repeats to 0
				at(2, 2, 7.5f); // v + 1 repeats to 0
			},
			[](const Scene& s) {
				EXPECT_EQ(s.FrameAt(4, 0), Place(0, 3, 2) + 16 + (16 << 8));
				// Texel 7 has red 224 and texel 0 has red 0, so the average is 112. The row below
				// shows the same for v in the green channel.
				EXPECT_EQ(s.FrameAt(4, 1), Place(0, 7, 2) - 112);
				EXPECT_EQ(s.FrameAt(4, 2), Place(0, 2, 7) - (112 << 8));
			}},
		{"bilinear clamped at the last texel: u + 1 and v + 1 are the texel itself",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place, false, Clamp(GSWrapMode::Clamp, GSWrapMode::Clamp));
				s.sel().ltf = 1;
				SampleAt(s, 7.5f, 7.5f);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(0, 7, 7)); }},
		{"two bilinear levels, one clamped at its last texel, the other inside",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place, false, Clamp(GSWrapMode::Clamp, GSWrapMode::Clamp));
				s.sel().ltf = 1;
				// A level of 1.5 mixes levels 1 and 2. Their blue values are 1 x 32 + 16 = 48 and
				// 2 x 32 + 16 = 80, so a blue strictly between them proves that both levels were
				// read.
				s.Mipmap(2, 1.5f * 65536.0f);
				// Level 1 at (3, 1.5), where u + 1 clamps to 3; level 2 at (1.25, 0.5).
				SampleAt(s, 7, 4, 1.0f);
			},
			// The run compares it with the reference; drawn, between the two levels' blue (48, 80).
			[](const Scene& s) {
				const uint32_t blue = (s.FrameAt(4, 2) >> 16) & 0xFF;
				EXPECT_GT(blue, 48u);
				EXPECT_LT(blue, 80u);
			}},
		{"mixed wrap: u repeats, v clamps",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place, false, Clamp(GSWrapMode::Repeat, GSWrapMode::Clamp));
				// Repeat takes 10 modulo 8 = 2, while clamp limits 12 to 7. The two axes leave the
				// texture at once, so applying one mode to both would give another texel.
				SampleAt(s, 10, 12);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(0, 2, 7)); }},
		{"region repeat: u = (u & MINU) | MAXU",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place, false, Clamp(GSWrapMode::RegionRepeat, GSWrapMode::Repeat, 1, 4));
				// (3 & 1) | 4 = 5, the column the check expects.
				SampleAt(s, 3, 1);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(0, 5, 1)); }},
		{"palettized: each texel is the palette entry of its index",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, [](int, int u, int v) { return static_cast<uint32_t>(v * 8 + u); }, true);
				SampleAt(s, 5, 3);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), (255u - 29u) * 0x01010101u); }},
		{"q = 1: the level of detail is k; mmin 1 at 1.5 takes level 2",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place);
				s.Mipmap(1, 1.5f * 65536.0f);
				// log2(1) is 0, so l has no influence. Level 1.5 goes to level 2, where the
				// coordinate 4 becomes 4 / 4 = 1.
				SampleAt(s, 4, 4, 1.0f);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(2, 1, 1)); }},
		{"mmin 2 at 1.5: levels 1 and 2 blended half and half",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place);
				s.Mipmap(2, 1.5f * 65536.0f);
				// Level 1 supplies (blue, green, red) = (48, 64, 64) and level 2 (80, 32, 32).
				// Half of each gives (64, 48, 48).
				SampleAt(s, 4, 4, 1.0f);
			},
			// Level 1 samples (2, 2), level 2 (1, 1).
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), 0xAA000000u | (48u + 16u) << 16 | 48u << 8 | 48u); }},
		{"q = 2 gives log2(q) = 1: k + l = level 2",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place);
				s.Mipmap(1, 3.0f * 65536.0f);
				SampleAt(s, 4, 4, 2.0f);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(2, 1, 1)); }},
		{"q = 0.5 gives log2(q) = -1: k - l = level 4",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place);
				s.Mipmap(1, 3.0f * 65536.0f);
				SampleAt(s, 4, 4, 0.5f);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), Place(4, 0, 0)); }},
		{"a level of detail above max_lod is clamped to it, a negative one to 0",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, Place);
				s.Mipmap(1, 5.0f * 65536.0f, -65536.0f, 3.0f * 65536.0f);
				SampleAt(s, 4, 4, 1.0f);
				// s and t grow by the same factor as q, so the span still samples texel (4, 4).
				// The factor is a power of two, which keeps the float products exact.
				s.Span(1, 4, 3, [](GSVertexSW& v) { v.t[2] = 1024.0f, v.t[0] *= 1024.0f, v.t[1] *= 1024.0f; });
			},
			[](const Scene& s) {
				EXPECT_EQ(s.FrameAt(4, 2), Place(3, 0, 0));
				EXPECT_EQ(s.FrameAt(4, 3), Place(0, 4, 4)) << "q = 1024: 5 - 10 levels";
			}},
		{"lcm: every lane at fixed_lod_level, mmin 2 blended with the next by fixed_lod_fraction",
			[](Scene& s) {
				s.Frame(128, 128, 128, 128);
				s.Texture(GSTextureFunction::Decal, true, [](int level, int, int) { return static_cast<uint32_t>(level * 0x20); });
				s.Mipmap(2, 0);
				s.sel().lcm = 1;
				// Mipmap has cleared fst. It is set again because SampleAt is called without q
				// here, which leaves t[2] at 0, and the coordinates must not be divided by it.
				s.sel().fst = 1;
				for (int32_t& l : s.g().fixed_lod_level)
					l = 1;
				// 0x8000 is half of 0x10000. Level 1 holds 0x20 and level 2 holds 0x40, so the
				// blend gives 0x30.
				for (uint16_t& f : s.g().fixed_lod_fraction)
					f = 0x8000;
				SampleAt(s, 4, 4);
			},
			[](const Scene& s) { EXPECT_EQ(s.FrameAt(4, 2), 0x30u); }},
	};
} // namespace

namespace
{
	// Every level this processor runs, eight-pixel code and four-pixel code with and without AVX.
	struct EdgeCaseLevel
	{
		const char* name;
		VectorIsa level;
		// level chooses the group width and the reference, while flags is what the generator is
		// told about the processor. The two are separate so that four-pixel code can be generated
		// both in the legacy encoding and with AVX.
		VectorIsa flags;
	};
	constexpr EdgeCaseLevel kEdgeCaseLevels[] = {{"avx2", VectorIsa::AVX2, VectorIsa::AVX2}, {"sse4", VectorIsa::SSE4, VectorIsa::SSE4},
		{"sse4 with avx", VectorIsa::SSE4, VectorIsa::AVX}, {"avx", VectorIsa::AVX, VectorIsa::AVX}};

	// Runs each case at each level of the table that has a scanline level here. The traces name
	// the level and the case, because the same check lines serve all of them.
	void RunEdgeCases(const std::span<const EdgeCase> cases)
	{
		auto memories = std::make_unique<SceneMemories>();
		for (const EdgeCaseLevel& l : kEdgeCaseLevels)
		{
			if (!FindScanlineLevel(l.level))
				continue;
			SCOPED_TRACE(l.name);
			HostCpuFeatures cpu = GetHostCpuFeatures();
			cpu.vectorIsa = l.flags;
			// One set of generated functions serves all cases of a level, whereas each case gets a
			// fresh Scene. No pixels or selector bits carry over from one case to the next.
			GSGeneratedLevel generated(cpu, l.level);
			for (const EdgeCase& c : cases)
			{
				SCOPED_TRACE(c.name);
				Scene scene(*memories, c.prim, c.framePsm, c.depthPsm);
				scene.stepPixels = generated.level().stepPixels;
				c.setup(scene);
				scene.Run(generated);
				c.check(scene);
			}
		}
	}
} // namespace

TEST(GSDrawScanlineCodeGeneratorTest, TheTexturedEdgeCases)
{
	// SSE4 is the lowest level in the table. Without it each entry would be passed over, and the
	// test would succeed without having run anything.
	if (!FindScanlineLevel(VectorIsa::SSE4))
		GTEST_SKIP() << "this processor does not run the generated functions";
	RunEdgeCases(kTexturedEdgeCases);
}

TEST(GSDrawScanlineCodeGeneratorTest, TheUntexturedEdgeCases)
{
	if (!FindScanlineLevel(VectorIsa::SSE4))
		GTEST_SKIP() << "this processor does not run the generated functions";
	RunEdgeCases(kEdgeCases);
}

namespace
{
	// The AVX2 front's generation of one selector, as the function map calls it, with other flags
	// or a smaller slot.
	GSCodeGenerateResult GenerateScanline(uint64_t selector, uint8_t* code, size_t capacity,
		const HostCpuFeatures& cpu = GSCodeGenerators::FeaturesFor(VectorIsa::AVX2))
	{
		// The reference function passed here is the target of the jump that a selector marked in
		// the list receives instead of generated code.
		return GSCodeGenerators::DrawScanline(VectorIsa::AVX2, cpu, &isa_avx2::GSDrawScanline::DrawScanlineReference, selector, code,
			capacity);
	}

	GSDrawScanlineSelector UntexturedSelector()
	{
		GSDrawScanlineSelector sel = GSDrawScanlineSelector::Initial(GSPrimClass::Triangle);
		sel.fpsm = 0;
		sel.fwrite = 1;
		sel.zpsm = 0;
		sel.zw = 1;
		sel.ztest = 1;
		sel.ztst = GSDepthTestMethod::GreaterEqual;
		sel.iip = 1;
		return sel;
	}

	class WithReferenceList : public ::testing::Test
	{
	protected:
		void TearDown() override
		{
			// Both paths are global settings. They are reset after each test, even one that
			// stopped at an ASSERT, so that later generations in the same process aren't routed or
			// logged.
			GSReferenceScanlineList::SetPathForTest(nullptr);
			GSPerfMap::SetPathForTest(nullptr);
		}

		void Mark(uint64_t selector)
		{
			const std::string path = m_dir.path() + "/use_c.txt";
			GSDrawScanlineSelector sel;
			sel.key = selector;
			char head[32];
			std::snprintf(head, sizeof(head), "%016llX Y ", static_cast<unsigned long long>(selector));
			// The stream opens, truncates and closes the file within this statement. The list thus
			// holds just this one selector, and its text is on disk before the path is announced
			// in the next line.
			std::ofstream(path) << head << sel.ToString() << "\n";
			GSReferenceScanlineList::SetPathForTest(path.c_str());
		}

		TempDir m_dir;
	};

	// Failing generations as the function map sees them.
	GSCodeGenerateResult TooSmallASlot(uint64_t key, uint8_t* code, size_t)
	{
		// The capacity passed in is ignored. 64 bytes hold the jump of the reference route but not
		// a whole function, which is over 100 bytes for this selector.
		return GenerateScanline(key, code, 64);
	}
	GSCodeGenerateResult AtLevel0(uint64_t key, uint8_t* code, size_t capacity)
	{
		HostCpuFeatures cpu = GSCodeGenerators::FeaturesFor(VectorIsa::AVX2);
		// The eight-pixel front is kept and only the flags are lowered, so the generator asks for
		// instructions that the stated level doesn't allow. The next function does the same with
		// AVX, where the AVX2 instructions are the ones refused.
		cpu.vectorIsa = VectorIsa::SSE4;
		return GenerateScanline(key, code, capacity, cpu);
	}
	GSCodeGenerateResult AtLevel1(uint64_t key, uint8_t* code, size_t capacity)
	{
		HostCpuFeatures cpu = GSCodeGenerators::FeaturesFor(VectorIsa::AVX2);
		cpu.vectorIsa = VectorIsa::AVX;
		return GenerateScanline(key, code, capacity, cpu);
	}
	GSDrawScanlineFunction Reference(uint64_t)
	{
		return &isa_avx2::GSDrawScanline::DrawScanlineReference;
	}
} // namespace

using GSDrawScanlineRouteTest = WithReferenceList;

TEST_F(GSDrawScanlineRouteTest, ASelectorMarkedYGetsOnlyTheJumpOfTheReferenceRoute)
{
	if (!FindScanlineLevel(VectorIsa::AVX2))
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	JitTestBuffer code(64 * 1024);
	const uintptr_t target = reinterpret_cast<uintptr_t>(&isa_avx2::GSDrawScanline::DrawScanlineReference);
	char jump[64];
	std::snprintf(jump, sizeof(jump), "jmp 0x%llx", static_cast<unsigned long long>(target));

	GSDrawScanlineSelector sel = UntexturedSelector();
	Mark(sel.key);
	// The distance must fit the signed 32-bit displacement of a direct jump, counted from the end
	// of the instruction; the 64 bytes are a margin for that. Which form is used depends on where
	// the buffer was allocated, so the test accepts either.
	const bool near = std::llabs(static_cast<long long>(target - reinterpret_cast<uintptr_t>(code.begin()))) < (1ll << 31) - 64;
	GSCodeGenerateResult result = GenerateScanline(sel.key, code.begin(), GSCodeBuffer::MaxFunctionSize);
	ASSERT_EQ(result.outcome, GSCodeGenerateResult::Outcome::Generated);
	if (near)
	{
		// One opcode byte and a four-byte displacement. The longer form, for targets out of reach,
		// is checked by its size only.
		EXPECT_EQ(result.size, 5u);
		EXPECT_TRUE(DecodesTo(code.begin(), code.begin() + result.size, {jump}));
	}
	else
	{
		EXPECT_EQ(result.size, 12u);
	}

	// With the debugging bit, int3 first.
	sel.debug_break = 1;
	// debug_break is part of the key, so the list has to be written again for the changed
	// selector.
	Mark(sel.key);
	result = GenerateScanline(sel.key, code.begin(), GSCodeBuffer::MaxFunctionSize);
	ASSERT_EQ(result.outcome, GSCodeGenerateResult::Outcome::Generated);
	EXPECT_EQ(code.begin()[0], 0xCC);
	if (near)
	{
		EXPECT_TRUE(DecodesTo(code.begin(), code.begin() + result.size, {"int3", jump}));
	}

	// Unmarked, the same selector gets a whole function.
	GSReferenceScanlineList::SetPathForTest(nullptr);
	sel.debug_break = 0;
	result = GenerateScanline(sel.key, code.begin(), GSCodeBuffer::MaxFunctionSize);
	ASSERT_EQ(result.outcome, GSCodeGenerateResult::Outcome::Generated);
	EXPECT_GT(result.size, 100u);
}

TEST_F(GSDrawScanlineRouteTest, OnlyWholeFunctionsAreNamedInThePerfMap)
{
	if (!FindScanlineLevel(VectorIsa::AVX2))
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	JitTestBuffer code(64 * 1024);
	const std::string map = m_dir.path() + "/perf.map";
	// A map file that doesn't exist also reads as an empty string, so "nothing was written" needs
	// no separate check for the file.
	const auto read = [&map] {
		std::ifstream in(map);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	};

	// Off by default: nothing is written.
	GSDrawScanlineSelector sel = UntexturedSelector();
	ASSERT_EQ(GenerateScanline(sel.key, code.begin(), GSCodeBuffer::MaxFunctionSize).outcome, GSCodeGenerateResult::Outcome::Generated);
	EXPECT_EQ(read(), "");

	GSPerfMap::SetPathForTest(map.c_str());
	// The route's jump is not named.
	Mark(sel.key);
	ASSERT_EQ(GenerateScanline(sel.key, code.begin(), GSCodeBuffer::MaxFunctionSize).outcome, GSCodeGenerateResult::Outcome::Generated);
	GSReferenceScanlineList::SetPathForTest(nullptr);
	EXPECT_EQ(read(), "");

	// Two whole functions, one line each, appended.
	const GSCodeGenerateResult first = GenerateScanline(sel.key, code.begin(), GSCodeBuffer::MaxFunctionSize);
	GSDrawScanlineSelector fogged = sel;
	fogged.fge = 1;
	// The second function goes 8192 bytes further on, so the two have different addresses and the
	// lines in the map can be told apart.
	const GSCodeGenerateResult second = GenerateScanline(fogged.key, code.begin() + 8192, GSCodeBuffer::MaxFunctionSize);
	ASSERT_EQ(first.outcome, GSCodeGenerateResult::Outcome::Generated);
	ASSERT_EQ(second.outcome, GSCodeGenerateResult::Outcome::Generated);
	// Each line has the start address and the size in hexadecimal without a prefix, then the
	// symbol name. This is the layout perf reads for generated code, so even the spacing is
	// compared.
	const std::string expected = fmt::format("{:x} {:x} GSDrawScanline_{:016X}\n{:x} {:x} GSDrawScanline_{:016X}\n",
		reinterpret_cast<uintptr_t>(code.begin()), first.size, sel.key, reinterpret_cast<uintptr_t>(code.begin() + 8192), second.size,
		fogged.key);
	EXPECT_EQ(read(), expected);
}

TEST(GSDrawScanlineGenerationTest, TheSameSelectorInTheSameSlotGivesTheSameBytes)
{
	if (!FindScanlineLevel(VectorIsa::AVX2))
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	JitTestBuffer code(64 * 1024);
	std::vector<uint8_t> first;
	// The seed is fixed, so the forty draws and any failure can be repeated. Frame and depth
	// formats rotate through their lists separately.
	GSScanlineDrawMaker maker(606);
	for (int n = 0; n < 40; n++)
	{
		GSScanlineDrawOptions options;
		options.framePsm = kScanlineFramePsms[n % std::size(kScanlineFramePsms)];
		options.depthPsm = kScanlineDepthPsms[n % std::size(kScanlineDepthPsms)];
		options.textured = false;
		const uint64_t selector = maker.Make(options).globals->selector.key;
		// A slot that does not start on a 16-byte boundary moves the loop's alignment.
		uint8_t* slot = code.begin() + 16 * 1024 + (n % 16);
		for (int pass = 0; pass < 2; pass++)
		{
			// The slot is filled with different bytes before each pass. Bytes within the function
			// that the generator skipped, such as alignment padding, would keep the fill and make
			// the passes differ.
			std::memset(slot, pass ? 0x00 : 0xCC, GSCodeBuffer::MaxFunctionSize);
			const GSCodeGenerateResult result = GenerateScanline(selector, slot, GSCodeBuffer::MaxFunctionSize);
			ASSERT_EQ(result.outcome, GSCodeGenerateResult::Outcome::Generated);
			if (pass == 0)
				first.assign(slot, slot + result.size);
			else
				EXPECT_TRUE(result.size == first.size() && std::memcmp(slot, first.data(), first.size()) == 0) << n;
		}

		const GSDrawScanlineSelector sel{.key = selector};
		for (int pass = 0; pass < 2; pass++)
		{
			// The setup function has its own shorter key, derived from the selector. It is
			// generated in the same odd slot, over the bytes of the function before it, and these
			// must not show in the result.
			const GSCodeGenerateResult result = GSCodeGenerators::SetupPrim(VectorIsa::AVX2, GSCodeGenerators::FeaturesFor(VectorIsa::AVX2),
				&isa_avx2::GSDrawScanline::SetupPrimReference, sel.SetupKey(), slot, GSCodeBuffer::MaxFunctionSize);
			ASSERT_EQ(result.outcome, GSCodeGenerateResult::Outcome::Generated);
			if (pass == 0)
				first.assign(slot, slot + result.size);
			else
				EXPECT_TRUE(result.size == first.size() && std::memcmp(slot, first.data(), first.size()) == 0) << n;
		}
	}
}

TEST(GSDrawScanlineGenerationTest, AFailedGenerationIsNotCommittedAndTheKeyTakesTheReference)
{
	if (!FindScanlineLevel(VectorIsa::AVX2))
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	const GSDrawScanlineSelector sel = UntexturedSelector();
	const struct
	{
		const char* name;
		GSCodeGenerateFunction generate;
		bool assertion;
	} cases[] = {
		{"a slot too small", &TooSmallASlot, false},
		{"YMM operands at vector level 0", &AtLevel0, true},
		{"AVX2 instructions at vector level 1", &AtLevel1, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Each case gets its own code region, so the zero for the used bytes below belongs to this
		// generation alone.
		ScopedCodeRegion region;
		LogCapture log;
		AssertionCapture assertions;
		GSCodeGeneratorFunctionMap<GSDrawScanlineFunction> map("GSDrawScanline", c.generate, &Reference);
		// Lookup must still return something callable when generation fails. The rest of the test
		// makes sure the failure left no trace: no counted function, no committed bytes and no
		// error state.
		EXPECT_EQ(map.Lookup(sel.key), &isa_avx2::GSDrawScanline::DrawScanlineReference);
		EXPECT_EQ(map.GeneratedCount(), 0u);
		EXPECT_EQ(GSCodeBuffer::UsedBytes(), 0u) << "a failed function was committed";
		EXPECT_TRUE(log.contains("failed to generate the function of"));
		if (c.assertion)
		{
			// ASSERT rather than EXPECT, because the next line reads the first record.
			ASSERT_FALSE(assertions.records().empty());
			EXPECT_EQ(assertions.records()[0].message, "used AVX instruction in SSE code");
		}
		else
		{
			EXPECT_EQ(assertions.count(), 0u);
		}
		EXPECT_EQ(Xbyak::GetError(), 0) << "the assembler's error was left for the next generation";
	}
}

TEST(GSDrawScanlineGenerationTest, TexturedSelectorsAreGeneratedWithoutAnError)
{
	if (!FindScanlineLevel(VectorIsa::AVX2))
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	ScopedCodeRegion region;
	LogCapture log;
	isa_avx2::GSDrawScanline drawer;
	for (uint32_t mmin = 0; mmin <= 2; mmin++)
	{
		GSRasterizerData data;
		data.global.selector = UntexturedSelector();
		data.global.selector.tfx = GSTextureFunction::Modulate;
		data.global.selector.mmin = mmin;
		// Nothing is drawn, but a mipmapped draw must name a buffer for every level it reaches.
		static const uint32_t texel = 0;
		// One texel is enough since the functions are only prepared, never run. It is static, so
		// the pointers stay valid for as long as data does.
		for (const uint8_t*& level : data.global.texture_levels)
			level = reinterpret_cast<const uint8_t*>(&texel);
		ASSERT_TRUE(drawer.PrepareDrawFunctions(data));
		// A failed generation would also return a callable function, namely the reference.
		// Comparing the address is what shows that code was really generated.
		EXPECT_NE(data.global.scanline_function, &isa_avx2::GSDrawScanline::DrawScanlineReference) << "mmin " << mmin;
	}
	EXPECT_EQ(drawer.GeneratedScanlineCount(), 3u);
	EXPECT_FALSE(log.contains("failed to generate"));
}

namespace
{
	// The length of the VEX3 VBROADCASTI128 ymm, m128 at code, or 0 for another instruction.
	size_t Vbroadcasti128Length(const uint8_t* code)
	{
		// 0xC4 starts a three-byte VEX prefix. The low five bits of the next byte select opcode
		// map 2; in the third byte the mask 0x87 keeps W, L and the prefix field, and 0x05 means W
		// = 0, 256 bits and prefix 66. The register fields are left out, so any ymm matches. 0x5A
		// is the opcode.
		if (code[0] != 0xC4 || (code[1] & 0x1F) != 0x02 || (code[2] & 0x87) != 0x05 || code[3] != 0x5A)
			return 0;
		const uint8_t modrm = code[4];
		const uint32_t mod = modrm >> 6, rm = modrm & 7;
		if (mod == 3)
			return 0;
		// Three prefix bytes, the opcode and the ModRM byte. An index byte or a displacement
		// follows depending on the address form: a base of r14 with a 32-bit displacement, for
		// example, has mod 2 and makes 5 + 4 = 9 bytes.
		size_t length = 5;
		if (rm == 4)
		{
			const uint8_t sib = code[length++];
			// With mod 0, a base field of 5 in the index byte means no base register but a 32-bit
			// displacement. The branch below is the same rule without an index byte, where the
			// address is relative to rip.
			if (mod == 0 && (sib & 7) == 5)
				length += 4;
		}
		else if (mod == 0 && rm == 5)
		{
			length += 4;
		}
		length += mod == 1 ? 1 : mod == 2 ? 4 : 0;
		return length;
	}
} // namespace

TEST(GSDrawScanlineGenerationTest, TheGatherAppearsExactlyWhenOneBaseServesEveryPixel)
{
	if (!FindScanlineLevel(VectorIsa::AVX2))
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	JitTestBuffer code(GSCodeBuffer::MaxFunctionSize);
	for (uint32_t bits = 0; bits < 32; bits++)
	{
		GSDrawScanlineSelector sel = UntexturedSelector();
		sel.tfx = GSTextureFunction::Modulate;
		sel.tlu = bits & 1;
		sel.ltf = (bits >> 1) & 1;
		sel.lcm = (bits >> 2) & 1;
		// The two upper bits count 0 to 3 and are reduced to the three values of mmin, so mmin 0
		// comes up twice. The other three bits are independent, which gives each combination at
		// least once.
		sel.mmin = (bits >> 3) % 3;
		const GSCodeGenerateResult result = GenerateScanline(sel.key, code.begin(), GSCodeBuffer::MaxFunctionSize);
		ASSERT_EQ(result.outcome, GSCodeGenerateResult::Outcome::Generated) << sel.ToString();
		// Capstone 4 decodes no VBROADCASTI128: its length is stepped over by hand.
		size_t length = 0;
		bool gathers = false;
		std::string listing;
		while (length < result.size)
		{
			const std::vector<DecodedInstruction> decoded = Disassembler().decode(code.begin() + length, result.size - length);
			for (const DecodedInstruction& insn : decoded)
			{
				length += insn.bytes.size();
				gathers = gathers || insn.mnemonic == "vpgatherdd";
			}
			listing += Listing(decoded);
			// The decoder stops at the first instruction it doesn't know. If that isn't the one
			// measured by hand, the length is 0 and the assertion ends the test, so the loop can't
			// spin without advancing.
			const size_t skipped = length < result.size ? Vbroadcasti128Length(code.begin() + length) : 0;
			ASSERT_TRUE(length == result.size || skipped != 0)
				<< "the function does not decode whole: " << sel.ToString() << "\n" << listing << HexBytes(code.begin() + length, 16);
			length += skipped;
		}
		// Without mipmapping, or with one fixed level for all lanes, the pixels read from the same
		// texture address. Otherwise each lane may have its own level and base. Palettized
		// selectors are expected to have no gather in either case.
		const bool oneBase = sel.mmin == 0 || sel.lcm;
		EXPECT_EQ(gathers, !sel.tlu && oneBase) << sel.ToString();
	}
}

TEST(GSDrawScanlineGenerationTest, TheHeaviestSelectorsFitTheirSlot)
{
	if (!FindScanlineLevel(VectorIsa::AVX2))
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	JitTestBuffer code(GSCodeBuffer::MaxFunctionSize);
	// Eight-pixel code, and four-pixel code with and without AVX (legacy SSE copies registers for
	// its three-operand requests).
	HostCpuFeatures sse4 = GetHostCpuFeatures();
	// Lowering the reported level forces the legacy encoding even though this processor has AVX2.
	sse4.vectorIsa = VectorIsa::SSE4;
	const struct
	{
		const char* name;
		VectorIsa level;
		HostCpuFeatures cpu;
		GSDrawScanlineFunction reference;
	} levels[] = {{"avx2", VectorIsa::AVX2, GSCodeGenerators::FeaturesFor(VectorIsa::AVX2), &isa_avx2::GSDrawScanline::DrawScanlineReference},
		{"sse4_with_avx", VectorIsa::SSE4, GetHostCpuFeatures(), &isa_sse4::GSDrawScanline::DrawScanlineReference},
		{"sse4", VectorIsa::SSE4, sse4, &isa_sse4::GSDrawScanline::DrawScanlineReference}};
	for (const auto& level : levels)
	{
		size_t largest = 0;
		// The four bits vary what changes the shape of the code: sprite or triangle, fixed or
		// per-pixel level, palette, and the kind of coordinates. The remaining fields are the same
		// each time.
		for (uint32_t bits = 0; bits < 16; bits++)
		{
			// Trilinear and palettized, blended, every test, dither, depth overflow and fog.
			GSDrawScanlineSelector sel = UntexturedSelector();
			sel.prim = (bits & 1) ? GSPrimClass::Sprite : GSPrimClass::Triangle;
			sel.tfx = GSTextureFunction::Highlight;
			sel.tcc = 1;
			sel.ltf = 1;
			sel.mmin = 2;
			sel.lcm = (bits >> 1) & 1;
			sel.tlu = (bits >> 2) & 1;
			sel.fst = (bits >> 3) & 1;
			sel.fpsm = 2;
			sel.zpsm = 1;
			sel.zoverflow = 1;
			sel.zclamp = 1;
			sel.fge = 1;
			sel.atst = GSAlphaTestMethod::Equal;
			sel.afail = GSAlphaFailMode::RgbOnly;
			sel.ftest = 1;
			sel.date = 1;
			sel.datm = 1;
			sel.rfb = 1;
			sel.abe = 1;
			sel.pabe = 1;
			sel.blend_a = 0;
			sel.blend_b = 1;
			sel.blend_c = 1;
			sel.blend_d = 1;
			sel.dthe = 1;
			// Antialiased edges are only requested for triangles here, so the sprite variants do
			// without that stage.
			sel.aa1 = sel.prim != GSPrimClass::Sprite;
			const GSCodeGenerateResult result =
				GSCodeGenerators::DrawScanline(level.level, level.cpu, level.reference, sel.key, code.begin(), GSCodeBuffer::MaxFunctionSize);
			ASSERT_EQ(result.outcome, GSCodeGenerateResult::Outcome::Generated) << level.name << ": " << sel.ToString();
			EXPECT_LE(result.size, GSCodeBuffer::MaxFunctionSize);
			largest = std::max(largest, result.size);
		}
		// The largest size goes into the test report for each level. A growing function can then
		// be seen before it reaches the limit and the assertion above fails.
		RecordProperty(std::string("largest_scanline_function_") + level.name, static_cast<int>(largest));
	}
}

TEST(GSDrawScanlineGenerationTest, TheConstantsTableNearAndFar)
{
	const GSScanlineLevel* reference = FindScanlineLevel(VectorIsa::AVX2);
	if (!reference)
		GTEST_SKIP() << "this processor does not run the AVX2 functions";
	const uintptr_t table = reinterpret_cast<uintptr_t>(&GSDrawScanlineConstants::Table);
	constexpr size_t Size = 1 << 20;
	constexpr uintptr_t GB = uintptr_t{1} << 30;
	// The table's address is rounded down to a multiple of the region size, 1 MB, so each
	// candidate computed from it is aligned as well.
	const uintptr_t base = table & ~(uintptr_t{Size} - 1);
	const struct
	{
		const char* name;
		bool near;
		// Several addresses are offered because some may be taken. The near ones lie about 1 GB
		// away at most, within the 2 GB reach of a 32-bit displacement; the far ones start at 8
		// GB, well beyond it.
		uintptr_t candidates[6];
	} placements[] = {
		{"near", true, {base - 64 * Size, base + 64 * Size, base - GB / 2, base + GB / 2, base - GB, base + GB}},
		{"far", false, {base + 8 * GB, base - 8 * GB, base + 64 * GB, base - 64 * GB, base + 256 * GB, base - 256 * GB}},
	};

	for (const auto& placement : placements)
	{
		SCOPED_TRACE(placement.name);
		const std::unique_ptr<ScopedCodeRegion> region = ScopedCodeRegion::AtFirstFree(Size, placement.candidates);
		if (!region)
		{
			// A missing address counts as a failure and not as a skip, but the loop goes on so
			// that the other placement is still tested.
			ADD_FAILURE() << "no free address " << placement.name << " the constants table";
			continue;
		}

		isa_avx2::GSDrawScanline drawer;
		GSScanlineDrawMaker maker(placement.near ? 1 : 2);
		for (int n = 0; n < 8; n++)
		{
			GSScanlineDrawOptions options;
			options.textured = false;
			GSScanlineDraw draw = maker.Make(options);
			GSRasterizerData keyed;
			// The globals are copied so that PrepareDrawFunctions puts its function pointers into
			// keyed and leaves draw as it was. The same draw is then run through both levels.
			keyed.global = *draw.globals; // the texture levels too: the front checks them
			ASSERT_TRUE(drawer.PrepareDrawFunctions(keyed));
			const auto* code = reinterpret_cast<const uint8_t*>(keyed.global.scanline_function);

			// The prologue loads the table's address into r14 in the form its distance allows.
			bool found = false;
			// Only the first 256 bytes are decoded, since the load belongs to the prologue. The
			// search stops at the first match, and both forms must name the table's full address.
			for (const DecodedInstruction& insn : Disassembler().decode(code, 256))
			{
				if (insn.text().rfind("lea r14, ", 0) == 0 || insn.text().rfind("movabs r14, ", 0) == 0)
				{
					found = true;
					EXPECT_EQ(insn.mnemonic, placement.near ? "lea" : "movabs") << insn.text();
					EXPECT_NE(insn.text().find(fmt::format("0x{:x}", table)), std::string::npos) << insn.text();
					break;
				}
			}
			EXPECT_TRUE(found) << "no load of the constants table";

			auto viaGenerated = std::make_unique<GSScanlineMemory>();
			auto direct = std::make_unique<GSScanlineMemory>();
			viaGenerated->Fill(n);
			direct->CopyFrom(*viaGenerated);
			// The two generated functions are wrapped as a level of their own, eight pixels wide,
			// so the same driver runs them and the reference. The comparison shows that the code
			// also works from this address, not just that it was encoded as expected.
			const GSScanlineLevel through{"generated", VectorIsa::AVX2, 8, keyed.global.setup_function, keyed.global.scanline_function};
			RunScanlineDraw(draw, through, *viaGenerated);
			RunScanlineDraw(draw, *reference, *direct);
			ASSERT_TRUE(SameScanlineMemory(*direct, *viaGenerated, static_cast<uint32_t>(n), draw));
		}
	}
}
