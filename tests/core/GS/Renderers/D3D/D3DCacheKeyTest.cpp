// The keys of the Direct3D caches, the macro lists they hash and the blobs they hand out.

#include "core/GS/Renderers/DX11/D3DBlob.h"
#include "core/GS/Renderers/DX11/GSShaderCache11.h"
#include "core/GS/Renderers/DX11/ShaderMacroList.h"
#include "core/GS/Renderers/DX12/D3D12ShaderCache.h"

#include "common/MD5Digest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

using ShaderType = D3DCommon::ShaderType;
using Key = GSShaderCache11::CacheIndexKey;

namespace
{
	// Pins down how the two Direct3D caches tell their entries apart. The shader tests call
	// GSShaderCache11::GetCacheKey and compare digests, length and type with known values. The
	// pipeline tests start from Description(), rebuild the hashed bytes by hand with Append and
	// compare their Md5 with what D3D12ShaderCache returns. Both caches hand out the same key
	// type, so one alias serves them, and the tests share constant data only.
	std::string Hex(const D3DShaderCacheStore::Digest& digest)
	{
		static const char digits[] = "0123456789abcdef";
		std::string text;
		for (const uint8_t byte : digest)
		{
			text += digits[byte >> 4];
			text += digits[byte & 15];
		}
		return text;
	}

	D3DShaderCacheStore::Digest Md5(const std::string& bytes)
	{
		Md5Hasher hasher;
		hasher.Feed(bytes.data(), static_cast<uint32_t>(bytes.size()));
		D3DShaderCacheStore::Digest digest;
		hasher.Finish(digest);
		return digest;
	}

	constexpr const char* kPixelShaderText = "float4 ps_main() : SV_Target { return 1; }";
} // namespace

TEST(D3DShaderCacheKey, DigestsLengthAndTypeMakeTheKey)
{
	const Key key = GSShaderCache11::GetCacheKey(ShaderType::Pixel, kPixelShaderText, nullptr, "main");
	// Digests as any MD5 gives them.
	EXPECT_EQ(Hex(key.source_hash), "13cd0f811a2cf31fb99c16472845e4cd");
	EXPECT_EQ(Hex(key.entry_point_hash), "fad58de7366495db4650cfefac2fcd61");
	// No macro list: 16 zero bytes, unlike an empty one.
	EXPECT_EQ(Hex(key.macro_hash), std::string(32, '0'));
	// A list holding just its terminator hashes zero bytes, and the digest below is the MD5 of no
	// input. Null and empty lists therefore give different keys for the same shader.
	const D3D_SHADER_MACRO none[] = {{nullptr, nullptr}};
	EXPECT_EQ(Hex(GSShaderCache11::GetCacheKey(ShaderType::Pixel, kPixelShaderText, none, "main").macro_hash),
		"d41d8cd98f00b204e9800998ecf8427e");
	EXPECT_EQ(key.source_length, std::strlen(kPixelShaderText));
	EXPECT_EQ(key.shader_type, 1u);

	// The type is part of the key: the same source as a vertex shader is another entry.
	const Key vertex = GSShaderCache11::GetCacheKey(ShaderType::Vertex, kPixelShaderText, nullptr, "main");
	EXPECT_EQ(vertex.shader_type, 0u);
	EXPECT_FALSE(vertex == key);
	// Unequal keys may share a hash in general; these two differ only in shader_type, so unequal
	// hashes show that KeyHash takes the type in.
	EXPECT_FALSE(D3DShaderCacheStore::KeyHash()(vertex) == D3DShaderCacheStore::KeyHash()(key));
	EXPECT_FALSE(GSShaderCache11::GetCacheKey(ShaderType::Pixel, kPixelShaderText, nullptr, "main2") == key);
	EXPECT_TRUE(GSShaderCache11::GetCacheKey(ShaderType::Pixel, kPixelShaderText, nullptr, "main") == key);
}

