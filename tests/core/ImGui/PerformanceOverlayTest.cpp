/*
 * Checks the performance overlay's text: which lines appear, their wording, colour, place and bold
 * labels, and how they share the screen with the indicators, settings and inputs. The fixture
 * starts with the performance lines off; a test switches on what it needs, applies the options,
 * sets the figures and lets time pass before reading the recorded texts. Formatted texts are
 * cached, 100 ms for ordinary lines and 5 s for the processor line, so the time that passes
 * decides whether a change is seen.
 */
#include "StatusOverlayFixture.h"

#include "core/Config/VersionText.h"
#include "core/HW/GSVideoMode.h"
#include "core/Host.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/SIO/Pad/PadDualshock2.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Below 95 % and above 105 % of full speed; in between the first line is white.
	constexpr ImU32 SlowColour = IM_COL32(255, 100, 100, 255);
	constexpr ImU32 FastColour = IM_COL32(100, 255, 100, 255);

	class PerformanceOverlay : public StatusOverlayTest
	{
	protected:
		// Every line switched off; a test switches on what it looks at.
		void SetUp() override
		{
			// The base goes first, so that the switches below are applied on top of its state.
			StatusOverlayTest::SetUp();
			OlvixConfig::GraphicsOptions& options = EditOptions();
			options.OsdShowFPS = options.OsdShowVPS = options.OsdShowSpeed = options.OsdShowVersion = false;
			options.OsdShowGSStats = options.OsdShowResolution = options.OsdShowHardwareInfo = false;
			options.OsdShowCPU = options.OsdShowGPU = options.OsdShowGPUStats = options.OsdShowFrameTimes = false;
			// Top right, the corner it shares with the indicators.
			options.OsdPerformancePos = 3;
			ApplyOptions();
		}

		// The metrics see a change to the member only through this call, so it follows every edit
		// of the figures.
		void SetFigures() { PerfMetrics::SetFiguresForTest(figures); }

		PerfMetrics::Figures figures;
	};
} // namespace

TEST_F(PerformanceOverlay, OrderAndGates)
{
	OlvixConfig::GraphicsOptions& options = EditOptions();
	options.OsdShowIndicators = true;
	options.OsdShowSpeed = true;
	options.OsdShowSettings = true;
	options.OsdShowInputs = true;
	options.OsdShowFrameTimes = true;
	ApplyOptions();
	// The turbo target gives both the fast-forward glyph and the "T: 200%" in the speed text.
	VMManager::RunStateForTest().target_speed = CurrentConfig.EmulationSpeed.TurboScalar;
	figures.speed = 100.0f;
	SetFigures();
	PadDualshock2 pad(0, 0);
	PadInsertForTest(0, &pad);

	// Taken from the overlay's own function: this test checks where and when the line is drawn,
	// not what it says.
	const std::string settings = ImGuiOverlays::BuildSettingsLine();
	const std::string speedLine = "Speed: 100% (T: 200%)";
	// The DualShock 2 shows its type glyph.
	const std::string inputLine = "\uF11B 1 \u2022 \u2441 |";
	auto graphShown = []() {
		// ImGui keeps a window's record after it stops being drawn, so finding it is not enough.
		// Active tells whether it was used in the current frame.
		ImGuiWindow* window = ImGui::FindWindowByName("##frame_times");
		return window && window->Active;
	};

	// Everything, in order: the fast-forward glyph at the margin, the performance line below it
	// with the graph, then the settings line and the input overlay.
	std::vector<OverlayDrawing::Record> texts = TextsAfter(RefreshInterval);
	EXPECT_EQ(TextsOf(texts), (std::vector<std::string>{"\uF050", speedLine, settings, inputLine}));
	EXPECT_TRUE(graphShown());
	EXPECT_EQ(texts[0].position.y, Margin);
	// The performance line gives way by one line and one gap to the glyph in the same corner.
	EXPECT_EQ(texts[1].position.y, Margin + LineHeight + Spacing) << "a top-right overlay starts below the indicators";

	// No performance overlay at position 0; the indicators and later steps stay.
	options.OsdPerformancePos = 0;
	ApplyOptions();
	texts = TextsAfter(RefreshInterval);
	EXPECT_EQ(TextsOf(texts), (std::vector<std::string>{"\uF050", settings, inputLine}));
	EXPECT_FALSE(graphShown());

	// Paused: the paused indicator and no lines or graph.
	options.OsdPerformancePos = 1;
	ApplyOptions();
	VMManager::RunStateForTest().state = VMState::Paused;
	texts = TextsAfter(RefreshInterval);
	EXPECT_EQ(TextsOf(texts), (std::vector<std::string>{"\uF04C Paused", settings, inputLine}));
	EXPECT_FALSE(graphShown());

	// A full-screen window hides the indicators, the settings line and the input overlay, not the
	// performance lines.
	VMManager::RunStateForTest().state = VMState::Running;
	options.OsdShowFrameTimes = false;
	ApplyOptions();
	FullscreenUI::SetWindowShownForTest(true);
	texts = TextsAfter(RefreshInterval);
	EXPECT_EQ(TextsOf(texts), (std::vector<std::string>{speedLine}));
	EXPECT_EQ(texts[0].position, ImVec2(Margin, Margin)) << "top left, with no indicator above it";
}

