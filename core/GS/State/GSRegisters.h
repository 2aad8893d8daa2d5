#pragma once

#include "core/GS/Memory/GSTypes.h"

#include <cstddef>
#include <cstdint>

// The GS's own formats, bit for bit: the GIF tag, the 128-bit packed register data, the 64-bit
// register values written through the GIF and the privileged register block. Each value type is
// a union of named bit fields over its raw integer, so code reads fields by name and copies or
// compares whole registers through U64. GCC on x86-64 lays bit fields out from bit 0 upwards.

// Pixel storage modes by number; the texts GSPsmName gives are the names below.
namespace GSPsm
{
	inline constexpr uint32_t C_32 = 0x00;
	inline constexpr uint32_t C_24 = 0x01;
	inline constexpr uint32_t C_16 = 0x02;
	inline constexpr uint32_t C_16S = 0x0A;
	inline constexpr uint32_t PS24 = 0x12;
	inline constexpr uint32_t P_8 = 0x13;
	inline constexpr uint32_t P_4 = 0x14;
	inline constexpr uint32_t P_8H = 0x1B;
	inline constexpr uint32_t P_4HL = 0x24;
	inline constexpr uint32_t P_4HH = 0x2C;
	inline constexpr uint32_t Z_32 = 0x30;
	inline constexpr uint32_t Z_24 = 0x31;
	inline constexpr uint32_t Z_16 = 0x32;
	inline constexpr uint32_t Z_16S = 0x3A;
} // namespace GSPsm

// Values of register fields by name. The renderers, the kick and the draw analyses compare fields
// with these and nothing else.

// PRIM.PRIM: the primitive type.
namespace GSPrimType
{
	inline constexpr uint32_t Point = 0;
	inline constexpr uint32_t Line = 1;
	inline constexpr uint32_t LineStrip = 2;
	inline constexpr uint32_t Triangle = 3;
	inline constexpr uint32_t TriStrip = 4;
	inline constexpr uint32_t TriFan = 5;
	inline constexpr uint32_t Sprite = 6;
	inline constexpr uint32_t Invalid = 7; // reserved: closes no primitive
	inline constexpr uint32_t Count = 8;
} // namespace GSPrimType

// Primitive classes: the primitive types grouped by how they are rasterized (GSPrimitiveClassOf).
namespace GSPrimClass
{
	inline constexpr uint32_t Point = 0;
	inline constexpr uint32_t Line = 1; // LINE and LINESTRIP
	inline constexpr uint32_t Triangle = 2; // TRIANGLE, TRISTRIP and TRIFAN
	inline constexpr uint32_t Sprite = 3;
	inline constexpr uint32_t Invalid = 7;
} // namespace GSPrimClass

// TEST.ATST: which alpha values pass the alpha test.
namespace GSAlphaTestMethod
{
	inline constexpr uint32_t Never = 0;
	inline constexpr uint32_t Always = 1;
	inline constexpr uint32_t Less = 2;
	inline constexpr uint32_t LessEqual = 3;
	inline constexpr uint32_t Equal = 4;
	inline constexpr uint32_t GreaterEqual = 5;
	inline constexpr uint32_t Greater = 6;
	inline constexpr uint32_t NotEqual = 7;
} // namespace GSAlphaTestMethod

// TEST.AFAIL: what a pixel that fails the alpha test still writes.
namespace GSAlphaFailMode
{
	inline constexpr uint32_t Keep = 0; // nothing
	inline constexpr uint32_t FrameOnly = 1;
	inline constexpr uint32_t DepthOnly = 2;
	inline constexpr uint32_t RgbOnly = 3; // the frame without its alpha
} // namespace GSAlphaFailMode

// TEST.ZTST: which depths pass the depth test.
namespace GSDepthTestMethod
{
	inline constexpr uint32_t Never = 0;
	inline constexpr uint32_t Always = 1;
	inline constexpr uint32_t GreaterEqual = 2;
	inline constexpr uint32_t Greater = 3;
} // namespace GSDepthTestMethod

