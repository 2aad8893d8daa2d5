#pragma once

#include "LogCapture.h"
#include "RecordingDevice.h"
#include "TempDir.h"

#include "core/Config/DataFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacementCache.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace kvex::test
{
	// For its life: a "Textures" folder of its own, a game serial, replacement loading on
	// (synchronous, no precaching, no dumping) and BC support on the device. Everything the
	// replacement state holds is torn down at the end.
	class TextureReplacementEnvironment
	{
	public:
		static constexpr const char* Serial = "SLUS-21964";

		explicit TextureReplacementEnvironment(RecordingDevice& device)
			: m_savedTextures(DataFolders::Textures)
		{
			DataFolders::Textures = m_data.file("textures");
			VMManager::SetGameInfoForTest({Serial, "", "", 0});
			GSActiveOptions = OlvixConfig::GraphicsOptions();
			GSActiveOptions.LoadTextureReplacements = true;
			GSActiveOptions.LoadTextureReplacementsAsync = false;
			GSActiveOptions.PrecacheTextureReplacements = false;
			GSActiveOptions.DumpReplaceableTextures = false;
			device.EditFeatures().dxt_textures = true;
			device.EditFeatures().bc7_textures = true;
			// Takes the serial (and scans its still empty folder).
			GSTextureReplacements::OnGameChanged();
		}
		~TextureReplacementEnvironment()
		{
			GSTextureReplacements::Teardown();
			VMManager::SetGameInfoForTest({});
			GSActiveOptions = OlvixConfig::GraphicsOptions();
			DataFolders::Textures = m_savedTextures;
		}
		TextureReplacementEnvironment(const TextureReplacementEnvironment&) = delete;
		TextureReplacementEnvironment& operator=(const TextureReplacementEnvironment&) = delete;

		const TempDir& Data() const { return m_data; }
		std::string TexturesFolder() const { return DataFolders::Textures; }
		std::string GameFolder() const { return DataFolders::Textures + "/" + Serial; }
		std::string ReplacementFolder() const { return GameFolder() + "/replacements"; }
		std::string DumpFolder() const { return GameFolder() + "/dumps"; }
		std::string GameArchive() const { return DataFolders::Textures + "/" + Serial + ".zip"; }

		// Waits until every job queued before has run (a normal job runs after all of them).
		static void DrainWorker()
		{
			std::promise<void> done;
			GSTextureReplacements::QueueWorkerJob([&done] { done.set_value(); }, false);
			done.get_future().wait();
		}

	private:
		TempDir m_data;
		std::string m_savedTextures;
	};

	// The environment over the recording device alone.
	class TextureReplacementTest : public testing::Test
	{
	protected:
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		TextureReplacementEnvironment env{device};
	};
} // namespace kvex::test
