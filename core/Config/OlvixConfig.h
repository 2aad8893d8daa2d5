#pragma once

#include "core/Audio/AudioStream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SettingsInterface;
class SettingsWrapper;

// Renderer numbers of the GS options; -1 lets the library choose.
enum class GSRendererType : std::int8_t
{
	Auto = -1,
	DX11 = 3,
	Null = 11,
	OpenGL = 12,
	SW = 13,
	VK = 14,
	DX12 = 15,
	Metal = 17,
};

// How the SPU2 keeps its output in step with the host's audio device.
enum class SPU2SyncMode : std::uint8_t
{
	Disabled = 0,
	TimeStretch = 1,
};

// The whole emulator configuration: one plain record of sections, held in the global
// CurrentConfig that every part of the core reads directly. Each section describes its keys once,
// as a walk over its members through a SettingsWrapper, which loads, saves or erases them; every
// entry passes the member's current value as its default, so a load leaves a member alone when
// its key is absent.
//
// Switches are packed one bit each into flag words. A flag block is a union of the named bits
// and the raw words, so that a whole block can be compared or copied at once; the raw words
// are zeroed before any bit is set, so bits without a name are always 0.
struct OlvixConfig
{
	// Options of the GS, the renderers, the on-screen display, dumps and capture (section
	// "EmuCore/GS"). The GS works on its own copy and compares copies to decide how much of the
	// renderer to reopen.
	struct GraphicsOptions
	{
		union
		{
			struct
			{
				bool VsyncEnable : 1;
				bool DisableMailboxPresentation : 1;
				bool ExtendedUpscalingMultipliers : 1;
				bool pcrtc_antiblur : 1;
				bool disable_interlace_offset : 1;
				bool pcrtc_offsets : 1;
				bool pcrtc_overscan : 1;
				bool IntegerScaling : 1;
				bool UseDebugDevice : 1;
				bool UseDebugBlend : 1;
				bool UseBlitSwapChain : 1;
				bool DisableShaderCache : 1;
				bool DisableFramebufferFetch : 1;
				bool DisableVertexShaderExpand : 1;
				bool SkipDuplicateFrames : 1;
				bool AdvancedFrameDisplay : 1;
				bool OsdShowSpeed : 1;
				bool OsdShowFPS : 1;
				bool OsdShowVPS : 1;
				bool OsdShowResolution : 1;
				bool OsdShowGSStats : 1;
				bool OsdShowCPU : 1;
				bool OsdShowGPU : 1;
				bool OsdShowGPUDebug : 1;
				bool OsdShowGPUStats : 1;
				bool OsdShowGPUShadersStats : 1;
				bool OsdShowIndicators : 1;
				bool OsdShowFrameTimes : 1;
				bool OsdShowHardwareInfo : 1;
				bool OsdShowVersion : 1;
				bool OsdShowSettings : 1;
				bool OsdshowPatches : 1;
				bool OsdShowInputs : 1;
				bool OsdShowVideoCapture : 1;
				bool OsdShowInputRec : 1;
				bool OsdShowTextureReplacements : 1;
				bool OsdBoldText : 1;
				bool HWSpinGPUForReadbacks : 1;
				bool HWSpinCPUForReadbacks : 1;
				bool paltex : 1;
				bool autoflush_sw : 1;
				bool preload_frame_with_gs_data : 1;
				bool mipmap : 1;
				bool hw_mipmap : 1;
				bool HWAccurateAlphaTest : 1;
				bool HWAA1 : 1;
				bool HWROV : 1;
				bool HWROVLogging : 1;
				bool HWROVBarriersVK : 1;
				bool UserHacks : 1;
				bool UserHacks_align_sprite_X : 1;
				bool UserHacks_CPU_FB_Conversion : 1;
				bool UserHacks_ReadTCOnClose : 1;
				bool UserHacks_DisableDepthSupport : 1;
				bool UserHacks_DisablePartialInvalidation : 1;
				bool UserHacks_Disable_Safe_Features : 1;
				bool UserHacks_DisableRenderFixes : 1;
				bool UserHacks_merge_pp_sprite : 1;
				bool UserHacks_ForceEvenSpritePosition : 1;
				bool UserHacks_NativePaletteDraw : 1;
				bool UserHacks_EstimateTextureRegion : 1;
				bool UserHacks_DrawBuffering : 1;
				bool UserHacks_RewriteLargeSTCoords : 1;
				bool UserHacks_TargetPageRearranging : 1;
				bool fxaa : 1;
				bool ShadeBoost : 1;
				bool DumpGSData : 1;
				bool SaveRT : 1;
				bool SaveFrame : 1;
				bool SaveTexture : 1;
				bool SaveDepth : 1;
				bool SaveAlpha : 1;
				bool SaveInfo : 1;
				bool SaveTransferImages : 1;
				bool SaveDrawStats : 1;
				bool SaveFrameStats : 1;
				bool SaveHWConfig : 1;
				bool DumpReplayUseFrameRange : 1;
				bool DumpReplaceableTextures : 1;
				bool DumpReplaceableMipmaps : 1;
				bool DumpTexturesWithFMVActive : 1;
				bool DumpDirectTextures : 1;
				bool DumpPaletteTextures : 1;
				bool LoadTextureReplacements : 1;
				bool LoadTextureReplacementsAsync : 1;
				bool PrecacheTextureReplacements : 1;
				bool EnableVideoCapture : 1;
				bool EnableVideoCaptureParameters : 1;
				bool VideoCaptureAutoResolution : 1;
				bool EnableAudioCapture : 1;
				bool EnableAudioCaptureParameters : 1;
				bool OrganizeScreenshotsByGame : 1;
				bool OrganizeVideoCaptureByGame : 1;
			};
			std::uint64_t FlagWords[2] = {};
		};

