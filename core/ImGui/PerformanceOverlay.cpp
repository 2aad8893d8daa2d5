/*
 * Draws the block of status text of the on-screen display: speed, renderer statistics, resolution,
 * hardware and thread loads. DrawPerformanceOverlay picks the height at which the block starts,
 * asks a timer whether the texts are due, has them formatted into s_cache when they are, and sends
 * the cached texts through DrawOverlayLine. That function draws one line with its shadow, uses
 * FindLabelSpan to find the parts to show in bold, and moves y below the line. The order of the
 * calls is therefore the order of the lines on the screen.
 */
#include "core/ImGui/ImGuiOverlays.h"

#include "common/Timer.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/VersionText.h"
#include "core/GS/GS.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/SW/GSRasterizerWorkers.h"
#include "core/HW/GSVideoMode.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/ImGuiClock.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/ImGui/OverlayLayout.h"
#include "core/VMManager/PerfMetrics.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace
{
	using Text = InlineSmallString<256>;

	// 0.1 s: the numbers change at most about ten times a second and stay readable at high frame
	// rates.
	constexpr double kRefreshNanoseconds = 1e8;
	// 5 s, but looked at only on a normal refresh, so the processor line is rebuilt at the first
	// refresh after that time.
	constexpr double kHardwareRefreshNanoseconds = 5e9;
	constexpr ImU32 kSlowColour = IM_COL32(255, 100, 100, 255);
	constexpr ImU32 kFastColour = IM_COL32(100, 255, 100, 255);
	// One line per software-renderer worker; the renderer starts no more than this many.
	constexpr std::uint32_t kMaxWorkerLines = GSRasterizerWorkers::MaxWorkers;
	// Bottom anchors place the overlay for this many lines, centre anchors for the other count,
	// whatever number is shown, so that it does not jump as lines come and go.
	constexpr float kBottomAnchorLines = 15.0f;
	constexpr float kCentreAnchorLines = 8.0f;
	// DrawOverlayLine splits lines at this text to find the labels. The queued-frames and shader
	// lines spell it out in their formats, so a change here has to be made there too.
	constexpr std::string_view kSeparator = " | ";

	// The texts of the lines, formatted at refreshes and drawn as they are in between. It lives as
	// long as the library and is never reset: both timers start at 0, far in the past, so the first
	// call formats everything.
	struct PerfOverlayCache
	{
		std::uint64_t refreshStart = 0;
		std::uint64_t hardwareStart = 0;
		ImU32 firstLineColour = OverlayLayout::WhiteColour;
		Text firstLine;
		std::string gsTitleStats;
		std::string gsMemoryStats;
		Text queuedFramesLine;
		Text resolutionLine;
		Text cpuInfoLine;
		Text gpuInfoLine;
		Text eeLine;
		Text gsLine;
		Text vuLine;
		Text captureLine;
		Text gpuLine;
		Text shaderInvocationLine;
		// Entries for the workers seen so far; only grows.
		std::array<Text, kMaxWorkerLines> workerLines;
		std::uint32_t workerLineCount = 0;
	};
	PerfOverlayCache s_cache;

	// Says whether a period has run out and, if so, starts the next one at now. A now earlier than
	// start also counts as due, so a clock that went back restarts the period instead of freezing
	// the texts.
	bool TimerDue(std::uint64_t& start, std::uint64_t now, double nanoseconds)
	{
		if (now >= start && now - start < Stopwatch::NanosecondsToTicks(nanoseconds))
			return false;
		start = now;
		return true;
	}

	void AppendLoad(Text& text, double usage, double milliseconds)
	{
		// From 99.95 on, one decimal would round to "100.0%", so the short form takes over: 99.94
		// gives "99.9%", 99.95 gives "100%". Higher readings also show as 100%, while the
		// milliseconds stay as measured.
		if (usage >= 99.95)
			text.AppendFormatted("100% ({:.2f}ms)", milliseconds);
		else
			text.AppendFormatted("{:.1f}% ({:.2f}ms)", usage, milliseconds);
	}

	// The label replaces the old content and the load follows it: "GS: " with 42.5 and 7.1 becomes
	// "GS: 42.5% (7.10ms)". The label has to bring its own colon, which FindLabelSpan looks for,
	// and the blank after it.
	void SetLoadLine(Text& text, std::string_view label, double usage, double milliseconds)
	{
		text.set_view(label);
		AppendLoad(text, usage, milliseconds);
	}

	void BuildFirstLine(const OlvixConfig::GraphicsOptions& options)
	{
		Text& text = s_cache.firstLine;
		const float speed = PerfMetrics::SpeedPercent();
		text.make_empty();
		// Called while the arguments of a part are gathered, before that part is appended, so it
		// sees only what stands before it. With FPS off and VPS on, the line starts with "VPS: "
		// and not with a separator.
		auto separator = [&text]() { return text.empty() ? std::string_view() : kSeparator; };
		if (options.OsdShowFPS)
		{
			switch (PerfMetrics::InternalFpsSource())
			{
				case PerfMetrics::InternalSource::PrivilegedRegisterWrites:
					text.AppendFormatted("FPS: {:.2f} [P]", PerfMetrics::InternalFramesPerSecond());
					break;
				case PerfMetrics::InternalSource::FramebufferBlits:
					text.AppendFormatted("FPS: {:.2f} [B]", PerfMetrics::InternalFramesPerSecond());
					break;
				default:
					text.add_view("FPS: N/A");
					break;
			}
		}
		if (options.OsdShowVPS)
		{
			text.AppendFormatted("{}VPS: {:.2f} (Avg. {:.2f})", separator(), PerfMetrics::FramesPerSecond(),
				PerfMetrics::SmoothedFramesPerSecond());
		}
		if (options.OsdShowSpeed)
		{
			// Rounded for display only; the colour below uses the exact value, so 94.6 reads 95%
			// and is still coloured as slow.
			text.AppendFormatted("{}Speed: {}%", separator(), static_cast<std::uint32_t>(std::lround(speed)));
			const float target = VMManager::TargetSpeed();
			// The target is a factor, 1.0 being 100%. A target of 0 is shown as "Max" and not as
			// 0%.
			if (target == 0.0f)
				text.add_view(" (T: Max)");
			else
				text.AppendFormatted(" (T: {:.0f}%)", target * 100.0f);
		}
		if (options.OsdShowVersion)
			text.AppendFormatted("{}OLVIX {}", separator(), static_cast<const char*>(VersionText));
		// Measured against 100%, not against the target: at a target of 200%, a game running at
		// 200% gets the fast colour. From 95 to 105 inclusive the line is white.
		if (!text.empty())
			s_cache.firstLineColour = speed < 95.0f ? kSlowColour : speed > 105.0f ? kFastColour : OverlayLayout::WhiteColour;
	}

	void BuildProcessorLine()
	{
		const SystemInfo::CpuSummary& cpu = SystemInfo::CpuDescription();
		Text& text = s_cache.cpuInfoLine;
		text.make_empty();
		text.AppendFormatted("CPU: {}", cpu.name.empty() ? std::string_view("Unknown") : std::string_view(cpu.name));
		// Three forms: 8 fast and 8 other cores with 24 logical processors give "(8P/8E/24T)"; 4
		// and 4 with 8 give "(4P/4E)", as the thread count would add nothing; 8 cores of one kind
		// with 16 give "(8C/16T)".
		if (cpu.otherCores != 0 && cpu.fastCores + cpu.otherCores != cpu.logicalProcessors)
			text.AppendFormatted(" ({}P/{}E/{}T)", cpu.fastCores, cpu.otherCores, cpu.logicalProcessors);
		else if (cpu.otherCores != 0)
			text.AppendFormatted(" ({}P/{}E)", cpu.fastCores, cpu.otherCores);
		else
			text.AppendFormatted(" ({}C/{}T)", cpu.fastCores, cpu.logicalProcessors);
	}

	void BuildGraphicsCardLine(const OlvixConfig::GraphicsOptions& options)
	{
		std::string_view suffix;
		// The software renderer gets no suffix, whatever the two options say.
		if (options.Renderer != GSRendererType::SW)
		{
			if (options.UseDebugDevice && options.HWROV)
				suffix = " (Debug & ROV)";
			else if (options.UseDebugDevice)
				suffix = " (Debug)";
			else if (options.HWROV)
				suffix = " (ROV)";
		}
		Text& text = s_cache.gpuInfoLine;
		text.make_empty();
		text.AppendFormatted("GPU: {}{}", GSActiveDevice ? std::string_view(GSActiveDevice->Name()) : std::string_view(),
			suffix);
	}
} // namespace

