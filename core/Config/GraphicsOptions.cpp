/*
 * Keeps the graphics part of the configuration in step with the settings store and answers
 * questions about the loaded values. The constructor switches on the flags that start out true,
 * and SyncWithSettings then passes each current value as the default for its entry, corrects a few
 * values that depend on each other and roots the dump folders. The two Clear methods work on the
 * loaded members, so they belong after a sync; a later sync can bring the cleared values back. The
 * comparisons, the renderer and dump range queries and the two free helpers at the end change
 * nothing.
 */
#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"
#include "common/Path.h"
#include "common/SettingsWrapper.h"
#include "core/Config/DataFolders.h"
#include "core/Config/DumpRange.h"


namespace
{
	// Shared by all entries in SyncWithSettings. The key beside it is the member's own name turned
	// into text, so GS_FLAG(fxaa) uses section "EmuCore/GS" and key "fxaa". Renaming a member
	// therefore renames its key, and a value stored under the old name is no longer looked up.
	constexpr const char* Section = "EmuCore/GS";

	// A relative dump folder lives under the data root.
	void RootDumpDirectory(std::string& directory)
	{
		// An empty string stays empty, because SyncWithSettings later takes an empty folder to
		// mean that none was configured. Joining it to the data root here would hide that. A
		// rooted path is also left as it is, so running this again on its own result does no harm
		// when the data root is itself rooted.
		if (!directory.empty() && !Path::IsRootedPath(directory))
			directory = Path::JoinPath(DataFolders::DataRoot, directory);
	}
} // namespace

// The position in the table is the value held in AspectRatio: 0 is "Stretch", 2 is "4:3" and 4 is
// "10:7". Inserting a name in the middle shifts the values after it. The closing nullptr marks the
// end, as the table is passed on without a length.
const char* const OlvixConfig::GraphicsOptions::AspectRatioNames[] = {
	"Stretch", "Auto 4:3/3:2", "4:3", "16:9", "10:7", nullptr};

// Differs from AspectRatioNames only at position 0, where "Off" replaces "Stretch". Positions 1 to
// 4 name the same ratios in both tables, so a change to one of them needs the same change in the
// other if the values are to keep matching.
const char* const OlvixConfig::GraphicsOptions::FMVAspectRatioSwitchNames[] = {
	"Off", "Auto 4:3/3:2", "4:3", "16:9", "10:7", nullptr};

// These values act as defaults when a fresh object is first synced, since SyncWithSettings offers
// the current member value for each entry. Members not set here keep whatever their own
// initialization gives them.
OlvixConfig::GraphicsOptions::GraphicsOptions()
{
	pcrtc_antiblur = true;
	SkipDuplicateFrames = true;
	OsdShowIndicators = true;
	OsdShowVideoCapture = true;
	OsdShowInputRec = true;
	autoflush_sw = true;
	mipmap = true;
	hw_mipmap = true;
	DumpDirectTextures = true;
	DumpPaletteTextures = true;
	LoadTextureReplacementsAsync = true;
	EnableVideoCapture = true;
	EnableAudioCapture = true;
}

