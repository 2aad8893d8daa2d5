/*
 * Checks the support code around shaders: the running count and time of compiles, the index list
 * for quads, reading shader text from disk, and the name tables of the shader and API enums. The
 * compile tests feed intervals on a made-up clock into one static set of counters, so the order of
 * calls inside a test decides what is expected, and the fixture clears the counters before and
 * after.
 */
#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include "TempDir.h"

#include "common/Timer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using kvex::test::TempDir;

namespace
{
	// Records a compile that ran from start to end, in milliseconds on a made-up clock.
	void Compile(uint64_t startMs, uint64_t endMs)
	{
		// The duration goes in as nanoseconds but the end as stopwatch ticks, so the start follows
		// only as end minus duration. Both arguments are unsigned, so endMs must not be less than
		// startMs.
		GSShaderCompileStats::Record((endMs - startMs) * 1'000'000, Stopwatch::NanosecondsToTicks(endMs * 1e6));
	}

	class ShaderCompileStats : public testing::Test
	{
	protected:
		void SetUp() override { GSShaderCompileStats::Reset(); }
		void TearDown() override { GSShaderCompileStats::Reset(); }
	};
} // namespace

TEST_F(ShaderCompileStats, APauseOfOneAndAHalfSecondsStartsANewBatch)
{
	EXPECT_EQ(GSShaderCompileStats::BatchGapTicks(), Stopwatch::SecondsToTicks(1.5));

	// The first compile after start-up never resets, however late it comes.
	Compile(100'000, 100'100);
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), 1u);
	EXPECT_EQ(GSShaderCompileStats::BatchNanoseconds(), 100'000'000u);

	// 1.4 s after the last one ended: the same batch.
	Compile(101'500, 101'550);
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), 2u);
	EXPECT_EQ(GSShaderCompileStats::BatchNanoseconds(), 150'000'000u);

	// A compile that started before the last one ended (another thread) continues the batch.
	Compile(101'000, 104'000);
	// It ends 104000 - 101550 = 2450 ms after the last end, longer than the gap, yet starts 550 ms
	// before it. Measuring from end to end would open a new batch here.
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), 3u);

	// 1.5 s after: a new batch that holds only this compile.
	Compile(105'500, 105'520);
	// The start lies 105500 - 104000 = 1500 ms after the last end, so a pause of exactly the gap
	// already counts as a new batch.
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), 1u);
	EXPECT_EQ(GSShaderCompileStats::BatchNanoseconds(), 20'000'000u);
}

TEST_F(ShaderCompileStats, AStopwatchTimesTheCompile)
{
	// The outer stopwatch starts first and is read last, so its span encloses what the inner one
	// measured and gives an upper bound without a fixed time.
	Stopwatch outer;
	Stopwatch stopwatch;
	RecordShaderCompileTime(stopwatch);
	const double around = outer.ElapsedNanoseconds();
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), 1u);
	EXPECT_LE(static_cast<double>(GSShaderCompileStats::BatchNanoseconds()), around);
}

TEST(GSDeviceShaderSupport, QuadIndexListDrawsEveryQuadAsTwoTriangles)
{
	// No valid index equals the 0xFFFF fill, since the last quad ends at 16382 * 4 + 3 = 65531, so
	// an entry left unwritten shows up.
	std::vector<uint16_t> indices(GSDevice::QuadIndexCount, 0xFFFF);
	GSDevice::BuildQuadIndexList(std::span<uint16_t, GSDevice::QuadIndexCount>(indices.data(), indices.size()));
	EXPECT_EQ(indices.size(), 16383u * 6);
	EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 12),
		(std::vector<uint16_t>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));
	EXPECT_EQ(std::vector<uint16_t>(indices.end() - 6, indices.end()),
		(std::vector<uint16_t>{65528, 65529, 65530, 65529, 65530, 65531}));
	for (size_t quad = 0; quad < 16383; quad++)
	{
		const uint16_t base = static_cast<uint16_t>(quad * 4);
		const uint16_t* six = &indices[quad * 6];
		ASSERT_TRUE(six[0] == base && six[1] == base + 1 && six[2] == base + 2 && six[3] == base + 1 &&
					six[4] == base + 2 && six[5] == base + 3)
			<< "quad " << quad;
	}
}

