/*
 * Makes random software-renderer draws from a seed, runs them through the set-up and scanline
 * functions of a vector level, and compares the memories they leave. Make chooses the selector
 * first, then sizes textures from it, and last picks a primitive and spans that fit it.
 * RunScanlineDraw points the draw at one memory, sets up once and runs the spans in order.
 * SameScanlineMemory traces the first differing byte back to a pixel. Both memories must hold the
 * same bytes before the runs. The numbers come from one generator, so adding or reordering a
 * random call changes what a seed produces.
 */
#include "GSScanlineHarness.h"

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace kvex::test
{
	GuardedBuffer::GuardedBuffer(size_t size)
		: m_size(size)
	{
		const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
		// Rounded up to whole pages, with one more for the guard. With 4096-byte pages, 1024 bytes
		// take one data page and one guard page, and the data starts 3072 bytes into the mapping.
		// The data pointer is therefore only as aligned as the size is.
		const size_t dataPages = (size + page - 1) / page;
		m_mappingSize = (dataPages + 1) * page;
		m_mapping = mmap(nullptr, m_mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (m_mapping == MAP_FAILED)
			throw std::runtime_error("mmap() failed for a guarded test buffer");
		uint8_t* guard = static_cast<uint8_t*>(m_mapping) + dataPages * page;
		if (mprotect(guard, page, PROT_NONE) != 0)
			throw std::runtime_error("mprotect() failed for a guard page");
		m_data = guard - size;
	}

	GuardedBuffer::~GuardedBuffer()
	{
		munmap(m_mapping, m_mappingSize);
	}

	std::vector<GSScanlineLevel> RunnableScanlineLevels()
	{
		static const HostCpuReport cpu = HostCpu::Query();
		std::vector<GSScanlineLevel> levels;
		levels.push_back({"sse4", VectorIsa::SSE4, isa_sse4::ScanlineStepPixels, &isa_sse4::GSDrawScanline::SetupPrimReference,
			&isa_sse4::GSDrawScanline::DrawScanlineReference});
		if (HostCpu::RunsLevel(VectorIsa::AVX, cpu))
			levels.push_back({"avx", VectorIsa::AVX, isa_avx::ScanlineStepPixels, &isa_avx::GSDrawScanline::SetupPrimReference,
				&isa_avx::GSDrawScanline::DrawScanlineReference});
		if (HostCpu::RunsLevel(VectorIsa::AVX2, cpu))
			levels.push_back({"avx2", VectorIsa::AVX2, isa_avx2::ScanlineStepPixels, &isa_avx2::GSDrawScanline::SetupPrimReference,
				&isa_avx2::GSDrawScanline::DrawScanlineReference});
		return levels;
	}

	const GSScanlineLevel* FindScanlineLevel(VectorIsa level)
	{
		// Kept for the life of the program, so the returned pointers stay valid and the processor
		// is queried once.
		static const std::vector<GSScanlineLevel> levels = RunnableScanlineLevels();
		for (const GSScanlineLevel& l : levels)
			if (l.level == level)
				return &l;
		return nullptr;
	}

	std::string GSScanlineDraw::Describe() const
	{
		std::ostringstream out;
		out << "selector " << std::hex << globals->selector.key << std::dec << " (" << globals->selector.ToString() << ")"
		    << ", FRAME 0x" << std::hex << FRAME.U64 << ", ZBUF 0x" << ZBUF.U64 << std::dec << ", " << spans.size() << " spans";
		return out.str();
	}

	float GSScanlineDrawMaker::Hostile(float ordinary)
	{
		// Draws that are not hostile take no number from the generator here. Otherwise about a
		// quarter of the values are replaced.
		if (!m_hostile || !Chance(25))
			return ordinary;
		static constexpr float kValues[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
			-std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e30f, -1e30f, 3.0e9f, 1e-40f};
		return kValues[Below(static_cast<uint32_t>(std::size(kValues)))];
	}

	namespace
	{
		// The largest packed coordinate a wrap can produce from bounds min and max.
		uint32_t Reach(uint32_t min, uint32_t max, bool wrap)
		{
			// A wrap computes (u & min) | max: with min 7 and max 16 the result can reach 23.
			// Without one, max is the bound.
			return wrap ? (min | max) : max;
		}

		uint32_t FormatClass(uint32_t psm)
		{
			return GSPsmInfoFor(psm).formatClass;
		}
	} // namespace

	GSScanlineDraw GSScanlineDrawMaker::Make(const GSScanlineDrawOptions& options)
	{
		m_hostile = options.hostile;
		const bool constant = options.constantAlongSpan;
		const auto uniform = [this](float lo, float hi) { return lo + (hi - lo) * (static_cast<float>(m_rng() >> 8) / 16777216.0f); };

		GSScanlineDraw d;
		d.globals = std::make_unique<GSScanlineGlobals>();
		GSScanlineGlobals& g = *d.globals;
		std::memset(static_cast<void*>(&g), 0, sizeof(g));

		const uint32_t prim = Below(4);
		const bool sprite = prim == GSPrimClass::Sprite;
		const bool lineOrTriangle = prim == GSPrimClass::Line || prim == GSPrimClass::Triangle;
		GSDrawScanlineSelector sel = GSDrawScanlineSelector::Initial(prim);

		// Buffers. Kept apart in memory for draws compared across step widths, whose frame and
		// depth writes interleave differently when they alias.
		d.FRAME.PSM = options.framePsm;
		d.ZBUF.PSM = options.depthPsm;
		// A 32-bit page is 64 by 32 pixels. With tops below 256, x below 1024 and at most 8 pages
		// a row, the frame's last page is 63 + 7 * 8 + 15 = 134, short of the depth's first page
		// 256; the depth ends by page 390, short of the 512 that fill the memory.
		if (constant)
		{
			d.FRAME.FBP = Below(64);
			d.ZBUF.ZBP = 256 + Below(64);
			d.FRAME.FBW = 1 + Below(8);
		}
		else
		{
			d.FRAME.FBP = Below(512);
			d.ZBUF.ZBP = Below(512);
			d.FRAME.FBW = 1 + Below(32);
		}
		d.offsets = GSFrameDepthOffsets::Build(d.FRAME, d.ZBUF);
		g.pixel_rows = d.offsets->rows;
		g.pixel_columns = d.offsets->columns;

		// Tests and masks, from registers as the renderer derives them.
		const uint32_t fmsk = GSPsmInfoFor(options.framePsm).frameMask;
		GIFRegTEST TEST{};
		TEST.ATE = Chance(50);
		TEST.ATST = Below(8);
		TEST.AREF = Below(256);
		TEST.AFAIL = Below(4);
		// A 24-bit frame stores no alpha to test, so DATE stays off for it.
		TEST.DATE = (options.framePsm & 0x0F) != 1 && Chance(25);
		TEST.DATM = Below(2);
		TEST.ZTE = Chance(70);
		TEST.ZTST = 1 + Below(3);
		uint32_t fm = Chance(50) ? 0 : Chance(20) ? fmsk : static_cast<uint32_t>(m_rng());
		const uint32_t zm = (!TEST.ZTE || Chance(25)) ? 0xFFFFFFFFu : 0;
		if ((fm & fmsk) == fmsk && zm == 0xFFFFFFFFu)
			fm = 0; // a draw that writes nothing is dropped before it gets here

		if (TEST.ATE)
		{
			const GSScanlineGlobals::AlphaTest test = GSScanlineGlobals::AlphaTestFor(TEST, options.framePsm);
			sel.atst = test.atst;
			sel.afail = test.afail;
			for (int32_t& ref : g.alpha_ref)
				ref = test.ref;
		}
		sel.ftest = sel.atst != GSAlphaTestMethod::Always || (TEST.DATE && options.framePsm != 1);
		sel.fwrite = (fm & fmsk) != fmsk;

		const bool textured = options.textured && sel.fb && Chance(70);
		uint32_t mxl = 0;
		GIFRegTEX0 TEX0{};
		if (sel.fb)
		{
			sel.fpsm = FormatClass(options.framePsm);
			sel.iip = lineOrTriangle && !constant && Chance(50);
			if (textured)
			{
				sel.tfx = Below(4);
				sel.tcc = Chance(50);
				sel.fst = constant || Chance(50);
				sel.ltf = Chance(50);
				sel.tlu = Chance(30);
				GIFRegCLAMP CLAMP{};
				TEX0.TW = Below(8);
				TEX0.TH = Below(8);
				CLAMP.WMS = Below(4);
				CLAMP.WMT = Below(4);
				CLAMP.MINU = Below(2u << TEX0.TW);
				CLAMP.MAXU = Below(2u << TEX0.TW);
				CLAMP.MINV = Below(2u << TEX0.TH);
				CLAMP.MAXV = Below(2u << TEX0.TH);
				sel.wms = CLAMP.WMS;
				sel.wmt = CLAMP.WMT;
				g.SetWrapBounds(TEX0, CLAMP);

				if (Chance(35))
				{
					// Mipmapping: with fst the level is constant for the whole draw.
					sel.mmin = 1 + Below(2);
					sel.lcm = sel.fst || Chance(30);
					mxl = 1 + Below(6);
					// Blending two levels (mmin 2) reads the LOD's whole level and the next one.
					// With mxl 3 the LOD stops at 196607, just under 3.0 in 16.16, so at the top
					// levels 2 and 3 are read and never 4. The fixed level stops at mxl - 1 for
					// the same reason.
					const float maxLod = static_cast<float>(mxl * 65536 - (sel.mmin == 2 ? 1 : 0));
					const float k = static_cast<float>(static_cast<int32_t>(Below(4096)) - 2048) * 4096.0f; // TEX1.K in 16.16
					const float l = -static_cast<float>(1u << Below(4)) * 65536.0f;
					const int32_t fixedLevel = static_cast<int32_t>(Below(sel.mmin == 2 ? mxl : mxl + 1));
					const uint16_t fraction = static_cast<uint16_t>(m_rng());
					for (int i = 0; i < 8; i++)
					{
						g.max_lod[i] = maxLod;
						g.lod_k[i] = k;
						g.lod_l[i] = l;
						g.fixed_lod_level[i] = fixedLevel;
					}
					for (uint16_t& f : g.fixed_lod_fraction)
						f = fraction;
				}
			}
			else
			{
				sel.tfx = GSTextureFunction::None;
			}

			if (Chance(30))
			{
				sel.fge = 1;
				// Red and blue share one word and green takes the other, a 16-bit lane apiece:
				// 0x123456 gives 0x00120056 and 0x00000034.
				const uint32_t fogcol = static_cast<uint32_t>(m_rng()) & 0xFFFFFF;
				g.fog_rb = fogcol & 0x00FF00FF;
				g.fog_g = (fogcol >> 8) & 0x00FF00FF;
			}
			if (options.framePsm != 1)
			{
				sel.date = TEST.DATE;
				sel.datm = TEST.DATM;
			}
			if (Chance(60))
			{
				sel.abe = Chance(70);
				// The reserved 3 now and then: every route reads it as 2.
				sel.blend_a = Chance(5) ? 3 : Below(3);
				sel.blend_b = Chance(5) ? 3 : Below(3);
				sel.blend_c = Chance(5) ? 3 : Below(3);
				sel.blend_d = Chance(5) ? 3 : Below(3);
				sel.pabe = Chance(25);
				sel.aa1 = lineOrTriangle && Chance(30);
				const uint16_t fix = static_cast<uint16_t>((m_rng() & 0xFF) << 7);
				for (uint16_t& w : g.alpha_fix)
					w = fix;
			}
			// The frame has to be read when its old bits take part in the result: a destination
			// alpha test, a blend input of 1 (the frame's colour or alpha), an alpha failure that
			// keeps the old alpha, or a mask that protects only some bits.
			const bool blendReadsFrame = sel.blend_a == 1 || sel.blend_b == 1 || sel.blend_c == 1 || sel.blend_d == 1;
			sel.rfb = sel.date || blendReadsFrame || (sel.atst != GSAlphaTestMethod::Always && sel.afail == GSAlphaFailMode::RgbOnly) ||
			          ((fm & fmsk) != 0 && (fm & fmsk) != fmsk);
			sel.cclamp = Chance(50);
			sel.fba = Chance(20);
			if (Chance(30))
			{
				sel.dthe = 1;
				d.dither.resize(64);
				// A row has 16 entries: eight with the value doubled, then eight with it followed
				// by 0. Column 1 fills entries 2, 3 and 10 and clears 11. Values run from -4 to 3.
				for (int row = 0; row < 4; row++)
				{
					for (int col = 0; col < 4; col++)
					{
						const int16_t value = static_cast<int16_t>(static_cast<int>(Below(8)) - 4);
						d.dither[row * 16 + 2 * col] = d.dither[row * 16 + 2 * col + 1] = value;
						d.dither[row * 16 + 8 + 2 * col] = value;
						d.dither[row * 16 + 8 + 2 * col + 1] = 0;
					}
				}
				// The vector's storage, like the guarded buffers, stays in place when the draw is
				// moved, so the pointers in the globals remain valid.
				g.dither_table = d.dither.data();
			}
		}

		sel.ztest = TEST.ZTE && TEST.ZTST >= GSDepthTestMethod::GreaterEqual;
		sel.zw = zm != 0xFFFFFFFFu;
		if (sel.zb)
		{
			sel.zpsm = FormatClass(options.depthPsm);
			sel.ztst = sel.ztest ? static_cast<uint32_t>(TEST.ZTST) : GSDepthTestMethod::Always;
			sel.zequal = !sprite && Chance(30);
			sel.zoverflow = Chance(40);
			sel.zclamp = Chance(40);
		}
		g.frame_mask = GSScanlineGlobals::FrameMaskFor(fm, sel.fpsm);
		g.depth_mask = GSScanlineGlobals::DepthMaskFor(zm, sel.zpsm);

		// The antialiased-edge function's key: depth is not written.
		if (sel.aa1 && Chance(30))
		{
			sel.edge = 1;
			sel.zw = 0;
		}
		// Set only where no frame, depth or edge test applies; the spans below are then cut to
		// whole groups of eight pixels.
		sel.notest = sprite && !sel.ftest && !sel.ztest && !sel.edge && Chance(40);

		// Texture storage: every texel the bounds let a reachable level address, in rows of the
		// level-0 storage width, each level's buffer ending at a guard page.
		if (textured)
		{
			const bool wrapU = g.uv_wrap_mask[0] != 0, wrapV = g.uv_wrap_mask[2] != 0;
			const uint32_t reachU = Reach(g.uv_min[0], g.uv_max[0], wrapU);
			// The smallest power of two above the reach, and at least 8. A reach of 23 gives
			// exponent 5, a pitch of 32 and tw 2.
			uint32_t storageExponent = 3;
			while ((1u << storageExponent) <= reachU)
				storageExponent++;
			sel.tw = storageExponent - 3;
			const uint32_t pitch = 1u << storageExponent;

			// Only levels the LOD can reach get a buffer. With mxl 3 and mmin 2 a varying LOD uses
			// levels 0 to 3, while a fixed level of 1 uses 1 and 2. The others keep a null
			// pointer.
			uint32_t firstLevel = 0, lastLevel = 0;
			if (sel.mmin)
			{
				if (sel.lcm)
					firstLevel = lastLevel = static_cast<uint32_t>(g.fixed_lod_level[0]);
				else
					lastLevel = mxl - (sel.mmin == 2 ? 1 : 0);
				if (sel.mmin == 2)
					lastLevel++;
			}
			const uint32_t texelBytes = sel.tlu ? 1 : 4;
			for (uint32_t level = firstLevel; level <= lastLevel; level++)
			{
				// The bounds shrink with the level while the pitch does not: a clamp at 23 gives
				// 24 rows at level 0 and 12 at level 1. The row count is exact, so a read one row
				// too far hits the guard page.
				const uint32_t rows = Reach(g.uv_min[4] >> level, g.uv_max[4] >> level, wrapV) + 1;
				auto buffer = std::make_unique<GuardedBuffer>(static_cast<size_t>(pitch) * rows * texelBytes);
				for (size_t i = 0; i < buffer->size(); i++)
					buffer->data()[i] = static_cast<uint8_t>(m_rng());
				g.texture_levels[level] = buffer->data();
				d.textures.push_back(std::move(buffer));
			}
			if (sel.tlu)
			{
				d.palette = std::make_unique<GuardedBuffer>(1024);
				for (size_t i = 0; i < 1024; i++)
					d.palette->data()[i] = static_cast<uint8_t>(m_rng());
				g.palette = reinterpret_cast<const uint32_t*>(d.palette->data());
			}
		}

		// Copied once tw, edge and notest are settled; a later change to sel would not reach the
		// draw.
		g.selector = sel;

		// The primitive: gradients per pixel and the last vertex, which sprites and flat colour read.
		const double zLimit = sel.zoverflow ? 4294967295.0 : 2147483647.0;
		// Cuts the flat depth to the format's width: class 1 gives 0xFFFFFF and class 2 gives
		// 0xFFFF.
		const uint32_t zMax = 0xFFFFFFFFu >> (8 * (sel.zpsm & 3));
		const float texels = static_cast<float>(1u << TEX0.TW);
		GSVertexSW& dscan = d.dscan;
		if (!constant)
		{
			dscan.SetDepth(Chance(10) ? 0.0 : uniform(-5000.0f, 5000.0f));
			dscan.t[0] = Hostile(uniform(-2.0f, 2.0f) * 65536.0f);
			dscan.t[1] = Hostile(uniform(-2.0f, 2.0f) * 65536.0f);
			dscan.t[2] = Hostile(uniform(-0.01f, 0.01f));
			dscan.t[3] = uniform(-300.0f, 300.0f);
			for (float& c : dscan.c)
				c = uniform(-400.0f, 400.0f);
		}
		else if (sel.fst)
		{
			dscan.t[0] = 65536.0f; // one texel per pixel
		}

		for (uint16_t& i : d.index)
			i = static_cast<uint16_t>(Below(3));
		for (GSVertexSW& v : d.vertices)
		{
			v.p[3] = uniform(0.0f, 32640.0f); // a sprite's fog
			v.SetSpriteDepth(std::min<uint32_t>(static_cast<uint32_t>(m_rng()), zMax));
			for (float& c : v.c)
				c = Chance(10) ? 32640.0f : uniform(0.0f, 32640.0f);
		}

		// Spans.
		const int spanCount = 1 + static_cast<int>(Below(static_cast<uint32_t>(options.maxSpans)));
		const int maxRight = constant ? 1024 : 2048;
		for (int n = 0; n < spanCount; n++)
		{
			GSScanlineSpan span{};
			span.top = static_cast<int>(Below(constant ? 256 : 2048));
			if (sel.notest)
			{
				// Start and length are multiples of 8 and end within maxRight: the last start,
				// 2032 of 2048, leaves at most 16 pixels.
				span.left = 8 * static_cast<int>(Below(static_cast<uint32_t>(maxRight / 8 - 1)));
				span.pixels = 8 * (1 + static_cast<int>(Below(static_cast<uint32_t>(std::min(10, (maxRight - span.left) / 8)))));
			}
			else
			{
				span.left = static_cast<int>(Below(static_cast<uint32_t>(maxRight - 1)));
				span.pixels = 1 + static_cast<int>(Below(static_cast<uint32_t>(std::min(80, maxRight - span.left))));
				if (sel.edge && constant)
					span.pixels = 1;
			}

			GSVertexSW& s = span.scan;
			// The exponent makes this a finite float from 512 to just under 516 whatever the low
			// 16 bits are.
			s.p[0] = GSVertexSW::FromBits((0x44000000u) | (static_cast<uint32_t>(m_rng()) & 0xFFFF)); // coverage bits
			s.p[1] = static_cast<float>(span.top);
			const double z = Chance(10) ? zLimit : static_cast<double>(uniform(0.0f, 1.0f)) * zLimit;
			s.SetDepth(m_hostile && Chance(20) ? static_cast<double>(Hostile(1e30f)) : z);
			const float q = Hostile(uniform(0.5f, 2.0f));
			if (sel.fst)
			{
				s.t[0] = std::floor(uniform(-0.5f, 1.5f) * texels) * 65536.0f;
				s.t[1] = std::floor(uniform(-0.5f, 1.5f) * texels) * 65536.0f;
			}
			else
			{
				// Without fst the coordinates are multiplied by q here, as the pipeline divides
				// them by it: texel 10 with q 2 is stored as 1310720.
				s.t[0] = Hostile(uniform(-0.5f, 1.5f) * texels * 65536.0f * q);
				s.t[1] = Hostile(uniform(-0.5f, 1.5f) * texels * 65536.0f * q);
			}
			s.t[2] = q;
			s.t[3] = uniform(0.0f, 32640.0f);
			for (float& c : s.c)
				c = uniform(0.0f, 32640.0f);
			d.spans.push_back(span);
		}
		return d;
	}

	GSScanlineMemory::GSScanlineMemory()
		: m_buffer(4 * 1024 * 1024)
	{
	}

	void GSScanlineMemory::Fill(uint32_t seed)
	{
		std::mt19937 rng(seed);
		uint32_t* words = reinterpret_cast<uint32_t*>(data());
		for (size_t i = 0; i < m_buffer.size() / 4; i++)
			words[i] = rng();
	}

	void GSScanlineMemory::CopyFrom(const GSScanlineMemory& other)
	{
		std::memcpy(data(), other.data(), m_buffer.size());
	}

	void RunScanlineDraw(GSScanlineDraw& draw, const GSScanlineLevel& level, GSScanlineMemory& memory)
	{
		GSScanlineGlobals& g = *draw.globals;
		g.local_memory = memory.data();
		auto local = std::make_unique<GSScanlineLocalData>();
		std::memset(static_cast<void*>(local.get()), 0, sizeof(GSScanlineLocalData));
		// Set-up receives only the local data, so the globals must be bound before it. The spans
		// then share what it left there and run in order, since later ones may overwrite earlier
		// pixels.
		local->BindGlobals(g);
		level.setup(draw.vertices, draw.index, draw.dscan, *local);
		for (const GSScanlineSpan& span : draw.spans)
			level.scanline(span.pixels, span.left, span.top, span.scan, *local);
	}

	testing::AssertionResult SameScanlineMemory(const GSScanlineMemory& a, const GSScanlineMemory& b, uint32_t seed,
		const GSScanlineDraw& draw)
	{
		const size_t size = 4 * 1024 * 1024;
		if (std::memcmp(a.data(), b.data(), size) == 0)
			return testing::AssertionSuccess();

		size_t offset = 0;
		while (a.data()[offset] == b.data()[offset])
			offset++;

		// Which pixel of which span owns the byte.
		std::string pixel = "no span pixel";
		const GSScanlineGlobals& g = *draw.globals;
		// The first span that covers the byte is named, though a later one may have written it as
		// well.
		for (size_t n = 0; n < draw.spans.size() && pixel == "no span pixel"; n++)
		{
			const GSScanlineSpan& span = draw.spans[n];
			const GSFrameDepthOffsets::Pair& row = g.pixel_rows[span.top & 2047];
			for (int x = span.left; x < span.left + span.pixels && x < 2048; x++)
			{
				// Offsets are looked up for steps of eight pixels, in halfwords that wrap at 4 MB,
				// and the lane adds its bytes. For x = 13 the column index is 2, the lane 5 and
				// the byte offset in the step 2 * 16 + 4 = 36.
				const GSFrameDepthOffsets::Pair& column = g.pixel_columns[(x >> 2) & ~1];
				const uint32_t lane = static_cast<uint32_t>(x & 7);
				const uint32_t inStep = (lane >> 1) * 16 + (lane & 1) * 4;
				const size_t frame = 2 * ((row.frame + column.frame) & 0x1FFFFF) + inStep;
				const size_t depth = 2 * ((row.depth + column.depth) & 0x1FFFFF) + inStep;
				const char* kind = offset >= frame && offset < frame + 4 ? "frame" : offset >= depth && offset < depth + 4 ? "depth" : nullptr;
				if (kind)
				{
					std::ostringstream out;
					out << kind << " pixel (" << x << ", " << span.top << ") of span " << n;
					pixel = out.str();
					break;
				}
			}
		}

		uint32_t wordA, wordB;
		std::memcpy(&wordA, a.data() + (offset & ~size_t{3}), 4);
		std::memcpy(&wordB, b.data() + (offset & ~size_t{3}), 4);
		std::ostringstream out;
		out << "seed " << seed << ": memories differ first at byte 0x" << std::hex << offset << " (" << pixel << "): 0x" << wordA
		    << " against 0x" << wordB << std::dec << "; " << draw.Describe();
		return testing::AssertionFailure() << out.str();
	}
} // namespace kvex::test