// TEX0.CLD: whether a TEX0 write loads the CLUT, and what it does with CBP0 and CBP1 (the bases of
// the last loads kept for the conditional modes).
namespace GSClutLoadControl
{
	inline constexpr uint32_t NoLoad = 0;
	inline constexpr uint32_t Load = 1;
	inline constexpr uint32_t LoadKeepCbp0 = 2; // load and keep CBP in CBP0
	inline constexpr uint32_t LoadKeepCbp1 = 3;
	inline constexpr uint32_t LoadIfCbp0Differs = 4; // load when CBP differs from CBP0, then keep it there
	inline constexpr uint32_t LoadIfCbp1Differs = 5;
} // namespace GSClutLoadControl

// TEX0.TFX: how the texture colour combines with the vertex colour.
namespace GSTextureFunction
{
	inline constexpr uint32_t Modulate = 0;
	inline constexpr uint32_t Decal = 1;
	inline constexpr uint32_t Highlight = 2;
	inline constexpr uint32_t Highlight2 = 3;
} // namespace GSTextureFunction

// CLAMP.WMS and CLAMP.WMT: how texel coordinates outside the texture wrap.
namespace GSWrapMode
{
	inline constexpr uint32_t Repeat = 0;
	inline constexpr uint32_t Clamp = 1;
	inline constexpr uint32_t RegionClamp = 2; // to MINU..MAXU (MINV..MAXV)
	inline constexpr uint32_t RegionRepeat = 3; // (u AND MINU) OR MAXU

	// The two modes that read the region fields of CLAMP.
	constexpr bool IsRegion(uint64_t mode) { return mode == RegionClamp || mode == RegionRepeat; }
	// The two modes that stop at an edge rather than wrap.
	constexpr bool IsClamp(uint64_t mode) { return mode == Clamp || mode == RegionClamp; }
} // namespace GSWrapMode

// TEX1.MMAG: the filter of a magnified texture.
namespace GSMagFilter
{
	inline constexpr uint32_t Nearest = 0;
	inline constexpr uint32_t Linear = 1;
} // namespace GSMagFilter

// TEX1.MMIN: the filter of a minified texture; the last four read mip levels.
namespace GSMinFilter
{
	inline constexpr uint32_t Nearest = 0;
	inline constexpr uint32_t Linear = 1;
	inline constexpr uint32_t NearestMipmapNearest = 2;
	inline constexpr uint32_t NearestMipmapLinear = 3;
	inline constexpr uint32_t LinearMipmapNearest = 4;
	inline constexpr uint32_t LinearMipmapLinear = 5;

	constexpr bool UsesMipmaps(uint64_t filter) { return filter >= NearestMipmapNearest && filter <= LinearMipmapLinear; }
	// The modes that sample linearly within a level; the reserved 6 and 7 are read as linear.
	constexpr bool IsLinearWithinLevel(uint64_t filter) { return filter == Linear || filter >= LinearMipmapNearest; }
} // namespace GSMinFilter

// ALPHA.A, B and D: the colour an operand of the blend equation (A - B) x C + D takes. The GS
// reserves 3; it is read as Zero.
namespace GSBlendColor
{
	inline constexpr uint32_t Source = 0;
	inline constexpr uint32_t Destination = 1;
	inline constexpr uint32_t Zero = 2;
	inline constexpr uint32_t Reserved = 3;
} // namespace GSBlendColor

// ALPHA.C: the alpha that multiplies the blend difference. The reserved 3 is read as Fixed.
namespace GSBlendAlpha
{
	inline constexpr uint32_t Source = 0;
	inline constexpr uint32_t Destination = 1;
	inline constexpr uint32_t Fixed = 2; // ALPHA.FIX
	inline constexpr uint32_t Reserved = 3;
} // namespace GSBlendAlpha

// TRXDIR.XDIR: the direction of the image transfer the registers describe.
namespace GSTransferDirection
{
	inline constexpr uint32_t HostToLocal = 0;
	inline constexpr uint32_t LocalToHost = 1;
	inline constexpr uint32_t LocalToLocal = 2;
	inline constexpr uint32_t None = 3; // no transfer runs
} // namespace GSTransferDirection