		std::int32_t VsyncQueueSize = 2;
		float FramerateNTSC = 59.94f;
		float FrameratePAL = 50.0f;

		// Indexes into AspectRatioNames and FMVAspectRatioSwitchNames.
		std::uint8_t AspectRatio = 1;
		std::uint8_t FMVAspectRatioSwitch = 0;
		std::uint8_t deinterlace_mode = 0;
		std::uint8_t linear_present_mode = 1;

		float StretchY = 100.0f;
		std::int32_t CropLeft = 0;
		std::int32_t CropTop = 0;
		std::int32_t CropRight = 0;
		std::int32_t CropBottom = 0;
		float OsdScale = 100.0f;
		float OsdMargin = 10.0f;
		std::string OsdFontPath;

		std::uint8_t OsdMessagesPos = 1;
		std::uint8_t OsdPerformancePos = 3;
		GSRendererType Renderer = GSRendererType::Auto;
		float upscale_multiplier = 1.0f;

		std::uint8_t accurate_blending_unit = 1;
		std::uint8_t filter = 2;
		std::uint8_t texture_preloading = 2;
		std::uint8_t GSDumpCompression = 2;
		std::uint8_t HWDownloadMode = 0;
		std::uint8_t CASMode = 0;
		std::uint8_t dithering_ps2 = 2;
		std::uint8_t MaxAnisotropy = 0;
		std::uint8_t TVShader = 0;

		// Per-game functions of the hardware renderer, chosen only by the game database's fixes
		// and never stored in the settings. NoHook selects none; so does any index past the end
		// of the renderer's table.
		static constexpr std::uint16_t NoHook = 0xFFFF;
		std::uint16_t SkipCountHook = NoHook;
		std::uint16_t BeforeDrawHook = NoHook;
		std::uint16_t MoveHandlerHook = NoHook;

		std::int32_t UserHacks_SkipDraw_Start = 0;
		std::int32_t UserHacks_SkipDraw_End = 0;
		std::uint8_t UserHacks_AutoFlushLevel = 0;
		std::uint8_t UserHacks_HalfPixelOffset = 0;
		std::int8_t UserHacks_round_sprite_offset = 0;
		std::uint8_t UserHacks_native_scaling = 0;
		std::int32_t UserHacks_TCOffsetX = 0;
		std::int32_t UserHacks_TCOffsetY = 0;
		std::uint8_t UserHacks_CPUSpriteRenderBW = 0;
		std::uint8_t UserHacks_CPUSpriteRenderLevel = 0;
		std::uint8_t UserHacks_CPUCLUTRender = 0;
		std::uint8_t UserHacks_GPUTargetCLUTMode = 0;
		std::uint8_t UserHacks_TextureInsideRt = 0;
		std::uint8_t UserHacks_Limit24BitDepth = 0;
		std::uint8_t UserHacks_BilinearHack = 0;

