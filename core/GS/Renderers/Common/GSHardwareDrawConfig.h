#pragma once

#include "core/GS/State/GSRecords.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class GSTexture;

// The record through which each hardware draw reaches a backend: what is bound, where the vertices
// and indices are, the shader keys, the fixed-function blend, depth and colour-mask state, how
// destination alpha is tested, the barriers, both constant blocks and the optional extra passes.
// The hardware renderer fills one per GS draw and hands it to GSDevice::SubmitHwDraw; nothing else
// passes between its decisions and the GPU work, so every field is part of that contract.
//
// The keys' bit layouts and the constant blocks are shared with the shader sources: the backends
// pass each key field to the shader compiler under its macro (GSPixelShaderKeyFields,
// GSVertexShaderKeyFields) and upload the constant blocks unchanged.

// ------------------------------------------------------------------------------------------------
// Values of the fields that are whole members.

enum class GSDrawTopology : uint8_t
{
	Point = 0,
	Line = 1,
	Triangle = 2,
};

// What the pixel shader samples of the draw's own targets.
enum class GSTextureHazard : uint32_t
{
	NONE = 0,
	RT = 1, // the colour target
	DEPTH = 2, // the depth target
};

// How the GS destination-alpha test is carried out.
enum class GSDestAlphaMode : uint8_t
{
	Off = 0,
	Stencil = 1, // the stencil marks the passing pixels before the draw
	StencilOne = 2, // the same; under barriers the stencil starts at 1 instead
	PrimIDTracking = 3, // a primitive-id image decides per pixel
	Full = 4, // the shader tests under barriers
};

// Which target alpha passes the test, and whether the target stores its alpha corrected.
enum class GSDatmShader : uint8_t
{
	DATM0 = 0,
	DATM1 = 1,
	DATM0_RTA_CORRECTION = 2,
	DATM1_RTA_CORRECTION = 3,
};

// What happens to the colour-clip texture around this draw.
enum class GSColorClipMode : uint8_t
{
	NoModify = 0,
	ConvertOnly = 1,
	ResolveOnly = 2,
	ConvertAndResolve = 3,
	EarlyResolve = 4,
};

// ------------------------------------------------------------------------------------------------
// Values of key fields, as the shaders compare them.

// "date" of the pixel-shader key.
namespace GSPsDate
{
	inline constexpr uint32_t Off = 0;
	inline constexpr uint32_t PrimIDInitDatm0 = 1;
	inline constexpr uint32_t PrimIDInitDatm1 = 2;
	inline constexpr uint32_t PrimIDMain = 3;
	inline constexpr uint32_t BarrierDatm0 = 5;
	inline constexpr uint32_t BarrierDatm1 = 6;
} // namespace GSPsDate

// "atst" of the pixel-shader key: the test the shader runs on the fragment's alpha.
namespace GSPsAlphaTest
{
	inline constexpr uint32_t NONE = 0;
	inline constexpr uint32_t LEQUAL = 1;
	inline constexpr uint32_t GEQUAL = 2;
	inline constexpr uint32_t EQUAL = 3;
	inline constexpr uint32_t NOTEQUAL = 4;
} // namespace GSPsAlphaTest

// "afail" of the pixel-shader key: what a pixel failing the alpha test still writes.
namespace GSPsAlphaFail
{
	inline constexpr uint32_t KEEP = 0;
	inline constexpr uint32_t FB_ONLY = 1;
	inline constexpr uint32_t ZB_ONLY = 2;
	inline constexpr uint32_t RGB_ONLY = 3;
	inline constexpr uint32_t RGB_ONLY_DSB = 4;
	inline constexpr uint32_t RGB_ONLY_SW_Z = 5;
} // namespace GSPsAlphaFail

// "dst_fmt" of the pixel-shader key.
namespace GSPsColorFormat
{
	inline constexpr uint32_t Bits32 = 0;
	inline constexpr uint32_t Bits24 = 1;
	inline constexpr uint32_t Bits16 = 2;
} // namespace GSPsColorFormat

// "depth_fmt" of the pixel-shader key: how a sampled depth target is read.
namespace GSPsDepthFormat
{
	inline constexpr uint32_t None = 0;
	inline constexpr uint32_t Bits32 = 1;
	inline constexpr uint32_t Bits16 = 2;
	inline constexpr uint32_t RGBA = 3;
} // namespace GSPsDepthFormat

