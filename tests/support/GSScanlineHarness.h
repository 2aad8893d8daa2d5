#pragma once

#include "core/GS/Memory/GSOffsetCaches.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Test support of the software pixel pipeline: guarded memories, random draws that keep every
// invariant the renderer guarantees, the function sets of each vector level and a whole-memory
// comparison. The same draw run through two routes (two levels, reference and generated code)
// must leave the same bytes.
namespace kvex::test
{
	// size bytes that end exactly at a PROT_NONE page, so that a read or write past the end faults.
	class GuardedBuffer
	{
	public:
		explicit GuardedBuffer(size_t size);
		~GuardedBuffer();
		GuardedBuffer(const GuardedBuffer&) = delete;
		GuardedBuffer& operator=(const GuardedBuffer&) = delete;

		uint8_t* data() const { return m_data; }
		size_t size() const { return m_size; }

	private:
		void* m_mapping = nullptr;
		size_t m_mappingSize = 0;
		uint8_t* m_data = nullptr;
		size_t m_size = 0;
	};

	// The setup and scanline functions of one vector level.
	struct GSScanlineLevel
	{
		const char* name;
		VectorIsa level;
		int stepPixels;
		GSSetupPrimFunction setup;
		GSDrawScanlineFunction scanline;
	};
	// Every level whose code this processor runs: sse4, avx, avx2 as available.
	std::vector<GSScanlineLevel> RunnableScanlineLevels();
	// The named level, or null when this processor cannot run it.
	const GSScanlineLevel* FindScanlineLevel(VectorIsa level);

	// One span of a primitive: pixels from (left, top), scan the values at pixel left.
	struct GSScanlineSpan
	{
		int pixels;
		int left;
		int top;
		GSVertexSW scan;
	};

	// A primitive with everything its spans read: the globals and the buffers they point at.
	struct GSScanlineDraw
	{
		std::unique_ptr<GSScanlineGlobals> globals;
		std::shared_ptr<const GSFrameDepthOffsets> offsets;
		GIFRegFRAME FRAME{};
		GIFRegZBUF ZBUF{};
		std::vector<std::unique_ptr<GuardedBuffer>> textures; // levels in use
		std::unique_ptr<GuardedBuffer> palette;
		std::vector<int16_t> dither;
		GSVertexSW vertices[3]{};
		uint16_t index[3] = {0, 1, 2};
		GSVertexSW dscan{};
		std::vector<GSScanlineSpan> spans;

		std::string Describe() const;
	};

	// What a random draw may hold.
	struct GSScanlineDrawOptions
	{
		uint32_t framePsm = 0; // C_32, C_24, C_16, C_16S or a Z format
		uint32_t depthPsm = 0x30; // Z_32, Z_24, Z_16 or Z_16S
		// Values that stay the same along a span (flat colour, constant depth, sprites mapping one
		// texel per pixel), so that steps of four and of eight pixels give the same pixels.
		bool constantAlongSpan = false;
		// NaN, infinities, zero and huge values among q, s, t and z.
		bool hostile = false;
		// Off: untextured draws only.
		bool textured = true;
		int maxSpans = 6;
	};

	class GSScanlineDrawMaker
	{
	public:
		explicit GSScanlineDrawMaker(uint32_t seed)
			: m_rng(seed)
		{
		}

		GSScanlineDraw Make(const GSScanlineDrawOptions& options);

		std::mt19937& rng() { return m_rng; }

	private:
		uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
		bool Chance(uint32_t percent) { return Below(100) < percent; }
		float Hostile(float ordinary);

		std::mt19937 m_rng;
		bool m_hostile = false;
	};

	// Every frame format and every depth format the software renderer draws into.
	inline constexpr uint32_t kScanlineFramePsms[] = {0x00, 0x01, 0x02, 0x0A, 0x30, 0x31, 0x32, 0x3A};
	inline constexpr uint32_t kScanlineDepthPsms[] = {0x30, 0x31, 0x32, 0x3A};

	// A 4 MB local memory with a guard page after it.
	class GSScanlineMemory
	{
	public:
		GSScanlineMemory();
		uint8_t* data() const { return m_buffer.data(); }
		void Fill(uint32_t seed);
		void CopyFrom(const GSScanlineMemory& other);

	private:
		GuardedBuffer m_buffer;
	};

	// Runs the draw's setup once and its spans through one level, into memory.
	void RunScanlineDraw(GSScanlineDraw& draw, const GSScanlineLevel& level, GSScanlineMemory& memory);

	// Whole-memory comparison; on a difference, the seed, the selector's text form and the first
	// differing pixel (frame or depth pixel of which span, byte offset, both values).
	testing::AssertionResult SameScanlineMemory(const GSScanlineMemory& a, const GSScanlineMemory& b, uint32_t seed,
		const GSScanlineDraw& draw);
} // namespace kvex::test
