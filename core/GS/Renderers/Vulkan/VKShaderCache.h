#pragma once

#include "core/GS/Renderers/Common/ShaderCacheFiles.h"
#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class GSDeviceVK;

// Turns the Vulkan device's GLSL into SPIR-V and shader modules, and keeps two things on disk
// between runs in the cache folder: the SPIR-V of every shader compiled ("vulkan_shaders.idx"
// and ".bin", "_debug" before the extension with the debug device) and the driver's pipeline
// cache ("vulkan_pipelines.bin"). The files never fail a request: a missing, foreign or corrupt
// file is recreated, a failed write loses only its entry, and without files every shader is
// compiled. "DisableShaderCache" keeps both caches in memory only.
//
// One instance exists per process while a Vulkan device does: the device creates it after its
// logical device and destroys it at teardown, which writes the driver cache back. Used on the
// thread that owns the device.
class VKShaderCache
{
public:
	// The shaderc kinds the device compiles.
	enum class ShaderKind : uint32_t
	{
		Vertex = 0,
		Fragment = 1,
		Compute = 2,
	};

	// The 32 bytes a Vulkan pipeline cache starts with; the shader index carries the same after its
	// version word, so that both are dropped when the GPU or driver changes.
	struct PipelineCacheHeader
	{
		uint32_t header_length;
		uint32_t header_version;
		uint32_t vendor_id;
		uint32_t device_id;
		std::array<uint8_t, VK_UUID_SIZE> uuid;
	};

	// The first field of a header that does not match the device, in the order they are checked.
	enum class HeaderCheck : uint8_t
	{
		Match,
		InvalidLength,
		InvalidVersion,
		VendorID,
		DeviceID,
		UUID,
	};

	// What identifies a shader: the MD5 of its source, the source length and the kind.
	struct CacheIndexKey
	{
		std::array<uint8_t, 16> source_hash;
		uint32_t source_length;
		uint32_t shader_kind;

		bool operator==(const CacheIndexKey& other) const = default;
	};
	struct CacheIndexData
	{
		uint32_t file_offset;
		uint32_t size_in_words;
	};
	struct CacheIndexKeyHash
	{
		size_t operator()(const CacheIndexKey& key) const;
	};
	using CacheIndex = std::unordered_map<CacheIndexKey, CacheIndexData, CacheIndexKeyHash>;

	static constexpr uint32_t HeaderSize = sizeof(PipelineCacheHeader);
	// The version word, then the header.
	static constexpr uint32_t IndexPreambleSize = sizeof(uint32_t) + HeaderSize;
	static constexpr uint32_t IndexEntrySize = sizeof(CacheIndexKey) + sizeof(CacheIndexData);
	static constexpr uint32_t SpirvMagic = 0x07230203;
	// A SPIR-V module is at least its five header words.
	static constexpr uint32_t MinSpirvWords = 5;

	// ------------------------------------------------------------------------------------------
	// The index file, read without touching any file: a pure function of its bytes.

	enum class PreambleCheck : uint8_t
	{
		Good,
		BadVersion,
		MismatchedHeader,
	};
	struct Preamble
	{
		PreambleCheck result;
		HeaderCheck header; // why the header did not match
	};
	static Preamble CheckIndexPreamble(std::span<const uint8_t> file, const VkPhysicalDeviceProperties& device);

	struct ParsedEntries
	{
		// Every entry whole and inside the blob.
		bool complete;
		size_t accepted;
	};
	// Reads the entries after the preamble into index, in order (a key already present keeps its
	// first position); stops at an entry that reaches past blobSize. A file that ends inside an
	// entry, or stops early, is not complete.
	static ParsedEntries ParseIndexEntries(std::span<const uint8_t> file, uint64_t blobSize, CacheIndex& index);

	static HeaderCheck CheckPipelineCacheHeader(const PipelineCacheHeader& header, const VkPhysicalDeviceProperties& device);
	// The same, logging the field that does not match.
	static bool ValidatePipelineCacheHeader(const PipelineCacheHeader& header, const VkPhysicalDeviceProperties& device);
	static PipelineCacheHeader HeaderFor(const VkPhysicalDeviceProperties& device);

