/*
 * Checks how the GS options travel between a settings store and a GraphicsOptions record, and the
 * rules the record applies to itself. A single walk, SyncWithSettings, serves loading, saving and
 * recording, depending on the wrapper it is given. Three tables describe it from different sides:
 * the walk order with defaults, the bit order of the switches, and the width of each value member.
 * The later tests cover corrections made during the walk, the dump range, comparison of records
 * and the clearing of hacks. A new option usually needs a row in two tables and new counts.
 */
#include "core/Config/OlvixConfig.h"

#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config/DataFolders.h"

#include "LogCapture.h"
#include "RecordingSettingsWrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace
{
	using GraphicsOptions = OlvixConfig::GraphicsOptions;
	using kvex::test::SettingsWalkEntry;

	constexpr const char* Section = "EmuCore/GS";

	// Every key of the GS options in the order of the walk, with the entry kind and the
	// default it is given.
	struct WalkRow
	{
		const char* key;
		// The word the recording wrapper notes for the entry. "narrow" tells nothing certain about
		// the size of the member: SaveDrawStart is "narrow" here and has 32 bits in the member
		// table.
		const char* kind;
		// The default in its text form, taken from the member's value in a newly made record.
		const char* default_text;
	};

	// The rows are compared with the walk index by index, so a new key belongs at the exact place
	// where the walk visits it.
	const WalkRow WalkRows[] = {
		{"VsyncEnable", "flag", "false"},
		{"DisableMailboxPresentation", "flag", "false"},
		{"ExtendedUpscalingMultipliers", "flag", "false"},
		{"VsyncQueueSize", "int", "2"},
		{"FramerateNTSC", "float", "59.94"},
		{"FrameratePAL", "float", "50"},
		{"AspectRatio", "name", "Auto 4:3/3:2"},
		{"FMVAspectRatioSwitch", "name", "Off"},
		{"ScreenshotSize", "narrow", "0"},
		{"ScreenshotFormat", "narrow", "0"},
		{"ScreenshotQuality", "int", "90"},
		{"OrganizeScreenshotsByGame", "flag", "false"},
		{"OrganizeVideoCaptureByGame", "flag", "false"},
		{"StretchY", "float", "100"},
		{"CropLeft", "int", "0"},
		{"CropTop", "int", "0"},
		{"CropRight", "int", "0"},
		{"CropBottom", "int", "0"},
		{"pcrtc_antiblur", "flag", "true"},
		{"disable_interlace_offset", "flag", "false"},
		{"pcrtc_offsets", "flag", "false"},
		{"pcrtc_overscan", "flag", "false"},
		{"IntegerScaling", "flag", "false"},
		{"UseDebugDevice", "flag", "false"},
		{"UseBlitSwapChain", "flag", "false"},
		{"DisableShaderCache", "flag", "false"},
		{"DisableFramebufferFetch", "flag", "false"},
		{"DisableVertexShaderExpand", "flag", "false"},
		{"SkipDuplicateFrames", "flag", "true"},
		{"AdvancedFrameDisplay", "flag", "false"},
		{"OsdShowSpeed", "flag", "false"},
		{"OsdShowFPS", "flag", "false"},
		{"OsdShowVPS", "flag", "false"},
		{"OsdShowCPU", "flag", "false"},
		{"OsdShowGPU", "flag", "false"},
		{"OsdShowGPUDebug", "flag", "false"},
		{"OsdShowGPUStats", "flag", "false"},
		{"OsdShowGPUShadersStats", "flag", "false"},
		{"OsdShowResolution", "flag", "false"},
		{"OsdShowGSStats", "flag", "false"},
		{"OsdShowIndicators", "flag", "true"},
		{"OsdShowSettings", "flag", "false"},
		{"OsdshowPatches", "flag", "false"},
		{"OsdShowInputs", "flag", "false"},
		{"OsdShowFrameTimes", "flag", "false"},
		{"OsdShowVersion", "flag", "false"},
		{"OsdShowHardwareInfo", "flag", "false"},
		{"OsdShowVideoCapture", "flag", "true"},
		{"OsdShowInputRec", "flag", "true"},
		{"OsdShowTextureReplacements", "flag", "false"},
		{"OsdBoldText", "flag", "false"},
		{"HWSpinGPUForReadbacks", "flag", "false"},
		{"HWSpinCPUForReadbacks", "flag", "false"},
		{"paltex", "flag", "false"},
		{"autoflush_sw", "flag", "true"},
		{"preload_frame_with_gs_data", "flag", "false"},
		{"mipmap", "flag", "true"},
		{"UserHacks", "flag", "false"},
		{"UserHacks_align_sprite_X", "flag", "false"},
		{"UserHacks_AutoFlushLevel", "narrow", "0"},
		{"UserHacks_CPU_FB_Conversion", "flag", "false"},
		{"UserHacks_ReadTCOnClose", "flag", "false"},
		{"UserHacks_DisableDepthSupport", "flag", "false"},
		{"UserHacks_DisablePartialInvalidation", "flag", "false"},
		{"UserHacks_Disable_Safe_Features", "flag", "false"},
		{"UserHacks_DisableRenderFixes", "flag", "false"},
		{"UserHacks_merge_pp_sprite", "flag", "false"},
		{"UserHacks_ForceEvenSpritePosition", "flag", "false"},
		{"UserHacks_BilinearHack", "narrow", "0"},
		{"UserHacks_NativePaletteDraw", "flag", "false"},
		{"UserHacks_TextureInsideRt", "narrow", "0"},
		{"UserHacks_Limit24BitDepth", "narrow", "0"},
		{"UserHacks_EstimateTextureRegion", "flag", "false"},
		{"UserHacks_DrawBuffering", "flag", "false"},
		{"UserHacks_RewriteLargeSTCoords", "flag", "false"},
		{"UserHacks_TargetPageRearranging", "flag", "false"},
		{"fxaa", "flag", "false"},
		{"ShadeBoost", "flag", "false"},
		{"DumpGSData", "flag", "false"},
		{"SaveRT", "flag", "false"},
		{"SaveFrame", "flag", "false"},
		{"SaveTexture", "flag", "false"},
		{"SaveDepth", "flag", "false"},
		{"SaveAlpha", "flag", "false"},
		{"SaveInfo", "flag", "false"},
		{"SaveTransferImages", "flag", "false"},
		{"SaveDrawStats", "flag", "false"},
		{"SaveFrameStats", "flag", "false"},
		{"SaveHWConfig", "flag", "false"},
		{"DumpReplayUseFrameRange", "flag", "false"},
		{"DumpReplaceableTextures", "flag", "false"},
		{"DumpReplaceableMipmaps", "flag", "false"},
		{"DumpTexturesWithFMVActive", "flag", "false"},
		{"DumpDirectTextures", "flag", "true"},
		{"DumpPaletteTextures", "flag", "true"},
		{"LoadTextureReplacements", "flag", "false"},
		{"LoadTextureReplacementsAsync", "flag", "true"},
		{"PrecacheTextureReplacements", "flag", "false"},
		{"EnableVideoCapture", "flag", "true"},
		{"EnableVideoCaptureParameters", "flag", "false"},
		{"VideoCaptureAutoResolution", "flag", "false"},
		{"EnableAudioCapture", "flag", "true"},
		{"EnableAudioCaptureParameters", "flag", "false"},
		{"linear_present_mode", "narrow", "1"},
		{"deinterlace_mode", "narrow", "0"},
		{"OsdScale", "float", "100"},
		{"OsdMargin", "float", "10"},
		{"OsdFontPath", "text", ""},
		{"OsdMessagesPos", "narrow", "1"},
		{"OsdPerformancePos", "narrow", "3"},
		{"Renderer", "narrow", "-1"},
		{"upscale_multiplier", "float", "1"},
		{"hw_mipmap", "flag", "true"},
		{"HWAccurateAlphaTest", "flag", "false"},
		{"HWAA1", "flag", "false"},
		{"UseDebugBlend", "flag", "false"},
		{"HWROV", "flag", "false"},
		{"HWROVLogging", "flag", "false"},
		{"HWROVBarriersVK", "flag", "false"},
		{"accurate_blending_unit", "narrow", "1"},
		{"filter", "narrow", "2"},
		{"texture_preloading", "narrow", "2"},
		{"GSDumpCompression", "narrow", "2"},
		{"HWDownloadMode", "narrow", "0"},
		{"CASMode", "narrow", "0"},
		{"CASSharpness", "narrow", "50"},
		{"dithering_ps2", "narrow", "2"},
		{"MaxAnisotropy", "narrow", "0"},
		{"extrathreads", "narrow", "2"},
		{"extrathreads_height", "narrow", "4"},
		{"TVShader", "narrow", "0"},
		{"UserHacks_SkipDraw_Start", "narrow", "0"},
		{"UserHacks_SkipDraw_End", "narrow", "0"},
		{"UserHacks_HalfPixelOffset", "narrow", "0"},
		{"UserHacks_round_sprite_offset", "narrow", "0"},
		{"UserHacks_native_scaling", "narrow", "0"},
		{"UserHacks_TCOffsetX", "narrow", "0"},
		{"UserHacks_TCOffsetY", "narrow", "0"},
		{"UserHacks_CPUSpriteRenderBW", "narrow", "0"},
		{"UserHacks_CPUSpriteRenderLevel", "narrow", "0"},
		{"UserHacks_CPUCLUTRender", "narrow", "0"},
		{"UserHacks_GPUTargetCLUTMode", "narrow", "0"},
		{"TriFilter", "narrow", "-1"},
		{"OverrideTextureBarriers", "narrow", "-1"},
		{"DepthFeedbackMode", "narrow", "1"},
		{"ShadeBoost_Brightness", "narrow", "50"},
		{"ShadeBoost_Contrast", "narrow", "50"},
		{"ShadeBoost_Saturation", "narrow", "50"},
		{"ShadeBoost_Gamma", "narrow", "50"},
		{"ExclusiveFullscreenControl", "narrow", "-1"},
		{"png_compression_level", "narrow", "1"},
		{"SaveDrawStart", "narrow", "0"},
		{"SaveDrawCount", "narrow", "5000"},
		{"SaveDrawBy", "narrow", "1"},
		{"SaveFrameStart", "narrow", "0"},
		{"SaveFrameCount", "narrow", "-1"},
		{"SaveFrameBy", "narrow", "1"},
		{"DumpReplayLoopCount", "narrow", "0"},
		{"DumpReplayFrameStart", "narrow", "0"},
		{"DumpReplayFrameEnd", "narrow", "0"},
		{"SavedMetricsCaptureSeconds", "narrow", "10"},
		{"CaptureContainer", "text", "mp4"},
		{"VideoCaptureCodec", "text", ""},
		{"VideoCaptureFormat", "text", ""},
		{"VideoCaptureParameters", "text", ""},
		{"AudioCaptureCodec", "text", ""},
		{"AudioCaptureParameters", "text", ""},
		{"VideoCaptureBitrate", "narrow", "6000"},
		{"VideoCaptureWidth", "narrow", "640"},
		{"VideoCaptureHeight", "narrow", "480"},
		{"AudioCaptureBitrate", "narrow", "192"},
		{"Adapter", "text", ""},
		{"HWDumpDirectory", "text", ""},
		{"SWDumpDirectory", "text", ""},
	};

	// The switches in the order of their bits in the flag block.
	const char* const FlagBlockOrder[] = {
		"VsyncEnable",
		"DisableMailboxPresentation",
		"ExtendedUpscalingMultipliers",
		"pcrtc_antiblur",
		"disable_interlace_offset",
		"pcrtc_offsets",
		"pcrtc_overscan",
		"IntegerScaling",
		"UseDebugDevice",
		"UseDebugBlend",
		"UseBlitSwapChain",
		"DisableShaderCache",
		"DisableFramebufferFetch",
		"DisableVertexShaderExpand",
		"SkipDuplicateFrames",
		"AdvancedFrameDisplay",
		"OsdShowSpeed",
		"OsdShowFPS",
		"OsdShowVPS",
		"OsdShowResolution",
		"OsdShowGSStats",
		"OsdShowCPU",
		"OsdShowGPU",
		"OsdShowGPUDebug",
		"OsdShowGPUStats",
		"OsdShowGPUShadersStats",
		"OsdShowIndicators",
		"OsdShowFrameTimes",
		"OsdShowHardwareInfo",
		"OsdShowVersion",
		"OsdShowSettings",
		"OsdshowPatches",
		"OsdShowInputs",
		"OsdShowVideoCapture",
		"OsdShowInputRec",
		"OsdShowTextureReplacements",
		"OsdBoldText",
		"HWSpinGPUForReadbacks",
		"HWSpinCPUForReadbacks",
		"paltex",
		"autoflush_sw",
		"preload_frame_with_gs_data",
		"mipmap",
		"hw_mipmap",
		"HWAccurateAlphaTest",
		"HWAA1",
		"HWROV",
		"HWROVLogging",
		"HWROVBarriersVK",
		"UserHacks",
		"UserHacks_align_sprite_X",
		"UserHacks_CPU_FB_Conversion",
		"UserHacks_ReadTCOnClose",
		"UserHacks_DisableDepthSupport",
		"UserHacks_DisablePartialInvalidation",
		"UserHacks_Disable_Safe_Features",
		"UserHacks_DisableRenderFixes",
		"UserHacks_merge_pp_sprite",
		"UserHacks_ForceEvenSpritePosition",
		"UserHacks_NativePaletteDraw",
		"UserHacks_EstimateTextureRegion",
		"UserHacks_DrawBuffering",
		"UserHacks_RewriteLargeSTCoords",
		"UserHacks_TargetPageRearranging",
		"fxaa",
		"ShadeBoost",
		"DumpGSData",
		"SaveRT",
		"SaveFrame",
		"SaveTexture",
		"SaveDepth",
		"SaveAlpha",
		"SaveInfo",
		"SaveTransferImages",
		"SaveDrawStats",
		"SaveFrameStats",
		"SaveHWConfig",
		"DumpReplayUseFrameRange",
		"DumpReplaceableTextures",
		"DumpReplaceableMipmaps",
		"DumpTexturesWithFMVActive",
		"DumpDirectTextures",
		"DumpPaletteTextures",
		"LoadTextureReplacements",
		"LoadTextureReplacementsAsync",
		"PrecacheTextureReplacements",
		"EnableVideoCapture",
		"EnableVideoCaptureParameters",
		"VideoCaptureAutoResolution",
		"EnableAudioCapture",
		"EnableAudioCaptureParameters",
		"OrganizeScreenshotsByGame",
		"OrganizeVideoCaptureByGame",
	};

	// The enumerator names double as the second argument of MEMBER below, which pastes them behind
	// Storage::.
	enum class Storage
	{
		U8,
		S8,
		U16,
		S32,
		F32,
		Text,
	};

	// Compares exact types, with no conversions. The renderer enumeration is the one named
	// exception and counts as a signed byte.
	template <typename T>
	constexpr Storage StorageOf()
	{
		if constexpr (std::is_same_v<T, std::uint8_t>)
			return Storage::U8;
		else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, GSRendererType>)
			return Storage::S8;
		else if constexpr (std::is_same_v<T, std::uint16_t>)
			return Storage::U16;
		else if constexpr (std::is_same_v<T, std::int32_t>)
			return Storage::S32;
		else if constexpr (std::is_same_v<T, float>)
			return Storage::F32;
		else
		{
			// A type not listed above, such as bool or another enumeration, stops the build here
			// instead of passing as text.
			static_assert(std::is_same_v<T, std::string>);
			return Storage::Text;
		}
	}

	using MemberValue = std::variant<std::int64_t, double, std::string>;

	// Widens a member to one of three common types so that members of different sizes can share
	// one table. The cast keeps the sign: a signed byte holding 0x80 becomes -128, an unsigned one
	// 128.
	template <typename T>
	MemberValue ValueOf(const T& member)
	{
		if constexpr (std::is_same_v<T, std::string>)
			return member;
		else if constexpr (std::is_floating_point_v<T>)
			return static_cast<double>(member);
		else
			return static_cast<std::int64_t>(member);
	}

	// One value member of the options, in the order of the record, with the width the text
	// gives it and whether the member really has that width.
	struct MemberRow
	{
		const char* key;
		// The expected width, written by hand so that a changed declaration in the record is
		// noticed.
		Storage storage;
		// Worked out at compile time but reported at run time, so a mismatch fails the test with
		// the key's name rather than the build.
		bool declared_with_that_storage;
		std::function<MemberValue(const GraphicsOptions&)> read;
	};