		// -1 lets the device decide.
		std::int8_t TriFilter = -1;
		std::int8_t OverrideTextureBarriers = -1;
		std::uint8_t DepthFeedbackMode = 1;
		std::uint8_t CASSharpness = 50;
		std::uint8_t ShadeBoost_Brightness = 50;
		std::uint8_t ShadeBoost_Contrast = 50;
		std::uint8_t ShadeBoost_Saturation = 50;
		std::uint8_t ShadeBoost_Gamma = 50;
		std::uint8_t png_compression_level = 1;
		std::uint16_t extrathreads = 2;
		std::uint16_t extrathreads_height = 4;

		// Which draws and frames the debug dumps take; a negative count means no limit.
		std::int32_t SaveDrawStart = 0;
		std::int32_t SaveDrawCount = 5000;
		std::int32_t SaveDrawBy = 1;
		std::int32_t SaveFrameStart = 0;
		std::int32_t SaveFrameCount = -1;
		std::int32_t SaveFrameBy = 1;
		std::int32_t DumpReplayLoopCount = 0;
		std::int32_t DumpReplayFrameStart = 0;
		std::int32_t DumpReplayFrameEnd = 0;
		std::int32_t SavedMetricsCaptureSeconds = 10;

		std::int8_t ExclusiveFullscreenControl = -1;
		std::uint8_t ScreenshotSize = 0;
		std::uint8_t ScreenshotFormat = 0;
		std::int32_t ScreenshotQuality = 90;

		std::string CaptureContainer = "mp4";
		std::string VideoCaptureCodec;
		std::string VideoCaptureFormat;
		std::string VideoCaptureParameters;
		std::string AudioCaptureCodec;
		std::string AudioCaptureParameters;
		std::int32_t VideoCaptureBitrate = 6000;
		std::int32_t VideoCaptureWidth = 640;
		std::int32_t VideoCaptureHeight = 480;
		std::int32_t AudioCaptureBitrate = 192;
		std::string Adapter;
		// Relative folders are taken under the data root when the options are walked.
		std::string HWDumpDirectory;
		std::string SWDumpDirectory;

		// Stored names of AspectRatio and FMVAspectRatioSwitch, ending with a null entry.
		static const char* const AspectRatioNames[];
		static const char* const FMVAspectRatioSwitchNames[];

		GraphicsOptions();

		// The walk over the keys of "EmuCore/GS". Whatever the wrapper does, it also raises
		// a skip-draw end below its start, roots relative dump folders and switches draw dumping
		// off when a dump folder is missing.
		void SyncWithSettings(SettingsWrapper& wrap);

		// Every member, the hooks included. Floats compare as numbers, so a NaN is never equal.
		bool operator==(const GraphicsOptions& other) const;
		// False when the renderer has to be rebuilt from scratch: a different renderer,
		// adapter or device feature.
		bool SameReopenSettings(const GraphicsOptions& other) const;

		// Without manual hacks allowed, every user hack goes back to 0 (the ROV logging and
		// barrier switches stay).
		void ClearUserHacksUnlessManual();
		// At native scale the hacks that only matter when upscaling are cleared.
		void ClearUpscaleHacksAtNativeScale();

		// False for the null and software renderers.
		bool RendererIsHardware() const;
		// Whether draw d of frame f is to be dumped.
		bool InDumpRange(std::int64_t draw, std::int64_t frame) const;
	};

	// The recompilers and their clamping modes (section "EmuCore/CPU/Recompiler").
	struct DynarecOptions
	{
		union
		{
			struct
			{
				bool EnableEE : 1;
				bool EnableIOP : 1;
				bool EnableVU0 : 1;
				bool EnableVU1 : 1;
				bool vu0Overflow : 1;
				bool vu0ExtraOverflow : 1;
				bool vu0SignOverflow : 1;
				bool vu0Underflow : 1;
				bool vu1Overflow : 1;
				bool vu1ExtraOverflow : 1;
				bool vu1SignOverflow : 1;
				bool vu1Underflow : 1;
				bool fpuOverflow : 1;
				bool fpuExtraOverflow : 1;
				bool fpuFullMode : 1;
				bool EnableEECache : 1;
				bool EnableFastmem : 1;
				bool PauseOnTLBMiss : 1;
			};
			std::uint32_t Bits = 0;
		};

		DynarecOptions();
		void SyncWithSettings(SettingsWrapper& wrap);

		// 0 (no clamping) to 3 (full).
		std::uint8_t FpuClampLevel() const;
		std::uint8_t Vu0ClampLevel() const;
	};

