// The graphics settings page over the base layer and a game settings file: its row tables against
// the configuration's defaults, which sections and rows each renderer and mode shows, the
// Internal Resolution choices per adapter, the kept adapter and capture lists, and when the
// dependent rows follow their switches.

#include "FullscreenSettingsFixture.h"

#include "common/MemorySettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/GSPreferredRenderer.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsGraphics.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace kvex::test;
using ImGuiFullscreen::WidgetKind;

namespace
{
	// The kind automatic stands for, as the backend probe seam answers it.
	std::int8_t s_preferred = GSRendererTypeNumber::Vulkan;
	GSBackendAvailability PreferredProbe()
	{
		GSBackendAvailability a;
		a.hardwareRendererBuilt = true;
		a.softwareRendererBuilt = true;
		a.vulkanBuilt = a.vulkanFound = s_preferred == GSRendererTypeNumber::Vulkan;
		a.openglBuilt = a.openglFound = s_preferred == GSRendererTypeNumber::OpenGL;
		return a;
	}

	std::optional<float> Number(const std::string& text)
	{
		float value;
		const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
		if (error != std::errc() || end == text.data())
			return std::nullopt;
		return value;
	}

	GSAdapterDescription Adapter(const char* name, std::uint32_t multiplier)
	{
		GSAdapterDescription adapter;
		adapter.name = name;
		adapter.max_texture_size = multiplier * 1280;
		adapter.max_upscale_multiplier = multiplier;
		return adapter;
	}
} // namespace

class FullscreenSettingsGraphicsTest : public FullscreenSettingsTest
{
protected:
	FullscreenSettingsGraphicsTest()
	{
		// Tall enough for the whole page to be on screen at once.
		h.SetDisplaySize(640, 9000);
		s_preferred = GSRendererTypeNumber::Vulkan;
		GSSetBackendProbeForTest(&PreferredProbe);
		FullscreenUI::ResetGraphicsPageCachesForTest();
		FullscreenUI::SetGraphicsAdapterListerForTest([this](GSRendererType type) {
			m_listings.push_back(static_cast<int>(type));
			return m_adapters;
		});
		m_queries.videoCodecs = [this](const char* container) {
			m_codecQueries.push_back(std::string("video:") + container);
			return GSCapture::CodecList{{"libx264", "H.264"}, {std::string(container) + "v", "Other"}};
		};
		m_queries.audioCodecs = [this](const char* container) {
			m_codecQueries.push_back(std::string("audio:") + container);
			return GSCapture::CodecList{{"aac", "AAC"}};
		};
		m_queries.videoFormats = [this](const char* codec) {
			m_formatQueries.push_back(codec);
			return GSCapture::FormatList{{0, "yuv420p"}, {-1, "none"}, {23, "nv12"}};
		};
		FullscreenUI::SetGraphicsCaptureQueriesForTest(&m_queries);
	}
	~FullscreenSettingsGraphicsTest() override
	{
		FullscreenUI::SetGraphicsCaptureQueriesForTest(nullptr);
		FullscreenUI::SetGraphicsAdapterListerForTest(nullptr);
		FullscreenUI::ResetGraphicsPageCachesForTest();
		GSSetBackendProbeForTest(nullptr);
	}

	// The page as the settings window draws it: in a window, the settings lock held.
	std::function<void()> Page(SettingsInterface* si, bool advanced = true)
	{
		return FullscreenSettingsTest::Page(
			[si, advanced] { FullscreenUI::DrawGraphicsPage(si, advanced); }, "settings_page_4");
	}

	std::vector<std::string> Headings() const
	{
		std::vector<std::string> headings;
		for (const WidgetRecord& w : h.FindAll(WidgetKind::SectionHeading))
			headings.push_back(w.label);
		return headings;
	}

	// The labels of the open choice dialog's options.
	std::vector<std::string> DialogOptions(std::span<const char* const> among) const
	{
		std::vector<std::string> options;
		for (const WidgetRecord& w : h.FindAll(WidgetKind::RowButton))
		{
			if (std::find(among.begin(), among.end(), w.label) != among.end())
				options.push_back(w.label);
		}
		return options;
	}

	void Clear(SettingsInterface* si, const char* key) { Erase(si, kGS, key); }

	std::vector<GSAdapterDescription> m_adapters;
	std::vector<int> m_listings;
	FullscreenUI::GraphicsCaptureQueries m_queries;
	std::vector<std::string> m_codecQueries;
	std::vector<std::string> m_formatQueries;
};

