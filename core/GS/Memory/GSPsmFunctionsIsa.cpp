// Compiled once per vector ISA level (see kvex_add_isa_sources); everything here lives in that
// level's namespace.
#include "core/GS/Memory/GSPsmFunctions.h"
#include "core/GS/Memory/GSLocalMemory.h"

#if !defined(KVEX_ISA_NAMESPACE) || !defined(KVEX_ISA_LEVEL)
#error "This file is compiled once per vector ISA level."
#endif

#if KVEX_ISA_LEVEL == 2 && !(defined(__AVX2__) && defined(__FMA__) && defined(__BMI2__))
#error "The AVX2 set must be compiled with AVX2, FMA and BMI2."
#elif KVEX_ISA_LEVEL == 1 && (!defined(__AVX__) || defined(__AVX2__))
#error "The AVX set must be compiled with AVX and without AVX2."
#elif KVEX_ISA_LEVEL == 0 && (!defined(__SSE4_1__) || defined(__AVX__))
#error "The SSE4 set must be compiled with SSE4.1 and without AVX."
#endif

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		// Filled by position in InstallPsmFunctions, so the member order matters: rect and
		// rectIndexed share a type, as do the block pair, and a swap would still compile.
		struct Slots
		{
			GSImageUploadFn upload;
			GSTextureRectReadFn rect;
			GSTextureRectReadFn rectIndexed;
			GSTextureBlockReadFn block;
			GSTextureBlockReadFn blockIndexed;
		};

		// Replaces all five slots of one record and leaves its layout data and ReadBackImage
		// alone, so the last call for a format wins.
		void Assign(uint32_t psm, const Slots& s)
		{
			GSPsmInfo& info = GSPsmTable[psm];
			info.UploadImage = s.upload;
			info.ReadTextureRect = s.rect;
			info.ReadTextureRectIndexed = s.rectIndexed;
			info.ReadTextureBlock = s.block;
			info.ReadTextureBlockIndexed = s.blockIndexed;
		}
	} // namespace

	// Writes to the shared table and a static pointer, not to one memory object, so the last set
	// installed serves every GSLocalMemory. Formats pass through the 32-bit defaults on the way,
	// so nothing may transfer or read through the table until this returns.
	void InstallPsmFunctions([[maybe_unused]] bool slowGather)
	{
		GSLocalMemory::ReadBackImageFunction = &ReadBackImage;

		// PS24 and every undefined format upload and read as 32-bit; PS24 alone has a rectangle
		// read of its own.
		for (GSPsmInfo& info : GSPsmTable.entries)
			info.ReadBackImage = &ReadBackImage;
		// Has to come before the calls below, which override single formats; run later, it would
		// put all of them back to 32-bit.
		for (uint32_t psm = 0; psm < 64; psm++)
			Assign(psm, {&UploadImage32, &ReadTexture32, &ReadTexture32, &ReadTextureBlock32, &ReadTextureBlock32});

		// Colour formats hold the same reader in the plain and indexed slots, so a caller using
		// the indexed slot still gets 32-bit texels: 64 bytes for 16 texels, against 16 bytes for
		// a palette format.
		Assign(GSPsm::C_24, {&UploadImage24, &ReadTexture24, &ReadTexture24, &ReadTextureBlock24, &ReadTextureBlock24});
		Assign(GSPsm::C_16, {&UploadImage16, &ReadTexture16, &ReadTexture16, &ReadTextureBlock16, &ReadTextureBlock16});
		// Shares its texture readers with C_16, as the depth formats below share those of their
		// colour counterparts: a rectangle reader is handed the layout in its GSOffset and a block
		// reader a block number. Uploads get only the registers, so each layout has its own.
		Assign(GSPsm::C_16S, {&UploadImage16S, &ReadTexture16, &ReadTexture16, &ReadTextureBlock16, &ReadTextureBlock16});
		Assign(GSPsm::PS24, {&UploadImage32, &ReadTexturePS24, &ReadTexture32, &ReadTextureBlock32, &ReadTextureBlock32});
		Assign(GSPsm::P_8, {&UploadImage8, &ReadTexture8, &ReadTexture8Indexed, &ReadTextureBlock8, &ReadTextureBlock8Indexed});
		Assign(GSPsm::P_4, {&UploadImage4, &ReadTexture4, &ReadTexture4Indexed, &ReadTextureBlock4, &ReadTextureBlock4Indexed});
		Assign(GSPsm::P_8H, {&UploadImage8H, &ReadTexture8H, &ReadTexture8HIndexed, &ReadTextureBlock8H, &ReadTextureBlock8HIndexed});
		Assign(GSPsm::P_4HL, {&UploadImage4HL, &ReadTexture4HL, &ReadTexture4HLIndexed, &ReadTextureBlock4HL, &ReadTextureBlock4HLIndexed});
		Assign(GSPsm::P_4HH, {&UploadImage4HH, &ReadTexture4HH, &ReadTexture4HHIndexed, &ReadTextureBlock4HH, &ReadTextureBlock4HHIndexed});
		Assign(GSPsm::Z_32, {&UploadImageZ32, &ReadTexture32, &ReadTexture32, &ReadTextureBlock32, &ReadTextureBlock32});
		Assign(GSPsm::Z_24, {&UploadImageZ24, &ReadTexture24, &ReadTexture24, &ReadTextureBlock24, &ReadTextureBlock24});
		Assign(GSPsm::Z_16, {&UploadImageZ16, &ReadTexture16, &ReadTexture16, &ReadTextureBlock16, &ReadTextureBlock16});
		Assign(GSPsm::Z_16S, {&UploadImageZ16S, &ReadTexture16, &ReadTexture16, &ReadTextureBlock16, &ReadTextureBlock16});

#if KVEX_ISA_LEVEL == 2
		// Where gathers are slow, the 256-colour lookups load their colours one by one. The
		// indexed reads look nothing up and stay.
		if (slowGather)
		{
			// Must follow the assignments above, which would otherwise restore the gathering
			// readers. Uploads and the 4-bit formats keep theirs.
			GSPsmTable[GSPsm::P_8].ReadTextureRect = &ReadTexture8NoGather;
			GSPsmTable[GSPsm::P_8].ReadTextureBlock = &ReadTextureBlock8NoGather;
			GSPsmTable[GSPsm::P_8H].ReadTextureRect = &ReadTexture8HNoGather;
			GSPsmTable[GSPsm::P_8H].ReadTextureBlock = &ReadTextureBlock8HNoGather;
		}
#endif
	}

	// The parameter is there to match GSPsmFunctionFiller; the table being filled belongs to no
	// instance.
	void FillPsmFunctions(GSLocalMemory&)
	{
		InstallPsmFunctions(GetHostCpuFeatures().hasSlowGather != 0);
	}

	VectorIsa CompiledVectorIsa()
	{
#if defined(__AVX2__)
		// Tested first because compilers define __AVX__ along with __AVX2__; in the other order
		// the AVX2 set would report itself as AVX.
		return VectorIsa::AVX2;
#elif defined(__AVX__)
		return VectorIsa::AVX;
#else
		return VectorIsa::SSE4;
#endif
	}
} // namespace KVEX_ISA_NAMESPACE
