// The scene library on the recording device: each scene through the software renderer, recorded
// as a GS dump while it is played, the dump read back and replayed into a fresh renderer, and the
// two runs compared image by image (GS memory, the reads and the composed frame); the flat scenes
// also through the hardware renderer, whose draws the recording device fills on the CPU.

#include "GSSceneRunner.h"
#include "RecordingDevice.h"
#include "TempDir.h"
#include "SW/GSRasterizerTestUtil.h"

#include "common/Error.h"
#include "common/Image.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/GSRendererFactory.h"
#include "core/GS/Renderers/Common/GSRenderer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <utility>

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

		// The scene through a fresh software renderer.
		void RunSoftware(const GSScene& scene, GSSceneResult& result)
		{
			Error error;
			std::unique_ptr<GSRenderer> renderer = Software();
			ASSERT_TRUE(renderer);
			ASSERT_TRUE(RunGSScene(*renderer, *regs, scene, result, &error)) << error.GetDescription();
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

namespace
{
	// Distinct pixels whose bytes stay far from 0xFF, so that a small step never carries.
	GSSceneImage Pattern(uint32_t width, uint32_t height, uint32_t seed)
	{
		GSSceneImage image{width, height, {}};
		for (uint32_t i = 0; i < width * height; i++)
			image.pixels.push_back(seed * 0x10101010u + i * 0x01020304u);
		return image;
	}

	GSSceneResult PatternResult()
	{
		GSSceneResult result;
		result.frame = Pattern(4, 2, 1);
		result.depth = Pattern(4, 2, 2);
		result.extra = {Pattern(4, 2, 3)};
		result.reads = {1, 2, 3, 4};
		result.output = Pattern(4, 2, 4);
		return result;
	}

	void Bump(GSSceneImage& image, uint32_t x, uint32_t y, uint32_t step)
	{
		image.pixels[size_t{y} * image.width + x] += step;
	}

	// The image a report line calls what; null when the run lacks it.
	const GSSceneImage* ImageOf(const GSSceneResult& result, const std::string& what)
	{
		if (what == "frame")
			return &result.frame;
		if (what == "depth")
			return &result.depth;
		if (what == "output")
			return &result.output;
		return result.extra.empty() ? nullptr : &result.extra[0];
	}

	// The PNG file in folder whose name starts with prefix; empty when there is none.
	std::string PngStartingWith(const std::string& folder, const std::string& prefix)
	{
		for (const auto& entry : std::filesystem::directory_iterator(folder))
		{
			const std::string name = entry.path().filename().string();
			if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".png")
				return entry.path().string();
		}
		return {};
	}
} // namespace

// A difference names the scene, the image and its first differing pixel in row order with both
// values, and leaves both images as PNG files that read back to the compared pixels; agreement,
// within a blended scene's tolerance too, reports and writes nothing.
TEST(GSSceneRunner, ADifferenceNamesTheSceneAndItsFirstPixelAndLeavesBothImages)
{
	struct Pixel
	{
		uint32_t x, y;
	};
	const struct
	{
		const char* name;
		uint32_t tolerance;
		std::function<void(GSSceneResult&)> change;
		const char* image; // the image the report names; null when the runs agree
		std::optional<Pixel> first; // its first differing pixel; none for a difference of size
	} cases[] = {
		{"two frame pixels: the first in row order is named", 0,
			[](GSSceneResult& r) {
				Bump(r.frame, 1, 1, 1);
				Bump(r.frame, 3, 0, 0x100);
			},
			"frame", Pixel{3, 0}},
		{"every channel one off within a blended scene's tolerance", 1, [](GSSceneResult& r) { Bump(r.frame, 2, 1, 0x01010101); },
			nullptr, std::nullopt},
		{"output alpha two off beyond the tolerance", 1, [](GSSceneResult& r) { Bump(r.output, 0, 1, 0x02000000); }, "output",
			Pixel{0, 1}},
		{"depth compared exactly in a blended scene", 1, [](GSSceneResult& r) { Bump(r.depth, 2, 1, 1); }, "depth", Pixel{2, 1}},
		{"the moved-to buffer", 0, [](GSSceneResult& r) { Bump(r.extra[0], 0, 0, 0x10000); }, "buffer 1", Pixel{0, 0}},
		{"a buffer the second run lacks", 0, [](GSSceneResult& r) { r.extra.clear(); }, "buffer 1", std::nullopt},
		{"a frame of another size", 0, [](GSSceneResult& r) { r.frame = Pattern(4, 1, 1); }, "frame", std::nullopt},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		GSScene scene;
		scene.name = "report check";
		scene.tolerance = c.tolerance;
		const GSSceneResult first = PatternResult();
		GSSceneResult second = PatternResult();
		c.change(second);
		TempDir folder;
		const std::string report = CompareGSSceneResults(scene, "software", first, "hardware", second, folder.path());
		if (!c.image)
		{
			EXPECT_EQ(report, "");
			EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
			continue;
		}
		const std::string what = c.image;
		EXPECT_EQ(report.find("scene \"report check\", " + what + ": "), 0u) << report;
		EXPECT_EQ(report.find('\n'), report.size() - 1) << "only the changed image differs: " << report;
		if (c.first)
		{
			const size_t i = size_t{c.first->y} * first.frame.width + c.first->x;
			const std::string pixel = fmt::format("first difference at ({}, {}): software 0x{:08x}, hardware 0x{:08x}", c.first->x,
				c.first->y, ImageOf(first, what)->pixels[i], ImageOf(second, what)->pixels[i]);
			EXPECT_NE(report.find(pixel), std::string::npos) << report;
		}
		// File names keep letters and digits of the scene and the image; the rest become '_'.
		std::string stem = what;
		std::replace(stem.begin(), stem.end(), ' ', '_');
		using Run = std::pair<const char*, const GSSceneResult*>;
		for (const auto& [run, result] : {Run{"software", &first}, Run{"hardware", &second}})
		{
			const std::string png = PngStartingWith(folder.path(), "report_check-" + stem + "-" + run);
			const GSSceneImage* image = ImageOf(*result, what);
			if (!image)
			{
				EXPECT_EQ(png, "") << run << " has no image to save";
				continue;
			}
			RGBA8Image read;
			ASSERT_TRUE(read.ReadFile(png.c_str())) << run << ": no PNG beside the report: " << report;
			EXPECT_EQ(read.GetWidth(), image->width) << run;
			EXPECT_EQ(read.GetHeight(), image->height) << run;
			EXPECT_EQ(read.GetPixels(), image->pixels) << run;
		}
	}
}