TEST_F(FullscreenSettingsGraphicsTest, RowTablesHoldEveryKeyWithTheConfigurationsDefault)
{
	const std::span<const FullscreenUI::GraphicsSection> sections = FullscreenUI::GraphicsPageSections();
	const std::vector<std::pair<std::string, std::size_t>> expected = {{"Graphics API", 1}, {"Display", 13},
		{"Rendering", 13}, {"Hardware Fixes", 22}, {"Upscaling Fixes", 10}, {"Texture Replacement", 4},
		{"Texture Dumping", 3}, {"Post-Processing", 3}, {"Filters", 6}, {"Media Capture", 14}, {"Advanced", 17}};
	ASSERT_EQ(sections.size(), expected.size());
	for (std::size_t i = 0; i < sections.size(); i++)
	{
		EXPECT_EQ(sections[i].heading, expected[i].first);
		EXPECT_EQ(sections[i].rows.size(), expected[i].second) << sections[i].heading;
	}

	// Both stores: the in-memory one writes floats as "%f", the INI one in their shortest form.
	MemorySettingsInterface memory;
	std::unique_ptr<INISettingsInterface> ini = h.TemporaryIni("defaults.ini");
	for (SettingsInterface* store : {static_cast<SettingsInterface*>(&memory), static_cast<SettingsInterface*>(ini.get())})
	{
		MemorySettingsInterface empty;
		OlvixConfig::CopySettingsBetween(*store, empty);
		std::set<std::string> differing;
		std::size_t rows = 0;
		for (const FullscreenUI::GraphicsSection& section : sections)
		{
			for (const FullscreenUI::GraphicsRow& row : section.rows)
			{
				rows++;
				ASSERT_NE(row.key, nullptr);
				ASSERT_NE(row.title, nullptr);
				if (row.kind == FullscreenUI::GraphicsRowKind::Folder)
				{
					EXPECT_STREQ(row.section, "Folders");
					continue;
				}
				ASSERT_NE(row.defaultValue, nullptr) << row.key;
				std::string stored;
				ASSERT_TRUE(store->LookupStringValue(row.section, row.key, &stored))
					<< row.section << "/" << row.key << " is no configuration key";
				bool same;
				if (row.kind == FullscreenUI::GraphicsRowKind::Switch)
				{
					bool value = false;
					ASSERT_TRUE(store->LookupBoolValue(row.section, row.key, &value)) << row.key;
					same = value == (std::string_view(row.defaultValue) == "true");
				}
				else
				{
					const std::optional<float> a = Number(stored);
					const std::optional<float> b = Number(row.defaultValue);
					same = stored == row.defaultValue || (a && b && *a == *b);
				}
				if (!same)
					differing.insert(row.key);
				if (row.kind == FullscreenUI::GraphicsRowKind::IntQuad)
				{
					for (int q = 0; q < 3; q++)
						EXPECT_TRUE(store->HasValue(row.section, row.quadKeys[q])) << row.quadKeys[q];
				}
			}
		}
		EXPECT_EQ(rows, 106u);
		EXPECT_TRUE(differing.empty()) << *differing.begin();
	}
}

TEST_F(FullscreenSettingsGraphicsTest, AMissingKeyShowsTheValueTheEmulatorUses)
{
	// Every row as it reads on an empty base layer, then on one that holds the configuration's
	// defaults, which is what the emulator runs with when the keys are missing.
	SettingsInterface* base = Base();
	const auto body = Page(base);
	auto shown = [&] {
		h.Frame(body);
		h.Frame(body);
		std::map<std::string, std::tuple<std::string, std::string, bool>> rows;
		for (const WidgetRecord& w : h.Widgets())
		{
			if (w.kind != WidgetKind::SectionHeading)
				rows[w.label] = {w.value, w.summary, w.enabled};
		}
		return rows;
	};
	const auto missing = shown();
	MemorySettingsInterface empty;
	OlvixConfig::CopySettingsBetween(*base, empty);
	const auto defaults = shown();
	EXPECT_EQ(missing, defaults);
	// Among them the five whose page defaults once differed from the configuration's; with the
	// automatic size off, the manual size rows are enabled.
	const std::tuple<const char*, std::string, bool> rows[] = {
		{"\uF03D FMV Aspect Ratio Override", "Off", true},
		{"\uF00A Bilinear Filtering", "Bilinear (Smooth)", true},
		{"\uF019 Texture Preloading", "Full (Hash Cache)", true},
		{"\uF1C6 GS Dump Compression", "Zstandard (zst)", true},
		{"\uF047 Automatic Resolution", "off", true},
		{"\uF07E Video Capture Width", "640px", true},
	};
	for (const auto& [label, value, enabled] : rows)
	{
		const auto row = missing.find(label);
		ASSERT_NE(row, missing.end()) << label;
		EXPECT_EQ(std::get<0>(row->second), value) << label;
		EXPECT_EQ(std::get<2>(row->second), enabled) << label;
	}
}