TEST(D3DShaderCacheKey, MacroListsThatConcatenateEquallyShareADigest)
{
	// Names then definitions, without separators: both read "AB1C2".
	const D3D_SHADER_MACRO first[] = {{"AB", "1"}, {"C", "2"}, {nullptr, nullptr}};
	const D3D_SHADER_MACRO second[] = {{"A", "B1C"}, {"2", ""}, {nullptr, nullptr}};
	const D3D_SHADER_MACRO other[] = {{"AB", "1"}, {"C", "3"}, {nullptr, nullptr}};
	const Key a = GSShaderCache11::GetCacheKey(ShaderType::Pixel, kPixelShaderText, first, "main");
	EXPECT_EQ(Hex(a.macro_hash), "85ce4d9835adfcea12cf3920bb438bc4");
	EXPECT_EQ(GSShaderCache11::GetCacheKey(ShaderType::Pixel, kPixelShaderText, second, "main").macro_hash, a.macro_hash);
	EXPECT_NE(GSShaderCache11::GetCacheKey(ShaderType::Pixel, kPixelShaderText, other, "main").macro_hash, a.macro_hash);

	// AddMacro turns the numbers into text, so the built list hashes the same five characters as
	// the literal one above.
	ShaderMacroList list;
	list.AddMacro("AB", 1);
	list.AddMacro("C", 2);
	EXPECT_EQ(GSShaderCache11::GetCacheKey(ShaderType::Pixel, kPixelShaderText, list.GetPtr(), "main").macro_hash, a.macro_hash);
}

TEST(ShaderMacroList, MacrosKeepTheirOrderAndDecimalValues)
{
	ShaderMacroList list;
	// An empty list still yields an array with a terminator rather than a null pointer, so in a
	// key it counts as an empty macro list, not as an absent one.
	EXPECT_EQ(list.GetPtr()[0].Name, nullptr);

	list.AddMacro("PS_ATST", 4);
	list.AddMacro("PS_AREF", -17);
	list.AddMacro("PS_MAX", 2147483647);
	const D3D_SHADER_MACRO* macros = list.GetPtr();
	const std::array<std::pair<const char*, const char*>, 3> expected = {{
		{"PS_ATST", "4"},
		{"PS_AREF", "-17"},
		{"PS_MAX", "2147483647"},
	}};
	for (size_t i = 0; i < expected.size(); i++)
	{
		EXPECT_STREQ(macros[i].Name, expected[i].first);
		EXPECT_STREQ(macros[i].Definition, expected[i].second);
	}
	// The terminator sits right behind the last macro, at index 3 for three macros; readers of the
	// array find its end by it.
	EXPECT_EQ(macros[3].Name, nullptr);
	EXPECT_EQ(macros[3].Definition, nullptr);

	// Rebuilt on request: a later macro shows in the next array.
	list.AddMacro("VS_FST", 0);
	EXPECT_STREQ(list.GetPtr()[3].Name, "VS_FST");
	EXPECT_EQ(list.GetPtr()[4].Name, nullptr);
}

