// The scene library on the recording device: each scene through the software renderer, recorded
// as a GS dump while it is played, the dump read back and replayed into a fresh renderer, and the
// two runs compared image by image (GS memory, the reads and the composed frame); the flat scenes
// also through the hardware renderer, whose draws the recording device fills on the CPU.

#include "GSSceneRunner.h"
#include "RecordingDevice.h"
#include "TempDir.h"
#include "SW/GSRasterizerTestUtil.h"

#include "common/Error.h"
#include "core/GS/GSDumpFormat.h"
#include "core/GS/GSDumpReader.h"
#include "core/GS/GSFreezeData.h"
#include "core/GS/GSRendererFactory.h"
#include "core/GS/Renderers/Common/GSRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

using namespace kvex::test;

namespace
{
	// Where failing comparisons leave their images: kept after the test, unlike a TempDir.
	std::string ImageFolder()
	{
		return testing::TempDir();
	}

	// The dumps go where KVEX_SCENE_DUMPS names, for replay by hand, or into a temporary folder.
	class DumpFolder
	{
	public:
		const std::string& path() const
		{
			static const char* kept = std::getenv("KVEX_SCENE_DUMPS");
			return kept && *kept ? m_kept.assign(kept) : m_temp.path();
		}

	private:
		TempDir m_temp;
		mutable std::string m_kept;
	};

	// Replays a dump's state, registers and packets into a fresh renderer; the reads it asks for
	// are returned in order.
	bool ReplayDump(GSRenderer& renderer, GSPrivilegedRegisters& regs, const std::string& path, std::vector<uint8_t>& reads,
		Error* error)
	{
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(path, error);
		if (!dump || !dump->ParseAll(error))
			return false;
		// The state brings the display with it: the registers come first.
		if (dump->GetRegisters().size() != sizeof(regs))
			return Error::StoreText(error, "the dump's registers have the wrong size"), false;
		std::memcpy(&regs, dump->GetRegisters().data(), sizeof(regs));
		renderer.SetPrivilegedRegisters(&regs);
		std::vector<uint8_t> state(dump->GetState().begin(), dump->GetState().end());
		GSFreezeData freeze = {static_cast<int>(state.size()), state.data()};
		if (renderer.DefrostFrom(&freeze) != 0)
			return Error::StoreText(error, "the dump's state was refused"), false;
		for (const GSDumpPacket& packet : dump->GetPackets())
		{
			switch (static_cast<GSDumpFormat::PacketType>(packet.id))
			{
				case GSDumpFormat::PacketType::Transfer:
					SendGif(renderer, GifPath::Path3, packet.data, static_cast<uint32_t>(packet.length / 16));
					break;
				case GSDumpFormat::PacketType::ReadFIFO:
				{
					uint32_t qwords = 0;
					std::memcpy(&qwords, packet.data, sizeof(qwords));
					const size_t at = reads.size();
					reads.resize(at + size_t{qwords} * 16);
					renderer.CopyOutTransfer(reads.data() + at, static_cast<int>(qwords));
					break;
				}
				default:
					break;
			}
		}
		return true;
	}

	class GSSceneSoftwareTest : public testing::Test
	{
	protected:
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		// The software renderer's generated code.
		ScopedCodeRegion region{8 * 1024 * 1024};

		void SetUp() override { ASSERT_TRUE(region.valid()); }

		void TearDown() override
		{
			device.DropPresentationTextures();
			device.Teardown();
		}

		std::unique_ptr<GSRenderer> Software()
		{
			Error error;
			std::unique_ptr<GSRenderer> renderer = MakeSceneSoftwareRenderer(&error);
			if (!renderer)
				ADD_FAILURE() << error.GetDescription();
			return renderer;
		}
	};
} // namespace

TEST(GSSceneLibrary, NamesAreUniqueAndEverySceneShowsAFrame)
{
	std::set<std::string> names;
	for (const GSScene& scene : GSSceneLibrary())
	{
		EXPECT_TRUE(names.insert(scene.name).second) << scene.name;
		EXPECT_FALSE(scene.steps.empty()) << scene.name;
		EXPECT_GE(scene.frame.width, 64u) << scene.name;
		EXPECT_LE(scene.frame.width, 256u) << scene.name;
		EXPECT_LE(scene.frame.height, 224u) << scene.name;
		EXPECT_EQ(GSSceneNamed(scene.name).name, scene.name);
	}
	EXPECT_TRUE(GSSceneNamed("no such scene").steps.empty());
}

TEST_F(GSSceneSoftwareTest, EverySceneReplaysFromItsDumpToTheSameImages)
{
	if (!HostCpu::RunsLevel(VectorIsa::AVX2, HostCpu::Query()))
		GTEST_SKIP() << "this processor does not run the AVX2 level";
	DumpFolder folder;
	for (const GSScene& scene : GSSceneLibrary())
	{
		SCOPED_TRACE(scene.name);
		Error error;
		GSSceneResult recorded;
		{
			std::unique_ptr<GSRenderer> renderer = Software();
			ASSERT_TRUE(renderer);
			scene.FillDisplayRegisters(*regs);
			renderer->SetPrivilegedRegisters(regs.get());
			ASSERT_TRUE(RecordGSSceneDump(*renderer, *regs, scene, folder.path() + "/" + scene.name, &recorded.reads, &error))
				<< error.GetDescription();
			ASSERT_TRUE(TakeGSSceneResult(*renderer, scene, recorded, &error)) << error.GetDescription();
		}
		GSSceneResult replayed;
		{
			std::unique_ptr<GSRenderer> renderer = Software();
			ASSERT_TRUE(renderer);
			ASSERT_TRUE(ReplayDump(*renderer, *regs, folder.path() + "/" + scene.name + ".gs", replayed.reads, &error))
				<< error.GetDescription();
			ASSERT_TRUE(TakeGSSceneResult(*renderer, scene, replayed, &error)) << error.GetDescription();
		}
		EXPECT_EQ(CompareGSSceneResults(scene, "played", recorded, "replayed", replayed, ImageFolder()), "");
	}
}

TEST_F(GSSceneSoftwareTest, TheRecordingDevicesFillLeavesWhatSoftwareLeavesForFlatScenes)
{
	if (!GSBuiltBackends().hardwareRendererBuilt)
		GTEST_SKIP() << "the hardware renderer is not enabled in this build";
	for (const GSScene& scene : GSSceneLibrary())
	{
		if (!scene.flat)
			continue;
		SCOPED_TRACE(scene.name);
		Error error;
		GSSceneResult software, hardware;
		{
			std::unique_ptr<GSRenderer> renderer = Software();
			ASSERT_TRUE(renderer);
			ASSERT_TRUE(RunGSScene(*renderer, *regs, scene, software, &error)) << error.GetDescription();
		}
		{
			OlvixConfig::GraphicsOptions options;
			options.upscale_multiplier = 1.0f;
			std::unique_ptr<GSRenderer> renderer = GSMakeRenderer(GSRendererTypeNumber::Vulkan, GSStateOptions{}, options);
			ASSERT_TRUE(renderer);
			renderer->InstallGameHacks();
			ASSERT_TRUE(RunGSScene(*renderer, *regs, scene, hardware, &error)) << error.GetDescription();
		}
		EXPECT_EQ(CompareGSSceneResults(scene, "software", software, "recording", hardware, ImageFolder()), "");
	}
}
