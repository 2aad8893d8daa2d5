// The custom background: which settings load an image and what they log, the opacity, the five
// placements with their texture coordinates, where it shows and the theme colour it borrows.
#include "FullscreenUITestFixture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "common/Image.h"
#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include <cmath>
#include <cstring>
#include <fstream>

using namespace kvex::test;

namespace
{
	struct DataRootScope
	{
		std::string saved = DataFolders::DataRoot;
		explicit DataRootScope(const std::string& path) { DataFolders::DataRoot = path; }
		~DataRootScope() { DataFolders::DataRoot = saved; }
	};

	void WritePng(const std::string& path, std::uint32_t width, std::uint32_t height)
	{
		std::vector<std::uint32_t> pixels(width * height);
		for (std::size_t i = 0; i < pixels.size(); i++)
			pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u & 0xFFFFFFu);
		ASSERT_TRUE(RGBA8Image(width, height, std::move(pixels)).WriteFile(path.c_str(), 100));
	}

	// One quad of the background draw list: its corners and texture coordinates.
	struct Quad
	{
		ImVec2 min;
		ImVec2 max;
		ImVec2 uv0;
		ImVec2 uv1;
		ImU32 colour;
	};

	std::vector<Quad> BackgroundQuads()
	{
		std::vector<Quad> quads;
		const ImDrawList* list = ImGui::GetBackgroundDrawList();
		for (int i = 0; i + 3 < list->VtxBuffer.Size; i += 4)
		{
			const ImDrawVert& a = list->VtxBuffer[i];
			const ImDrawVert& c = list->VtxBuffer[i + 2];
			quads.push_back({a.pos, c.pos, a.uv, c.uv, a.col});
		}
		return quads;
	}
} // namespace

class FullscreenUIBackgroundTest : public FullscreenUITest
{
protected:
	TempDir dir;
	DataRootScope root{dir.path()};

	void Load(const std::string& setting)
	{
		h.BaseLayer().SetStringValue("UI", "FSUIBackgroundPath", setting.c_str());
		FullscreenUI::LoadCustomBackground();
	}
};

TEST_F(FullscreenUIBackgroundTest, WhichSettingsLoadAnImage)
{
	Start();
	WritePng(dir.file("back.png"), 8, 4);
	std::ofstream(dir.file("anim.GIF")) << "GIF89a";
	std::ofstream(dir.file("pic.WebP")) << "RIFF";
	std::ofstream(dir.file("broken.png")) << "not an image";

	struct Row
	{
		std::string setting;
		bool enabled;
		const char* log;
	};
	const Row rows[] = {
		{"", false, nullptr},
		{"missing.png", false, "Custom background file not found: "},
		{dir.file("anim.GIF"), false, "GIF files aren't supported as backgrounds: "},
		{"pic.WebP", false, "WebP files aren't supported as backgrounds: "},
		{"broken.png", true, nullptr},
		{"back.png", true, nullptr},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.setting);
		LogCapture log;
		Load(row.setting);
		EXPECT_EQ(S().backgroundEnabled, row.enabled);
		EXPECT_EQ(static_cast<bool>(S().backgroundTexture), row.enabled);
		if (row.log)
		{
			const std::string resolved = row.setting.front() == '/' ? row.setting : dir.file(row.setting);
			EXPECT_TRUE(log.contains(std::string(row.log) + resolved)) << log.text();
			EXPECT_TRUE(S().backgroundPath.empty());
		}
	}
	// The project-made image: its size, under its resolved path.
	EXPECT_EQ(S().backgroundPath, dir.file("back.png"));
	EXPECT_EQ(S().backgroundTexture->Width(), 8);
	EXPECT_EQ(S().backgroundTexture->Height(), 4);
	// The undecodable one shows the placeholder.
	Load("broken.png");
	EXPECT_EQ(S().backgroundTexture, ImGuiFullscreen::PlaceholderTexture());
	// An absolute setting equal to the loaded path keeps the texture.
	Load(dir.file("back.png"));
	GSTexture* const loaded = S().backgroundTexture.get();
	Load(dir.file("back.png"));
	EXPECT_EQ(S().backgroundTexture.get(), loaded);
}