// The key text is made from the member name, so the macro only fits options whose key and member
// are spelled alike. The lambda captures nothing and reads the member from whichever record it is
// handed.
#define MEMBER(name, kind) \
	MemberRow{#name, Storage::kind, StorageOf<decltype(GraphicsOptions::name)>() == Storage::kind, \
		[](const GraphicsOptions& o) { return ValueOf(o.name); }}

	// The 81 values here and the 93 switches above add up to the 174 keys of the walk. The order
	// of these rows does not affect the checks.
	const std::vector<MemberRow> MemberRows = {
		MEMBER(VsyncQueueSize, S32),
		MEMBER(FramerateNTSC, F32),
		MEMBER(FrameratePAL, F32),
		MEMBER(AspectRatio, U8),
		MEMBER(FMVAspectRatioSwitch, U8),
		MEMBER(deinterlace_mode, U8),
		MEMBER(linear_present_mode, U8),
		MEMBER(StretchY, F32),
		MEMBER(CropLeft, S32),
		MEMBER(CropTop, S32),
		MEMBER(CropRight, S32),
		MEMBER(CropBottom, S32),
		MEMBER(OsdScale, F32),
		MEMBER(OsdMargin, F32),
		MEMBER(OsdFontPath, Text),
		MEMBER(OsdMessagesPos, U8),
		MEMBER(OsdPerformancePos, U8),
		MEMBER(Renderer, S8),
		MEMBER(upscale_multiplier, F32),
		MEMBER(accurate_blending_unit, U8),
		MEMBER(filter, U8),
		MEMBER(texture_preloading, U8),
		MEMBER(GSDumpCompression, U8),
		MEMBER(HWDownloadMode, U8),
		MEMBER(CASMode, U8),
		MEMBER(dithering_ps2, U8),
		MEMBER(MaxAnisotropy, U8),
		MEMBER(TVShader, U8),
		MEMBER(UserHacks_SkipDraw_Start, S32),
		MEMBER(UserHacks_SkipDraw_End, S32),
		MEMBER(UserHacks_AutoFlushLevel, U8),
		MEMBER(UserHacks_HalfPixelOffset, U8),
		MEMBER(UserHacks_round_sprite_offset, S8),
		MEMBER(UserHacks_native_scaling, U8),
		MEMBER(UserHacks_TCOffsetX, S32),
		MEMBER(UserHacks_TCOffsetY, S32),
		MEMBER(UserHacks_CPUSpriteRenderBW, U8),
		MEMBER(UserHacks_CPUSpriteRenderLevel, U8),
		MEMBER(UserHacks_CPUCLUTRender, U8),
		MEMBER(UserHacks_GPUTargetCLUTMode, U8),
		MEMBER(UserHacks_TextureInsideRt, U8),
		MEMBER(UserHacks_Limit24BitDepth, U8),
		MEMBER(UserHacks_BilinearHack, U8),
		MEMBER(TriFilter, S8),
		MEMBER(OverrideTextureBarriers, S8),
		MEMBER(DepthFeedbackMode, U8),
		MEMBER(CASSharpness, U8),
		MEMBER(ShadeBoost_Brightness, U8),
		MEMBER(ShadeBoost_Contrast, U8),
		MEMBER(ShadeBoost_Saturation, U8),
		MEMBER(ShadeBoost_Gamma, U8),
		MEMBER(png_compression_level, U8),
		MEMBER(extrathreads, U16),
		MEMBER(extrathreads_height, U16),
		MEMBER(SaveDrawStart, S32),
		MEMBER(SaveDrawCount, S32),
		MEMBER(SaveDrawBy, S32),
		MEMBER(SaveFrameStart, S32),
		MEMBER(SaveFrameCount, S32),
		MEMBER(SaveFrameBy, S32),
		MEMBER(DumpReplayLoopCount, S32),
		MEMBER(DumpReplayFrameStart, S32),
		MEMBER(DumpReplayFrameEnd, S32),
		MEMBER(SavedMetricsCaptureSeconds, S32),
		MEMBER(ExclusiveFullscreenControl, S8),
		MEMBER(ScreenshotSize, U8),
		MEMBER(ScreenshotFormat, U8),
		MEMBER(ScreenshotQuality, S32),
		MEMBER(CaptureContainer, Text),
		MEMBER(VideoCaptureCodec, Text),
		MEMBER(VideoCaptureFormat, Text),
		MEMBER(VideoCaptureParameters, Text),
		MEMBER(AudioCaptureCodec, Text),
		MEMBER(AudioCaptureParameters, Text),
		MEMBER(VideoCaptureBitrate, S32),
		MEMBER(VideoCaptureWidth, S32),
		MEMBER(VideoCaptureHeight, S32),
		MEMBER(AudioCaptureBitrate, S32),
		MEMBER(Adapter, Text),
		MEMBER(HWDumpDirectory, Text),
		MEMBER(SWDumpDirectory, Text),
	};

