/*
 * Checks how the ImGui font atlas gets, keeps and loses its texture on the recording device. A
 * test typically draws text, ends the frame, calls UpdateImGuiTextures and then compares the
 * texture named by the atlas with the atlas's own bytes. Atlas().TexID is the shared state: null
 * means that no texture exists, and the draw commands must agree with it. The later tests refuse
 * the texture, release it, rebuild the atlas or tear the device down, and count live textures to
 * show that none is left over.
 */
#include "ImGuiTestFixture.h"

#include "../GS/Renderers/GSDeviceTestUtil.h"
#include "AssertionCapture.h"

#include "core/ImGui/ImGuiCompat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class ImGuiTextures : public ImGuiTest
	{
	protected:
		void SetUp() override { ASSERT_TRUE(ImGuiManager::Initialize()); }

		static ImFontAtlas& Atlas() { return *ImGui::GetIO().Fonts; }

		// The device texture the atlas names (the null device's handle is the texture itself).
		static GSTexture* AtlasTexture()
		{
			return static_cast<GSTextureNull*>(Atlas().TexID);
		}

		static std::vector<std::uint8_t> AtlasPixels()
		{
			unsigned char* pixels;
			int width;
			int height;
			Atlas().GetTexDataAsRGBA32(&pixels, &width, &height);
			// Copies the pixels, as the buffer belongs to the atlas and a font reload may free it.
			// The cast makes the whole product size_t, so it is not computed in int.
			return std::vector<std::uint8_t>(pixels, pixels + static_cast<size_t>(width) * height * 4);
		}

		// Draws some text and ends the frame, as the renderer does before the device draws it.
		static const ImDrawData& RenderSomeText()
		{
			OverlayDrawing::Text(ImGui::GetBackgroundDrawList(), ImGuiManager::StandardFont(), 15.0f, ImVec2(10, 10),
				0xffffffff, "text");
			ImGui::Render();
			// ImGui owns this data and keeps it valid only until the next frame starts, so read
			// the commands before calling Present or StartImGuiFrame.
			return *ImGui::GetDrawData();
		}

		static std::vector<ImTextureID> CommandTextures(const ImDrawData& data)
		{
			std::vector<ImTextureID> textures;
			for (int list = 0; list < data.CmdListsCount; list++)
			{
				for (const ImDrawCmd& command : data.CmdLists[list]->CmdBuffer)
					textures.push_back(ImGuiCompat::TextureOf(command));
			}
			return textures;
		}
	};
} // namespace

TEST_F(ImGuiTextures, TheAtlasArrivesAsOnePlainRgba8TextureOfItsBytes)
{
	int width;
	int height;
	unsigned char* pixels;
	Atlas().GetTexDataAsRGBA32(&pixels, &width, &height);
	// Drops the calls made during setup, so that the counts below cover the atlas upload alone.
	device.ClearCalls();

	// The frame recorded its commands before the texture existed; they still find it.
	const ImDrawData& data = RenderSomeText();
	device.UpdateImGuiTextures();
	ASSERT_NE(Atlas().TexID, nullptr);
	const std::vector<std::string> made = device.CallTexts("MakeSurface");
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made[0], fmt::format("MakeSurface(0, {}, {}, 1, RGBA8) -> #1", width, height));
	EXPECT_EQ(device.CountCalls("Map"), 1u);
	EXPECT_EQ(device.CountCalls("Unmap"), 1u);

	GSTexture* texture = AtlasTexture();
	EXPECT_EQ(texture->Format(), GSTextureFormat::RGBA8);
	EXPECT_EQ(texture->Kind(), 0);
	EXPECT_EQ(ReadBack(device, texture), AtlasPixels());
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 1u);
	for (ImTextureID id : CommandTextures(data))
		EXPECT_EQ(id, Atlas().TexID);

	// Nothing to do while the atlas keeps its texture.
	device.ClearCalls();
	Present();
	device.UpdateImGuiTextures();
	EXPECT_TRUE(device.Calls().empty());
}

