/*
 * Puts generated setup and scanline code behind the plain function pointers of a scanline level,
 * so that it can be run like a compiled one. Those pointers carry no object, so the two static
 * functions reach the live GSGeneratedLevel through s_active, get the function for the bound
 * selector and call it through a check of the registers it must keep. Functions are generated on
 * first use into one buffer and cached by key. A key the generator does not handle gets the
 * level's reference function instead.
 */
#include "GSGeneratedLevel.h"

#include "CalleeSavedCanary.h"

#include "core/GS/Renderers/SW/GSCodeBuffer.h"
#include "core/GS/Renderers/SW/GSCodeGenerators.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvex::test
{
	namespace
	{
		constexpr size_t BufferSize = 16 * 1024 * 1024;

		GSGeneratedLevel* s_active = nullptr;

		// 32-bit arguments may carry anything in their upper halves.
		uint64_t IntArgument(int value)
		{
			// IntArgument(5) is 0xDEADBEEF00000005. The cast to uint32_t stops a negative value
			// from sign-extending over the marker, and code that uses the full register without
			// extending it goes visibly wrong.
			return 0xDEAD000000000000ull | (uint64_t{0xBEEF} << 32) | static_cast<uint32_t>(value);
		}

		uint64_t Pointer(const void* p)
		{
			return reinterpret_cast<uint64_t>(p);
		}

		GS_SCANLINE_ABI void GeneratedSetup(const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan,
			GSScanlineLocalData& local)
		{
			// Selectors that differ only outside their setup key share one setup function.
			const uint64_t key = local.global->selector.SetupKey();
			const GSGeneratedLevel::Function f = s_active->Setup(key);
			const CanaryCallResult result = CallWithCanaries(f.entry, {Pointer(vertices), Pointer(index), Pointer(&dscan), Pointer(&local)});
			EXPECT_TRUE(result.intact()) << "the setup function of key " << std::hex << key << " did not keep "
										 << ::testing::PrintToString(result.damaged);
		}

		GS_SCANLINE_ABI void GeneratedScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
		{
			const GSDrawScanlineSelector sel = local.global->selector;
			const GSGeneratedLevel::Function f = s_active->Scanline(sel.key);
			const CanaryCallResult result = CallWithCanaries(f.entry,
				{IntArgument(pixels), IntArgument(left), IntArgument(top), Pointer(&scan), Pointer(&local)});
			EXPECT_TRUE(result.intact()) << "the scanline function of " << sel.ToString() << " did not keep "
										 << ::testing::PrintToString(result.damaged);
		}

		// The reference functions of a level, which generated code may jump to.
		struct References
		{
			GSSetupPrimFunction setup;
			GSDrawScanlineFunction scanline;
			GSDrawScanlineFunction edge;
			int stepPixels;
		};
		template <typename Drawer>
		constexpr References ReferencesOf(int stepPixels)
		{
			return {&Drawer::SetupPrimReference, &Drawer::DrawScanlineReference, &Drawer::DrawEdgeReference, stepPixels};
		}
		References ReferencesFor(VectorIsa level)
		{
			switch (level)
			{
				case VectorIsa::SSE4: return ReferencesOf<isa_sse4::GSDrawScanline>(isa_sse4::ScanlineStepPixels);
				case VectorIsa::AVX: return ReferencesOf<isa_avx::GSDrawScanline>(isa_avx::ScanlineStepPixels);
				// Levels above AVX2 land here too, and NameOf groups them the same way.
				default: return ReferencesOf<isa_avx2::GSDrawScanline>(isa_avx2::ScanlineStepPixels);
			}
		}

		const char* NameOf(VectorIsa level)
		{
			return level == VectorIsa::SSE4 ? "sse4 generated" : level == VectorIsa::AVX ? "avx generated" : "avx2 generated";
		}
	} // namespace

	// m_next is initialized from m_buffer, so the class must declare m_buffer first.
	GSGeneratedLevel::GSGeneratedLevel(const HostCpuFeatures& cpu, VectorIsa level)
		: m_cpu(cpu)
		, m_isa(level)
		, m_level{NameOf(level), level, ReferencesFor(level).stepPixels, &GeneratedSetup, &GeneratedScanline}
		, m_buffer(BufferSize)
		, m_next(m_buffer.begin())
	{
		EXPECT_EQ(s_active, nullptr) << "one generated level at a time";
		s_active = this;
	}

	GSGeneratedLevel::~GSGeneratedLevel()
	{
		// Cleared without checking whose pointer it is, so one object must be gone before the next
		// is built.
		s_active = nullptr;
	}

	GSGeneratedLevel::Function GSGeneratedLevel::Setup(uint64_t key)
	{
		if (auto it = m_setups.find(key); it != m_setups.end())
			return it->second;
		// The right side of an assignment is evaluated first, so Generate may clear this map
		// before the new entry is inserted.
		return m_setups[key] = Generate(true, key);
	}

	GSGeneratedLevel::Function GSGeneratedLevel::Scanline(uint64_t selector)
	{
		if (auto it = m_scanlines.find(selector); it != m_scanlines.end())
			return it->second;
		return m_scanlines[selector] = Generate(false, selector);
	}

	GSGeneratedLevel::Function GSGeneratedLevel::Generate(bool setup, uint64_t key)
	{
		// The size of a function is known only once it is generated, so room for the largest one
		// is required up front.
		if (m_buffer.end() - m_next < static_cast<ptrdiff_t>(GSCodeBuffer::MaxFunctionSize))
		{
			// Nothing runs between two calls: start over.
			m_setups.clear();
			// Both maps hold addresses inside the buffer and have to be emptied with it. A
			// Function obtained earlier is stale after this.
			m_scanlines.clear();
			m_buffer.reset();
			m_next = m_buffer.begin();
		}

		GSDrawScanlineSelector sel;
		sel.key = key;
		const References references = ReferencesFor(m_isa);
		const GSCodeGenerateResult result = setup ?
			GSCodeGenerators::SetupPrim(m_isa, m_cpu, references.setup, key, m_next, GSCodeBuffer::MaxFunctionSize) :
			GSCodeGenerators::DrawScanline(m_isa, m_cpu, sel.edge ? references.edge : references.scanline, key, m_next,
				GSCodeBuffer::MaxFunctionSize);

		Function f;
		if (result.outcome == GSCodeGenerateResult::Outcome::Generated)
		{
			f.entry = m_next;
			f.size = result.size;
			// Rounds up to 16 bytes to keep the next entry aligned: a size of 100 advances by 112.
			m_next += (result.size + 15) & ~size_t{15};
			return f;
		}
		// Not being handled is a valid outcome. Any other one fails the test, yet the reference is
		// still returned so that the run can go on.
		EXPECT_EQ(result.outcome, GSCodeGenerateResult::Outcome::NotHandled)
			<< (setup ? "the setup function of key " : "the scanline function of ") << sel.ToString() << " failed to generate";
		// The callers cache this as well, so an unhandled key is not tried again until the buffer
		// starts over.
		f.entry = setup ? reinterpret_cast<const void*>(references.setup) :
		          sel.edge ? reinterpret_cast<const void*>(references.edge) :
		                     reinterpret_cast<const void*>(references.scanline);
		return f;
	}
} // namespace kvex::test
