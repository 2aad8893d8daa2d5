// The TFX macro lists of both Direct3D devices: the fixed order, the device macros, every key
// field under its macro as decimal text (checked against a layout table of this test's own), the
// key bits that feed nothing, and the vertex lists with their entry points.

#include "core/GS/Renderers/DX11/D3DTfxShaderMacros.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using MacroText = std::vector<std::pair<std::string, std::string>>;

	// Walks the array up to the entry whose Name is null, which ends the list. Names and
	// definitions are copied into strings, so lists compare by content rather than by pointer and
	// the result stays usable once the list is gone.
	MacroText Text(ShaderMacroList list)
	{
		MacroText text;
		for (const D3D_SHADER_MACRO* m = list.GetPtr(); m->Name; m++)
			text.emplace_back(m->Name, m->Definition);
		return text;
	}

	// Where each pixel macro's field lies, in the order the compiler is handed them.
	struct PixelField
	{
		const char* macro;
		uint32_t word;
		uint32_t shift;
		uint32_t bits;
	};
	// The order of the entries is itself under test, since the lists are compared element by
	// element. It is not bit order: PS_FST, bit 23 of word 0, comes first. The fields fill words 0
	// and 1 completely and leave free only bit 31 of word 2 and bits 2 to 31 of word 3.
	constexpr PixelField kPixelOrder[] = {
		{"PS_FST", 0, 23, 1}, {"PS_WMS", 0, 28, 2}, {"PS_WMT", 0, 30, 2}, {"PS_ADJS", 1, 0, 1}, {"PS_ADJT", 1, 1, 1},
		{"PS_AEM_FMT", 0, 0, 2}, {"PS_AEM", 0, 8, 1}, {"PS_TFX", 0, 24, 3}, {"PS_TCC", 0, 27, 1}, {"PS_DATE", 0, 12, 3},
		{"PS_ATST", 0, 15, 3}, {"PS_AFAIL", 0, 18, 3}, {"PS_FOG", 0, 10, 1}, {"PS_IIP", 0, 11, 1},
		{"PS_BLEND_HW", 1, 22, 3}, {"PS_A_MASKED", 1, 25, 1}, {"PS_FBA", 0, 9, 1}, {"PS_FBMASK", 1, 12, 1},
		{"PS_LTF", 1, 2, 1}, {"PS_TCOFFSETHACK", 2, 12, 1}, {"PS_POINT_SAMPLER", 2, 18, 1},
		{"PS_REGION_RECT", 2, 19, 1}, {"PS_SHUFFLE", 1, 3, 1}, {"PS_SHUFFLE_SAME", 1, 4, 1},
		{"PS_PROCESS_BA", 1, 6, 2}, {"PS_PROCESS_RG", 1, 8, 2}, {"PS_SHUFFLE_ACROSS", 1, 10, 1},
		{"PS_READ16_SRC", 1, 5, 1}, {"PS_WRITE_RG", 1, 11, 1}, {"PS_CHANNEL_FETCH", 2, 4, 3},
		{"PS_TALES_OF_ABYSS_HLE", 2, 14, 1}, {"PS_URBAN_CHAOS_HLE", 2, 13, 1}, {"PS_DST_FMT", 0, 4, 2},
		{"PS_DEPTH_FMT", 0, 6, 2}, {"PS_PAL_FMT", 0, 2, 2}, {"PS_COLCLIP_HW", 1, 26, 1},
		{"PS_RTA_CORRECTION", 1, 27, 1}, {"PS_RTA_SRC_CORRECTION", 1, 28, 1}, {"PS_COLCLIP", 1, 29, 1},
		{"PS_BLEND_A", 1, 13, 2}, {"PS_BLEND_B", 1, 15, 2}, {"PS_BLEND_C", 1, 17, 2}, {"PS_BLEND_D", 1, 19, 2},
		{"PS_BLEND_MIX", 1, 30, 2}, {"PS_ROUND_INV", 2, 0, 1}, {"PS_FIXED_ONE_A", 1, 21, 1}, {"PS_PABE", 2, 1, 1},
		{"PS_DITHER", 2, 7, 2}, {"PS_DITHER_ADJUST", 2, 9, 1}, {"PS_ZCLAMP", 2, 10, 1}, {"PS_ZFLOOR", 2, 11, 1},
		{"PS_SCANMSK", 2, 20, 2}, {"PS_AUTOMATIC_LOD", 2, 16, 1}, {"PS_MANUAL_LOD", 2, 17, 1},
		{"PS_TEX_IS_FB", 2, 15, 1}, {"PS_NO_COLOR", 2, 2, 1}, {"PS_NO_COLOR1", 2, 3, 1}, {"PS_ZTST", 0, 21, 2},
		{"PS_AA1", 2, 22, 2}, {"PS_ABE", 2, 24, 1}, {"PS_ANISOTROPIC_FILTERING", 2, 25, 5},
		{"PS_ROV_COLOR", 2, 30, 1}, {"PS_ROV_DEPTH", 3, 0, 2},
	};

	// The list the compiler must get for the key: the device head, then every field.
	MacroText Expected(const GSPixelShaderKey& key, bool dx12, int conservativeDepth, int depthFeedback)
	{
		MacroText text;
		// On Direct3D 11 the macro is absent rather than defined as 0, so that list is one entry
		// shorter.
		if (dx12)
			text.emplace_back("DX12", "1");
		text.emplace_back("PIXEL_SHADER", "1");
		text.emplace_back("PS_HAS_CONSERVATIVE_DEPTH", std::to_string(conservativeDepth));
		text.emplace_back("PS_DEPTH_FEEDBACK_SUPPORT", std::to_string(depthFeedback));
		// Shifts the field down and masks it to its width. With word 0 at 0x12345678, PS_TFX
		// (shift 24, 3 bits) gives 0x12 & 7 = 2, so the text is "2". The widest field has 5 bits,
		// so the mask's shift stays well below 32.
		for (const PixelField& f : kPixelOrder)
			text.emplace_back(f.macro, std::to_string((key.words[f.word] >> f.shift) & ((1u << f.bits) - 1)));
		return text;
	}

	// Pairs a device's macros with the values expected from them, written out by hand so that the
	// expectation does not come from the code under test.
	struct DeviceCase
	{
		const char* name;
		D3DTfxShaderMacros::DeviceMacros device;
		bool dx12;
		int conservativeDepth;
		int depthFeedback;
	};
	// Depth feedback is expected as 1 when Device11's second argument is true and as 2 otherwise,
	// not as 0.
	const DeviceCase kDevices[] = {
		{"D3D11 level 10", D3DTfxShaderMacros::Device11(false, false), false, 0, 2},
		{"D3D11 level 11", D3DTfxShaderMacros::Device11(true, false), false, 1, 2},
		{"D3D11 depth feedback", D3DTfxShaderMacros::Device11(true, true), false, 1, 1},
		{"D3D12", D3DTfxShaderMacros::Device12(), true, 1, 2},
	};
} // namespace

