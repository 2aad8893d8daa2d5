/*
 * Copies the graphics settings the GS state needs into one plain object and answers dump range
 * questions from that copy. Later edits to the source settings do not show here until
 * FromGraphicsOptions runs again.
 */
#include "core/GS/State/GSStateOptions.h"

#include "core/Config/DumpRange.h"

bool GSStateOptions::InDumpRange(int64_t draw, int64_t frame) const
{
	// The whole object is passed, so the test sees the draw and frame ranges copied at the last
	// conversion.
	return DumpRange::Contains(*this, draw, frame);
}

GSStateOptions GSStateOptions::FromGraphicsOptions(const OlvixConfig::GraphicsOptions& o, bool softwareRenderer)
{
	// Starts from the member defaults, so a member added to the struct without a line here keeps
	// its default whatever the settings say.
	GSStateOptions s;
	s.softwareRenderer = softwareRenderer;
	s.mipmap = softwareRenderer ? o.mipmap : o.hw_mipmap;
	s.filter = o.filter;
	s.autoflush_sw = o.autoflush_sw;
	s.UserHacks_AutoFlushLevel = o.UserHacks_AutoFlushLevel;
	s.UserHacks_ForceEvenSpritePosition = o.UserHacks_ForceEvenSpritePosition;
	s.UserHacks_DrawBuffering = o.UserHacks_DrawBuffering;
	s.UserHacks_Limit24BitDepth = o.UserHacks_Limit24BitDepth;
	s.upscale_multiplier = o.upscale_multiplier;
	s.UserHacks_GPUTargetCLUTMode = o.UserHacks_GPUTargetCLUTMode;
	s.UserHacks_ReadTCOnClose = o.UserHacks_ReadTCOnClose;
	s.UseDebugBlend = o.UseDebugBlend;
	s.pcrtc_offsets = o.pcrtc_offsets;
	s.pcrtc_overscan = o.pcrtc_overscan;
	s.pcrtc_antiblur = o.pcrtc_antiblur;
	s.deinterlace_mode = o.deinterlace_mode;
	s.HWDumpDirectory = o.HWDumpDirectory;
	s.SWDumpDirectory = o.SWDumpDirectory;
	s.DumpGSData = o.DumpGSData;
	s.SaveInfo = o.SaveInfo;
	s.SaveTransferImages = o.SaveTransferImages;
	s.SaveDrawStats = o.SaveDrawStats;
	s.SaveAlpha = o.SaveAlpha;
	s.png_compression_level = o.png_compression_level;
	s.SaveDrawStart = o.SaveDrawStart;
	s.SaveDrawCount = o.SaveDrawCount;
	s.SaveDrawBy = o.SaveDrawBy;
	s.SaveFrameStart = o.SaveFrameStart;
	s.SaveFrameCount = o.SaveFrameCount;
	s.SaveFrameBy = o.SaveFrameBy;
	return s;
}