#undef MEMBER

	// The record is taken by value, so a test may pass in a prepared one. A key that is absent
	// from the store leaves the member as it came in, which the switch test relies on when it
	// starts with a cleared flag block.
	GraphicsOptions LoadedOptions(MemorySettingsInterface& si, GraphicsOptions options = GraphicsOptions())
	{
		SettingsLoadWrapper wrap(si);
		options.SyncWithSettings(wrap);
		return options;
	}

	// Keeps the data root of the dump folders, which the tests set, for the other tests.
	class GraphicsOptionsTest : public testing::Test
	{
	protected:
		void SetUp() override { m_saved_root = DataFolders::DataRoot; }
		// Google Test calls this after a fatal assertion as well, so a failing test does not pass
		// its data root on to the next one.
		void TearDown() override { DataFolders::DataRoot = m_saved_root; }

	private:
		std::string m_saved_root;
	};
} // namespace

// Runs the walk with a wrapper that only notes what it is asked for. The options are freshly made,
// so the noted defaults are those of the record.
TEST_F(GraphicsOptionsTest, WalkVisitsEveryKeyInOrderWithItsKindAndDefault)
{
	// A changed number of keys must be confirmed here by hand, which guards against the table and
	// the walk losing the same key together.
	ASSERT_EQ(std::size(WalkRows), 174u);
	GraphicsOptions options;
	kvex::test::RecordingSettingsWrapper wrap;
	options.SyncWithSettings(wrap);

	const std::vector<SettingsWalkEntry>& entries = wrap.entries();
	// Fatal so that the loop cannot run past the end of the table when the walk has grown.
	ASSERT_EQ(entries.size(), std::size(WalkRows));
	for (std::size_t i = 0; i < entries.size(); i++)
	{
		SCOPED_TRACE(WalkRows[i].key);
		EXPECT_EQ(entries[i], (SettingsWalkEntry{Section, WalkRows[i].key, WalkRows[i].kind, WalkRows[i].default_text}));
	}
}