TEST_F(PerformanceOverlay, LibraryHookDrawsTheStatusOverlaysOnlyWithOsdShowFPS)
{
	OlvixConfig::GraphicsOptions& options = EditOptions();
	options.OsdShowIndicators = true;
	options.OsdShowSettings = true;
	ApplyOptions();
	// A target other than the turbo one, which has a different glyph in the indicator.
	VMManager::RunStateForTest().target_speed = 3.0f;

	// Longer than a refresh interval, so that the texts are formatted afresh. The recorder is
	// cleared after Present(), leaving only what the hook draws.
	clock.Advance(1.0);
	Present();
	recorder.Clear();
	DrawRunnerOverlayLines();
	EXPECT_TRUE(recorder.Records().empty()) << "OsdShowFPS off: no indicator, settings line or anything else";

	options.OsdShowFPS = true;
	ApplyOptions();
	clock.Advance(1.0);
	Present();
	recorder.Clear();
	DrawRunnerOverlayLines();
	std::vector<std::string> texts;
	for (const OverlayDrawing::Record& record : recorder.Texts())
	{
		// Shadows repeat the text of their line and would double the entries.
		if (record.colour != Shadow)
			texts.push_back(record.text);
	}
	// The frame rate reads N/A because the figures name no source for it.
	EXPECT_EQ(texts, (std::vector<std::string>{"\uF04E", "FPS: N/A", ImGuiOverlays::BuildSettingsLine()}));
}

