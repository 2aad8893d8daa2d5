// The shader stores of both Direct3D caches on real files: what a second run serves, how each kind
// of bad file is reported and recovered from, the file names, the switch that keeps the caches
// off the disk, a second process on the same folder, and a write that fails.

#include "core/GS/Renderers/DX11/GSShaderCache11.h"
#include "core/GS/Renderers/DX12/D3D12ShaderCache.h"

#include "D3DCacheTestUtil.h"
#include "FakeD3DPlatform.h"
#include "LogCapture.h"

#include "common/FileSystem.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>

#include <sys/resource.h>

using kvex::test::BlobBytes;
using kvex::test::D3DCacheFolders;
using kvex::test::FakeD3DCompiler;
using kvex::test::IndexEntry;
using kvex::test::LogCapture;
using kvex::test::ReadFile;
using kvex::test::WriteFile;

namespace
{
	constexpr std::string_view kEntryPoint = "ps_main";

	// One of the two caches through the calls these tests make.
	class ShaderCache
	{
	public:
		virtual ~ShaderCache() = default;
		virtual bool Open(bool debug, bool disableShaderCache) = 0;
		// The pixel shader's bytecode, or "" for none.
		virtual std::string Get(std::string_view source) = 0;
		virtual bool HasFiles() const = 0;
	};

	class Cache11 final : public ShaderCache
	{
	public:
		bool Open(bool debug, bool disableShaderCache) override
		{
			return m_cache.Open(D3D_FEATURE_LEVEL_11_0, debug, disableShaderCache);
		}
		std::string Get(std::string_view source) override
		{
			return BlobBytes(m_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, source, nullptr, kEntryPoint.data()).Get());
		}
		bool HasFiles() const override { return m_cache.HasFiles(); }

	private:
		GSShaderCache11 m_cache;
	};

	class Cache12 final : public ShaderCache
	{
	public:
		bool Open(bool debug, bool disableShaderCache) override { return m_cache.Open(0x51, debug, disableShaderCache); }
		std::string Get(std::string_view source) override
		{
			return BlobBytes(m_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, source, nullptr, kEntryPoint.data()).Get());
		}
		bool HasFiles() const override { return m_cache.HasShaderFiles(); }

	private:
		D3D12ShaderCache m_cache;
	};

	struct CacheKind
	{
		const char* name;
		std::function<std::unique_ptr<ShaderCache>()> make;
		// The shader store's files.
		const char* base;
		const char* target;
		// What completes "Bad {} version in".
		const char* versionWording;
		const char* readFailedLine;
		const char* writeFailedLine;
	};

	const std::array<CacheKind, 2> kKinds = {{
		{"D3D11", [] { return std::make_unique<Cache11>(); }, "d3d_shaders_sm50", "ps_5_0", "file/data",
			"(GSShaderCache11::GetShaderBlob): Read blob from file failed",
			"(GSShaderCache11::CompileAndAddShaderBlob) Failed to write shader blob to file"},
		{"D3D12", [] { return std::make_unique<Cache12>(); }, "d3d12_shaders_sm51", "ps_5_1", "file",
			"Read blob from file failed", "Failed to write shader blob to file"},
	}};

	// Test names and failures show the kind by its name.
	void PrintTo(const CacheKind& kind, std::ostream* out)
	{
		*out << kind.name;
	}

	std::string Source(int number)
	{
		return fmt::format("float4 ps_main() : SV_Target {{ return {}; }}", number);
	}

	class D3DShaderCacheFiles : public D3DCacheFolders, public testing::WithParamInterface<CacheKind>
	{
	protected:
		std::string IndexPath() const { return CacheFile(std::string(GetParam().base) + ".idx"); }
		std::string BlobPath() const { return CacheFile(std::string(GetParam().base) + ".bin"); }
		std::string Bytecode(int number) const { return FakeD3DCompiler::BytecodeFor(Source(number), GetParam().target); }

		std::unique_ptr<ShaderCache> Opened(bool debug = false, bool disableShaderCache = false)
		{
			std::unique_ptr<ShaderCache> cache = GetParam().make();
			EXPECT_TRUE(cache->Open(debug, disableShaderCache));
			return cache;
		}

		// Asks an open cache for shaders 0 to count - 1; returns how many were compiled.
		size_t Request(ShaderCache& cache, int count)
		{
			const size_t before = m_compiler.requests.size();
			for (int number = 0; number < count; number++)
				EXPECT_EQ(cache.Get(Source(number)), Bytecode(number)) << "shader " << number;
			return m_compiler.requests.size() - before;
		}

		// A run that stores shaders 0 to count - 1.
		void Populate(int count)
		{
			std::unique_ptr<ShaderCache> cache = Opened();
			ASSERT_EQ(Request(*cache, count), static_cast<size_t>(count));
		}

		FakeD3DCompiler m_compiler;
	};
} // namespace