// Without an ImGui context this returns and leaves y alone. Otherwise y ends up below the last
// line drawn, and a line switched off by its option takes no space.
void ImGuiOverlays::DrawPerformanceOverlay(float& y)
{
	if (!ImGuiManager::HasContext())
		return;
	const OverlayLayout::Values layout = OverlayLayout::Current();
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	PerfOverlayCache& c = s_cache;

	const std::uint8_t position = options.OsdPerformancePos;
	// Positions 4 to 6 centre the block, 7 to 9 put it at the bottom, and others keep the caller's
	// y. With a height of 1080, a margin of 10, lines of 15 and a spacing of 5, the bottom start
	// is 1080 - 10 - (225 + 70) = 775. The centre start is (1080 - 120) / 2 = 480, as spacing is
	// not counted there.
	if (position >= 4 && position <= 6)
		y = (layout.height - kCentreAnchorLines * layout.lineHeight) / 2.0f;
	else if (position >= 7 && position <= 9)
		y = layout.height - layout.margin - (kBottomAnchorLines * layout.lineHeight + (kBottomAnchorLines - 1.0f) * layout.spacing);

	const std::uint64_t now = ImGuiClock::NowTicks();
	// Asked once for the whole call, because TimerDue restarts the period when it answers yes: a
	// second question in the same call would get a no, and the later lines would keep their old
	// texts.
	const bool refresh = TimerDue(c.refreshStart, now, kRefreshNanoseconds);
	const ImU32 white = OverlayLayout::WhiteColour;

	if (options.OsdShowFPS || options.OsdShowVPS || options.OsdShowSpeed || options.OsdShowVersion)
	{
		if (refresh)
			BuildFirstLine(options);
		if (!refresh || !c.firstLine.empty())
			DrawOverlayLine(c.firstLine.as_view(), c.firstLineColour, y);
	}

	if (options.OsdShowGSStats)
	{
		if (refresh)
			GSFormatTitleStats(c.gsTitleStats);
		// An empty text is skipped, since DrawOverlayLine would still move y down for it and leave
		// a gap.
		if (!c.gsTitleStats.empty())
			DrawOverlayLine(c.gsTitleStats, white, y);
		if (refresh)
			GSFormatMemoryStats(c.gsMemoryStats);
		if (!c.gsMemoryStats.empty())
			DrawOverlayLine(c.gsMemoryStats, white, y);
		if (refresh)
		{
			c.queuedFramesLine.make_empty();
			// Queued frames are the core's GS thread's; a host that runs the GS on a thread of its
			// own (the library) has none of them to count.
			if (MTGS::IsOpen())
				c.queuedFramesLine.AppendFormatted("{} QF | ", std::max(MTGS::GetQueuedVsyncCount() - 1, 0));
			c.queuedFramesLine.AppendFormatted("Min: {:.2f}ms | Avg: {:.2f}ms | Max: {:.2f}ms", PerfMetrics::MinFrameTimeMs(),
				PerfMetrics::AvgFrameTimeMs(), PerfMetrics::MaxFrameTimeMs());
		}
		DrawOverlayLine(c.queuedFramesLine.as_view(), white, y);
	}

	if (options.OsdShowResolution)
	{
		if (refresh)
		{
			const GSSize resolution = GSCurrentInternalResolution();
			c.resolutionLine.make_empty();
			c.resolutionLine.AppendFormatted("{}x{} {} {}", resolution.width, resolution.height, GetVideoModeName(),
				GetInterlaceModeText());
		}
		DrawOverlayLine(c.resolutionLine.as_view(), white, y);
	}

	if (options.OsdShowHardwareInfo)
	{
		// The order of the operands matters: asked first, TimerDue could restart its five seconds
		// in a call that does not rebuild the text.
		if (refresh && TimerDue(c.hardwareStart, now, kHardwareRefreshNanoseconds))
			BuildProcessorLine();
		DrawOverlayLine(c.cpuInfoLine.as_view(), white, y);
		if (refresh)
			BuildGraphicsCardLine(options);
		DrawOverlayLine(c.gpuInfoLine.as_view(), white, y);
	}

	if (options.OsdShowCPU)
	{
		if (refresh)
		{
			const OlvixConfig::SpeedupOptions& speedhacks = CurrentConfig.Speedhacks;
			// The cycle settings appear once either differs from 0: a rate of -1 and a skip of 2
			// give "EE[-1/2]: ". The colon stays at the end, so the brackets are part of the bold
			// label.
			if (speedhacks.EECycleRate == 0 && speedhacks.EECycleSkip == 0)
				c.eeLine.set_view("EE: ");
			else
			{
				c.eeLine.make_empty();
				c.eeLine.AppendFormatted("EE[{}/{}]: ", static_cast<int>(speedhacks.EECycleRate),
					static_cast<unsigned>(speedhacks.EECycleSkip));
			}
			AppendLoad(c.eeLine, PerfMetrics::CpuThreadUsage(), PerfMetrics::CpuThreadTimeMs());
		}
		DrawOverlayLine(c.eeLine.as_view(), white, y);

		if (refresh)
			SetLoadLine(c.gsLine, "GS: ", PerfMetrics::GsThreadUsage(), PerfMetrics::GsThreadTimeMs());
		DrawOverlayLine(c.gsLine.as_view(), white, y);

		if (CurrentConfig.Speedhacks.vuThread && CurrentConfig.Cpu.Recompiler.EnableVU1)
		{
			if (refresh)
				SetLoadLine(c.vuLine, "VU: ", PerfMetrics::VuThreadUsage(), PerfMetrics::VuThreadTimeMs());
			DrawOverlayLine(c.vuLine.as_view(), white, y);
		}

		const std::uint32_t workers = std::min(PerfMetrics::WorkerThreadCount(), kMaxWorkerLines);
		// Between refreshes only entries that were formatted before may be drawn: if a third
		// worker starts while two are formatted, two lines are drawn until the next refresh. The
		// count is not lowered when workers go away; the limit by workers hides the leftover
		// entries.
		const std::uint32_t drawn = refresh ? workers : std::min(workers, c.workerLineCount);
		for (std::uint32_t k = 0; k < drawn; k++)
		{
			Text& line = c.workerLines[k];
			if (refresh)
			{
				c.workerLineCount = std::max(c.workerLineCount, k + 1);
				line.make_empty();
				line.AppendFormatted("SW-{}: ", k);
				AppendLoad(line, PerfMetrics::WorkerThreadUsage(k), PerfMetrics::WorkerThreadTimeMs(k));
			}
			DrawOverlayLine(line.as_view(), white, y);
		}

		if (GSCapture::IsRecording())
		{
			if (refresh)
				SetLoadLine(c.captureLine, "CAP: ", PerfMetrics::CaptureThreadUsage(), PerfMetrics::CaptureThreadTimeMs());
			DrawOverlayLine(c.captureLine.as_view(), white, y);
		}
	}

	if (options.OsdShowGPU)
	{
		if (refresh)
			SetLoadLine(c.gpuLine, "GPU: ", PerfMetrics::GpuUsage(), PerfMetrics::GpuTimeMs());
		DrawOverlayLine(c.gpuLine.as_view(), white, y);
	}

	// The Direct3D 12 descriptor-heap line ("OsdShowGPUDebug") needs a Direct3D 12 device, which
	// does not exist on this platform: no device's API is ever Direct3D 12 here.

	if (options.OsdShowGPUStats)
	{
		if (refresh)
		{
			c.shaderInvocationLine.make_empty();
			c.shaderInvocationLine.AppendFormatted("VSI: {} | PSI: {}",
				FormatLargeNumber(PerfMetrics::AvgVertexShaderInvocations()),
				FormatLargeNumber(PerfMetrics::AvgPixelShaderInvocations()));
		}
		DrawOverlayLine(c.shaderInvocationLine.as_view(), white, y);
	}

	// Comes last, so the graph starts from the y that the text lines have left.
	if (options.OsdShowFrameTimes)
		DrawFrameTimeGraph(y);
}

