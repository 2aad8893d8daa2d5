// The pipeline store of the Direct3D 12 cache on real files, over a pipeline creator that plays
// the driver.

#include "core/GS/Renderers/DX12/D3D12ShaderCache.h"

#include "D3DCacheTestUtil.h"
#include "FakeD3D12PipelineCreator.h"
#include "FakeD3DPlatform.h"
#include "LogCapture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

using kvex::test::D3DCacheFolders;
using kvex::test::FakeD3D12PipelineCreator;
using kvex::test::LogCapture;
using kvex::test::ReadFile;
using kvex::test::WriteFile;

namespace
{
	// The name table gives models 0x60 to 0x64 the cache name "sm51", which is why the files
	// opened with this model end in sm51 and not sm60.
	constexpr uint32_t kShaderModel = 0x60;

	// Descriptions told apart by their pixel shader.
	D3D12_GRAPHICS_PIPELINE_STATE_DESC PipelineDescription(const char* pixelShader)
	{
		D3D12_GRAPHICS_PIPELINE_STATE_DESC desc;
		// Zeroing the whole structure makes the fields not set below equal in every description,
		// so only the shader tells two of them apart.
		std::memset(&desc, 0, sizeof(desc));
		// Keeps a pointer to the caller's text, not a copy, so the text must outlive the
		// description; string literals do. The length leaves out the terminator, so "a" is one
		// byte of bytecode.
		desc.PS = {pixelShader, std::strlen(pixelShader)};
		desc.SampleMask = 0xFFFFFFFF;
		desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
		desc.NumRenderTargets = 1;
		desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
		desc.SampleDesc = {1, 0};
		return desc;
	}

	class D3D12PipelineCache : public D3DCacheFolders
	{
	protected:
		std::string IndexPath() const { return CacheFile("d3d12_pipelines_sm51.idx"); }

		// A run of the device: opens the cache and asks for the pipelines of the descriptions.
		void Run(FakeD3D12PipelineCreator& creator, std::initializer_list<const char*> shaders, bool disable = false)
		{
			// The cache lives only as long as this call. Its files are closed before a test
			// measures or edits them, and a later Run can know a pipeline only from those files.
			D3D12ShaderCache cache;
			// A failed ASSERT leaves Run but not the calling test, which goes on to its own
			// checks.
			ASSERT_TRUE(cache.Open(kShaderModel, false, disable));
			for (const char* shader : shaders)
				EXPECT_TRUE(cache.GetPipelineState(creator, PipelineDescription(shader))) << shader;
		}
	};
} // namespace

TEST_F(D3D12PipelineCache, ASecondRunHandsTheDriverItsData)
{
	FakeD3D12PipelineCreator first;
	first.cachedBlob = "first-run-data";
	Run(first, {"a", "b"});
	ASSERT_EQ(first.requests.size(), 2u);
	EXPECT_EQ(first.requests[0].cachedData, "");
	// The index is 4 bytes plus 64 for each stored pipeline, here 132.
	EXPECT_EQ(FileSize(IndexPath()), 4u + 2 * 64);
	// Run drops each returned pipeline at once, so a count above zero would mean that a reference
	// was kept somewhere.
	EXPECT_EQ(first.livePipelines, 0u);

	FakeD3D12PipelineCreator second;
	LogCapture log;
	// The order differs from the first run and "c" is new: a hit must follow from the description,
	// not from its position, and a miss must add a third entry.
	Run(second, {"b", "a", "c"});
	ASSERT_EQ(second.requests.size(), 3u);
	EXPECT_EQ(second.requests[0].cachedData, "first-run-data");
	EXPECT_EQ(second.requests[0].desc.PS.BytecodeLength, 1u);
	EXPECT_EQ(second.requests[1].cachedData, "first-run-data");
	EXPECT_EQ(second.requests[2].cachedData, "");
	EXPECT_FALSE(log.contains("Invalidating"));
	EXPECT_EQ(FileSize(IndexPath()), 4u + 3 * 64);
}

TEST_F(D3D12PipelineCache, DataTheDriverRejectsIsReplacedOnce)
{
	FakeD3D12PipelineCreator first;
	first.cachedBlob = "old-driver";
	Run(first, {"a", "b"});

	FakeD3D12PipelineCreator updated;
	updated.rejectCachedData = true;
	updated.cachedBlob = "new-driver";
	{
		LogCapture log;
		Run(updated, {"a", "b"});
		std::vector<std::string> invalidations;
		for (const std::string& line : log.lines())
			if (line.find("Invalidating") != std::string::npos)
				invalidations.push_back(line);
		// Two pipelines were stored, yet only one invalidation is expected, because the first
		// rejection empties the whole store.
		EXPECT_EQ(invalidations, (std::vector<std::string>{"Creating cached PSO failed: 887E0002. Invalidating cache."}));
		EXPECT_TRUE(log.contains(fmt::format("Removing existing index file '{}'", IndexPath())));
	}
	// The rejected try with the old data, then the pipeline made afresh; "b" was forgotten with
	// the store and is made afresh at once.
	ASSERT_EQ(updated.requests.size(), 3u);
	EXPECT_EQ(updated.requests[0].cachedData, "old-driver");
	EXPECT_EQ(updated.requests[1].cachedData, "");
	EXPECT_EQ(updated.requests[2].cachedData, "");
	// Both pipelines were filed again, 4 + 128 bytes. Entries left over from the old data would
	// make the index larger.
	EXPECT_EQ(FileSize(IndexPath()), 4u + 2 * 64);

	FakeD3D12PipelineCreator third;
	Run(third, {"a", "b"});
	ASSERT_EQ(third.requests.size(), 2u);
	EXPECT_EQ(third.requests[0].cachedData, "new-driver");
	EXPECT_EQ(third.requests[1].cachedData, "new-driver");
}