// Loads one switch at a time and compares the raw words, which fixes the position of each bit and
// also shows that no switch touches a second one.
TEST_F(GraphicsOptionsTest, EachSwitchIsOneBitOfTheFlagBlockInOrder)
{
	ASSERT_EQ(std::size(FlagBlockOrder), 93u);
	for (std::size_t bit = 0; bit < std::size(FlagBlockOrder); bit++)
	{
		SCOPED_TRACE(FlagBlockOrder[bit]);
		// A new store for each bit keeps the switches of earlier rounds out of this one.
		MemorySettingsInterface si;
		si.SetBoolValue(Section, FlagBlockOrder[bit], true);
		// Draw dumping stays on only with both dump folders set.
		si.SetStringValue(Section, "HWDumpDirectory", "/dumps/hw");
		si.SetStringValue(Section, "SWDumpDirectory", "/dumps/sw");
		// Several switches are on by default, pcrtc_antiblur among them, and would show up as
		// extra bits. Both words are therefore zeroed before the load.
		GraphicsOptions cleared;
		cleared.FlagWords[0] = 0;
		cleared.FlagWords[1] = 0;
		const GraphicsOptions options = LoadedOptions(si, cleared);
		// The first 64 switches fill word 0 and the remaining 29 start again at bit 0 of word 1:
		// "fxaa", at index 64, is its lowest bit. The condition also keeps the shift below 64,
		// since shifting a 64-bit number by 64 or more is undefined.
		EXPECT_EQ(options.FlagWords[0], bit < 64 ? (std::uint64_t{1} << bit) : 0u);
		EXPECT_EQ(options.FlagWords[1], bit >= 64 ? (std::uint64_t{1} << (bit - 64)) : 0u);
	}
}