// The paths a GIF soft reset clears, one bit each (GSState::SoftResetPaths). PATH1 takes the
// queued data of every path with it.
namespace GIFPathMask
{
	inline constexpr uint32_t Path1 = 1;
	inline constexpr uint32_t Path2 = 2;
	inline constexpr uint32_t Path3 = 4;
	inline constexpr uint32_t All = Path1 | Path2 | Path3;
} // namespace GIFPathMask

// The 16-byte tag in front of every GIF packet.
union GIFPacketTag
{
	struct
	{
		uint64_t NLOOP : 15;
		uint64_t EOP : 1;
		uint64_t : 30;
		uint64_t PRE : 1;
		uint64_t PRIM : 11;
		uint64_t FLG : 2;
		uint64_t NREG : 4;
		uint64_t REGS;
	};
	uint64_t U64[2];

	// A tag's register count field holds 0 for sixteen registers.
	GS_FORCEINLINE uint32_t RegisterCount() const { return NREG ? static_cast<uint32_t>(NREG) : 16u; }
	// Packed register number of descriptor i (0-15), first descriptor in the low nibble.
	GS_FORCEINLINE uint32_t RegisterAt(uint32_t i) const { return static_cast<uint32_t>(REGS >> ((i & 15) * 4)) & 15u; }
};
static_assert(sizeof(GIFPacketTag) == 16);

// FLG: how the data after a tag is laid out. Image2 is handled exactly like Image.
enum class GIFDataFormat : uint32_t
{
	Packed = 0,
	Reglist = 1,
	Image = 2,
	Image2 = 3,
};

// How the loops of a PACKED tag are dispatched, decided once when the tag is read.
enum class GIFLoopKind : uint32_t
{
	Generic = 0,
	ADOnly = 1, // every register is A+D
	STQRGBAXYZF2 = 2, // STQ, RGBA, XYZF2 (also repeated three or four times in one tag)
	STQRGBAXYZ2 = 3, // STQ, RGBA, XYZ2
};

// The loop handler slot of a vertex-loop kind: 0 for STQ+RGBA+XYZF2, 1 for STQ+RGBA+XYZ2.
constexpr uint32_t GIFLoopHandlerSlot(GIFLoopKind kind)
{
	return static_cast<uint32_t>(kind) - static_cast<uint32_t>(GIFLoopKind::STQRGBAXYZF2);
}

// Register numbers of the REGS nibbles of a packed tag.
enum class GIFPackedRegister : uint32_t
{
	PRIM = 0x0,
	RGBA = 0x1,
	STQ = 0x2,
	UV = 0x3,
	XYZF2 = 0x4,
	XYZ2 = 0x5,
	TEX0_1 = 0x6,
	TEX0_2 = 0x7,
	CLAMP_1 = 0x8,
	CLAMP_2 = 0x9,
	FOG = 0xA,
	INVALID = 0xB,
	XYZF3 = 0xC,
	XYZ3 = 0xD,
	AD = 0xE,
	NOP = 0xF,
};

