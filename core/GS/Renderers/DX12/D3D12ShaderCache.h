#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DCommon.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"
#include "core/GS/Renderers/DX11/D3DShaderCacheStore.h"

#include <cstdint>
#include <string>
#include <string_view>

class D3D12PipelineCreator;

// The Direct3D 12 device's compiled shaders and the driver's cached pipeline states, kept on disk
// between runs in two stores of the Direct3D shader cache format: "d3d12_shaders_<model>[_debug]"
// and "d3d12_pipelines_<model>[_debug]", each an ".idx" and a ".bin" in the cache folder. A
// change of shader model or of the debug switch starts separate files. Used on the GS thread.
//
// The cache never fails a request because of its files: files that are missing, foreign or
// corrupt are made anew, a failed write only loses the entry, a store without files compiles or
// creates every time, and pipeline data the driver no longer accepts is replaced.
class D3D12ShaderCache
{
public:
	using CacheIndexKey = D3DShaderCacheStore::Key;

	// The key's shader type of a pipeline entry.
	static constexpr uint32_t PipelineKeyType = 3;

	D3D12ShaderCache() = default;
	D3D12ShaderCache(const D3D12ShaderCache&) = delete;
	D3D12ShaderCache& operator=(const D3D12ShaderCache&) = delete;

	// Opens both stores; disableShaderCache (the "DisableShaderCache" option) keeps the cache
	// without files. False only when a store can neither be read nor made.
	bool Open(uint32_t shaderModel, bool debug, bool disableShaderCache);
	// Closes the four files; what was read stays known.
	void Close();

	// The bytecode of a vertex, pixel or compute shader, from the cache or compiled; null when it
	// does not compile or the type is none of these.
	D3DComPtr<ID3DBlob> GetShaderBlob(D3DCommon::ShaderType type, std::string_view source,
		const D3D_SHADER_MACRO* macros, const char* entryPoint);

	// The pipeline of a description, created with the driver's cached data when the cache holds
	// some; null when the device cannot create it.
	D3DComPtr<ID3D12PipelineState> GetPipelineState(D3D12PipelineCreator& creator,
		const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);

	// The digest of the bytecode, fixed-function state, input layout and target formats of a
	// description, with its length; the root signature, hull and domain shaders, stream output,
	// node mask and cached data are left out.
	static CacheIndexKey GetPipelineCacheKey(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);

	uint32_t ShaderModel() const { return m_shaderModel; }
	bool IsDebug() const { return m_debug; }
	bool HasShaderFiles() const { return m_shaders.HasFiles(); }
	bool HasPipelineFiles() const { return m_pipelines.HasFiles(); }

	// The cache file name of a store kind ("shaders" or "pipelines") without its extension.
	std::string GetCacheBaseFileName(std::string_view kind) const;

private:
	// The file name in the cache folder, without extension.
	std::string GetCacheBasePath(std::string_view kind) const;
	// Reads the store's existing pair, else makes a new one.
	bool OpenStore(D3DShaderCacheStore& store, std::string_view kind);
	void InvalidatePipelineCache();
	D3DComPtr<ID3D12PipelineState> CreatePipeline(D3D12PipelineCreator& creator,
		const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, const CacheIndexKey& key);
	void AddPipelineToStore(ID3D12PipelineState* pipeline, const CacheIndexKey& key);

	D3DShaderCacheStore m_shaders;
	D3DShaderCacheStore m_pipelines;
	uint32_t m_shaderModel = D3DCommon::ShaderModel5_1;
	bool m_debug = false;
	bool m_disableShaderCache = false;
};
