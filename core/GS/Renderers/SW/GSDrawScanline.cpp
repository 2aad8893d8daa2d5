// The draw-scanline front of one vector ISA level: function lookup and the JIT cache's reset, the
// per-draw local data and the solid-sprite fill. Compiled once per level (see
// kvex_add_isa_sources); it calls the maps, the code region and the generators, which are compiled
// once, only through their out-of-line functions.
#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/SW/GSCodeBuffer.h"
#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSReferenceScanlineList.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/GSScanlineMathIsa.h"

#include <iterator>

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		using namespace GSScanlineMath;

		constexpr uint32_t AllOnes = 0xFFFFFFFFu;

		// A buffer of 32-bit or 16-bit units in one layout: element addresses of pixels and blocks.
		template <typename Unit>
		struct FillTarget
		{
			Unit* memory;
			const GSSwizzleInfo* swizzle;
			uint32_t base; // of the layout's first block, in units
			uint32_t rowStep; // units from one row of pages to the next
			uint32_t wrap; // keeps the page part inside the 4 MB memory
			uint32_t addressMask;

			static constexpr uint32_t UnitsPerBlock = 256 / sizeof(Unit);

			FillTarget(uint8_t* vm, const GSOffset& layout)
				: memory(reinterpret_cast<Unit*>(vm))
				, swizzle(&layout.swizzle)
				, base(layout.bp * UnitsPerBlock)
				, rowStep(layout.bwPages * UnitsPerBlock * 32)
				, wrap(UnitsPerBlock * 32 * 512 - UnitsPerBlock)
				, addressMask(4 * 1024 * 1024 / sizeof(Unit) - 1)
			{
			}

			GS_FORCEINLINE uint32_t Address(int x, int y) const
			{
				const GSSwizzleInfo& s = *swizzle;
				const uint32_t uy = static_cast<uint32_t>(y);
				const uint32_t page = (base + (uy >> s.pageShiftY) * rowStep) & wrap;
				const uint32_t offset = static_cast<uint32_t>(s.rowOffsets[uy & static_cast<uint32_t>(s.pageMaskY)] +
					s.ColumnTable(uy)[static_cast<uint32_t>(x) & 2047]);
				return ((page + offset) ^ s.elementXor) & addressMask;
			}
		};

		template <typename Unit>
		GS_FORCEINLINE void FillPixel(const FillTarget<Unit>& target, int x, int y, Unit value, Unit mask)
		{
			Unit& unit = target.memory[target.Address(x, y)];
			unit = mask ? static_cast<Unit>((unit & mask) | (value & ~mask)) : value;
		}

		// Fills rect with value under mask (a set bit keeps the stored bit). The blocks that lie
		// wholly inside are written 256 bytes at a time, the pixels around them one by one.
		template <typename Unit>
		void FillRect(uint8_t* vm, const GSOffset& layout, const GSRect& rect, Unit value, Unit mask)
		{
			const FillTarget<Unit> target(vm, layout);
			const int bw = sizeof(Unit) == 4 ? 8 : 16;
			const int bh = 8;

			const GSRect inner{(rect.left + bw - 1) & ~(bw - 1), (rect.top + bh - 1) & ~(bh - 1), rect.right & ~(bw - 1),
				rect.bottom & ~(bh - 1)};
			if (inner.left >= inner.right || inner.top >= inner.bottom)
			{
				for (int y = rect.top; y < rect.bottom; y++)
					for (int x = rect.left; x < rect.right; x++)
						FillPixel(target, x, y, value, mask);
				return;
			}

			for (int y = rect.top; y < rect.bottom; y++)
			{
				if (y >= inner.top && y < inner.bottom)
				{
					for (int x = rect.left; x < inner.left; x++)
						FillPixel(target, x, y, value, mask);
					for (int x = inner.right; x < rect.right; x++)
						FillPixel(target, x, y, value, mask);
				}
				else
				{
					for (int x = rect.left; x < rect.right; x++)
						FillPixel(target, x, y, value, mask);
				}
			}

			for (int y = inner.top; y < inner.bottom; y += bh)
			{
				for (int x = inner.left; x < inner.right; x += bw)
				{
					// The block's 256 bytes start at its top-left pixel.
					Unit* block = target.memory + target.Address(x, y);
					if (mask)
					{
						for (uint32_t i = 0; i < FillTarget<Unit>::UnitsPerBlock; i++)
							block[i] = static_cast<Unit>((block[i] & mask) | (value & ~mask));
					}
					else
					{
						for (uint32_t i = 0; i < FillTarget<Unit>::UnitsPerBlock; i++)
							block[i] = value;
					}
				}
			}
		}