// Register addresses of A+D writes and REGLIST data. Only the low 7 bits of an A+D address
// select the register, so 0x91 reaches the same register as 0x11.
enum class GIFRegAddress : uint32_t
{
	PRIM = 0x00,
	RGBAQ = 0x01,
	ST = 0x02,
	UV = 0x03,
	XYZF2 = 0x04,
	XYZ2 = 0x05,
	TEX0_1 = 0x06,
	TEX0_2 = 0x07,
	CLAMP_1 = 0x08,
	CLAMP_2 = 0x09,
	FOG = 0x0A,
	XYZF3 = 0x0C,
	XYZ3 = 0x0D,
	NOP = 0x0F,
	RGBAQ_2 = 0x11,
	TEX1_1 = 0x14,
	TEX1_2 = 0x15,
	TEX2_1 = 0x16,
	TEX2_2 = 0x17,
	XYOFFSET_1 = 0x18,
	XYOFFSET_2 = 0x19,
	PRMODECONT = 0x1A,
	PRMODE = 0x1B,
	TEXCLUT = 0x1C,
	SCANMSK = 0x22,
	MIPTBP1_1 = 0x34,
	MIPTBP1_2 = 0x35,
	MIPTBP2_1 = 0x36,
	MIPTBP2_2 = 0x37,
	TEXA = 0x3B,
	FOGCOL = 0x3D,
	TEXFLUSH = 0x3F,
	SCISSOR_1 = 0x40,
	SCISSOR_2 = 0x41,
	ALPHA_1 = 0x42,
	ALPHA_2 = 0x43,
	DIMX = 0x44,
	DTHE = 0x45,
	COLCLAMP = 0x46,
	TEST_1 = 0x47,
	TEST_2 = 0x48,
	PABE = 0x49,
	FBA_1 = 0x4A,
	FBA_2 = 0x4B,
	FRAME_1 = 0x4C,
	FRAME_2 = 0x4D,
	ZBUF_1 = 0x4E,
	ZBUF_2 = 0x4F,
	BITBLTBUF = 0x50,
	TRXPOS = 0x51,
	TRXREG = 0x52,
	TRXDIR = 0x53,
	HWREG = 0x54,
	SIGNAL = 0x60,
	FINISH = 0x61,
	LABEL = 0x62,
};

// 128-bit packed register data, one layout per packed register number.
union GIFPackedData
{
	struct
	{
		uint64_t PRIM : 11;
		uint64_t : 53;
		uint64_t : 64;
	} PRIM;
	struct
	{
		uint32_t R : 8;
		uint32_t : 24;
		uint32_t G : 8;
		uint32_t : 24;
		uint32_t B : 8;
		uint32_t : 24;
		uint32_t A : 8;
		uint32_t : 24;
	} RGBA;
	struct
	{
		float S;
		float T;
		float Q;
		uint32_t : 32;
	} STQ;
	struct
	{
		uint32_t U : 14;
		uint32_t : 18;
		uint32_t V : 14;
		uint32_t : 18;
		uint64_t : 64;
	} UV;
	struct
	{
		uint32_t X : 16;
		uint32_t : 16;
		uint32_t Y : 16;
		uint32_t : 16;
		uint32_t : 4;
		uint32_t Z : 24;
		uint32_t : 4;
		uint32_t : 4;
		uint32_t F : 8;
		uint32_t : 3;
		uint32_t ADC : 1;
		uint32_t : 16;
	} XYZF;
	struct
	{
		uint32_t X : 16;
		uint32_t : 16;
		uint32_t Y : 16;
		uint32_t : 16;
		uint32_t Z;
		uint32_t : 15;
		uint32_t ADC : 1;
		uint32_t : 16;
	} XYZ;
	struct
	{
		uint64_t : 64;
		uint64_t : 36;
		uint64_t F : 8;
		uint64_t : 20;
	} FOG;
	struct
	{
		uint64_t DATA;
		uint64_t ADDR : 8;
		uint64_t : 56;
	} AD;
	uint64_t U64[2];
	uint32_t U32[4];
};
static_assert(sizeof(GIFPackedData) == 16);

// 64-bit register values.

union GIFRegPRIM
{
	struct
	{
		uint64_t PRIM : 3;
		uint64_t IIP : 1;
		uint64_t TME : 1;
		uint64_t FGE : 1;
		uint64_t ABE : 1;
		uint64_t AA1 : 1;
		uint64_t FST : 1;
		uint64_t CTXT : 1;
		uint64_t FIX : 1;
		uint64_t : 53;
	};
	uint64_t U64;

	// IIP to FIX: everything of PRIM but the primitive type.
	static constexpr uint64_t AttributeBits = 0x7F8;
};

union GIFRegPRMODE
{
	struct
	{
		uint64_t : 3;
		uint64_t IIP : 1;
		uint64_t TME : 1;
		uint64_t FGE : 1;
		uint64_t ABE : 1;
		uint64_t AA1 : 1;
		uint64_t FST : 1;
		uint64_t CTXT : 1;
		uint64_t FIX : 1;
		uint64_t : 53;
	};
	uint64_t U64;
};

