#pragma once

#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/HostCpuFeatures.h"

class GSLocalMemory;

// The bulk functions of the PSM table (uploads, read-backs, texture reads) exist once per vector
// ISA level, each set in its own namespace and compiled with its own instruction set. A set's
// filler writes its functions into the six bulk slots of all 64 records and into
// GSLocalMemory::ReadBackImageFunction.
//
// Uploads and read-backs move a stream of pixels in row order between host bytes and the transfer
// rectangle (DSAX/SSAX, RRW), starting at the running position (tx, ty) and leaving it after the
// last pixel moved. The 4-bit formats pack two pixels a byte, the earlier one in the low nibble,
// and run on across row ends. Bytes that do not make a whole pixel are ignored.
//
// Rectangle readers walk the whole blocks inside the rectangle (partial blocks at the right and
// bottom are not read; the first block's top-left texel goes to dst) and write one 32-bit texel,
// or one index byte in the indexed forms of the palette formats, per texel. Block readers read the
// block numbered bp (low 14 bits). Palette lookups use GSLocalMemory::TexelPalette(). No reader
// needs an aligned destination or pitch.
#define GS_IMAGE_UPLOAD(name) \
	void name(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, \
		const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
#define GS_TEXTURE_RECT_READ(name) \
	void name(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, \
		const GIFRegTEXA& TEXA)
#define GS_TEXTURE_BLOCK_READ(name) \
	void name(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA& TEXA)

#define GS_PSM_FUNCTION_SET_DECLARATIONS \
	void FillPsmFunctions(GSLocalMemory& mem); \
	/* What FillPsmFunctions does, with the slow-gather flag given rather than read from the host */ \
	/* record (only the AVX2 set looks at it). */ \
	void InstallPsmFunctions(bool slowGather); \
	/* The instruction set this unit was compiled for. */ \
	VectorIsa CompiledVectorIsa(); \
\
	/* The pixel-by-pixel upload every format shares; the reference for the block paths. PS24 and */ \
	/* the undefined formats have no pixel case here and write nothing. */ \
	GS_IMAGE_UPLOAD(UploadImagePixels); \
	GS_IMAGE_UPLOAD(UploadImage32); \
	GS_IMAGE_UPLOAD(UploadImageZ32); \
	GS_IMAGE_UPLOAD(UploadImage24); \
	GS_IMAGE_UPLOAD(UploadImageZ24); \
	GS_IMAGE_UPLOAD(UploadImage16); \
	GS_IMAGE_UPLOAD(UploadImage16S); \
	GS_IMAGE_UPLOAD(UploadImageZ16); \
	GS_IMAGE_UPLOAD(UploadImageZ16S); \
	GS_IMAGE_UPLOAD(UploadImage8); \
	GS_IMAGE_UPLOAD(UploadImage4); \
	GS_IMAGE_UPLOAD(UploadImage8H); \
	GS_IMAGE_UPLOAD(UploadImage4HL); \
	GS_IMAGE_UPLOAD(UploadImage4HH); \
	/* Every source format by BITBLTBUF.SPSM; PS24 and the undefined formats read nothing. */ \
	void ReadBackImage(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len, \
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG); \
\
	GS_TEXTURE_RECT_READ(ReadTexture32); \
	GS_TEXTURE_RECT_READ(ReadTexture24); \
	GS_TEXTURE_RECT_READ(ReadTexture16); \
	GS_TEXTURE_RECT_READ(ReadTexturePS24); \
	GS_TEXTURE_RECT_READ(ReadTexture8); \
	GS_TEXTURE_RECT_READ(ReadTexture8NoGather); \
	GS_TEXTURE_RECT_READ(ReadTexture8HNoGather); \
	GS_TEXTURE_RECT_READ(ReadTexture4); \
	GS_TEXTURE_RECT_READ(ReadTexture8H); \
	GS_TEXTURE_RECT_READ(ReadTexture4HL); \
	GS_TEXTURE_RECT_READ(ReadTexture4HH); \
	GS_TEXTURE_RECT_READ(ReadTexture8Indexed); \
	GS_TEXTURE_RECT_READ(ReadTexture4Indexed); \
	GS_TEXTURE_RECT_READ(ReadTexture8HIndexed); \
	GS_TEXTURE_RECT_READ(ReadTexture4HLIndexed); \
	GS_TEXTURE_RECT_READ(ReadTexture4HHIndexed); \
\
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock32); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock24); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock16); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock8); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock8NoGather); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock8HNoGather); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock4); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock8H); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock4HL); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock4HH); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock8Indexed); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock4Indexed); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock8HIndexed); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock4HLIndexed); \
	GS_TEXTURE_BLOCK_READ(ReadTextureBlock4HHIndexed);

namespace isa_sse4
{
	GS_PSM_FUNCTION_SET_DECLARATIONS
}

namespace isa_avx
{
	GS_PSM_FUNCTION_SET_DECLARATIONS
}

namespace isa_avx2
{
	GS_PSM_FUNCTION_SET_DECLARATIONS
}

#undef GS_PSM_FUNCTION_SET_DECLARATIONS
#undef GS_IMAGE_UPLOAD
#undef GS_TEXTURE_RECT_READ
#undef GS_TEXTURE_BLOCK_READ

using GSPsmFunctionFiller = void (*)(GSLocalMemory& mem);

// The filler a level runs: AVX2 at level 2, AVX at level 1, SSE4 at every other level (AVX-512F
// hosts included).
GSPsmFunctionFiller GSPsmFunctionFillerFor(VectorIsa level);