TEST(D3DTfxShaderMacros, PixelListsHaveTheFixedOrderAndDeviceMacros)
{
	const GSPixelShaderKey zero;
	for (const DeviceCase& c : kDevices)
	{
		SCOPED_TRACE(c.name);
		const MacroText text = Text(D3DTfxShaderMacros::PixelShader(zero, c.device));
		EXPECT_EQ(text, Expected(zero, c.dx12, c.conservativeDepth, c.depthFeedback));
		// The literal count catches a field dropped from or added to both the list and the table,
		// which the comparison above would let through: 67 entries for Direct3D 12, 66 for
		// Direct3D 11.
		EXPECT_EQ(text.size(), (c.dx12 ? 4u : 3u) + 63u);
	}
}

TEST(D3DTfxShaderMacros, RandomKeysPutEveryFieldIntoItsMacro)
{
	// A fixed seed makes each run test the same keys, as the standard defines the output of
	// mt19937 exactly.
	const uint32_t seed = 20261214;
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	std::mt19937 random(seed);
	for (int i = 0; i < 500; i++)
	{
		GSPixelShaderKey key;
		// Fills whole words, including the bits no field uses, so a field read with too wide a
		// mask shows up as well.
		for (uint32_t& word : key.words)
			word = static_cast<uint32_t>(random());
		// Takes the devices in turn, which gives each of the four 125 of the 500 keys.
		const DeviceCase& c = kDevices[i % std::size(kDevices)];
		ASSERT_EQ(Text(D3DTfxShaderMacros::PixelShader(key, c.device)), Expected(key, c.dx12, c.conservativeDepth, c.depthFeedback))
			<< std::hex << key.words[0] << " " << key.words[1] << " " << key.words[2] << " " << key.words[3];
	}
}

