/*
 * Looks up shader bytecode and pipeline states by digest in two on-disk stores, and on a miss
 * compiles or creates them and appends the result. A shader request goes from key to store to
 * compiler; a pipeline request goes from key to store to the creator, which receives the stored
 * driver data inside the description. Both stores take their file names from the shader model and
 * debug switch set by Open, so Open has to come before the first request. An unreadable entry is
 * replaced on its own, while driver data that is refused empties the entire pipeline store.
 */
#include "core/GS/Renderers/DX12/D3D12ShaderCache.h"

#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/DX11/GSShaderCache11.h"
#include "core/GS/Renderers/DX12/D3D12PipelineCreator.h"

#include "common/Logging.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "common/Timer.h"

#include <cstring>

// The pipeline key hashes these structures as their bytes, so their layout is part of the cache
// format.
static_assert(sizeof(D3D12_BLEND_DESC) == 328);
static_assert(sizeof(D3D12_RASTERIZER_DESC) == 44);
static_assert(sizeof(D3D12_DEPTH_STENCIL_DESC) == 52);
static_assert(sizeof(D3D12_INPUT_ELEMENT_DESC) == 32);
// This size also goes into each pipeline key's source_length, and it holds only with 8-byte
// pointers.
static_assert(sizeof(D3D12_GRAPHICS_PIPELINE_STATE_DESC) == 656);
static_assert(sizeof(DXGI_SAMPLE_DESC) == 8);
static_assert(sizeof(D3D12_GRAPHICS_PIPELINE_STATE_DESC::RTVFormats) == 32);

namespace
{
	// Hashes the raw bytes of the value, padding included. The blend and depth-stencil
	// descriptions have padding after their 8-bit masks, so a description has to be zeroed before
	// it is filled in for equal states to give equal digests.
	template <typename T>
	void FeedValue(Md5Hasher& hasher, const T& value)
	{
		static_assert(sizeof(T) <= 0xFFFFFFFFu);
		hasher.Feed(&value, static_cast<uint32_t>(sizeof(T)));
	}

	// A stage that is absent (length 0) adds nothing to the digest, and its pointer is not read.
	void FeedBytecode(Md5Hasher& hasher, const D3D12_SHADER_BYTECODE& bytecode)
	{
		if (bytecode.BytecodeLength != 0)
			hasher.Feed(bytecode.pShaderBytecode, static_cast<uint32_t>(bytecode.BytecodeLength));
	}

	void LogPipelineCreationFailure(HRESULT hr)
	{
		Logging::InfoErrorPrintf("Creating cached PSO failed: %08X", static_cast<uint32_t>(hr));
	}
} // namespace

bool D3D12ShaderCache::Open(uint32_t shaderModel, bool debug, bool disableShaderCache)
{
	m_shaderModel = shaderModel;
	m_debug = debug;
	m_disableShaderCache = disableShaderCache;
	if (disableShaderCache)
		return true;
	// The stores open in this order, and a shader store that fails leaves the pipeline store
	// unopened as well.
	return OpenStore(m_shaders, "shaders") && OpenStore(m_pipelines, "pipelines");
}

void D3D12ShaderCache::Close()
{
	m_shaders.Close();
	m_pipelines.Close();
}

std::string D3D12ShaderCache::GetCacheBaseFileName(std::string_view kind) const
{
	std::string name = "d3d12_";
	name += kind;
	name += "_";
	name += D3DCommon::ShaderModelName(m_shaderModel);
	if (m_debug)
		name += "_debug";
	return name;
}

std::string D3D12ShaderCache::GetCacheBasePath(std::string_view kind) const
{
	return Path::JoinPath(DataFolders::Cache, GetCacheBaseFileName(kind));
}

bool D3D12ShaderCache::OpenStore(D3DShaderCacheStore& store, std::string_view kind)
{
	const std::string base = GetCacheBasePath(kind);
	const std::string indexName = base + ".idx";
	const std::string blobName = base + ".bin";
	return store.ReadExisting(indexName, blobName, "file") || store.CreateNew(indexName, blobName);
}