	// Speed hacks (section "EmuCore/Speedhacks").
	struct SpeedupOptions
	{
		union
		{
			struct
			{
				bool fastCDVD : 1;
				bool IntcStat : 1;
				bool WaitLoop : 1;
				bool vuFlagHack : 1;
				bool vuThread : 1;
				bool vu1Instant : 1;
			};
			std::uint32_t Bits = 0;
		};
		// -3 to 3.
		std::int8_t EECycleRate = 0;
		// 0 to 3.
		std::uint8_t EECycleSkip = 0;

		SpeedupOptions();
		void SyncWithSettings(SettingsWrapper& wrap);
	};

	// The processors: memory size, recompilers and the floating-point modes of the four units.
	// A control word has the layout of the host's SSE control register: bit 6 denormals are
	// zero, bits 7-12 exception masks, bits 13-14 rounding (0 nearest, 1 down, 2 up, 3 toward
	// zero), bit 15 flush to zero.
	struct ProcessorOptions
	{
		union
		{
			struct
			{
				bool ExtraMemory : 1;
			};
			std::uint32_t Bits = 0;
		};
		DynarecOptions Recompiler;
		std::uint32_t FpuControlWord = 0xFFC0;
		std::uint32_t FpuDivControlWord = 0x9FC0;
		std::uint32_t Vu0ControlWord = 0xFFC0;
		std::uint32_t Vu1ControlWord = 0xFFC0;

		// The rounding mode (0 to 3) of a control word, the "{unit}.Roundmode" value.
		static std::uint32_t RoundingModeOf(std::uint32_t control_word);
		// The "{unit}.DenormalsAreZero" and "{unit}.Roundmode" keys of one unit.
		static void SyncUnitModes(SettingsWrapper& wrap, const char* section, std::uint32_t& control_word, const char* unit);

		// The recompiler switches and the four control words; the memory size is not compared.
		bool SameProcessorSettings(const ProcessorOptions& other) const;
		// Whether a recompiler was switched on or off.
		bool RecompilersChanged(const ProcessorOptions& other) const;
		static bool SameWord(std::uint32_t a, std::uint32_t b);
		static bool SameSpeedupWords(const SpeedupOptions& a, const SpeedupOptions& b);
	};

	// Game fixes (section "EmuCore/Gamefixes"). The member order is the order of the game-fix
	// identifiers of the game database.
	struct CompatFixOptions
	{
		union
		{
			struct
			{
				bool FpuMulHack : 1;
				bool GoemonTlbHack : 1;
				bool SoftwareRendererFMVHack : 1;
				bool SkipMPEGHack : 1;
				bool OPHFlagHack : 1;
				bool EETimingHack : 1;
				bool InstantDMAHack : 1;
				bool DMABusyHack : 1;
				bool GIFFIFOHack : 1;
				bool VIFFIFOHack : 1;
				bool VIF1StallHack : 1;
				bool VuAddSubHack : 1;
				bool IbitHack : 1;
				bool VUSyncHack : 1;
				bool VUOverflowHack : 1;
				bool XgKickHack : 1;
				bool BlitInternalFPSHack : 1;
				bool FullVU0SyncHack : 1;
			};
			std::uint32_t Bits = 0;
		};

		static constexpr std::uint32_t Count = 18;

		void SyncWithSettings(SettingsWrapper& wrap);
	};

	// The recompiler profiler (section "EmuCore/Profiler").
	struct ProfilerOptions
	{
		union
		{
			struct
			{
				bool Enabled : 1;
				bool RecBlocks_EE : 1;
				bool RecBlocks_IOP : 1;
				bool RecBlocks_VU0 : 1;
				bool RecBlocks_VU1 : 1;
			};
			std::uint32_t Bits = 0;
		};

		ProfilerOptions();
	};

	// The debugger's symbol analysis (section "Debugger/Analysis"). Loading appends to the two
	// lists; it never empties them.
	struct DebugAnalysisOptions
	{
		struct SymbolSource
		{
			std::string Name;
			bool ClearDuringAnalysis = false;
		};

		struct SymbolFile
		{
			std::string Path;
			std::string BaseAddress;
			std::string Condition;
		};