// Writes one key per round and then reads every member back, so a key wired to the wrong member
// fails twice: its own member stays unchanged and another one moves.
TEST_F(GraphicsOptionsTest, EachValueKeyReachesOnlyItsMemberAtItsWidth)
{
	ASSERT_EQ(MemberRows.size(), 81u);
	const GraphicsOptions defaults;
	for (const MemberRow& row : MemberRows)
	{
		SCOPED_TRACE(row.key);
		EXPECT_TRUE(row.declared_with_that_storage);

		// 0x1FF80 shows both the width and the signedness of a narrow member.
		MemorySettingsInterface si;
		// Two variants are equal only if they hold the same alternative. That is why the integers
		// below are spelled as std::int64_t and the text as std::string.
		MemberValue expected;
		const std::string_view key = row.key;
		// These two are stored by name and not by number, so the numeric probe would not be a
		// valid value. "16:9" reads back as 3.
		if (key == "AspectRatio" || key == "FMVAspectRatioSwitch")
		{
			si.SetStringValue(Section, row.key, "16:9");
			expected = std::int64_t{3};
		}
		else if (row.storage == Storage::F32)
		{
			// A quarter is exact in binary, so the float widened to double equals the literal. A
			// value like 0.1 would not.
			si.SetStringValue(Section, row.key, "0.25");
			expected = 0.25;
		}
		else if (row.storage == Storage::Text)
		{
			// The leading slash matters for the two dump folders: a relative text would be placed
			// under the data root and no longer equal what was stored.
			si.SetStringValue(Section, row.key, "/rooted/text");
			expected = std::string("/rooted/text");
		}
		else
		{
			// 130944 is 0x1FF80 in decimal.
			si.SetStringValue(Section, row.key, "130944");
			switch (row.storage)
			{
				// The low byte is 0x80, which is 128 without a sign and -128 with one on the next
				// line.
				case Storage::U8: expected = std::int64_t{128}; break;
				case Storage::S8: expected = std::int64_t{-128}; break;
				// Sixteen bits keep 0xFF80, which is 65408; a signed member would show -128.
				case Storage::U16: expected = std::int64_t{65408}; break;
				// A 32-bit member holds the whole number. Only S32 gets here, as the float and
				// text rows are handled above.
				default: expected = std::int64_t{130944}; break;
			}
		}

		const GraphicsOptions options = LoadedOptions(si);
		EXPECT_EQ(row.read(options), expected);
		for (const MemberRow& other : MemberRows)
		{
			// The skip-draw end follows a start raised above it.
			const bool follows = key == "UserHacks_SkipDraw_Start" && std::string_view(other.key) == "UserHacks_SkipDraw_End";
			if (follows)
			{
				// The end is 0 by default, so a start of 130944 lifts it to the same number.
				EXPECT_EQ(other.read(options), expected);
			}
			else if (&other != &row)
			{
				// Compared with the untouched defaults, and the message names the member that
				// moved, as the trace only gives the key that was written.
				EXPECT_EQ(other.read(options), other.read(defaults)) << "changed: " << other.key;
			}
		}
		// The value keys must not spill into the switches either.
		EXPECT_EQ(options.FlagWords[0], defaults.FlagWords[0]);
		EXPECT_EQ(options.FlagWords[1], defaults.FlagWords[1]);
	}
}

// Loading from an empty store equals making a new record, and none of the corrections in the walk
// fires on the defaults.
TEST_F(GraphicsOptionsTest, EmptyStoreLeavesEveryDefaultAndLogsNothing)
{
	kvex::test::LogCapture log;
	MemorySettingsInterface si;
	const GraphicsOptions options = LoadedOptions(si);
	EXPECT_TRUE(options == GraphicsOptions());
	// The three hooks have no key in the walk, so a load leaves them at this starting value.
	EXPECT_EQ(options.SkipCountHook, 0xFFFF);
	EXPECT_EQ(options.BeforeDrawHook, 0xFFFF);
	EXPECT_EQ(options.MoveHandlerHook, 0xFFFF);
	EXPECT_EQ(log.text(), "");
}