D3DComPtr<ID3DBlob> D3D12ShaderCache::GetShaderBlob(D3DCommon::ShaderType type, std::string_view source,
	const D3D_SHADER_MACRO* macros, const char* entryPoint)
{
	if (type != D3DCommon::ShaderType::Vertex && type != D3DCommon::ShaderType::Pixel &&
		type != D3DCommon::ShaderType::Compute)
		return nullptr;

	// The key has no part for the shader model or the debug switch; the separate file names keep
	// those apart.
	const CacheIndexKey key = GSShaderCache11::GetCacheKey(type, source, macros, entryPoint);
	if (const D3DShaderCacheStore::Entry* entry = m_shaders.Find(key))
	{
		if (D3DComPtr<ID3DBlob> blob = m_shaders.ReadBlob(*entry))
			return blob;
		// The shader is still wanted: compile it again and file the new copy.
		Logging::InfoErrorPrintf("Read blob from file failed");
	}

	D3DComPtr<ID3DBlob> blob = D3DCommon::CompileShader(type, m_shaderModel, m_debug, source, macros, entryPoint);
	if (!blob)
		return nullptr;
	// Only WriteFailed is reported; whatever Append answers, the caller gets the compiled blob.
	if (m_shaders.Append(key, blob->GetBufferPointer(), blob->GetBufferSize()) == D3DShaderCacheStore::AppendResult::WriteFailed)
		Logging::InfoErrorPrintf("Failed to write shader blob to file");
	return blob;
}

// The order of the feeds is part of the cache format: adding, dropping or moving one changes the
// digests, and entries already on disk are no longer found.
D3D12ShaderCache::CacheIndexKey D3D12ShaderCache::GetPipelineCacheKey(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc)
{
	Md5Hasher hasher;
	FeedBytecode(hasher, desc.VS);
	FeedBytecode(hasher, desc.GS);
	FeedBytecode(hasher, desc.PS);
	FeedValue(hasher, desc.BlendState);
	FeedValue(hasher, desc.SampleMask);
	FeedValue(hasher, desc.RasterizerState);
	FeedValue(hasher, desc.DepthStencilState);
	// Elements are fed field by field, not as whole structures, because SemanticName is a pointer
	// and its value can differ between runs; the characters it points to are hashed instead.
	for (UINT i = 0; i < desc.InputLayout.NumElements; i++)
	{
		const D3D12_INPUT_ELEMENT_DESC& element = desc.InputLayout.pInputElementDescs[i];
		if (element.SemanticName)
			hasher.Feed(element.SemanticName, static_cast<uint32_t>(std::strlen(element.SemanticName)));
		FeedValue(hasher, element.SemanticIndex);
		FeedValue(hasher, element.Format);
		FeedValue(hasher, element.InputSlot);
		FeedValue(hasher, element.AlignedByteOffset);
		FeedValue(hasher, element.InputSlotClass);
		FeedValue(hasher, element.InstanceDataStepRate);
	}
	FeedValue(hasher, desc.IBStripCutValue);
	FeedValue(hasher, desc.PrimitiveTopologyType);
	FeedValue(hasher, desc.NumRenderTargets);
	// All eight slots are hashed, also those past NumRenderTargets, so unused slots need a
	// constant value for equal pipelines to share a key.
	FeedValue(hasher, desc.RTVFormats);
	FeedValue(hasher, desc.DSVFormat);
	FeedValue(hasher, desc.SampleDesc);
	FeedValue(hasher, desc.Flags);

	// Starts from zero, so that a field not set below is the same in every pipeline key.
	CacheIndexKey key = {};
	hasher.Finish(key.source_hash);
	// With 1000 bytes of vertex shader, 600 of pixel shader, no geometry shader and two input
	// elements this is 656 + 1000 + 600 + 2 * 32 = 2320.
	key.source_length = static_cast<uint32_t>(sizeof(desc) + desc.VS.BytecodeLength + desc.GS.BytecodeLength +
											  desc.PS.BytecodeLength + sizeof(D3D12_INPUT_ELEMENT_DESC) * desc.InputLayout.NumElements);
	key.shader_type = PipelineKeyType;
	return key;
}