TEST_P(D3DShaderCacheFiles, ASecondRunServesEveryStoredShaderWithoutCompiling)
{
	Populate(3);
	EXPECT_EQ(FileSize(IndexPath()), 4u + 3 * 64);
	EXPECT_EQ(ReadFile(IndexPath()).substr(0, 4), std::string("\x7A\0\0\0", 4));

	LogCapture log;
	std::unique_ptr<ShaderCache> cache = Opened();
	EXPECT_TRUE(log.contains(fmt::format("Read 3 entries from '{}'", IndexPath())));
	EXPECT_EQ(Request(*cache, 3), 0u);

	// New shaders are appended after the stored ones and served by the next run.
	EXPECT_EQ(Request(*cache, 5), 2u);
	cache.reset();
	EXPECT_EQ(FileSize(IndexPath()), 4u + 5 * 64);
	EXPECT_EQ(Request(*Opened(), 5), 0u);
}

TEST_P(D3DShaderCacheFiles, BadFilesAreReportedAndRecovered)
{
	const CacheKind& kind = GetParam();
	struct Case
	{
		const char* what;
		std::function<void(const std::string& index, const std::string& blob)> corrupt;
		std::string line;
		// Else the store is made anew and every shader compiles again.
		bool keepsWholeEntries;
	};
	const std::string index = IndexPath();
	const std::string blob = BlobPath();
	const std::string versionLine = fmt::format("Bad {} version in '{}'", kind.versionWording, index);
	const std::string corruptLine = fmt::format("Failed to read entry from '{}', corrupt file?", index);
	const std::vector<Case> cases = {
		{"version 121",
			[](const std::string& i, const std::string&) {
				std::string bytes = ReadFile(i);
				bytes[0] = 121;
				WriteFile(i, bytes);
			},
			versionLine, false},
		{"short header", [](const std::string& i, const std::string&) { Truncate(i, 2); }, versionLine, false},
		{"empty index", [](const std::string& i, const std::string&) { Truncate(i, 0); }, versionLine, false},
		{"missing blob file", [](const std::string&, const std::string& b) { std::filesystem::remove(b); },
			fmt::format("Blob file '{}' is missing", blob), false},
		{"entry past the blob end",
			[](const std::string&, const std::string& b) { Truncate(b, FileSize(b) - 1); }, corruptLine, false},
		// 0xFFFFFFF0 + 0x20 ends at 0x10 in 32 bits, inside any blob file.
		{"offset plus size wrapping 32 bits",
			[](const std::string& i, const std::string&) { WriteFile(i, ReadFile(i) + IndexEntry(0x5A, 0xFFFFFFF0u, 0x20)); },
			corruptLine, false},
		{"short trailing entry",
			[](const std::string& i, const std::string&) { WriteFile(i, ReadFile(i) + IndexEntry(0x5A, 0, 1).substr(0, 30)); },
			corruptLine, true},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::filesystem::remove(index);
		std::filesystem::remove(blob);
		Populate(3);
		c.corrupt(index, blob);

		LogCapture log;
		std::unique_ptr<ShaderCache> cache = Opened();
		ASSERT_TRUE(cache->HasFiles());
		EXPECT_TRUE(log.contains(c.line)) << log.text();
		if (c.keepsWholeEntries)
		{
			// The partial entry is cut off, so that the next one lands where the whole ones end.
			EXPECT_FALSE(log.contains("Removing existing index file"));
			EXPECT_EQ(FileSize(index), 4u + 3 * 64);
			EXPECT_EQ(Request(*cache, 3), 0u);
			EXPECT_EQ(Request(*cache, 4), 1u);
			cache.reset();
			EXPECT_EQ(Request(*Opened(), 4), 0u);
		}
		else
		{
			EXPECT_TRUE(log.contains(fmt::format("Removing existing index file '{}'", index)));
			EXPECT_EQ(ReadFile(index), std::string("\x7A\0\0\0", 4));
			EXPECT_EQ(FileSize(blob), 0u);
			EXPECT_EQ(Request(*cache, 3), 3u);
			cache.reset();
			EXPECT_EQ(Request(*Opened(), 3), 0u);
		}
	}
}