TEST_F(FullscreenUIBackgroundTest, PlacementsAndTextureCoordinates)
{
	h.SetDisplaySize(1920, 1080);
	Start();
	const float dw = 1920.0f;
	const float dh = 1080.0f;
	struct Row
	{
		const char* mode;
		std::uint32_t tw;
		std::uint32_t th;
		ImVec2 min;
		ImVec2 max;
	};
	const Row rows[] = {
		{"stretch", 100, 50, {0, 0}, {dw, dh}},
		{"center", 100, 50, {910, 515}, {1010, 565}},
		// Wider than the display: fit scales by width, fill by height.
		{"fit", 400, 100, {0, 300}, {1920, 780}},
		{"fill", 400, 100, {-1200, 0}, {3120, 1080}},
		// Taller: the other way round.
		{"fit", 100, 200, {690, 0}, {1230, 1080}},
		{"fill", 100, 200, {0, -1380}, {1920, 2460}},
		{"something else", 100, 200, {690, 0}, {1230, 1080}},
	};
	int n = 0;
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.tw));
		const std::string file = dir.file("bg" + std::to_string(n++) + ".png");
		WritePng(file, row.tw, row.th);
		h.BaseLayer().SetStringValue("UI", "FSUIBackgroundMode", row.mode);
		h.BaseLayer().SetStringValue("UI", "FSUIBackgroundPath", file.c_str());
		h.Frame();
		const std::vector<Quad> quads = BackgroundQuads();
		ASSERT_EQ(quads.size(), 1u);
		EXPECT_NEAR(quads[0].min.x, row.min.x, 0.01f);
		EXPECT_NEAR(quads[0].min.y, row.min.y, 0.01f);
		EXPECT_NEAR(quads[0].max.x, row.max.x, 0.01f);
		EXPECT_NEAR(quads[0].max.y, row.max.y, 0.01f);
		EXPECT_EQ(quads[0].uv0.x, 0.0f);
		EXPECT_EQ(quads[0].uv1.x, 1.0f);
		EXPECT_EQ(quads[0].uv1.y, 1.0f);
	}

	// Tiles of 500 x 400: 4 x 3, the edge tiles cut, not squeezed.
	WritePng(dir.file("tile.png"), 500, 400);
	h.BaseLayer().SetStringValue("UI", "FSUIBackgroundMode", "tile");
	h.BaseLayer().SetStringValue("UI", "FSUIBackgroundPath", dir.file("tile.png").c_str());
	h.Frame();
	std::vector<Quad> quads = BackgroundQuads();
	ASSERT_EQ(quads.size(), 12u);
	const Quad& corner = quads.back();
	EXPECT_FLOAT_EQ(corner.min.x, 1500.0f);
	EXPECT_FLOAT_EQ(corner.min.y, 800.0f);
	EXPECT_FLOAT_EQ(corner.max.x, 1920.0f);
	EXPECT_FLOAT_EQ(corner.max.y, 1080.0f);
	EXPECT_FLOAT_EQ(corner.uv1.x, 420.0f / 500.0f);
	EXPECT_FLOAT_EQ(corner.uv1.y, 280.0f / 400.0f);

	// A 1 x 1 image would need 1920 x 1080 tiles: they grow to 11.25 pixels, 171 x 96 of them.
	WritePng(dir.file("dot.png"), 1, 1);
	h.BaseLayer().SetStringValue("UI", "FSUIBackgroundPath", dir.file("dot.png").c_str());
	h.Frame();
	quads = BackgroundQuads();
	EXPECT_EQ(quads.size(), 171u * 96u);
	EXPECT_NEAR(quads[1].min.x, 11.25f, 0.001f);
}

TEST_F(FullscreenUIBackgroundTest, OpacityWindowsAndTheBorrowedThemeColour)
{
	Start();
	WritePng(dir.file("back.png"), 16, 9);
	h.BaseLayer().SetStringValue("UI", "FSUIBackgroundPath", dir.file("back.png").c_str());
	const ImVec4 background = ImGuiFullscreen::Theme().UIBackgroundColor;
	for (const auto& [opacity, alpha] : {std::pair(100.0f, 255u), std::pair(50.0f, 127u)})
	{
		SCOPED_TRACE(opacity);
		h.BaseLayer().SetFloatValue("UI", "FSUIBackgroundOpacity", opacity);
		h.Frame();
		const std::vector<Quad> quads = BackgroundQuads();
		ASSERT_EQ(quads.size(), 1u);
		EXPECT_EQ(quads[0].colour, (static_cast<ImU32>(alpha) << 24) | 0x00FFFFFFu);
		// Restored after the frame.
		EXPECT_EQ(std::memcmp(&ImGuiFullscreen::Theme().UIBackgroundColor, &background, sizeof(ImVec4)), 0);
	}

	// Only in windows 1 to 6 and only without a machine. (The pause menu draws its header on the
	// same list: only quads in the background's own colour count.)
	const ImU32 backgroundColour = (127u << 24) | 0x00FFFFFFu;
	for (const bool vm : {false, true})
	{
		SetVM(vm ? VMState::Paused : VMState::Shutdown);
		for (std::uint32_t w = 0; w <= 9; w++)
		{
			SCOPED_TRACE(w + (vm ? 100 : 0));
			S().mainWindow = static_cast<Win>(w);
			h.Frame();
			const std::vector<Quad> quads = BackgroundQuads();
			const auto images = std::count_if(quads.begin(), quads.end(),
				[&](const Quad& quad) { return quad.colour == backgroundColour; });
			EXPECT_EQ(images, (!vm && w >= 1 && w <= 6) ? 1 : 0);
		}
	}
}
