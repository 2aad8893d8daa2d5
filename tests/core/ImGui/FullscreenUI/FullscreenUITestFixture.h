#pragma once

#include "FullscreenHarness.h"
#include "HostServiceRecorder.h"
#include "VmTestHost.h"

#include "core/Config/OlvixConfig.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// The full-screen front end over the layer's harness, with the test host playing the CPU and
	// GS threads (front-end frames: FullscreenUI::Render draws every frame) and the host services
	// recorded. No machine until a test makes one; the front end is not started.
	class FullscreenUITest : public testing::Test
	{
	protected:
		FullscreenHarness h;
		VmTestHost host;
		HostServiceRecorder services;

		FullscreenUITest() { host.Attach(h); }
		~FullscreenUITest() override
		{
			SetVM(VMState::Shutdown);
			VMManager::SetGameInfoForTest({});
			CurrentConfig = OlvixConfig();
		}

		void Start() { ASSERT_TRUE(FullscreenUI::InitFrontEnd()); }
		static void SetVM(VMState state) { VMManager::RunStateForTest().state = state; }
		static FullscreenUI::FrontEndState& S() { return FullscreenUI::State(); }
		static FullscreenUI::MainWindowType Window() { return FullscreenUI::CurrentMainWindow(); }

		bool Called(std::string_view service) const
		{
			const std::vector<std::string> names = services.Services();
			return std::find(names.begin(), names.end(), service) != names.end();
		}
	};

	using Win = FullscreenUI::MainWindowType;
} // namespace kvex::test