TEST(GSDeviceShaderSupport, ShaderTextComesFromTheResourcesFolder)
{
	TempDir dir;
	// The folder is a global setting, so it is put back at the end. The checks in between are
	// EXPECTs, which let the test run on to that line when they fail.
	const std::string saved = DataFolders::Resources;
	DataFolders::Resources = dir.path();
	std::filesystem::create_directories(dir.path() + "/shaders/common");
	kvex::test::WriteFile(dir.path() + "/shaders/common/ffx_a.h", "// header\nfloat a;\n");

	EXPECT_EQ(GSDevice::ReadShaderText("shaders/common/ffx_a.h"), std::optional<std::string>("// header\nfloat a;\n"));
	EXPECT_EQ(GSDevice::ReadShaderText("shaders/common/ffx_cas.h"), std::nullopt);
	DataFolders::Resources = saved;
}

TEST(GSDeviceShaderNames, TablesAndTheirEnds)
{
	EXPECT_STREQ(GSConvertShaderName(GSConvertShader::COPY), "ps_copy");
	EXPECT_STREQ(GSConvertShaderEnumName(GSConvertShader::COPY), "COPY");
	EXPECT_STREQ(GSConvertShaderName(GSConvertShader::GAUSSIAN_BLUR_V), "ps_gaussian_blur_v");
	EXPECT_STREQ(GSConvertShaderEnumName(GSConvertShader::GAUSSIAN_BLUR_V), "GAUSSIAN_BLUR_V");
	EXPECT_STREQ(GSConvertShaderEnumName(GSConvertShader::RGB5A1_TO_DEPTH16), "RGB5A1_TO_DEPTH16");
	// Two pairs share an entry point.
	EXPECT_STREQ(GSConvertShaderName(GSConvertShader::DEPTH32_TO_16_BITS), "ps_convert_depth32_32bits");
	EXPECT_STREQ(GSConvertShaderName(GSConvertShader::DEPTH32_TO_32_BITS), "ps_convert_depth32_32bits");
	EXPECT_STREQ(GSConvertShaderName(GSConvertShader::DEPTH32_TO_RGBA8), "ps_convert_depth32_rgba8");
	EXPECT_STREQ(GSConvertShaderName(GSConvertShader::DEPTH32_TO_RGB8), "ps_convert_depth32_rgba8");
	EXPECT_STREQ(GSConvertShaderEnumName(GSConvertShader::DEPTH32_TO_RGB8), "DEPTH32_TO_RGB8");
	EXPECT_STREQ(GSPresentShaderName(GSPresentShader::COPY), "ps_copy");
	EXPECT_STREQ(GSPresentShaderName(GSPresentShader::SUPERSAMPLE_AUTO), "ps_automagical_supersampling");
	EXPECT_STREQ(GSRenderAPIName(GSRenderAPI::OpenGL), "OpenGL");
	EXPECT_STREQ(GSRenderAPIName(GSRenderAPI::Metal), "Metal");

	// Past the ends.
	EXPECT_STREQ(GSConvertShaderName(static_cast<GSConvertShader>(31)), "ShaderConvertUnknownShader");
	EXPECT_STREQ(GSConvertShaderName(GSConvertShader::Invalid), "ShaderConvertUnknownShader");
	// Enum names have no fallback text: past the end they are null, so a caller must test before
	// printing, while the entry point names give a placeholder string.
	EXPECT_EQ(GSConvertShaderEnumName(static_cast<GSConvertShader>(31)), nullptr);
	EXPECT_EQ(GSConvertShaderEnumName(GSConvertShader::Invalid), nullptr);
	EXPECT_STREQ(GSPresentShaderName(static_cast<GSPresentShader>(8)), "DisplayShaderUnknownShader");
	EXPECT_STREQ(GSRenderAPIName(static_cast<GSRenderAPI>(6)), "Unknown");
}