// "aa1" of the pixel-shader key.
namespace GSPsAA1
{
	inline constexpr uint32_t NONE = 0;
	inline constexpr uint32_t LINE = 1;
	inline constexpr uint32_t TRIANGLE = 2;
	inline constexpr uint32_t TRIANGLE_SW_Z = 3;
} // namespace GSPsAA1

// "blend_hw" of the pixel-shader key and of the extra blend pass. Values 1-3 mean other things
// when "blend_mix" is set (the BMIX names).
namespace GSBlendHwMode
{
	inline constexpr uint32_t Off = 0;
	inline constexpr uint32_t SRC_ONE_DST_FACTOR = 1;
	inline constexpr uint32_t SRC_ALPHA_DST_FACTOR = 2;
	inline constexpr uint32_t SRC_DOUBLE = 3;
	inline constexpr uint32_t SRC_HALF_ONE_DST_FACTOR = 4;
	inline constexpr uint32_t SRC_INV_DST_BLEND_HALF = 5;
	inline constexpr uint32_t INV_SRC_DST_BLEND_HALF = 6;
	inline constexpr uint32_t BMIX1_ALPHA_HIGH_ONE = 1;
	inline constexpr uint32_t BMIX1_SRC_HALF = 2;
	inline constexpr uint32_t BMIX2_OVERFLOW = 3;
} // namespace GSBlendHwMode

// "channel" of the pixel-shader key.
namespace GSChannelFetch
{
	inline constexpr uint32_t None = 0;
	inline constexpr uint32_t FetchRed = 1;
	inline constexpr uint32_t FetchGreen = 2;
	inline constexpr uint32_t FetchBlue = 3;
	inline constexpr uint32_t FetchAlpha = 4;
	inline constexpr uint32_t FetchRGB = 5;
	inline constexpr uint32_t FetchGXBY = 6;
} // namespace GSChannelFetch

// "dither" of the pixel-shader key and of the extra blend pass.
namespace GSDitherMode
{
	inline constexpr uint32_t None = 0;
	inline constexpr uint32_t Standard = 1;
	inline constexpr uint32_t ReciprocalScaled = 2;
} // namespace GSDitherMode

// "rov_depth" of the pixel-shader key.
namespace GSRovDepthMode
{
	inline constexpr uint32_t NONE = 0;
	inline constexpr uint32_t READ_WRITE = 1;
	inline constexpr uint32_t READ_ONLY = 2;
} // namespace GSRovDepthMode

// "expand" of the vertex-shader key: any value but None makes the vertex shader read the vertices
// as a structured buffer and expand them itself.
namespace GSVertexExpand
{
	inline constexpr uint32_t None = 0;
	inline constexpr uint32_t Point = 1;
	inline constexpr uint32_t Line = 2;
	inline constexpr uint32_t Sprite = 3;
	inline constexpr uint32_t LineAA1 = 4;
	inline constexpr uint32_t TriangleAA1 = 5;
} // namespace GSVertexExpand

// The colour equation of GSBlendSetup; the alpha equation always adds.
namespace GSBlendOp
{
	inline constexpr uint32_t Add = 0;
	inline constexpr uint32_t Subtract = 1; // source - destination
	inline constexpr uint32_t ReverseSubtract = 2; // destination - source
} // namespace GSBlendOp

// Blend factors; Cs1 and As1 are the pixel shader's second output.
namespace GSBlendFactor
{
	inline constexpr uint32_t Cs = 0;
	inline constexpr uint32_t InvCs = 1;
	inline constexpr uint32_t Cd = 2;
	inline constexpr uint32_t InvCd = 3;
	inline constexpr uint32_t Cs1 = 4;
	inline constexpr uint32_t InvCs1 = 5;
	inline constexpr uint32_t As = 6;
	inline constexpr uint32_t InvAs = 7;
	inline constexpr uint32_t Ad = 8;
	inline constexpr uint32_t InvAd = 9;
	inline constexpr uint32_t As1 = 10;
	inline constexpr uint32_t InvAs1 = 11;
	inline constexpr uint32_t Cf = 12; // the blend constant
	inline constexpr uint32_t InvCf = 13;
	inline constexpr uint32_t One = 14;
	inline constexpr uint32_t Zero = 15;
} // namespace GSBlendFactor

// "triln" of the sampler key.
namespace GSTrilinearMode
{
	inline constexpr uint32_t Nearest = 0;
	inline constexpr uint32_t Linear = 1;
	inline constexpr uint32_t Nearest_Mipmap_Nearest = 2;
	inline constexpr uint32_t Nearest_Mipmap_Linear = 3;
	inline constexpr uint32_t Linear_Mipmap_Nearest = 4;
	inline constexpr uint32_t Linear_Mipmap_Linear = 5;
} // namespace GSTrilinearMode