// Fetches layout and options itself, so it can be called on its own. The text is measured first,
// because its horizontal place depends on its size.
void ImGuiOverlays::DrawOverlayLine(std::string_view text, ImU32 colour, float& y)
{
	if (!ImGuiManager::HasContext())
		return;
	const OverlayLayout::Values layout = OverlayLayout::Current();
	const OlvixConfig::GraphicsOptions& options = ImGuiManager::ActiveGSOptions();
	ImDrawList* const list = ImGui::GetBackgroundDrawList();

	const ImVec2 size = OverlayDrawing::MeasureText(layout.font, layout.fontSize, text);
	const float x = AnchorX(options.OsdPerformancePos, layout.margin, size, layout.width, y).x;
	// The shadow goes first, so that the text covers it where the two overlap.
	OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(x + layout.shadowOffset, y + layout.shadowOffset),
		OverlayLayout::ShadowColour, text);
	OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(x, y), colour, text);

	std::size_t start = 0;
	// Visits the parts between separators: "FPS: 60.00 [P] | VPS: 60.00" is cut at 14 and goes on
	// at 17. An empty part after a trailing separator is visited as well, and FindLabelSpan
	// returns nothing for it.
	while (start <= text.size())
	{
		std::size_t end = text.find(kSeparator, start);
		if (end == std::string_view::npos)
			end = text.size();
		if (const std::optional<LabelSpan> span = FindLabelSpan(text.substr(start, end - start)))
		{
			const std::size_t spanStart = start + span->offset;
			// The width of all text before the label, so that the bold copy lands on the label
			// already drawn.
			const float px = x + OverlayDrawing::MeasureText(layout.font, layout.fontSize, text.substr(0, spanStart)).x;
			if (options.OsdBoldText)
			{
				const std::string_view label = text.substr(spanStart, span->length);
				OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(px, y), colour, label);
				// A second copy 0.6 to the right thickens the strokes, so no bold font is needed.
				OverlayDrawing::Text(list, layout.font, layout.fontSize, ImVec2(px + 0.6f, y), colour, label);
			}
		}
		if (end == text.size())
			break;
		start = end + kSeparator.size();
	}

	y += size.y + layout.spacing;
}

