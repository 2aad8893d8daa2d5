#pragma once

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmFunctions.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/HostCpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kvex::test
{
	// One vector ISA set of the GS memory functions, reachable from a test whatever the host's
	// own choice is. Installing a set fills the PSM table with its functions, as a
	// GSLocalMemory built on a host of that level would.
	struct GSIsaSet
	{
		const char* name;
		VectorIsa level;
		void (*install)(bool slowGather);
		GSImageUploadFn uploadPixels;
		GSImageReadBackFn readBack;
	};

	inline const GSIsaSet kGSIsaSets[] = {
		{"sse4", VectorIsa::SSE4, &isa_sse4::InstallPsmFunctions, &isa_sse4::UploadImagePixels, &isa_sse4::ReadBackImage},
		{"avx", VectorIsa::AVX, &isa_avx::InstallPsmFunctions, &isa_avx::UploadImagePixels, &isa_avx::ReadBackImage},
		{"avx2", VectorIsa::AVX2, &isa_avx2::InstallPsmFunctions, &isa_avx2::UploadImagePixels, &isa_avx2::ReadBackImage},
	};

	// Whether this processor runs the set's code.
	inline bool GSIsaSetRuns(const GSIsaSet& set)
	{
		static const HostCpuReport cpu = HostCpu::Query();
		return HostCpu::RunsLevel(set.level, cpu);
	}

	inline std::vector<const GSIsaSet*> RunnableGSIsaSets()
	{
		std::vector<const GSIsaSet*> sets;
		for (const GSIsaSet& set : kGSIsaSets)
			if (GSIsaSetRuns(set))
				sets.push_back(&set);
		return sets;
	}

	// Puts back the functions this host's GSLocalMemory installs.
	inline void RestoreHostGSFunctions()
	{
		const HostCpuFeatures& host = GetHostCpuFeatures();
		switch (host.vectorIsa)
		{
			case VectorIsa::AVX2: isa_avx2::InstallPsmFunctions(host.hasSlowGather != 0); break;
			case VectorIsa::AVX: isa_avx::InstallPsmFunctions(host.hasSlowGather != 0); break;
			default: isa_sse4::InstallPsmFunctions(host.hasSlowGather != 0); break;
		}
	}

	// Tests that switch sets put the host's back afterwards.
	class GSIsaSetTest : public testing::Test
	{
	protected:
		void TearDown() override { RestoreHostGSFunctions(); }
	};

	// Transfer registers for a rectangle at (x, y), width w, of buffer (bp, bw, psm), as both
	// the destination of an upload and the source of a read-back.
	struct GSTransferRegisters
	{
		GIFRegBITBLTBUF BITBLTBUF;
		GIFRegTRXPOS TRXPOS;
		GIFRegTRXREG TRXREG;

		GSTransferRegisters(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t w, uint32_t h = 0)
		{
			BITBLTBUF.U64 = 0;
			TRXPOS.U64 = 0;
			TRXREG.U64 = 0;
			BITBLTBUF.DBP = BITBLTBUF.SBP = bp;
			BITBLTBUF.DBW = BITBLTBUF.SBW = bw;
			BITBLTBUF.DPSM = BITBLTBUF.SPSM = psm;
			TRXPOS.DSAX = TRXPOS.SSAX = x;
			TRXPOS.DSAY = TRXPOS.SSAY = y;
			TRXREG.RRW = w;
			TRXREG.RRH = h;
		}
	};
} // namespace kvex::test