// ------------------------------------------------------------------------------------------------
// Keys and fixed-function state.

// The pixel-shader selector: four 32-bit words, each field one macro of the shader sources.
struct GSPixelShaderKey
{
	union
	{
		struct
		{
			// Word 0: formats, GS tests and texture addressing.
			uint32_t aem_fmt : 2;
			uint32_t pal_fmt : 2;
			uint32_t dst_fmt : 2; // GSPsColorFormat
			uint32_t depth_fmt : 2; // GSPsDepthFormat
			uint32_t aem : 1;
			uint32_t fba : 1;
			uint32_t fog : 1;
			uint32_t iip : 1;
			uint32_t date : 3; // GSPsDate
			uint32_t atst : 3; // GSPsAlphaTest
			uint32_t afail : 3; // GSPsAlphaFail
			uint32_t ztst : 2; // GS ZTST
			uint32_t fst : 1;
			uint32_t tfx : 3;
			uint32_t tcc : 1;
			uint32_t wms : 2;
			uint32_t wmt : 2;

			// Word 1: shuffles and blending.
			uint32_t adjs : 1;
			uint32_t adjt : 1;
			uint32_t ltf : 1;
			uint32_t shuffle : 1;
			uint32_t shuffle_same : 1;
			uint32_t real16src : 1;
			uint32_t process_ba : 2;
			uint32_t process_rg : 2;
			uint32_t shuffle_across : 1;
			uint32_t write_rg : 1;
			uint32_t fbmask : 1;
			uint32_t blend_a : 2; // (A - B) * C + D as the GS ALPHA register selects them
			uint32_t blend_b : 2;
			uint32_t blend_c : 2;
			uint32_t blend_d : 2;
			uint32_t fixed_one_a : 1;
			uint32_t blend_hw : 3; // GSBlendHwMode
			uint32_t a_masked : 1;
			uint32_t colclip_hw : 1;
			uint32_t rta_correction : 1;
			uint32_t rta_source_correction : 1;
			uint32_t colclip : 1;
			uint32_t blend_mix : 2;

			// Word 2: output, depth, dither, sampling and game-specific paths.
			uint32_t round_inv : 1;
			uint32_t pabe : 1;
			uint32_t no_color : 1;
			uint32_t no_color1 : 1;
			uint32_t channel : 3; // GSChannelFetch
			uint32_t dither : 2; // GSDitherMode
			uint32_t dither_adjust : 1;
			uint32_t zclamp : 1;
			uint32_t zfloor : 1;
			uint32_t tcoffsethack : 1;
			uint32_t urban_chaos_hle : 1;
			uint32_t tales_of_abyss_hle : 1;
			uint32_t tex_is_fb : 1;
			uint32_t automatic_lod : 1;
			uint32_t manual_lod : 1;
			uint32_t point_sampler : 1;
			uint32_t region_rect : 1;
			uint32_t scanmsk : 2; // GS SCANMSK
			uint32_t aa1 : 2; // GSPsAA1
			uint32_t abe : 1;
			uint32_t sw_aniso : 5;
			uint32_t rov_color : 1;
			uint32_t : 1;

			// Word 3.
			uint32_t rov_depth : 2; // GSRovDepthMode
			uint32_t : 30;
		};
		uint32_t words[4];
	};

	GSPixelShaderKey()
		: words{}
	{
	}

	friend bool operator==(const GSPixelShaderKey& a, const GSPixelShaderKey& b)
	{
		return a.words[0] == b.words[0] && a.words[1] == b.words[1] && a.words[2] == b.words[2] && a.words[3] == b.words[3];
	}
};
static_assert(sizeof(GSPixelShaderKey) == 16);

// The vertex-shader selector.
struct GSVertexShaderKey
{
	union
	{
		struct
		{
			uint8_t fst : 1;
			uint8_t tme : 1;
			uint8_t iip : 1;
			uint8_t point_size : 1;
			uint8_t expand : 3; // GSVertexExpand
			uint8_t : 1;
		};
		uint8_t key;
	};

	GSVertexShaderKey()
		: key(0)
	{
	}
};
static_assert(sizeof(GSVertexShaderKey) == 1);

