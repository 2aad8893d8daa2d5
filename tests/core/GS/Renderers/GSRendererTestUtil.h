#pragma once

// A fixture with the recording renderer over the recording device, for the tests of the renderer
// base: display composition, the vertical sync and presentation.

#include "GSDeviceTestUtil.h"
#include "RecordingRenderer.h"

#include "core/GS/State/GSPCRTCState.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/PerfMetrics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kvex::test
{
	// The clock the performance metrics read in these tests, moved by hand.
	inline uint64_t s_metricsNow = 0;
	inline uint64_t MetricsClock()
	{
		return s_metricsNow;
	}

	class RendererTest : public testing::Test
	{
	protected:
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		std::unique_ptr<RecordingRenderer> renderer;
		OlvixConfig::GraphicsOptions options;

		void SetUp() override
		{
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			device.ClearCalls();
			// One GS local memory at a time: the old renderer goes first.
			renderer.reset();
			renderer = std::make_unique<RecordingRenderer>();
			renderer->SetPrivilegedRegisters(regs.get());
			// NTSC without interlacing, both circuits off: a 640x224 output.
			renderer->PCRTC() = GSPCRTCState{};
			renderer->PCRTC().videoMode = 0;
			ApplyOptions();
			CurrentConfig.ActiveAspectRatio = 1;
			CurrentConfig.PatchAspectRatio = 0.0f;
			GSRenderer::ResetProcessStateForTest();
			GSDevice::s_madFieldCounter = 0;
			ImGuiManager::TakePendingOSDMessages();
			s_metricsNow = 1'000'000'000'000ull;
			PerfMetrics::SetClockForTest(&MetricsClock);
			PerfMetrics::ResizeWorkerThreads(0);
			PerfMetrics::Reset();
		}

		void TearDown() override
		{
			renderer.reset();
			for (GSTexture* texture : m_textures)
				device.ReturnTextureToPool(texture);
			m_textures.clear();
			device.DropPresentationTextures();
			EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u) << "a texture was neither returned nor deleted";
			device.Teardown();
			PerfMetrics::Reset();
			PerfMetrics::SetClockForTest(nullptr);
			CurrentConfig.ActiveAspectRatio = 1;
			CurrentConfig.PatchAspectRatio = 0.0f;
			ImGuiManager::TakePendingOSDMessages();
		}

		// Hands the options to the renderer and the device, as the GS front does.
		void ApplyOptions()
		{
			renderer->SetGraphicsOptions(options);
			device.SetOptions(options);
		}

		// A colour target pending a clear to colour, given back after the test.
		GSTexture* Texture(int32_t width, int32_t height, uint32_t colour = PackRGBA(255, 255, 255, 255))
		{
			GSTexture* texture = device.FetchRenderTarget(width, height, GSTextureFormat::RGBA8, false, true);
			GSDevice::MarkColorClear(texture, colour);
			m_textures.push_back(texture);
			return texture;
		}

		// Enables a circuit (0 for circuit 1) showing a framebuffer rectangle at a display rectangle.
		GSPCRTCCircuit& Circuit(int index, const GSRect& display, const GSRect& framebuffer)
		{
			GSPCRTCCircuit& circuit = renderer->PCRTC().circuits[index];
			circuit.enabled = true;
			circuit.displayRect = display;
			circuit.framebufferRect = framebuffer;
			return circuit;
		}

		// The calls of one name.
		std::vector<std::string> Calls(std::string_view name) const { return device.CallTexts(name); }

		// The names of the calls, in order.
		std::vector<std::string> CallNames() const
		{
			std::vector<std::string> names;
			for (const DeviceCall& call : device.Calls())
				names.push_back(call.name);
			return names;
		}

	private:
		std::vector<GSTexture*> m_textures;
	};
} // namespace kvex::test