TEST_F(PerformanceOverlay, FirstLine)
{
	struct Row
	{
		const char* what;
		bool fps, vps, speed, version;
		std::uint32_t source;
		float speedPercent;
		// A factor of full speed: 1.5 prints as 150%, and 0 stands for no limit and prints as Max.
		float target;
		std::string text;
		ImU32 colour;
	};
	const std::string version = fmt::format("OLVIX {}", static_cast<const char*>(VersionText));
	// The colour is chosen from the unrounded speed. So 94.9 prints as 95% yet is slow, and 105.1
	// prints as 105% yet is fast, while exactly 95 and 105 stay white.
	const Row rows[] = {
		{"VPS alone starts without a separator", false, true, false, false, 0, 100.0f, 1.0f,
			"VPS: 59.94 (Avg. 59.50)", White},
		{"FPS and speed at an unlimited target", true, false, true, false, 0, 100.0f, 0.0f,
			"FPS: N/A | Speed: 100% (T: Max)", White},
		{"register-write frame rate", true, false, false, false, 1, 100.0f, 1.0f, "FPS: 29.97 [P]", White},
		{"blit frame rate", true, false, false, false, 2, 100.0f, 1.0f, "FPS: 29.97 [B]", White},
		{"everything", true, true, true, true, 1, 100.0f, 1.5f,
			"FPS: 29.97 [P] | VPS: 59.94 (Avg. 59.50) | Speed: 100% (T: 150%) | " + version, White},
		{"exactly 95 is white", false, false, true, false, 0, 95.0f, 1.0f, "Speed: 95% (T: 100%)", White},
		{"94.9 is slow", false, false, true, false, 0, 94.9f, 1.0f, "Speed: 95% (T: 100%)", SlowColour},
		{"exactly 105 is white", false, false, true, false, 0, 105.0f, 1.0f, "Speed: 105% (T: 100%)", White},
		{"105.1 is fast", false, false, true, false, 0, 105.1f, 1.0f, "Speed: 105% (T: 100%)", FastColour},
		{"halves round away from zero", false, false, true, false, 0, 100.5f, 1.0f, "Speed: 101% (T: 100%)", White},
		{"the colour follows the speed even when it is not shown", false, false, false, true, 0, 50.0f, 1.0f, version,
			SlowColour},
	};
	// "VPS" prints fps and its average smoothed_fps; "FPS" prints internal_fps.
	figures.fps = 59.94f;
	figures.smoothed_fps = 59.5f;
	figures.internal_fps = 29.97f;
	for (const Row& row : rows)
	{
		OlvixConfig::GraphicsOptions& options = EditOptions();
		options.OsdShowFPS = row.fps;
		options.OsdShowVPS = row.vps;
		options.OsdShowSpeed = row.speed;
		options.OsdShowVersion = row.version;
		ApplyOptions();
		// Source 0 prints N/A whatever internal_fps holds, 1 adds [P] and 2 adds [B].
		figures.internal_source = row.source;
		figures.speed = row.speedPercent;
		SetFigures();
		VMManager::RunStateForTest().target_speed = row.target;

		const std::vector<OverlayDrawing::Record> texts = TextsAfter(RefreshInterval);
		// However many parts are on, they are joined by bars into a single text.
		ASSERT_EQ(texts.size(), 1u) << row.what;
		EXPECT_EQ(texts[0].text, row.text) << row.what;
		EXPECT_EQ(texts[0].colour, row.colour) << row.what;
	}
}