		// Indexes into RunConditionNames and FunctionScanModeNames.
		std::int32_t RunCondition = 1;
		bool GenerateSymbolsForIRXExports = true;
		bool AutomaticallySelectSymbolsToClear = true;
		std::vector<SymbolSource> SymbolSources;
		bool ImportSymbolsFromELF = true;
		bool DemangleSymbols = true;
		bool DemangleParameters = true;
		std::vector<SymbolFile> ExtraSymbolFiles;
		std::int32_t FunctionScanMode = 0;
		bool CustomFunctionScanRange = false;
		std::string FunctionScanStartAddress;
		std::string FunctionScanEndAddress;
		bool GenerateFunctionHashes = true;

		// A settings file names how many entries each list has; a load reads at most this many.
		static constexpr std::int32_t MaxListEntries = 1024;

		static const char* const RunConditionNames[];
		static const char* const FunctionScanModeNames[];

		void SyncWithSettings(SettingsWrapper& wrap);
	};

	// The emulation speed: two pacing switches (keys in "EmuCore/GS") and the speed factors
	// (section "Framerate").
	struct SpeedLimitOptions
	{
		union
		{
			struct
			{
				bool SyncToHostRefreshRate : 1;
				bool UseVSyncForTiming : 1;
			};
			std::uint32_t Bits = 0;
		};
		float NominalScalar = 1.0f;
		float TurboScalar = 2.0f;
		float SlomoScalar = 0.5f;

		// Floats compare as numbers, so a NaN is never equal.
		bool operator==(const SpeedLimitOptions& other) const;
	};

	// Sound (sections "SPU2/Debug" and "SPU2/Output").
	struct SPU2Options
	{
		union
		{
			struct
			{
				bool Global_Enable : 1;
				bool Show_Messages : 1;
				bool Show_Messages_Key_On_Off : 1;
				bool Show_Messages_Voice_Off : 1;
				bool Show_Messages_DMA_Transfer : 1;
				bool Show_Messages_AutoDMA : 1;
				bool Show_Messages_CacheStats : 1;
				bool Log_Register_Access : 1;
				bool Log_DMA_Transfers : 1;
				bool Log_WAVE_Output : 1;
				bool Dump_Info : 1;
				bool Dump_Memory : 1;
				bool Dump_Regs : 1;
			};
			std::uint32_t DebugBits = 0;
		};
		std::uint32_t StandardVolume = 100;
		std::uint32_t FastForwardVolume = 100;
		bool OutputMuted = false;
		AudioBackend Backend = AudioBackend::Cubeb;
		SPU2SyncMode SyncMode = SPU2SyncMode::TimeStretch;
		AudioStreamSettings StreamParameters;
		std::string DriverName;
		std::string DeviceName;

		void SyncWithSettings(SettingsWrapper& wrap);
	};

	// The DEV9 network adapter and hard disk (sections "DEV9/Eth", "DEV9/Eth/Hosts",
	// "DEV9/Eth/Hosts/Host{n}" and "DEV9/Hdd").
	struct NetworkDiskOptions
	{
		// Four bytes in dotted order, stored as "a.b.c.d".
		using IPAddress = std::array<std::uint8_t, 4>;

		struct HostEntry
		{
			std::string Url;
			std::string Desc;
			IPAddress Address{};
			bool Enabled = false;

			bool operator==(const HostEntry& other) const = default;
		};

		// A settings file names how many hosts follow; a load reads at most this many.
		static constexpr std::int32_t MaxHostEntries = 1024;

		bool EthEnable = false;
		// Indexes into EthApiNames and DNSModeNames.
		std::int32_t EthApi = 0;
		std::string EthDevice;
		bool EthLogDHCP = false;
		bool EthLogDNS = false;
		bool InterceptDHCP = false;
		IPAddress PS2IP{};
		IPAddress Mask{};
		IPAddress Gateway{};
		IPAddress DNS1{};
		IPAddress DNS2{};
		bool AutoMask = true;
		bool AutoGateway = true;
		std::int32_t ModeDNS1 = 1;
		std::int32_t ModeDNS2 = 1;
		std::vector<HostEntry> EthHosts;
		bool HddEnable = false;
		std::string HddFile = "DEV9hdd.raw";

		static const char* const EthApiNames[];
		static const char* const DNSModeNames[];

		// Loading replaces the host list.
		void SyncWithSettings(SettingsWrapper& wrap);

		bool operator==(const NetworkDiskOptions& other) const = default;
	};

