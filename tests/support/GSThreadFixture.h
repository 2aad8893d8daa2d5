#pragma once

// The core's GS thread running the real GS front on the null renderer (null device) with the
// staged fonts, as on the virtual-machine path: the GS thread owns the ImGui context, and work
// reaches it through the ring.

#include "ImGuiTestSupport.h"
#include "NullDeviceScope.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/GS.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kvex::test
{
	class GSThreadTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedConfig = CurrentConfig;
			CurrentConfig.GS.Renderer = GSRendererType::Null;
			EEGSPrivRegs = {};
			ImGuiManager::SetFonts(StagedResources::StandardFontList());
			ASSERT_TRUE(MTGS::StartThread());
			ImGuiManager::TakePendingOSDMessages();
		}

		void TearDown() override
		{
			MTGS::CloseThread();
			CurrentConfig = m_savedConfig;
		}

		// The text of the message queued under key since the last call, once the GS thread has
		// run what was queued to it; empty when there is none.
		static std::string MessageWithKey(const std::string& key)
		{
			MTGS::WaitGS();
			std::string text;
			for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
			{
				if (m.key == key)
					text = m.text;
			}
			return text;
		}

		// Runs f on the GS thread and waits for it.
		template <typename F>
		static void OnGSThread(F&& f)
		{
			MTGS::PostToGSThread(std::forward<F>(f));
			MTGS::WaitGS();
		}

		StagedResources m_resources;
		NullDeviceScope m_nullDevice;
		OlvixConfig m_savedConfig;
	};
} // namespace kvex::test
