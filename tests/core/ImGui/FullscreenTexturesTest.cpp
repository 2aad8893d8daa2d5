// The full-screen UI layer's texture cache, loader thread and SVG rendering, on the recording
// device.

#include "FullscreenHarness.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/Image.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace kvex::test;

namespace
{
	// A 2:1 document without an absolute size: left half red, right half blue.
	constexpr const char* kTwoToOne = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100">)"
									  R"(<rect x="0" y="0" width="100" height="100" fill="#FF0000"/>)"
									  R"(<rect x="100" y="0" width="100" height="100" fill="#0000FF"/></svg>)";
	// Any well-formed document will do here, because the tests recognise the placeholder by its
	// texture pointer and not by its colour.
	constexpr const char* kPlaceholder = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
										 R"(<rect width="10" height="10" fill="#FFFFFF"/></svg>)";

	// Red sits in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red and
	// 0xFFFF0000 opaque blue.
	constexpr std::uint32_t kRed = 0xFF0000FFu;  // bytes R, G, B, A
	constexpr std::uint32_t kBlue = 0xFFFF0000u;
	// The pixel value expected where the document does not reach, such as the rows above and below
	// it in contain mode.
	constexpr std::uint32_t kClear = 0u;

	// A failed ASSERT returns from this helper and not from the test that called it: the failure
	// is recorded and the caller carries on.
	void WriteText(const std::string& path, std::string_view text)
	{
		ASSERT_TRUE(FileSystem::WriteWholeFile(path, text.data(), text.size())) << path;
	}

	void WritePngFile(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t colour)
	{
		// The cast comes before the multiplication so that the pixel count is computed as a size_t
		// instead of in 32 bits.
		const RGBA8Image image(width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, colour));
		ASSERT_TRUE(image.WriteFile(path.c_str(), 50)) << path;
	}

	// The search resumes one character after each match, so overlapping matches count too: "aa" is
	// found twice in "aaa".
	std::size_t Count(const std::string& text, std::string_view needle)
	{
		std::size_t count = 0;
		for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
			count++;
		return count;
	}
} // namespace

// Members are destroyed in reverse order, so the harness goes down while the directory and the
// files in it still exist. Keep dir declared before h.
class FullscreenTexturesTest : public testing::Test
{
protected:
	TempDir dir;
	FullscreenHarness h;

	// The file has to be on disk before Startup, which refuses to run without it. The assertion
	// leaves just this helper, so a test that depends on the loader has to check for it
	// separately.
	void StartWithPlaceholder()
	{
		WriteText(dir.file("placeholder.svg"), kPlaceholder);
		ASSERT_TRUE(ImGuiFullscreen::Startup(dir.file("placeholder.svg").c_str()));
	}

	// Frames until the path's texture is not the placeholder any more, for at most ten seconds.
	GSTexture* FramesUntilLoaded(const std::string& path)
	{
		// The steady clock keeps the limit valid even if the system time is changed during the
		// run.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		GSTexture* texture = nullptr;
		while (std::chrono::steady_clock::now() < deadline)
		{
			// The path is asked for again in each new frame, because a finished image becomes a
			// texture while frames run and the pointer from an earlier frame may be the
			// placeholder.
			h.Frame([&] { texture = ImGuiFullscreen::TextureForPath(path); });
			// A null pointer differs from the placeholder as well and ends the wait, so callers
			// check the result for null.
			if (texture != ImGuiFullscreen::PlaceholderTexture().get())
				return texture;
			std::this_thread::yield();
		}
		// ASSERT macros need a function returning void, so the timeout is recorded with
		// ADD_FAILURE and reported to the caller as null.
		ADD_FAILURE() << path << " never loaded";
		return nullptr;
	}
};