union GIFRegPRMODECONT
{
	struct
	{
		uint64_t AC : 1;
		uint64_t : 63;
	};
	uint64_t U64;
};

union GIFRegRGBAQ
{
	struct
	{
		uint8_t R;
		uint8_t G;
		uint8_t B;
		uint8_t A;
		float Q;
	};
	uint64_t U64;
};

union GIFRegST
{
	struct
	{
		float S;
		float T;
	};
	uint64_t U64;
};

union GIFRegUV
{
	struct
	{
		uint64_t U : 14;
		uint64_t : 2;
		uint64_t V : 14;
		uint64_t : 34;
	};
	uint64_t U64;
};

// XYZF2 and XYZF3. X and Y are 12.4 fixed point.
union GIFRegXYZF
{
	struct
	{
		uint64_t X : 16;
		uint64_t Y : 16;
		uint64_t Z : 24;
		uint64_t F : 8;
	};
	uint64_t U64;
};

// XYZ2 and XYZ3.
union GIFRegXYZ
{
	struct
	{
		uint64_t X : 16;
		uint64_t Y : 16;
		uint64_t Z : 32;
	};
	uint64_t U64;
};

union GIFRegFOG
{
	struct
	{
		uint64_t : 56;
		uint64_t F : 8;
	};
	uint64_t U64;
};

union GIFRegTEX0
{
	struct
	{
		uint64_t TBP0 : 14;
		uint64_t TBW : 6;
		uint64_t PSM : 6;
		uint64_t TW : 4;
		uint64_t TH : 4;
		uint64_t TCC : 1;
		uint64_t TFX : 2;
		uint64_t CBP : 14;
		uint64_t CPSM : 4;
		uint64_t CSM : 1;
		uint64_t CSA : 5;
		uint64_t CLD : 3;
	};
	uint64_t U64;
};

union GIFRegTEX1
{
	struct
	{
		uint64_t LCM : 1;
		uint64_t : 1;
		uint64_t MXL : 3;
		uint64_t MMAG : 1;
		uint64_t MMIN : 3;
		uint64_t MTBA : 1;
		uint64_t : 9;
		uint64_t L : 2;
		uint64_t : 11;
		int64_t K : 12; // signed, in 1/16 units
		uint64_t : 20;
	};
	uint64_t U64;
};

union GIFRegTEX2
{
	struct
	{
		uint64_t : 20;
		uint64_t PSM : 6;
		uint64_t : 11;
		uint64_t CBP : 14;
		uint64_t CPSM : 4;
		uint64_t CSM : 1;
		uint64_t CSA : 5;
		uint64_t CLD : 3;
	};
	uint64_t U64;
};

union GIFRegCLAMP
{
	struct
	{
		uint64_t WMS : 2;
		uint64_t WMT : 2;
		uint64_t MINU : 10;
		uint64_t MAXU : 10;
		uint64_t MINV : 10;
		uint64_t MAXV : 10;
		uint64_t : 20;
	};
	uint64_t U64;
};

// X and Y offsets in 12.4 fixed point.
union GIFRegXYOFFSET
{
	struct
	{
		uint64_t OFX : 16;
		uint64_t : 16;
		uint64_t OFY : 16;
		uint64_t : 16;
	};
	uint64_t U64;
};

union GIFRegMIPTBP1
{
	struct
	{
		uint64_t TBP1 : 14;
		uint64_t TBW1 : 6;
		uint64_t TBP2 : 14;
		uint64_t TBW2 : 6;
		uint64_t TBP3 : 14;
		uint64_t TBW3 : 6;
		uint64_t : 4;
	};
	uint64_t U64;
};

union GIFRegMIPTBP2
{
	struct
	{
		uint64_t TBP4 : 14;
		uint64_t TBW4 : 6;
		uint64_t TBP5 : 14;
		uint64_t TBW5 : 6;
		uint64_t TBP6 : 14;
		uint64_t TBW6 : 6;
		uint64_t : 4;
	};
	uint64_t U64;
};

