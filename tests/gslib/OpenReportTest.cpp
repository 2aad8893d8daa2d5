// The line the library adds after "open:" when what runs is not what was asked.

#include "gslib/OpenReport.h"

#include <gtest/gtest.h>

// Compares the whole string RunningLine returns with a literal for each pairing of what was asked
// and what opened, so wording, separators and the final newline all count. An empty string is the
// expected answer when the two agree or when nothing is known. When there is more than one reason,
// they share one pair of brackets, split by a semicolon.
TEST(OpenReport, SaysWhatRunsWhereItDiffersFromWhatWasAsked)
{
	// No row passes a limit, so 12 holds for them all: 16 or 13.5 asked and 12 opened reads as
	// capped.
	const auto opened = [](GSRendererType renderer, GSRenderAPI api, float upscale, std::uint32_t limit = 12) {
		OpenedGs o;
		// The row with a bare OpenedGs{} expects no line, although it asks for Auto at 3x.
		o.known = true;
		o.renderer = renderer;
		o.api = api;
		o.upscale = upscale;
		o.deviceUpscaleLimit = limit;
		return o;
	};
	struct Case
	{
		const char* what;
		GSRendererType asked;
		float upscale;
		OpenedGs opened;
		const char* line;
	};
	const Case cases[] = {
		{"as asked", GSRendererType::VK, 2.0f, opened(GSRendererType::VK, GSRenderAPI::Vulkan, 2.0f), ""},
		{"below 1 counts as 1", GSRendererType::OpenGL, 0.5f, opened(GSRendererType::OpenGL, GSRenderAPI::OpenGL, 1.0f), ""},
		{"nothing known", GSRendererType::Auto, 3.0f, OpenedGs{}, ""},
		{"the automatic choice", GSRendererType::Auto, 1.0f, opened(GSRendererType::VK, GSRenderAPI::Vulkan, 1.0f),
			"[kvex-gs] running: Vulkan, 1x (the automatic choice)\n"},
		{"the software renderer at 1x", GSRendererType::SW, 4.0f, opened(GSRendererType::SW, GSRenderAPI::Vulkan, 1.0f),
			"[kvex-gs] running: Software, 1x (the software renderer draws at 1x)\n"},
		{"a capped upscale", GSRendererType::VK, 16.0f, opened(GSRendererType::VK, GSRenderAPI::Vulkan, 12.0f),
			"[kvex-gs] running: Vulkan, 12x (the device allows at most 12x)\n"},
		{"the automatic choice, capped", GSRendererType::Auto, 13.5f, opened(GSRendererType::OpenGL, GSRenderAPI::OpenGL, 12.0f),
			"[kvex-gs] running: OpenGL, 12x (the automatic choice; the device allows at most 12x)\n"},
		{"the null device", GSRendererType::Auto, 1.0f, opened(GSRendererType::SW, GSRenderAPI::None, 1.0f),
			"[kvex-gs] running: Software on the null device, 1x (the automatic choice; no Vulkan or OpenGL device was found, so "
			"frames are drawn but no window shows them)\n"},
		{"the software renderer asked for, on the null device", GSRendererType::SW, 1.0f, opened(GSRendererType::SW, GSRenderAPI::None, 1.0f),
			"[kvex-gs] running: Software on the null device, 1x (no Vulkan or OpenGL device was found, so frames are drawn but no "
			"window shows them)\n"},
	};
	for (const Case& c : cases)
	{
		// A mismatch doesn't stop the loop, so the trace tells which row failed.
		SCOPED_TRACE(c.what);
		EXPECT_EQ(OpenReport::RunningLine(c.asked, c.upscale, c.opened), c.line);
	}
}
