/*
 * Turns vertex and pixel shader keys into ordered lists of macro definitions. Both lists open with
 * the optional DX12 macro and the stage macro; the pixel list then adds the device's two
 * capability values before the key's fields. Vertex fields are written out by hand, whereas pixel
 * fields go through a table of field pointers that is resolved on first use and shared by later
 * calls.
 */
#include "core/GS/Renderers/DX11/D3DTfxShaderMacros.h"

#include "common/Assertions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace
{
	// The pixel-shader key fields in the order the compiler is handed them.
	constexpr std::array<const char*, 63> kPixelMacroOrder = {
		"PS_FST", "PS_WMS", "PS_WMT", "PS_ADJS", "PS_ADJT", "PS_AEM_FMT", "PS_AEM", "PS_TFX", "PS_TCC",
		"PS_DATE", "PS_ATST", "PS_AFAIL", "PS_FOG", "PS_IIP", "PS_BLEND_HW", "PS_A_MASKED", "PS_FBA",
		"PS_FBMASK", "PS_LTF", "PS_TCOFFSETHACK", "PS_POINT_SAMPLER", "PS_REGION_RECT", "PS_SHUFFLE",
		"PS_SHUFFLE_SAME", "PS_PROCESS_BA", "PS_PROCESS_RG", "PS_SHUFFLE_ACROSS", "PS_READ16_SRC",
		"PS_WRITE_RG", "PS_CHANNEL_FETCH", "PS_TALES_OF_ABYSS_HLE", "PS_URBAN_CHAOS_HLE", "PS_DST_FMT",
		"PS_DEPTH_FMT", "PS_PAL_FMT", "PS_COLCLIP_HW", "PS_RTA_CORRECTION", "PS_RTA_SRC_CORRECTION",
		"PS_COLCLIP", "PS_BLEND_A", "PS_BLEND_B", "PS_BLEND_C", "PS_BLEND_D", "PS_BLEND_MIX",
		"PS_ROUND_INV", "PS_FIXED_ONE_A", "PS_PABE", "PS_DITHER", "PS_DITHER_ADJUST", "PS_ZCLAMP",
		"PS_ZFLOOR", "PS_SCANMSK", "PS_AUTOMATIC_LOD", "PS_MANUAL_LOD", "PS_TEX_IS_FB", "PS_NO_COLOR",
		"PS_NO_COLOR1", "PS_ZTST", "PS_AA1", "PS_ABE", "PS_ANISOTROPIC_FILTERING", "PS_ROV_COLOR",
		"PS_ROV_DEPTH"};

	// The key fields in that order, found once by macro name in the key's field table.
	const std::array<const GSShaderKeyField*, kPixelMacroOrder.size()>& PixelFieldsInMacroOrder()
	{
		// A function-local static is initialised once, even with several threads calling, so the
		// name search is not repeated for each shader. The stored pointers refer into
		// GSPixelShaderKeyFields.
		static const auto fields = [] {
			std::array<const GSShaderKeyField*, kPixelMacroOrder.size()> result{};
			for (size_t i = 0; i < kPixelMacroOrder.size(); i++)
			{
				// Matching by text leaves the field table free to use another order than the
				// macros.
				const auto it = std::find_if(GSPixelShaderKeyFields.begin(), GSPixelShaderKeyFields.end(),
					[&](const GSShaderKeyField& field) { return std::strcmp(field.macro, kPixelMacroOrder[i]) == 0; });
				KVEX_ASSERT_MSG(it != GSPixelShaderKeyFields.end(), "TFX macro without a key field");
				// If execution continues past the assertion, a missing name leaves null in its
				// slot, and PixelShader skips it.
				result[i] = it != GSPixelShaderKeyFields.end() ? &*it : nullptr;
			}
			return result;
		}();
		return fields;
	}

	// On Direct3D 11 the macro is left out rather than set to 0.
	void AddDeviceHead(ShaderMacroList& list, bool dx12)
	{
		if (dx12)
			list.AddMacro("DX12", 1);
	}
} // namespace

// Device11(true, false), for example, gives {false, 1, 2}.
D3DTfxShaderMacros::DeviceMacros D3DTfxShaderMacros::Device11(bool conservativeDepth, bool depthFeedback)
{
	return {false, conservativeDepth ? 1 : 0, depthFeedback ? 1 : 2};
}

D3DTfxShaderMacros::DeviceMacros D3DTfxShaderMacros::Device12()
{
	return {true, 1, 2};
}

ShaderMacroList D3DTfxShaderMacros::VertexShader(GSVertexShaderKey key, bool dx12)
{
	ShaderMacroList list;
	AddDeviceHead(list, dx12);
	list.AddMacro("VERTEX_SHADER", 1);
	list.AddMacro("VS_TME", key.tme);
	list.AddMacro("VS_FST", key.fst);
	list.AddMacro("VS_IIP", key.iip);
	list.AddMacro("VS_EXPAND", key.expand);
	return list;
}

// The entry point and VS_EXPAND both follow key.expand, so pass the same key here and to
// VertexShader.
const char* D3DTfxShaderMacros::VertexShaderEntryPoint(GSVertexShaderKey key)
{
	return key.expand == GSVertexExpand::None ? "vs_main" : "vs_main_expand";
}

// With all 63 fields resolved, this adds 66 macros for Direct3D 11 and 67 for Direct3D 12.
ShaderMacroList D3DTfxShaderMacros::PixelShader(const GSPixelShaderKey& key, const DeviceMacros& device)
{
	ShaderMacroList list;
	AddDeviceHead(list, device.dx12);
	list.AddMacro("PIXEL_SHADER", 1);
	list.AddMacro("PS_HAS_CONSERVATIVE_DEPTH", device.conservativeDepth);
	list.AddMacro("PS_DEPTH_FEEDBACK_SUPPORT", device.depthFeedbackSupport);
	const std::span<const uint32_t> words(key.words);
	for (const GSShaderKeyField* field : PixelFieldsInMacroOrder())
	{
		if (field)
			list.AddMacro(field->macro, static_cast<int>(field->Read(words)));
	}
	return list;
}
