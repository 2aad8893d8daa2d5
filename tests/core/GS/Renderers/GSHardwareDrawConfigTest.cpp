// The hardware draw configuration: the keys' bit layouts and their shader macros, the dump text
// of each section against golden files, the dump file, BlendActiveForMask and SamplerAnisotropy.

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// One bit field of a key as the shaders and the dump know it, with its own setter and getter:
	// the table restates the layout independently of the library's list.
	template <typename Key>
	struct FieldCase
	{
		// The pixel and vertex tables have name and macro compared with the library's own lists.
		// In the other tables name merely labels a failing case, and their macro is not compared
		// with anything.
		const char* name;
		const char* macro;
		// Index of the layout unit the field lies in: a 32-bit word in the pixel table, a byte in
		// the tables built with BYTE_FIELD. The unit's size is not stored here but passed to
		// ExpectFieldsAtTheirBits.
		uint32_t word;
		// Counted from the lowest bit of the unit, not of the whole key.
		uint32_t shift;
		uint32_t bits;
		// Plain function pointers, filled from lambdas without captures, because C++ has no
		// pointer to a bit-field member. The setter goes through the field's name, so the
		// compiler's own placement is what gets tested.
		void (*set)(Key&, uint32_t);
		uint32_t (*get)(const Key&);
	};

// The field token gives both the printed name and the two accessors, so these cannot drift apart.
// The getter spells out its return type so that the lambda converts to the get pointer whatever
// type the field is declared with.
#define PS_FIELD(field, macro, word, shift, bits) \
	FieldCase<GSPixelShaderKey> \
	{ \
		#field, macro, word, shift, bits, [](GSPixelShaderKey& k, uint32_t v) { k.field = v; }, \
			[](const GSPixelShaderKey& k) -> uint32_t { return k.field; } \
	}

	// The order matters: the macro list test compares entry i with entry i of
	// GSPixelShaderKeyFields. The fields pack without gaps, each shift being the previous shift
	// plus its bits. Words 0 and 1 fill up exactly (30 + 2 = 32), while word 2 ends at bit 30, so
	// the two bits of rov_depth would not fit in the one bit left and start word 3.
	const FieldCase<GSPixelShaderKey> kPixelFields[] = {
		PS_FIELD(aem_fmt, "PS_AEM_FMT", 0, 0, 2),
		PS_FIELD(pal_fmt, "PS_PAL_FMT", 0, 2, 2),
		PS_FIELD(dst_fmt, "PS_DST_FMT", 0, 4, 2),
		PS_FIELD(depth_fmt, "PS_DEPTH_FMT", 0, 6, 2),
		PS_FIELD(aem, "PS_AEM", 0, 8, 1),
		PS_FIELD(fba, "PS_FBA", 0, 9, 1),
		PS_FIELD(fog, "PS_FOG", 0, 10, 1),
		PS_FIELD(iip, "PS_IIP", 0, 11, 1),
		PS_FIELD(date, "PS_DATE", 0, 12, 3),
		PS_FIELD(atst, "PS_ATST", 0, 15, 3),
		PS_FIELD(afail, "PS_AFAIL", 0, 18, 3),
		PS_FIELD(ztst, "PS_ZTST", 0, 21, 2),
		PS_FIELD(fst, "PS_FST", 0, 23, 1),
		PS_FIELD(tfx, "PS_TFX", 0, 24, 3),
		PS_FIELD(tcc, "PS_TCC", 0, 27, 1),
		PS_FIELD(wms, "PS_WMS", 0, 28, 2),
		PS_FIELD(wmt, "PS_WMT", 0, 30, 2),
		PS_FIELD(adjs, "PS_ADJS", 1, 0, 1),
		PS_FIELD(adjt, "PS_ADJT", 1, 1, 1),
		PS_FIELD(ltf, "PS_LTF", 1, 2, 1),
		PS_FIELD(shuffle, "PS_SHUFFLE", 1, 3, 1),
		PS_FIELD(shuffle_same, "PS_SHUFFLE_SAME", 1, 4, 1),
		PS_FIELD(real16src, "PS_READ16_SRC", 1, 5, 1),
		PS_FIELD(process_ba, "PS_PROCESS_BA", 1, 6, 2),
		PS_FIELD(process_rg, "PS_PROCESS_RG", 1, 8, 2),
		PS_FIELD(shuffle_across, "PS_SHUFFLE_ACROSS", 1, 10, 1),
		PS_FIELD(write_rg, "PS_WRITE_RG", 1, 11, 1),
		PS_FIELD(fbmask, "PS_FBMASK", 1, 12, 1),
		PS_FIELD(blend_a, "PS_BLEND_A", 1, 13, 2),
		PS_FIELD(blend_b, "PS_BLEND_B", 1, 15, 2),
		PS_FIELD(blend_c, "PS_BLEND_C", 1, 17, 2),
		PS_FIELD(blend_d, "PS_BLEND_D", 1, 19, 2),
		PS_FIELD(fixed_one_a, "PS_FIXED_ONE_A", 1, 21, 1),
		PS_FIELD(blend_hw, "PS_BLEND_HW", 1, 22, 3),
		PS_FIELD(a_masked, "PS_A_MASKED", 1, 25, 1),
		PS_FIELD(colclip_hw, "PS_COLCLIP_HW", 1, 26, 1),
		PS_FIELD(rta_correction, "PS_RTA_CORRECTION", 1, 27, 1),
		PS_FIELD(rta_source_correction, "PS_RTA_SRC_CORRECTION", 1, 28, 1),
		PS_FIELD(colclip, "PS_COLCLIP", 1, 29, 1),
		PS_FIELD(blend_mix, "PS_BLEND_MIX", 1, 30, 2),
		PS_FIELD(round_inv, "PS_ROUND_INV", 2, 0, 1),
		PS_FIELD(pabe, "PS_PABE", 2, 1, 1),
		PS_FIELD(no_color, "PS_NO_COLOR", 2, 2, 1),
		PS_FIELD(no_color1, "PS_NO_COLOR1", 2, 3, 1),
		PS_FIELD(channel, "PS_CHANNEL_FETCH", 2, 4, 3),
		PS_FIELD(dither, "PS_DITHER", 2, 7, 2),
		PS_FIELD(dither_adjust, "PS_DITHER_ADJUST", 2, 9, 1),
		PS_FIELD(zclamp, "PS_ZCLAMP", 2, 10, 1),
		PS_FIELD(zfloor, "PS_ZFLOOR", 2, 11, 1),
		PS_FIELD(tcoffsethack, "PS_TCOFFSETHACK", 2, 12, 1),
		PS_FIELD(urban_chaos_hle, "PS_URBAN_CHAOS_HLE", 2, 13, 1),
		PS_FIELD(tales_of_abyss_hle, "PS_TALES_OF_ABYSS_HLE", 2, 14, 1),
		PS_FIELD(tex_is_fb, "PS_TEX_IS_FB", 2, 15, 1),
		PS_FIELD(automatic_lod, "PS_AUTOMATIC_LOD", 2, 16, 1),
		PS_FIELD(manual_lod, "PS_MANUAL_LOD", 2, 17, 1),
		PS_FIELD(point_sampler, "PS_POINT_SAMPLER", 2, 18, 1),
		PS_FIELD(region_rect, "PS_REGION_RECT", 2, 19, 1),
		PS_FIELD(scanmsk, "PS_SCANMSK", 2, 20, 2),
		PS_FIELD(aa1, "PS_AA1", 2, 22, 2),
		PS_FIELD(abe, "PS_ABE", 2, 24, 1),
		PS_FIELD(sw_aniso, "PS_ANISOTROPIC_FILTERING", 2, 25, 5),
		PS_FIELD(rov_color, "PS_ROV_COLOR", 2, 30, 1),
		PS_FIELD(rov_depth, "PS_ROV_DEPTH", 3, 0, 2),
	};