TEST(D3DBlob, HoldsZeroedBytesAndAnswersForItsInterfaces)
{
	D3DComPtr<ID3DBlob> blob;
	ASSERT_EQ(D3DCreateBlob(24, blob.Put()), S_OK);
	ASSERT_EQ(blob->GetBufferSize(), 24u);
	EXPECT_EQ(std::string(static_cast<const char*>(blob->GetBufferPointer()), 24), std::string(24, '\0'));

	void* unknown = nullptr;
	EXPECT_EQ(blob->QueryInterface(D3DInterfaceId<IUnknown>(), &unknown), S_OK);
	EXPECT_EQ(unknown, blob.Get());
	// A successful QueryInterface adds a reference under the COM rules; it is given back here
	// while blob keeps its own.
	static_cast<IUnknown*>(unknown)->Release();
	// Starts out non-null so that the check below proves the failing call writes null itself.
	void* pipeline = reinterpret_cast<void*>(1);
	EXPECT_EQ(blob->QueryInterface(D3DInterfaceId<ID3D12PipelineState>(), &pipeline), E_NOINTERFACE);
	EXPECT_EQ(pipeline, nullptr);

	D3DComPtr<ID3DBlob> empty;
	ASSERT_EQ(D3DCreateBlob(0, empty.Put()), S_OK);
	EXPECT_EQ(empty->GetBufferSize(), 0u);
	EXPECT_NE(empty->GetBufferPointer(), nullptr);
	EXPECT_EQ(D3DCreateBlob(1, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Pipeline key

namespace
{
	const D3D12_INPUT_ELEMENT_DESC kElements[] = {
		{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
		{"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 8, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 3},
	};
	const char kVS[] = "vertex-bytecode";
	const char kGS[] = "geometry";
	const char kPS[] = "pixel-bytecode!";

	D3D12_GRAPHICS_PIPELINE_STATE_DESC Description()
	{
		D3D12_GRAPHICS_PIPELINE_STATE_DESC desc;
		// memset also clears the padding, which is hashed with the rest: RenderTargetWriteMask is
		// one byte followed by three unused ones in each render target. Stray values there would
		// make equal descriptions hash differently.
		std::memset(&desc, 0, sizeof(desc));
		desc.VS = {kVS, sizeof(kVS) - 1};
		desc.GS = {kGS, sizeof(kGS) - 1};
		desc.PS = {kPS, sizeof(kPS) - 1};
		desc.BlendState.RenderTarget[0].BlendEnable = TRUE;
		desc.BlendState.RenderTarget[0].SrcBlend = D3D12_BLEND_SRC_ALPHA;
		desc.BlendState.RenderTarget[0].RenderTargetWriteMask = 0xF;
		desc.SampleMask = 0xFFFFFFFF;
		desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
		desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
		desc.DepthStencilState.DepthEnable = TRUE;
		desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_GREATER_EQUAL;
		desc.DepthStencilState.StencilReadMask = 0xFF;
		desc.InputLayout = {kElements, 2};
		desc.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF;
		desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
		desc.NumRenderTargets = 1;
		desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
		desc.DSVFormat = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
		desc.SampleDesc = {1, 0};
		return desc;
	}

	// Adds the raw bytes of one field. The size is passed as a plain number so that a structure of
	// another size fails here instead of quietly changing the expected bytes. T is deduced as the
	// array type for RTVFormats, which keeps its full 32 bytes. A failed ASSERT leaves only this
	// function, not the test.
	template <typename T>
	void Append(std::string& bytes, const T& value, size_t size)
	{
		ASSERT_EQ(sizeof(T), size);
		bytes.append(reinterpret_cast<const char*>(&value), size);
	}
} // namespace

TEST(D3D12PipelineKey, HashesTheFieldsInOrder)
{
	const D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = Description();

	// The hashed bytes, field by field with the sizes of the cache format.
	std::string bytes = std::string(kVS) + kGS + kPS;
	Append(bytes, desc.BlendState, 328);
	Append(bytes, desc.SampleMask, 4);
	Append(bytes, desc.RasterizerState, 44);
	Append(bytes, desc.DepthStencilState, 52);
	// Elements go in as a name and six numbers, not as raw structures, since those hold a pointer
	// that can differ from run to run. The name has no terminator: POSITION gives 8 + 24 = 32
	// bytes, COLOR 5 + 24 = 29.
	for (const D3D12_INPUT_ELEMENT_DESC& element : kElements)
	{
		bytes += element.SemanticName;
		Append(bytes, element.SemanticIndex, 4);
		Append(bytes, element.Format, 4);
		Append(bytes, element.InputSlot, 4);
		Append(bytes, element.AlignedByteOffset, 4);
		Append(bytes, element.InputSlotClass, 4);
		Append(bytes, element.InstanceDataStepRate, 4);
	}
	Append(bytes, desc.IBStripCutValue, 4);
	Append(bytes, desc.PrimitiveTopologyType, 4);
	Append(bytes, desc.NumRenderTargets, 4);
	Append(bytes, desc.RTVFormats, 32);
	Append(bytes, desc.DSVFormat, 4);
	Append(bytes, desc.SampleDesc, 8);
	Append(bytes, desc.Flags, 4);

	const Key key = D3D12ShaderCache::GetPipelineCacheKey(desc);
	EXPECT_EQ(key.source_hash, Md5(bytes));
	// A pipeline has neither macros nor an entry point, so both digests stay zero.
	EXPECT_EQ(key.macro_hash, D3DShaderCacheStore::Digest{});
	EXPECT_EQ(key.entry_point_hash, D3DShaderCacheStore::Digest{});
	// Not the number of hashed bytes (587 here) but a sum of sizes: the 656-byte structure, the
	// bytecode of the three stages and 32 bytes for each input element, 758 in all.
	EXPECT_EQ(key.source_length, 656u + 15 + 8 + 15 + 2 * 32);
	// Vertex and pixel shaders use 0 and 1, so a pipeline key cannot equal one of theirs.
	EXPECT_EQ(key.shader_type, 3u);
	EXPECT_EQ(sizeof(D3D12_GRAPHICS_PIPELINE_STATE_DESC), 656u);

	// A shader stage without bytecode adds nothing.
	D3D12_GRAPHICS_PIPELINE_STATE_DESC noGeometry = desc;
	noGeometry.GS = {nullptr, 0};
	// The substr drops the three bytecodes, 15 + 8 + 15 = 38 bytes, and the vertex and pixel ones
	// are put back in front; the remaining bytes must be unchanged.
	EXPECT_EQ(D3D12ShaderCache::GetPipelineCacheKey(noGeometry).source_hash,
		Md5(std::string(kVS) + kPS + bytes.substr(sizeof(kVS) - 1 + sizeof(kGS) - 1 + sizeof(kPS) - 1)));
	EXPECT_EQ(D3D12ShaderCache::GetPipelineCacheKey(noGeometry).source_length, 656u + 15 + 15 + 2 * 32);
}

TEST(D3D12PipelineKey, OnlyTheHashedFieldsTellDescriptionsApart)
{
	using Change = std::function<void(D3D12_GRAPHICS_PIPELINE_STATE_DESC&)>;
	// Same length as kVS with another last character, so source_length stays equal and the digest
	// has to tell them apart. The arrays here are static because the lambdas below use them
	// without a capture.
	static const char otherVS[] = "vertex-bytecodf";
	static const D3D12_INPUT_ELEMENT_DESC renamed[] = {
		{"POSITIOM", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
		kElements[1],
	};
	static const D3D12_INPUT_ELEMENT_DESC otherRate[] = {
		kElements[0],
		{"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 8, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 4},
	};
	static const D3D12_SO_DECLARATION_ENTRY streamOutput = {0, "SV_Position", 0, 0, 4, 0};
	static const char cached[] = "cached-pso";

	// Each row changes one hashed field and must give another key. RenderTarget[7] and
	// RTVFormats[7] lie beyond the single target in use and count all the same. IBStripCutValue
	// and NumRenderTargets have no row here; HashesTheFieldsInOrder covers them.
	const std::array<std::pair<const char*, Change>, 15> keyed = {{
		{"vertex bytecode", [](auto& d) { d.VS.pShaderBytecode = otherVS; }},
		{"geometry length", [](auto& d) { d.GS.BytecodeLength--; }},
		{"pixel bytecode", [](auto& d) { d.PS.BytecodeLength = 0; }},
		{"blend state", [](auto& d) { d.BlendState.RenderTarget[7].RenderTargetWriteMask = 1; }},
		{"sample mask", [](auto& d) { d.SampleMask = 1; }},
		{"rasterizer state", [](auto& d) { d.RasterizerState.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_ON; }},
		{"depth-stencil state", [](auto& d) { d.DepthStencilState.BackFace.StencilFunc = D3D12_COMPARISON_FUNC_NEVER; }},
		{"semantic name", [](auto& d) { d.InputLayout.pInputElementDescs = renamed; }},
		{"element count", [](auto& d) { d.InputLayout.NumElements = 1; }},
		{"step rate", [](auto& d) { d.InputLayout.pInputElementDescs = otherRate; }},
		{"primitive topology", [](auto& d) { d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE; }},
		{"last target format", [](auto& d) { d.RTVFormats[7] = DXGI_FORMAT_R16_UINT; }},
		{"depth format", [](auto& d) { d.DSVFormat = DXGI_FORMAT_D16_UNORM; }},
		{"sample quality", [](auto& d) { d.SampleDesc.Quality = 1; }},
		{"flags", [](auto& d) { d.Flags = D3D12_PIPELINE_STATE_FLAG_DEBUG; }},
	}};
	// Descriptions that differ only in these fields get the same key. The root signature is a
	// made-up address, so the key must be made without following it; the 16 bytes of hull or
	// domain bytecode would show in source_length if those stages were counted.
	const std::array<std::pair<const char*, Change>, 6> unkeyed = {{
		{"root signature", [](auto& d) { d.pRootSignature = reinterpret_cast<ID3D12RootSignature*>(0x1000); }},
		{"hull shader", [](auto& d) { d.HS = {otherVS, sizeof(otherVS)}; }},
		{"domain shader", [](auto& d) { d.DS = {otherVS, sizeof(otherVS)}; }},
		{"stream output", [](auto& d) { d.StreamOutput = {&streamOutput, 1, nullptr, 0, 0}; }},
		{"node mask", [](auto& d) { d.NodeMask = 2; }},
		{"cached data", [](auto& d) { d.CachedPSO = {cached, sizeof(cached)}; }},
	}};

	const Key base = D3D12ShaderCache::GetPipelineCacheKey(Description());
	for (const auto& [what, change] : keyed)
	{
		// A fresh description for each row keeps the changes from piling up; a leftover change
		// would hide a field that has no effect.
		D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = Description();
		change(desc);
		EXPECT_FALSE(D3D12ShaderCache::GetPipelineCacheKey(desc) == base) << what;
	}
	for (const auto& [what, change] : unkeyed)
	{
		D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = Description();
		change(desc);
		EXPECT_TRUE(D3D12ShaderCache::GetPipelineCacheKey(desc) == base) << what;
	}
}
