// The hardware renderer against the software renderer on real devices: every scene of the scene
// library through both, on Vulkan (lavapipe, the validation layer watching) and on OpenGL
// (llvmpipe through EGL, surfaceless, the GL error watch on), at upscale 1.0. The scene's buffers
// in GS memory after the texture cache has written back must be byte-identical (blended scenes
// within their tolerance), and so must the reads and the composed frames. The set runs with the
// default options and again with those of the project's game. A failure names the scene and the
// first differing pixel and leaves both images in the test's temporary folder.
//
// The set runs again at upscale 2 and 3 with both devices open: Vulkan and OpenGL must leave the
// same results, upscaled frames included; and where a scene looks the same at every scale (its
// scaleVariantReason is empty), the hardware renderer with the default options must leave what
// the software renderer leaves once its composed frame is box-filtered back to the GS's size.
// The project's game options are compared between the GPUs only: their half-pixel and sprite
// rounding corrections move texture reads at upscale on purpose.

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
#include <tuple>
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

	OlvixConfig::GraphicsOptions Options(OptionSet set, bool paltex, float scale = 1.0f)
	{
		OlvixConfig::GraphicsOptions options;
		// The layer and the GL watch look at debug devices.
		options.UseDebugDevice = true;
		options.upscale_multiplier = scale;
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

	// The scene through the software renderer; false after a fatal failure.
	void RunSoftware(GSPrivilegedRegisters& regs, const GSScene& scene, const std::string& label, GSSceneResult& result)
	{
		Error error;
		std::unique_ptr<GSRenderer> renderer = MakeSceneSoftwareRenderer(&error);
		ASSERT_TRUE(renderer && RunGSScene(*renderer, regs, scene, result, &error)) << label << ": software: " << error.GetDescription();
	}

	// The scene through the hardware renderer of the backend on device, which becomes the active
	// device; what went wrong, and anything deviceReports returns, goes into differences.
	void RunHardware(GSDevice& device, Backend backend, const OlvixConfig::GraphicsOptions& options, GSPrivilegedRegisters& regs,
		const GSScene& scene, const std::string& label, const std::function<std::string()>& deviceReports, GSSceneResult& result,
		std::string& differences)
	{
		const int8_t rendererType = backend == Backend::Vulkan ? GSRendererTypeNumber::Vulkan : GSRendererTypeNumber::OpenGL;
		const char* name = backend == Backend::Vulkan ? "Vulkan" : "OpenGL";
		GSActiveDevice = &device;
		device.SetOptions(options);
		{
			Error error;
			GSStateOptions stateOptions;
			std::unique_ptr<GSRenderer> renderer = GSMakeRenderer(rendererType, stateOptions, options);
			ASSERT_TRUE(renderer) << label << ": no " << name << " hardware renderer";
			renderer->InstallGameHacks();
			if (!RunGSScene(*renderer, regs, scene, result, &error))
				differences += label + ": " + name + ": " + error.GetDescription() + "\n";
		}
		const std::string reports = deviceReports();
		if (!reports.empty())
			differences += label + ": " + name + " reported:\n" + reports;
	}

	GSScene Labelled(const GSScene& scene, const std::string& label)
	{
		GSScene named = scene;
		named.name = label;
		return named;
	}

	// Runs every scene through the software renderer and the hardware renderer of the backend on
	// the active device. A scene fails on any difference, or on anything deviceReports (the
	// device's watch during the scene) returns.
	void RunSceneSet(GSDevice& device, Backend backend, OptionSet set, const std::function<std::string()>& deviceReports)
	{
		auto regs = std::make_unique<GSPrivilegedRegisters>();
		for (const GSScene& scene : GSSceneLibrary())
		{
			for (const bool paltex : {false, true})
			{
				if (paltex && !scene.indexed)
					continue;
				const std::string label = scene.name + (paltex ? " (paltex)" : "") + ", " + Name(set);
				GSSceneResult software, hardware;
				ASSERT_NO_FATAL_FAILURE(RunSoftware(*regs, scene, label, software));
				std::string differences;
				ASSERT_NO_FATAL_FAILURE(
					RunHardware(device, backend, Options(set, paltex), *regs, scene, label, deviceReports, hardware, differences));
				if (differences.empty())
					differences = CompareGSSceneResults(Labelled(scene, label), "software", software, "hardware", hardware, testing::TempDir());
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

	// Both GPUs open at once, for the upscaled runs.
	class GSSceneUpscaledTest : public GSDeviceVKFixture, public testing::WithParamInterface<std::tuple<OptionSet, int>>
	{
	protected:
		ScopedCodeRegion region{8 * 1024 * 1024};
		std::unique_ptr<GSDeviceOGL> gl;
		std::unique_ptr<GLErrorWatch> watch;

		void SetUp() override
		{
			KVEX_REQUIRE_OPENGL();
			GSDeviceVKFixture::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			if (!GSBuiltBackends().hardwareRendererBuilt)
				GTEST_SKIP() << "the hardware renderer is not enabled in this build";
			ASSERT_TRUE(region.valid());
			ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options = Options(OptionSet::Default, false); }));
			gl = std::make_unique<GSDeviceOGL>();
			gl->SetOptions(Options(OptionSet::Default, false));
			GSActiveDevice = gl.get();
			ASSERT_TRUE(gl->Initialise(GSVSyncMode::Disabled, false));
			watch = std::make_unique<GLErrorWatch>();
		}

		void TearDown() override
		{
			watch.reset();
			if (gl)
			{
				GSActiveDevice = gl.get();
				gl->Teardown();
				gl.reset();
			}
			GSActiveDevice = nullptr;
			GSDeviceVKFixture::TearDown();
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

TEST_P(GSSceneUpscaledTest, VulkanAndOpenGLAgreeAndScaleFreeScenesMatchSoftware)
{
	const auto [set, scale] = GetParam();
	auto regs = std::make_unique<GSPrivilegedRegisters>();
	for (const GSScene& scene : GSSceneLibrary())
	{
		for (const bool paltex : {false, true})
		{
			if (paltex && !scene.indexed)
				continue;
			const std::string label = scene.name + (paltex ? " (paltex)" : "") + ", " + Name(set) + ", upscale " + std::to_string(scale);
			const OlvixConfig::GraphicsOptions options = Options(set, paltex, static_cast<float>(scale));
			GSSceneResult vulkan, opengl;
			std::string differences;
			ASSERT_NO_FATAL_FAILURE(RunHardware(
				*m_device, Backend::Vulkan, options, *regs, scene, label, [this] { return TakeValidationMessages(); }, vulkan, differences));
			ASSERT_NO_FATAL_FAILURE(
				RunHardware(*gl, Backend::OpenGL, options, *regs, scene, label, [this] { return watch->Take(); }, opengl, differences));
			if (differences.empty())
				differences = CompareGSSceneResults(Labelled(scene, label), "Vulkan", vulkan, "OpenGL", opengl, testing::TempDir());
			if (differences.empty() && set == OptionSet::Default && scene.scaleVariantReason.empty())
			{
				GSSceneResult software;
				ASSERT_NO_FATAL_FAILURE(RunSoftware(*regs, scene, label, software));
				ASSERT_EQ(vulkan.output.width, software.output.width * scale) << label;
				ASSERT_EQ(vulkan.output.height, software.output.height * scale) << label;
				vulkan.output = BoxDownsample(vulkan.output, static_cast<uint32_t>(scale));
				differences = CompareGSSceneResults(Labelled(scene, label), "software", software, "hardware", vulkan, testing::TempDir());
			}
			EXPECT_EQ(differences, "");
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Options, GSSceneUpscaledTest,
	testing::Combine(testing::Values(OptionSet::Default, OptionSet::Game), testing::Values(2, 3)),
	[](const testing::TestParamInfo<std::tuple<OptionSet, int>>& info) {
		return std::string(std::get<0>(info.param) == OptionSet::Game ? "Game" : "Default") + "Upscale" +
			   std::to_string(std::get<1>(info.param));
	});