TEST_F(FullscreenTexturesTest, APathGivesThePlaceholderFirstAndItsTextureAfterTheUpload)
{
	StartWithPlaceholder();
	ASSERT_TRUE(ImGuiFullscreen::IsTextureLoaderRunning());
	const std::string path = dir.file("cover.png");
	// Unequal sides reveal a swapped width and height, and they let the upload be recognised by
	// its rectangle below.
	WritePngFile(path, 7, 5, 0xFF00FF00u);
	// Cleared after startup so that calls recorded while starting stay out of the upload count.
	h.Device().ClearCalls();

	GSTexture* first = nullptr;
	GSTexture* second = nullptr;
	h.Frame([&] {
		first = ImGuiFullscreen::TextureForPath(path);
		second = ImGuiFullscreen::TextureForPath(path); // not queued again
	});
	EXPECT_EQ(first, ImGuiFullscreen::PlaceholderTexture().get());
	EXPECT_EQ(second, first);
	GSTexture* loaded = FramesUntilLoaded(path);
	ASSERT_NE(loaded, nullptr);
	EXPECT_EQ(loaded->Width(), 7);
	EXPECT_EQ(loaded->Height(), 5);
	// One upload of the 7 x 5 image: the path was read once.
	std::size_t uploads = 0;
	// The comparison adds 1 for a matching call and 0 for another, so uploads of other sizes do
	// not disturb the count.
	for (const std::string& call : h.Device().CallTexts("Upload"))
		uploads += call.find("(0,0,7,5)") != std::string::npos;
	EXPECT_EQ(uploads, 1u);
}