TEST(D3DTfxShaderMacros, BitsThatFeedNoFieldChangeNoText)
{
	GSPixelShaderKey key;
	key.words[0] = 0x12345678;
	key.words[1] = 0x9ABCDEF0;
	key.words[2] = 0x0F0F0F0F;
	// Sets PS_ROV_DEPTH to 2, a nonzero neighbour to the unused bits changed below.
	key.words[3] = 0x2;
	GSPixelShaderKey other = key;
	// Bit 31 is clear in 0x0F0F0F0F, so this really changes the word; it lies just above
	// PS_ROV_COLOR at bit 30.
	other.words[2] |= 0x80000000u;
	// Leaves the low two bits alone: 0x2 becomes 0xFFFFFFFE, and PS_ROV_DEPTH is still 2.
	other.words[3] |= 0xFFFFFFFCu;
	ASSERT_FALSE(key == other); // different shader-map keys ...
	const auto device = D3DTfxShaderMacros::Device12();
	// ... that compile the same text, so the shader cache hands back the stored blob.
	EXPECT_EQ(Text(D3DTfxShaderMacros::PixelShader(key, device)), Text(D3DTfxShaderMacros::PixelShader(other, device)));
}

TEST(D3DTfxShaderMacros, VertexListsAndEntryPoints)
{
	// The key is a single byte, so the loop covers every value it can hold.
	for (uint32_t value = 0; value < 256; value++)
	{
		GSVertexShaderKey key;
		key.key = static_cast<uint8_t>(value);
		SCOPED_TRACE(value);
		for (const bool dx12 : {false, true})
		{
			MacroText expected;
			if (dx12)
				expected.emplace_back("DX12", "1");
			expected.emplace_back("VERTEX_SHADER", "1");
			// VS_TME comes before VS_FST although it sits one bit higher; the expected order is
			// that of the list, not of the bits.
			expected.emplace_back("VS_TME", std::to_string((value >> 1) & 1));
			expected.emplace_back("VS_FST", std::to_string(value & 1));
			expected.emplace_back("VS_IIP", std::to_string((value >> 2) & 1));
			expected.emplace_back("VS_EXPAND", std::to_string((value >> 4) & 7));
			// point_size (bit 3) and bit 7 add nothing.
			EXPECT_EQ(Text(D3DTfxShaderMacros::VertexShader(key, dx12)), expected);
		}
		// Only bits 4 to 6 pick the entry point: 0x90 has 1 there and gives vs_main_expand, while
		// 0x88 has 0 and gives vs_main. The device plays no part, so the check stands outside the
		// inner loop.
		EXPECT_STREQ(D3DTfxShaderMacros::VertexShaderEntryPoint(key), ((value >> 4) & 7) == 0 ? "vs_main" : "vs_main_expand");
	}
	EXPECT_STREQ(D3DTfxShaderMacros::PixelShaderEntryPoint, "ps_main");
}
