#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DCommon.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"
#include "core/GS/Renderers/DX11/D3DShaderCacheStore.h"

#include <cstdint>
#include <string>
#include <string_view>

// The compiled HLSL shaders of the Direct3D 11 device, kept on disk so that each distinct shader
// is compiled once per machine. A shader is found by the digests of its source, macros and entry
// point with its source length and type; a miss compiles it and appends it to the cache files
// "d3d_shaders_<model>[_debug].idx" and ".bin" in the cache folder. Used on the GS thread.
//
// The cache never fails a request because of its files: files that are missing, foreign or
// corrupt are made anew, a failed write only loses the entry, and a cache without files compiles
// every time.
class GSShaderCache11
{
public:
	using CacheIndexKey = D3DShaderCacheStore::Key;
	using CacheIndexData = D3DShaderCacheStore::Entry;

	GSShaderCache11() = default;
	GSShaderCache11(const GSShaderCache11&) = delete;
	GSShaderCache11& operator=(const GSShaderCache11&) = delete;

	// Shader model 4.0, 4.1 or 5.0 from the feature level (false for any other level) and the
	// cache files, unless disableShaderCache (the "DisableShaderCache" option) keeps it without.
	bool Open(D3D_FEATURE_LEVEL featureLevel, bool debug, bool disableShaderCache);
	void Close();

	// The bytecode of a vertex (type 0) or pixel (type 1) shader, from the cache or compiled;
	// null when it does not compile. macros end with a null pair and may be null.
	D3DComPtr<ID3DBlob> GetShaderBlob(D3DCommon::ShaderType type, std::string_view source,
		const D3D_SHADER_MACRO* macros, const char* entryPoint);

	// The key both Direct3D caches file a shader under. The macro digest runs over every name
	// then its definition, without separators; no macros give 16 zero bytes.
	static CacheIndexKey GetCacheKey(D3DCommon::ShaderType type, std::string_view source, const D3D_SHADER_MACRO* macros,
		const char* entryPoint);

	uint32_t ShaderModel() const { return m_shaderModel; }
	bool IsDebug() const { return m_debug; }
	bool HasFiles() const { return m_store.HasFiles(); }
	size_t EntryCount() const { return m_store.EntryCount(); }

	// "d3d_shaders_" with the shader model's name, and "_debug" for the debug device.
	std::string GetCacheBaseFileName() const;

private:
	bool ReadExisting(const std::string& indexName, const std::string& blobName);
	D3DComPtr<ID3DBlob> CompileAndAddShaderBlob(const CacheIndexKey& key, D3DCommon::ShaderType type,
		std::string_view source, const D3D_SHADER_MACRO* macros, const char* entryPoint);

	D3DShaderCacheStore m_store;
	uint32_t m_shaderModel = D3DCommon::ShaderModel5_0;
	bool m_debug = false;
};