TEST_F(FullscreenTexturesTest, AMissingFileIsLoggedOnceAndKeepsThePlaceholder)
{
	StartWithPlaceholder();
	LogCapture log;
	const std::string path = dir.file("missing.png");
	// The full path is part of the message, so a failure for another resource cannot be mistaken
	// for this one.
	const std::string message = "Failed to open texture resource '" + path + "'";
	h.Frame([&] { ImGuiFullscreen::TextureForPath(path); });
	// The loader's answer, within ten seconds.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	// No frames run here: the message has to come from the loader thread by itself.
	while (!log.contains(message) && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	ASSERT_TRUE(log.contains(message));
	// These frames ask for the failed path again. If the failure were not remembered, the path
	// would be queued anew and the message would appear more than once.
	for (int i = 0; i < 5; i++)
		h.Frame([&] { EXPECT_EQ(ImGuiFullscreen::TextureForPath(path), ImGuiFullscreen::PlaceholderTexture().get()); });
	ImGuiFullscreen::Shutdown(false); // joins the loader, so its message is in
	EXPECT_EQ(Count(log.text(), message), 1u);
}

TEST_F(FullscreenTexturesTest, TheLeastRecentlyUsedEntryGoesAtTheCapacityAndEvictionsWaitForTheNextFrame)
{
	StartWithPlaceholder();
	std::vector<std::string> paths;
	for (int i = 0; i < 200; i++)
	{
		paths.push_back(dir.file("image" + std::to_string(i) + ".png"));
		// The index goes into the red byte, which holds 0 to 199 without overflow, so no two
		// images have the same colour.
		WritePngFile(paths.back(), 2, 2, 0xFF000000u | static_cast<std::uint32_t>(i));
	}
	// The baseline takes in the textures already held, such as the placeholder, so the checks
	// below measure just what the images add.
	const std::size_t before = h.Device().LiveTexturesOutsidePool();
	// 200 images in one frame: every pointer handed out stays a live texture until the frame ends.
	std::vector<GSTexture*> handed;
	// Loading past the capacity shrinks the cache at once but not the set of live textures. With
	// room for 128, 72 of the 200 are evicted here and still have to be alive at the end of the
	// lambda.
	h.Frame([&] {
		for (const std::string& path : paths)
			handed.push_back(ImGuiFullscreen::LoadCachedTexture(path));
		EXPECT_EQ(ImGuiFullscreen::TextureCacheSize(), ImGuiFullscreen::TextureCacheCapacity);
		EXPECT_EQ(h.Device().LiveTexturesOutsidePool(), before + 200);
	});
	// Starting another frame releases the evicted textures, which leaves those the cache still
	// holds.
	h.Frame();
	EXPECT_EQ(h.Device().LiveTexturesOutsidePool(), before + ImGuiFullscreen::TextureCacheCapacity);

	// 129 distinct paths: the first one requested is gone and loads again.
	ImGuiFullscreen::ClearTextureCache();
	h.Frame([&] {
		for (int i = 0; i < 129; i++)
			ImGuiFullscreen::LoadCachedTexture(paths[static_cast<std::size_t>(i)]);
		// DropCachedTexture tells whether the path was cached, so it serves as a lookup that loads
		// nothing. The 129th load pushed out paths[0], which makes paths[1] the oldest entry left;
		// its second drop fails because the first removed it.
		EXPECT_FALSE(ImGuiFullscreen::DropCachedTexture(paths[0]));
		EXPECT_TRUE(ImGuiFullscreen::DropCachedTexture(paths[1]));
		EXPECT_FALSE(ImGuiFullscreen::DropCachedTexture(paths[1]));
	});
}

TEST_F(FullscreenTexturesTest, SvgKeysAndTheDocumentCache)
{
	EXPECT_EQ(ImGuiFullscreen::SvgTextureKey("icons/a.svg", ImVec2(24.0f, 24.0f), 1), "icons/a.svg_24x24_1");
	// Sizes appear in their short decimal form: 24.0 becomes 24 and 0.1f becomes 0.1, without
	// trailing zeros or rounding digits. The fit mode comes last.
	EXPECT_EQ(ImGuiFullscreen::SvgTextureKey("a.svg", ImVec2(24.5f, 0.1f), 0), "a.svg_24.5x0.1_0");
	EXPECT_EQ(ImGuiFullscreen::SvgTextureKey("a.svg", ImVec2(487.0f, 354.0f), 3), "a.svg_487x354_3");

	// Two sizes of one document read the file once: the second renders after the file is gone.
	const std::string path = dir.file("icon.svg");
	WriteText(path, kTwoToOne);
	GSTexture* small = nullptr;
	GSTexture* large = nullptr;
	h.Frame([&] {
		small = ImGuiFullscreen::SvgTextureForSize(path, ImVec2(24.0f, 24.0f), 0);
		// Inside a lambda the assertion leaves the lambda alone. The large pointer then stays null
		// and the check after the frame stops the test.
		ASSERT_TRUE(FileSystem::RemoveFile(path));
		large = ImGuiFullscreen::SvgTextureForSize(path, ImVec2(48.0f, 48.0f), 0);
	});
	ASSERT_NE(small, nullptr);
	ASSERT_NE(large, nullptr);
	EXPECT_EQ(small->Width(), 24);
	EXPECT_EQ(large->Width(), 48);
	EXPECT_NE(small, large);
	// Each size has an entry of its own, and the cached document is not counted among the
	// textures.
	EXPECT_EQ(ImGuiFullscreen::TextureCacheSize(), 2u);
}

TEST_F(FullscreenTexturesTest, FitModesPlaceA2To1DocumentInASquareBox)
{
	struct Expectation
	{
		std::uint8_t mode;
		// Rows and columns by what they show: (x, y) samples and their colour.
		std::vector<std::tuple<int, int, std::uint32_t>> samples;
	};
	// Contain scales by min(100/200, 100/100) = 0.5, so the image fills rows 25 to 74, and rows 23
	// and 76 must be clear. The samples keep a little away from the edges and the colour boundary,
	// where smoothing could blend pixels.
	const Expectation cases[] = {
		// stretch: left half red, right half blue, the whole box.
		{0, {{1, 1, kRed}, {48, 98, kRed}, {51, 1, kBlue}, {98, 98, kBlue}}},
		// contain: 100 x 50, 25 empty rows above and below.
		{1, {{50, 23, kClear}, {10, 26, kRed}, {90, 73, kBlue}, {50, 76, kClear}, {48, 50, kRed}, {51, 50, kBlue}}},
		// cover: 200 x 100, 50 columns cut on each side; the middle is the document's middle.
		{2, {{1, 1, kRed}, {48, 98, kRed}, {51, 1, kBlue}, {98, 98, kBlue}}},
		// no scaling: the document's top-left 100 x 100, all red.
		{3, {{1, 1, kRed}, {98, 98, kRed}, {50, 50, kRed}}},
	};
	// The length comes from strlen, so the terminating zero is not part of the document.
	const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(kTwoToOne), std::strlen(kTwoToOne));
	for (const Expectation& c : cases)
	{
		const std::optional<RGBA8Image> image = ImGuiFullscreen::RenderSvgDocument(bytes, "two-to-one", ImVec2(100, 100), c.mode);
		ASSERT_TRUE(image) << int{c.mode};
		ASSERT_EQ(image->GetWidth(), 100u);
		ASSERT_EQ(image->GetHeight(), 100u);
		FullscreenHarness::WritePng(*image, "svg-mode" + std::to_string(c.mode) + ".png");
		for (const auto& [x, y, colour] : c.samples)
			EXPECT_EQ(image->GetPixel(x, y), colour) << "mode " << int{c.mode} << " at " << x << "," << y;
	}
	// Mode 1 with a fractional box: the output rounds up.
	EXPECT_EQ(ImGuiFullscreen::RenderSvgDocument(bytes, "two-to-one", ImVec2(10.2f, 4.5f), 1)->GetWidth(), 11u);

	// A half-transparent fill keeps its colour bytes: straight, not premultiplied.
	constexpr const char* kHalf = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)"
								  R"(<rect width="4" height="4" fill="#FF00FF" fill-opacity="0.5"/></svg>)";
	const auto half = ImGuiFullscreen::RenderSvgDocument(
		std::span(reinterpret_cast<const std::uint8_t*>(kHalf), std::strlen(kHalf)), "half", ImVec2(4, 4), 0);
	ASSERT_TRUE(half);
	const std::uint32_t pixel = half->GetPixel(2, 2);
	// Premultiplied output would have halved red and blue to about 0x80.
	EXPECT_EQ(pixel & 0xFFFFFFu, 0xFF00FFu);
	// Half of 255 is 127.5, so the tolerance accepts either rounding.
	EXPECT_NEAR(static_cast<int>(pixel >> 24), 128, 1);

	// Not a document, or an impossible size: nothing, logged.
	LogCapture log;
	const std::uint8_t junk[] = {'<', 'x'};
	EXPECT_FALSE(ImGuiFullscreen::RenderSvgDocument(junk, "junk", ImVec2(10, 10), 0));
	EXPECT_TRUE(log.contains("Failed to load svg 'junk'"));
	EXPECT_FALSE(ImGuiFullscreen::RenderSvgDocument(bytes, "huge", ImVec2(1e9f, 10), 0));
	// Every ordered comparison with NaN is false, so a test for "too large" alone would let this
	// size through.
	EXPECT_FALSE(ImGuiFullscreen::RenderSvgDocument(bytes, "nan", ImVec2(NAN, 10), 0));
}