#ifndef NDEBUG
		// A fetch reads the buffer of each lane's level unchecked: a mipmapped draw needs one for
		// every level its level of detail can reach, and for the next one when two are blended.
		void AssertMipmapLevels(const GSScanlineGlobals& g)
		{
			const GSDrawScanlineSelector sel = g.selector;
			if (!sel.fb || sel.tfx == GSTextureFunction::None || sel.mmin == 0)
				return;
			// One level for the whole draw, or each pixel's between 0 and the deepest.
			int first = 0, deepest;
			if (sel.lcm)
			{
				first = deepest = g.fixed_lod_level[0];
			}
			else
			{
				// The level of detail is clamped to max_lod before it is rounded to 16.16.
				const float maxLod = g.max_lod[0];
				if (!(maxLod >= 0.0f && maxLod < 7.0f * 65536.0f))
				{
					KVEX_FAIL_MSG("a mipmapped draw whose largest level of detail is out of range");
					return;
				}
				const int32_t lod = Round(maxLod);
				deepest = sel.mmin == 1 ? (lod + 0x8000) >> 16 : lod >> 16;
			}
			if (sel.mmin == 2)
				deepest++;
			bool present = first >= 0 && deepest < static_cast<int>(sizeof(g.texture_levels) / sizeof(g.texture_levels[0]));
			for (int i = first; present && i <= deepest; i++)
				present = g.texture_levels[i] != nullptr;
			KVEX_ASSERT_MSG(present, "a mipmapped draw without a buffer for every level it can reach");
		}
