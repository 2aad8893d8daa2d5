// The hardware renderer against the software renderer on real devices: every scene of the scene
// library through both, on Vulkan (lavapipe, the validation layer watching) and on OpenGL
// (llvmpipe through EGL, surfaceless, the GL error watch on), at upscale 1.0. The scene's buffers
// in GS memory after the texture cache has written back must be byte-identical (blended scenes
// within their tolerance), and so must the reads and the composed frames. The set runs with the
// default options and again with those of the project's game. A failure names the scene and the
// first differing pixel and leaves both images in the test's temporary folder.

#include "GSSceneRunner.h"
#include "OpenGL/GLTestUtil.h"
#include "SW/GSRasterizerTestUtil.h"
#include "Vulkan/VKDeviceTestUtil.h"

#include "common/Error.h"
#include "core/Config/DataFolders.h"
#include "core/GS/GSRendererFactory.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// The options a scene set runs with.
	enum class OptionSet
	{
		Default,
		// The project's game: half-pixel offset 2, sprite rounding and alignment level 1, full
		// texture preloading, mipmapping, blending level 3.
		Game,
	};

	OlvixConfig::GraphicsOptions Options(OptionSet set, bool paltex)
	{
		OlvixConfig::GraphicsOptions options;
		// The layer and the GL watch look at debug devices.
		options.UseDebugDevice = true;
		options.upscale_multiplier = 1.0f;
		options.extrathreads = 0;
		options.paltex = paltex;
		if (set == OptionSet::Game)
		{
			options.UserHacks = true;
			options.UserHacks_HalfPixelOffset = 2;
			options.UserHacks_round_sprite_offset = 1;
			options.UserHacks_align_sprite_X = true;
			options.texture_preloading = 2;
			options.mipmap = true;
			options.hw_mipmap = true;
			options.accurate_blending_unit = 3;
		}
		return options;
	}

	const char* Name(OptionSet set)
	{
		return set == OptionSet::Game ? "game options" : "default options";
	}

	enum class Backend
	{
		Vulkan,
		OpenGL,
	};

	// Runs every scene through the software renderer and the hardware renderer of the backend on
	// the active device. A scene fails on any difference, or on anything deviceReports (the
	// device's watch during the scene) returns.
	void RunSceneSet(GSDevice& device, Backend backend, OptionSet set, const std::function<std::string()>& deviceReports)
	{
		const int8_t rendererType = backend == Backend::Vulkan ? GSRendererTypeNumber::Vulkan : GSRendererTypeNumber::OpenGL;
		auto regs = std::make_unique<GSPrivilegedRegisters>();
		for (const GSScene& scene : GSSceneLibrary())
		{
			for (const bool paltex : {false, true})
			{
				if (paltex && !scene.indexed)
					continue;
				const std::string name = scene.name + (paltex ? " (paltex)" : "");
				const std::string label = name + ", " + Name(set);
				const OlvixConfig::GraphicsOptions options = Options(set, paltex);
				device.SetOptions(options);
				Error error;
				GSSceneResult software, hardware;
				{
					std::unique_ptr<GSRenderer> renderer = MakeSceneSoftwareRenderer(&error);
					ASSERT_TRUE(renderer && RunGSScene(*renderer, *regs, scene, software, &error))
						<< label << ": software: " << error.GetDescription();
				}
				std::string differences;
				{
					GSStateOptions stateOptions;
					std::unique_ptr<GSRenderer> renderer = GSMakeRenderer(rendererType, stateOptions, options);
					ASSERT_TRUE(renderer) << label << ": no hardware renderer";
					renderer->InstallGameHacks();
					if (!RunGSScene(*renderer, *regs, scene, hardware, &error))
						differences = label + ": hardware: " + error.GetDescription() + "\n";
				}
				const std::string reports = deviceReports();
				if (!reports.empty())
					differences += label + ": the device reported:\n" + reports;
				if (differences.empty())
				{
					GSScene named = scene;
					named.name = label;
					differences = CompareGSSceneResults(named, "software", software, "hardware", hardware, testing::TempDir());
				}
				EXPECT_EQ(differences, "");
			}
		}
	}

	class GSSceneVulkanTest : public GSDeviceVKFixture, public testing::WithParamInterface<OptionSet>
	{
	protected:
		ScopedCodeRegion region{8 * 1024 * 1024};

		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			if (!GSBuiltBackends().hardwareRendererBuilt)
				GTEST_SKIP() << "the hardware renderer is not enabled in this build";
			ASSERT_TRUE(region.valid());
			ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options = Options(OptionSet::Default, false); }));
			GSActiveDevice = m_device.get();
		}

		void TearDown() override
		{
			GSActiveDevice = nullptr;
			GSDeviceVKFixture::TearDown();
		}
	};

	class GSSceneOpenGLTest : public testing::TestWithParam<OptionSet>
	{
	protected:
		ScopedCodeRegion region{8 * 1024 * 1024};
		StagedResources resources;
		TempDir cache;
		std::string savedCache;
		std::unique_ptr<GSDeviceOGL> device;
		std::unique_ptr<GLErrorWatch> watch;

		void SetUp() override
		{
			KVEX_REQUIRE_OPENGL();
			if (!GSBuiltBackends().hardwareRendererBuilt)
				GTEST_SKIP() << "the hardware renderer is not enabled in this build";
			ASSERT_TRUE(region.valid());
			savedCache = DataFolders::Cache;
			DataFolders::Cache = cache.path();
			device = std::make_unique<GSDeviceOGL>();
			device->SetOptions(Options(OptionSet::Default, false));
			GSActiveDevice = device.get();
			ASSERT_TRUE(device->Initialise(GSVSyncMode::Disabled, false));
			watch = std::make_unique<GLErrorWatch>();
		}

		void TearDown() override
		{
			watch.reset();
			if (device)
			{
				device->Teardown();
				device.reset();
				DataFolders::Cache = savedCache;
			}
			GSActiveDevice = nullptr;
		}
	};
} // namespace

TEST_P(GSSceneVulkanTest, HardwareLeavesWhatSoftwareLeaves)
{
	RunSceneSet(*m_device, Backend::Vulkan, GetParam(), [this] { return TakeValidationMessages(); });
}

TEST_P(GSSceneOpenGLTest, HardwareLeavesWhatSoftwareLeaves)
{
	RunSceneSet(*device, Backend::OpenGL, GetParam(), [this] { return watch->Take(); });
}

INSTANTIATE_TEST_SUITE_P(Options, GSSceneVulkanTest, testing::Values(OptionSet::Default, OptionSet::Game),
	[](const testing::TestParamInfo<OptionSet>& info) { return info.param == OptionSet::Game ? "Game" : "Default"; });
INSTANTIATE_TEST_SUITE_P(Options, GSSceneOpenGLTest, testing::Values(OptionSet::Default, OptionSet::Game),
	[](const testing::TestParamInfo<OptionSet>& info) { return info.param == OptionSet::Game ? "Game" : "Default"; });