// Fixed-function blending: byte 0 the switches and the colour equation, bytes 1 and 2 the colour
// and alpha factors (source in the low nibble), byte 3 the constant alpha.
struct GSBlendSetup
{
	union
	{
		struct
		{
			uint8_t enable : 1;
			uint8_t constant_enable : 1;
			uint8_t equation : 6; // GSBlendOp
			uint8_t src_factor : 4; // GSBlendFactor
			uint8_t dst_factor : 4;
			uint8_t src_factor_alpha : 4;
			uint8_t dst_factor_alpha : 4;
			uint8_t constant; // the alpha of the constant factor Cf
		};
		uint32_t key;
	};

	GSBlendSetup()
		: key(0)
	{
	}
};
static_assert(sizeof(GSBlendSetup) == 4);

// The sampler selector.
struct GSSamplerKey
{
	union
	{
		struct
		{
			uint8_t tau : 1; // wrap in u
			uint8_t tav : 1; // wrap in v
			uint8_t biln : 1; // bilinear
			uint8_t triln : 3; // GSTrilinearMode
			uint8_t lodclamp : 1;
			uint8_t : 1;
		};
		uint8_t key;
	};

	GSSamplerKey()
		: key(0)
	{
	}
};
static_assert(sizeof(GSSamplerKey) == 1);

// The depth and stencil selector.
struct GSDepthTestSetup
{
	union
	{
		struct
		{
			uint8_t ztst : 2; // GS ZTST: NEVER, ALWAYS, GEQUAL, GREATER
			uint8_t zwe : 1; // depth write
			uint8_t date : 1; // stencil destination-alpha test
			uint8_t date_one : 1; // the stencil test passes once and marks the pixel
			uint8_t : 3;
		};
		uint8_t key;
	};

	GSDepthTestSetup()
		: key(0)
	{
	}
};
static_assert(sizeof(GSDepthTestSetup) == 1);

// A second pass over the same geometry with its own key, mask and depth state, for alpha tests
// that one pass cannot express.
struct GSSecondAlphaPass
{
	GSPixelShaderKey ps;
	bool enable : 1 = false;
	bool require_one_barrier : 1 = false;
	bool require_full_barrier : 1 = false;
	uint8_t colormask = 0; // low four bits: red, green, blue, alpha
	GSDepthTestSetup dss;
	float ps_aref = 0.0f; // goes into the last component of FogColor_AREF
};

// An extra draw with another blend, for blends one pass cannot express.
struct GSExtraBlendPass
{
	GSBlendSetup blend;
	bool enable : 1 = false;
	bool no_color1 : 1 = false;
	uint8_t blend_hw : 3 = 0; // GSBlendHwMode, names of "blend_mix" 0
	uint8_t dither : 2 = 0; // GSDitherMode
};

// ------------------------------------------------------------------------------------------------
// Constant blocks, uploaded as they are.

struct GSVertexConstants
{
	std::array<float, 2> vertex_scale;
	std::array<float, 2> vertex_offset;
	std::array<float, 2> texture_scale;
	std::array<float, 2> texture_offset;
	std::array<float, 2> point_size;
	uint32_t max_depth;
	float line_aa1_width;
};
static_assert(sizeof(GSVertexConstants) == 48);
static_assert(offsetof(GSVertexConstants, point_size) == 32);
static_assert(offsetof(GSVertexConstants, max_depth) == 40);
static_assert(offsetof(GSVertexConstants, line_aa1_width) == 44);

struct GSPixelConstants
{
	std::array<float, 4> FogColor_AREF; // fog red, green, blue; the alpha reference
	std::array<float, 4> WH;
	std::array<float, 4> TA_MaxDepth_Af;
	std::array<int32_t, 4> FbMask;
	std::array<float, 4> HalfTexel;
	std::array<float, 4> MinMax;
	std::array<float, 4> LODParams;
	std::array<float, 4> STRange;
	std::array<int32_t, 4> ChannelShuffle;
	std::array<float, 2> ChannelShuffleOffset;
	std::array<float, 2> TCOffsetHack;
	std::array<float, 2> STScale;
	uint32_t alignment0[2]; // the shaders start the dither matrix on a 16-byte boundary
	std::array<float, 4> DitherMatrix_0; // the four rows of the dither matrix
	std::array<float, 4> DitherMatrix_1;
	std::array<float, 4> DitherMatrix_2;
	std::array<float, 4> DitherMatrix_3;
	std::array<float, 4> ScaleFactor;
	float LineCovScale;
	uint32_t alignment1[3]; // the block is a whole number of 16-byte rows
};
static_assert(sizeof(GSPixelConstants) == 272);
static_assert(offsetof(GSPixelConstants, ChannelShuffle) == 128);
static_assert(offsetof(GSPixelConstants, ChannelShuffleOffset) == 144);
static_assert(offsetof(GSPixelConstants, STScale) == 160);
static_assert(offsetof(GSPixelConstants, DitherMatrix_0) == 176);
static_assert(offsetof(GSPixelConstants, ScaleFactor) == 240);
static_assert(offsetof(GSPixelConstants, LineCovScale) == 256);