// The order of entries matters in three places: both skip-draw limits are read before they are
// compared, each dump folder is read before it is rooted, and the dump check comes last because it
// needs DumpGSData and both folders. On an object that was already synced, the defaults are the
// values from the earlier pass, not those of the constructor.
void OlvixConfig::GraphicsOptions::SyncWithSettings(SettingsWrapper& wrap)
{
	// Each entry passes the member's current value as its default. Narrow entries come back as
	// 32-bit integers and are cut to the member's width.
#define GS_FLAG(name) name = wrap.SyncBitFlag(Section, #name, name, name)
// The member itself is handed over and no result is assigned, so its type must be one the wrapper
// accepts directly. Enums and other integer widths go through GS_NARROW instead.
#define GS_INT(name) wrap.SyncInt(Section, #name, name, name)
#define GS_FLOAT(name) wrap.SyncFloat(Section, #name, name, name)
#define GS_TEXT(name) wrap.SyncString(Section, #name, name, name)
// The cast out to a 32-bit integer is needed for scoped enums such as Renderer, which do not
// convert by themselves. The cast back uses decltype, so the entry follows the member's declared
// type without naming it. Neither cast checks the range, so an enum member can end up with a
// number that matches none of its enumerators.
#define GS_NARROW(name) \
	name = static_cast<decltype(name)>( \
		wrap.SyncBitField(Section, #name, static_cast<std::int32_t>(name), static_cast<std::int32_t>(name)))
// The wrapper works on a 32-bit local copy, which is then cut to 8 bits; table positions 0 to 4
// fit easily. The do and while (0) pair makes the expansion a single statement, so it takes a
// semicolon like a call and keeps index local to each use.
#define GS_NAME(name, names) \
	do \
	{ \
		std::int32_t index = name; \
		wrap.SyncEnumByName(Section, #name, index, names, index); \
		name = static_cast<std::uint8_t>(index); \
	} while (0)

	GS_FLAG(VsyncEnable);
	GS_FLAG(DisableMailboxPresentation);
	GS_FLAG(ExtendedUpscalingMultipliers);
	GS_INT(VsyncQueueSize);
	GS_FLOAT(FramerateNTSC);
	GS_FLOAT(FrameratePAL);
	GS_NAME(AspectRatio, AspectRatioNames);
	GS_NAME(FMVAspectRatioSwitch, FMVAspectRatioSwitchNames);
	GS_NARROW(ScreenshotSize);
	GS_NARROW(ScreenshotFormat);
	GS_INT(ScreenshotQuality);
	GS_FLAG(OrganizeScreenshotsByGame);
	GS_FLAG(OrganizeVideoCaptureByGame);
	GS_FLOAT(StretchY);
	GS_INT(CropLeft);
	GS_INT(CropTop);
	GS_INT(CropRight);
	GS_INT(CropBottom);
	GS_FLAG(pcrtc_antiblur);
	GS_FLAG(disable_interlace_offset);
	GS_FLAG(pcrtc_offsets);
	GS_FLAG(pcrtc_overscan);
	GS_FLAG(IntegerScaling);
	GS_FLAG(UseDebugDevice);
	GS_FLAG(UseBlitSwapChain);
	GS_FLAG(DisableShaderCache);
	GS_FLAG(DisableFramebufferFetch);
	GS_FLAG(DisableVertexShaderExpand);
	GS_FLAG(SkipDuplicateFrames);
	GS_FLAG(AdvancedFrameDisplay);
	GS_FLAG(OsdShowSpeed);
	GS_FLAG(OsdShowFPS);
	GS_FLAG(OsdShowVPS);
	GS_FLAG(OsdShowCPU);
	GS_FLAG(OsdShowGPU);
	GS_FLAG(OsdShowGPUDebug);
	GS_FLAG(OsdShowGPUStats);
	GS_FLAG(OsdShowGPUShadersStats);
	GS_FLAG(OsdShowResolution);
	GS_FLAG(OsdShowGSStats);
	GS_FLAG(OsdShowIndicators);
	GS_FLAG(OsdShowSettings);
	// The lower-case "s" after "Osd" is part of the stored key as well, because the key is the
	// member's exact spelling.
	GS_FLAG(OsdshowPatches);
	GS_FLAG(OsdShowInputs);
	GS_FLAG(OsdShowFrameTimes);
	GS_FLAG(OsdShowVersion);
	GS_FLAG(OsdShowHardwareInfo);
	GS_FLAG(OsdShowVideoCapture);
	GS_FLAG(OsdShowInputRec);
	GS_FLAG(OsdShowTextureReplacements);
	GS_FLAG(OsdBoldText);
	GS_FLAG(HWSpinGPUForReadbacks);
	GS_FLAG(HWSpinCPUForReadbacks);
	GS_FLAG(paltex);
	GS_FLAG(autoflush_sw);
	GS_FLAG(preload_frame_with_gs_data);
	GS_FLAG(mipmap);
	GS_FLAG(UserHacks);
	GS_FLAG(UserHacks_align_sprite_X);
	GS_NARROW(UserHacks_AutoFlushLevel);
	GS_FLAG(UserHacks_CPU_FB_Conversion);
	GS_FLAG(UserHacks_ReadTCOnClose);
	GS_FLAG(UserHacks_DisableDepthSupport);
	GS_FLAG(UserHacks_DisablePartialInvalidation);
	GS_FLAG(UserHacks_Disable_Safe_Features);
	GS_FLAG(UserHacks_DisableRenderFixes);
	GS_FLAG(UserHacks_merge_pp_sprite);
	GS_FLAG(UserHacks_ForceEvenSpritePosition);
	GS_NARROW(UserHacks_BilinearHack);
	GS_FLAG(UserHacks_NativePaletteDraw);
	GS_NARROW(UserHacks_TextureInsideRt);
	GS_NARROW(UserHacks_Limit24BitDepth);
	GS_FLAG(UserHacks_EstimateTextureRegion);
	GS_FLAG(UserHacks_DrawBuffering);
	GS_FLAG(UserHacks_RewriteLargeSTCoords);
	GS_FLAG(UserHacks_TargetPageRearranging);
	GS_FLAG(fxaa);
	GS_FLAG(ShadeBoost);
	GS_FLAG(DumpGSData);
	GS_FLAG(SaveRT);
	GS_FLAG(SaveFrame);
	GS_FLAG(SaveTexture);
	GS_FLAG(SaveDepth);
	GS_FLAG(SaveAlpha);
	GS_FLAG(SaveInfo);
	GS_FLAG(SaveTransferImages);
	GS_FLAG(SaveDrawStats);
	GS_FLAG(SaveFrameStats);
	GS_FLAG(SaveHWConfig);
	GS_FLAG(DumpReplayUseFrameRange);
	GS_FLAG(DumpReplaceableTextures);
	GS_FLAG(DumpReplaceableMipmaps);
	GS_FLAG(DumpTexturesWithFMVActive);
	GS_FLAG(DumpDirectTextures);
	GS_FLAG(DumpPaletteTextures);
	GS_FLAG(LoadTextureReplacements);
	GS_FLAG(LoadTextureReplacementsAsync);
	GS_FLAG(PrecacheTextureReplacements);
	GS_FLAG(EnableVideoCapture);
	GS_FLAG(EnableVideoCaptureParameters);
	GS_FLAG(VideoCaptureAutoResolution);
	GS_FLAG(EnableAudioCapture);
	GS_FLAG(EnableAudioCaptureParameters);
	GS_NARROW(linear_present_mode);
	GS_NARROW(deinterlace_mode);
	GS_FLOAT(OsdScale);
	GS_FLOAT(OsdMargin);
	GS_TEXT(OsdFontPath);
	GS_NARROW(OsdMessagesPos);
	GS_NARROW(OsdPerformancePos);
	GS_NARROW(Renderer);
	GS_FLOAT(upscale_multiplier);
	GS_FLAG(hw_mipmap);
	GS_FLAG(HWAccurateAlphaTest);
	GS_FLAG(HWAA1);
	GS_FLAG(UseDebugBlend);
	GS_FLAG(HWROV);
	GS_FLAG(HWROVLogging);
	GS_FLAG(HWROVBarriersVK);
	GS_NARROW(accurate_blending_unit);
	GS_NARROW(filter);
	GS_NARROW(texture_preloading);
	GS_NARROW(GSDumpCompression);
	GS_NARROW(HWDownloadMode);
	GS_NARROW(CASMode);
	GS_NARROW(CASSharpness);
	GS_NARROW(dithering_ps2);
	GS_NARROW(MaxAnisotropy);
	GS_NARROW(extrathreads);
	GS_NARROW(extrathreads_height);
	GS_NARROW(TVShader);
	GS_NARROW(UserHacks_SkipDraw_Start);
	GS_NARROW(UserHacks_SkipDraw_End);
	// Keeps the end from falling below the start. With a start of 5 and an end of 2, the end
	// becomes 5; with 2 and 5, both stay. The test has to follow both entries, or it would compare
	// against a value from before this sync.
	if (UserHacks_SkipDraw_End < UserHacks_SkipDraw_Start)
		UserHacks_SkipDraw_End = UserHacks_SkipDraw_Start;
	GS_NARROW(UserHacks_HalfPixelOffset);
	GS_NARROW(UserHacks_round_sprite_offset);
	GS_NARROW(UserHacks_native_scaling);
	GS_NARROW(UserHacks_TCOffsetX);
	GS_NARROW(UserHacks_TCOffsetY);
	GS_NARROW(UserHacks_CPUSpriteRenderBW);
	GS_NARROW(UserHacks_CPUSpriteRenderLevel);
	GS_NARROW(UserHacks_CPUCLUTRender);
	GS_NARROW(UserHacks_GPUTargetCLUTMode);
	GS_NARROW(TriFilter);
	GS_NARROW(OverrideTextureBarriers);
	GS_NARROW(DepthFeedbackMode);
	GS_NARROW(ShadeBoost_Brightness);
	GS_NARROW(ShadeBoost_Contrast);
	GS_NARROW(ShadeBoost_Saturation);
	GS_NARROW(ShadeBoost_Gamma);
	GS_NARROW(ExclusiveFullscreenControl);
	GS_NARROW(png_compression_level);
	GS_NARROW(SaveDrawStart);
	GS_NARROW(SaveDrawCount);
	GS_NARROW(SaveDrawBy);
	GS_NARROW(SaveFrameStart);
	GS_NARROW(SaveFrameCount);
	GS_NARROW(SaveFrameBy);
	GS_NARROW(DumpReplayLoopCount);
	GS_NARROW(DumpReplayFrameStart);
	GS_NARROW(DumpReplayFrameEnd);
	GS_NARROW(SavedMetricsCaptureSeconds);
	GS_TEXT(CaptureContainer);
	GS_TEXT(VideoCaptureCodec);
	GS_TEXT(VideoCaptureFormat);
	GS_TEXT(VideoCaptureParameters);
	GS_TEXT(AudioCaptureCodec);
	GS_TEXT(AudioCaptureParameters);
	GS_NARROW(VideoCaptureBitrate);
	GS_NARROW(VideoCaptureWidth);
	GS_NARROW(VideoCaptureHeight);
	GS_NARROW(AudioCaptureBitrate);
	GS_TEXT(Adapter);
	GS_TEXT(HWDumpDirectory);
	// Rooting comes after the entry is synced, so the wrapper receives the folder as the member
	// held it, while the rest of the program sees the rooted path. A folder "dumps" becomes
	// "dumps" under the data root.
	RootDumpDirectory(HWDumpDirectory);
	GS_TEXT(SWDumpDirectory);
	RootDumpDirectory(SWDumpDirectory);

#undef GS_FLAG
#undef GS_INT
#undef GS_FLOAT
#undef GS_TEXT
#undef GS_NARROW
#undef GS_NAME

	// One missing folder is enough to turn dumping off, even if the other is set. Only the member
	// changes, after its own entry was handled, so this pass does not give the wrapper the cleared
	// flag.
	if (DumpGSData && (HWDumpDirectory.empty() || SWDumpDirectory.empty()))
	{
		Logging::InfoErrorPrintf("Draw dumping is enabled but directory is unconfigured, please set one.");
		DumpGSData = false;
	}
}

// Compares all the values that SyncWithSettings reads outside the flags, plus three hook members
// that it does not read. Floats are compared exactly, with no tolerance. Folders are compared as
// text, so a relative path differs from its rooted form even when both lead to the same place. A
// new non-flag member has to be added here, or a change to it goes unnoticed.
bool OlvixConfig::GraphicsOptions::operator==(const GraphicsOptions& other) const
{
	// Flags are not listed by name; they are compared a whole word at a time, so a flag takes part
	// only through its place in these two words.
	return FlagWords[0] == other.FlagWords[0] && FlagWords[1] == other.FlagWords[1] &&
		   VsyncQueueSize == other.VsyncQueueSize && FramerateNTSC == other.FramerateNTSC &&
		   FrameratePAL == other.FrameratePAL && AspectRatio == other.AspectRatio &&
		   FMVAspectRatioSwitch == other.FMVAspectRatioSwitch && deinterlace_mode == other.deinterlace_mode &&
		   linear_present_mode == other.linear_present_mode && StretchY == other.StretchY &&
		   CropLeft == other.CropLeft && CropTop == other.CropTop && CropRight == other.CropRight &&
		   CropBottom == other.CropBottom && OsdScale == other.OsdScale && OsdMargin == other.OsdMargin &&
		   OsdFontPath == other.OsdFontPath && OsdMessagesPos == other.OsdMessagesPos &&
		   OsdPerformancePos == other.OsdPerformancePos && Renderer == other.Renderer &&
		   upscale_multiplier == other.upscale_multiplier && accurate_blending_unit == other.accurate_blending_unit &&
		   filter == other.filter && texture_preloading == other.texture_preloading &&
		   GSDumpCompression == other.GSDumpCompression && HWDownloadMode == other.HWDownloadMode &&
		   CASMode == other.CASMode && dithering_ps2 == other.dithering_ps2 && MaxAnisotropy == other.MaxAnisotropy &&
		   TVShader == other.TVShader && SkipCountHook == other.SkipCountHook &&
		   BeforeDrawHook == other.BeforeDrawHook && MoveHandlerHook == other.MoveHandlerHook &&
		   UserHacks_SkipDraw_Start == other.UserHacks_SkipDraw_Start &&
		   UserHacks_SkipDraw_End == other.UserHacks_SkipDraw_End &&
		   UserHacks_AutoFlushLevel == other.UserHacks_AutoFlushLevel &&
		   UserHacks_HalfPixelOffset == other.UserHacks_HalfPixelOffset &&
		   UserHacks_round_sprite_offset == other.UserHacks_round_sprite_offset &&
		   UserHacks_native_scaling == other.UserHacks_native_scaling &&
		   UserHacks_TCOffsetX == other.UserHacks_TCOffsetX && UserHacks_TCOffsetY == other.UserHacks_TCOffsetY &&
		   UserHacks_CPUSpriteRenderBW == other.UserHacks_CPUSpriteRenderBW &&
		   UserHacks_CPUSpriteRenderLevel == other.UserHacks_CPUSpriteRenderLevel &&
		   UserHacks_CPUCLUTRender == other.UserHacks_CPUCLUTRender &&
		   UserHacks_GPUTargetCLUTMode == other.UserHacks_GPUTargetCLUTMode &&
		   UserHacks_TextureInsideRt == other.UserHacks_TextureInsideRt &&
		   UserHacks_Limit24BitDepth == other.UserHacks_Limit24BitDepth &&
		   UserHacks_BilinearHack == other.UserHacks_BilinearHack && TriFilter == other.TriFilter &&
		   OverrideTextureBarriers == other.OverrideTextureBarriers && DepthFeedbackMode == other.DepthFeedbackMode &&
		   CASSharpness == other.CASSharpness && ShadeBoost_Brightness == other.ShadeBoost_Brightness &&
		   ShadeBoost_Contrast == other.ShadeBoost_Contrast && ShadeBoost_Saturation == other.ShadeBoost_Saturation &&
		   ShadeBoost_Gamma == other.ShadeBoost_Gamma && png_compression_level == other.png_compression_level &&
		   extrathreads == other.extrathreads && extrathreads_height == other.extrathreads_height &&
		   SaveDrawStart == other.SaveDrawStart && SaveDrawCount == other.SaveDrawCount &&
		   SaveDrawBy == other.SaveDrawBy && SaveFrameStart == other.SaveFrameStart &&
		   SaveFrameCount == other.SaveFrameCount && SaveFrameBy == other.SaveFrameBy &&
		   DumpReplayLoopCount == other.DumpReplayLoopCount && DumpReplayFrameStart == other.DumpReplayFrameStart &&
		   DumpReplayFrameEnd == other.DumpReplayFrameEnd &&
		   SavedMetricsCaptureSeconds == other.SavedMetricsCaptureSeconds &&
		   ExclusiveFullscreenControl == other.ExclusiveFullscreenControl && ScreenshotSize == other.ScreenshotSize &&
		   ScreenshotFormat == other.ScreenshotFormat && ScreenshotQuality == other.ScreenshotQuality &&
		   CaptureContainer == other.CaptureContainer && VideoCaptureCodec == other.VideoCaptureCodec &&
		   VideoCaptureFormat == other.VideoCaptureFormat && VideoCaptureParameters == other.VideoCaptureParameters &&
		   AudioCaptureCodec == other.AudioCaptureCodec && AudioCaptureParameters == other.AudioCaptureParameters &&
		   VideoCaptureBitrate == other.VideoCaptureBitrate && VideoCaptureWidth == other.VideoCaptureWidth &&
		   VideoCaptureHeight == other.VideoCaptureHeight && AudioCaptureBitrate == other.AudioCaptureBitrate &&
		   Adapter == other.Adapter && HWDumpDirectory == other.HWDumpDirectory &&
		   SWDumpDirectory == other.SWDumpDirectory;
}

// Checks a much smaller set than operator==, so two objects can differ and still pass. A change to
// upscale_multiplier alone returns true here, while a change to Renderer or Adapter returns false.
bool OlvixConfig::GraphicsOptions::SameReopenSettings(const GraphicsOptions& other) const
{
	return Renderer == other.Renderer && Adapter == other.Adapter && UseDebugDevice == other.UseDebugDevice &&
		   UseBlitSwapChain == other.UseBlitSwapChain && DisableShaderCache == other.DisableShaderCache &&
		   DisableFramebufferFetch == other.DisableFramebufferFetch &&
		   DisableVertexShaderExpand == other.DisableVertexShaderExpand && HWAA1 == other.HWAA1 &&
		   OverrideTextureBarriers == other.OverrideTextureBarriers && DepthFeedbackMode == other.DepthFeedbackMode &&
		   ExclusiveFullscreenControl == other.ExclusiveFullscreenControl;
}

// With UserHacks on, everything is kept. With it off, all the UserHacks_ members that
// SyncWithSettings reads go back to false or 0, so a new one needs a reset line here to keep that
// true. The hook members compared in operator== are left alone.
void OlvixConfig::GraphicsOptions::ClearUserHacksUnlessManual()
{
	if (UserHacks)
		return;

	// This and the next flag lack the UserHacks_ prefix but are reset under the same condition.
	paltex = false;
	preload_frame_with_gs_data = false;
	UserHacks_align_sprite_X = false;
	UserHacks_CPU_FB_Conversion = false;
	UserHacks_ReadTCOnClose = false;
	UserHacks_DisableDepthSupport = false;
	UserHacks_DisablePartialInvalidation = false;
	UserHacks_Disable_Safe_Features = false;
	UserHacks_DisableRenderFixes = false;
	UserHacks_merge_pp_sprite = false;
	UserHacks_ForceEvenSpritePosition = false;
	UserHacks_NativePaletteDraw = false;
	UserHacks_EstimateTextureRegion = false;
	UserHacks_DrawBuffering = false;
	UserHacks_RewriteLargeSTCoords = false;
	UserHacks_TargetPageRearranging = false;
	UserHacks_AutoFlushLevel = 0;
	UserHacks_HalfPixelOffset = 0;
	UserHacks_round_sprite_offset = 0;
	UserHacks_native_scaling = 0;
	UserHacks_TextureInsideRt = 0;
	UserHacks_Limit24BitDepth = 0;
	UserHacks_BilinearHack = 0;
	UserHacks_SkipDraw_Start = 0;
	UserHacks_SkipDraw_End = 0;
	UserHacks_TCOffsetX = 0;
	UserHacks_TCOffsetY = 0;
	UserHacks_CPUSpriteRenderBW = 0;
	UserHacks_CPUSpriteRenderLevel = 0;
	UserHacks_CPUCLUTRender = 0;
	UserHacks_GPUTargetCLUTMode = 0;
}

// Does not look at UserHacks, so manually chosen values are cleared too. A multiplier of 1.0 or
// 0.5 clears them and 2.0 keeps them. It can run before or after ClearUserHacksUnlessManual with
// the same result, as both only reset members and neither writes the values the other tests.
void OlvixConfig::GraphicsOptions::ClearUpscaleHacksAtNativeScale()
{
	// Written so that a NaN multiplier counts as native scale.
	if (upscale_multiplier > 1.0f)
		return;

	UserHacks_align_sprite_X = false;
	UserHacks_merge_pp_sprite = false;
	UserHacks_ForceEvenSpritePosition = false;
	UserHacks_NativePaletteDraw = false;
	UserHacks_BilinearHack = 0;
	UserHacks_HalfPixelOffset = 0;
	UserHacks_round_sprite_offset = 0;
	UserHacks_native_scaling = 0;
	UserHacks_TCOffsetX = 0;
	UserHacks_TCOffsetY = 0;
}

// Works by exclusion, so Auto counts as hardware although no concrete renderer has been picked
// yet.
bool OlvixConfig::GraphicsOptions::RendererIsHardware() const
{
	return Renderer != GSRendererType::Null && Renderer != GSRendererType::SW;
}

// The whole object is passed on, so the rule for the limits lives in DumpRange and not here.
bool OlvixConfig::GraphicsOptions::InDumpRange(std::int64_t draw, std::int64_t frame) const
{
	return DumpRange::Contains(*this, draw, frame);
}

// Returns string literals, so the caller owns nothing and the pointer stays valid for the whole
// run.
const char* RendererTypeName(GSRendererType type)
{
	switch (type)
	{
		case GSRendererType::Auto: return "Auto";
		case GSRendererType::DX11: return "Direct3D 11";
		case GSRendererType::Null: return "Null";
		case GSRendererType::OpenGL: return "OpenGL";
		case GSRendererType::SW: return "Software";
		case GSRendererType::VK: return "Vulkan";
		case GSRendererType::DX12: return "Direct3D 12";
		case GSRendererType::Metal: return "Metal";
	}
	// Reached when the value matches none of the cases, which a number cast to the enum can do.
	// The empty string means callers never get a null pointer.
	return "";
}

// Turns a three-way integer into an optional: -1 gives no value, 0 gives false, and 1 or 2 gives
// true. Callers must test for a value first, because an optional holding false is not the same as
// an empty one.
std::optional<bool> OptionalBoolFromInt(int value)
{
	if (value < 0)
		return std::nullopt;
	return value != 0;
}