union GIFRegTEXCLUT
{
	struct
	{
		uint64_t CBW : 6;
		uint64_t COU : 6;
		uint64_t COV : 10;
		uint64_t : 42;
	};
	uint64_t U64;
};

union GIFRegSCANMSK
{
	struct
	{
		uint64_t MSK : 2;
		uint64_t : 62;
	};
	uint64_t U64;
};

union GIFRegTEXA
{
	struct
	{
		uint64_t TA0 : 8;
		uint64_t : 7;
		uint64_t AEM : 1;
		uint64_t : 16;
		uint64_t TA1 : 8;
		uint64_t : 24;
	};
	uint64_t U64;
};

union GIFRegFOGCOL
{
	struct
	{
		uint64_t FCR : 8;
		uint64_t FCG : 8;
		uint64_t FCB : 8;
		uint64_t : 40;
	};
	uint64_t U64;
};

union GIFRegSCISSOR
{
	struct
	{
		uint64_t SCAX0 : 11;
		uint64_t : 5;
		uint64_t SCAX1 : 11;
		uint64_t : 5;
		uint64_t SCAY0 : 11;
		uint64_t : 5;
		uint64_t SCAY1 : 11;
		uint64_t : 5;
	};
	uint64_t U64;
};

union GIFRegALPHA
{
	struct
	{
		uint64_t A : 2;
		uint64_t B : 2;
		uint64_t C : 2;
		uint64_t D : 2;
		uint64_t : 24;
		uint64_t FIX : 8;
		uint64_t : 24;
	};
	uint64_t U64;
};

// Dither matrix: DMij at bits 16i + 4j, three bits each, signed.
union GIFRegDIMX
{
	struct
	{
		int64_t DM00 : 3;
		uint64_t : 1;
		int64_t DM01 : 3;
		uint64_t : 1;
		int64_t DM02 : 3;
		uint64_t : 1;
		int64_t DM03 : 3;
		uint64_t : 1;
		int64_t DM10 : 3;
		uint64_t : 1;
		int64_t DM11 : 3;
		uint64_t : 1;
		int64_t DM12 : 3;
		uint64_t : 1;
		int64_t DM13 : 3;
		uint64_t : 1;
		int64_t DM20 : 3;
		uint64_t : 1;
		int64_t DM21 : 3;
		uint64_t : 1;
		int64_t DM22 : 3;
		uint64_t : 1;
		int64_t DM23 : 3;
		uint64_t : 1;
		int64_t DM30 : 3;
		uint64_t : 1;
		int64_t DM31 : 3;
		uint64_t : 1;
		int64_t DM32 : 3;
		uint64_t : 1;
		int64_t DM33 : 3;
		uint64_t : 1;
	};
	uint64_t U64;

	// Entry (i, j) of the matrix, i and j from 0 to 3.
	GS_FORCEINLINE int Entry(uint32_t i, uint32_t j) const
	{
		const uint32_t shift = 16 * (i & 3) + 4 * (j & 3);
		const int v = static_cast<int>((U64 >> shift) & 7);
		return (v & 4) ? v - 8 : v;
	}
};

union GIFRegDTHE
{
	struct
	{
		uint64_t DTHE : 1;
		uint64_t : 63;
	};
	uint64_t U64;
};

union GIFRegCOLCLAMP
{
	struct
	{
		uint64_t CLAMP : 1;
		uint64_t : 63;
	};
	uint64_t U64;
};

union GIFRegTEST
{
	struct
	{
		uint64_t ATE : 1;
		uint64_t ATST : 3;
		uint64_t AREF : 8;
		uint64_t AFAIL : 2;
		uint64_t DATE : 1;
		uint64_t DATM : 1;
		uint64_t ZTE : 1;
		uint64_t ZTST : 2;
		uint64_t : 45;
	};
	uint64_t U64;
};