TEST_F(PerformanceOverlay, Lines)
{
	// Each row switches its lines on, sets what they show and names the texts drawn.
	struct Row
	{
		const char* what;
		// The function gets the options, the row's figures and the fixture's processor and
		// renderer answers, and changes just what the row is about.
		std::function<void(OlvixConfig::GraphicsOptions&, PerfMetrics::Figures&, SystemInfo::CpuSummary&, GSFrontAnswers&)> set;
		std::vector<std::string> texts;
	};
	using Options = OlvixConfig::GraphicsOptions;
	using Figures = PerfMetrics::Figures;
	using Cpu = SystemInfo::CpuSummary;
	const Row rows[] = {
		{"without the core's GS thread there are no queued frames to count; empty statistics texts are not drawn",
			[](Options& o, Figures& f, Cpu&, GSFrontAnswers&) {
				o.OsdShowGSStats = true;
				f.min_frame_time = 15.5f;
				// Two decimals, rounded: 16.67.
				f.avg_frame_time = 16.666f;
				f.max_frame_time = 20.0f;
			},
			{"Min: 15.50ms | Avg: 16.67ms | Max: 20.00ms"}},
		{"statistics texts of the renderer",
			[](Options& o, Figures&, Cpu&, GSFrontAnswers& gs) {
				o.OsdShowGSStats = true;
				gs.title_stats = "None Null";
				gs.memory_stats = "VRAM: 1.5 MB | TGT: 1.0 MB | SRC: 0.5 MB | PL: 0.0 MB";
			},
			{"None Null", "VRAM: 1.5 MB | TGT: 1.0 MB | SRC: 0.5 MB | PL: 0.0 MB",
				"Min: 0.00ms | Avg: 0.00ms | Max: 0.00ms"}},
		{"resolution without a renderer", [](Options& o, Figures&, Cpu&, GSFrontAnswers&) { o.OsdShowResolution = true; },
			{"0x0 Unknown Progressive"}},
		{"resolution of the renderer and the video mode",
			[](Options& o, Figures&, Cpu&, GSFrontAnswers& gs) {
				o.OsdShowResolution = true;
				gs.resolution = {1280, 896};
				// The mode supplies the name after the size; without one the row above expects
				// "Unknown".
				SetGSVideoMode(GSVideoMode::NTSC);
			},
			{"1280x896 NTSC Progressive"}},
		{"an empty processor name; no other cores", [](Options& o, Figures&, Cpu& c, GSFrontAnswers&) {
			 o.OsdShowHardwareInfo = true;
			 // With no other cores the text counts cores and threads, 4C/8T, and an empty name
			 // prints as Unknown.
			 c = {"", 4, 0, 8, 1};
		 },
			{"CPU: Unknown (4C/8T)", "GPU: Recording"}},
		{"other cores that add up to the logical processors", [](Options& o, Figures&, Cpu& c, GSFrontAnswers&) {
			 o.OsdShowHardwareInfo = true;
			 // 8 + 16 = 24 equals the logical processors, so a thread count would add nothing and
			 // is left out.
			 c = {"Big Little", 8, 16, 24, 2};
		 },
			{"CPU: Big Little (8P/16E)", "GPU: Recording"}},
		{"other cores that do not", [](Options& o, Figures&, Cpu& c, GSFrontAnswers&) {
			 o.OsdShowHardwareInfo = true;
			 o.Renderer = GSRendererType::VK;
			 o.UseDebugDevice = true;
			 // 8 + 8 = 16 falls short of 24, so the thread count is added as 24T.
			 c = {"Hybrid", 8, 8, 24, 2};
		 },
			{"CPU: Hybrid (8P/8E/24T)", "GPU: Recording (Debug)"}},
		{"rasterizer-ordered views", [](Options& o, Figures&, Cpu&, GSFrontAnswers&) {
			 o.OsdShowHardwareInfo = true;
			 o.HWROV = true;
		 },
			{"CPU: Test CPU (4C/8T)", "GPU: Recording (ROV)"}},
		{"both suffixes", [](Options& o, Figures&, Cpu&, GSFrontAnswers&) {
			 o.OsdShowHardwareInfo = true;
			 o.UseDebugDevice = o.HWROV = true;
		 },
			{"CPU: Test CPU (4C/8T)", "GPU: Recording (Debug & ROV)"}},
		{"the software renderer has no suffix", [](Options& o, Figures&, Cpu&, GSFrontAnswers&) {
			 o.OsdShowHardwareInfo = true;
			 o.Renderer = GSRendererType::SW;
			 // Both switches are on, yet neither suffix may appear with this renderer.
			 o.UseDebugDevice = o.HWROV = true;
		 },
			{"CPU: Test CPU (4C/8T)", "GPU: Recording"}},
		{"thread loads; 99.95 is 100%, 99.94 prints 99.9", [](Options& o, Figures& f, Cpu&, GSFrontAnswers&) {
			 o.OsdShowCPU = true;
			 // One decimal would make this 99.95 print oddly close to full, so from here on the
			 // text is a plain 100%.
			 f.cpu_usage = 99.95;
			 f.cpu_time = 16.6;
			 f.gs_usage = 99.94f;
			 f.gs_time = 2.0f;
		 },
			{"EE: 100% (16.60ms)", "GS: 99.9% (2.00ms)"}},
		{"a cycle rate or skip labels the EE line", [](Options& o, Figures&, Cpu&, GSFrontAnswers&) {
			 o.OsdShowCPU = true;
			 // The label carries both as rate/skip, even if just one differs from 0. These two go
			 // into CurrentConfig directly, and the next row expects a plain "EE:" again.
			 CurrentConfig.Speedhacks.EECycleRate = -2;
			 CurrentConfig.Speedhacks.EECycleSkip = 1;
		 },
			{"EE[-2/1]: 0.0% (0.00ms)", "GS: 0.0% (0.00ms)"}},
		{"the VU line needs the VU thread and the VU1 recompiler", [](Options& o, Figures& f, Cpu&, GSFrontAnswers&) {
			 o.OsdShowCPU = true;
			 CurrentConfig.Speedhacks.vuThread = true;
			 CurrentConfig.Cpu.Recompiler.EnableVU1 = true;
			 f.vu_usage = 50.0f;
			 f.vu_time = 8.25f;
		 },
			{"EE: 0.0% (0.00ms)", "GS: 0.0% (0.00ms)", "VU: 50.0% (8.25ms)"}},
		{"GPU load and shader invocations", [](Options& o, Figures& f, Cpu&, GSFrontAnswers&) {
			 o.OsdShowGPU = o.OsdShowGPUStats = true;
			 f.gpu_usage = 12.5f;
			 f.gpu_time = 1.25f;
			 // In millions with four decimals: 1.2346M. The 999.5 below is small enough to print
			 // without a unit.
			 f.avg_vertex_invocations = 1234567.0;
			 f.avg_pixel_invocations = 999.5;
		 },
			{"GPU: 12.5% (1.25ms)", "VSI: 1.2346M | PSI: 999.5"}},
	};
	for (const Row& row : rows)
	{
		// Takes back what the row before changed in options, configuration, processor and renderer
		// answers.
		ResetAll();
		PerfMetrics::Figures rowFigures;
		// The row edits first and ApplyOptions() comes after it, so that the edits take effect
		// before the frame.
		row.set(EditOptions(), rowFigures, cpu, gs);
		ApplyOptions();
		PerfMetrics::SetFiguresForTest(rowFigures);
		// The processor line waits 5 s between refreshes.
		EXPECT_EQ(TextsOf(TextsAfter(5000)), row.texts) << row.what;
	}
}