// Finds the words of a segment that name its value, as offset and length within the segment. The
// rules run from the most to the least certain, and the first that fits decides; an empty segment
// or a bare number has no label.
std::optional<ImGuiOverlays::LabelSpan> ImGuiOverlays::FindLabelSpan(std::string_view segment)
{
	if (segment.empty())
		return std::nullopt;
	const char first = segment.front();
	const bool numeric = std::isdigit(static_cast<unsigned char>(first)) || first == '+' || first == '-' || first == '.';

	// Up to and including the first colon: "EE: 50.0% (8.00ms)" gives offset 0 and length 3. This
	// comes before the number rules, so a colon wins even in a segment that starts with a digit.
	if (const std::size_t colon = segment.find(':'); colon != std::string_view::npos)
		return LabelSpan{0, colon + 1};
	if (!numeric)
		return LabelSpan{0, segment.size()};

	// The cast is needed because isdigit is undefined for negative values, which bytes of UTF-8
	// text can be where char is signed.
	auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
	const std::size_t blank = segment.find(' ');
	if (blank != std::string_view::npos && blank + 1 < segment.size())
	{
		// A size: digits, "x" or "X", digits, then the words that name it.
		const std::string_view size = segment.substr(0, blank);
		const std::size_t cross = size.find_first_of("xX");
		// The bounds on cross require something on both sides of it: all_of is true for an empty
		// range, so "x448" would otherwise pass as a size.
		const bool isSize = cross != std::string_view::npos && cross > 0 && cross + 1 < size.size() &&
			std::all_of(size.begin(), size.begin() + static_cast<std::ptrdiff_t>(cross), isDigit) &&
			std::all_of(size.begin() + static_cast<std::ptrdiff_t>(cross) + 1, size.end(), isDigit);
		// Has to come before the last-word rule, which would pick only "Interlaced" from "640x448
		// NTSC Interlaced". With " (Field)" added, the blank is at 7 and the parenthesis at 24, so
		// the span is offset 8, length 15.
		if (isSize)
		{
			const std::size_t spanStart = blank + 1;
			std::size_t spanEnd = segment.size();
			// Without a parenthesised last word: "NTSC Interlaced (Field)" shows "NTSC Interlaced".
			const std::size_t lastVisible = segment.find_last_not_of(' ');
			if (segment[lastVisible] == ')')
			{
				const std::size_t open = segment.rfind('(', lastVisible);
				if (open != std::string_view::npos && open > spanStart && segment[open - 1] == ' ')
					spanEnd = open - 1;
			}
			return LabelSpan{spanStart, spanEnd - spanStart};
		}
	}

	// A number followed by its unit: "2 QF" gives offset 2 and length 2. The last word must
	// consist of letters, so "60.00 [P]" has no label.
	const std::size_t lastBlank = segment.rfind(' ');
	if (lastBlank != std::string_view::npos && lastBlank + 1 < segment.size())
	{
		const std::string_view word = segment.substr(lastBlank + 1);
		if (std::all_of(word.begin(), word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
			return LabelSpan{lastBlank + 1, word.size()};
	}
	return std::nullopt;
}