	// Trace-log switches (section "EmuCore/TraceLog"), each named like its key.
	struct TraceOptions
	{
		struct EEFlags
		{
			union
			{
				struct
				{
					bool bios : 1;
					bool memory : 1;
					bool giftag : 1;
					bool vifcode : 1;
					bool mskpath3 : 1;
					bool r5900 : 1;
					bool cop0 : 1;
					bool cop1 : 1;
					bool cop2 : 1;
					bool cache : 1;
					bool knownhw : 1;
					bool unknownhw : 1;
					bool dmahw : 1;
					bool ipu : 1;
					bool dmac : 1;
					bool counters : 1;
					bool spr : 1;
					bool vif : 1;
					bool gif : 1;
				};
				std::uint32_t Bits = 0;
			};
		};

		struct IOPFlags
		{
			union
			{
				struct
				{
					bool bios : 1;
					bool memcards : 1;
					bool pad : 1;
					bool r3000a : 1;
					bool cop2 : 1;
					bool memory : 1;
					bool knownhw : 1;
					bool unknownhw : 1;
					bool dmahw : 1;
					bool dmac : 1;
					bool counters : 1;
					bool cdvd : 1;
					bool mdec : 1;
				};
				std::uint32_t Bits = 0;
			};
		};

		struct MiscFlags
		{
			union
			{
				struct
				{
					bool sif : 1;
				};
				std::uint32_t Bits = 0;
			};
		};

		bool Enabled = false;
		EEFlags EE;
		IOPFlags IOP;
		MiscFlags MISC;

		void SyncWithSettings(SettingsWrapper& wrap);
		// Switches the trace channels to match and copies Enabled into CurrentConfig.
		void ApplyToTraceSources() const;
	};

	// Achievements (section "Achievements").
	struct AchievementModeOptions
	{
		union
		{
			struct
			{
				bool Enabled : 1;
				bool ChallengeMode : 1;
				bool EncoreMode : 1;
				bool SpectatorMode : 1;
				bool UnofficialTestMode : 1;
				bool Notifications : 1;
				bool LeaderboardNotifications : 1;
				bool SoundEffects : 1;
				bool InfoSound : 1;
				bool UnlockSound : 1;
				bool LBSubmitSound : 1;
				bool Overlays : 1;
				bool LBOverlays : 1;
			};
			std::uint32_t Bits = 0;
		};
		// Seconds; a load keeps them within 3 to 30.
		std::uint32_t NotificationsDuration = 5;
		std::uint32_t LeaderboardsDuration = 10;
		std::uint8_t OverlayPosition = 8;
		std::uint8_t NotificationPosition = 1;
		std::string InfoSoundName;
		std::string UnlockSoundName;
		std::string LBSubmitSoundName;

		AchievementModeOptions();
		void SyncWithSettings(SettingsWrapper& wrap);

		// The switches, durations and positions; the sound names do not count.
		bool operator!=(const AchievementModeOptions& other) const;
	};

	// One of the eight memory-card places (unified slot numbering of the controller ports).
	struct MemoryCardSlotOptions
	{
		std::string Filename;
		bool Enabled = false;
		// 1 is a file card. Not stored: the card code decides it when it opens the cards.
		std::int32_t Type = 1;
	};

	// The device in one of the two USB ports; -1 is none.
	struct USBPortOptions
	{
		std::int32_t DeviceType = -1;
		std::uint32_t DeviceSubtype = 0;
	};

	// The controller type of each of the eight controller places, and the two multitaps.
	struct PadOptions
	{
		std::array<std::uint8_t, 8> ControllerTypes{};
		bool MultitapPort1 = false;
		bool MultitapPort2 = false;

		PadOptions();
	};

	union
	{
		struct
		{
			bool CdvdVerboseReads : 1;
			bool CdvdDumpBlocks : 1;
			bool CdvdPrecache : 1;
			bool EnablePatches : 1;
			bool EnableCheats : 1;
			bool EnablePINE : 1;
			bool EnableWideScreenPatches : 1;
			bool EnableNoInterlacingPatches : 1;
			bool EnableFastBoot : 1;
			bool EnableFastBootFastForward : 1;
			bool EnableThreadPinning : 1;
			bool EnableRecordingTools : 1;
			bool EnableGameFixes : 1;
			bool SaveStateOnShutdown : 1;
			bool EnableDiscordPresence : 1;
			bool UseSavestateSelector : 1;
			bool InhibitScreensaver : 1;
			bool BackupSavestate : 1;
			bool ManuallySetRealTimeClock : 1;
			bool UseSystemLocaleFormat : 1;
			bool HostFs : 1;
			bool WarnAboutUnsafeSettings : 1;
		};
		std::uint32_t CoreFlags = 0;
	};