// After the walk the end is the larger of start and end, so the range never runs backwards.
TEST_F(GraphicsOptionsTest, SkipDrawEndIsRaisedToItsStart)
{
	struct Case
	{
		std::int32_t start;
		std::int32_t end;
		std::int32_t expected_end;
	};
	// 10 and 4 become 10 and 10, while -5 and 4 stay as they are. The last case raises a negative
	// end to 0. The start is never the one that moves.
	const Case cases[] = {{10, 4, 10}, {-5, 4, 4}, {3, 3, 3}, {0, -2, 0}};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		si.SetIntValue(Section, "UserHacks_SkipDraw_Start", c.start);
		si.SetIntValue(Section, "UserHacks_SkipDraw_End", c.end);
		const GraphicsOptions options = LoadedOptions(si);
		EXPECT_EQ(options.UserHacks_SkipDraw_Start, c.start);
		EXPECT_EQ(options.UserHacks_SkipDraw_End, c.expected_end) << c.start << " " << c.end;
	}

	// Also when the walk saves.
	GraphicsOptions options;
	options.UserHacks_SkipDraw_Start = 7;
	options.UserHacks_SkipDraw_End = 1;
	MemorySettingsInterface si;
	// The correction belongs to the walk and not to the loading, so saving changes the record in
	// memory too. Callers must not expect a save to leave the record untouched.
	SettingsSaveWrapper save(si);
	options.SyncWithSettings(save);
	EXPECT_EQ(options.UserHacks_SkipDraw_End, 7);
}

// Each block has its own log capture, so comparing the whole text also shows that the warning is
// written once per walk.
TEST_F(GraphicsOptionsTest, DrawDumpingWithoutBothFoldersIsSwitchedOffOnEveryWalk)
{
	DataFolders::DataRoot = "/data";
	{
		kvex::test::LogCapture log;
		MemorySettingsInterface si;
		si.SetBoolValue(Section, "DumpGSData", true);
		// Only the hardware folder is given. One folder is not enough, although the switch itself
		// is stored as on.
		si.SetStringValue(Section, "HWDumpDirectory", "/dumps/hw");
		const GraphicsOptions options = LoadedOptions(si);
		EXPECT_FALSE(options.DumpGSData);
		EXPECT_EQ(log.text(), "Draw dumping is enabled but directory is unconfigured, please set one.\n");
	}
	{
		kvex::test::LogCapture log;
		GraphicsOptions options;
		// Here the software folder alone is set, the mirror of the block above, and the walk saves
		// instead of loading.
		options.DumpGSData = true;
		options.SWDumpDirectory = "/dumps/sw";
		MemorySettingsInterface si;
		SettingsSaveWrapper save(si);
		options.SyncWithSettings(save);
		EXPECT_FALSE(options.DumpGSData);
		EXPECT_EQ(log.text(), "Draw dumping is enabled but directory is unconfigured, please set one.\n");
	}
	{
		kvex::test::LogCapture log;
		MemorySettingsInterface si;
		si.SetBoolValue(Section, "DumpGSData", true);
		// A relative folder counts as configured just like a rooted one.
		si.SetStringValue(Section, "HWDumpDirectory", "hw");
		si.SetStringValue(Section, "SWDumpDirectory", "/dumps/sw");
		const GraphicsOptions options = LoadedOptions(si);
		EXPECT_TRUE(options.DumpGSData);
		EXPECT_EQ(log.text(), "");
	}
}

// Both folder keys go through the same treatment, so each case is stored in the two of them.
TEST_F(GraphicsOptionsTest, RelativeDumpFoldersGoUnderTheDataRoot)
{
	DataFolders::DataRoot = "/home/user/gs-data";
	struct Case
	{
		const char* stored;
		const char* expected;
	};
	// A rooted path is kept as it is. The empty text must stay empty: turned into the data root it
	// would no longer be recognisable as an unset folder.
	const Case cases[] = {
		{"dumps", "/home/user/gs-data/dumps"},
		{"a/b", "/home/user/gs-data/a/b"},
		{"/srv/dumps", "/srv/dumps"},
		{"", ""},
	};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		si.SetStringValue(Section, "HWDumpDirectory", c.stored);
		si.SetStringValue(Section, "SWDumpDirectory", c.stored);
		const GraphicsOptions options = LoadedOptions(si);
		EXPECT_EQ(options.HWDumpDirectory, c.expected) << c.stored;
		EXPECT_EQ(options.SWDumpDirectory, c.expected) << c.stored;
	}
}

// A number is in range if it is not below the start, lies before start plus count, and is a whole
// number of steps from the start. Draw and frame must both pass.
TEST_F(GraphicsOptionsTest, InDumpRange)
{
	struct Case
	{
		// The count is the length of the range and not the number of items dumped: start 10, count
		// 6, step 3 covers 10 to 15 and takes 10 and 13. A count of -1 leaves the range open at
		// its end.
		std::int32_t draw_start, draw_count, draw_by, frame_start, frame_count, frame_by;
		// The queried numbers are 64 bits wide while the options have 32.
		std::int64_t draw, frame;
		bool expected;
	};
	// In the first extreme case the distance from the start is 4294967295, more than 32 bits with
	// a sign can hold. Two steps of 2147483647 reach 4294967294, which leaves 1 over, hence false.
	// With a step of -1 every distance divides evenly, hence true.
	const Case cases[] = {
		// The defaults: draws 0-4999 of every frame.
		{0, 5000, 1, 0, -1, 1, 0, 0, true},
		{0, 5000, 1, 0, -1, 1, 4999, 123456, true},
		{0, 5000, 1, 0, -1, 1, 5000, 0, false},
		{0, 5000, 1, 0, -1, 1, -1, 0, false},
		// Start, count and step of the draws.
		{10, 6, 3, 0, -1, 1, 9, 0, false},
		{10, 6, 3, 0, -1, 1, 10, 0, true},
		{10, 6, 3, 0, -1, 1, 12, 0, false},
		{10, 6, 3, 0, -1, 1, 13, 0, true},
		{10, 6, 3, 0, -1, 1, 16, 0, false},
		{10, -1, 3, 0, -1, 1, 3000010, 0, true},
		// Start, count and step of the frames.
		{0, -1, 1, 5, 2, 2, 0, 4, false},
		{0, -1, 1, 5, 2, 2, 0, 5, true},
		{0, -1, 1, 5, 2, 2, 0, 6, false},
		{0, -1, 1, 5, 4, 2, 0, 7, true},
		{0, -1, 1, 5, 4, 2, 0, 9, false},
		// A step of 0, as a settings file may hold, takes only the first draw or frame.
		{4, -1, 0, 0, -1, 1, 4, 0, true},
		{4, -1, 0, 0, -1, 1, 5, 0, false},
		{0, -1, 1, 2, -1, 0, 0, 2, true},
		{0, -1, 1, 2, -1, 0, 0, 3, false},
		// Extreme numbers do not overflow.
		{std::numeric_limits<std::int32_t>::min(), -1, std::numeric_limits<std::int32_t>::max(), 0, -1, 1, std::numeric_limits<std::int32_t>::max(), 0, false},
		{std::numeric_limits<std::int32_t>::min(), -1, -1, 0, -1, 1, std::numeric_limits<std::int32_t>::max(), 0, true},
	};
	for (const Case& c : cases)
	{
		GraphicsOptions options;
		options.DumpGSData = true;
		options.SaveDrawStart = c.draw_start;
		options.SaveDrawCount = c.draw_count;
		options.SaveDrawBy = c.draw_by;
		options.SaveFrameStart = c.frame_start;
		options.SaveFrameCount = c.frame_count;
		options.SaveFrameBy = c.frame_by;
		EXPECT_EQ(options.InDumpRange(c.draw, c.frame), c.expected) << "draw " << c.draw << " frame " << c.frame;
		// The switch outranks the range: with dumping off, the cases that were just true must turn
		// false.
		options.DumpGSData = false;
		EXPECT_FALSE(options.InDumpRange(c.draw, c.frame));
	}
}