TEST_F(D3D12PipelineCache, WithoutTheDriversDataNothingIsStored)
{
	FakeD3D12PipelineCreator creator;
	// Creation itself still succeeds, so Run gets its pipeline; only reading back the data to
	// store fails.
	creator.cachedBlobResult = E_FAIL;
	{
		LogCapture log;
		Run(creator, {"a"});
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"Failed to get cached PSO data: 80004005"}));
	}
	EXPECT_EQ(FileSize(IndexPath()), 4u);

	FakeD3D12PipelineCreator next;
	Run(next, {"a"});
	EXPECT_EQ(next.requests.at(0).cachedData, "");
}

TEST_F(D3D12PipelineCache, APipelineTheDeviceCannotCreateIsNullAndCounted)
{
	FakeD3D12PipelineCreator creator;
	creator.createResult = E_INVALIDARG;
	// Opened here and not through Run, which expects every request to yield a pipeline.
	D3D12ShaderCache cache;
	ASSERT_TRUE(cache.Open(kShaderModel, false, false));

	LogCapture log;
	EXPECT_FALSE(cache.GetPipelineState(creator, PipelineDescription("a")));
	// Nothing is invalidated here: no stored data was handed over, so the store cannot be to blame
	// for the failure.
	EXPECT_EQ(log.lines(), (std::vector<std::string>{"Creating cached PSO failed: 80070057"}));
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), 1u);
	EXPECT_EQ(FileSize(IndexPath()), 4u);
}

TEST_F(D3D12PipelineCache, UnreadableDataOnAHitMakesThePipelineAfresh)
{
	// Larger than the stream's buffer, so that the read reaches the file.
	const std::string data(20000, 'd');
	FakeD3D12PipelineCreator first;
	first.cachedBlob = data;
	Run(first, {"a"});

	D3D12ShaderCache cache;
	ASSERT_TRUE(cache.Open(kShaderModel, false, false));
	// Must come after Open: the cache has already accepted its files, so the lookup still hits and
	// only reading the data fails.
	Truncate(CacheFile("d3d12_pipelines_sm51.bin"), 0);

	FakeD3D12PipelineCreator creator;
	creator.cachedBlob = data;
	LogCapture log;
	EXPECT_TRUE(cache.GetPipelineState(creator, PipelineDescription("a")));
	EXPECT_EQ(log.lines(), (std::vector<std::string>{"Read blob from file failed"}));
	// The failed read never reaches the driver: there is one request, and it carries no data.
	ASSERT_EQ(creator.requests.size(), 1u);
	EXPECT_EQ(creator.requests[0].cachedData, "");
	// Filed anew: the next request brings the data.
	EXPECT_TRUE(cache.GetPipelineState(creator, PipelineDescription("a")));
	EXPECT_EQ(creator.requests.back().cachedData, data);
}

TEST_F(D3D12PipelineCache, ABadPipelineIndexIsMadeAnew)
{
	FakeD3D12PipelineCreator first;
	Run(first, {"a"});
	std::string index = ReadFile(IndexPath());
	index[0] = 0;
	WriteFile(IndexPath(), index);

	FakeD3D12PipelineCreator creator;
	LogCapture log;
	Run(creator, {"a"});
	EXPECT_TRUE(log.contains(fmt::format("Bad file version in '{}'", IndexPath())));
	EXPECT_EQ(creator.requests.at(0).cachedData, "");
	// One entry, 68 bytes: the old one went with the bad index. Had it been kept, the size would
	// be 132.
	EXPECT_EQ(FileSize(IndexPath()), 4u + 64);
}

TEST_F(D3D12PipelineCache, DisabledCachesCreateEveryPipelineAfresh)
{
	FakeD3D12PipelineCreator creator;
	// The same description twice, so the second request would be a hit if anything were
	// remembered.
	Run(creator, {"a", "a"}, true);
	ASSERT_EQ(creator.requests.size(), 2u);
	EXPECT_EQ(creator.requests[1].cachedData, "");
	// Disabling also keeps the cache from creating its folders.
	EXPECT_TRUE(CacheFolderNames().empty());
}