TEST_F(FullscreenSettingsGraphicsTest, SectionsAndRowsFollowRendererModeFixesAndAdvanced)
{
	const int kinds[] = {-1, 3, 11, 12, 13, 14, 15, 17, 99};
	// UserHacks in a layer: absent, false, true.
	const char* const hacks[] = {nullptr, "false", "true"};
	SettingsInterface* base = Base();
	INISettingsInterface* game = nullptr;
	for (const bool gameMode : {false, true})
	{
		if (gameMode)
			game = OpenGame();
		SettingsInterface* si = gameMode ? static_cast<SettingsInterface*>(game) : base;
		for (const int kind : kinds)
		{
			Store(base, kGS, "Renderer", std::to_string(kind).c_str());
			const bool hardware = kind == -1 || kind == 3 || kind == 12 || kind == 14 || kind == 15 || kind == 17;
			const int resolved = kind == -1 ? s_preferred : kind;
			for (const char* baseHacks : hacks)
			{
				for (const char* gameHacks : hacks)
				{
					if (!gameMode && gameHacks)
						continue;
					baseHacks ? Store(base, kGS, "UserHacks", baseHacks) : Clear(base, "UserHacks");
					if (gameMode)
						gameHacks ? Store(game, kGS, "UserHacks", gameHacks) : Clear(game, "UserHacks");
					const char* effective = gameMode && gameHacks ? gameHacks : baseHacks;
					const bool manual = effective && std::string_view(effective) == "true";
					for (const bool advanced : {false, true})
					{
						h.Frame(Page(si, advanced));
						std::vector<std::string> want = {"Graphics API", "Display", "Rendering"};
						if (gameMode && hardware)
							want.push_back("Hardware Fixes");
						if (gameMode && hardware && manual)
							want.push_back("Upscaling Fixes");
						if (hardware)
						{
							want.push_back("Texture Replacement");
							want.push_back("Texture Dumping");
						}
						for (const char* heading : {"Post-Processing", "Filters", "Media Capture"})
							want.push_back(heading);
						if (advanced)
							want.push_back("Advanced");
						const std::string where = "kind " + std::to_string(kind) + (gameMode ? " game" : " global") +
												  " hacks " + (baseHacks ? baseHacks : "-") + "/" +
												  (gameHacks ? gameHacks : "-") + (advanced ? " advanced" : "");
						ASSERT_EQ(Headings(), want) << where;

						EXPECT_EQ(h.Find("\uF08E Internal Resolution") != nullptr, hardware) << where;
						EXPECT_EQ(h.Find("\uF1FB AA1") != nullptr, hardware) << where;
						EXPECT_EQ(h.Find("\uF0C0 Software Rendering Threads") != nullptr, !hardware) << where;
						EXPECT_EQ(h.Find("\uF7D8 Auto Flush") != nullptr, !hardware) << where;
						EXPECT_EQ(h.Find("\uF5FD Rasterizer Ordered View") != nullptr, hardware && resolved != 12) << where;
						EXPECT_EQ(h.Find("\uF26C Apply Widescreen Patches") != nullptr, !gameMode) << where;
						EXPECT_EQ(h.Find("\uF26C Apply No-Interlacing Patches") != nullptr, !gameMode) << where;
						EXPECT_EQ(h.Find("\uF07C Search Directory") != nullptr, !gameMode && hardware) << where;
						EXPECT_EQ(h.Find("\uF2DB Hardware Download Mode") != nullptr, gameMode && advanced) << where;
						EXPECT_EQ(h.Find("\uF552 Manual Hardware Renderer Fixes") != nullptr, gameMode && hardware) << where;
						EXPECT_EQ(h.Find("Rewrite Large ST") != nullptr, gameMode && hardware && manual) << where;
						// The last row of the page.
						const std::vector<WidgetRecord>& widgets = h.Widgets();
						auto last = std::find_if(widgets.rbegin(), widgets.rend(),
							[](const WidgetRecord& w) { return w.kind == WidgetKind::ValueButton || w.kind == WidgetKind::SwitchButton || w.kind == WidgetKind::ThreeWaySwitchButton; });
						ASSERT_NE(last, widgets.rend());
						EXPECT_EQ(last->label, advanced ? "\uF26C PAL Frame Rate" : "\uF624 Audio Bitrate") << where;
					}
				}
			}
		}
		Clear(base, "UserHacks");
	}
	// Nothing drawn wrote anything.
	EXPECT_FALSE(FullscreenUI::State().settingsChanged);
	EXPECT_FALSE(FullscreenUI::State().gameSettingsChanged);

	// Automatic standing for OpenGL leaves out Rasterizer Ordered View; Vulkan keeps it.
	Clear(base, "Renderer");
	for (const std::int8_t preferred : {GSRendererTypeNumber::OpenGL, GSRendererTypeNumber::Vulkan})
	{
		s_preferred = preferred;
		GSSetBackendProbeForTest(&PreferredProbe);
		h.Frame(Page(base));
		EXPECT_EQ(h.Find("\uF5FD Rasterizer Ordered View") != nullptr, preferred != GSRendererTypeNumber::OpenGL);
		EXPECT_NE(h.Find("\uF08E Internal Resolution"), nullptr);
	}
}

TEST_F(FullscreenSettingsGraphicsTest, EffectiveRendererFallsBackToGlobalAndKeepsTheLowByte)
{
	SettingsInterface* base = Base();
	INISettingsInterface* game = OpenGame();
	struct Case
	{
		const char* global;
		const char* gameValue;
		bool hardware;
	};
	const Case cases[] = {
		{"13", nullptr, false}, // the game file takes the global value
		{"14", nullptr, true},
		{"14", "13", false},
		{"13", "14", true},
		{"268", nullptr, true}, // 0x10C: OpenGL
		{"525", nullptr, false}, // 0x20D: software
		{"-244", nullptr, true}, // low byte 0x0C
		{nullptr, nullptr, true}, // automatic
	};
	for (const Case& c : cases)
	{
		c.global ? Store(base, kGS, "Renderer", c.global) : Clear(base, "Renderer");
		c.gameValue ? Store(game, kGS, "Renderer", c.gameValue) : Clear(game, "Renderer");
		h.Frame(Page(game));
		EXPECT_EQ(h.Find("\uF08E Internal Resolution") != nullptr, c.hardware)
			<< (c.global ? c.global : "-") << "/" << (c.gameValue ? c.gameValue : "-");
	}
	// 268 resolves to OpenGL: no ROV.
	Clear(game, "Renderer");
	Store(base, kGS, "Renderer", "268");
	h.Frame(Page(game));
	EXPECT_EQ(h.Find("\uF5FD Rasterizer Ordered View"), nullptr);
	EXPECT_EQ(m_listings.back(), 12);
}

