/*
 * Builds the sample configuration that settings tests save and load, and compares two
 * configurations member by member. ChangedConfig starts from the defaults and moves values away
 * from them while staying inside the ranges that loading enforces, so a saved copy should come
 * back the same. SameWalkedMembers compares such a pair one section after another and stops at the
 * first mismatch, which Differs turns into a failed assertion naming the section. The two have to
 * grow together: a member set in the first but not compared in the second can be lost in a round
 * trip without a test noticing.
 */
#include "ConfigFixtures.h"

namespace kvex::test
{
	// Begins with a default-constructed configuration, so a member not assigned here keeps its
	// default and cannot show whether it was stored. The members behind the runtime flag of
	// SameWalkedMembers are left that way. A new member with a settings key needs a line here,
	// with a value that differs from its default and that a load does not clamp.
	OlvixConfig ChangedConfig()
	{
		OlvixConfig c;
		// Flips each of the low 22 switches against its default, so those that start on are tested
		// as well as those that start off. The mask keeps the complement from also turning on the
		// bits above them.
		c.CoreFlags = ~c.CoreFlags & 0x3FFFFF;

		c.Cpu.ExtraMemory = true;
		c.Cpu.Recompiler.Bits = ~c.Cpu.Recompiler.Bits & 0x3FFFF;
		// Only the denormal and rounding bits are stored; flush to zero stays on.
		c.Cpu.FpuControlWord = 0xBF80;
		// On top of the base 0x9F80, bit 0x40 is the denormal switch and 0x6000 holds the rounding
		// mode: 0xDF80 is mode 2 without the denormal bit, 0x9FC0 is mode 0 with it. The four
		// words differ from one another, so two units with exchanged keys would not compare equal.
		c.Cpu.FpuDivControlWord = 0xDF80;
		c.Cpu.Vu0ControlWord = 0x9FC0;
		c.Cpu.Vu1ControlWord = 0xDFC0;

		OlvixConfig::GraphicsOptions& gs = c.GS;
		// The first word is flipped whole, the second only in its low 29 bits, since the mask is
		// 0x1FFFFFFF.
		gs.FlagWords[0] = ~gs.FlagWords[0];
		gs.FlagWords[1] = ~gs.FlagWords[1] & ((std::uint64_t{1} << 29) - 1);
		gs.VsyncQueueSize = 5;
		gs.FramerateNTSC = 60.0f;
		// The fractions in this function, such as 49.5 here and 4.25 below, are exact in binary,
		// so the comparison after a round trip can ask for equality instead of closeness.
		gs.FrameratePAL = 49.5f;
		gs.AspectRatio = 3;
		gs.FMVAspectRatioSwitch = 4;
		gs.deinterlace_mode = 9;
		gs.linear_present_mode = 2;
		gs.StretchY = 87.5f;
		// Four different values, so that a side stored under another side's key is caught.
		gs.CropLeft = 1;
		gs.CropTop = 2;
		gs.CropRight = 3;
		gs.CropBottom = 4;
		gs.OsdScale = 150.0f;
		gs.OsdMargin = 4.25f;
		gs.OsdFontPath = "/fonts/osd.ttf";
		gs.OsdMessagesPos = 9;
		gs.OsdPerformancePos = 5;
		gs.Renderer = GSRendererType::VK;
		gs.upscale_multiplier = 3.0f;
		gs.accurate_blending_unit = 4;
		gs.filter = 3;
		gs.texture_preloading = 1;
		gs.GSDumpCompression = 1;
		gs.HWDownloadMode = 3;
		gs.CASMode = 2;
		gs.dithering_ps2 = 3;
		gs.MaxAnisotropy = 16;
		gs.TVShader = 7;
		gs.UserHacks_SkipDraw_Start = 2;
		gs.UserHacks_SkipDraw_End = 6;
		gs.UserHacks_AutoFlushLevel = 2;
		gs.UserHacks_HalfPixelOffset = 5;
		gs.UserHacks_round_sprite_offset = -2;
		gs.UserHacks_native_scaling = 4;
		// Opposite signs make sure that a negative offset survives being stored and that X and Y
		// cannot be exchanged unnoticed.
		gs.UserHacks_TCOffsetX = -300;
		gs.UserHacks_TCOffsetY = 300;
		gs.UserHacks_CPUSpriteRenderBW = 10;
		gs.UserHacks_CPUSpriteRenderLevel = 2;
		gs.UserHacks_CPUCLUTRender = 2;
		gs.UserHacks_GPUTargetCLUTMode = 2;
		gs.UserHacks_TextureInsideRt = 2;
		gs.UserHacks_Limit24BitDepth = 2;
		gs.UserHacks_BilinearHack = 2;
		gs.TriFilter = 2;
		gs.OverrideTextureBarriers = 1;
		gs.DepthFeedbackMode = 3;
		gs.CASSharpness = 90;
		gs.ShadeBoost_Brightness = 10;
		gs.ShadeBoost_Contrast = 20;
		gs.ShadeBoost_Saturation = 30;
		gs.ShadeBoost_Gamma = 40;
		gs.png_compression_level = 9;
		gs.extrathreads = 65535;
		gs.extrathreads_height = 300;
		gs.SaveDrawStart = 100;
		gs.SaveDrawCount = 7;
		gs.SaveDrawBy = 2;
		gs.SaveFrameStart = 3;
		gs.SaveFrameCount = 8;
		gs.SaveFrameBy = 4;
		gs.DumpReplayLoopCount = 2;
		gs.DumpReplayFrameStart = 5;
		gs.DumpReplayFrameEnd = 50;
		gs.SavedMetricsCaptureSeconds = 30;
		gs.ExclusiveFullscreenControl = 0;
		gs.ScreenshotSize = 2;
		gs.ScreenshotFormat = 2;
		gs.ScreenshotQuality = 45;
		gs.CaptureContainer = "mkv";
		gs.VideoCaptureCodec = "libx264";
		gs.VideoCaptureFormat = "yuv420p";
		gs.VideoCaptureParameters = "crf=20";
		gs.AudioCaptureCodec = "aac";
		gs.AudioCaptureParameters = "profile=aac_low";
		gs.VideoCaptureBitrate = 12000;
		gs.VideoCaptureWidth = 1920;
		gs.VideoCaptureHeight = 1080;
		gs.AudioCaptureBitrate = 320;
		gs.Adapter = "llvmpipe (LLVM 15.0.6, 256 bits)";
		gs.HWDumpDirectory = "/dumps/hw";
		gs.SWDumpDirectory = "/dumps/sw";

		c.Speedhacks.Bits = ~c.Speedhacks.Bits & 0x3F;
		// Both cycle values lie within the limits applied on every walk, up to 3 for each and down
		// to -3 for the rate. A rate of -9 would be changed to -3 in the source object itself
		// while it is being saved.
		c.Speedhacks.EECycleRate = -2;
		c.Speedhacks.EECycleSkip = 3;
		// Identifier n is bit n, so this turns on the odd identifiers from 1 to 17 and leaves the
		// even ones off. Neighbouring fixes differ, which exposes a key bound to the flag next to
		// its own.
		c.Gamefixes.Bits = 0x2AAAA;
		c.Profiler.Bits = ~c.Profiler.Bits & 0x1F;

		OlvixConfig::DebugAnalysisOptions& dbg = c.DebuggerAnalysis;
		dbg.RunCondition = 2;
		dbg.GenerateSymbolsForIRXExports = false;
		dbg.AutomaticallySelectSymbolsToClear = false;
		// The two entries carry opposite flags and different names, so a comparison by index also
		// notices a changed order.
		dbg.SymbolSources = {{"game.elf", true}, {"irx", false}};
		dbg.ImportSymbolsFromELF = false;
		dbg.DemangleSymbols = false;
		dbg.DemangleParameters = false;
		// The second entry leaves its last two texts empty, to show that blank fields come back
		// blank and do not shift the others.
		dbg.ExtraSymbolFiles = {{"/sym/a.sym", "0x100000", "always"}, {"/sym/b.map", "", ""}};
		dbg.FunctionScanMode = 1;
		dbg.CustomFunctionScanRange = true;
		dbg.FunctionScanStartAddress = "0x200000";
		dbg.FunctionScanEndAddress = "0x300000";
		dbg.GenerateFunctionHashes = false;

		c.EmulationSpeed.SyncToHostRefreshRate = true;
		c.EmulationSpeed.UseVSyncForTiming = true;
		c.EmulationSpeed.NominalScalar = 1.25f;
		c.EmulationSpeed.TurboScalar = 4.0f;
		c.EmulationSpeed.SlomoScalar = 0.25f;
		c.SavestateCompressionType = 1;
		c.SavestateCompressionRatio = 3;

		OlvixConfig::SPU2Options& spu = c.SPU2;
		// A load clears all debug switches while Global_Enable is off, so a pattern without that
		// switch would come back as zero.
		spu.DebugBits = 0x1FFF;
		spu.StandardVolume = 80;
		spu.FastForwardVolume = 25;
		spu.OutputMuted = true;
		spu.Backend = AudioBackend::SDL;
		spu.SyncMode = SPU2SyncMode::Disabled;
		spu.StreamParameters.ExpansionMode = AudioExpansionMode::Surround71;
		spu.StreamParameters.OutputLatencyMinimal = true;
		spu.StreamParameters.BufferMS = 120;
		spu.StreamParameters.OutputLatencyMS = 40;
		spu.StreamParameters.StretchSequenceLengthMS = 50;
		spu.StreamParameters.StretchSeekWindowMS = 15;
		spu.StreamParameters.StretchOverlapMS = 8;
		spu.StreamParameters.StretchUseQuickSeek = true;
		spu.StreamParameters.StretchUseAAFilter = true;
		spu.StreamParameters.ExpandCircularWrap = 180.0f;
		spu.StreamParameters.ExpandShift = -0.5f;
		spu.StreamParameters.ExpandDepth = 2.0f;
		spu.StreamParameters.ExpandFocus = 0.5f;
		spu.StreamParameters.ExpandCenterImage = 0.75f;
		spu.StreamParameters.ExpandFrontSeparation = 3.0f;
		spu.StreamParameters.ExpandRearSeparation = 4.0f;
		spu.StreamParameters.ExpandBlockSize = 1024;
		spu.StreamParameters.ExpandLowCutoff = 20;
		spu.StreamParameters.ExpandHighCutoff = 80;
		spu.DriverName = "pulse";
		spu.DeviceName = "Built-in Audio";

		OlvixConfig::NetworkDiskOptions& dev9 = c.DEV9;
		dev9.EthEnable = true;
		dev9.EthApi = 4;
		dev9.EthDevice = "eth0";
		dev9.EthLogDHCP = true;
		dev9.EthLogDNS = true;
		dev9.InterceptDHCP = true;
		// The five addresses are all different, so one that is read into another's place is
		// caught.
		dev9.PS2IP = {192, 168, 1, 20};
		dev9.Mask = {255, 255, 255, 0};
		dev9.Gateway = {192, 168, 1, 1};
		dev9.DNS1 = {1, 1, 1, 1};
		dev9.DNS2 = {8, 8, 4, 4};
		dev9.AutoMask = false;
		dev9.AutoGateway = false;
		dev9.ModeDNS1 = 0;
		dev9.ModeDNS2 = 2;
		dev9.EthHosts = {{"game.example", "Game server", {10, 0, 0, 1}, true}, {"other.example", "", {0, 0, 0, 0}, false}};
		dev9.HddEnable = true;
		dev9.HddFile = "/hdd/disk.raw";

		// No USB device type is registered, so a port can only hold no device.
		c.Pad.ControllerTypes = {0, 2, 3, 4, 5, 1, 1, 0};
		c.Pad.MultitapPort1 = true;
		c.Pad.MultitapPort2 = true;

		c.Trace.Enabled = true;
		// Alternating bits again: 0x55555 is the even bits from 0 to 18 and 0x0AAA the odd bits
		// from 1 to 11.
		c.Trace.EE.Bits = 0x55555;
		c.Trace.IOP.Bits = 0x0AAA;
		c.Trace.MISC.Bits = 1;

		c.BiosFilename = "scph39001.bin";

		OlvixConfig::AchievementModeOptions& ach = c.Achievements;
		ach.Bits = ~ach.Bits & 0x1FFF;
		// Durations are clamped to 3 through 30 when loading. 7 lies inside and 30 is the limit
		// itself, so both must come back unchanged.
		ach.NotificationsDuration = 7;
		ach.LeaderboardsDuration = 30;
		ach.OverlayPosition = 2;
		ach.NotificationPosition = 6;
		ach.InfoSoundName = "/snd/info.wav";
		ach.UnlockSoundName = "/snd/unlock.wav";
		ach.LBSubmitSoundName = "/snd/lb.wav";

		// The slot number in the name keeps the slots distinguishable, and inverting Enabled works
		// whichever default a slot has.
		for (std::size_t slot = 0; slot < c.Mcd.size(); slot++)
		{
			c.Mcd[slot].Filename = "card" + std::to_string(slot) + ".ps2";
			c.Mcd[slot].Enabled = !c.Mcd[slot].Enabled;
		}

		c.GzipIsoIndexTemplate = "$(f).idx";
		c.PINESlot = 28100;
		c.RtcYear = 24;
		c.RtcMonth = 12;
		c.RtcDay = 31;
		c.RtcHour = 23;
		c.RtcMinute = 59;
		c.RtcSecond = 58;
		c.BlockDumpSaveDirectory = "/dumps/blocks";
		return c;
	}