	// ------------------------------------------------------------------------------------------
	// The process-wide instance.

	// Replaces the instance with a new one for the device, with its files opened.
	static void Create(GSDeviceVK& device);
	static void Destroy();
	static VKShaderCache* Instance();

	~VKShaderCache();
	VKShaderCache(const VKShaderCache&) = delete;
	VKShaderCache& operator=(const VKShaderCache&) = delete;

	// The driver's pipeline cache (null when none); setDirty marks it as holding new data.
	VkPipelineCache GetPipelineCache(bool setDirty = false);

	// Modules belong to the caller. Null when the source does not compile (logged).
	VkShaderModule GetVertexShader(std::string_view source) { return GetShaderModule(ShaderKind::Vertex, source); }
	VkShaderModule GetFragmentShader(std::string_view source) { return GetShaderModule(ShaderKind::Fragment, source); }
	VkShaderModule GetComputeShader(std::string_view source) { return GetShaderModule(ShaderKind::Compute, source); }
	VkShaderModule GetShaderModule(ShaderKind kind, std::string_view source);
	// The same, with the interstage input locations the module reads (InputLocations).
	VkShaderModule GetShaderModule(ShaderKind kind, std::string_view source, uint32_t* inputLocations);

	// The locations of the input variables a SPIR-V module declares, bit n for location n (0 to
	// 31). Optimised modules keep only what they read, so that the stage before them can leave out
	// the outputs nothing reads.
	static uint32_t InputLocations(std::span<const uint32_t> spirv);

	// The SPIR-V of the source, from the cache or compiled (and then stored).
	std::optional<std::vector<uint32_t>> GetSpirv(ShaderKind kind, std::string_view source);
	// Compiles without the cache; loads shaderc on the first call. A source that does not compile
	// is written with the compiler's message to the next "olvix_bad_shader_<n>.txt" of the logs
	// folder (numbered from 1 in each process).
	std::optional<std::vector<uint32_t>> CompileShaderToSPV(ShaderKind kind, std::string_view source, bool debug);

	// Writes the driver cache to its file when it holds new data; false when nothing was written
	// (no cache, nothing new, no file name, or a failure, logged).
	bool FlushPipelineCache();

	// For tests.
	bool HasShaderFiles() const { return m_files.IsOpen(); }
	size_t IndexSize() const { return m_index.size(); }
	bool PipelineCacheDirty() const { return m_pipeline_cache_dirty; }
	const std::string& PipelineCacheFileName() const { return m_pipeline_cache_filename; }
	static std::string ShaderIndexPath(bool debug);
	static std::string ShaderBlobPath(bool debug);
	static std::string PipelineCachePath(bool debug);

private:
	explicit VKShaderCache(GSDeviceVK& device);

	void Open();
	bool ReadExisting(const std::string& indexPath, const std::string& blobPath);
	bool CreateNew(const std::string& indexPath, const std::string& blobPath);
	bool ReadExistingPipelineCache();
	bool CreateNewPipelineCache();
	// The stored words of an entry when they read back as SPIR-V of the recorded size.
	std::optional<std::vector<uint32_t>> ReadBlob(const CacheIndexData& data);
	void AppendBlob(const CacheIndexKey& key, const std::vector<uint32_t>& spirv);
	void CloseFiles();

	static CacheIndexKey KeyOf(ShaderKind kind, std::string_view source);

	GSDeviceVK& m_device;
	bool m_debug = false;
	ShaderCacheFiles m_files;
	// After a failed write the entries would no longer line up; nothing more is appended.
	bool m_append_failed = false;
	std::string m_pipeline_cache_filename;
	CacheIndex m_index;
	VkPipelineCache m_pipeline_cache = VK_NULL_HANDLE;
	bool m_pipeline_cache_dirty = false;
};

static_assert(sizeof(VKShaderCache::PipelineCacheHeader) == 32);
static_assert(VKShaderCache::IndexEntrySize == 32);