TEST_F(FullscreenSettingsGraphicsTest, InternalResolutionOptionsFollowTheAdapterAndTheStoredValue)
{
	const auto labels = FullscreenUI::InternalResolutionLabels();
	ASSERT_EQ(labels.size(), 25u);
	EXPECT_STREQ(labels.front(), "Native (PS2)");
	EXPECT_STREQ(labels[19], "20x Native (~7200px)");
	EXPECT_STREQ(labels.back(), "25x Native (~9000px)");

	SettingsInterface* base = Base();
	Store(base, kGS, "Renderer", "14");
	const char* row = "\uF08E Internal Resolution";
	auto optionCount = [&](SettingsInterface* si) {
		const auto body = Page(si);
		h.Frame(body);
		EXPECT_TRUE(h.Click(row, body));
		h.Frame(body);
		const std::size_t count = DialogOptions(labels).size();
		ImGuiFullscreen::CloseChoiceDialog();
		h.Frame(body);
		return count;
	};

	struct Case
	{
		std::uint32_t multiplier;
		bool extendedInEdited;
		std::size_t global;
		std::size_t game;
	};
	// The game column has the switch only in the global settings.
	const Case cases[] = {{8, true, 12, 12}, {12, true, 12, 12}, {16, true, 16, 12}, {30, true, 25, 12},
		{16, false, 12, 12}, {30, false, 12, 12}};
	for (const Case& c : cases)
	{
		m_adapters = {Adapter("GPU", c.multiplier)};
		FullscreenUI::ResetGraphicsPageCachesForTest();
		Store(base, kGS, "ExtendedUpscalingMultipliers", c.extendedInEdited ? "true" : "false");
		EXPECT_EQ(optionCount(base), c.global) << c.multiplier;
		// The Advanced row is enabled only where more than 12 are offered.
		EXPECT_EQ(h.Find("\uF08E Extended Upscaling Multipliers")->enabled, c.multiplier > 12) << c.multiplier;
		INISettingsInterface* game = OpenGame();
		EXPECT_EQ(optionCount(game), c.game) << c.multiplier;
		DropGame();
	}

	// Adapter by name: a listed one, another one, none.
	m_adapters = {Adapter("Small", 8), Adapter("Large", 20)};
	FullscreenUI::ResetGraphicsPageCachesForTest();
	Store(base, kGS, "ExtendedUpscalingMultipliers", "true");
	Store(base, kGS, "Adapter", "Large");
	EXPECT_EQ(optionCount(base), 20u);
	Store(base, kGS, "Adapter", "Missing");
	EXPECT_EQ(optionCount(base), 12u);
	Clear(base, "Adapter");
	EXPECT_EQ(optionCount(base), 12u);

	// A stored value beyond the offered ones is appended and shown; others append nothing.
	struct StoredCase
	{
		const char* text;
		std::size_t count;
		const char* shown;
	};
	const StoredCase stored[] = {{"20", 13, "20x Native (~7200px)"}, {"20.0", 13, "Unknown"}, {"1.5", 12, "Unknown"},
		{"0", 12, "Unknown"}, {"-3", 12, "Unknown"}, {"26", 12, "Unknown"}, {"7", 12, "7x Native (~2520px)"},
		{"2.000000", 12, "Unknown"}, {"abc", 12, "Unknown"}, {"1", 12, "Native (PS2)"}};
	for (const StoredCase& s : stored)
	{
		Store(base, kGS, "upscale_multiplier", s.text);
		EXPECT_EQ(optionCount(base), s.count) << s.text;
		EXPECT_EQ(h.Find(row)->value, s.shown) << s.text;
	}
	// Absent in global mode: the default "1" shows the first option.
	Clear(base, "upscale_multiplier");
	h.Frame(Page(base));
	EXPECT_EQ(h.Find(row)->value, "Native (PS2)");
	// Choosing writes the option's text.
	const auto body = Page(base);
	ASSERT_TRUE(h.Click(row, body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("3x Native (~1080px/FHD)", body));
	EXPECT_EQ(Stored(base, kGS, "upscale_multiplier"), "3");
}

TEST_F(FullscreenSettingsGraphicsTest, AdaptersAreListedOncePerResolvedKind)
{
	SettingsInterface* base = Base();
	Store(base, kGS, "Renderer", "14");
	h.Frame(Page(base));
	h.Frame(Page(base));
	EXPECT_EQ(m_listings, (std::vector<int>{14}));
	// Automatic standing for Vulkan is the same kind: no new listing.
	Store(base, kGS, "Renderer", "-1");
	h.Frame(Page(base));
	EXPECT_EQ(m_listings, (std::vector<int>{14}));
	Store(base, kGS, "Renderer", "15");
	h.Frame(Page(base));
	h.Frame(Page(base));
	Store(base, kGS, "Renderer", "13");
	h.Frame(Page(base));
	Store(base, kGS, "Renderer", "14");
	h.Frame(Page(base));
	EXPECT_EQ(m_listings, (std::vector<int>{14, 15, 13, 14}));
	// The per-game editor shares the kept list.
	INISettingsInterface* game = OpenGame();
	h.Frame(Page(game));
	EXPECT_EQ(m_listings.size(), 4u);
}

TEST_F(FullscreenSettingsGraphicsTest, DependentRowsFollowTheirSwitchesOneFrameAfterTheirRead)
{
	SettingsInterface* base = Base();
	Store(base, kGS, "Renderer", "14");
	const auto body = Page(base);
	h.Frame(body);
	auto enabled = [&](const char* label) {
		const WidgetRecord* w = h.Find(label);
		EXPECT_NE(w, nullptr) << label;
		return w && w->enabled;
	};
	// Defaults: the dependent rows show their values, disabled.
	EXPECT_FALSE(enabled("\uF110 Asynchronous Texture Loading"));
	EXPECT_EQ(h.Find("\uF110 Asynchronous Texture Loading")->value, "on");
	EXPECT_FALSE(enabled("\uF1C0 Precache Textures"));
	EXPECT_FALSE(enabled("\uF302 Dump Mipmaps"));
	EXPECT_FALSE(enabled("\uF303 Sharpness"));
	EXPECT_FALSE(enabled("\uF185 Brightness"));
	EXPECT_EQ(h.Find("\uF185 Brightness")->value, "50");
	EXPECT_TRUE(enabled("\uF008 Video Codec"));
	// The capture size follows the internal resolution only when asked: the manual size is on.
	EXPECT_TRUE(enabled("\uF07E Video Capture Width"));
	EXPECT_TRUE(enabled("\uF025 Audio Codec"));

	// Presses a switch and runs frames until its key changes: the frame of the change.
	auto toggle = [&](const char* label, const char* key) {
		const std::optional<std::string> before = Stored(base, kGS, key);
		const WidgetRecord* sw = h.Find(label);
		ASSERT_NE(sw, nullptr) << label;
		h.MouseMove(sw->rect.GetCenter().x, sw->rect.GetCenter().y);
		h.Frame(body);
		h.MouseButton(0, true);
		h.Frame(body);
		if (Stored(base, kGS, key) != before)
			return;
		h.MouseButton(0, false);
		h.Frame(body);
		ASSERT_NE(Stored(base, kGS, key), before) << label;
	};
	struct Case
	{
		const char* switchLabel;
		const char* key;
		std::vector<const char*> dependents;
		bool before; // on at first (the default)
	};
	// Every switch here is read before it is drawn: its rows follow one frame later.
	const Case cases[] = {
		{"\uF302 Load Textures", "LoadTextureReplacements",
			{"\uF110 Asynchronous Texture Loading", "\uF1C0 Precache Textures"}, false},
		{"\uF019 Dump Textures", "DumpReplaceableTextures", {"\uF302 Dump Mipmaps", "\uF03D Dump FMV Textures"}, false},
		{"\uF3A5 Shade Boost", "ShadeBoost",
			{"\uF185 Brightness", "\uF0EB Contrast", "\uF5C7 Gamma", "\uF043 Saturation"}, false},
		{"\uF03D Capture Video", "EnableVideoCapture",
			{"\uF008 Video Codec", "\uF03E Video Format", "\uF624 Video Bitrate", "\uF047 Automatic Resolution"}, true},
		{"\uF028 Capture Audio", "EnableAudioCapture", {"\uF025 Audio Codec", "\uF624 Audio Bitrate"}, true},
	};
	for (const Case& c : cases)
	{
		toggle(c.switchLabel, c.key);
		for (const char* dependent : c.dependents)
			EXPECT_EQ(enabled(dependent), c.before) << dependent << " in the frame of the change";
		h.MouseButton(0, false);
		h.Frame(body);
		for (const char* dependent : c.dependents)
			EXPECT_EQ(enabled(dependent), !c.before) << dependent << " on the next frame";
	}
	// Automatic Resolution is read before its row: width and height follow a frame later.
	Store(base, kGS, "EnableVideoCapture", "true");
	h.Frame(body);
	EXPECT_TRUE(enabled("\uF07E Video Capture Width"));
	toggle("\uF047 Automatic Resolution", "VideoCaptureAutoResolution");
	EXPECT_TRUE(enabled("\uF07E Video Capture Width"));
	h.MouseButton(0, false);
	h.Frame(body);
	EXPECT_FALSE(enabled("\uF07E Video Capture Width"));
	EXPECT_FALSE(enabled("\uF07D Video Capture Height"));

	// CAS: 0 disables Sharpness; 1, 2 and an unknown 3 enable it.
	for (const auto& [mode, on, shown] : std::vector<std::tuple<const char*, bool, const char*>>{
			 {"0", false, "None (Default)"}, {"1", true, "Sharpen Only (Internal Resolution)"},
			 {"2", true, "Sharpen and Resize (Display Resolution)"}, {"3", true, "Unknown"}})
	{
		Store(base, kGS, "CASMode", mode);
		h.Frame(body);
		EXPECT_EQ(enabled("\uF303 Sharpness"), on) << mode;
		EXPECT_EQ(h.Find("\uF185 Contrast Adaptive Sharpening")->value, shown) << mode;
	}
	// Blit swap chain only for exactly Direct3D 11; exclusive fullscreen for automatic and Vulkan.
	for (const int kind : {-1, 3, 11, 12, 13, 14, 15})
	{
		Store(base, kGS, "Renderer", std::to_string(kind).c_str());
		h.Frame(body);
		EXPECT_EQ(enabled("\uF24D Use Blit Swap Chain"), kind == 3) << kind;
		EXPECT_EQ(enabled("\uF065 Allow Exclusive Fullscreen"), kind == -1 || kind == 14) << kind;
	}
	// TV shader labels: 7 the last, 8 unknown.
	Store(base, kGS, "TVShader", "7");
	h.Frame(body);
	EXPECT_EQ(h.Find("\uF26C TV Shader")->value, "NxAGSS");
	Store(base, kGS, "TVShader", "8");
	h.Frame(body);
	EXPECT_EQ(h.Find("\uF26C TV Shader")->value, "Unknown");
	Store(base, kGS, "ExclusiveFullscreenControl", "2");
	h.Frame(body);
	EXPECT_EQ(h.Find("\uF065 Allow Exclusive Fullscreen")->value, "Unknown");
}

TEST_F(FullscreenSettingsGraphicsTest, ManualFixesSwitchShowsTheFixesInTheSameFrame)
{
	SettingsInterface* base = Base();
	INISettingsInterface* game = OpenGame();
	Store(base, kGS, "Renderer", "14");
	const auto body = Page(game);
	h.Frame(body);
	EXPECT_EQ(h.Find("Rewrite Large ST"), nullptr);
	const WidgetRecord* sw = h.Find("\uF552 Manual Hardware Renderer Fixes");
	ASSERT_NE(sw, nullptr);
	EXPECT_EQ(sw->value, "unset");
	h.MouseMove(sw->rect.GetCenter().x, sw->rect.GetCenter().y);
	h.Frame(body);
	h.MouseButton(0, true);
	h.Frame(body);
	h.MouseButton(0, false);
	h.Frame(body);
	EXPECT_EQ(Stored(game, kGS, "UserHacks"), "true");
	EXPECT_NE(h.Find("Rewrite Large ST"), nullptr) << "shown in the frame of the change";
	EXPECT_NE(h.Find("\uF047 Half Pixel Offset"), nullptr);
}

TEST_F(FullscreenSettingsGraphicsTest, CaptureListsAreKeptPerContainerAndCodec)
{
	SettingsInterface* base = Base();
	const auto body = Page(base);
	h.Frame(body);
	// First visit: "mp4", the codec lists built, no format query without a codec.
	EXPECT_EQ(m_codecQueries, (std::vector<std::string>{"video:mp4", "audio:mp4"}));
	EXPECT_TRUE(m_formatQueries.empty());
	EXPECT_EQ(h.Find("\uF187 Container Format")->value, "MP4");
	EXPECT_EQ(h.Find("\uF008 Video Codec")->value, "Default");
	EXPECT_EQ(h.Find("\uF03E Video Format")->value, "Default");
	EXPECT_EQ(h.Find("\uF025 Audio Codec")->value, "Default");
	h.Frame(body);
	EXPECT_EQ(m_codecQueries.size(), 2u);

	// "Default" first in each list.
	ASSERT_TRUE(h.Click("\uF008 Video Codec", body));
	h.Frame(body);
	const WidgetRecord* first = nullptr;
	for (const WidgetRecord& w : h.Widgets())
	{
		if (w.kind == WidgetKind::RowButton && w.window.find("choice_dialog") != std::string::npos)
		{
			first = &w;
			break;
		}
	}
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->label, "Default");
	ASSERT_TRUE(h.Click("H.264", body));
	EXPECT_EQ(Stored(base, kGS, "VideoCaptureCodec"), "libx264");
	h.Frame(body);
	EXPECT_EQ(m_formatQueries, (std::vector<std::string>{"libx264"}));
	ASSERT_TRUE(h.Click("\uF03E Video Format", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("none", body));
	EXPECT_EQ(Stored(base, kGS, "VideoCaptureFormat"), "-1");
	ASSERT_TRUE(h.Click("\uF03E Video Format", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("nv12", body));
	EXPECT_EQ(Stored(base, kGS, "VideoCaptureFormat"), "23");
	Store(base, kGS, "AudioCaptureCodec", "aac");

	// The same container changes nothing; another one empties the three in the same layer.
	ASSERT_TRUE(h.Click("\uF187 Container Format", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("MP4", body));
	EXPECT_EQ(Stored(base, kGS, "VideoCaptureCodec"), "libx264");
	ASSERT_TRUE(h.Click("\uF187 Container Format", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("MKV", body));
	EXPECT_EQ(Stored(base, kGS, "CaptureContainer"), "mkv");
	EXPECT_EQ(Stored(base, kGS, "VideoCaptureCodec"), "");
	EXPECT_EQ(Stored(base, kGS, "AudioCaptureCodec"), "");
	EXPECT_EQ(Stored(base, kGS, "VideoCaptureFormat"), "");
	h.Frame(body);
	h.Frame(body);
	EXPECT_EQ(m_codecQueries, (std::vector<std::string>{"video:mp4", "audio:mp4", "video:mkv", "audio:mkv"}));
	// The empty codec rebuilds the format list without asking.
	EXPECT_EQ(m_formatQueries.size(), 1u);
	EXPECT_EQ(h.Find("\uF008 Video Codec")->value, "Default");

	// Per game, "Use Global Setting" on a container that differs from the global one deletes it
	// and empties the three in the game file.
	INISettingsInterface* game = OpenGame();
	Store(game, kGS, "CaptureContainer", "avi");
	Store(game, kGS, "VideoCaptureCodec", "avi-codec");
	const auto gameBody = Page(game);
	h.Frame(gameBody);
	ASSERT_TRUE(h.Click("\uF187 Container Format", gameBody));
	h.Frame(gameBody);
	ASSERT_TRUE(h.Click(kUseGlobal, gameBody));
	EXPECT_FALSE(Stored(game, kGS, "CaptureContainer").has_value());
	EXPECT_EQ(Stored(game, kGS, "VideoCaptureCodec"), "");
	EXPECT_EQ(Stored(game, kGS, "AudioCaptureCodec"), "");
	EXPECT_EQ(Stored(game, kGS, "VideoCaptureFormat"), "");
	EXPECT_EQ(Stored(base, kGS, "CaptureContainer"), "mkv");

	// Without answers (no FFmpeg) each list holds "Default" alone.
	DropGame();
	FullscreenUI::GraphicsCaptureQueries none;
	FullscreenUI::SetGraphicsCaptureQueriesForTest(&none);
	FullscreenUI::ResetGraphicsPageCachesForTest();
	Store(base, kGS, "VideoCaptureCodec", "libx264");
	h.Frame(body);
	for (const char* label : {"\uF008 Video Codec", "\uF03E Video Format", "\uF025 Audio Codec"})
	{
		ASSERT_TRUE(h.Click(label, body)) << label;
		h.Frame(body);
		std::size_t options = 0;
		for (const WidgetRecord& w : h.Widgets())
			options += w.kind == WidgetKind::RowButton && w.window.find("choice_dialog") != std::string::npos;
		EXPECT_EQ(options, 1u) << label;
		ImGuiFullscreen::CloseChoiceDialog();
		h.Frame(body);
	}
}

TEST_F(FullscreenSettingsGraphicsTest, StepperAndSliderRangesAndTheFrameRateKeys)
{
	SettingsInterface* base = Base();
	Store(base, kGS, "VideoCaptureAutoResolution", "false");
	const auto body = Page(base);
	h.Frame(body);
	h.Frame(body);
	EXPECT_EQ(h.Find("\uF07E Video Capture Width")->value, "640px");
	ASSERT_TRUE(h.Click("\uF07E Video Capture Width", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF077", body));
	EXPECT_EQ(Stored(base, kGS, "VideoCaptureWidth"), "656");
	ASSERT_TRUE(h.Click("OK", body));
	struct Range
	{
		const char* key;
		const char* label;
		const char* low;
		const char* high;
		const char* lowStored;
		const char* highStored;
	};
	// A step past either end is clamped into the row's range.
	const Range ranges[] = {
		{"VideoCaptureWidth", "\uF07E Video Capture Width", "320", "32768", "320", "32768"},
		{"VideoCaptureHeight", "\uF07D Video Capture Height", "240", "32768", "240", "32768"},
		{"VideoCaptureBitrate", "\uF624 Video Bitrate", "100", "200000", "100", "200000"},
		{"AudioCaptureBitrate", "\uF624 Audio Bitrate", "16", "2048", "16", "2048"},
	};
	for (const Range& r : ranges)
	{
		for (const bool up : {false, true})
		{
			Store(base, kGS, r.key, up ? r.high : r.low);
			h.Frame(body);
			ASSERT_TRUE(h.Click(r.label, body)) << r.label;
			h.Frame(body);
			ASSERT_TRUE(h.Click(up ? "\uF077" : "\uF078", body)) << r.label;
			EXPECT_EQ(Stored(base, kGS, r.key), up ? r.highStored : r.lowStored) << r.label;
			ASSERT_TRUE(h.Click("OK", body));
		}
	}
	// Steps: bitrates by 500 and 16.
	Store(base, kGS, "VideoCaptureBitrate", "6000");
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF624 Video Bitrate", body));
	h.Frame(body);
	ASSERT_TRUE(h.Click("\uF077", body));
	EXPECT_EQ(Stored(base, kGS, "VideoCaptureBitrate"), "6500");
	ASSERT_TRUE(h.Click("OK", body));

	// The frame rates: shown from their defaults, stored under the configuration's spelling.
	EXPECT_EQ(h.Find("\uF26C NTSC Frame Rate")->value, "59.94 Hz");
	EXPECT_EQ(h.Find("\uF26C PAL Frame Rate")->value, "50.00 Hz");
	Store(base, kGS, "FramerateNTSC", "60");
	h.Frame(body);
	EXPECT_EQ(h.Find("\uF26C NTSC Frame Rate")->value, "60.00 Hz");
	Store(base, kGS, "FrameRateNTSC", "30");
	h.Frame(body);
	EXPECT_EQ(h.Find("\uF26C NTSC Frame Rate")->value, "60.00 Hz");
}

TEST_F(FullscreenSettingsGraphicsTest, GlobalPageWithAdvancedSettingsLooksRightAt1080p)
{
#if defined(__SANITIZE_THREAD__)
	// One thread draws and rasterises here, and the CPU rasteriser takes half a minute under this
	// sanitizer; the release and address-sanitizer runs look at the picture.
	GTEST_SKIP() << "a single-threaded picture check, run in the other builds";
#endif
	h.SetDisplaySize(1920, 1080);
	SettingsInterface* base = Base();
	const auto body = Page(base);
	h.Frame(body);
	const RGBA8Image image = h.FrameImage(body);
	FullscreenHarness::WritePng(image, "fullscreen_settings_graphics.png");
	ASSERT_EQ(image.GetWidth(), 1920u);
	// The headings and rows that are on screen lie inside the display, each with text drawn in it.
	std::size_t onScreen = 0;
	for (const WidgetRecord& w : h.Widgets())
	{
		if (!w.visible || (w.kind != WidgetKind::SectionHeading && w.kind != WidgetKind::ValueButton &&
							  w.kind != WidgetKind::SwitchButton))
		{
			continue;
		}
		onScreen++;
		EXPECT_GE(w.rect.Min.x, 0.0f) << w.label;
		EXPECT_LE(w.rect.Max.x, 1920.0f) << w.label;
		std::set<std::uint32_t> colours;
		const auto y0 = static_cast<std::uint32_t>(std::max(0.0f, w.rect.Min.y));
		const auto y1 = static_cast<std::uint32_t>(std::min(1080.0f, w.rect.Max.y));
		for (std::uint32_t y = y0; y < y1; y += 2)
		{
			for (std::uint32_t x = static_cast<std::uint32_t>(w.rect.Min.x); x < static_cast<std::uint32_t>(w.rect.Max.x); x += 3)
				colours.insert(image.GetPixel(x, y));
		}
		EXPECT_GT(colours.size(), 2u) << w.label << " is a uniform block";
	}
	EXPECT_GE(onScreen, 10u);
	EXPECT_EQ(Headings().front(), "Graphics API");
}

TEST_F(FullscreenSettingsGraphicsTest, ConfigurationWrittenMultiplierMatchesTheFirstOptionInBothStores)
{
	// Both stores write floats in their shortest form, so the configuration's 1 is "1" in the
	// in-memory base layer and in the INI game file alike, and matches "Native (PS2)"; the old
	// "%f" text would match nothing.
	SettingsInterface* base = Base();
	{
		const auto lock = Host::LockSettings();
		MemorySettingsInterface empty;
		OlvixConfig::CopySettingsBetween(*base, empty);
	}
	Store(base, kGS, "Renderer", "14");
	h.Frame(Page(base));
	EXPECT_EQ(Stored(base, kGS, "upscale_multiplier"), "1");
	EXPECT_EQ(h.Find("\uF08E Internal Resolution")->value, "Native (PS2)");
	INISettingsInterface* game = OpenGame();
	{
		const auto lock = Host::LockSettings();
		FullscreenUI::CopyGlobalToGameSettings();
	}
	h.Frame(Page(game));
	EXPECT_EQ(Stored(game, kGS, "upscale_multiplier"), "1");
	EXPECT_EQ(h.Find("\uF08E Internal Resolution")->value, "Native (PS2)");
	Store(game, kGS, "upscale_multiplier", "1.000000");
	h.Frame(Page(game));
	EXPECT_EQ(h.Find("\uF08E Internal Resolution")->value, "Unknown");
}

TEST_F(FullscreenSettingsGraphicsTest, RealCaptureLibraryListsStartWithDefault)
{
#if defined(__SANITIZE_ADDRESS__)
	// Unloading FFmpeg leaves a few bytes that its own libraries allocated; the sanitizer reports
	// them against a module it can no longer name, which no suppression can match.
	GTEST_SKIP() << "FFmpeg's own allocations outlive its unloading under the address sanitizer";
#endif
	FullscreenUI::SetGraphicsCaptureQueriesForTest(nullptr);
	if (!GSCapture::BindFFmpeg(false))
		GTEST_SKIP() << "FFmpeg 5.1 is not installed (libavcodec59, libavformat59, libavutil57, libswscale6, libswresample4)";
	SettingsInterface* base = Base();
	Store(base, kGS, "VideoCaptureCodec", "mpeg4");
	const auto body = Page(base);
	h.Frame(body);
	for (const char* label : {"\uF008 Video Codec", "\uF03E Video Format", "\uF025 Audio Codec"})
	{
		ASSERT_TRUE(h.Click(label, body)) << label;
		h.Frame(body);
		std::vector<std::string> options;
		for (const WidgetRecord& w : h.Widgets())
		{
			if (w.kind == WidgetKind::RowButton && w.window.find("choice_dialog") != std::string::npos)
				options.push_back(w.label);
		}
		ASSERT_GE(options.size(), 2u) << label;
		EXPECT_EQ(options.front(), "Default") << label;
		ImGuiFullscreen::CloseChoiceDialog();
		h.Frame(body);
	}
	EXPECT_EQ(h.Find("\uF008 Video Codec")->value, "MPEG-4 part 2");
}