union GIFRegPABE
{
	struct
	{
		uint64_t PABE : 1;
		uint64_t : 63;
	};
	uint64_t U64;
};

union GIFRegFBA
{
	struct
	{
		uint64_t FBA : 1;
		uint64_t : 63;
	};
	uint64_t U64;
};

// FBP counts units of 32 blocks (one page).
union GIFRegFRAME
{
	struct
	{
		uint64_t FBP : 9;
		uint64_t : 7;
		uint64_t FBW : 6;
		uint64_t : 2;
		uint64_t PSM : 6;
		uint64_t : 2;
		uint64_t FBMSK : 32;
	};
	uint64_t U64;

	GS_FORCEINLINE uint32_t Block() const { return static_cast<uint32_t>(FBP) << 5; }
};

// ZBP counts units of 32 blocks (one page).
union GIFRegZBUF
{
	struct
	{
		uint64_t ZBP : 9;
		uint64_t : 15;
		uint64_t PSM : 6;
		uint64_t : 2;
		uint64_t ZMSK : 1;
		uint64_t : 31;
	};
	uint64_t U64;

	GS_FORCEINLINE uint32_t Block() const { return static_cast<uint32_t>(ZBP) << 5; }
};

union GIFRegBITBLTBUF
{
	struct
	{
		uint64_t SBP : 14;
		uint64_t : 2;
		uint64_t SBW : 6;
		uint64_t : 2;
		uint64_t SPSM : 6;
		uint64_t : 2;
		uint64_t DBP : 14;
		uint64_t : 2;
		uint64_t DBW : 6;
		uint64_t : 2;
		uint64_t DPSM : 6;
		uint64_t : 2;
	};
	uint64_t U64;
};

union GIFRegTRXPOS
{
	struct
	{
		uint64_t SSAX : 11;
		uint64_t : 5;
		uint64_t SSAY : 11;
		uint64_t : 5;
		uint64_t DSAX : 11;
		uint64_t : 5;
		uint64_t DSAY : 11;
		uint64_t DIRY : 1;
		uint64_t DIRX : 1;
		uint64_t : 3;
	};
	uint64_t U64;
};

union GIFRegTRXREG
{
	struct
	{
		uint64_t RRW : 12;
		uint64_t : 20;
		uint64_t RRH : 12;
		uint64_t : 20;
	};
	uint64_t U64;
};

// XDIR: 0 host to local, 1 local to host, 2 local to local, 3 none.
union GIFRegTRXDIR
{
	struct
	{
		uint64_t XDIR : 2;
		uint64_t : 62;
	};
	uint64_t U64;
};

union GIFRegHWREG
{
	uint64_t DATA;
	uint64_t U64;
};

// Privileged registers: the fields the GS core reads.

union GSRegPMODE
{
	struct
	{
		uint64_t EN1 : 1;
		uint64_t EN2 : 1;
		uint64_t CRTMD : 3;
		uint64_t MMOD : 1; // circuit 1 blends with ALP rather than its own alpha
		uint64_t AMOD : 1; // the merged alpha comes from circuit 2 rather than circuit 1
		uint64_t SLBG : 1; // circuit 1 is blended over the background colour instead of circuit 2
		uint64_t ALP : 8;
		uint64_t : 48;
	};
	uint64_t U64;
};

union GSRegSMODE1
{
	struct
	{
		uint64_t : 3;
		uint64_t LC : 7;
		uint64_t : 3;
		uint64_t CMOD : 2;
		uint64_t : 49;
	};
	uint64_t U64;
};

union GSRegSMODE2
{
	struct
	{
		uint64_t INT : 1;
		uint64_t FFMD : 1;
		uint64_t : 62;
	};
	uint64_t U64;
};

union GSRegSYNCV
{
	struct
	{
		uint64_t VFP0 : 1; // low bit of VFP
		uint64_t : 63;
	};
	uint64_t U64;
};

union GSRegDISPFB
{
	struct
	{
		uint64_t FBP : 9;
		uint64_t FBW : 6;
		uint64_t PSM : 5;
		uint64_t : 12;
		uint64_t DBX : 11;
		uint64_t DBY : 11;
		uint64_t : 10;
	};
	uint64_t U64;
};

