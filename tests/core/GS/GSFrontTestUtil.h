#pragma once

// The GS front end over devices and renderers that log what the front does to them into one
// shared event list, which outlives them: the recording device (numbered per construction) and
// the recording renderer (numbered too). Renderer type 11 and, as a stand-in for the software
// renderer that is not built yet, 13 construct a recording renderer; the others construct none,
// as in this build. Nothing is built or found of the GPU backends, so every type that opens
// takes the null device's place: the recording device.

#include "GifStreamBuilder.h"
#include "ImGuiTestSupport.h"
#include "RecordingDevice.h"
#include "RecordingRenderer.h"

#include "core/GS/GS.h"
#include "core/GS/GSPreferredRenderer.h"
#include "core/GS/GSRendererFactory.h"
#include "core/GS/State/GSStateOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kvex::test
{
	// The events of the devices and renderers of one test, in order.
	inline std::vector<std::string> s_frontEvents;

	inline void FrontEvent(std::string text)
	{
		s_frontEvents.push_back(std::move(text));
	}

	// A recording device whose lifecycle, samplers and timing calls go into the event list.
	class FrontDevice : public RecordingDevice
	{
	public:
		explicit FrontDevice(int serial, bool failInitialise)
			: m_serial(serial)
			, m_failInitialise(failInitialise)
		{
			FrontEvent(Name("new"));
		}
		~FrontDevice() override { FrontEvent(Name("delete")); }

		bool Initialise(GSVSyncMode vsyncMode, bool presentThrottle) override
		{
			FrontEvent(Name("Initialise"));
			RecordingDevice::Initialise(vsyncMode, presentThrottle);
			return !m_failInitialise;
		}
		void Teardown() override
		{
			// Whether the front had dropped the presentation textures, emptied the pool and ended
			// ImGui before.
			FrontEvent(Name("Teardown") + (PresentationCurrent() ? " presentation" : "") + (PooledTextureCount() ? " pooled" : "") +
					   (ImGuiManager::HasContext() ? " imgui" : ""));
			RecordingDevice::Teardown();
		}
		void ResetSamplers() override
		{
			FrontEvent(Name("ResetSamplers"));
			RecordingDevice::ResetSamplers();
		}
		bool EnableGpuTiming(bool enable) override
		{
			FrontEvent(Name("EnableGpuTiming ") + (enable ? "on" : "off"));
			RecordingDevice::EnableGpuTiming(enable);
			return gpuTimingWorks;
		}
		bool EnableInvocationStats(bool enable) override
		{
			FrontEvent(Name("EnableInvocationStats ") + (enable ? "on" : "off"));
			RecordingDevice::EnableInvocationStats(enable);
			return invocationStatsWork;
		}

		bool gpuTimingWorks = true;
		bool invocationStatsWork = true;

	private:
		std::string Name(const char* what) const { return "device" + std::to_string(m_serial) + "." + what; }

		int m_serial;
		bool m_failInitialise;
	};

	// A recording renderer whose lifecycle, cache and vsync calls go into the event list.
	class FrontRenderer : public RecordingRenderer
	{
	public:
		FrontRenderer(int serial, const GSStateOptions& options)
			: RecordingRenderer(options)
			, m_serial(serial)
		{
			FrontEvent(Name("new"));
		}
		~FrontRenderer() override { FrontEvent(Name("delete")); }

		void ReleaseResources() override
		{
			FrontEvent(Name("ReleaseResources"));
			RecordingRenderer::ReleaseResources();
		}
		void InstallGameHacks() override { FrontEvent(Name("InstallGameHacks")); }
		void PurgeTextureCache(bool sources, bool targets, bool hashCache) override
		{
			FrontEvent(Name("PurgeTextureCache ") + std::to_string(sources) + std::to_string(targets) + std::to_string(hashCache));
		}
		void WriteBackTextureCache() override { FrontEvent(Name("WriteBackTextureCache")); }
		void OnOptionsChanged(const GSStateOptions& previous) override
		{
			FrontEvent(Name("OnOptionsChanged"));
			RecordingRenderer::OnOptionsChanged(previous);
		}
		void OnVSync(uint32_t field, bool registersWritten, bool frameUnchanged) override
		{
			// What the front did before: the display state and the flush of the queued draw.
			std::string text = Name("OnVSync field ") + std::to_string(field) + " written " + std::to_string(registersWritten) +
							   " unchanged " + std::to_string(frameUnchanged) + " circuit1 " +
							   std::to_string(PCRTC().circuits[0].enabled) + " draws " + std::to_string(draws().size());
			if (!draws().empty())
				text += " reason " + std::to_string(draws().back().flushReason);
			FrontEvent(text);
			RecordingRenderer::OnVSync(field, registersWritten, frameUnchanged);
		}

	private:
		std::string Name(const char* what) const { return "renderer" + std::to_string(m_serial) + "." + what; }

		int m_serial;
	};

	class FrontTest : public testing::Test
	{
	protected:
		StagedResources resources;
		FakeImGuiClock clock;
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		OlvixConfig::GraphicsOptions options;
		// Device constructions (from 1) whose Initialise fails.
		std::vector<int> failingDevices;
		// Renderer types the factory refuses, as an unbuilt renderer would be refused.
		std::vector<int8_t> refusedRenderers;
		int devicesMade = 0;
		int renderersMade = 0;

		void SetUp() override
		{
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			s_frontEvents.clear();
			ImGuiManager::SetFonts(StagedResources::StandardFontList());
			ImGuiManager::TakePendingOSDMessages();
			GSSetBackendProbeForTest([]() { return GSBackendAvailability{}; });
			GSSetDeviceFactoryForTest([this](GSDeviceKind) -> std::unique_ptr<GSDevice> {
				const int serial = ++devicesMade;
				const bool fail = std::find(failingDevices.begin(), failingDevices.end(), serial) != failingDevices.end();
				auto device = std::make_unique<FrontDevice>(serial, fail);
				device->ResizeWindow(640, 448, 1.0f);
				return device;
			});
			GSSetRendererFactoryForTest([this](int8_t type, const GSStateOptions& stateOptions) -> std::unique_ptr<GSRenderer> {
				if ((type != GSRendererTypeNumber::Null && type != GSRendererTypeNumber::Software) ||
					std::find(refusedRenderers.begin(), refusedRenderers.end(), type) != refusedRenderers.end())
					return nullptr;
				return std::make_unique<FrontRenderer>(++renderersMade, stateOptions);
			});
		}

		void TearDown() override
		{
			GSCloseFrontEnd();
			GSSetReopenForTest(nullptr);
			GSSetDeviceFactoryForTest(nullptr);
			GSSetRendererFactoryForTest(nullptr);
			GSSetBackendProbeForTest(nullptr);
			ImGuiManager::SetFonts({});
			ImGuiManager::TakePendingOSDMessages();
			GSActiveOptions = OlvixConfig::GraphicsOptions();
		}

		bool Open(GSRendererType type = GSRendererType::Null)
		{
			return GSOpenFrontEnd(options, type, regs.get(), GSVSyncMode::Disabled, false);
		}

		FrontDevice& Device() { return *static_cast<FrontDevice*>(GSActiveDevice); }
		FrontRenderer& Renderer() { return *static_cast<FrontRenderer*>(GSActiveRenderer); }

		// The events since the last call.
		std::vector<std::string> TakeEvents() { return std::exchange(s_frontEvents, {}); }

		// The keys of the queued on-screen messages, with their texts.
		static std::vector<std::pair<std::string, std::string>> TakeMessages()
		{
			std::vector<std::pair<std::string, std::string>> out;
			for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
				out.emplace_back(m.key, m.text);
			return out;
		}

		// GIF data on PATH2.
		static void Send(const GifStreamBuilder& gif) { GSTransferPath2Data(gif.data(), gif.size()); }

		std::vector<uint8_t> Freeze()
		{
			GSFreezeData data = {0, nullptr};
			EXPECT_EQ(GSFreezeState(GSFreezeMode::Size, &data), 0);
			std::vector<uint8_t> bytes(static_cast<size_t>(data.size));
			data.data = bytes.data();
			EXPECT_EQ(GSFreezeState(GSFreezeMode::Save, &data), 0);
			return bytes;
		}
	};
} // namespace kvex::test