// Hardware is decided by exclusion: only Null and Software are not, so Auto and numbers without a
// name count as hardware. Those unnamed numbers give an empty string and not a null pointer.
TEST_F(GraphicsOptionsTest, RendererNamesAndKinds)
{
	struct Case
	{
		int value;
		const char* name;
		bool hardware;
	};
	const Case cases[] = {
		{-1, "Auto", true},
		{3, "Direct3D 11", true},
		{11, "Null", false},
		{12, "OpenGL", true},
		{13, "Software", false},
		{14, "Vulkan", true},
		{15, "Direct3D 12", true},
		{17, "Metal", true},
		{0, "", true},
		{16, "", true},
		{-2, "", true},
	};
	for (const Case& c : cases)
	{
		const GSRendererType type = static_cast<GSRendererType>(c.value);
		// Compares the characters, since two equal C strings may well have different addresses.
		EXPECT_STREQ(RendererTypeName(type), c.name) << c.value;
		GraphicsOptions options;
		options.Renderer = type;
		EXPECT_EQ(options.RendererIsHardware(), c.hardware) << c.value;
	}
}

// Any negative number means "not set", not just -1, and any positive one means true. The results
// are wrapped in std::optional so that a set false is told apart from no value.
TEST_F(GraphicsOptionsTest, OptionalBoolFromInt)
{
	EXPECT_EQ(OptionalBoolFromInt(-1), std::nullopt);
	EXPECT_EQ(OptionalBoolFromInt(-100), std::nullopt);
	EXPECT_EQ(OptionalBoolFromInt(0), std::optional<bool>(false));
	EXPECT_EQ(OptionalBoolFromInt(1), std::optional<bool>(true));
	EXPECT_EQ(OptionalBoolFromInt(7), std::optional<bool>(true));
}

TEST_F(GraphicsOptionsTest, OnlyDeviceMembersNeedAFullReopen)
{
	const GraphicsOptions defaults;
	{
		// OsdBoldText lies in the same flag word as UseDebugDevice and other switches that do need
		// a reopen. Comparing whole flag words would wrongly ask for one here.
		GraphicsOptions changed;
		changed.OsdBoldText = true;
		EXPECT_FALSE(changed == defaults);
		EXPECT_TRUE(changed.SameReopenSettings(defaults));
	}

	// Each change has to differ from the default, or the row would prove nothing: the texture
	// barriers go from -1 to 1, the depth feedback from 1 to 2, and the fullscreen control from -1
	// to 0.
	const std::vector<std::pair<const char*, std::function<void(GraphicsOptions&)>>> reopen = {
		{"Renderer", [](GraphicsOptions& o) { o.Renderer = GSRendererType::VK; }},
		{"Adapter", [](GraphicsOptions& o) { o.Adapter = "llvmpipe"; }},
		{"UseDebugDevice", [](GraphicsOptions& o) { o.UseDebugDevice = true; }},
		{"UseBlitSwapChain", [](GraphicsOptions& o) { o.UseBlitSwapChain = true; }},
		{"DisableShaderCache", [](GraphicsOptions& o) { o.DisableShaderCache = true; }},
		{"DisableFramebufferFetch", [](GraphicsOptions& o) { o.DisableFramebufferFetch = true; }},
		{"DisableVertexShaderExpand", [](GraphicsOptions& o) { o.DisableVertexShaderExpand = true; }},
		{"HWAA1", [](GraphicsOptions& o) { o.HWAA1 = true; }},
		{"OverrideTextureBarriers", [](GraphicsOptions& o) { o.OverrideTextureBarriers = 1; }},
		{"DepthFeedbackMode", [](GraphicsOptions& o) { o.DepthFeedbackMode = 2; }},
		{"ExclusiveFullscreenControl", [](GraphicsOptions& o) { o.ExclusiveFullscreenControl = 0; }},
	};
	for (const auto& [name, change] : reopen)
	{
		// A new record for each row makes sure that this one member alone causes the difference.
		GraphicsOptions changed;
		change(changed);
		EXPECT_FALSE(changed.SameReopenSettings(defaults)) << name;
		EXPECT_FALSE(changed == defaults) << name;
	}
}