TEST_F(ImGuiTextures, WithoutAMappingTheRowsAreUploadedOneByOne)
{
	// One refused mapping is enough to send the whole upload down the row by row path.
	device.FailTextureMap(1);
	device.ClearCalls();
	device.UpdateImGuiTextures();
	GSTexture* texture = AtlasTexture();
	ASSERT_NE(texture, nullptr);
	const std::vector<std::string> uploads = device.CallTexts("Upload");
	ASSERT_EQ(uploads.size(), static_cast<size_t>(texture->Height()));
	// Row 1 rather than row 0, to show that the rectangle moves down: top 1, bottom 2 exclusive,
	// with four bytes per pixel in the pitch.
	EXPECT_EQ(uploads[1], fmt::format("Upload(#1, (0,1,{},2), pitch {}, level 0) -> 1", texture->Width(),
							  texture->Width() * 4));
	EXPECT_EQ(ReadBack(device, texture), AtlasPixels());
}

TEST_F(ImGuiTextures, ARefusedTextureIsReportedAndTriedAgainNextFrame)
{
	// Refused even after the pool is emptied.
	device.FailMakeSurface(1, 2);
	{
		AssertionCapture assertions;
		const ImDrawData& data = RenderSomeText();
		device.UpdateImGuiTextures();
		EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Failed to create ImGui texture"});
		EXPECT_EQ(Atlas().TexID, nullptr);
		// No command names a missing texture: backends skip them all.
		const std::vector<ImTextureID> textures = CommandTextures(data);
		ASSERT_FALSE(textures.empty());
		for (ImTextureID id : textures)
			EXPECT_EQ(id, nullptr);
		EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u);
	}

	// RenderSomeText has already ended the frame, so only a new one is begun here; Present would
	// render again first.
	ImGuiManager::StartImGuiFrame();
	RenderSomeText();
	device.UpdateImGuiTextures();
	ASSERT_NE(Atlas().TexID, nullptr);
	EXPECT_EQ(ReadBack(device, AtlasTexture()), AtlasPixels());
}

TEST_F(ImGuiTextures, AnAtlasBeyondTheLargestTextureIsRefused)
{
	// The limit must stay below the atlas's size, or the texture would be made and no assertion
	// raised.
	device.SetMaxTextureSize(64);
	AssertionCapture assertions;
	device.UpdateImGuiTextures();
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Failed to create ImGui texture"});
	EXPECT_EQ(Atlas().TexID, nullptr);
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u);
}

TEST_F(ImGuiTextures, ReleaseAndTearDownLeaveNoTexture)
{
	device.UpdateImGuiTextures();
	ASSERT_EQ(device.LiveTexturesOutsidePool(), 1u);
	device.ReleaseImGuiTextures();
	EXPECT_EQ(Atlas().TexID, nullptr);
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u);

	// Made again from the pool.
	device.ClearCalls();
	device.UpdateImGuiTextures();
	// The released texture went back to the pool and still fits, so no surface is made.
	EXPECT_EQ(device.CountCalls("MakeSurface"), 0u);
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 1u);

	// The fixture's destructor tears down once more afterwards, so a second teardown without a
	// context has to work.
	ImGuiManager::TearDown(false);
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u);
	// Without a context there is nothing to release or make.
	device.ReleaseImGuiTextures();
	device.UpdateImGuiTextures();
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u);
}

TEST_F(ImGuiTextures, ARebuiltAtlasGetsANewTextureAndTheOldOneGoesBack)
{
	device.UpdateImGuiTextures();
	ImGuiManager::ReloadFonts();
	EXPECT_EQ(Atlas().TexID, nullptr);
	device.UpdateImGuiTextures();
	EXPECT_NE(Atlas().TexID, nullptr);
	// A count of 2 here would mean that the reload dropped the old texture without returning it.
	EXPECT_EQ(device.LiveTexturesOutsidePool(), 1u);
	EXPECT_EQ(ReadBack(device, AtlasTexture()), AtlasPixels());
}

TEST_F(ImGuiTextures, DeviceTeardownTakesTheTextureAndTheAtlasForgetsIt)
{
	device.UpdateImGuiTextures();
	device.Teardown();
	// This count includes pooled textures, unlike LiveTexturesOutsidePool, so the pool must be
	// empty too.
	EXPECT_EQ(device.LiveTextureCount(), 0u);
	EXPECT_EQ(Atlas().TexID, nullptr);
}
