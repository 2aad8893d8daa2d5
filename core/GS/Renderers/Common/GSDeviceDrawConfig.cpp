// The device's services around a hardware draw configuration: the debug text of a configuration
// and the test whether its blend does anything for a colour mask.

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include "common/FileSystem.h"
#include "core/GS/State/GSFieldNames.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>
#include <utility>

namespace
{
	// Shared fallback text, so a value without a name still yields a printable line. Callers that
	// use Named print the raw number beside it, which keeps an unnamed value identifiable.
	constexpr const char* kUnknown = "Unknown";

	// The name of value in names, "Unknown" past the end.
	const char* NameOf(std::span<const char* const> names, uint32_t value)
	{
		// The value is unsigned, so one comparison covers the whole range. With the three names of
		// kTopologies, 2 gives "Triangle" and 3 gives "Unknown".
		return value < names.size() ? names[value] : kUnknown;
	}

	// A name from the GS core's tables, which answer the empty text past the end.
	const char* CoreName(const char* name)
	{
		// The null test must come first, because the second test reads the first character.
		return (name && *name) ? name : kUnknown;
	}

	// The five tables from here to kColorClipModes are indexed by the numeric value of an enum in
	// the draw configuration. Their order has to follow the enum's: a reordered or inserted
	// enumerator still compiles but prints the wrong name.
	constexpr const char* kTopologies[] = {"Point", "Line", "Triangle"};
	constexpr const char* kTextureHazards[] = {"NONE", "RT", "DEPTH"};
	constexpr const char* kDestAlphaModes[] = {"Off", "Stencil", "StencilOne", "PrimIDTracking", "Full"};
	constexpr const char* kDatmShaders[] = {"DATM0", "DATM1", "DATM0_RTA_CORRECTION", "DATM1_RTA_CORRECTION"};
	constexpr const char* kColorClipModes[] = {"NoModify", "ConvertOnly", "ResolveOnly", "ConvertAndResolve", "EarlyResolve"};