TEST_F(GraphicsOptionsTest, EqualityCoversHooksAndTreatsNaNAsUnequal)
{
	GraphicsOptions a;
	GraphicsOptions b;
	EXPECT_TRUE(a == b);
	// The hooks are not part of the stored settings but still take part in the comparison, so a
	// change of hook counts as a change of options.
	b.BeforeDrawHook = 3;
	EXPECT_FALSE(a == b);
	b = a;
	b.Adapter = "other";
	EXPECT_FALSE(a == b);
	b = a;
	// NaN is unequal to itself, and the comparison goes by value, so such a record differs even
	// from itself. Code that acts when the options have changed will see a change each time.
	a.upscale_multiplier = std::numeric_limits<float>::quiet_NaN();
	b.upscale_multiplier = a.upscale_multiplier;
	EXPECT_FALSE(a == b);
	EXPECT_FALSE(a == a);
}

// Sets the hacks to values other than their defaults, so that a member forgotten in the clearing
// shows up in the comparison.
TEST_F(GraphicsOptionsTest, UserHacksGoBackToZeroUnlessManual)
{
	auto with_hacks = [] {
		GraphicsOptions o;
		// paltex and preload_frame_with_gs_data are cleared with the rest although their names
		// lack the UserHacks prefix.
		o.paltex = o.preload_frame_with_gs_data = o.UserHacks_align_sprite_X = o.UserHacks_CPU_FB_Conversion = true;
		o.UserHacks_ReadTCOnClose = o.UserHacks_DisableDepthSupport = o.UserHacks_DisablePartialInvalidation = true;
		o.UserHacks_Disable_Safe_Features = o.UserHacks_DisableRenderFixes = o.UserHacks_merge_pp_sprite = true;
		o.UserHacks_ForceEvenSpritePosition = o.UserHacks_NativePaletteDraw = o.UserHacks_EstimateTextureRegion = true;
		o.UserHacks_DrawBuffering = o.UserHacks_RewriteLargeSTCoords = o.UserHacks_TargetPageRearranging = true;
		o.UserHacks_AutoFlushLevel = o.UserHacks_HalfPixelOffset = o.UserHacks_native_scaling = 2;
		o.UserHacks_round_sprite_offset = 1;
		o.UserHacks_TextureInsideRt = o.UserHacks_Limit24BitDepth = o.UserHacks_BilinearHack = 1;
		o.UserHacks_SkipDraw_Start = 1;
		o.UserHacks_SkipDraw_End = 9;
		o.UserHacks_TCOffsetX = -3;
		o.UserHacks_TCOffsetY = 5;
		o.UserHacks_CPUSpriteRenderBW = 4;
		o.UserHacks_CPUSpriteRenderLevel = o.UserHacks_CPUCLUTRender = o.UserHacks_GPUTargetCLUTMode = 2;
		// These two are not user hacks. They are set to show that the clearing leaves them alone.
		o.HWROVLogging = o.HWROVBarriersVK = true;
		return o;
	};

	GraphicsOptions cleared = with_hacks();
	cleared.ClearUserHacksUnlessManual();
	GraphicsOptions expected;
	expected.HWROVLogging = expected.HWROVBarriersVK = true;
	// Comparing whole records checks both directions at once: the hacks are back at their defaults
	// and nothing else has changed.
	EXPECT_TRUE(cleared == expected);

	GraphicsOptions manual = with_hacks();
	// With the manual switch on, the call must not alter anything, so the record is compared with
	// a copy taken beforehand.
	manual.UserHacks = true;
	GraphicsOptions unchanged = manual;
	manual.ClearUserHacksUnlessManual();
	EXPECT_TRUE(manual == unchanged);
}

// Clears only the hacks that make sense with upscaling, and only if the multiplier is not above 1.
TEST_F(GraphicsOptionsTest, UpscaleHacksAreClearedAtNativeScale)
{
	auto with_hacks = [](float multiplier) {
		GraphicsOptions o;
		o.upscale_multiplier = multiplier;
		o.UserHacks_align_sprite_X = o.UserHacks_merge_pp_sprite = true;
		o.UserHacks_ForceEvenSpritePosition = o.UserHacks_NativePaletteDraw = true;
		o.UserHacks_BilinearHack = o.UserHacks_HalfPixelOffset = o.UserHacks_native_scaling = 2;
		o.UserHacks_round_sprite_offset = 1;
		o.UserHacks_TCOffsetX = 4;
		o.UserHacks_TCOffsetY = -4;
		// Not an upscaling hack: stays.
		o.UserHacks_CPU_FB_Conversion = true;
		return o;
	};

	// Every comparison with NaN is false, so a test for "at most 1" would miss it. The clearing
	// has to happen unless the multiplier is known to be greater than 1.
	for (const float native : {1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()})
	{
		GraphicsOptions cleared = with_hacks(native);
		cleared.ClearUpscaleHacksAtNativeScale();
		GraphicsOptions expected;
		expected.upscale_multiplier = native;
		expected.UserHacks_CPU_FB_Conversion = true;
		// The members are compared one by one because a NaN multiplier makes whole records unequal
		// even when all else agrees. The two flag words cover the cleared switches and the one
		// that stays.
		EXPECT_EQ(cleared.FlagWords[0], expected.FlagWords[0]) << native;
		EXPECT_EQ(cleared.FlagWords[1], expected.FlagWords[1]) << native;
		EXPECT_EQ(cleared.UserHacks_BilinearHack, 0) << native;
		EXPECT_EQ(cleared.UserHacks_HalfPixelOffset, 0) << native;
		EXPECT_EQ(cleared.UserHacks_round_sprite_offset, 0) << native;
		EXPECT_EQ(cleared.UserHacks_native_scaling, 0) << native;
		EXPECT_EQ(cleared.UserHacks_TCOffsetX, 0) << native;
		EXPECT_EQ(cleared.UserHacks_TCOffsetY, 0) << native;
	}

	GraphicsOptions upscaled = with_hacks(1.5f);
	// At 1.5 no NaN is involved, so here a comparison of whole records is enough to show that
	// nothing was touched.
	const GraphicsOptions before = upscaled;
	upscaled.ClearUpscaleHacksAtNativeScale();
	EXPECT_TRUE(upscaled == before);
}