TEST_F(PerformanceOverlay, TextsChangeOnlyAtRefreshes)
{
	OlvixConfig::GraphicsOptions& options = EditOptions();
	options.OsdShowSpeed = options.OsdShowHardwareInfo = true;
	ApplyOptions();
	// Slow, so that the cached colour can be told from the fast one that follows.
	figures.speed = 80.0f;
	SetFigures();

	// The first call after loading formats everything, the processor line included.
	EXPECT_EQ(TextsOf(TextsAfter(0)),
		(std::vector<std::string>{"Speed: 80% (T: 100%)", "CPU: Test CPU (4C/8T)", "GPU: Recording"}));

	figures.speed = 120.0f;
	SetFigures();
	// Changed along with the speed, but not due on screen until the processor line's own 5 s are
	// over.
	cpu.name = "Other CPU";
	std::vector<OverlayDrawing::Record> texts = TextsAfter(99);
	EXPECT_EQ(texts[0].text, "Speed: 80% (T: 100%)") << "99 ms later the cached text is drawn";
	// The colour is cached with the text: at 120 % it is still the slow one.
	EXPECT_EQ(texts[0].colour, SlowColour);
	// The waits add up: 99 + 1 = 100 ms since the first call.
	texts = TextsAfter(1);
	EXPECT_EQ(texts[0].text, "Speed: 120% (T: 100%)") << "100 ms later it is formatted again";
	EXPECT_EQ(texts[0].colour, FastColour);
	EXPECT_EQ(texts[1].text, "CPU: Test CPU (4C/8T)") << "the processor line waits 5 s";

	// A line switched on between refreshes shows its old text until the next one.
	options.OsdShowVPS = true;
	ApplyOptions();
	EXPECT_EQ(TextsAfter(50)[0].text, "Speed: 120% (T: 100%)");
	// Another 50 + 50 ms, which makes the next refresh due. VPS leads the line from now on.
	EXPECT_EQ(TextsAfter(50)[0].text, "VPS: 0.00 (Avg. 0.00) | Speed: 120% (T: 100%)");

	// The waits so far are 99 + 1 + 50 + 50 + 4700 = 4900 ms, and the next 100 ms complete the 5
	// s.
	EXPECT_EQ(TextsAfter(4700)[1].text, "CPU: Test CPU (4C/8T)") << "4.9 s after the processor refresh";
	EXPECT_EQ(TextsAfter(100)[1].text, "CPU: Other CPU (4C/8T)") << "5 s after it";
}

