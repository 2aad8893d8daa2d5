#pragma once

// A display on the recording device: 1280 x 720 at window scale 1, the staged fonts, a fake clock
// and a recorder of what the overlays draw. Every test ends with the context torn down and no
// device texture left.

#include "ImGuiTestSupport.h"
#include "RecordingDevice.h"

#include "core/ImGui/ImGuiManager.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace kvex::test
{
	class ImGuiTest : public testing::Test
	{
	protected:
		static constexpr int32_t DisplayWidth = 1280;
		static constexpr int32_t DisplayHeight = 720;

		StagedResources resources;
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		FakeImGuiClock clock;

		ImGuiTest()
		{
			device.ResizeWindow(DisplayWidth, DisplayHeight, 1.0f);
			device.SetOptions(m_options);
			ImGuiManager::SetFonts(StagedResources::StandardFontList());
		}

		~ImGuiTest() override
		{
			ImGuiManager::TearDown(true);
			ImGuiManager::SetFonts({});
			EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u) << "a texture was neither returned nor deleted";
			device.Teardown();
			EXPECT_EQ(device.LiveTextureCount(), 0u);
		}

		// The options in effect: change them, then hand them to the device.
		OlvixConfig::GraphicsOptions& EditOptions() { return m_options; }
		void ApplyOptions() { device.SetOptions(m_options); }

		// What the renderer does around a presentation: the frame is drawn, the next begun.
		static void Present()
		{
			ImGui::Render();
			ImGuiManager::StartImGuiFrame();
		}

	private:
		OlvixConfig::GraphicsOptions m_options;
	};
} // namespace kvex::test
