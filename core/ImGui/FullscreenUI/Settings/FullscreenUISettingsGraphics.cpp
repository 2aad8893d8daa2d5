// The graphics settings page: the renderer in effect, the adapter and Internal Resolution choices
// worked out before the first row, then eleven sections of rows from constant tables. Effective
// values are read at fixed points between the rows: one read before its switch takes effect on the
// next frame, one read after it in the same frame.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsGraphics.h"

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include "common/SettingsInterface.h"
#include "common/SmallString.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GS/GSPreferredRenderer.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace FullscreenUI
{
	namespace
	{
		using Kind = GraphicsRowKind;
		using Shown = GraphicsRowShown;
		using Enabled = GraphicsRowEnabled;
		using List = GraphicsRowList;

		// Draws a long settings page from constant row tables, one table per section. Each call
		// first gathers facts about the edited store, the renderer and the adapter. A cursor then
		// walks a section's rows, and the row drawer hides, disables or draws each one by those
		// facts and passes it to the widget for its kind. Some facts are filled in between rows,
		// so the order of the reads and of the table rows belong together. Adapter, codec and
		// format lists stay in file-level variables and are rebuilt when the renderer, container
		// or codec they came from changes.
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kGS = "EmuCore/GS";
		// Size of the full 1x to 25x list. It also caps what an adapter may offer and sizes the
		// fixed arrays, so the label and value tables and this number change together.
		constexpr std::size_t kMultiplierCount = 25;
		// Offered on any adapter, even one that reports less. Anything from 13x up needs a capable
		// adapter and the extended switch, or a stored value that already uses it.
		constexpr std::size_t kStandardMultipliers = 12;

		// Ties each lookup to the one translation context of this page and gives a C string, the
		// form the widget calls here take.
		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		// ---- Option lists ----

		constexpr const char* kRendererLabels[] = {"Automatic (Default)", "Direct3D 11 (Legacy)", "Direct3D 12", "OpenGL",
			"Vulkan", "Software Renderer", "Null"};
		// Paired with kRendererLabels by position: "Vulkan" is the fifth label and "14" the fifth
		// value. The row takes its option count from the labels, so a new label needs a value at
		// the same place. WorkOutFacts reads the stored text back as an integer.
		constexpr const char* kRendererValues[] = {"-1", "3", "15", "12", "14", "13", "11"};
		// Serves as labels and as stored values at once, which is why its row leaves the labels
		// untranslated: the text shown is the text saved. The row gives an option count of 0, so
		// the closing nullptr marks the end.
		constexpr const char* kAspectRatios[] = {"Stretch", "Auto 4:3/3:2", "4:3", "16:9", "10:7", nullptr};
		constexpr const char* kFMVAspectRatios[] = {"Off", "Auto 4:3/3:2", "4:3", "16:9", "10:7", nullptr};
		// The position in the list is the number stored, so 0 is automatic and 4 is "Bob (Top
		// Field First)". Inserting an entry in the middle would change the meaning of values
		// already saved.
		constexpr const char* kDeinterlace[] = {"Automatic (Default)", "No Deinterlacing",
			"Weave (Top Field First, Sawtooth)", "Weave (Bottom Field First, Sawtooth)", "Bob (Top Field First)",
			"Bob (Bottom Field First)", "Blend (Top Field First, Half FPS)", "Blend (Bottom Field First, Half FPS)",
			"Adaptive (Top Field First)", "Adaptive (Bottom Field First)"};
		constexpr const char* kBilinearPresent[] = {"Off", "Bilinear (Smooth)", "Bilinear (Sharp)"};
		// The other three sides of the Crop row, whose own key is CropLeft. DrawRow hands them to
		// the widget in this order, so the four fields run left, top, right, bottom.
		constexpr const char* kCropKeys[] = {"CropTop", "CropRight", "CropBottom"};
		constexpr const char* kTextureFiltering[] = {"Nearest", "Bilinear (Forced)", "Bilinear (PS2)",
			"Bilinear (Forced excluding sprite)"};
		// Used with an offset of -1, so the stored number is the position minus one: "Automatic
		// (Default)" at position 0 is -1 and "Off (None)" at position 1 is 0.
		constexpr const char* kTrilinear[] = {"Automatic (Default)", "Off (None)", "Trilinear (PS2)", "Trilinear (Forced)"};
		constexpr const char* kAnisotropyLabels[] = {"Off (Default)", "2x", "4x", "8x", "16x"};
		// Stored as text, since the factor is not the list position: "8x" sits at position 3 but
		// is saved as "8".
		constexpr const char* kAnisotropyValues[] = {"0", "2", "4", "8", "16"};
		constexpr const char* kDithering[] = {"Off", "Scaled", "Unscaled (Default)", "Force 32bit"};
		constexpr const char* kBlending[] = {"Minimum", "Basic (Recommended)", "Medium", "High", "Full (Slow)",
			"Maximum (Very Slow)"};

		// The stored position is the leading number of the label, and the width is 64 times that
		// number: position 5 gives 320.
		constexpr const char* kSpriteWidths[] = {"0 (Disabled)", "1 (64 Max Width)", "2 (128 Max Width)",
			"3 (192 Max Width)", "4 (256 Max Width)", "5 (320 Max Width)", "6 (384 Max Width)", "7 (448 Max Width)",
			"8 (512 Max Width)", "9 (576 Max Width)", "10 (640 Max Width)"};
		constexpr const char* kSpriteLevels[] = {"Sprites Only", "Sprites/Triangles", "Blended Sprites/Triangles"};
		constexpr const char* kClutRender[] = {"0 (Disabled)", "1 (Normal)", "2 (Aggressive)"};
		constexpr const char* kTargetClut[] = {"Disabled (Default)", "Enabled (Exact Match)",
			"Enabled (Check Inside Target)"};
		constexpr const char* kAutoFlush[] = {"Disabled (Default)", "Enabled (Sprites Only)", "Enabled (All Primitives)"};
		constexpr const char* kTextureInsideRt[] = {"Disabled", "Inside Target", "Merge Targets"};
		constexpr const char* kLimit24[] = {"Disabled (Default)", "Prioritize Upper Bits", "Prioritize Lower Bits"};
		constexpr const char* kHalfPixel[] = {"Off (Default)", "Normal (Vertex)", "Special (Texture)",
			"Special (Texture - Aggressive)", "Align to Native", "Align to Native - with Texture Offset"};
		constexpr const char* kNativeScaling[] = {"Off (Default)", "Normal", "Aggressive", "Normal (Maintain Upscale)",
			"Aggressive (Maintain Upscale)"};
		constexpr const char* kRoundSprite[] = {"Off (Default)", "Half", "Full"};
		constexpr const char* kBilinearHack[] = {"Automatic (Default)", "Force Bilinear", "Force Nearest"};

		// Position 0 has to stay the "None" entry, because the Sharpness row is enabled for any
		// other number.
		constexpr const char* kCASModes[] = {"None (Default)", "Sharpen Only (Internal Resolution)",
			"Sharpen and Resize (Display Resolution)"};
		constexpr const char* kTVShaders[] = {"None (Default)", "Scanline Filter", "Diagonal Filter", "Triangular Filter",
			"Wave Filter", "Lottes CRT", "4xRGSS", "NxAGSS"};

		constexpr const char* kScreenshotSizes[] = {"Display Resolution (Aspect Corrected)",
			"Internal Resolution (Aspect Corrected)", "Internal Resolution (No Aspect Correction)"};
		constexpr const char* kScreenshotFormats[] = {"PNG", "JPEG", "WebP"};
		// Keys whose choices hang on the container: both codec lists are queried per container,
		// and the pixel formats per video codec. The Container Format row hands these names to the
		// widget along with its own key.
		constexpr const char* kContainerDependents[] = {"VideoCaptureCodec", "AudioCaptureCodec", "VideoCaptureFormat"};
		// A new video codec leaves the audio codec alone and touches only the pixel format
		// choices.
		constexpr const char* kCodecDependents[] = {"VideoCaptureFormat"};

		constexpr const char* kDownloadModes[] = {"Accurate (Recommended)", "Accurate Force Full (Can Reduce Readbacks)",
			"Disable Readbacks (Synchronize GS Thread)", "Unsynchronized (Non-Deterministic)",
			"Disabled (Ignore Transfers)"};
		// Shared by the exclusive fullscreen and texture barrier rows, both with an offset of -1:
		// automatic is -1, disabled is 0 and enabled is 1.
		constexpr const char* kForceModes[] = {"Automatic (Default)", "Force Disabled", "Force Enabled"};
		constexpr const char* kDumpCompression[] = {"Uncompressed", "LZMA (xz)", "Zstandard (zst)"};
		constexpr const char* kPreloading[] = {"None", "Partial", "Full (Hash Cache)"};

		// Entry i describes the factor i + 1, and WorkOutFacts relies on that when it fetches the
		// label of a stored factor at index factor minus one. The heights grow by 360 lines per
		// step: 3x gives ~1080 and 25x gives ~9000.
		constexpr std::array<const char*, kMultiplierCount> kMultiplierLabels = {"Native (PS2)",
			"2x Native (~720px/HD)", "3x Native (~1080px/FHD)", "4x Native (~1440px/QHD)", "5x Native (~1800px/QHD+)",
			"6x Native (~2160px/4K UHD)", "7x Native (~2520px)", "8x Native (~2880px/5K UHD)", "9x Native (~3240px)",
			"10x Native (~3600px/6K UHD)", "11x Native (~3960px)", "12x Native (~4320px/8K UHD)", "13x Native (~4680px)",
			"14x Native (~5040px)", "15x Native (~5400px)", "16x Native (~5760px)", "17x Native (~6120px)",
			"18x Native (~6480px/12K UHD)", "19x Native (~6840px)", "20x Native (~7200px)", "21x Native (~7560px)",
			"22x Native (~7920px)", "23x Native (~8280px)", "24x Native (~8640px/16K UHD)", "25x Native (~9000px)"};
		// Text for the same positions as kMultiplierLabels. Both arrays are copied side by side,
		// so an entry moved in one has to move in the other.
		constexpr std::array<const char*, kMultiplierCount> kMultiplierValues = {"1", "2", "3", "4", "5", "6", "7", "8",
			"9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25"};

		// Takes the array by reference, so a plain pointer does not compile and the count cannot
		// drift from the list. A closing nullptr would be counted too: kAspectRatios would give 6
		// for 5 choices, so its row uses 0 instead.
		template <std::size_t N>
		constexpr std::size_t Count(const char* const (&)[N])
		{
			return N;
		}

		// ---- Row tables ----

		constexpr GraphicsRow kApiRows[] = {
			{.icon = "\uF1FC", .title = "Graphics API", .summary = "Selects the API used to render the emulated GS.",
				.key = "Renderer", .kind = Kind::StringList, .defaultValue = "-1", .labels = kRendererLabels,
				.values = kRendererValues, .optionCount = Count(kRendererLabels)},
		};

		// Rows appear in table order. The Crop row edits four keys, CropLeft plus the three in
		// kCropKeys. The two patch switches sit in section "EmuCore" and are hidden while a game
		// file is edited.
		constexpr GraphicsRow kDisplayRows[] = {
			{.icon = "\uF066", .title = "Aspect Ratio", .summary = "Selects the aspect ratio to display the game content at.",
				.key = "AspectRatio", .kind = Kind::StringList, .defaultValue = "Auto 4:3/3:2", .labels = kAspectRatios,
				.values = kAspectRatios, .optionCount = 0, .translateLabels = false},
			{.icon = "\uF03D", .title = "FMV Aspect Ratio Override",
				.summary = "Selects the aspect ratio for display when a FMV is detected as playing.",
				.key = "FMVAspectRatioSwitch", .kind = Kind::StringList, .defaultValue = "Off",
				.labels = kFMVAspectRatios, .values = kFMVAspectRatios, .optionCount = 0, .translateLabels = false},
			{.icon = "\uF26C", .title = "Deinterlacing",
				.summary = "Determines the deinterlacing method to be used on the interlaced screen of the emulated "
						   "console.\nAutomatic should be able to correctly deinterlace most games, but if you see "
						   "visibly shaky graphics, try one of the other options.",
				.key = "deinterlace_mode", .kind = Kind::IntList, .defaultValue = "0", .labels = kDeinterlace,
				.optionCount = Count(kDeinterlace)},
			{.icon = "\uF26C", .title = "Disable Interlace Offset",
				.summary = "Disables interlacing offset which may reduce blurring in some situations.",
				.key = "disable_interlace_offset", .defaultValue = "false"},
			{.icon = "\uF0EC", .title = "Vertical Stretch", .summary = "Increases or decreases the virtual picture size vertically.",
				.key = "StretchY", .kind = Kind::IntSlider, .defaultValue = "100", .minimum = 10, .maximum = 300,
				.format = "%d%%", .translateFormat = true},
			{.icon = "\uF125", .title = "Crop", .summary = "Crops the image, while respecting aspect ratio.",
				.key = "CropLeft", .kind = Kind::IntQuad, .defaultValue = "0", .minimum = 0, .maximum = 720, .step = 1,
				.format = "%dpx", .translateFormat = true, .quadKeys = kCropKeys},
			{.icon = "\uF26C", .title = "Apply Widescreen Patches",
				.summary = "Automatically loads and applies widescreen patches on game start. Can cause issues.",
				.section = "EmuCore", .key = "EnableWideScreenPatches", .defaultValue = "false",
				.shown = Shown::GlobalOnly},
			{.icon = "\uF26C", .title = "Apply No-Interlacing Patches",
				.summary = "Automatically loads and applies no-interlacing patches on game start. Can cause issues.",
				.section = "EmuCore", .key = "EnableNoInterlacingPatches", .defaultValue = "false",
				.shown = Shown::GlobalOnly},
			{.icon = "\uF00A", .title = "Bilinear Filtering",
				.summary = "Smooths out the image when upscaling the console to the screen.", .key = "linear_present_mode",
				.kind = Kind::IntList, .defaultValue = "1", .labels = kBilinearPresent,
				.optionCount = Count(kBilinearPresent)},
			{.icon = "\uF14C", .title = "Integer Scaling",
				.summary = "Adds padding to the display area to ensure that the ratio between pixels on the host to "
						   "pixels in the console is an integer number. May result in a sharper image in some 2D games.",
				.key = "IntegerScaling", .defaultValue = "false"},
			{.icon = "\uF360", .title = "Screen Offsets",
				.summary = "Enables PCRTC Offsets which position the screen as the game requests.", .key = "pcrtc_offsets",
				.defaultValue = "false"},
			{.icon = "\uF31E", .title = "Show Overscan",
				.summary = "Enables the option to show the overscan area on games which draw more than the safe area "
						   "of the screen.",
				.key = "pcrtc_overscan", .defaultValue = "false"},
			{.icon = "\uF530", .title = "Anti-Blur",
				.summary = "Enables internal Anti-Blur hacks. Less accurate than PS2 rendering but will make a lot of "
						   "games look less blurry.",
				.key = "pcrtc_antiblur", .defaultValue = "true"},
		};

		// Shared by two rows, hw_mipmap and mipmap. One is shown for hardware renderers and the
		// other for the rest, so a page call shows just one of them.
		constexpr const char* kMipmapSummary =
			"Enables mipmapping, which some games require to render correctly. Mipmapping uses progressively lower "
			"resolution variants of textures at progressively further distances to reduce processing load and avoid "
			"visual artifacts.";

		// The configuration writes its floats in their shortest form, so the default is "1", which
		// matches the first option.
		constexpr GraphicsRow kRenderingRows[] = {
			{.icon = "\uF08E", .title = "Internal Resolution",
				.summary = "Multiplies the render resolution by the specified factor (upscaling).",
				.key = "upscale_multiplier", .kind = Kind::StringList, .defaultValue = "1",
				.list = List::InternalResolution, .shown = Shown::Hardware},
			{.icon = "\uF009", .title = "Texture Filtering",
				.summary = "Selects where bilinear filtering is utilized when rendering textures.", .key = "filter",
				.kind = Kind::IntList, .defaultValue = "2", .labels = kTextureFiltering,
				.optionCount = Count(kTextureFiltering), .shown = Shown::Hardware},
			{.icon = "\uF009", .title = "Trilinear Filtering",
				.summary = "Selects where trilinear filtering is utilized when rendering textures.", .key = "TriFilter",
				.kind = Kind::IntList, .defaultValue = "-1", .labels = kTrilinear, .optionCount = Count(kTrilinear),
				.offset = -1, .shown = Shown::Hardware},
			{.icon = "\uF2A8", .title = "Anisotropic Filtering",
				.summary = "Reduces texture aliasing at extreme viewing angles.", .key = "MaxAnisotropy",
				.kind = Kind::StringList, .defaultValue = "0", .labels = kAnisotropyLabels, .values = kAnisotropyValues,
				.optionCount = Count(kAnisotropyLabels), .shown = Shown::Hardware},
			{.icon = "\uF5C7", .title = "Dithering",
				.summary = "Selects the type of dithering applies when the game requests it.", .key = "dithering_ps2",
				.kind = Kind::IntList, .defaultValue = "2", .labels = kDithering, .optionCount = Count(kDithering),
				.shown = Shown::Hardware},
			{.icon = "\uF5BC", .title = "Blending Accuracy",
				.summary = "Determines the level of accuracy when emulating blend modes not supported by the host "
						   "graphics API.",
				.key = "accurate_blending_unit", .kind = Kind::IntList, .defaultValue = "1", .labels = kBlending,
				.optionCount = Count(kBlending), .shown = Shown::Hardware},
			{.icon = "\uF1FB", .title = "AA1",
				.summary = "Enables AA1 (PS2 antialiasing), which some games require to render correctly. This may "
						   "result in a heavy performance penalty.",
				.key = "HWAA1", .defaultValue = "false", .shown = Shown::Hardware},
			{.icon = "\uF043", .title = "Accurate Alpha Test",
				.summary = "Enables accurate alpha testing, which some games require to render correctly. This may "
						   "require more draw calls and result in a speed penalty.",
				.key = "HWAccurateAlphaTest", .defaultValue = "false", .shown = Shown::Hardware},
			{.icon = "\uF140", .title = "Mipmapping", .summary = kMipmapSummary, .key = "hw_mipmap",
				.defaultValue = "true", .shown = Shown::Hardware},
			{.icon = "\uF5FD", .title = "Rasterizer Ordered View",
				.summary = "Enables Rasterizer Ordered View (ROV), which allows feedback loops to be executed with "
						   "fewer draw calls. Can improve performance in feedback heavy games with higher accuracy "
						   "settings.",
				.key = "HWROV", .defaultValue = "false", .shown = Shown::HardwareNotOpenGL},
			{.icon = "\uF0C0", .title = "Software Rendering Threads",
				.summary = "Number of threads to use in addition to the main GS thread for rasterization.",
				.key = "extrathreads", .kind = Kind::IntSlider, .defaultValue = "2", .minimum = 0, .maximum = 10,
				.format = "%d", .shown = Shown::NotHardware},
			{.icon = "\uF7D8", .title = "Auto Flush",
				.summary = "Force a primitive flush when a framebuffer is also an input texture.", .key = "autoflush_sw",
				.defaultValue = "true", .shown = Shown::NotHardware},
			{.icon = "\uF140", .title = "Mipmapping", .summary = kMipmapSummary, .key = "mipmap", .defaultValue = "true",
				.shown = Shown::NotHardware},
		};

		// The page draws up to the row with key UserHacks_CPUSpriteRenderBW, reads UserHacks, and
		// only then goes on. That row therefore has to follow the master switch directly: a row
		// with Shown::ManualFixes placed between them would be judged before the value is read and
		// stay hidden. Renaming the key here but not in the page function would run the cursor to
		// the end of the table with manualFixes still false.
		constexpr GraphicsRow kHardwareFixRows[] = {
			{.icon = "\uF552", .title = "Manual Hardware Renderer Fixes",
				.summary = "Disables automatic hardware fixes, allowing you to set fixes manually.", .key = "UserHacks",
				.defaultValue = "false"},
			{.icon = "\uF61F", .title = "CPU Sprite Render Size",
				.summary = "The maximum target memory width that will allow the CPU Sprite Renderer to activate on.",
				.key = "UserHacks_CPUSpriteRenderBW", .kind = Kind::IntList, .defaultValue = "0", .labels = kSpriteWidths,
				.optionCount = Count(kSpriteWidths), .shown = Shown::ManualFixes},
			{.icon = "\uF61F", .title = "CPU Sprite Render Level",
				.summary = "Determines filter level for CPU sprite render.", .key = "UserHacks_CPUSpriteRenderLevel",
				.kind = Kind::IntList, .defaultValue = "0", .labels = kSpriteLevels, .optionCount = Count(kSpriteLevels),
				.shown = Shown::ManualFixes},
			{.icon = "\uF53F", .title = "Software CLUT Render",
				.summary = "Tries to detect when a game is drawing its own color palette and then renders it in "
						   "software, instead of on the GPU.",
				.key = "UserHacks_CPUCLUTRender", .kind = Kind::IntList, .defaultValue = "0", .labels = kClutRender,
				.optionCount = Count(kClutRender), .shown = Shown::ManualFixes},
			{.icon = "\uF53F", .title = "GPU Target CLUT",
				.summary = "Tries to detect when a game is drawing its own color palette and then renders it on the "
						   "GPU with special handling.",
				.key = "UserHacks_GPUTargetCLUTMode", .kind = Kind::IntList, .defaultValue = "0", .labels = kTargetClut,
				.optionCount = Count(kTargetClut), .shown = Shown::ManualFixes},
			{.icon = "\uF04E", .title = "Skip Draw Range Start",
				.summary = "Completely skips drawing surfaces from the starting index up to the ending index.",
				.key = "UserHacks_SkipDraw_Start", .kind = Kind::IntStepper, .defaultValue = "0", .minimum = 0,
				.maximum = 5000, .step = 1, .format = "%d", .shown = Shown::ManualFixes},
			{.icon = "\uF051", .title = "Skip Draw Range End",
				.summary = "Completely skips drawing surfaces from the starting index up to the ending index.",
				.key = "UserHacks_SkipDraw_End", .kind = Kind::IntStepper, .defaultValue = "0", .minimum = 0,
				.maximum = 5000, .step = 1, .format = "%d", .shown = Shown::ManualFixes},
			{.icon = "\uF51A", .title = "Auto Flush",
				.summary = "Forces a primitive flush when a framebuffer is also an input texture. Fixes some "
						   "processing effects such as the shadows in the Jak series and radiosity in GTA:SA.",
				.key = "UserHacks_AutoFlushLevel", .kind = Kind::IntList, .defaultValue = "0", .labels = kAutoFlush,
				.optionCount = Count(kAutoFlush), .shown = Shown::ManualFixes},
			{.icon = "\uF2DB", .title = "Framebuffer Conversion",
				.summary = "Convert 4-bit and 8-bit framebuffer on the CPU instead of the GPU.",
				.key = "UserHacks_CPU_FB_Conversion", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF05E", .title = "Disable Depth Conversion",
				.summary = "Disable the support of depth buffers in the texture cache.",
				.key = "UserHacks_DisableDepthSupport", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF05E", .title = "Disable Safe Features", .summary = "This option disables multiple safe features.",
				.key = "UserHacks_Disable_Safe_Features", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF05E", .title = "Disable Render Fixes",
				.summary = "This option disables game-specific render fixes.", .key = "UserHacks_DisableRenderFixes",
				.defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF019", .title = "Preload Frame Data",
				.summary = "Uploads GS data when rendering a new frame to reproduce some effects accurately.",
				.key = "preload_frame_with_gs_data", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF05E", .title = "Disable Partial Source Invalidation",
				.summary = "Removes texture cache entries when there is any intersection, rather than only the "
						   "intersected areas.",
				.key = "UserHacks_DisablePartialInvalidation", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF49E", .title = "Texture Inside RT",
				.summary = "Allows the texture cache to reuse as an input texture the inner portion of a previous "
						   "framebuffer.",
				.key = "UserHacks_TextureInsideRt", .kind = Kind::IntList, .defaultValue = "0", .labels = kTextureInsideRt,
				.optionCount = Count(kTextureInsideRt), .shown = Shown::ManualFixes},
			{.icon = "\uF52A", .title = "Read Targets When Closing",
				.summary = "Flushes all targets in the texture cache back to local memory when shutting down.",
				.key = "UserHacks_ReadTCOnClose", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF125", .title = "Estimate Texture Region",
				.summary = "Attempts to reduce the texture size when games do not set it themselves (e.g. Snowblind "
						   "games).",
				.key = "UserHacks_EstimateTextureRegion", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = nullptr, .title = "Rewrite Large ST",
				.summary = "Rewrite large ST coordinates and clamp the values.", .key = "UserHacks_RewriteLargeSTCoords",
				.defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF53F", .title = "GPU Palette Conversion",
				.summary = "When enabled GPU converts colormap-textures, otherwise the CPU will. It is a trade-off "
						   "between GPU and CPU.",
				.key = "paltex", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF5FD", .title = "Draw Buffering",
				.summary = "Attempts to reduce draw calls in games which do heavy context switching for blending "
						   "purposes.",
				.key = "UserHacks_DrawBuffering", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF5FD", .title = "Limit Depth to 24 Bits",
				.summary = "Truncate 32-bit depth values to 24 bits. Helps games struggling with Z-fighting.",
				.key = "UserHacks_Limit24BitDepth", .kind = Kind::IntList, .defaultValue = "0", .labels = kLimit24,
				.optionCount = Count(kLimit24), .shown = Shown::ManualFixes},
			{.icon = "\uF5FD", .title = "Target Page Rearranging",
				.summary = "Rearranges memory pages of a target if the game changes the layout at that current VRAM "
						   "address.",
				.key = "UserHacks_TargetPageRearranging", .defaultValue = "false", .shown = Shown::ManualFixes},
		};

		// Each row asks for manual fixes although the page reaches this section only when they are
		// on, so the table alone still tells when a row applies.
		constexpr GraphicsRow kUpscalingFixRows[] = {
			{.icon = "\uF047", .title = "Half Pixel Offset",
				.summary = "Might fix some misaligned fog, bloom, or blend effect.", .key = "UserHacks_HalfPixelOffset",
				.kind = Kind::IntList, .defaultValue = "0", .labels = kHalfPixel, .optionCount = Count(kHalfPixel),
				.shown = Shown::ManualFixes},
			{.icon = "\uF066", .title = "Native Scaling",
				.summary = "Emulates native PS2 coordinate scaling behavior when upscaling to reduce misalignment "
						   "artifacts and seams in games that draw custom 2D elements.",
				.key = "UserHacks_native_scaling", .kind = Kind::IntList, .defaultValue = "0", .labels = kNativeScaling,
				.optionCount = Count(kNativeScaling), .shown = Shown::ManualFixes},
			{.icon = "\uF111", .title = "Round Sprite", .summary = "Adjusts sprite coordinates.",
				.key = "UserHacks_round_sprite_offset", .kind = Kind::IntList, .defaultValue = "0",
				.labels = kRoundSprite, .optionCount = Count(kRoundSprite), .shown = Shown::ManualFixes},
			{.icon = "\uF55D", .title = "Bilinear Dirty Upscale",
				.summary = "Can smooth out textures due to be bilinear filtered when upscaling. E.g. Brave sun glare.",
				.key = "UserHacks_BilinearHack", .kind = Kind::IntList, .defaultValue = "0", .labels = kBilinearHack,
				.optionCount = Count(kBilinearHack), .shown = Shown::ManualFixes},
			{.icon = "\uF07E", .title = "Texture Offsets X", .summary = "Adjusts target texture offsets.",
				.key = "UserHacks_TCOffsetX", .kind = Kind::IntStepper, .defaultValue = "0", .minimum = -4096,
				.maximum = 4096, .step = 1, .format = "%d", .shown = Shown::ManualFixes},
			{.icon = "\uF07D", .title = "Texture Offsets Y", .summary = "Adjusts target texture offsets.",
				.key = "UserHacks_TCOffsetY", .kind = Kind::IntStepper, .defaultValue = "0", .minimum = -4096,
				.maximum = 4096, .step = 1, .format = "%d", .shown = Shown::ManualFixes},
			{.icon = "\uF037", .title = "Align Sprite",
				.summary = "Fixes issues with upscaling (vertical lines) in some games.", .key = "UserHacks_align_sprite_X",
				.defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF066", .title = "Merge Sprite",
				.summary = "Replaces post-processing multiple paving sprites by a single fat sprite. It reduces "
						   "various upscaling lines.",
				.key = "UserHacks_merge_pp_sprite", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF037", .title = "Force Even Sprite Position",
				.summary = "Lowers the GS precision to avoid gaps between pixels when upscaling. Fixes the text on "
						   "Wild Arms games.",
				.key = "UserHacks_ForceEvenSpritePosition", .defaultValue = "false", .shown = Shown::ManualFixes},
			{.icon = "\uF53F", .title = "Unscaled Palette Texture Draws",
				.summary = "Forces palette texture draws to render at native resolution.",
				.key = "UserHacks_NativePaletteDraw", .defaultValue = "false", .shown = Shown::ManualFixes},
		};

		// The asynchronous and precache rows follow LoadTextureReplacements as it was before the
		// section was drawn. The folder row has a section of its own, "Folders", and is hidden for
		// a game file, so this page sets the directory globally only.
		constexpr GraphicsRow kTextureReplacementRows[] = {
			{.icon = "\uF302", .title = "Load Textures",
				.summary = "Loads replacement textures where available and user-provided.",
				.key = "LoadTextureReplacements", .defaultValue = "false"},
			{.icon = "\uF110", .title = "Asynchronous Texture Loading",
				.summary = "Loads replacement textures on a worker thread, reducing microstutter when replacements "
						   "are enabled.",
				.key = "LoadTextureReplacementsAsync", .defaultValue = "true", .enabled = Enabled::LoadTextures},
			{.icon = "\uF1C0", .title = "Precache Textures",
				.summary = "Preloads all replacement textures to memory. Not necessary with asynchronous loading.",
				.key = "PrecacheTextureReplacements", .defaultValue = "false", .enabled = Enabled::LoadTextures},
			{.icon = "\uF07C", .title = "Search Directory", .section = "Folders", .key = "Textures",
				.kind = Kind::Folder, .shown = Shown::GlobalOnly},
		};

		// Both dependent rows take their state from DumpReplaceableTextures, read once before
		// either texture section is drawn.
		constexpr GraphicsRow kTextureDumpingRows[] = {
			{.icon = "\uF019", .title = "Dump Textures",
				.summary = "Dumps replaceable textures to disk. Will reduce performance.",
				.key = "DumpReplaceableTextures", .defaultValue = "false"},
			{.icon = "\uF302", .title = "Dump Mipmaps", .summary = "Includes mipmaps when dumping textures.",
				.key = "DumpReplaceableMipmaps", .defaultValue = "false", .enabled = Enabled::DumpTextures},
			{.icon = "\uF03D", .title = "Dump FMV Textures",
				.summary = "Allows texture dumping when FMVs are active. You should not enable this.",
				.key = "DumpTexturesWithFMVActive", .defaultValue = "false", .enabled = Enabled::DumpTextures},
		};

		// Sharpness depends on the CASMode row above it. FXAA has no tie to either of them.
		constexpr GraphicsRow kPostProcessingRows[] = {
			{.icon = "\uF06E", .title = "FXAA",
				.summary = "Applies the FXAA anti-aliasing algorithm to improve the visual quality of games.",
				.key = "fxaa", .defaultValue = "false"},
			{.icon = "\uF185", .title = "Contrast Adaptive Sharpening",
				.summary = "Enables FidelityFX Contrast Adaptive Sharpening.", .key = "CASMode", .kind = Kind::IntList,
				.defaultValue = "0", .labels = kCASModes, .optionCount = Count(kCASModes)},
			{.icon = "\uF303", .title = "Sharpness",
				.summary = "Determines the intensity the sharpening effect in CAS post-processing.",
				.key = "CASSharpness", .kind = Kind::IntStepper, .defaultValue = "50", .minimum = 0, .maximum = 100,
				.step = 1, .format = "%d%%", .translateFormat = true, .enabled = Enabled::CASMode},
		};

		// The four sliders follow the ShadeBoost switch, while the TV shader below them works on
		// its own. The sliders run from 1 to 100, so 0 cannot be picked.
		constexpr GraphicsRow kFilterRows[] = {
			{.icon = "\uF3A5", .title = "Shade Boost",
				.summary = "Enables brightness/contrast/gamma/saturation adjustment.", .key = "ShadeBoost",
				.defaultValue = "false"},
			{.icon = "\uF185", .title = "Brightness", .summary = "Adjusts brightness. 50 is normal.",
				.key = "ShadeBoost_Brightness", .kind = Kind::IntSlider, .defaultValue = "50", .minimum = 1,
				.maximum = 100, .format = "%d", .enabled = Enabled::ShadeBoost},
			{.icon = "\uF0EB", .title = "Contrast", .summary = "Adjusts contrast. 50 is normal.",
				.key = "ShadeBoost_Contrast", .kind = Kind::IntSlider, .defaultValue = "50", .minimum = 1,
				.maximum = 100, .format = "%d", .enabled = Enabled::ShadeBoost},
			{.icon = "\uF5C7", .title = "Gamma", .summary = "Adjusts gamma. 50 is normal.", .key = "ShadeBoost_Gamma",
				.kind = Kind::IntSlider, .defaultValue = "50", .minimum = 1, .maximum = 100, .format = "%d",
				.enabled = Enabled::ShadeBoost},
			{.icon = "\uF043", .title = "Saturation", .summary = "Adjusts saturation. 50 is normal.",
				.key = "ShadeBoost_Saturation", .kind = Kind::IntSlider, .defaultValue = "50", .minimum = 1,
				.maximum = 100, .format = "%d", .enabled = Enabled::ShadeBoost},
			{.icon = "\uF26C", .title = "TV Shader",
				.summary = "Applies a shader which replicates the visual effects of different styles of television sets.",
				.key = "TVShader", .kind = Kind::IntList, .defaultValue = "0", .labels = kTVShaders,
				.optionCount = Count(kTVShaders)},
		};

		// DrawMediaCapture stops at six of these keys to read values or rebuild lists:
		// CaptureContainer, EnableVideoCapture, VideoCaptureCodec, VideoCaptureFormat,
		// VideoCaptureAutoResolution and EnableAudioCapture. They have to keep that order, and a
		// row that depends on a value has to come after the stop that reads it. A stop key moved
		// ahead of an earlier one would no longer be found, and the cursor would draw on to the
		// end.
		constexpr GraphicsRow kMediaCaptureRows[] = {
			{.icon = "\uF047", .title = "Screenshot Resolution",
				.summary = "Determines the resolution at which screenshots will be saved.", .key = "ScreenshotSize",
				.kind = Kind::IntList, .defaultValue = "0", .labels = kScreenshotSizes,
				.optionCount = Count(kScreenshotSizes)},
			{.icon = "\uF87C", .title = "Screenshot Format",
				.summary = "Selects the format which will be used to save screenshots.", .key = "ScreenshotFormat",
				.kind = Kind::IntList, .defaultValue = "0", .labels = kScreenshotFormats,
				.optionCount = Count(kScreenshotFormats)},
			{.icon = "\uF624", .title = "Screenshot Quality",
				.summary = "Selects the quality at which screenshots will be compressed.", .key = "ScreenshotQuality",
				.kind = Kind::IntSlider, .defaultValue = "90", .minimum = 1, .maximum = 100, .format = "%d%%",
				.translateFormat = true},
			{.icon = "\uF187", .title = "Container Format",
				.summary = "Selects the media container file format for recordings.", .key = "CaptureContainer",
				.kind = Kind::StringPairs, .defaultValue = "mp4", .list = List::Containers,
				.dependents = kContainerDependents},
			{.icon = "\uF03D", .title = "Capture Video", .summary = "Includes video in recordings.",
				.key = "EnableVideoCapture", .defaultValue = "true"},
			{.icon = "\uF008", .title = "Video Codec",
				.summary = "Selects the video codec used for recordings. If unsure, leave this set to Default.",
				.key = "VideoCaptureCodec", .kind = Kind::StringPairs, .defaultValue = "", .list = List::VideoCodecs,
				.dependents = kCodecDependents, .enabled = Enabled::VideoCapture},
			{.icon = "\uF03E", .title = "Video Format",
				.summary = "Selects the pixel format used for recordings. Unsupported formats fall back to a format "
						   "supported by the codec.",
				.key = "VideoCaptureFormat", .kind = Kind::StringPairs, .defaultValue = "", .list = List::VideoFormats,
				.enabled = Enabled::VideoCapture},
			{.icon = "\uF624", .title = "Video Bitrate",
				.summary = "Sets the video bitrate. Higher bitrates generally improve quality but increase file size.",
				.key = "VideoCaptureBitrate", .kind = Kind::IntStepper, .defaultValue = "6000", .minimum = 100,
				.maximum = 200000, .step = 500, .format = "%d kbps", .translateFormat = true,
				.enabled = Enabled::VideoCapture},
			{.icon = "\uF047", .title = "Automatic Resolution",
				.summary = "When checked, the video capture resolution will follow the internal resolution of the "
						   "running game.",
				.key = "VideoCaptureAutoResolution", .defaultValue = "false", .enabled = Enabled::VideoCapture},
			{.icon = "\uF07E", .title = "Video Capture Width",
				.summary = "Sets the recording width when Automatic Resolution is disabled.", .key = "VideoCaptureWidth",
				.kind = Kind::IntStepper, .defaultValue = "640", .minimum = 320, .maximum = 32768, .step = 16,
				.format = "%dpx", .translateFormat = true, .enabled = Enabled::VideoManualSize},
			{.icon = "\uF07D", .title = "Video Capture Height",
				.summary = "Sets the recording height when Automatic Resolution is disabled.",
				.key = "VideoCaptureHeight", .kind = Kind::IntStepper, .defaultValue = "480", .minimum = 240,
				.maximum = 32768, .step = 16, .format = "%dpx", .translateFormat = true,
				.enabled = Enabled::VideoManualSize},
			{.icon = "\uF028", .title = "Capture Audio", .summary = "Includes audio in recordings.",
				.key = "EnableAudioCapture", .defaultValue = "true"},
			{.icon = "\uF025", .title = "Audio Codec",
				.summary = "Selects the audio codec used for recordings. If unsure, leave this set to Default.",
				.key = "AudioCaptureCodec", .kind = Kind::StringPairs, .defaultValue = "", .list = List::AudioCodecs,
				.enabled = Enabled::AudioCapture},
			{.icon = "\uF624", .title = "Audio Bitrate", .summary = "Sets the audio bitrate.",
				.key = "AudioCaptureBitrate", .kind = Kind::IntStepper, .defaultValue = "192", .minimum = 16,
				.maximum = 2048, .step = 16, .format = "%d kbps", .translateFormat = true,
				.enabled = Enabled::AudioCapture},
		};

		constexpr const char* kSpinSummaryCPU =
			"Does useless work on the CPU during readbacks to prevent it from going into powersave modes. May improve "
			"performance during readbacks but with a significant increase in power usage.";
		constexpr const char* kSpinSummaryGPU =
			"Submits useless work to the GPU during readbacks to prevent it from going into powersave modes. May "
			"improve performance during readbacks but with a significant increase in power usage.";

		// The frame-rate keys are spelt as the configuration reads them.
		constexpr GraphicsRow kAdvancedRows[] = {
			{.icon = "\uF04E", .title = "Skip Presenting Duplicate Frames",
				.summary = "Skips displaying frames that don't change in 25/30fps games. Can improve speed, but "
						   "increase input lag/make frame pacing worse.",
				.key = "SkipDuplicateFrames", .defaultValue = "true"},
			{.icon = "\uF0E0", .title = "Disable Mailbox Presentation",
				.summary = "Forces the use of FIFO over Mailbox presentation, i.e. double buffering instead of triple "
						   "buffering. Usually results in worse frame pacing.",
				.key = "DisableMailboxPresentation", .defaultValue = "false"},
			{.icon = "\uF24D", .title = "Use Blit Swap Chain",
				.summary = "Uses a blit presentation model instead of flipping when using the Direct3D 11 graphics "
						   "API. This usually results in slower performance, but may be required for some streaming "
						   "applications, or to uncap framerates on some systems.",
				.key = "UseBlitSwapChain", .defaultValue = "false", .enabled = Enabled::Direct3D11},
			{.icon = "\uF08E", .title = "Extended Upscaling Multipliers",
				.summary = "Displays additional, very high upscaling multipliers dependent on GPU and driver capability.",
				.key = "ExtendedUpscalingMultipliers", .defaultValue = "false", .enabled = Enabled::ExtendedMultipliers},
			{.icon = "\uF2DB", .title = "Hardware Download Mode",
				.summary = "Changes synchronization behavior for GS downloads.", .key = "HWDownloadMode",
				.kind = Kind::IntList, .defaultValue = "0", .labels = kDownloadModes, .optionCount = Count(kDownloadModes),
				.shown = Shown::GameOnly},
			{.icon = "\uF065", .title = "Allow Exclusive Fullscreen",
				.summary = "Overrides the driver's heuristics for enabling exclusive fullscreen, or direct flip/scanout.",
				.key = "ExclusiveFullscreenControl", .kind = Kind::IntList, .defaultValue = "-1", .labels = kForceModes,
				.optionCount = Count(kForceModes), .offset = -1, .enabled = Enabled::ExclusiveFullscreen},
			{.icon = "\uF3ED", .title = "Override Texture Barriers",
				.summary = "Forces texture barrier functionality to the specified value.", .key = "OverrideTextureBarriers",
				.kind = Kind::IntList, .defaultValue = "-1", .labels = kForceModes, .optionCount = Count(kForceModes),
				.offset = -1},
			{.icon = "\uF1C6", .title = "GS Dump Compression",
				.summary = "Change the compression algorithm used when creating a GS dump.", .key = "GSDumpCompression",
				.kind = Kind::IntList, .defaultValue = "2", .labels = kDumpCompression,
				.optionCount = Count(kDumpCompression)},
			{.icon = "\uF05E", .title = "Disable Framebuffer Fetch",
				.summary = "Prevents the usage of framebuffer fetch when supported by host GPU.",
				.key = "DisableFramebufferFetch", .defaultValue = "false"},
			{.icon = "\uF05E", .title = "Disable Shader Cache",
				.summary = "Prevents the loading and saving of shaders/pipelines to disk.", .key = "DisableShaderCache",
				.defaultValue = "false"},
			{.icon = "\uF05E", .title = "Disable Vertex Shader Expand",
				.summary = "Falls back to the CPU for expanding sprites/lines.", .key = "DisableVertexShaderExpand",
				.defaultValue = "false"},
			{.icon = "\uE562", .title = "ROV Barriers Vulkan",
				.summary = "Forces extra barriers when using ROV with Vulkan to fix graphical issues present in some "
						   "games and hardware configurations.",
				.key = "HWROVBarriersVK", .defaultValue = "false"},
			{.icon = "\uF2DB", .title = "Spin CPU During Readbacks", .summary = kSpinSummaryCPU,
				.key = "HWSpinCPUForReadbacks", .defaultValue = "false"},
			{.icon = "\uF2DB", .title = "Spin GPU During Readbacks", .summary = kSpinSummaryGPU,
				.key = "HWSpinGPUForReadbacks", .defaultValue = "false"},
			{.icon = "\uF019", .title = "Texture Preloading",
				.summary = "Uploads full textures to the GPU on use, rather than only the utilized regions. Can "
						   "improve performance in some games.",
				.key = "texture_preloading", .kind = Kind::IntList, .defaultValue = "2", .labels = kPreloading,
				.optionCount = Count(kPreloading)},
			{.icon = "\uF26C", .title = "NTSC Frame Rate", .summary = "Determines what frame rate NTSC games run at.",
				.key = "FramerateNTSC", .kind = Kind::FloatSlider, .defaultValue = "59.94", .minimum = 10,
				.maximum = 300, .format = "%.2f Hz"},
			{.icon = "\uF26C", .title = "PAL Frame Rate", .summary = "Determines what frame rate PAL games run at.",
				.key = "FrameratePAL", .kind = Kind::FloatSlider, .defaultValue = "50", .minimum = 10, .maximum = 300,
				.format = "%.2f Hz"},
		};

		// Plain numbers that index kSections, so the enumerators and the entries of that array
		// need the same order. A swap in one of them would still compile but draw the wrong rows.
		enum SectionIndex : std::size_t
		{
			kSectionApi,
			kSectionDisplay,
			kSectionRendering,
			kSectionHardwareFixes,
			kSectionUpscalingFixes,
			kSectionTextureReplacement,
			kSectionTextureDumping,
			kSectionPostProcessing,
			kSectionFilters,
			kSectionMediaCapture,
			kSectionAdvanced,
			// Stays last, since its value is the number of sections before it, 11 at present, and
			// sizes kSections.
			kSectionCount,
		};

		// An extra entry fails to compile, but a forgotten one leaves an empty section at the end,
		// so add the enumerator and the entry together.
		constexpr std::array<GraphicsSection, kSectionCount> kSections = {{
			{"Graphics API", kApiRows},
			{"Display", kDisplayRows},
			{"Rendering", kRenderingRows},
			{"Hardware Fixes", kHardwareFixRows},
			{"Upscaling Fixes", kUpscalingFixRows},
			{"Texture Replacement", kTextureReplacementRows},
			{"Texture Dumping", kTextureDumpingRows},
			{"Post-Processing", kPostProcessingRows},
			{"Filters", kFilterRows},
			{"Media Capture", kMediaCaptureRows},
			{"Advanced", kAdvancedRows},
		}};

		// ---- State kept across page calls ----

		GraphicsAdapterLister s_adapterLister;
		// The resolved renderer s_adapters was listed for. It is empty until the first page call
		// and after a reset, which forces a new listing.
		std::optional<std::int8_t> s_adapterKind;
		// Kept even when the listing came back empty, so a renderer without adapters is not asked
		// again on each frame.
		std::vector<GSAdapterDescription> s_adapters;

		// Filled anew on each page call, up to that call's multiplierCount. Slots past it may hold
		// entries from an earlier call, so the count has to travel with the arrays.
		std::array<const char*, kMultiplierCount> s_resolutionLabels{};
		// Uses the same slots as s_resolutionLabels; the two are written together.
		std::array<const char*, kMultiplierCount> s_resolutionValues{};

		// Borrowed, not owned: whoever sets it keeps the object alive until it is replaced or set
		// back to null. Null sends the queries to GSCapture.
		const GraphicsCaptureQueries* s_captureQueries = nullptr;
		using ChoiceList = std::vector<std::pair<std::string, std::string>>;
		// The container both codec lists below were built for. Being optional, it can tell an
		// empty container name from lists that were not built yet.
		std::optional<std::string> s_codecContainer;
		// PairsFor hands out spans into these vectors, so a span taken before a rebuild must not
		// be used after it.
		ChoiceList s_videoCodecs;
		ChoiceList s_audioCodecs;
		// The video codec s_videoFormats was built for. An empty codec is a real key here: it
		// stands for the Default entry.
		std::optional<std::string> s_formatCodec;
		ChoiceList s_videoFormats;

		// ---- One page call ----

		struct PageFacts
		{
			// The store the rows edit. It is not null, as DrawGraphicsPage returns before it
			// gathers facts for a null one.
			SettingsInterface* bsi = nullptr;
			// The global layer, used as the fallback for effective values. The lookups made
			// through it test it for null first.
			SettingsInterface* base = nullptr;
			// True when bsi is the open game file; it decides whether bsi is asked ahead of the
			// base layer.
			bool game = false;
			bool showAdvanced = false;
			// The renderer as stored, so it can be Automatic, while resolved holds the choice that
			// comes out of it.
			std::int8_t kind = GSRendererTypeNumber::Automatic;
			// Taken from kind, so Automatic counts as hardware whatever it resolves to.
			bool hardware = false;
			// True only when Direct3D 11 is picked by name. Automatic leaves it false, even if it
			// resolves there; vulkan follows the same rule.
			bool direct3D11 = false;
			bool vulkan = false;
			// Keys the adapter list and decides whether the ROV row is hidden for OpenGL.
			std::int8_t resolved = GSRendererTypeNumber::Automatic;
			// Whether the adapter can go past 12x. It enables the extended switch even while that
			// switch is off.
			bool extendedOffered = false;
			// How many entries of the resolution arrays are valid in this call, from 12 up to 25.
			std::size_t multiplierCount = kStandardMultipliers;
			// Effective values, each read at its point of the page.
			bool manualFixes = false;
			bool dumpTextures = false;
			bool loadTextures = false;
			int casMode = 0;
			bool shadeBoost = false;
			bool videoCapture = true;
			// Starts true, unlike the default of false used when the setting is read, so the
			// manual size rows count as disabled until then.
			bool autoResolution = true;
			bool audioCapture = true;
		};

		// The game file's value when it is edited and holds the key, else the base layer's, else
		// the default.
		bool EffectiveBool(const PageFacts& f, const char* key, bool defaultValue)
		{
			// Holds a usable value only after a lookup returns true, and it is returned only then.
			bool value;
			// When the base layer is the store being edited, game is false and this lookup is
			// skipped; the one below then reads that store.
			if (f.game && f.bsi->LookupBoolValue(kGS, key, &value))
				return value;
			if (f.base && f.base->LookupBoolValue(kGS, key, &value))
				return value;
			return defaultValue;
		}

		// Same order as EffectiveBool: game file, base layer, default. A game file that holds 0
		// wins over a base layer that holds 2, since it is the presence of the key that counts,
		// not its value.
		int EffectiveInt(const PageFacts& f, const char* key, int defaultValue)
		{
			std::int32_t value;
			if (f.game && f.bsi->LookupIntValue(kGS, key, &value))
				return value;
			if (f.base && f.base->LookupIntValue(kGS, key, &value))
				return value;
			return defaultValue;
		}

		// Decides between the hardware and the software rows. Software, Null and any number not
		// listed count as not hardware, so an unknown stored value shows the software rendering
		// rows.
		bool IsHardwareKind(std::int8_t kind)
		{
			switch (kind)
			{
				case GSRendererTypeNumber::Automatic:
				case GSRendererTypeNumber::Direct3D11:
				case GSRendererTypeNumber::OpenGL:
				case GSRendererTypeNumber::Vulkan:
				case GSRendererTypeNumber::Direct3D12:
				// The other cases use the plain number constants; Metal is taken from the enum and
				// needs the cast to match the type of the switch.
				case static_cast<std::int8_t>(GSRendererType::Metal):
					return true;
				default:
					return false;
			}
		}

		// An installed lister replaces GSListAdapters altogether. WorkOutFacts passes the resolved
		// renderer, not the stored one, so the list fits the renderer that Automatic leads to.
		std::vector<GSAdapterDescription> ListAdapters(std::int8_t kind)
		{
			const GSRendererType type = static_cast<GSRendererType>(kind);
			return s_adapterLister ? s_adapterLister(type) : GSListAdapters(type);
		}

		// The stored multiplier as a whole number, when it is one.
		std::optional<std::size_t> StoredWholeMultiplier(SettingsInterface* bsi)
		{
			std::string text;
			// Looks at the edited store alone. A game file without the key yields no value here,
			// even if the base layer holds one.
			if (!bsi->LookupStringValue(kGS, "upscale_multiplier", &text))
				return std::nullopt;
			float value = 0.0f;
			const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
			// Accepts whole factors from 1 to 25: "16" passes, "1.5" fails the trunc test, and
			// "0.5" and "30" fail the range. The negated test on 1.0f also turns away NaN, which
			// from_chars can parse and which compares false with any number. The range keeps the
			// later index, factor minus one, inside the 25 labels.
			if (error != std::errc() || end == text.data() || !(value >= 1.0f) || value > kMultiplierCount ||
				std::trunc(value) != value)
			{
				return std::nullopt;
			}
			// The cast loses nothing, since the value is whole and at most 25 by now.
			return static_cast<std::size_t>(value);
		}

		// Gathers what has to be known before the first row is drawn. The steps build on each
		// other: the stored kind, the resolved renderer, its adapters, the chosen adapter's limit,
		// then the resolution list. It also writes the adapter cache and the resolution arrays, so
		// facts from an earlier call must not be used to draw after a newer one.
		PageFacts WorkOutFacts(SettingsInterface* bsi, bool showAdvanced)
		{
			PageFacts f;
			f.bsi = bsi;
			f.base = Host::Internal::BaseSettingsLayer();
			f.game = IsEditingGameSettings(bsi);
			f.showAdvanced = showAdvanced;

			// Only the low byte of the stored number names the kind.
			std::int32_t renderer = GSRendererTypeNumber::Automatic;
			// Asks the game file first, then the base layer. If neither lookup succeeds, the value
			// is set back to Automatic, so nothing a failed lookup may have written is used.
			if (!(f.game && bsi->LookupIntValue(kGS, "Renderer", &renderer)) &&
				!(f.base && f.base->LookupIntValue(kGS, "Renderer", &renderer)))
			{
				renderer = GSRendererTypeNumber::Automatic;
			}
			// The low byte is cut out unsigned and then taken as signed: -1 becomes 0xFF and then
			// -1 again, while 259, which is 0x103, becomes 3.
			f.kind = static_cast<std::int8_t>(static_cast<std::uint8_t>(renderer & 0xFF));
			f.hardware = IsHardwareKind(f.kind);
			f.direct3D11 = f.kind == GSRendererTypeNumber::Direct3D11;
			f.vulkan = f.kind == GSRendererTypeNumber::Vulkan;
			// GSPreferredRendererType is asked only for Automatic; an explicit pick, even Software
			// or Null, stands as it is.
			f.resolved = f.kind == GSRendererTypeNumber::Automatic ? GSPreferredRendererType() : f.kind;

			// This runs whenever the page is drawn, so the adapters are listed again only when the
			// resolved renderer differs from the last one. Switching from Automatic to the very
			// renderer it resolved to keeps the list.
			if (!s_adapterKind || *s_adapterKind != f.resolved)
			{
				s_adapters = ListAdapters(f.resolved);
				s_adapterKind = f.resolved;
			}

			// A software renderer or an empty list keeps the standard 12 multipliers and leaves
			// the extended switch disabled.
			if (f.hardware && !s_adapters.empty())
			{
				std::string name;
				// The result can be ignored: with the key missing, the name stays empty and the
				// first adapter is used.
				bsi->LookupStringValue(kGS, "Adapter", &name);
				const GSAdapterDescription* adapter = &s_adapters.front();
				if (!name.empty())
				{
					// Matched by exact name. A name that is not in the list, such as that of a
					// removed card, leaves the first adapter in place.
					for (const GSAdapterDescription& candidate : s_adapters)
					{
						if (candidate.name == name)
						{
							adapter = &candidate;
							break;
						}
					}
				}
				// Holds the limit between 12 and 25. An adapter that reports 8 still gets 12, one
				// that reports 16 gets 16, and one that reports 32 gets 25, the size of the
				// arrays.
				const std::size_t maximum = std::clamp<std::size_t>(adapter->max_upscale_multiplier,
					kStandardMultipliers, kMultiplierCount);
				if (maximum > kStandardMultipliers)
				{
					// Set before the switch is looked up, because its row has to be enabled for
					// the user to turn it on at all.
					f.extendedOffered = true;
					// Stays false when the edited store lacks the key. The count then remains 12,
					// even on an adapter that allows more.
					bool extended = false;
					if (bsi->LookupBoolValue(kGS, "ExtendedUpscalingMultipliers", &extended) && extended)
						f.multiplierCount = maximum;
				}
			}

			// Both copies use the same count, so a label and its value share a slot. An extra slot
			// for a stored factor comes after them.
			std::copy_n(kMultiplierLabels.begin(), f.multiplierCount, s_resolutionLabels.begin());
			std::copy_n(kMultiplierValues.begin(), f.multiplierCount, s_resolutionValues.begin());
			// A stored multiplier beyond the offered ones stays visible and selectable.
			if (const std::optional<std::size_t> stored = StoredWholeMultiplier(bsi);
				stored && *stored > f.multiplierCount)
			{
				// With 12 offered and "16" stored, slot 12 takes the entry at index 15, "16x
				// Native (~5760px)", and the list ends up with 13 options. The factors 13x to 15x
				// are left out.
				s_resolutionLabels[f.multiplierCount] = kMultiplierLabels[*stored - 1];
				s_resolutionValues[f.multiplierCount] = kMultiplierValues[*stored - 1];
				// Cannot pass 25: the stored factor is at most 25 and larger than the count, so
				// the count was at most 24 before this step.
				f.multiplierCount++;
			}
			return f;
		}

		// Judges a row by the facts as they stand at this moment, so a fact filled in later does
		// not bring back a row the cursor has already passed.
		bool RowShown(const PageFacts& f, const GraphicsRow& row)
		{
			switch (row.shown)
			{
				case Shown::GlobalOnly: return !f.game;
				case Shown::GameOnly: return f.game;
				case Shown::Hardware: return f.hardware;
				// Uses the resolved renderer, so an Automatic that ends up as OpenGL hides the row
				// too.
				case Shown::HardwareNotOpenGL: return f.hardware && f.resolved != GSRendererTypeNumber::OpenGL;
				case Shown::NotHardware: return !f.hardware;
				// False until DrawGraphicsPage has read UserHacks, which it does only for a game
				// file with a hardware renderer.
				case Shown::ManualFixes: return f.manualFixes;
				default: return true;
			}
		}

		// A disabled row is still drawn, with its enabled flag passed on as false. The facts that
		// mirror switches hold effective values, so a switch turned on in the base layer also
		// enables its rows for a game file that lacks the key.
		bool RowEnabled(const PageFacts& f, const GraphicsRow& row)
		{
			switch (row.enabled)
			{
				case Enabled::LoadTextures: return f.loadTextures;
				case Enabled::DumpTextures: return f.dumpTextures;
				case Enabled::CASMode: return f.casMode != 0;
				case Enabled::ShadeBoost: return f.shadeBoost;
				case Enabled::VideoCapture: return f.videoCapture;
				// Turning video capture off disables the size rows whatever the automatic
				// resolution switch says.
				case Enabled::VideoManualSize: return f.videoCapture && !f.autoResolution;
				case Enabled::AudioCapture: return f.audioCapture;
				case Enabled::Direct3D11: return f.direct3D11;
				// Enabled for Vulkan and for Automatic, the latter without a look at what it
				// resolves to.
				case Enabled::ExclusiveFullscreen: return f.kind == GSRendererTypeNumber::Automatic || f.vulkan;
				case Enabled::ExtendedMultipliers: return f.extendedOffered;
				default: return true;
			}
		}

		// The tables keep defaults as text, so numbers are parsed on each draw. Null, or text that
		// is no number, gives 0, since from_chars leaves the value untouched on failure. A leading
		// minus is accepted, as in "-1", but a leading plus is not.
		int ParseIntDefault(const char* text)
		{
			int value = 0;
			if (text)
				std::from_chars(text, text + std::char_traits<char>::length(text), value);
			return value;
		}

		// Works like ParseIntDefault. from_chars ignores the locale, so "59.94" reads the same
		// where the decimal mark is a comma.
		float ParseFloatDefault(const char* text)
		{
			float value = 0.0f;
			if (text)
				std::from_chars(text, text + std::char_traits<char>::length(text), value);
			return value;
		}

		// The spans point into vectors that live on after the call but may be refilled, so use
		// them at once. The codec and format lists have to be rebuilt before their rows are drawn,
		// or the previous choices would show. A list kind without pairs gives an empty span.
		std::span<const std::pair<std::string, std::string>> PairsFor(List list)
		{
			switch (list)
			{
				case List::Containers: return CaptureContainerChoices();
				case List::VideoCodecs: return s_videoCodecs;
				case List::AudioCodecs: return s_audioCodecs;
				case List::VideoFormats: return s_videoFormats;
				default: return {};
			}
		}

		// The common path for the rows: a hidden one stops here, otherwise title, summary, format
		// and enabled state are prepared once and the kind picks the widget. A new GraphicsRowKind
		// needs a case of its own, as the switch has no default and would draw nothing.
		void DrawRow(const PageFacts& f, const GraphicsRow& row)
		{
			if (!RowShown(f, row))
				return;
			// Lives on the stack and is passed on as c_str(), so the pointer is good only until
			// this function returns.
			SmallString<256> title;
			// A row without an icon, such as "Rewrite Large ST", shows the bare title with no
			// leading space.
			if (row.icon)
				title.AppendFormatted("{} {}", row.icon, Tr(row.title));
			else
				title.set_cstr(Tr(row.title));
			// A missing summary becomes an empty text, so the widgets are not handed a null
			// pointer.
			const char* summary = row.summary ? Tr(row.summary) : "";
			const bool enabled = RowEnabled(f, row);
			// The fallback "%d" suits the integer kinds only. A FloatSlider row has to bring its
			// own format, as both frame rate rows do with "%.2f Hz". A translated format has to
			// keep the same placeholder.
			const char* format = row.format ? (row.translateFormat ? Tr(row.format) : row.format) : "%d";
			SettingsInterface* bsi = f.bsi;
			switch (row.kind)
			{
				case Kind::Switch:
					// Only the exact text "true" means on by default; "True" or "1" in a table
					// would count as off.
					DrawSwitchSetting(bsi, title.c_str(), summary, row.section, row.key,
						std::string_view(row.defaultValue) == "true", enabled, true);
					break;
				case Kind::IntList:
					// The default is the stored number, not the position. For Trilinear Filtering
					// it is -1, which the row's offset of -1 ties to the first label.
					DrawIntListSetting(bsi, title.c_str(), summary, row.section, row.key, ParseIntDefault(row.defaultValue),
						row.labels, row.optionCount, row.translateLabels, row.offset, enabled);
					break;
				case Kind::IntSlider:
					DrawIntSliderSetting(bsi, title.c_str(), summary, row.section, row.key,
						ParseIntDefault(row.defaultValue), row.minimum, row.maximum, format, enabled);
					break;
				case Kind::IntStepper:
					// Unlike the slider, the stepper takes its step from the row: Video Bitrate
					// moves by 500 between 100 and 200000.
					DrawIntStepperSetting(bsi, title.c_str(), summary, row.section, row.key,
						ParseIntDefault(row.defaultValue), row.minimum, row.maximum, row.step, format, enabled);
					break;
				case Kind::IntQuad:
				{
					// One default serves all four fields. quadKeys is read at 0, 1 and 2 without a
					// check, so a row of this kind has to supply three keys.
					const int value = ParseIntDefault(row.defaultValue);
					DrawIntQuadSetting(bsi, title.c_str(), summary, row.section, row.key, value, row.quadKeys[0], value,
						row.quadKeys[1], value, row.quadKeys[2], value, row.minimum, row.maximum, row.step, format,
						enabled);
					break;
				}
				case Kind::StringList:
					// The Internal Resolution row has no labels in its table, because they depend
					// on the adapter and the stored factor. The arrays filled by WorkOutFacts and
					// their count step in here.
					if (row.list == List::InternalResolution)
					{
						DrawStringListSetting(bsi, title.c_str(), summary, row.section, row.key, row.defaultValue,
							s_resolutionLabels.data(), s_resolutionValues.data(), f.multiplierCount, true, enabled);
					}
					else
					{
						DrawStringListSetting(bsi, title.c_str(), summary, row.section, row.key, row.defaultValue,
							row.labels, row.values, row.optionCount, row.translateLabels, enabled);
					}
					break;
				case Kind::StringPairs:
					// The keys in dependents go to the widget together with the pairs. Only the
					// container and video codec rows set them.
					DrawStringListSettingPairs(bsi, title.c_str(), summary, row.section, row.key, row.defaultValue,
						PairsFor(row.list), enabled, row.dependents);
					break;
				case Kind::FloatSlider:
					// The row limits are integers and are converted here: 10 to 300 for both frame
					// rates. Limits with a fraction would need another field in the row.
					DrawFloatSliderSetting(bsi, title.c_str(), summary, row.section, row.key,
						ParseFloatDefault(row.defaultValue), static_cast<float>(row.minimum),
						static_cast<float>(row.maximum), format, 1.0f, enabled);
					break;
				case Kind::Folder:
					// The path variable is DataFolders::Textures whatever key the row names, and
					// the enabled state is not passed. A second folder row would need a way to
					// choose its own variable.
					DrawFolderSetting(bsi, title.c_str(), row.section, row.key, DataFolders::Textures);
					break;
			}
		}

		// Draws the rows of a section in order, stopping before the row of a key; the next call
		// carries on from there.
		class RowCursor
		{
		public:
			// Keeps a reference to the facts, not a copy. That lets the page change a fact between
			// two DrawUntil calls and have the later rows see it, and it means the facts have to
			// outlive the cursor.
			RowCursor(const PageFacts& facts, std::size_t section)
				: m_facts(facts)
				, m_rows(kSections[section].rows)
			{
			}
			// The search only moves forward, so a key that is misspelt or already passed draws
			// everything that is left. Hidden rows are stepped over like the others, so a stop
			// works even when the row it names is not shown.
			void DrawUntil(std::string_view key)
			{
				// The bound is tested first, since m_next equals the size once the rows are used
				// up.
				while (m_next < m_rows.size() && key != m_rows[m_next].key)
					DrawRow(m_facts, m_rows[m_next++]);
			}
			// No row has an empty key, so the loop runs to the end. A further call then draws
			// nothing.
			void DrawRest() { DrawUntil({}); }

		private:
			const PageFacts& m_facts;
			std::span<const GraphicsRow> m_rows;
			// Never goes back, so one cursor draws a row at most once.
			std::size_t m_next = 0;
		};

		void Heading(std::size_t section)
		{
			ImGuiFullscreen::SectionHeading(Tr(kSections[section].heading), true);
		}

		// For sections whose facts are all known before the heading. A section that reads a value
		// after its heading or between rows drives its own cursor instead.
		void DrawWholeSection(const PageFacts& f, std::size_t section)
		{
			Heading(section);
			RowCursor(f, section).DrawRest();
		}

		// Installed queries replace GSCapture completely: a function left empty in them gives an
		// empty list and does not fall back to the real one.
		GSCapture::CodecList QueryCodecs(bool video, const std::string& container)
		{
			if (s_captureQueries)
			{
				// Bound by reference, so the stored function is not copied for the call.
				const auto& query = video ? s_captureQueries->videoCodecs : s_captureQueries->audioCodecs;
				return query ? query(container.c_str()) : GSCapture::CodecList();
			}
			return video ? GSCapture::ListVideoCodecs(container.c_str()) : GSCapture::ListAudioCodecs(container.c_str());
		}

		// Follows the same rule as QueryCodecs. RebuildFormatList calls it only for a codec that
		// is not empty.
		GSCapture::FormatList QueryFormats(const std::string& codec)
		{
			if (s_captureQueries)
				return s_captureQueries->videoFormats ? s_captureQueries->videoFormats(codec.c_str()) : GSCapture::FormatList();
			return GSCapture::GetVideoFormatList(codec.c_str());
		}

		// Called on each draw of the section, and cheap while the container stays the same. One
		// key covers both lists, so they are rebuilt together: going from "mp4" to "mkv" refreshes
		// the video and the audio codecs in one go.
		void RebuildCodecLists(const std::string& container)
		{
			if (s_codecContainer && *s_codecContainer == container)
				return;
			// Recorded before the queries, so an empty answer is kept as well and not asked for
			// again until the container changes.
			s_codecContainer = container;
			for (const bool video : {true, false})
			{
				ChoiceList& list = video ? s_videoCodecs : s_audioCodecs;
				list.clear();
				// Goes in ahead of the query results, so the list offers a choice even when the
				// query finds nothing.
				list.emplace_back(std::string(), Host::TranslatedCopy(kContext, "Default"));
				// The query returns a temporary list, so its entries can be moved out. They keep
				// their order after the Default entry.
				for (GSCapture::CodecName& codec : QueryCodecs(video, container))
					list.push_back(std::move(codec));
			}
		}

		// Depends on the codec alone. A new container leads to a rebuild here only when the
		// effective video codec becomes a different one.
		void RebuildFormatList(const std::string& codec)
		{
			if (s_formatCodec && *s_formatCodec == codec)
				return;
			s_formatCodec = codec;
			s_videoFormats.clear();
			s_videoFormats.emplace_back(std::string(), Host::TranslatedCopy(kContext, "Default"));
			// The Default codec names nothing to ask about, so the query is skipped and Default is
			// the one format offered.
			if (codec.empty())
				return;
			// A format comes as a number and a name. The number is turned into decimal text, 23
			// into "23", because the row stores strings; the name is only shown.
			for (GSCapture::FormatName& format : QueryFormats(codec))
				s_videoFormats.emplace_back(std::to_string(format.first), std::move(format.second));
		}

		// Alternates drawing and reading. The video capture, automatic resolution and audio
		// capture switches are read before their own rows, so a click reaches the rows that depend
		// on them on the next frame. The container and the video codec are read after theirs, so
		// the lists change at once. The facts are not const, because the cursor sees the new
		// values through its reference.
		void DrawMediaCapture(PageFacts& f)
		{
			Heading(kSectionMediaCapture);
			RowCursor rows(f, kSectionMediaCapture);
			rows.DrawUntil("CaptureContainer");
			// Repeating this on each frame costs little, as call_once fills the choices a single
			// time. CaptureContainerChoices makes the same call itself.
			BuildCaptureContainerChoices();
			rows.DrawUntil("EnableVideoCapture");
			f.videoCapture = EffectiveBool(f, "EnableVideoCapture", true);
			rows.DrawUntil("VideoCaptureCodec");
			// Has to come before the Video Codec row, which gets a span into the list rebuilt
			// here. The audio list is refreshed at the same point, well ahead of its own row.
			RebuildCodecLists(ReadEffectiveString(f.bsi, kGS, "CaptureContainer", "mp4"));
			rows.DrawUntil("VideoCaptureFormat");
			// Done any later, the format row would still show the choices of the previous codec
			// for a frame.
			RebuildFormatList(ReadEffectiveString(f.bsi, kGS, "VideoCaptureCodec", ""));
			rows.DrawUntil("VideoCaptureAutoResolution");
			// Replaces the starting value of true before the width and height rows look at it.
			f.autoResolution = EffectiveBool(f, "VideoCaptureAutoResolution", false);
			rows.DrawUntil("EnableAudioCapture");
			f.audioCapture = EffectiveBool(f, "EnableAudioCapture", true);
			rows.DrawRest();
		}
	} // namespace

	// Hands out the static tables, so the span is valid for the whole run. It covers the sections
	// and rows that a given page call would hide as well.
	std::span<const GraphicsSection> GraphicsPageSections()
	{
		return kSections;
	}

	// The full list of 25 labels, not the shorter one worked out for the current adapter in
	// s_resolutionLabels.
	std::span<const char* const> InternalResolutionLabels()
	{
		return kMultiplierLabels;
	}

	void SetGraphicsAdapterListerForTest(GraphicsAdapterLister lister)
	{
		// Does not drop the cached adapters. While the resolved renderer stays the same, the old
		// list remains in use until ResetGraphicsPageCachesForTest is called.
		s_adapterLister = std::move(lister);
	}

	void SetGraphicsCaptureQueriesForTest(const GraphicsCaptureQueries* queries)
	{
		// Lists built earlier stay as well, until the container or codec changes or the caches are
		// reset.
		s_captureQueries = queries;
	}

	// Clears the keys along with the lists, since a key left behind would mark an empty list as
	// current. The installed lister and queries stay in place, and the resolution arrays need no
	// reset because each page call fills them.
	void ResetGraphicsPageCachesForTest()
	{
		s_adapterKind.reset();
		s_adapters.clear();
		s_codecContainer.reset();
		s_videoCodecs.clear();
		s_audioCodecs.clear();
		s_formatCodec.reset();
		s_videoFormats.clear();
	}

	// Draws the page for one frame. The renderer facts are fixed at the top, so a Graphics API
	// picked in the first section changes the visible rows on the next frame. The switch values
	// are read later, close to the rows that depend on them.
	void DrawGraphicsPage(SettingsInterface* bsi, bool showAdvanced)
	{
		// Returns before BeginButtonList, so no list is left open.
		if (!bsi)
			return;
		// Not const, because later steps fill in the switch values. The cursors refer to this
		// object, so it has to live until the page is done.
		PageFacts f = WorkOutFacts(bsi, showAdvanced);
		ImGuiFullscreen::BeginButtonList(0);

		// These three sections need nothing beyond what WorkOutFacts has set, so they can be drawn
		// whole.
		DrawWholeSection(f, kSectionApi);
		DrawWholeSection(f, kSectionDisplay);
		DrawWholeSection(f, kSectionRendering);

		// Global settings get neither fix section; manual fixes are offered per game only, and
		// only for a hardware renderer.
		if (f.game && f.hardware)
		{
			// Read after the switch: turning it on shows the fixes in the same frame.
			Heading(kSectionHardwareFixes);
			// The cursor stays alive across the read below, so the rest carries on right after the
			// master switch and does not start over.
			RowCursor fixes(f, kSectionHardwareFixes);
			fixes.DrawUntil("UserHacks_CPUSpriteRenderBW");
			f.manualFixes = EffectiveBool(f, "UserHacks", false);
			// With manual fixes off, the heading and the master switch are all that is drawn of
			// the two fix sections.
			if (f.manualFixes)
			{
				fixes.DrawRest();
				DrawWholeSection(f, kSectionUpscalingFixes);
			}
		}

		// A software renderer skips both texture sections, and the two facts read here stay false.
		if (f.hardware)
		{
			// Both values are read ahead of the two sections, so a switch flipped below reaches
			// its dependent rows one frame later.
			f.dumpTextures = EffectiveBool(f, "DumpReplaceableTextures", false);
			f.loadTextures = EffectiveBool(f, "LoadTextureReplacements", false);
			DrawWholeSection(f, kSectionTextureReplacement);
			DrawWholeSection(f, kSectionTextureDumping);
		}

		Heading(kSectionPostProcessing);
		// Read before the mode row is drawn, so picking a mode enables Sharpness on the next
		// frame.
		f.casMode = EffectiveInt(f, "CASMode", 0);
		RowCursor(f, kSectionPostProcessing).DrawRest();

		Heading(kSectionFilters);
		// The sliders go by this value even in the frame in which the switch is flipped.
		f.shadeBoost = EffectiveBool(f, "ShadeBoost", false);
		RowCursor(f, kSectionFilters).DrawRest();

		DrawMediaCapture(f);

		// Leaving the section out does not switch its settings off: WorkOutFacts reads
		// ExtendedUpscalingMultipliers either way, and it may have lengthened the resolution list.
		if (f.showAdvanced)
			DrawWholeSection(f, kSectionAdvanced);

		// Reached on each path that opened the list, as nothing returns in between.
		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