// What has no image is named alone, and a folder the images cannot go to is said so.
TEST(GSSceneRunner, ReadsAreComparedAndUnwrittenImagesAreReported)
{
	GSScene scene;
	scene.name = "report check";
	const GSSceneResult first = PatternResult();
	TempDir folder;
	GSSceneResult second = PatternResult();
	second.reads[2] ^= 0x40;
	EXPECT_EQ(CompareGSSceneResults(scene, "software", first, "hardware", second, folder.path()),
		"scene \"report check\": the local-to-host reads differ\n");
	EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

	second = PatternResult();
	Bump(second.frame, 0, 0, 1);
	const std::string nowhere = folder.file("missing");
	const std::string report = CompareGSSceneResults(scene, "software", first, "hardware", second, nowhere);
	EXPECT_NE(report.find("first difference at (0, 0)"), std::string::npos) << report;
	EXPECT_NE(report.find("the images could not be written to " + nowhere), std::string::npos) << report;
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

// Host depth is a float: a 32-bit depth keeps its value through the GPU only when its set bits
// span at most 24 places. Every depth a Z_32 scene leaves must, or no device could agree.
TEST_F(GSSceneSoftwareTest, Z32ScenesLeaveOnlyDepthsAFloatHolds)
{
	if (!HostCpu::RunsLevel(VectorIsa::AVX2, HostCpu::Query()))
		GTEST_SKIP() << "this processor does not run the AVX2 level";
	constexpr int FloatSignificantBits = 24;
	std::vector<std::string> ran;
	for (const GSScene& scene : GSSceneLibrary())
	{
		if (!scene.HasDepth() || scene.depth.psm != GSPsm::Z_32)
			continue;
		SCOPED_TRACE(scene.name);
		ran.push_back(scene.name);
		GSSceneResult result;
		ASSERT_NO_FATAL_FAILURE(RunSoftware(scene, result));
		for (size_t i = 0; i < result.depth.pixels.size(); i++)
		{
			const uint32_t z = result.depth.pixels[i];
			if (z == 0)
				continue;
			const int span = std::bit_width(z) - std::countr_zero(z);
			ASSERT_LE(span, FloatSignificantBits) << fmt::format("depth 0x{:08x} at ({}, {})", z, i % result.depth.width,
				i / result.depth.width);
		}
	}
	EXPECT_FALSE(ran.empty()) << "the library has no Z_32 scene";
}

// A scene that reads its texels by UV has twins that read the same texels by STQ, with Q 1 and
// with Q 3: the GS takes the same texels either way, so they leave the same images, exactly, even
// where filtering lets a renderer stray from the GS. (The hardware renderers must leave what the
// software renderer leaves, scene by scene, so they agree across the twins too.)
TEST_F(GSSceneSoftwareTest, ScenesReadingTheSameTexelsByUvAndByStqLeaveTheSameImages)
{
	if (!HostCpu::RunsLevel(VectorIsa::AVX2, HostCpu::Query()))
		GTEST_SKIP() << "this processor does not run the AVX2 level";
	const std::string byUv = " by UV";
	std::vector<std::string> ran;
	for (const GSScene& scene : GSSceneLibrary())
	{
		const size_t at = scene.name.find(byUv);
		if (at == std::string::npos)
			continue;
		SCOPED_TRACE(scene.name);
		ran.push_back(scene.name);
		GSSceneResult uv;
		ASSERT_NO_FATAL_FAILURE(RunSoftware(scene, uv));
		for (const char* byStq : {" by STQ", " by STQ Q 3"})
		{
			GSScene twin = GSSceneNamed(std::string(scene.name).replace(at, byUv.size(), byStq));
			ASSERT_FALSE(twin.steps.empty()) << "no twin" << byStq;
			GSSceneResult stq;
			ASSERT_NO_FATAL_FAILURE(RunSoftware(twin, stq));
			twin.tolerance = 0;
			EXPECT_EQ(CompareGSSceneResults(twin, "UV", uv, "STQ", stq, ImageFolder()), "");
		}
	}
	EXPECT_FALSE(ran.empty()) << "the library has no scene read by UV";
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