#undef PS_FIELD

	// The small keys and the flag bytes of the extra passes, as one byte array each.
#define BYTE_FIELD(Key, field, macro, byte, shift, bits) \
	FieldCase<Key> \
	{ \
		#field, macro, byte, shift, bits, [](Key& k, uint32_t v) { k.field = static_cast<decltype(k.field)>(v); }, \
			[](const Key& k) -> uint32_t { return k.field; } \
	}

	// Seven bits of a single byte, in the same order as GSVertexShaderKeyFields, which is compared
	// by index. The setter of BYTE_FIELD casts to the field's declared type, so one macro serves
	// both bool flags and numeric fields.
	const FieldCase<GSVertexShaderKey> kVertexFields[] = {
		BYTE_FIELD(GSVertexShaderKey, fst, "VS_FST", 0, 0, 1),
		BYTE_FIELD(GSVertexShaderKey, tme, "VS_TME", 0, 1, 1),
		BYTE_FIELD(GSVertexShaderKey, iip, "VS_IIP", 0, 2, 1),
		BYTE_FIELD(GSVertexShaderKey, point_size, "VS_POINT_SIZE", 0, 3, 1),
		BYTE_FIELD(GSVertexShaderKey, expand, "VS_EXPAND", 0, 4, 3),
	};

	// A factor pair shares a byte, source in the low four bits and destination in the high four.
	// Colour lies in byte 1 and alpha in byte 2, which is why the BlendActiveForMask test below
	// shifts the key by 8 and by 16 to print them.
	const FieldCase<GSBlendSetup> kBlendFields[] = {
		BYTE_FIELD(GSBlendSetup, enable, "", 0, 0, 1),
		BYTE_FIELD(GSBlendSetup, constant_enable, "", 0, 1, 1),
		BYTE_FIELD(GSBlendSetup, equation, "", 0, 2, 6),
		BYTE_FIELD(GSBlendSetup, src_factor, "", 1, 0, 4),
		BYTE_FIELD(GSBlendSetup, dst_factor, "", 1, 4, 4),
		BYTE_FIELD(GSBlendSetup, src_factor_alpha, "", 2, 0, 4),
		BYTE_FIELD(GSBlendSetup, dst_factor_alpha, "", 2, 4, 4),
		BYTE_FIELD(GSBlendSetup, constant, "", 3, 0, 8),
	};

	// These bits also explain the raw selectors in the SamplerAnisotropy test: biln is 0x04, triln
	// covers 0x38 and lodclamp is 0x40.
	const FieldCase<GSSamplerKey> kSamplerFields[] = {
		BYTE_FIELD(GSSamplerKey, tau, "", 0, 0, 1),
		BYTE_FIELD(GSSamplerKey, tav, "", 0, 1, 1),
		BYTE_FIELD(GSSamplerKey, biln, "", 0, 2, 1),
		BYTE_FIELD(GSSamplerKey, triln, "", 0, 3, 3),
		BYTE_FIELD(GSSamplerKey, lodclamp, "", 0, 6, 1),
	};

	// ztst takes two bits and the three flags follow it, so the setup uses the low five bits of
	// its byte.
	const FieldCase<GSDepthTestSetup> kDepthFields[] = {
		BYTE_FIELD(GSDepthTestSetup, ztst, "", 0, 0, 2),
		BYTE_FIELD(GSDepthTestSetup, zwe, "", 0, 2, 1),
		BYTE_FIELD(GSDepthTestSetup, date, "", 0, 3, 1),
		BYTE_FIELD(GSDepthTestSetup, date_one, "", 0, 4, 1),
	};

	// The flag byte follows the pixel-shader key.
	const FieldCase<GSSecondAlphaPass> kSecondPassFields[] = {
		BYTE_FIELD(GSSecondAlphaPass, enable, "", 16, 0, 1),
		BYTE_FIELD(GSSecondAlphaPass, require_one_barrier, "", 16, 1, 1),
		BYTE_FIELD(GSSecondAlphaPass, require_full_barrier, "", 16, 2, 1),
	};

	// The flag byte follows the blend setup.
	const FieldCase<GSExtraBlendPass> kExtraPassFields[] = {
		BYTE_FIELD(GSExtraBlendPass, enable, "", 4, 0, 1),
		BYTE_FIELD(GSExtraBlendPass, no_color1, "", 4, 1, 1),
		BYTE_FIELD(GSExtraBlendPass, blend_hw, "", 4, 2, 3),
		BYTE_FIELD(GSExtraBlendPass, dither, "", 4, 5, 2),
	};