D3DComPtr<ID3D12PipelineState> D3D12ShaderCache::GetPipelineState(D3D12PipelineCreator& creator,
	const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc)
{
	const CacheIndexKey key = GetPipelineCacheKey(desc);
	if (const D3DShaderCacheStore::Entry* entry = m_pipelines.Find(key))
	{
		const D3DComPtr<ID3DBlob> data = m_pipelines.ReadBlob(*entry);
		if (!data)
		{
			// The pipeline is still wanted: create it without the driver's data and file it anew.
			Logging::InfoErrorPrintf("Read blob from file failed");
			// One unreadable blob does not condemn the others, so the store is kept here, unlike
			// after a refusal by the driver below.
			return CreatePipeline(creator, desc, key);
		}

		// The copy points into data, which has to live until the creation call returns. The
		// caller's desc stays as it was for the plain creation at the end.
		D3D12_GRAPHICS_PIPELINE_STATE_DESC cachedDesc = desc;
		cachedDesc.CachedPSO.pCachedBlob = data->GetBufferPointer();
		cachedDesc.CachedPSO.CachedBlobSizeInBytes = data->GetBufferSize();
		D3DComPtr<ID3D12PipelineState> pipeline;
		const HRESULT hr = creator.CreateGraphicsPipelineState(cachedDesc, &pipeline);
		if (SUCCEEDED(hr) && pipeline)
			return pipeline;

		// The driver no longer takes its own data (an update, most likely): none of the store's
		// entries will be of use.
		Logging::InfoWarningPrintf("Creating cached PSO failed: %08X. Invalidating cache.", static_cast<uint32_t>(hr));
		// Control then falls through to the plain creation, which files its data in the emptied
		// store.
		InvalidatePipelineCache();
	}
	return CreatePipeline(creator, desc, key);
}

D3DComPtr<ID3D12PipelineState> D3D12ShaderCache::CreatePipeline(D3D12PipelineCreator& creator,
	const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, const CacheIndexKey& key)
{
	Stopwatch stopwatch;
	D3DComPtr<ID3D12PipelineState> pipeline;
	const HRESULT hr = creator.CreateGraphicsPipelineState(desc, &pipeline);
	// Taken before the result is checked, so failed creations are timed too; pipelines made from
	// stored data are not.
	RecordShaderCompileTime(stopwatch);
	if (FAILED(hr) || !pipeline)
	{
		LogPipelineCreationFailure(hr);
		return nullptr;
	}
	AddPipelineToStore(pipeline.Get(), key);
	return pipeline;
}

void D3D12ShaderCache::AddPipelineToStore(ID3D12PipelineState* pipeline, const CacheIndexKey& key)
{
	// Without files there is nowhere to put the data, so the driver is not asked for it.
	if (!m_pipelines.HasFiles())
		return;

	D3DComPtr<ID3DBlob> data;
	const HRESULT hr = pipeline->GetCachedBlob(data.Put());
	if (FAILED(hr) || !data)
	{
		Logging::InfoWarningPrintf("Failed to get cached PSO data: %08X", static_cast<uint32_t>(hr));
		// The pipeline itself works without its cached data, so CreatePipeline still returns it.
		return;
	}
	if (m_pipelines.Append(key, data->GetBufferPointer(), data->GetBufferSize()) ==
		D3DShaderCacheStore::AppendResult::WriteFailed)
		Logging::InfoErrorPrintf("Failed to write pipeline blob to file");
}

void D3D12ShaderCache::InvalidatePipelineCache()
{
	// Close alone keeps the entries already read, and the refused data would then be found again;
	// Clear forgets them.
	m_pipelines.Clear();
	m_pipelines.Close();
	if (m_disableShaderCache)
		return;
	const std::string base = GetCacheBasePath("pipelines");
	// The result is not checked: without files AddPipelineToStore just stores nothing.
	m_pipelines.CreateNew(base + ".idx", base + ".bin");
}
