/*
 * Looks up compiled Direct3D 11 shaders by digest key and compiles those the store cannot supply.
 * Open fixes the shader model and debug flag before it builds the file names, since both are part
 * of the name and not of the key. A request then goes from GetCacheKey to the store, and a miss or
 * an unreadable entry ends in CompileAndAddShaderBlob.
 */
#include "core/GS/Renderers/DX11/GSShaderCache11.h"

#include "core/Config/DataFolders.h"

#include "common/Logging.h"
#include "common/MD5Digest.h"
#include "common/Path.h"

#include <cstring>

namespace
{
	D3DShaderCacheStore::Digest DigestOf(std::string_view text)
	{
		Md5Hasher hasher;
		hasher.Feed(text.data(), static_cast<uint32_t>(text.size()));
		D3DShaderCacheStore::Digest digest;
		hasher.Finish(digest);
		return digest;
	}
} // namespace

bool GSShaderCache11::Open(D3D_FEATURE_LEVEL featureLevel, bool debug, bool disableShaderCache)
{
	switch (featureLevel)
	{
		case D3D_FEATURE_LEVEL_10_0:
			m_shaderModel = D3DCommon::ShaderModel4_0;
			break;
		case D3D_FEATURE_LEVEL_10_1:
			m_shaderModel = D3DCommon::ShaderModel4_1;
			break;
		case D3D_FEATURE_LEVEL_11_0:
		case D3D_FEATURE_LEVEL_11_1:
			m_shaderModel = D3DCommon::ShaderModel5_0;
			break;
		default:
			return false;
	}
	m_debug = debug;

	// Without files the open still succeeds; the model and debug flag set above are all that
	// compiling needs.
	if (disableShaderCache)
		return true;

	const std::string base = Path::JoinPath(DataFolders::Cache, GetCacheBaseFileName());
	const std::string indexName = base + ".idx";
	const std::string blobName = base + ".bin";
	return ReadExisting(indexName, blobName) || m_store.CreateNew(indexName, blobName);
}

void GSShaderCache11::Close()
{
	m_store.Close();
}

std::string GSShaderCache11::GetCacheBaseFileName() const
{
	// Bytecode for another shader model or debug setting lands in separate files, so the key need
	// not tell them apart.
	std::string name = "d3d_shaders_";
	name += D3DCommon::ShaderModelName(m_shaderModel);
	if (m_debug)
		name += "_debug";
	return name;
}

bool GSShaderCache11::ReadExisting(const std::string& indexName, const std::string& blobName)
{
	return m_store.ReadExisting(indexName, blobName, "file/data");
}

GSShaderCache11::CacheIndexKey GSShaderCache11::GetCacheKey(D3DCommon::ShaderType type, std::string_view source,
	const D3D_SHADER_MACRO* macros, const char* entryPoint)
{
	CacheIndexKey key = {};
	key.source_hash = DigestOf(source);
	key.source_length = static_cast<uint32_t>(source.size());
	key.shader_type = static_cast<uint32_t>(type);

	// A null macros leaves this digest zero, while a list holding only the null pair gets the
	// digest of empty input, so the two give different keys. Order counts as well: A=1, B=2 feeds
	// "A1B2".
	if (macros)
	{
		Md5Hasher hasher;
		for (const D3D_SHADER_MACRO* macro = macros; macro->Name; macro++)
		{
			hasher.Feed(macro->Name, static_cast<uint32_t>(std::strlen(macro->Name)));
			if (macro->Definition)
				hasher.Feed(macro->Definition, static_cast<uint32_t>(std::strlen(macro->Definition)));
		}
		hasher.Finish(key.macro_hash);
	}

	// A null entry point shares the digest of an empty name.
	key.entry_point_hash = DigestOf(entryPoint ? std::string_view(entryPoint) : std::string_view());
	return key;
}

D3DComPtr<ID3DBlob> GSShaderCache11::GetShaderBlob(D3DCommon::ShaderType type, std::string_view source,
	const D3D_SHADER_MACRO* macros, const char* entryPoint)
{
	const CacheIndexKey key = GetCacheKey(type, source, macros, entryPoint);
	if (const CacheIndexData* entry = m_store.Find(key))
	{
		if (D3DComPtr<ID3DBlob> blob = m_store.ReadBlob(*entry))
			return blob;
		// The shader is still wanted: compile it again and file the new copy.
		Logging::InfoErrorPrintf("(GSShaderCache11::GetShaderBlob): Read blob from file failed");
	}
	return CompileAndAddShaderBlob(key, type, source, macros, entryPoint);
}

D3DComPtr<ID3DBlob> GSShaderCache11::CompileAndAddShaderBlob(const CacheIndexKey& key, D3DCommon::ShaderType type,
	std::string_view source, const D3D_SHADER_MACRO* macros, const char* entryPoint)
{
	D3DComPtr<ID3DBlob> blob = D3DCommon::CompileShader(type, m_shaderModel, m_debug, source, macros, entryPoint);
	// A failed compile is not stored, so the next request for the same shader compiles it again.
	if (!blob)
		return nullptr;

	if (m_store.Append(key, blob->GetBufferPointer(), blob->GetBufferSize()) == D3DShaderCacheStore::AppendResult::WriteFailed)
		Logging::InfoErrorPrintf("(GSShaderCache11::CompileAndAddShaderBlob) Failed to write shader blob to file");
	return blob;
}