TEST_P(D3DShaderCacheFiles, ABlobThatCannotBeReadOnAHitIsCompiledAgain)
{
	// Larger than the stream's buffer, so that the read reaches the file.
	const std::string big = std::string(20000, ' ') + Source(9);
	const std::string bigBytecode = FakeD3DCompiler::BytecodeFor(big, GetParam().target);
	{
		std::unique_ptr<ShaderCache> first = Opened();
		EXPECT_EQ(Request(*first, 1), 1u);
		EXPECT_EQ(first->Get(big), bigBytecode);
	}
	std::unique_ptr<ShaderCache> cache = Opened();
	// The files change under the running cache.
	Truncate(BlobPath(), 0);

	LogCapture log;
	EXPECT_EQ(cache->Get(big), bigBytecode);
	EXPECT_EQ(m_compiler.requests.size(), 3u);
	EXPECT_EQ(log.lines(), (std::vector<std::string>{GetParam().readFailedLine}));
	// The new copy is filed: the next request reads it.
	EXPECT_EQ(cache->Get(big), bigBytecode);
	EXPECT_EQ(m_compiler.requests.size(), 3u);
}

TEST_P(D3DShaderCacheFiles, DisabledCachesTouchNoFileAndCompileEveryTime)
{
	Populate(1);
	const std::vector<std::string> before = CacheFolderNames();
	const std::string index = ReadFile(IndexPath());

	std::unique_ptr<ShaderCache> cache = Opened(false, true);
	EXPECT_FALSE(cache->HasFiles());
	EXPECT_EQ(Request(*cache, 1), 1u);
	EXPECT_EQ(Request(*cache, 1), 1u);
	EXPECT_EQ(CacheFolderNames(), before);
	EXPECT_EQ(ReadFile(IndexPath()), index);

	// Nor does it make missing ones.
	std::filesystem::remove(IndexPath());
	std::filesystem::remove(BlobPath());
	const std::vector<std::string> without = CacheFolderNames();
	std::unique_ptr<ShaderCache> second = Opened(false, true);
	EXPECT_EQ(Request(*second, 2), 2u);
	EXPECT_EQ(CacheFolderNames(), without);
}

TEST_P(D3DShaderCacheFiles, TheDebugDeviceUsesItsOwnFiles)
{
	Populate(1);
	const std::string releaseIndex = ReadFile(IndexPath());

	std::unique_ptr<ShaderCache> cache = Opened(true);
	EXPECT_EQ(Request(*cache, 1), 1u);
	EXPECT_EQ(m_compiler.requests.back().flags1, 0x400005u);
	EXPECT_TRUE(FileSystem::IsFile(CacheFile(std::string(GetParam().base) + "_debug.idx")));
	EXPECT_TRUE(FileSystem::IsFile(CacheFile(std::string(GetParam().base) + "_debug.bin")));
	EXPECT_EQ(ReadFile(IndexPath()), releaseIndex);
}

TEST_P(D3DShaderCacheFiles, ASecondInstanceOnTheSameFolderRunsWithoutFiles)
{
	std::unique_ptr<ShaderCache> first = Opened();
	EXPECT_EQ(Request(*first, 1), 1u);

	LogCapture log;
	std::unique_ptr<ShaderCache> second = Opened();
	EXPECT_FALSE(second->HasFiles());
	EXPECT_TRUE(log.contains("Failed to open shader cache index with EACCES, are you running two instances?"));
	EXPECT_EQ(Request(*second, 2), 2u);

	// Only the holder of the index wrote to it.
	EXPECT_EQ(FileSize(IndexPath()), 4u + 64);
	EXPECT_EQ(Request(*first, 2), 1u);
	first.reset();
	second.reset();
	EXPECT_EQ(Request(*Opened(), 2), 0u);
}

TEST_P(D3DShaderCacheFiles, AnIndexThatCannotBeMadeLeavesTheCacheWithoutFiles)
{
	std::filesystem::create_directory(IndexPath());

	LogCapture log;
	std::unique_ptr<ShaderCache> cache = GetParam().make();
	EXPECT_FALSE(cache->Open(false, false));
	EXPECT_TRUE(log.contains(fmt::format("Failed to open index file '{}' for writing", IndexPath())));
	EXPECT_FALSE(cache->HasFiles());
	EXPECT_EQ(Request(*cache, 2), 2u);
	EXPECT_EQ(Request(*cache, 2), 2u);
}

