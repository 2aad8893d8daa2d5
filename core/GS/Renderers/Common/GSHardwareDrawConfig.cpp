/*
 * Holds the tables that map each shader key field to its macro and bit position, and the check
 * that a full-barrier draw's batches stay within its indices. GSShaderKeyField::Read uses a row's
 * word, shift and width to extract the value from the key's raw words, so the rows have to agree
 * with the bit-fields of the key structs.
 */
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

// Each row is name, macro, word, shift, width: "atst" is bits 15 to 17 of word 0. Resizing a field
// in GSPixelShaderKey moves the shifts of the fields after it in that word. The macro cannot be
// derived from the name, as "real16src" and PS_READ16_SRC show.
const std::array<GSShaderKeyField, 63> GSPixelShaderKeyFields = {{
	{"aem_fmt", "PS_AEM_FMT", 0, 0, 2},
	{"pal_fmt", "PS_PAL_FMT", 0, 2, 2},
	{"dst_fmt", "PS_DST_FMT", 0, 4, 2},
	{"depth_fmt", "PS_DEPTH_FMT", 0, 6, 2},
	{"aem", "PS_AEM", 0, 8, 1},
	{"fba", "PS_FBA", 0, 9, 1},
	{"fog", "PS_FOG", 0, 10, 1},
	{"iip", "PS_IIP", 0, 11, 1},
	{"date", "PS_DATE", 0, 12, 3},
	{"atst", "PS_ATST", 0, 15, 3},
	{"afail", "PS_AFAIL", 0, 18, 3},
	{"ztst", "PS_ZTST", 0, 21, 2},
	{"fst", "PS_FST", 0, 23, 1},
	{"tfx", "PS_TFX", 0, 24, 3},
	{"tcc", "PS_TCC", 0, 27, 1},
	{"wms", "PS_WMS", 0, 28, 2},
	{"wmt", "PS_WMT", 0, 30, 2},

	{"adjs", "PS_ADJS", 1, 0, 1},
	{"adjt", "PS_ADJT", 1, 1, 1},
	{"ltf", "PS_LTF", 1, 2, 1},
	{"shuffle", "PS_SHUFFLE", 1, 3, 1},
	{"shuffle_same", "PS_SHUFFLE_SAME", 1, 4, 1},
	{"real16src", "PS_READ16_SRC", 1, 5, 1},
	{"process_ba", "PS_PROCESS_BA", 1, 6, 2},
	{"process_rg", "PS_PROCESS_RG", 1, 8, 2},
	{"shuffle_across", "PS_SHUFFLE_ACROSS", 1, 10, 1},
	{"write_rg", "PS_WRITE_RG", 1, 11, 1},
	{"fbmask", "PS_FBMASK", 1, 12, 1},
	{"blend_a", "PS_BLEND_A", 1, 13, 2},
	{"blend_b", "PS_BLEND_B", 1, 15, 2},
	{"blend_c", "PS_BLEND_C", 1, 17, 2},
	{"blend_d", "PS_BLEND_D", 1, 19, 2},
	{"fixed_one_a", "PS_FIXED_ONE_A", 1, 21, 1},
	{"blend_hw", "PS_BLEND_HW", 1, 22, 3},
	{"a_masked", "PS_A_MASKED", 1, 25, 1},
	{"colclip_hw", "PS_COLCLIP_HW", 1, 26, 1},
	{"rta_correction", "PS_RTA_CORRECTION", 1, 27, 1},
	{"rta_source_correction", "PS_RTA_SRC_CORRECTION", 1, 28, 1},
	{"colclip", "PS_COLCLIP", 1, 29, 1},
	{"blend_mix", "PS_BLEND_MIX", 1, 30, 2},

	{"round_inv", "PS_ROUND_INV", 2, 0, 1},
	{"pabe", "PS_PABE", 2, 1, 1},
	{"no_color", "PS_NO_COLOR", 2, 2, 1},
	{"no_color1", "PS_NO_COLOR1", 2, 3, 1},
	{"channel", "PS_CHANNEL_FETCH", 2, 4, 3},
	{"dither", "PS_DITHER", 2, 7, 2},
	{"dither_adjust", "PS_DITHER_ADJUST", 2, 9, 1},
	{"zclamp", "PS_ZCLAMP", 2, 10, 1},
	{"zfloor", "PS_ZFLOOR", 2, 11, 1},
	{"tcoffsethack", "PS_TCOFFSETHACK", 2, 12, 1},
	{"urban_chaos_hle", "PS_URBAN_CHAOS_HLE", 2, 13, 1},
	{"tales_of_abyss_hle", "PS_TALES_OF_ABYSS_HLE", 2, 14, 1},
	{"tex_is_fb", "PS_TEX_IS_FB", 2, 15, 1},
	{"automatic_lod", "PS_AUTOMATIC_LOD", 2, 16, 1},
	{"manual_lod", "PS_MANUAL_LOD", 2, 17, 1},
	{"point_sampler", "PS_POINT_SAMPLER", 2, 18, 1},
	{"region_rect", "PS_REGION_RECT", 2, 19, 1},
	{"scanmsk", "PS_SCANMSK", 2, 20, 2},
	{"aa1", "PS_AA1", 2, 22, 2},
	{"abe", "PS_ABE", 2, 24, 1},
	{"sw_aniso", "PS_ANISOTROPIC_FILTERING", 2, 25, 5},
	{"rov_color", "PS_ROV_COLOR", 2, 30, 1},

	{"rov_depth", "PS_ROV_DEPTH", 3, 0, 2},
}};

// The vertex key is a single byte, while Read takes 32-bit words, so the byte has to be widened
// into word 0 first.
const std::array<GSShaderKeyField, 5> GSVertexShaderKeyFields = {{
	{"fst", "VS_FST", 0, 0, 1},
	{"tme", "VS_TME", 0, 1, 1},
	{"iip", "VS_IIP", 0, 2, 1},
	{"point_size", "VS_POINT_SIZE", 0, 3, 1},
	{"expand", "VS_EXPAND", 0, 4, 3},
}};

bool GSHardwareDrawConfig::BarrierBatchesFit() const
{
	// The stride is tested before the cast below, which would turn a negative one into a huge
	// unsigned value, and a zero one would divide by zero.
	if (primitive_index_stride <= 0 || !barrier_batches || !barrier_batch_rects ||
		barrier_batches->size() != barrier_batch_rects->size())
		return false;

	// Counted down, so that no product or sum can wrap around.
	const uint64_t stride = static_cast<uint64_t>(primitive_index_stride);
	uint64_t left = index_count;
	for (const uint64_t primitives : *barrier_batches)
	{
		// The division rounds down, so this is exact: with 10 indices and stride 3, batches of 2
		// and 1 leave 4 and then 1, and one more primitive fails.
		if (primitives > left / stride)
			return false;
		left -= primitives * stride;
	}
	// Leftover indices are accepted, and so are two empty lists.
	return true;
}