TEST_F(FullscreenTexturesTest, FitImageSizeLetterboxesOrCovers)
{
	struct Case
	{
		ImVec2 box, image;
		bool cover;
		ImRect expected;
	};
	// Fitting 4:3 into 1600 x 900 gives 1200 x 900 with margins of (1600 - 1200) / 2 = 200.
	// Covering gives 1600 x 1200, which starts at (900 - 1200) / 2 = -150. Negative origins are
	// therefore expected when covering.
	const Case cases[] = {
		{{1600, 900}, {4, 3}, false, {200, 0, 1400, 900}},
		{{1600, 900}, {4, 3}, true, {0, -150, 1600, 1050}},
		{{400, 300}, {16, 9}, false, {0, 37.5f, 400, 262.5f}},
		{{400, 300}, {16, 9}, true, {-66.666664f, 0, 466.66666f, 300}},
		{{100, 100}, {1, 1}, false, {0, 0, 100, 100}},
	};
	for (const Case& c : cases)
	{
		const ImRect r = ImGuiFullscreen::FitImageSize(c.box, c.image, c.cover);
		EXPECT_FLOAT_EQ(r.Min.x, c.expected.Min.x);
		EXPECT_FLOAT_EQ(r.Min.y, c.expected.Min.y);
		EXPECT_FLOAT_EQ(r.Max.x, c.expected.Max.x);
		EXPECT_FLOAT_EQ(r.Max.y, c.expected.Max.y);
	}
	// The same 1600 x 900 box moved to (10, 20): the margin of 200 is added to the rectangle's own
	// origin, giving 210.
	const ImRect inRect = ImGuiFullscreen::FitImageInRect(ImRect(10, 20, 1610, 920), ImVec2(4, 3), false);
	EXPECT_FLOAT_EQ(inRect.Min.x, 210.0f);
	EXPECT_FLOAT_EQ(inRect.Min.y, 20.0f);
}