	// From here to kRovDepthModes the tables name fields of the pixel shader key, again by
	// position. A value past the end of a table falls back to an unknown text instead of reading
	// beyond it.
	constexpr const char* kColorFormats[] = {"32bit", "24bit", "16bit"};
	constexpr const char* kDepthFormats[] = {"None", "32bit", "16bit", "RGBA"};
	// The "Unknown" at index 4 holds a gap open, so that 5 and 6 land on the two barrier entries.
	// Removing it would shift both names down by one.
	constexpr const char* kDateModes[] = {"Off", "PrimID Init DATM=0", "PrimID Init DATM=1", "PrimID Main", "Unknown",
		"Barrier DATM=0", "Barrier DATM=1"};
	constexpr const char* kAlphaTests[] = {"NONE", "LEQUAL", "GEQUAL", "EQUAL", "NOTEQUAL"};
	constexpr const char* kAlphaFails[] = {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY", "RGB_ONLY_DSB", "RGB_ONLY_SW_Z"};
	// A, B and D share one table because they choose among the same three inputs; C chooses an
	// alpha and has the table below.
	constexpr const char* kBlendColors[] = {"Cs", "Cd", "0"}; // blend A, B and D
	constexpr const char* kBlendAlphas[] = {"As", "Ad", "Af"}; // blend C
	// Names blend_hw when the key's blend_mix is zero, and also the blend_hw of the extra blend
	// pass. With blend_mix set, the same numbers are read from kBlendMixModes instead.
	constexpr const char* kBlendHwModes[] = {"Off", "SRC_ONE_DST_FACTOR", "SRC_ALPHA_DST_FACTOR", "SRC_DOUBLE",
		"SRC_HALF_ONE_DST_FACTOR", "SRC_INV_DST_BLEND_HALF", "INV_SRC_DST_BLEND_HALF"};
	constexpr const char* kBlendMixModes[] = {"Off", "BMIX1_ALPHA_HIGH_ONE", "BMIX1_SRC_HALF", "BMIX2_OVERFLOW",
		"INVALID (Blend Mix)", "INVALID (Blend Mix)", "INVALID (Blend Mix)"};
	constexpr const char* kChannelFetches[] = {"None", "FetchRed", "FetchGreen", "FetchBlue", "FetchAlpha", "FetchRGB", "FetchGXBY"};
	constexpr const char* kDitherModes[] = {"None", "Standard", "ReciprocalScaled"};
	constexpr const char* kAA1Modes[] = {"NONE", "LINE", "TRIANGLE", "TRIANGLE_SW_Z"};
	constexpr const char* kRovDepthModes[] = {"NONE", "READ_WRITE", "READ_ONLY"};
	constexpr const char* kVertexExpands[] = {"None", "Point", "Line", "Sprite", "LineAA1", "TriangleAA1"};
	constexpr const char* kTrilinearModes[] = {"Nearest", "Linear", "Nearest_Mipmap_Nearest", "Nearest_Mipmap_Linear",
		"Linear_Mipmap_Nearest", "Linear_Mipmap_Linear"};
	// Sixteen names, for factor values 0 to 15; 14 reads "1" and 15 reads "0". DumpBlend indexes
	// this table directly, so a new factor needs its name here at the matching position.
	constexpr const char* kBlendFactors[] = {"Cs", "(1 - Cs)", "Cd", "(1 - Cd)", "Cs1", "(1 - Cs1)", "As", "(1 - As)", "Ad",
		"(1 - Ad)", "As1", "(1 - As1)", "Cf", "(1 - Cf)", "1", "0"};

	// Appends lines, each indented by one tab per nesting level.
	class DumpWriter
	{
	public:
		// Keeps a reference to the caller's string, which must outlive the writer. Text already in
		// the string stays, and new lines go after it.
		explicit DumpWriter(std::string& out)
			: m_out(out)
		{
		}

		// The other writing methods go through here, so indentation and line ends are decided in
		// one place. fmt::format_string ties the format to the argument types, which lets fmt
		// check the two against each other at compile time where the compiler supports it.
		template <typename... Args>
		void Line(fmt::format_string<Args...> format, Args&&... args)
		{
			// Appends as many tabs as the current depth, none at the top level. The formatted text
			// then goes straight onto the string, without a temporary one.
			m_out.append(m_depth, '\t');
			fmt::format_to(std::back_inserter(m_out), format, std::forward<Args>(args)...);
			m_out += '\n';
		}

		// "name: value".
		void Value(const char* name, uint32_t value) { Line("{}: {}", name, value); }
		// "name: Name (value)".
		void Named(const char* name, const char* valueName, uint32_t value) { Line("{}: {} ({})", name, valueName, value); }
		// Prints the edges, not a size: a rectangle at 10, 20 that is 30 wide and 40 high reads
		// [10, 20, 40, 60].
		void Rect(const char* name, const GSRect& r) { Line("{}: [{}, {}, {}, {}]", name, r.left, r.top, r.right, r.bottom); }
		// The array's length picks the overload, so a constant that grows from two to four floats
		// prints in full without a change at the call.
		void Floats(const char* name, const std::array<float, 2>& v) { Line("{}: [{}, {}]", name, v[0], v[1]); }
		void Floats(const char* name, const std::array<float, 4>& v) { Line("{}: [{}, {}, {}, {}]", name, v[0], v[1], v[2], v[3]); }
		void Ints(const char* name, const std::array<int32_t, 4>& v) { Line("{}: [{}, {}, {}, {}]", name, v[0], v[1], v[2], v[3]); }

		// A section's heading; its lines follow one level deeper until the section ends.
		void Open(const char* name)
		{
			// The heading is written before the depth grows, so it stays level with its siblings.
			// In the second alpha pass, "alpha_second_pass:" has no tab, its "ps:" has one and the
			// key's fields have two.
			Line("{}:", name);
			m_depth++;
		}
		// Needs a matching Open before it. The depth is unsigned, so closing once too often would
		// wrap it to a huge tab count for the next line.
		void Close() { m_depth--; }

	private:
		std::string& m_out;
		size_t m_depth = 0;
	};

	// Takes the key rather than the whole configuration because the main pass and the second alpha
	// pass each carry one. The caller opens the section, so the fields indent to wherever the key
	// is nested.
	void DumpPixelShaderKey(DumpWriter& w, const GSPixelShaderKey& ps)
	{
		w.Value("aem_fmt", ps.aem_fmt);
		w.Value("pal_fmt", ps.pal_fmt);
		w.Named("dst_fmt", NameOf(kColorFormats, ps.dst_fmt), ps.dst_fmt);
		w.Named("depth_fmt", NameOf(kDepthFormats, ps.depth_fmt), ps.depth_fmt);
		w.Value("aem", ps.aem);
		w.Value("fba", ps.fba);
		w.Value("fog", ps.fog);
		w.Value("iip", ps.iip);
		w.Named("date", NameOf(kDateModes, ps.date), ps.date);
		// Tests the range itself instead of calling NameOf, so the fallback here and for afail is
		// "UNKNOWN" in capitals.
		w.Named("atst", ps.atst < std::size(kAlphaTests) ? kAlphaTests[ps.atst] : "UNKNOWN", ps.atst);
		w.Named("afail", ps.afail < std::size(kAlphaFails) ? kAlphaFails[ps.afail] : "UNKNOWN", ps.afail);
		w.Value("fst", ps.fst);
		w.Value("tfx", ps.tfx);
		// Names that come from the GS core's functions pass through CoreName, which turns their
		// empty answer into "Unknown" so the line doesn't show a blank before the number.
		w.Named("tcc", CoreName(GSColorComponentsName(ps.tcc)), ps.tcc);
		w.Named("wms", CoreName(GSWrapModeName(ps.wms)), ps.wms);
		w.Named("wmt", CoreName(GSWrapModeName(ps.wmt)), ps.wmt);
		w.Value("adjs", ps.adjs);
		w.Value("adjt", ps.adjt);
		w.Value("ltf", ps.ltf);
		w.Value("shuffle", ps.shuffle);
		w.Value("shuffle_same", ps.shuffle_same);
		w.Value("real16src", ps.real16src);
		w.Value("process_ba", ps.process_ba);
		w.Value("process_rg", ps.process_rg);
		w.Value("shuffle_across", ps.shuffle_across);
		w.Value("write_rg", ps.write_rg);
		w.Value("fbmask", ps.fbmask);
		// Spells the four selectors out as one formula: a = 0, b = 1, c = 0, d = 1 prints "(Cs -
		// Cd) * As + Cd".
		w.Line("blend: ({} - {}) * {} + {}", NameOf(kBlendColors, ps.blend_a), NameOf(kBlendColors, ps.blend_b),
			NameOf(kBlendAlphas, ps.blend_c), NameOf(kBlendColors, ps.blend_d));
		w.Value("fixed_one_a", ps.fixed_one_a);
		const uint32_t blendHw = ps.blend_hw;
		// The meaning of blend_hw depends on blend_mix: 1 reads "BMIX1_ALPHA_HIGH_ONE" with mixing
		// and "SRC_ONE_DST_FACTOR" without. The explicit span gives both branches one type, so the
		// two tables may differ in length.
		w.Named("blend_hw", NameOf(ps.blend_mix ? std::span<const char* const>(kBlendMixModes) : kBlendHwModes, blendHw), blendHw);
		w.Value("a_masked", ps.a_masked);
		w.Value("colclip_hw", ps.colclip_hw);
		w.Value("rta_correction", ps.rta_correction);
		w.Value("rta_source_correction", ps.rta_source_correction);
		w.Value("colclip", ps.colclip);
		w.Value("blend_mix", ps.blend_mix);
		w.Value("round_inv", ps.round_inv);
		w.Value("pabe", ps.pabe);
		w.Value("no_color", ps.no_color);
		w.Value("no_color1", ps.no_color1);
		w.Named("channel", NameOf(kChannelFetches, ps.channel), ps.channel);
		w.Named("dither", NameOf(kDitherModes, ps.dither), ps.dither);
		w.Value("dither_adjust", ps.dither_adjust);
		w.Value("zclamp", ps.zclamp);
		w.Value("tcoffsethack", ps.tcoffsethack);
		w.Value("urban_chaos_hle", ps.urban_chaos_hle);
		w.Value("tales_of_abyss_hle", ps.tales_of_abyss_hle);
		w.Value("tex_is_fb", ps.tex_is_fb);
		w.Value("automatic_lod", ps.automatic_lod);
		w.Value("manual_lod", ps.manual_lod);
		w.Value("point_sampler", ps.point_sampler);
		w.Value("region_rect", ps.region_rect);
		w.Named("scanmsk", CoreName(GSScanMaskName(ps.scanmsk)), ps.scanmsk);
		w.Named("aa1", NameOf(kAA1Modes, ps.aa1), ps.aa1);
		w.Value("abe", ps.abe);
		w.Value("sw_aniso", ps.sw_aniso);
		w.Value("rov_color", ps.rov_color);
		w.Named("rov_depth", NameOf(kRovDepthModes, ps.rov_depth), ps.rov_depth);
		w.Named("ztst", CoreName(GSTestName(ps.ztst)), ps.ztst);
		w.Value("zfloor", ps.zfloor);
	}

	// Serves the main blend and the one nested in the extra blend pass. The equations are printed
	// even when enable is 0, so read them together with that line.
	void DumpBlend(DumpWriter& w, const GSBlendSetup& blend)
	{
		w.Value("enable", blend.enable);
		w.Value("constant_enable", blend.constant_enable);
		w.Value("constant", blend.constant);
		const char* src = kBlendFactors[blend.src_factor];
		const char* dst = kBlendFactors[blend.dst_factor];
		// Reverse subtraction swaps the operands, so the destination term is written first. With
		// source factor 14 and destination factor 7 it prints "Cd * (1 - As) - Cs * 1", where
		// plain subtraction gives "Cs * 1 - Cd * (1 - As)".
		if (blend.equation == GSBlendOp::ReverseSubtract)
			w.Line("{}: Cd * {} - Cs * {}", "equation", dst, src);
		else
			w.Line("{}: Cs * {} {} Cd * {}", "equation", src, blend.equation == GSBlendOp::Subtract ? "-" : "+", dst);
		// Written as a sum whatever blend.equation holds; that field affects the colour line
		// alone.
		w.Line("{}: Cs * {} {} Cd * {}", "equation_alpha", kBlendFactors[blend.src_factor_alpha], "+",
			kBlendFactors[blend.dst_factor_alpha]);
	}

	void DumpDepth(DumpWriter& w, const GSDepthTestSetup& depth)
	{
		w.Named("ztst", CoreName(GSTestName(depth.ztst)), depth.ztst);
		w.Value("zwe", depth.zwe);
		w.Value("date", depth.date);
		w.Value("date_one", depth.date_one);
	}
} // namespace

// Appends to out without clearing it. The general state is written unconditionally, then the
// sections whose flags are set, in a fixed order that doesn't depend on the caller.
void GSDevice::DumpDrawConfig(std::string& out, const GSHardwareDrawConfig& config, const GSDrawConfigDumpSections& sections)
{
	DumpWriter w(out);

	// Converted to a number once, since the table lookup and the printed value both need it.
	const uint32_t topology = static_cast<uint32_t>(config.topology);
	w.Named("topology", NameOf(kTopologies, topology), topology);
	w.Line("require_one_barrier: {}", config.require_one_barrier);
	w.Line("require_full_barrier: {}", config.require_full_barrier);
	w.Rect("drawarea", config.drawarea);
	w.Rect("samplearea", config.samplearea);
	w.Line("tex_hazard: {}", NameOf(kTextureHazards, static_cast<uint32_t>(config.tex_hazard)));
	const uint32_t destinationAlpha = static_cast<uint32_t>(config.destination_alpha);
	w.Named("destination_alpha", NameOf(kDestAlphaModes, destinationAlpha), destinationAlpha);
	const uint32_t datm = static_cast<uint32_t>(config.datm);
	w.Named("datm", NameOf(kDatmShaders, datm), datm);
	w.Line("line_expand: {}", config.line_expand);
	w.Line("colormask: 0x{:x}", config.colormask);
	w.Line("colclip_mode: {}", NameOf(kColorClipModes, static_cast<uint32_t>(config.colclip_mode)));
	const GIFRegFRAME& frame = config.colclip_frame;
	// Doubled braces are fmt's escape for literal ones. The base and the mask are zero-padded
	// hexadecimal, so an FBP of 0x150 reads 0x0150.
	w.Line("colclip_frame: {{ FBP: 0x{:04x}, FBW: {}, PSM: {}, FBMSK: 0x{:08x} }}", static_cast<uint32_t>(frame.FBP),
		static_cast<uint32_t>(frame.FBW), CoreName(GSPsmName(static_cast<uint32_t>(frame.PSM))), static_cast<uint32_t>(frame.FBMSK));
	w.Rect("colclip_update_area", config.colclip_update_area);

	if (sections.ps)
	{
		w.Open("ps");
		DumpPixelShaderKey(w, config.ps);
		w.Close();
	}

	if (sections.vs)
	{
		const GSVertexShaderKey& vs = config.vs;
		w.Open("vs");
		w.Value("fst", vs.fst);
		w.Value("tme", vs.tme);
		w.Value("iip", vs.iip);
		w.Value("point_size", vs.point_size);
		w.Named("expand", NameOf(kVertexExpands, vs.expand), vs.expand);
		w.Close();
	}

	if (sections.blend)
	{
		w.Open("blend");
		DumpBlend(w, config.blend);
		w.Close();
	}

	if (sections.sampler)
	{
		const GSSamplerKey& sampler = config.sampler;
		w.Open("sampler");
		w.Value("tau", sampler.tau);
		w.Value("tav", sampler.tav);
		w.Value("biln", sampler.biln);
		w.Named("triln", NameOf(kTrilinearModes, sampler.triln), sampler.triln);
		w.Value("lodclamp", sampler.lodclamp);
		w.Close();
	}

	if (sections.depth)
	{
		w.Open("depth");
		DumpDepth(w, config.depth);
		w.Close();
	}

	// The flag asks for the section, not for an active pass: its key and depth state are dumped
	// even when enable reads false.
	if (sections.alpha_second_pass)
	{
		const GSSecondAlphaPass& pass = config.alpha_second_pass;
		w.Open("alpha_second_pass");
		// The casts to bool make fmt print true or false rather than a number.
		w.Line("enable: {}", static_cast<bool>(pass.enable));
		w.Line("require_one_barrier: {}", static_cast<bool>(pass.require_one_barrier));
		w.Line("require_full_barrier: {}", static_cast<bool>(pass.require_full_barrier));
		w.Line("colormask: 0x{:x}", pass.colormask);
		w.Line("ps_aref: {}", pass.ps_aref);
		w.Open("ps");
		DumpPixelShaderKey(w, pass.ps);
		w.Close();
		// Closed before this point, "ps" and "dss" become siblings inside the pass. The two Close
		// calls at the end leave first "dss", then the pass itself.
		w.Open("dss");
		DumpDepth(w, pass.dss);
		w.Close();
		w.Close();
	}

	if (sections.blend_multi_pass)
	{
		const GSExtraBlendPass& pass = config.blend_multi_pass;
		const uint32_t blendHw = pass.blend_hw;
		w.Open("blend_multi_pass");
		w.Line("enable: {}", static_cast<bool>(pass.enable));
		w.Line("no_color1: {}", static_cast<bool>(pass.no_color1));
		w.Named("blend_hw", blendHw != GSBlendHwMode::Off ? NameOf(kBlendHwModes, blendHw) : kUnknown, blendHw);
		w.Value("dither", pass.dither);
		w.Open("blend");
		DumpBlend(w, pass.blend);
		w.Close();
		w.Close();
	}

	if (sections.cb_vs)
	{
		const GSVertexConstants& cb = config.cb_vs;
		w.Open("cb_vs");
		w.Floats("vertex_scale", cb.vertex_scale);
		w.Floats("vertex_offset", cb.vertex_offset);
		w.Floats("texture_scale", cb.texture_scale);
		w.Floats("texture_offset", cb.texture_offset);
		w.Floats("point_size", cb.point_size);
		w.Line("max_depth: {}", cb.max_depth);
		w.Line("line_aa1_width: {}", cb.line_aa1_width);
		w.Close();
	}

	if (sections.cb_ps)
	{
		const GSPixelConstants& cb = config.cb_ps;
		w.Open("cb_ps");
		w.Floats("FogColor_AREF", cb.FogColor_AREF);
		w.Floats("WH", cb.WH);
		w.Floats("TA_MaxDepth_Af", cb.TA_MaxDepth_Af);
		// Printed as signed decimals, so an element with all 32 bits set reads -1.
		w.Ints("FbMask", cb.FbMask);
		w.Floats("HalfTexel", cb.HalfTexel);
		w.Floats("MinMax", cb.MinMax);
		w.Floats("LODParams", cb.LODParams);
		w.Floats("STRange", cb.STRange);
		w.Ints("ChannelShuffle", cb.ChannelShuffle);
		w.Floats("ChannelShuffleOffset", cb.ChannelShuffleOffset);
		w.Floats("TCOffsetHack", cb.TCOffsetHack);
		w.Floats("STScale", cb.STScale);
		w.Floats("DitherMatrix_0", cb.DitherMatrix_0);
		w.Floats("DitherMatrix_1", cb.DitherMatrix_1);
		w.Floats("DitherMatrix_2", cb.DitherMatrix_2);
		w.Floats("DitherMatrix_3", cb.DitherMatrix_3);
		w.Floats("ScaleFactor", cb.ScaleFactor);
		w.Line("LineCovScale: {}", cb.LineCovScale);
		w.Close();
	}
}

// Builds the whole text in memory and writes it in one call. Returns true only if the file opened,
// took the full text and closed without an error.
bool GSDevice::DumpDrawConfigFile(std::string_view path, const GSHardwareDrawConfig& config,
	const GSDrawConfigDumpSections& sections)
{
	// Mode "w" empties an existing file, so a dump replaces the previous one at that path. Opening
	// comes first, so a failure returns before any text is formatted.
	std::FILE* fp = FileSystem::OpenStdioFile(path, "w");
	if (!fp)
		return false;
	std::string text;
	DumpDrawConfig(text, config, sections);
	// The result is kept rather than returned at once, because the file must be closed after a
	// short write too.
	const bool written = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
	// Buffered text reaches the file only when it is closed.
	return (std::fclose(fp) == 0) && written;
}

// Colour and alpha are judged apart, and a part counts only if the mask writes it. With colour
// factors As and (1 - As), alpha factors One and Zero, and a mask of alpha alone, the answer is
// false.
bool GSDevice::BlendActiveForMask(const GSBlendSetup& blend, uint8_t colorMask)
{
	// Source one, destination zero: the blend hands the source through unchanged.
	const auto passesThrough = [](uint32_t src, uint32_t dst) {
		return src == GSBlendFactor::One && dst == GSBlendFactor::Zero;
	};
	// One writable colour channel is enough, since red, green and blue share one pair of factors.
	const bool colorBlended = (colorMask & GSWriteMask::RGB) != 0 && !passesThrough(blend.src_factor, blend.dst_factor);
	const bool alphaBlended = (colorMask & GSWriteMask::A) != 0 && !passesThrough(blend.src_factor_alpha, blend.dst_factor_alpha);
	return blend.enable && (colorBlended || alphaBlended);
}

// Returns the anisotropy to use for a sampler selector, where 1 means none. Selector 5 with option
// 16 and a device limit of 8 gives 8; selector 1 gives 1, as it lacks the bilinear bit.
uint32_t GSDevice::SamplerAnisotropy(uint32_t selector, uint32_t option, uint32_t deviceLimit)
{
	constexpr uint32_t Bilinear = 4;
	// Must precede the tests below: the comparison with Bilinear is for equality, so higher bits
	// would defeat it. 0x104 becomes 4 here and yields 1.
	selector &= 0xFF;
	// The bilinear bit has to be set together with at least one other of the low eight bits; alone
	// it isn't enough.
	if (option < 2 || deviceLimit < 2 || (selector & Bilinear) == 0 || selector == Bilinear)
		return 1;
	// Both values are at least 2 by now, so the result is too.
	return std::min(option, deviceLimit);
}