union GSRegDISPLAY
{
	struct
	{
		uint64_t DX : 12;
		uint64_t DY : 11;
		uint64_t MAGH : 4;
		uint64_t MAGV : 2;
		uint64_t : 3;
		uint64_t DW : 12;
		uint64_t DH : 11;
		uint64_t : 9;
	};
	uint64_t U64;
};

// The feedback write: where EXTWRITE stores the merged picture back into GS memory.
union GSRegEXTBUF
{
	struct
	{
		uint64_t EXBP : 14;
		uint64_t EXBW : 6;
		uint64_t FBIN : 2; // the circuit whose output is written: 0 circuit 1, 1 circuit 2
		uint64_t WFFMD : 1; // one line per field rather than per frame
		uint64_t EMODA : 2;
		uint64_t EMODC : 2;
		uint64_t : 5;
		uint64_t WDX : 11;
		uint64_t WDY : 11;
		uint64_t : 10;
	};
	uint64_t U64;
};

union GSRegEXTDATA
{
	struct
	{
		uint64_t SX : 12;
		uint64_t SY : 11;
		uint64_t SMPH : 4;
		uint64_t SMPV : 2;
		uint64_t : 3;
		uint64_t WW : 12;
		uint64_t WH : 11;
		uint64_t : 9;
	};
	uint64_t U64;
};

union GSRegEXTWRITE
{
	struct
	{
		uint64_t WRITE : 1;
		uint64_t : 63;
	};
	uint64_t U64;
};

union GSRegBGCOLOR
{
	struct
	{
		uint64_t R : 8;
		uint64_t G : 8;
		uint64_t B : 8;
		uint64_t : 40;
	};
	uint64_t U64;
};

// The 8 KB block of privileged registers that the runner writes and the GS core reads. Each
// register is 64 bits at a 16-byte-aligned offset; the GS holds a pointer to the block and never
// copies it.
struct alignas(16) GSPrivilegedRegisters
{
	// A register followed by the unused half of its 16-byte slot.
	template <typename T>
	struct Slot
	{
		T value;
		uint64_t unused;
	};

	Slot<GSRegPMODE> PMODE;
	Slot<GSRegSMODE1> SMODE1;
	Slot<GSRegSMODE2> SMODE2;
	Slot<uint64_t> SRFSH;
	Slot<uint64_t> SYNCH1;
	Slot<uint64_t> SYNCH2;
	Slot<GSRegSYNCV> SYNCV;
	Slot<GSRegDISPFB> DISPFB1;
	Slot<GSRegDISPLAY> DISPLAY1;
	Slot<GSRegDISPFB> DISPFB2;
	Slot<GSRegDISPLAY> DISPLAY2;
	Slot<GSRegEXTBUF> EXTBUF;
	Slot<GSRegEXTDATA> EXTDATA;
	Slot<GSRegEXTWRITE> EXTWRITE;
	Slot<GSRegBGCOLOR> BGCOLOR;
	uint8_t unused0[0x1000 - 0xF0];
	Slot<uint64_t> CSR;
	Slot<uint64_t> IMR;
	uint8_t unused1[0x1040 - 0x1020];
	Slot<uint64_t> BUSDIR;
	uint8_t unused2[0x1080 - 0x1050];
	Slot<uint64_t> SIGLBLID;
	uint8_t unused3[0x2000 - 0x1090];
};
static_assert(sizeof(GSPrivilegedRegisters) == 8192);
static_assert(offsetof(GSPrivilegedRegisters, DISPLAY2) == 0xA0);
static_assert(offsetof(GSPrivilegedRegisters, BGCOLOR) == 0xE0);
static_assert(offsetof(GSPrivilegedRegisters, CSR) == 0x1000);
static_assert(offsetof(GSPrivilegedRegisters, BUSDIR) == 0x1040);
static_assert(offsetof(GSPrivilegedRegisters, SIGLBLID) == 0x1080);