TEST_F(FullscreenTexturesTest, WithoutThePlaceholderNothingStarts)
{
	LogCapture log;
	const std::string path = dir.file("absent.svg");
	EXPECT_FALSE(ImGuiFullscreen::Startup(path.c_str()));
	EXPECT_TRUE(log.contains("Missing placeholder texture '" + path + "', cannot continue"));
	EXPECT_FALSE(ImGuiFullscreen::IsTextureLoaderRunning());
}

TEST_F(FullscreenTexturesTest, ARefusedUploadGoesBackToThePool)
{
	const std::string path = dir.file("refused.png");
	WritePngFile(path, 3, 3, 0xFFFFFFFFu);
	const std::size_t before = h.Device().LiveTexturesOutsidePool();
	LogCapture log;
	h.Device().FailTextureUpload(1);
	EXPECT_EQ(ImGuiFullscreen::UploadTexture("refused", *ImGuiFullscreen::LoadTextureImage(path)), nullptr);
	EXPECT_TRUE(log.contains("Failed to upload 3x3 texture for resource"));
	// The count covers textures outside the pool, so an unchanged number shows that the failed
	// upload kept none.
	EXPECT_EQ(h.Device().LiveTexturesOutsidePool(), before);
}

TEST_F(FullscreenTexturesTest, ShutdownDropsQueuedRequestsAndJoins)
{
	StartWithPlaceholder();
	std::vector<std::string> paths;
	for (int i = 0; i < 50; i++)
	{
		paths.push_back(dir.file("queued" + std::to_string(i) + ".png"));
		WritePngFile(paths.back(), 16, 16, 0xFF808080u);
	}
	// Queuing 50 files in one frame lets the shutdown meet requests that are still waiting or
	// images that are read but not uploaded.
	h.Frame([&] {
		for (const std::string& path : paths)
			ImGuiFullscreen::TextureForPath(path);
	});
	ImGuiFullscreen::Shutdown(true);
	EXPECT_FALSE(ImGuiFullscreen::IsTextureLoaderRunning());
	EXPECT_EQ(ImGuiFullscreen::TextureCacheSize(), 0u);
	// Cleared after the shutdown so that the count covers the following frame alone.
	h.Device().ClearCalls();
	h.Frame(); // nothing finished is uploaded after the stop
	EXPECT_EQ(h.Device().CountCalls("Upload"), 0u);
}

TEST_F(FullscreenTexturesTest, ManyRequestsWhileFramesRunLeaveThePoolWhole)
{
	StartWithPlaceholder();
	std::vector<std::string> paths;
	for (int i = 0; i < 300; i++)
	{
		paths.push_back(dir.file("many" + std::to_string(i) + (i % 3 == 0 ? ".svg" : ".png")));
		// Of the 300 paths, 100 are SVG documents, 172 are PNG files and 28 have no file, so
		// successes and failures mix in the loader.
		if (i % 3 == 0)
			WriteText(paths.back(), kTwoToOne);
		else if (i % 7 != 0) // some are missing
			WritePngFile(paths.back(), 4, 4, 0xFF0000FFu);
	}
	// The fixed seed repeats the same request sequence in every run, though the thread timing
	// still varies.
	std::mt19937 random(174);
	int requests = 0;
	while (requests < 1000)
	{
		// Up to 40 requests a frame make 25 frames, with no wait for the loader between them, so
		// its work overlaps with drawing and eviction.
		h.Frame([&] {
			for (int i = 0; i < 40 && requests < 1000; i++, requests++)
			{
				const std::string& path = paths[random() % paths.size()];
				if (path.ends_with(".svg"))
					ImGuiFullscreen::SvgTextureForSizeAsync(path, ImVec2(8.0f + static_cast<float>(random() % 3), 8.0f), 1);
				else
					ImGuiFullscreen::TextureForPath(path);
			}
		});
	}
	ImGuiFullscreen::Shutdown(true);
	// Evicted textures are released by the next frame, so one more has to run before counting.
	h.Frame();
	// The expected number is zero and not a baseline, so the placeholder must have been given back
	// too.
	EXPECT_EQ(h.Device().LiveTexturesOutsidePool(), 0u);
}