#undef BYTE_FIELD

	// Sets each field of a zeroed record to its largest value and checks that exactly its bits
	// changed (unit: bytes per word of the layout) and that it reads the value back.
	template <typename Key, size_t N>
	void ExpectFieldsAtTheirBits(const FieldCase<Key> (&cases)[N], size_t unit)
	{
		// A fresh record is made for every field, so a bit left over from one case cannot hide a
		// wrong bit in the next.
		for (const FieldCase<Key>& c : cases)
		{
			SCOPED_TRACE(c.name);
			Key key;
			// Clearing the raw bytes also clears padding and whatever the default constructor set,
			// so the bytes compared below differ from zero just where the setter wrote. The cast
			// to void* keeps compilers from warning about memset on a class type.
			std::memset(static_cast<void*>(&key), 0, sizeof(Key));
			// Shifting a 32-bit value by 32 is undefined, so a field of a full word needs its own
			// case. Otherwise 3 bits give (1 << 3) - 1 = 7.
			const uint32_t max = c.bits == 32 ? ~0u : (1u << c.bits) - 1;
			c.set(key, max);
			EXPECT_EQ(c.get(key), max);

			std::vector<uint8_t> expected(sizeof(Key), 0);
			for (uint32_t bit = 0; bit < c.bits; bit++)
			{
				// Turns unit, shift and bit into a position in the whole record. For blend_hw
				// (word 1, shift 22, 3 bits, unit 4) this gives 1 * 4 * 8 + 22 = 54 to 56, that is
				// bits 6 and 7 of byte 6 and bit 0 of byte 7. Counting bytes upwards from the low
				// bits assumes a little-endian machine.
				const size_t position = c.word * unit * 8 + c.shift + bit;
				expected[position / 8] |= static_cast<uint8_t>(1u << (position % 8));
			}
			std::vector<uint8_t> actual(sizeof(Key));
			std::memcpy(actual.data(), &key, sizeof(Key));
			// Compares the whole record, not just the field's bytes, so a setter that spills into
			// a neighbour fails even when its own value reads back correctly.
			EXPECT_EQ(actual, expected);
		}
	}

	TEST(GSHardwareDrawConfig, EveryKeyFieldHoldsItsLargestValueInItsOwnBits)
	{
		// The pixel key is laid out in 32-bit words, hence unit 4. The other records number their
		// units in bytes, so their tables can point at a flag byte behind a nested key, such as
		// byte 16 of the second alpha pass.
		ExpectFieldsAtTheirBits(kPixelFields, 4);
		ExpectFieldsAtTheirBits(kVertexFields, 1);
		ExpectFieldsAtTheirBits(kBlendFields, 1);
		ExpectFieldsAtTheirBits(kSamplerFields, 1);
		ExpectFieldsAtTheirBits(kDepthFields, 1);
		ExpectFieldsAtTheirBits(kSecondPassFields, 1);
		ExpectFieldsAtTheirBits(kExtraPassFields, 1);
	}

	TEST(GSHardwareDrawConfig, ShaderMacroListsNameEveryKeyFieldWhereItLies)
	{
		// Must be fatal: the loop uses one index for both lists and would read past the shorter
		// one.
		ASSERT_EQ(GSPixelShaderKeyFields.size(), std::size(kPixelFields));
		for (size_t i = 0; i < std::size(kPixelFields); i++)
		{
			const FieldCase<GSPixelShaderKey>& c = kPixelFields[i];
			const GSShaderKeyField& f = GSPixelShaderKeyFields[i];
			SCOPED_TRACE(c.name);
			EXPECT_STREQ(f.name, c.name);
			EXPECT_STREQ(f.macro, c.macro);
			EXPECT_EQ(f.word, c.word);
			EXPECT_EQ(f.shift, c.shift);
			EXPECT_EQ(f.bits, c.bits);
			// What a backend reads for the macro is what the field holds.
			GSPixelShaderKey key;
			// 0xA5 is binary 10100101, a mix of ones and zeros that makes many wrong shifts or
			// widths read a different value. For sw_aniso, bits 25 to 29 of 0xA5A5A5A5 hold 0, 1,
			// 0, 0, 1 from the low end, so both sides must read 18.
			std::memset(key.words, 0xA5, sizeof(key.words));
			EXPECT_EQ(f.Read(key.words), c.get(key));
		}

		ASSERT_EQ(GSVertexShaderKeyFields.size(), std::size(kVertexFields));
		for (size_t i = 0; i < std::size(kVertexFields); i++)
		{
			const FieldCase<GSVertexShaderKey>& c = kVertexFields[i];
			const GSShaderKeyField& f = GSVertexShaderKeyFields[i];
			SCOPED_TRACE(c.name);
			EXPECT_STREQ(f.name, c.name);
			EXPECT_STREQ(f.macro, c.macro);
			GSVertexShaderKey key;
			key.key = 0xA5;
			// Read takes a span of 32-bit words, so the key is widened into a local word first.
			// With 0xA5, expand (bits 4 to 6) reads 2, fst and iip read 1, and tme and point_size
			// read 0.
			const uint32_t word = key.key;
			EXPECT_EQ(f.Read(std::span<const uint32_t>(&word, 1)), c.get(key));
		}
	}

	// ----------------------------------------------------------------------------------------
	// The dump.

	std::string Golden(const std::string& name)
	{
		// The golden files are found through the source root in the environment, so the tests do
		// not depend on the working directory.
		const char* source = std::getenv("KVEX_TEST_SOURCE_DIR");
		if (!source)
		{
			// The fatal ASSERT macros need a function returning void, so the failure is recorded
			// here without stopping and an empty text is returned to the caller.
			ADD_FAILURE() << "KVEX_TEST_SOURCE_DIR is not set";
			return {};
		}
		return ReadFile(std::string(source) + "/tests/core/GS/Renderers/data/draw_config/" + name);
	}

	// The key behind ps.txt. It mixes named values with values that have no name, so the dump's
	// fallback is printed as well. Fields not mentioned keep what the default constructor gives
	// them, which makes those defaults part of the golden text too.
	GSPixelShaderKey BusyPixelKey()
	{
		GSPixelShaderKey ps;
		ps.aem_fmt = 3;
		ps.pal_fmt = 1;
		ps.dst_fmt = GSPsColorFormat::Bits16;
		ps.depth_fmt = GSPsDepthFormat::Bits32;
		ps.aem = 1;
		ps.fog = 1;
		ps.iip = 1;
		ps.date = 4; // no name
		ps.atst = 6; // past the names
		ps.afail = GSPsAlphaFail::RGB_ONLY_SW_Z;
		ps.ztst = 3;
		ps.fst = 1;
		ps.tfx = 7;
		ps.tcc = 1;
		ps.wms = 2;
		ps.wmt = 3;
		ps.adjs = 1;
		ps.ltf = 1;
		ps.shuffle = 1;
		ps.real16src = 1;
		ps.process_ba = 3;
		ps.process_rg = 2;
		ps.shuffle_across = 1;
		ps.fbmask = 1;
		ps.blend_a = 0;
		ps.blend_b = 1;
		ps.blend_c = 2;
		ps.blend_d = 3; // no name
		ps.fixed_one_a = 1;
		ps.blend_hw = GSBlendHwMode::SRC_INV_DST_BLEND_HALF;
		ps.a_masked = 1;
		ps.rta_correction = 1;
		ps.colclip = 1;
		ps.round_inv = 1;
		ps.no_color = 1;
		ps.channel = 7; // no name
		ps.dither = GSDitherMode::ReciprocalScaled;
		ps.dither_adjust = 1;
		ps.zclamp = 1;
		ps.zfloor = 1;
		ps.urban_chaos_hle = 1;
		ps.tex_is_fb = 1;
		ps.manual_lod = 1;
		ps.point_sampler = 1;
		ps.scanmsk = 3;
		ps.aa1 = GSPsAA1::TRIANGLE_SW_Z;
		ps.abe = 1;
		// The largest value the five bits of this field can hold.
		ps.sw_aniso = 31;
		ps.rov_color = 1;
		ps.rov_depth = 3; // no name
		return ps;
	}

	// A configuration with something worth printing in every section.
	GSHardwareDrawConfig BusyConfig()
	{
		// All golden files of the dump are made from this one configuration, so changing a value
		// here means updating the file of the section that prints it. The casts from plain numbers
		// put chosen raw values into enum fields.
		GSHardwareDrawConfig c;
		c.topology = static_cast<GSDrawTopology>(3);
		c.require_one_barrier = true;
		c.drawarea = {0, 0, 640, 448};
		c.samplearea = {-8, 16, 512, 256};
		c.tex_hazard = GSTextureHazard::RT;
		c.destination_alpha = GSDestAlphaMode::PrimIDTracking;
		c.datm = static_cast<GSDatmShader>(6);
		c.line_expand = true;
		c.colormask = 0xB;
		c.colclip_mode = static_cast<GSColorClipMode>(9);
		c.colclip_frame.FBP = 0x1A0;
		c.colclip_frame.FBW = 10;
		c.colclip_frame.PSM = GSPsm::C_16;
		c.colclip_frame.FBMSK = 0xFF000000u;
		c.colclip_update_area = {1, 2, 3, 4};

		c.ps = BusyPixelKey();

		c.vs.fst = 1;
		c.vs.tme = 1;
		c.vs.point_size = 1;
		c.vs.expand = 7; // no name

		c.blend.enable = 1;
		c.blend.constant_enable = 1;
		c.blend.equation = GSBlendOp::Subtract;
		c.blend.src_factor = GSBlendFactor::InvAs;
		c.blend.dst_factor = GSBlendFactor::Cf;
		c.blend.src_factor_alpha = GSBlendFactor::One;
		c.blend.dst_factor_alpha = GSBlendFactor::Zero;
		c.blend.constant = 128;

		c.sampler.tau = 1;
		c.sampler.biln = 1;
		c.sampler.triln = 6; // no name
		c.sampler.lodclamp = 1;

		c.depth.ztst = 2;
		c.depth.zwe = 1;
		c.depth.date_one = 1;

		GSSecondAlphaPass& second = c.alpha_second_pass;
		second.enable = true;
		second.require_full_barrier = true;
		second.colormask = 0x7;
		second.ps_aref = 127.5f;
		second.ps.atst = GSPsAlphaTest::GEQUAL;
		second.ps.afail = GSPsAlphaFail::FB_ONLY;
		// A nonzero blend_mix makes the dump take the name of blend_hw from the blend-mix list.
		// With blend_mix 0 the same number would print a name from the plain list, as the
		// BlendHwNames test below spells out.
		second.ps.blend_mix = 1;
		second.ps.blend_hw = GSBlendHwMode::BMIX2_OVERFLOW;
		second.dss.ztst = 1;
		second.dss.date = 1;

		GSExtraBlendPass& extra = c.blend_multi_pass;
		extra.enable = true;
		extra.no_color1 = true;
		extra.blend_hw = GSBlendHwMode::Off; // printed "Unknown" here
		extra.dither = 1;
		extra.blend.enable = 1;
		extra.blend.equation = GSBlendOp::ReverseSubtract;
		extra.blend.src_factor = GSBlendFactor::Cs;
		extra.blend.dst_factor = GSBlendFactor::Ad;
		extra.blend.src_factor_alpha = GSBlendFactor::InvCd;
		extra.blend.dst_factor_alpha = GSBlendFactor::As1;

		GSVertexConstants& vs = c.cb_vs;
		// The floats here test the number formatting: 0.1 and 1/3 have no exact binary form, 1e-7
		// and 1e10 are far from one, the maximum is the longest when written out, and -0.0 differs
		// from 0.0 by its sign alone.
		vs.vertex_scale = {0.1f, -2.5f};
		vs.vertex_offset = {1e-7f, std::numeric_limits<float>::max()};
		vs.texture_scale = {1.0f / 3.0f, 16777216.0f};
		vs.texture_offset = {-0.0f, 0.0f};
		vs.point_size = {1e10f, 0.5f};
		vs.max_depth = 0xFFFFFF;
		vs.line_aa1_width = 1.25f;

		GSPixelConstants& ps = c.cb_ps;
		ps.FogColor_AREF = {255.0f, 0.5f, 0.0f, 128.0f};
		ps.WH = {1024.0f, 512.0f, 640.0f, 448.0f};
		ps.TA_MaxDepth_Af = {0.0f, 16777215.0f, 0.00390625f, 0.0f};
		// Signed extremes: -1 has all 32 bits set and INT32_MIN only the top one, so printing them
		// as unsigned numbers would change the golden text.
		ps.FbMask = {-1, 0, 255, INT32_MIN};
		ps.HalfTexel = {0.1f, 0.2f, 0.3f, 0.4f};
		// Both infinities, then 1e-45f, which rounds to the smallest denormal float (about
		// 1.4e-45), and a negative zero: values where float formatting tends to differ.
		ps.MinMax = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e-45f, -0.0f};
		ps.LODParams = {-4.5f, 1.0f, 6.0f, 0.0f};
		ps.STRange = {0.0f, 0.0f, 1.0f, 1.0f};
		ps.ChannelShuffle = {1, 2, 3, 4};
		ps.ChannelShuffleOffset = {8.0f, -8.0f};
		ps.TCOffsetHack = {0.0625f, 0.125f};
		ps.STScale = {2.0f, 0.5f};
		ps.DitherMatrix_0 = {-4.0f, 0.0f, -3.0f, 1.0f};
		ps.DitherMatrix_1 = {2.0f, -2.0f, 3.0f, -1.0f};
		ps.DitherMatrix_2 = {-3.0f, 1.0f, -4.0f, 0.0f};
		ps.DitherMatrix_3 = {3.0f, -1.0f, 2.0f, -2.0f};
		ps.ScaleFactor = {0.00390625f, 4.0f, 1.0f / 65535.0f, 2.5f};
		ps.LineCovScale = 0.75f;
		return c;
	}

	std::string Dump(const GSHardwareDrawConfig& config, const GSDrawConfigDumpSections& sections)
	{
		// DumpDrawConfig appends to its buffer, so starting from a new string leaves this dump
		// alone in the result.
		std::string text;
		GSDevice::DumpDrawConfig(text, config, sections);
		return text;
	}

	// The base from which tests switch on single sections. A default-constructed
	// GSDrawConfigDumpSections prints all of them, so a flag added to the struct needs a false
	// here too, or it takes its default.
	constexpr GSDrawConfigDumpSections kNoSections = {false, false, false, false, false, false, false, false, false};

	TEST(GSHardwareDrawConfigDump, TopLevelLinesMatchTheirGoldenFile)
	{
		// The top-level lines have no flag of their own and are printed even with every section
		// off.
		EXPECT_EQ(Dump(BusyConfig(), kNoSections), Golden("top.txt"));
	}

	TEST(GSHardwareDrawConfigDump, EachSectionMatchesItsGoldenFile)
	{
		struct Case
		{
			const char* golden;
			// A pointer to a data member lets one loop switch on a different section for each
			// golden file.
			bool GSDrawConfigDumpSections::*flag;
		};
		const Case cases[] = {
			{"ps.txt", &GSDrawConfigDumpSections::ps},
			{"vs.txt", &GSDrawConfigDumpSections::vs},
			{"blend.txt", &GSDrawConfigDumpSections::blend},
			{"depth.txt", &GSDrawConfigDumpSections::depth},
			{"sampler.txt", &GSDrawConfigDumpSections::sampler},
			{"alpha_second_pass.txt", &GSDrawConfigDumpSections::alpha_second_pass},
			{"blend_multi_pass.txt", &GSDrawConfigDumpSections::blend_multi_pass},
			{"cb_vs.txt", &GSDrawConfigDumpSections::cb_vs},
			{"cb_ps.txt", &GSDrawConfigDumpSections::cb_ps},
		};
		const GSHardwareDrawConfig config = BusyConfig();
		// Each dump below begins with these lines, so they are taken once and cut off before the
		// section is compared with its file.
		const std::string top = Dump(config, kNoSections);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.golden);
			GSDrawConfigDumpSections sections = kNoSections;
			// The dot binds tighter than the .* operator, so this reads c.flag first and then
			// applies it to sections.
			sections.*c.flag = true;
			const std::string text = Dump(config, sections);
			// Fatal because the next line cuts at top.size(), and substr throws when the text is
			// shorter than that.
			ASSERT_EQ(text.substr(0, top.size()), top);
			EXPECT_EQ(text.substr(top.size()), Golden(c.golden));
		}
	}

	TEST(GSHardwareDrawConfigDump, SectionsComeInTheirOrderAfterTheTopLevelLines)
	{
		const GSHardwareDrawConfig config = BusyConfig();
		// The empty braces take the default flags, which switch on all nine sections.
		const std::string all = Dump(config, {});
		// The list that follows is the asserted order. Here sampler comes before depth, unlike in
		// the table of the test above, where each section is dumped alone and order plays no part.
		std::string expected = Golden("top.txt");
		for (const char* name : {"ps.txt", "vs.txt", "blend.txt", "sampler.txt", "depth.txt", "alpha_second_pass.txt",
				 "blend_multi_pass.txt", "cb_vs.txt", "cb_ps.txt"})
			expected += Golden(name);
		EXPECT_EQ(all, expected);
		// Appended: what the buffer held stays in front.
		std::string buffer = "kept\n";
		GSDevice::DumpDrawConfig(buffer, config, kNoSections);
		EXPECT_EQ(buffer, "kept\n" + Golden("top.txt"));
	}

	// Dumps a configuration that holds just this pixel key and returns the one line for the named
	// field, without its newline and tab.
	std::string PsLine(const GSPixelShaderKey& ps, std::string_view name)
	{
		GSHardwareDrawConfig config;
		config.ps = ps;
		GSDrawConfigDumpSections sections = kNoSections;
		sections.ps = true;
		const std::string text = Dump(config, sections);
		// The newline and tab in front and the colon behind make the whole name match: no_color
		// does not find no_color1, and colclip does not find rta_correction or colclip_hw.
		const std::string needle = "\n\t" + std::string(name) + ": ";
		const size_t at = text.find(needle);
		if (at == std::string::npos)
			return {};
		// Skips the newline and the tab that the needle begins with.
		const size_t start = at + 2;
		// If no newline follows, find returns npos and the length becomes larger than what is
		// left, so substr simply takes the rest of the text.
		return text.substr(start, text.find('\n', start) - start);
	}

	TEST(GSHardwareDrawConfigDump, BlendHwNamesComeFromTheListBlendMixChooses)
	{
		// The position in the list is the value of blend_hw, and eight entries cover its three
		// bits.
		const char* plain[] = {"Off", "SRC_ONE_DST_FACTOR", "SRC_ALPHA_DST_FACTOR", "SRC_DOUBLE", "SRC_HALF_ONE_DST_FACTOR",
			"SRC_INV_DST_BLEND_HALF", "INV_SRC_DST_BLEND_HALF", "Unknown"};
		// Values 4 to 6 have a meaning only without blend mix and print as invalid here, while 7
		// is unknown in both lists.
		const char* mixed[] = {"Off", "BMIX1_ALPHA_HIGH_ONE", "BMIX1_SRC_HALF", "BMIX2_OVERFLOW", "INVALID (Blend Mix)",
			"INVALID (Blend Mix)", "INVALID (Blend Mix)", "Unknown"};
		// The two bits of blend_mix allow 0 to 3. Its three nonzero values must all choose the
		// mixed list, so 32 pairs are tried.
		for (uint32_t mix = 0; mix < 4; mix++)
		{
			for (uint32_t hw = 0; hw < 8; hw++)
			{
				GSPixelShaderKey ps;
				ps.blend_mix = mix;
				ps.blend_hw = hw;
				// For blend_hw 3 this expects "blend_hw: SRC_DOUBLE (3)" with blend_mix 0 and
				// "blend_hw: BMIX2_OVERFLOW (3)" with blend_mix 1, 2 or 3.
				const std::string expected = "blend_hw: " + std::string(mix ? mixed[hw] : plain[hw]) + " (" + std::to_string(hw) + ")";
				EXPECT_EQ(PsLine(ps, "blend_hw"), expected) << "blend_mix " << mix;
			}
		}
	}

	TEST(GSHardwareDrawConfigDump, NamesOutOfRangePrintUnknown)
	{
		GSHardwareDrawConfig config;
		config.colclip_frame.PSM = 63;
		config.tex_hazard = static_cast<GSTextureHazard>(3);
		const std::string top = Dump(config, kNoSections);
		// The PSM is named as the GS core names it.
		EXPECT_NE(top.find("colclip_frame: { FBP: 0x0000, FBW: 0, PSM: BAD_PSM, FBMSK: 0x00000000 }\n"), std::string::npos) << top;
		// The newline in front ties the match to the start of a line.
		EXPECT_NE(top.find("\ntex_hazard: Unknown\n"), std::string::npos) << top;

		// The Part's example: dst_fmt 2 with depth_fmt 1.
		GSPixelShaderKey ps;
		ps.dst_fmt = 2;
		ps.depth_fmt = 1;
		EXPECT_EQ(PsLine(ps, "dst_fmt"), "dst_fmt: 16bit (2)");
		EXPECT_EQ(PsLine(ps, "depth_fmt"), "depth_fmt: 32bit (1)");
		ps.dst_fmt = 3;
		ps.atst = 5;
		ps.afail = 7;
		ps.date = 7;
		ps.dither = 3;
		// The raw number stays in brackets behind the name, so a dump remains readable for values
		// without one. The spelling is fixed for each field: atst and afail print UNKNOWN in
		// capitals, the others Unknown.
		EXPECT_EQ(PsLine(ps, "dst_fmt"), "dst_fmt: Unknown (3)");
		EXPECT_EQ(PsLine(ps, "atst"), "atst: UNKNOWN (5)");
		EXPECT_EQ(PsLine(ps, "afail"), "afail: UNKNOWN (7)");
		EXPECT_EQ(PsLine(ps, "date"), "date: Unknown (7)");
		EXPECT_EQ(PsLine(ps, "dither"), "dither: Unknown (3)");
	}

	TEST(GSHardwareDrawConfigDump, TheFileHoldsTheDumpAndAnUnopenablePathGetsNothing)
	{
		TempDir dir;
		const GSHardwareDrawConfig config = BusyConfig();
		GSDrawConfigDumpSections sections;
		// One section is switched off so that the file shows the caller's flags being used and not
		// the defaults.
		sections.cb_ps = false;
		const std::string path = dir.file("draw.txt");
		ASSERT_TRUE(GSDevice::DumpDrawConfigFile(path, config, sections));
		EXPECT_EQ(ReadFile(path), Dump(config, sections));

		// The parent folder does not exist. The call must fail without creating it, and the
		// ifstream check confirms that no file appeared.
		const std::string missing = dir.file("no such folder/draw.txt");
		EXPECT_FALSE(GSDevice::DumpDrawConfigFile(missing, config, sections));
		EXPECT_FALSE(std::ifstream(missing).good());
		// A directory cannot be opened for writing as a file, which is a second way for the open
		// to fail.
		EXPECT_FALSE(GSDevice::DumpDrawConfigFile(dir.path(), config, sections));
	}

	// ----------------------------------------------------------------------------------------
	// BlendActiveForMask.

	TEST(GSHardwareDrawConfig, BlendIsActiveWhenAWrittenChannelIsBlendedOtherThanOneZero)
	{
		using Fac = uint32_t;
		struct Case
		{
			bool enable;
			uint8_t mask;
			Fac colourSrc, colourDst, alphaSrc, alphaDst;
			bool active;
		};
		namespace F = GSBlendFactor;
		// A channel group counts when blending is enabled, the mask writes at least one of its
		// channels, and its factor pair is not One, Zero. With the source in the low four bits,
		// the pass-through byte 0xFE is source 0xE and destination 0xF, so the swapped pair Zero,
		// One gives 0xEF and counts as a blend.
		const Case cases[] = {
			// The Part's example: colour passes through, alpha blends.
			{true, GSWriteMask::RGB, F::One, F::Zero, F::As, F::One, false},
			{true, GSWriteMask::RGBA, F::One, F::Zero, F::As, F::One, true},
			{true, GSWriteMask::A, F::One, F::Zero, F::As, F::One, true},
			// Disabled blending never counts.
			{false, GSWriteMask::RGBA, F::As, F::InvAs, F::As, F::InvAs, false},
			// Nothing written.
			{true, 0, F::As, F::InvAs, F::As, F::InvAs, false},
			// One colour channel is enough.
			{true, GSWriteMask::G, F::As, F::InvAs, F::One, F::Zero, true},
			{true, GSWriteMask::B, F::One, F::Zero, F::One, F::Zero, false},
			// Only the byte 0xFE passes through: zero, one is a blend.
			{true, GSWriteMask::R, F::Zero, F::One, F::One, F::Zero, true},
			{true, GSWriteMask::A, F::One, F::Zero, F::Zero, F::One, true},
			{true, GSWriteMask::RGBA, F::One, F::Zero, F::One, F::Zero, false},
			// The high bits of the mask mean nothing.
			{true, 0xF0, F::As, F::InvAs, F::As, F::InvAs, false},
		};
		for (const Case& c : cases)
		{
			// Equation and constant keep their defaults, since the cases vary just the enable bit
			// and the factors.
			GSBlendSetup blend;
			blend.enable = c.enable;
			blend.src_factor = static_cast<uint8_t>(c.colourSrc);
			blend.dst_factor = static_cast<uint8_t>(c.colourDst);
			blend.src_factor_alpha = static_cast<uint8_t>(c.alphaSrc);
			blend.dst_factor_alpha = static_cast<uint8_t>(c.alphaDst);
			// Used for the failure message alone. The message casts bytes to int because a uint8_t
			// would be streamed as a character.
			const uint8_t colourByte = static_cast<uint8_t>(blend.key >> 8);
			EXPECT_EQ(GSDevice::BlendActiveForMask(blend, c.mask), c.active)
				<< "enable " << c.enable << " mask " << int{c.mask} << " colour byte 0x" << std::hex << int{colourByte}
				<< " alpha byte 0x" << ((blend.key >> 16) & 0xFF);
		}
	}

	// ----------------------------------------------------------------------------------------
	// SamplerAnisotropy.

	TEST(GSDeviceSamplerAnisotropy, TheOptionWithinTheLimitForBilinearSelectorsOfDraws)
	{
		struct Row
		{
			// An expected value of 1 means no anisotropic filtering.
			uint32_t selector, option, limit, expected;
		};
		// By the bits of GSSamplerKey, 0x2C is biln with triln 5, 0x44 is biln with lodclamp, 0x28
		// is triln 5 without biln, and 0x04 is biln alone. The rows with biln plus triln or
		// lodclamp get the smaller of option and limit, with 0 raised to 1; the others get 1.
		const Row rows[] = {
			{0x2C, 16, 16, 16}, // trilinear, bilinear
			{0x44, 8, 16, 8}, // bilinear, level 0 only
			{0x2C, 16, 4, 4}, // the device's limit
			{0x2C, 1, 16, 1}, // the option off
			{0x2C, 0, 16, 1},
			{0x28, 16, 16, 1}, // nearest
			{0x04, 16, 16, 1}, // the utility passes' linear sampler
			{0x00, 16, 16, 1}, // and their point sampler
			{0x2C, 16, 1, 1}, // a device without anisotropy
		};
		// The message prints the selector in decimal, so 0x2C shows up as 44.
		for (const Row& r : rows)
			EXPECT_EQ(GSDevice::SamplerAnisotropy(r.selector, r.option, r.limit), r.expected) << r.selector << " " << r.option << " " << r.limit;
	}
} // namespace