	namespace
	{
		// The caller passes the section's name, which becomes the failure text: "GS options" gives
		// "GS options differs".
		testing::AssertionResult Differs(const char* what)
		{
			return testing::AssertionFailure() << what << " differs";
		}
	} // namespace

	// Returns at the first difference, so a failure names one section even when several are wrong.
	// Where a type's own comparison leaves members out, those members are compared beside it.
	testing::AssertionResult SameWalkedMembers(const OlvixConfig& a, const OlvixConfig& b, bool runtime)
	{
		if (a.CoreFlags != b.CoreFlags)
			return Differs("core switches");
		// SameProcessorSettings ignores ExtraMemory, so Bits is compared as well.
		if (a.Cpu.Bits != b.Cpu.Bits || !a.Cpu.SameProcessorSettings(b.Cpu))
			return Differs("processor options");
		if (!(a.GS == b.GS))
			return Differs("GS options");
		if (!OlvixConfig::ProcessorOptions::SameSpeedupWords(a.Speedhacks, b.Speedhacks))
			return Differs("speed hacks");
		if (a.Gamefixes.Bits != b.Gamefixes.Bits)
			return Differs("game fixes");
		if (a.Profiler.Bits != b.Profiler.Bits)
			return Differs("profiler switches");

		const auto& da = a.DebuggerAnalysis;
		const auto& db = b.DebuggerAnalysis;
		if (da.RunCondition != db.RunCondition || da.GenerateSymbolsForIRXExports != db.GenerateSymbolsForIRXExports ||
			da.AutomaticallySelectSymbolsToClear != db.AutomaticallySelectSymbolsToClear ||
			da.ImportSymbolsFromELF != db.ImportSymbolsFromELF || da.DemangleSymbols != db.DemangleSymbols ||
			da.DemangleParameters != db.DemangleParameters || da.FunctionScanMode != db.FunctionScanMode ||
			da.CustomFunctionScanRange != db.CustomFunctionScanRange ||
			da.FunctionScanStartAddress != db.FunctionScanStartAddress ||
			da.FunctionScanEndAddress != db.FunctionScanEndAddress || da.GenerateFunctionHashes != db.GenerateFunctionHashes)
			return Differs("debugger analysis");
		// Has to come before the loops: they run to the length of a's lists and index b's lists
		// with the same number.
		if (da.SymbolSources.size() != db.SymbolSources.size() || da.ExtraSymbolFiles.size() != db.ExtraSymbolFiles.size())
			return Differs("debugger list lengths");
		for (std::size_t i = 0; i < da.SymbolSources.size(); i++)
		{
			if (da.SymbolSources[i].Name != db.SymbolSources[i].Name ||
				da.SymbolSources[i].ClearDuringAnalysis != db.SymbolSources[i].ClearDuringAnalysis)
				return Differs("debugger symbol sources");
		}
		for (std::size_t i = 0; i < da.ExtraSymbolFiles.size(); i++)
		{
			if (da.ExtraSymbolFiles[i].Path != db.ExtraSymbolFiles[i].Path ||
				da.ExtraSymbolFiles[i].BaseAddress != db.ExtraSymbolFiles[i].BaseAddress ||
				da.ExtraSymbolFiles[i].Condition != db.ExtraSymbolFiles[i].Condition)
				return Differs("debugger symbol files");
		}

		if (!(a.EmulationSpeed == b.EmulationSpeed))
			return Differs("emulation speed");
		if (a.SavestateCompressionType != b.SavestateCompressionType || a.SavestateCompressionRatio != b.SavestateCompressionRatio)
			return Differs("save-state compression");

		const auto& sa = a.SPU2;
		const auto& sb = b.SPU2;
		if (sa.DebugBits != sb.DebugBits || sa.StandardVolume != sb.StandardVolume ||
			sa.FastForwardVolume != sb.FastForwardVolume || sa.OutputMuted != sb.OutputMuted ||
			sa.Backend != sb.Backend || sa.SyncMode != sb.SyncMode || !(sa.StreamParameters == sb.StreamParameters) ||
			sa.DriverName != sb.DriverName || sa.DeviceName != sb.DeviceName)
			return Differs("SPU2 options");
		if (!(a.DEV9 == b.DEV9))
			return Differs("DEV9 options");

		for (std::size_t port = 0; port < a.USB.size(); port++)
		{
			if (!SamePortPair(a.USB[port], b.USB[port]))
				return Differs("USB ports");
		}
		if (a.Pad.ControllerTypes != b.Pad.ControllerTypes || a.Pad.MultitapPort1 != b.Pad.MultitapPort1 ||
			a.Pad.MultitapPort2 != b.Pad.MultitapPort2)
			return Differs("controller ports");

		if (a.Trace.Enabled != b.Trace.Enabled || a.Trace.EE.Bits != b.Trace.EE.Bits ||
			a.Trace.IOP.Bits != b.Trace.IOP.Bits || a.Trace.MISC.Bits != b.Trace.MISC.Bits)
			return Differs("trace options");
		if (a.BiosFilename != b.BiosFilename)
			return Differs("BIOS file name");
		// The inequality operator of the achievements options ignores the sound names, so the
		// three names are compared separately.
		if (a.Achievements != b.Achievements || a.Achievements.InfoSoundName != b.Achievements.InfoSoundName ||
			a.Achievements.UnlockSoundName != b.Achievements.UnlockSoundName ||
			a.Achievements.LBSubmitSoundName != b.Achievements.LBSubmitSoundName)
			return Differs("achievements options");

		for (std::size_t slot = 0; slot < a.Mcd.size(); slot++)
		{
			if (a.Mcd[slot].Filename != b.Mcd[slot].Filename || a.Mcd[slot].Enabled != b.Mcd[slot].Enabled)
				return Differs("memory-card slots");
		}

		if (a.GzipIsoIndexTemplate != b.GzipIsoIndexTemplate || a.PINESlot != b.PINESlot || a.RtcYear != b.RtcYear ||
			a.RtcMonth != b.RtcMonth || a.RtcDay != b.RtcDay || a.RtcHour != b.RtcHour || a.RtcMinute != b.RtcMinute ||
			a.RtcSecond != b.RtcSecond || a.BlockDumpSaveDirectory != b.BlockDumpSaveDirectory)
			return Differs("core values");

		// A save and load does not carry these members across, so round-trip checks leave runtime
		// false. Set it when comparing whole copies.
		if (runtime)
		{
			for (std::size_t slot = 0; slot < a.Mcd.size(); slot++)
			{
				if (a.Mcd[slot].Type != b.Mcd[slot].Type)
					return Differs("memory-card types");
			}
			if (a.BiosExtensionModulePath != b.BiosExtensionModulePath || a.GameLaunchArguments != b.GameLaunchArguments ||
				a.ActiveAspectRatio != b.ActiveAspectRatio || a.PatchAspectRatio != b.PatchAspectRatio)
				return Differs("runtime members");
		}
		return testing::AssertionSuccess();
	}
} // namespace kvex::test