	ProcessorOptions Cpu;
	GraphicsOptions GS;
	SpeedupOptions Speedhacks;
	CompatFixOptions Gamefixes;
	ProfilerOptions Profiler;
	DebugAnalysisOptions DebuggerAnalysis;
	SpeedLimitOptions EmulationSpeed;

	std::uint8_t SavestateCompressionType = 2;
	std::uint8_t SavestateCompressionRatio = 1;

	SPU2Options SPU2;
	NetworkDiskOptions DEV9;

	std::array<USBPortOptions, 2> USB;
	PadOptions Pad;

	TraceOptions Trace;

	// The BIOS image, a file name in the BIOS folder.
	std::string BiosFilename;

	AchievementModeOptions Achievements;

	std::array<MemoryCardSlotOptions, 8> Mcd;

	std::string GzipIsoIndexTemplate = "$(f).pindex.tmp";
	std::int32_t PINESlot = 28011;
	std::int32_t RtcYear = 0;
	std::int32_t RtcMonth = 1;
	std::int32_t RtcDay = 1;
	std::int32_t RtcHour = 0;
	std::int32_t RtcMinute = 0;
	std::int32_t RtcSecond = 0;
	std::string BlockDumpSaveDirectory;

	// What describes the running game rather than the user's settings; no walk visits these.
	std::string BiosExtensionModulePath;
	std::string GameLaunchArguments;
	// The aspect ratio in force (an AspectRatio index), switched by the FMV detection.
	std::uint8_t ActiveAspectRatio = 1;
	// Set by patches; 0 is none.
	float PatchAspectRatio = 0.0f;

	OlvixConfig();

	// The root walk over every section but the USB and controller ports.
	void SyncWithSettings(SettingsWrapper& wrap);
	// The root walk, then the USB ports, then the controller ports.
	void SyncAllWithSettings(SettingsWrapper& wrap);
	void SyncMemoryCardSlots(SettingsWrapper& wrap);
	void SyncUSBPortSettings(SettingsWrapper& wrap);
	void SyncPadSettings(SettingsWrapper& wrap);

	// Reads every root key from src, defaults for those it lacks, and writes them all into
	// dest. USB and controller sections are not copied.
	static void CopySettingsBetween(SettingsInterface& dest, SettingsInterface& src);
	// Deletes every root key; USB and controller sections stay.
	static void EraseFromSettings(SettingsInterface& si);
	static void EraseDefaultPatchSwitches(SettingsInterface& si);

	// Empty when no BIOS is named.
	std::string BiosFilePath() const;
	// slot 0 to 7.
	std::string MemoryCardFilePath(std::uint32_t slot) const;

	// Takes over what describes the running game from a configuration about to be replaced:
	// moves the block-dump folder, the BIOS extension and the launch arguments, copies the card
	// types and the aspect ratios.
	void TakeRuntimeStrings(OlvixConfig& other);

	// Setting names of the speed hacks and game fixes that the game database switches; null for
	// an unknown id.
	static const char* SpeedupName(std::uint32_t id);
	// The id whose name is exactly the text.
	static std::optional<std::uint32_t> SpeedupFromName(std::string_view name);
	// Ids 0-2 switch a hack, 3 sets the EE cycle rate (kept within -3 to 3); an unknown id
	// counts as 0.
	static void SetSpeedupValue(SpeedupOptions& options, std::uint32_t id, std::int32_t value);
	static const char* CompatFixName(std::uint32_t id);
	// Identifiers past the last fix change nothing.
	static void SetCompatFix(CompatFixOptions& options, std::uint32_t id, bool enabled);
};

extern OlvixConfig CurrentConfig;

// "Auto", "Direct3D 11" and so on; empty for a number that is no renderer.
const char* RendererTypeName(GSRendererType type);
// No value for a negative number (automatic), else whether it is non-zero.
std::optional<bool> OptionalBoolFromInt(int value);

bool SamePortPair(const OlvixConfig::USBPortOptions& a, const OlvixConfig::USBPortOptions& b);

// Empty for a value that is no mode.
const char* SPU2SyncModeName(SPU2SyncMode mode);
std::optional<SPU2SyncMode> SPU2SyncModeFromName(std::string_view name);
// The translated label of the settings pages.
const char* SPU2SyncModeDisplayName(SPU2SyncMode mode);