#endif

		// Truncated, shifted down from the x128 scale and saturated to a byte.
		GS_FORCEINLINE uint32_t ColourByte(float c)
		{
			const int32_t v = Truncate(c) >> 7;
			return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
		}
	} // namespace

	GSDrawScanline::GSDrawScanline()
		: m_setup_map("GSSetupPrim", &GenerateSetupPrim, &SetupReferenceFor)
		, m_scanline_map("GSDrawScanline", &GenerateScanline, &ScanlineReferenceFor)
	{
		GSCodeBuffer::Reset();
		m_rewinds = GSCodeBuffer::Rewinds();
	}

	GSDrawScanline::~GSDrawScanline()
	{
		if (const size_t used = GSCodeBuffer::UsedBytes())
			Logging::VerbosePrintf("SW JIT generated %zu bytes of code", used);
	}

	GSDrawScanlineFunction GSDrawScanline::ScanlineReferenceFor(uint64_t key)
	{
		// The reference reads the draw's selector, which never has edge set: an edge key takes
		// the entry that applies it.
		GSDrawScanlineSelector sel;
		sel.key = key;
		return sel.edge ? &DrawEdgeReference : &DrawScanlineReference;
	}

	GSSetupPrimFunction GSDrawScanline::SetupReferenceFor(uint64_t)
	{
		return &SetupPrimReference;
	}

	GSCodeGenerateResult GSDrawScanline::GenerateSetupPrim(uint64_t key, uint8_t* code, size_t capacity)
	{
		constexpr VectorIsa level = static_cast<VectorIsa>(KVEX_ISA_LEVEL);
		return GSCodeGenerators::SetupPrim(level, GSCodeGenerators::FeaturesFor(level), SetupReferenceFor(key), key, code, capacity);
	}

	GSCodeGenerateResult GSDrawScanline::GenerateScanline(uint64_t key, uint8_t* code, size_t capacity)
	{
		constexpr VectorIsa level = static_cast<VectorIsa>(KVEX_ISA_LEVEL);
		return GSCodeGenerators::DrawScanline(level, GSCodeGenerators::FeaturesFor(level), ScanlineReferenceFor(key), key, code,
			capacity);
	}

	bool GSDrawScanline::PrepareDrawFunctions(GSRasterizerData& data)
	{
		// Another front's construction rewinds the region: entries made before point at code
		// that may have been overwritten since.
		if (m_rewinds != GSCodeBuffer::Rewinds())
		{
			m_setup_map.Clear();
			m_scanline_map.Clear();
			m_rewinds = GSCodeBuffer::Rewinds();
		}

		GSScanlineGlobals& g = data.global;
#ifndef NDEBUG
		AssertMipmapLevels(g);
#endif
		g.setup_function = nullptr;
		g.scanline_function = nullptr;
		g.edge_function = nullptr;

		const uint64_t key = g.selector.key;
		const GSDrawScanlineFunction scanline = m_scanline_map.Lookup(key);
		if (!scanline)
			return false;

		GSDrawScanlineFunction edge = nullptr;
		if (g.selector.aa1)
		{
			edge = m_scanline_map.Lookup(g.selector.EdgeKey());
			if (!edge)
				return false;
		}

		const GSSetupPrimFunction setup = m_setup_map.Lookup(g.selector.SetupKey());
		if (!setup)
			return false;

		g.setup_function = setup;
		g.scanline_function = scanline;
		g.edge_function = edge;
		return true;
	}

	void GSDrawScanline::ResetJitCache()
	{
		Logging::InfoWarningPrintf("GS Software JIT cache overflow, resetting.");
		m_setup_map.Clear();
		m_scanline_map.Clear();
		GSCodeBuffer::Reset();
		m_rewinds = GSCodeBuffer::Rewinds();
	}

	void GSDrawScanline::PrepareLocalData(const GSRasterizerData& data, GSScanlineLocalData& local)
	{
		local.BindGlobals(data.global);
	}

	void GSDrawScanline::FillMaskedRect(const GSRect& rect, const GSVertexSW& vertex, GSScanlineLocalData& local)
	{
		const GSScanlineGlobals& g = *local.global;
		const GSDrawScanlineSelector sel = g.selector;

		if (g.depth_mask != AllOnes)
		{
			const uint32_t z = vertex.SpriteDepth();
			if (sel.zpsm == 2)
				FillRect<uint16_t>(g.local_memory, g.depth_layout, rect, static_cast<uint16_t>(z), static_cast<uint16_t>(g.depth_mask));
			else
				FillRect<uint32_t>(g.local_memory, g.depth_layout, rect, z, g.depth_mask); // Z_24: depth_mask keeps the top byte
		}

		if (g.frame_mask != AllOnes)
		{
			uint32_t c = ColourByte(vertex.c[0]) | (ColourByte(vertex.c[1]) << 8) | (ColourByte(vertex.c[2]) << 16) |
			             (ColourByte(vertex.c[3]) << 24);
			if (sel.fba)
				c |= 0x80000000u;
			if (sel.fpsm == 2)
			{
				const uint32_t c16 = ((c >> 3) & 0x1F) | ((c >> 6) & 0x3E0) | ((c >> 9) & 0x7C00) | ((c >> 16) & 0x8000);
				FillRect<uint16_t>(g.local_memory, g.frame_layout, rect, static_cast<uint16_t>(c16), static_cast<uint16_t>(g.frame_mask));
			}
			else
			{
				FillRect<uint32_t>(g.local_memory, g.frame_layout, rect, c, g.frame_mask);
			}
		}
	}

	void GSDrawScanline::PrintStats() const
	{
		m_scanline_map.PrintStats();
	}

	bool GSDrawScanline::LoadCScanlineList(uint64_t selector)
	{
		return GSReferenceScanlineList::UsesReference(selector);
	}
} // namespace KVEX_ISA_NAMESPACE