TEST_F(PerformanceOverlay, WorkerLines)
{
	EditOptions().OsdShowCPU = true;
	ApplyOptions();
	// Usage and time must have the same length, one entry per worker; each time is 1.0, hence the
	// "(1.00ms)" in the lines.
	auto workers = [this](std::vector<double> usage) {
		figures.worker_usage = usage;
		figures.worker_time.assign(usage.size(), 1.0);
		SetFigures();
	};
	// Leaves out the EE and GS lines, which the same option switches on.
	auto workerTexts = [](const std::vector<OverlayDrawing::Record>& texts) {
		std::vector<std::string> lines;
		for (const OverlayDrawing::Record& record : texts)
		{
			if (record.text.starts_with("SW-"))
				lines.push_back(record.text);
		}
		return lines;
	};

	workers({10.0, 20.0});
	EXPECT_EQ(workerTexts(TextsAfter(RefreshInterval)),
		(std::vector<std::string>{"SW-0: 10.0% (1.00ms)", "SW-1: 20.0% (1.00ms)"}));
	// Growing to four and then back to two leaves old texts for SW-2 and SW-3 that must not be
	// drawn again.
	workers({10.0, 20.0, 30.0, 40.0});
	EXPECT_EQ(workerTexts(TextsAfter(RefreshInterval)),
		(std::vector<std::string>{"SW-0: 10.0% (1.00ms)", "SW-1: 20.0% (1.00ms)", "SW-2: 30.0% (1.00ms)",
			"SW-3: 40.0% (1.00ms)"}));
	workers({11.0, 21.0});
	const std::vector<std::string> two = {"SW-0: 11.0% (1.00ms)", "SW-1: 21.0% (1.00ms)"};
	EXPECT_EQ(workerTexts(TextsAfter(RefreshInterval)), two) << "the lines of workers that went are not drawn";
	EXPECT_EQ(workerTexts(TextsAfter(10)), two) << "nor between refreshes";

	// More workers than the software renderer can start: the lines stop at its limit.
	workers(std::vector<double>(1000, 1.0));
	// 1000 workers are reported, but no more than 64 lines come out.
	EXPECT_EQ(workerTexts(TextsAfter(RefreshInterval)).size(), 64u);
}

TEST_F(PerformanceOverlay, AnchorsPlaceTheLines)
{
	OlvixConfig::GraphicsOptions& options = EditOptions();
	options.OsdShowVersion = true;
	ApplyOptions();
	const std::string text = fmt::format("OLVIX {}", static_cast<const char*>(VersionText));
	struct Row
	{
		std::uint8_t position;
		// The top of the first line, which is the only one switched on here.
		float y;
		const char* column;
	};
	// The middle row centres a block of 8 line heights, without gaps. Position 10 is out of range
	// and lands at the top right, like 3.
	const Row rows[] = {
		{1, Margin, "left"},
		{2, Margin, "centre"},
		{3, Margin, "right"},
		{4, (720.0f - 8.0f * LineHeight) / 2.0f, "left"},
		{5, (720.0f - 8.0f * LineHeight) / 2.0f, "centre"},
		// Placed for 15 lines however many are shown.
		{7, 720.0f - Margin - (15.0f * LineHeight + 14.0f * Spacing), "left"},
		{9, 720.0f - Margin - (15.0f * LineHeight + 14.0f * Spacing), "right"},
		{10, Margin, "right"},
	};
	for (const Row& row : rows)
	{
		// The reference taken before the loop is used for each row, followed by ApplyOptions().
		options.OsdPerformancePos = row.position;
		ApplyOptions();
		const std::vector<OverlayDrawing::Record> drawn = DrawAfter(RefreshInterval);
		ASSERT_EQ(drawn.size(), 2u) << int(row.position) << ": shadow and line";
		// Centre and right depend on the width of the text, so it is measured with the font the
		// line was drawn in.
		const float width = OverlayDrawing::MeasureText(drawn[1].font, FontSize, text).x;
		const float x = std::string_view(row.column) == "left" ? Margin :
			std::string_view(row.column) == "centre"           ? (1280.0f - width) / 2.0f :
																 1280.0f - width - Margin;
		EXPECT_EQ(drawn[1].position, ImVec2(x, row.y)) << int(row.position);
		// The shadow lies one pixel to the right and below its line.
		EXPECT_EQ(drawn[0].position, ImVec2(x + 1.0f, row.y + 1.0f)) << int(row.position);
		EXPECT_EQ(drawn[0].colour, Shadow);
	}
}