TEST_P(D3DShaderCacheFiles, AFailedWriteLosesTheEntryAndStopsWriting)
{
	Populate(2);
	std::unique_ptr<ShaderCache> cache = Opened();
	const uintmax_t blobSize = FileSize(BlobPath());

	// A file-size limit makes the next blob write fail part way, as a full disk would.
	struct rlimit saved = {};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
	struct rlimit limited = saved;
	limited.rlim_cur = blobSize + 4096;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

	const std::string big = std::string(100000, ' ') + Source(7);
	const std::string bigBytecode = FakeD3DCompiler::BytecodeFor(big, GetParam().target);
	LogCapture log;
	const std::string served = cache->Get(big);
	const bool stillFiled = cache->HasFiles();
	const std::vector<std::string> lines = log.lines();

	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
	std::signal(SIGXFSZ, previousHandler);

	// The shader is served all the same, and nothing more is written in this run; the stored
	// shaders are still read.
	EXPECT_EQ(served, bigBytecode);
	EXPECT_EQ(lines, (std::vector<std::string>{GetParam().writeFailedLine}));
	EXPECT_TRUE(stillFiled);
	EXPECT_EQ(Request(*cache, 4), 2u);
	EXPECT_EQ(FileSize(IndexPath()), 4u + 2 * 64);
	cache.reset();

	// The next run still has the entries written before.
	EXPECT_EQ(Request(*Opened(), 2), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stores, D3DShaderCacheFiles, testing::ValuesIn(kKinds),
	[](const testing::TestParamInfo<CacheKind>& info) { return std::string(info.param.name); });

TEST_F(D3DCacheFolders, TheFeatureLevelChoosesTheDirect3D11ShaderModel)
{
	const std::array<std::pair<D3D_FEATURE_LEVEL, const char*>, 4> levels = {{
		{D3D_FEATURE_LEVEL_10_0, "d3d_shaders_sm40"},
		{D3D_FEATURE_LEVEL_10_1, "d3d_shaders_sm41"},
		{D3D_FEATURE_LEVEL_11_0, "d3d_shaders_sm50"},
		{D3D_FEATURE_LEVEL_11_1, "d3d_shaders_sm50"},
	}};
	for (const auto& [level, base] : levels)
	{
		GSShaderCache11 cache;
		ASSERT_TRUE(cache.Open(level, false, false));
		EXPECT_EQ(cache.GetCacheBaseFileName(), base);
		EXPECT_TRUE(FileSystem::IsFile(CacheFile(std::string(base) + ".idx")));
		EXPECT_TRUE(FileSystem::IsFile(CacheFile(std::string(base) + ".bin")));
	}

	GSShaderCache11 unsupported;
	EXPECT_FALSE(unsupported.Open(D3D_FEATURE_LEVEL_12_0, false, false));
	EXPECT_FALSE(unsupported.Open(D3D_FEATURE_LEVEL_9_3, false, false));
	EXPECT_FALSE(unsupported.HasFiles());
}

TEST_F(D3DCacheFolders, ShaderModel65NamesItsFourFiles)
{
	FakeD3DCompiler compiler;
	D3D12ShaderCache cache;
	ASSERT_TRUE(cache.Open(0x65, false, false));
	EXPECT_EQ(CacheFolderNames(), (std::vector<std::string>{"d3d12_pipelines_sm65.bin", "d3d12_pipelines_sm65.idx",
									  "d3d12_shaders_sm65.bin", "d3d12_shaders_sm65.idx"}));

	// Shader model 6.5 compiles with DXC; the store does not care.
	EXPECT_EQ(BlobBytes(cache.GetShaderBlob(D3DCommon::ShaderType::Compute, "x", nullptr, "cs_main").Get()),
		FakeD3DCompiler::BytecodeFor("x", "cs_6_5"));
	EXPECT_EQ(compiler.requests.at(0).path, FakeD3DCompiler::Path::Dxc);
	// Only vertex, pixel and compute shaders are compiled.
	EXPECT_EQ(cache.GetShaderBlob(static_cast<D3DCommon::ShaderType>(3), "x", nullptr, "main").Get(), nullptr);
	EXPECT_EQ(compiler.requests.size(), 1u);

	D3D12ShaderCache debug;
	ASSERT_TRUE(debug.Open(0x62, true, false));
	EXPECT_EQ(debug.GetCacheBaseFileName("pipelines"), "d3d12_pipelines_sm51_debug");
	EXPECT_TRUE(FileSystem::IsFile(CacheFile("d3d12_shaders_sm51_debug.idx")));
}

TEST_F(D3DCacheFolders, AFailedCompileIsNotStored)
{
	FakeD3DCompiler compiler;
	compiler.result = E_FAIL;
	{
		GSShaderCache11 cache;
		ASSERT_TRUE(cache.Open(D3D_FEATURE_LEVEL_11_0, false, false));
		EXPECT_EQ(cache.GetShaderBlob(D3DCommon::ShaderType::Vertex, "bad", nullptr, "vs_main").Get(), nullptr);
		EXPECT_EQ(cache.EntryCount(), 0u);
	}
	EXPECT_EQ(FileSize(CacheFile("d3d_shaders_sm50.idx")), 4u);
	EXPECT_TRUE(FileSystem::IsFile(m_logs.file("olvix_bad_shader_1.txt")));
}