// ------------------------------------------------------------------------------------------------
// The record.

struct GSHardwareDrawConfig
{
	GSTexture* color_target = nullptr; // null when the draw writes no colour
	GSTexture* depth_target = nullptr;
	GSTexture* sampled_texture = nullptr; // may be one of the targets (tex_hazard)
	GSTexture* palette_texture = nullptr; // CLUT of paletted sampling in the shader
	const GSGuestVertex* vertex_data = nullptr;
	const uint16_t* index_data = nullptr;
	uint32_t vertex_count = 0;
	uint32_t index_count = 0;
	// Indices per primitive: a barrier batch of n primitives draws n x this many indices.
	int32_t primitive_index_stride = 0;
	// With require_full_barrier: the primitive count of each batch drawn between two barriers, and
	// each batch's bounding rectangle; the lists have the same length.
	const std::vector<uint64_t>* barrier_batches = nullptr;
	const std::vector<GSRect>* barrier_batch_rects = nullptr;
	GSRect scissor_rect{}; // target pixels
	GSRect drawarea{}; // what the draw may write, target pixels
	GSRect samplearea{}; // what it samples of the colour target when tex_hazard is RT
	GSDrawTopology topology = GSDrawTopology::Point;
	GSPixelShaderKey ps;
	GSVertexShaderKey vs;
	GSBlendSetup blend;
	GSSamplerKey sampler;
	uint8_t colormask = 0; // low four bits: red, green, blue, alpha
	GSDepthTestSetup depth;
	bool require_one_barrier = false; // samples its own target once: one barrier or copy first
	bool require_full_barrier = false; // reads its own target per primitive: a barrier per batch
	GSTextureHazard tex_hazard = GSTextureHazard::NONE;
	// The renderer's alpha-test emulation; backends never read it. AlphaTestWritesNothing is
	// never submitted.
	uint32_t alpha_test_mode = 0;
	GSDestAlphaMode destination_alpha = GSDestAlphaMode::Off;
	GSDatmShader datm = GSDatmShader::DATM0;
	bool line_expand = false; // lines are drawn as quads
	GSSecondAlphaPass alpha_second_pass;
	GSExtraBlendPass blend_multi_pass;
	GSVertexConstants cb_vs{};
	GSPixelConstants cb_ps{};
	GSColorClipMode colclip_mode = GSColorClipMode::NoModify;
	// The FRAME of the target the pending colour-clip texture belongs to, and the union of the
	// draw areas drawn into that texture since it was converted; the renderer reads both back.
	GIFRegFRAME colclip_frame{};
	GSRect colclip_update_area{};

	static constexpr uint32_t AlphaTestWritesNothing = 7;

	// Whether the barrier batches of a full-barrier draw stay inside its indices: a positive
	// stride, both lists present and of one length, and batch counts x stride at most index_count.
	// A backend walking them past the end would read past the indices.
	bool BarrierBatchesFit() const;
};

// The sections of GSDevice::DumpDrawConfig after its top-level lines.
struct GSDrawConfigDumpSections
{
	bool ps = true;
	bool vs = true;
	bool blend = true;
	bool depth = true;
	bool sampler = true;
	bool alpha_second_pass = true;
	bool blend_multi_pass = true;
	bool cb_vs = true;
	bool cb_ps = true;
};

// ------------------------------------------------------------------------------------------------
// The keys as the shader compiler sees them.

// One key field: the name the dump prints, the macro the shader sources test, and where its bits
// lie.
struct GSShaderKeyField
{
	const char* name;
	const char* macro;
	uint8_t word;
	uint8_t shift;
	uint8_t bits;

	constexpr uint32_t Read(std::span<const uint32_t> words) const
	{
		return (words[word] >> shift) & ((1u << bits) - 1u);
	}
};

// Every field of the pixel-shader key in word and bit order ("PS_ATST" ...).
extern const std::array<GSShaderKeyField, 63> GSPixelShaderKeyFields;
// Every field of the vertex-shader key ("VS_FST" ...).
extern const std::array<GSShaderKeyField, 5> GSVertexShaderKeyFields;