TEST(ImGuiOverlays, FindLabelSpan)
{
	struct Row
	{
		const char* segment;
		// Empty where the segment has no label to stress.
		std::optional<std::string> span;
	};
	const Row rows[] = {
		{"Speed: 100% (T: Max)", "Speed:"},
		{"Min: 0.00ms", "Min:"},
		{"3: 4", "3:"}, // a colon wins in a numeric segment too
		{"OLVIX 0.1", "OLVIX 0.1"}, // a word segment without a colon, whole
		{"VRAM", "VRAM"},
		{"3 QF", "QF"}, // the trailing word
		{"-1 QF", "QF"},
		{"1280x896 NTSC Interlaced (Field)", "NTSC Interlaced"}, // the size form drops "(Field)"
		{"640X448 PAL Progressive", "PAL Progressive"},
		{"1280x896 NTSC(Frame)", "NTSC(Frame)"}, // no blank before the "(": nothing dropped
		{"1x2 (Field)", "(Field)"}, // the "(" must lie after the start of the span
		{"1280x 896 NTSC", "NTSC"}, // not a size: the trailing word
		{"12 34", std::nullopt},
		{"42", std::nullopt}, // a bare number
		{"1.5 ms2", std::nullopt},
		{"", std::nullopt},
	};
	for (const Row& row : rows)
	{
		const std::string_view segment = row.segment;
		const std::optional<ImGuiOverlays::LabelSpan> span = ImGuiOverlays::FindLabelSpan(segment);
		// Stops here on a mismatch, since the row's span is read below whenever one is found.
		ASSERT_EQ(span.has_value(), row.span.has_value()) << row.segment;
		if (span)
		{
			// The span is an offset and a length within the segment, not a copy of the text.
			EXPECT_EQ(segment.substr(span->offset, span->length), *row.span) << row.segment;
		}
	}
}

TEST_F(PerformanceOverlay, BoldLabelsAreDrawnTwiceMore)
{
	OlvixConfig::GraphicsOptions& options = EditOptions();
	options.OsdShowGSStats = true;
	// Top left, so that the line starts at the margin and the labels' places follow from the text
	// widths alone.
	options.OsdPerformancePos = 1;
	ApplyOptions();
	const std::string line = "Min: 0.00ms | Avg: 0.00ms | Max: 0.00ms";

	std::vector<OverlayDrawing::Record> drawn = DrawAfter(RefreshInterval);
	ASSERT_EQ(drawn.size(), 2u) << "without OsdBoldText only the shadow and the line";

	options.OsdBoldText = true;
	ApplyOptions();
	drawn = DrawAfter(RefreshInterval);
	// The shadow, the line, and two more drawings for each of the three labels.
	ASSERT_EQ(drawn.size(), 8u);
	EXPECT_EQ(drawn[1].text, line);
	const ImFont* font = drawn[1].font;
	struct Span
	{
		const char* text;
		std::size_t offset;
	};
	// "Min: 0.00ms | " is 5 + 6 + 3 = 14 characters long, and so is the part after it.
	const Span spans[] = {{"Min:", 0}, {"Avg:", 14}, {"Max:", 28}};
	for (std::size_t i = 0; i < std::size(spans); i++)
	{
		// A label is drawn over its own place in the line, so it starts after the width of the
		// text before it; for offset 0 that is the margin.
		const float px = Margin + OverlayDrawing::MeasureText(font, FontSize, std::string_view(line).substr(0, spans[i].offset)).x;
		// Pairs follow the shadow and the line: records 2 and 3 for Min, 4 and 5 for Avg, 6 and 7
		// for Max.
		const OverlayDrawing::Record& first = drawn[2 + 2 * i];
		const OverlayDrawing::Record& second = drawn[3 + 2 * i];
		EXPECT_EQ(first.text, spans[i].text);
		EXPECT_EQ(second.text, spans[i].text);
		EXPECT_EQ(first.position, ImVec2(px, Margin)) << spans[i].text;
		// The second drawing is 0.6 pixels further right, which widens the strokes without a bold
		// font.
		EXPECT_EQ(second.position, ImVec2(px + 0.6f, Margin)) << spans[i].text;
		EXPECT_EQ(first.colour, White);
	}
}
