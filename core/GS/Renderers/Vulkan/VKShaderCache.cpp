/*
 * Compiles GLSL to SPIR-V through shaderc, stores the result in an index file and a blob file, and
 * keeps the driver's pipeline cache in a third file. A request hashes the source, looks the key up
 * in the in-memory index, and either reads the words back from the blob or compiles and appends
 * them. Opening validates the existing files against the current GPU and driver and replaces those
 * that fail. Both shader files must describe the same data, so writes go to the blob first and to
 * the index second. The pipeline cache is written back at destruction if it was marked dirty,
 * which has to happen while the Vulkan device still exists.
 */
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"
#include "core/GS/Renderers/Vulkan/VKShadercLibrary.h"

#include "core/Config/DataFolders.h"

#include "common/Assertions.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "common/Timer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace
{
	std::unique_ptr<VKShaderCache> s_instance;
	// The bad-shader files of this compiler, numbered from 1 in each process.
	std::atomic<uint32_t> s_bad_shader_counter{0};

	constexpr const char* kShaderCacheBase = "vulkan_shaders";
	constexpr const char* kPipelineCacheBase = "vulkan_pipelines";

	// Destroys a leftover instance at exit, after every device has gone.
	struct InstanceReaper
	{
		~InstanceReaper() { s_instance.reset(); }
	} s_reaper;

	// Called for failures alone, so success (0) has no name of its own and would come out as
	// "unknown_error".
	const char* CompilationStatusName(shaderc_compilation_status status)
	{
		switch (static_cast<uint32_t>(status))
		{
			case 1: return "invalid_stage";
			case 2: return "compilation_error";
			case 3: return "internal_error";
			case 4: return "null_result_object";
			case 5: return "invalid_assembly";
			case 6: return "validation_error";
			case 7: return "transformation_error";
			case 8: return "configuration_error";
			default: return "unknown_error";
		}
	}

	void WriteBadShaderFile(std::string_view source, std::string_view message)
	{
		// fetch_add returns the value before the addition, hence the + 1: the first file gets
		// number 1. The number is used up even if the file cannot be opened.
		const uint32_t number = s_bad_shader_counter.fetch_add(1, std::memory_order_relaxed) + 1;
		// Under the data folder's logs, made on demand; never the folder the process runs in.
		const std::string logs = DataFolders::EnsureFolderForWriting(DataFolders::Logs, "logs");
		if (logs.empty())
			return;
		const std::string path = Path::JoinPath(logs, fmt::format("olvix_bad_shader_{}.txt", number));
		// Opening with "wb" replaces a file of the same number left by an earlier process.
		FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "wb");
		if (!file)
			return;
		static constexpr std::string_view separator = "\n\n**** ERRORS ****\n";
		std::fwrite(source.data(), 1, source.size(), file.get());
		std::fwrite(separator.data(), 1, separator.size(), file.get());
		if (!message.empty())
			std::fwrite(message.data(), 1, message.size(), file.get());
	}

	// Copies the bytes instead of casting the pointer, so the data needs no particular alignment.
	// The value is read in the machine's own byte order, as the files are written.
	uint32_t Load32(const uint8_t* bytes)
	{
		uint32_t value;
		std::memcpy(&value, bytes, sizeof(value));
		return value;
	}
} // namespace

size_t VKShaderCache::CacheIndexKeyHash::operator()(const CacheIndexKey& key) const
{
	// The digest is uniform already; one word of it mixed with the length and kind is enough.
	uint64_t hash;
	std::memcpy(&hash, key.source_hash.data(), sizeof(hash));
	// Puts the length in the high half and the kind in the low half before multiplying, so a
	// fragment shader of 1000 bytes gives (1000 << 32 | 1). The same text compiled as two kinds
	// then hashes differently. A collision is harmless because the map still compares whole keys.
	hash ^= (static_cast<uint64_t>(key.source_length) << 32 | key.shader_kind) * 0x9E3779B97F4A7C15ull;
	return static_cast<size_t>(hash);
}

// ------------------------------------------------------------------------------------------------
// Headers and the index file's contents.

VKShaderCache::PipelineCacheHeader VKShaderCache::HeaderFor(const VkPhysicalDeviceProperties& device)
{
	// The struct is written to disk as raw bytes: four 32-bit words and a 16-byte UUID make 32
	// bytes with no padding. Adding or reordering fields changes the file layout.
	PipelineCacheHeader header;
	header.header_length = HeaderSize;
	header.header_version = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
	header.vendor_id = device.vendorID;
	header.device_id = device.deviceID;
	std::memcpy(header.uuid.data(), device.pipelineCacheUUID, VK_UUID_SIZE);
	return header;
}

VKShaderCache::HeaderCheck VKShaderCache::CheckPipelineCacheHeader(const PipelineCacheHeader& header,
	const VkPhysicalDeviceProperties& device)
{
	// A longer length than 32 is accepted, a shorter one is not, since the fields compared below
	// would then not all belong to the header.
	if (header.header_length < HeaderSize)
		return HeaderCheck::InvalidLength;
	if (header.header_version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE)
		return HeaderCheck::InvalidVersion;
	if (header.vendor_id != device.vendorID)
		return HeaderCheck::VendorID;
	if (header.device_id != device.deviceID)
		return HeaderCheck::DeviceID;
	if (std::memcmp(header.uuid.data(), device.pipelineCacheUUID, VK_UUID_SIZE) != 0)
		return HeaderCheck::UUID;
	return HeaderCheck::Match;
}

bool VKShaderCache::ValidatePipelineCacheHeader(const PipelineCacheHeader& header, const VkPhysicalDeviceProperties& device)
{
	switch (CheckPipelineCacheHeader(header, device))
	{
		case HeaderCheck::Match:
			return true;
		case HeaderCheck::InvalidLength:
			Logging::InfoErrorPrintf("Pipeline cache failed validation: Invalid header length");
			break;
		case HeaderCheck::InvalidVersion:
			Logging::InfoErrorPrintf("Pipeline cache failed validation: Invalid header version");
			break;
		case HeaderCheck::VendorID:
			Logging::InfoErrorPrintf("Pipeline cache failed validation: Incorrect vendor ID (file: 0x%X, device: 0x%X)",
				header.vendor_id, device.vendorID);
			break;
		case HeaderCheck::DeviceID:
			Logging::InfoErrorPrintf("Pipeline cache failed validation: Incorrect device ID (file: 0x%X, device: 0x%X)",
				header.device_id, device.deviceID);
			break;
		case HeaderCheck::UUID:
			Logging::InfoErrorPrintf("Pipeline cache failed validation: Incorrect UUID");
			break;
	}
	return false;
}

VKShaderCache::Preamble VKShaderCache::CheckIndexPreamble(std::span<const uint8_t> file, const VkPhysicalDeviceProperties& device)
{
	// The size test comes first so that Load32 does not read past a file shorter than four bytes;
	// such a file counts as a bad version. The header result means nothing in this case.
	if (file.size() < sizeof(uint32_t) || Load32(file.data()) != ShaderCacheFiles::Version)
		return {PreambleCheck::BadVersion, HeaderCheck::Match};
	// The version was right but the header is cut off, as in a file of 20 bytes where 36 are
	// needed.
	if (file.size() < IndexPreambleSize)
		return {PreambleCheck::MismatchedHeader, HeaderCheck::InvalidLength};
	PipelineCacheHeader header;
	std::memcpy(&header, file.data() + sizeof(uint32_t), sizeof(header));
	const HeaderCheck check = CheckPipelineCacheHeader(header, device);
	return {check == HeaderCheck::Match ? PreambleCheck::Good : PreambleCheck::MismatchedHeader, check};
}

// Entries start at byte 36 and take 32 bytes apiece. A file of 100 bytes holds two and is
// complete; one of 110 bytes also yields two, but the 10 bytes left over make it incomplete. A
// file that is just the preamble is complete with no entries.
VKShaderCache::ParsedEntries VKShaderCache::ParseIndexEntries(std::span<const uint8_t> file, uint64_t blobSize, CacheIndex& index)
{
	ParsedEntries parsed = {false, 0};
	if (file.size() < IndexPreambleSize)
		return parsed;
	size_t position = IndexPreambleSize;
	// The subtraction cannot wrap: the file is at least as long as the preamble, and position
	// advances by one entry after that much was found to remain.
	while (file.size() - position >= IndexEntrySize)
	{
		CacheIndexKey key;
		CacheIndexData data;
		// The key fills the first 24 bytes and the data the last 8, the same order in which
		// AppendBlob builds an entry.
		std::memcpy(&key, file.data() + position, sizeof(key));
		std::memcpy(&data, file.data() + position + sizeof(key), sizeof(data));
		// In 64 bits: an offset and size that wrap past 2^32 do not fit either.
		if (static_cast<uint64_t>(data.file_offset) + static_cast<uint64_t>(data.size_in_words) * 4 > blobSize)
			return parsed;
		// A duplicate key leaves the map unchanged but still counts as accepted, so accepted can
		// exceed the number of entries in the index.
		index.emplace(key, data);
		parsed.accepted++;
		position += IndexEntrySize;
	}
	// A file that ends inside an entry was cut short while being written.
	parsed.complete = position == file.size();
	return parsed;
}

// ------------------------------------------------------------------------------------------------
// The instance and its files.

std::string VKShaderCache::ShaderIndexPath(bool debug)
{
	// Debug and normal shaders are compiled with different options, yet the key does not record
	// which was used. The separate file names are what keeps one from being returned for the
	// other.
	return Path::JoinPath(DataFolders::Cache, fmt::format("{}{}.idx", kShaderCacheBase, debug ? "_debug" : ""));
}

std::string VKShaderCache::ShaderBlobPath(bool debug)
{
	return Path::JoinPath(DataFolders::Cache, fmt::format("{}{}.bin", kShaderCacheBase, debug ? "_debug" : ""));
}

std::string VKShaderCache::PipelineCachePath(bool debug)
{
	return Path::JoinPath(DataFolders::Cache, fmt::format("{}{}.bin", kPipelineCacheBase, debug ? "_debug" : ""));
}

void VKShaderCache::Create(GSDeviceVK& device)
{
	// The old instance is gone before Open runs, so its files are closed and its pipeline cache is
	// written before the same paths are read again.
	s_instance.reset();
	s_instance.reset(new VKShaderCache(device));
	s_instance->Open();
}

void VKShaderCache::Destroy()
{
	s_instance.reset();
}

VKShaderCache* VKShaderCache::Instance()
{
	return s_instance.get();
}

VKShaderCache::VKShaderCache(GSDeviceVK& device)
	: m_device(device)
	, m_debug(device.Options().UseDebugDevice)
{
}

VKShaderCache::~VKShaderCache()
{
	// The flush asks the driver for the cache's contents, so it has to come before the handle is
	// destroyed. Both use m_device, which therefore must outlive this object.
	CloseFiles();
	FlushPipelineCache();
	if (m_pipeline_cache)
		vkDestroyPipelineCache(m_device.Device(), m_pipeline_cache, nullptr);
}

void VKShaderCache::CloseFiles()
{
	m_files.Close();
}

void VKShaderCache::Open()
{
	// Leaving the file name empty is what keeps the pipeline cache off the disk:
	// CreateNewPipelineCache then removes nothing and FlushPipelineCache returns early. The shader
	// files stay closed too, so AppendBlob adds nothing to the index and requests go to the
	// compiler.
	if (m_device.Options().DisableShaderCache)
	{
		CreateNewPipelineCache();
		return;
	}

	m_pipeline_cache_filename = PipelineCachePath(m_debug);

	const std::string indexPath = ShaderIndexPath(m_debug);
	const std::string blobPath = ShaderBlobPath(m_debug);
	// ReadExisting also returns true when another process holds the index, which stops CreateNew
	// from replacing files in use. If CreateNew fails, its result is ignored and the cache works
	// without files.
	if (!ReadExisting(indexPath, blobPath))
		CreateNew(indexPath, blobPath);

	if (!ReadExistingPipelineCache())
		CreateNewPipelineCache();
}

bool VKShaderCache::ReadExisting(const std::string& indexPath, const std::string& blobPath)
{
	m_index.clear();
	m_append_failed = false;

	FileSystem::OwnedStdioFile index;
	const ShaderCacheFiles::IndexRead read = ShaderCacheFiles::ReadExistingIndex(indexPath, index);
	// An index another process holds leaves this one without files; a missing one is made anew.
	if (read.state != ShaderCacheFiles::ExistingIndex::Opened)
		return read.state == ShaderCacheFiles::ExistingIndex::InUse;
	const std::span<const uint8_t> file(read.bytes);
	const Preamble preamble = CheckIndexPreamble(file, m_device.DeviceProperties());
	if (preamble.result == PreambleCheck::BadVersion)
	{
		Logging::InfoErrorPrintf("Bad file/data version in '%s'", indexPath.c_str());
		return false;
	}
	if (preamble.result == PreambleCheck::MismatchedHeader)
	{
		// Called for its log line, which names the field that differs; the result is already
		// known. A file too short to hold the header has no fields to report.
		if (file.size() >= IndexPreambleSize)
		{
			PipelineCacheHeader header;
			std::memcpy(&header, file.data() + sizeof(uint32_t), sizeof(header));
			ValidatePipelineCacheHeader(header, m_device.DeviceProperties());
		}
		Logging::InfoErrorPrintf("Mismatched pipeline cache header in '%s' (GPU/driver changed?)", indexPath.c_str());
		return false;
	}

	FileSystem::OwnedStdioFile blob;
	const int64_t blobSize = ShaderCacheFiles::OpenExistingBlob(blobPath, blob);
	if (blobSize < 0)
	{
		Logging::InfoErrorPrintf("Blob file '%s' is missing", blobPath.c_str());
		return false;
	}

	const ParsedEntries parsed = ParseIndexEntries(file, static_cast<uint64_t>(blobSize), m_index);
	// The seek places the next write after the last entry, since AppendBlob writes to the index
	// without seeking. Entries accepted before a bad one are dropped as well, because the pair of
	// files is about to be recreated.
	if (!parsed.complete || FileSystem::SeekLarge(index.get(), 0, SEEK_END) != 0)
	{
		Logging::InfoErrorPrintf("Failed to read entry from '%s', corrupt file?", indexPath.c_str());
		m_index.clear();
		return false;
	}

	Logging::InfoPrintf("Read %zu entries from '%s'", m_index.size(), indexPath.c_str());
	// Ownership passes to m_files after the last check, so the early returns above leave it
	// without these files.
	m_files.Adopt(std::move(index), std::move(blob));
	return true;
}

bool VKShaderCache::CreateNew(const std::string& indexPath, const std::string& blobPath)
{
	m_index.clear();
	m_append_failed = false;
	if (!m_files.CreateNew(indexPath, blobPath))
		return false;

	const PipelineCacheHeader header = HeaderFor(m_device.DeviceProperties());
	// Just the header is written here. CheckIndexPreamble expects it at byte 4, so the version
	// word must already be in the file. The flush brings a write error out now, before any entry
	// depends on the header.
	if (std::fwrite(&header, sizeof(header), 1, m_files.Index()) != 1 || std::fflush(m_files.Index()) != 0)
	{
		Logging::InfoErrorPrintf("Failed to write header to index file '%s'", indexPath.c_str());
		// The file is closed before it is removed, as some platforms refuse to delete an open
		// file. An index without a valid header would be rejected on the next start anyway.
		m_files.Close();
		FileSystem::RemoveFile(indexPath);
		return false;
	}
	return true;
}

bool VKShaderCache::ReadExistingPipelineCache()
{
	const std::optional<std::vector<uint8_t>> data = FileSystem::ReadWholeFileBytes(m_pipeline_cache_filename);
	if (!data)
		return false;
	// The header is copied out next, so the file must hold at least its 32 bytes.
	if (data->size() < HeaderSize)
	{
		Logging::InfoErrorPrintf("Pipeline cache at '%s' is too small", m_pipeline_cache_filename.c_str());
		return false;
	}
	PipelineCacheHeader header;
	std::memcpy(&header, data->data(), sizeof(header));
	if (!ValidatePipelineCacheHeader(header, m_device.DeviceProperties()))
		return false;

	VkPipelineCacheCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
	// The whole file goes to the driver, header included, because that is the form
	// vkGetPipelineCacheData produced.
	info.initialDataSize = data->size();
	info.pInitialData = data->data();
	const VkResult res = vkCreatePipelineCache(m_device.Device(), &info, nullptr, &m_pipeline_cache);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("ReadExistingPipelineCache", res, "vkCreatePipelineCache() failed: ");
		m_pipeline_cache = VK_NULL_HANDLE;
		return false;
	}
	// The cache now equals its file, so there is nothing to write until GetPipelineCache is called
	// with setDirty.
	m_pipeline_cache_dirty = false;
	return true;
}

bool VKShaderCache::CreateNewPipelineCache()
{
	// Open gets here after the existing file was missing, unreadable or rejected, so a file still
	// present is of no use. With the cache disabled the name is empty and nothing on disk is
	// touched.
	if (!m_pipeline_cache_filename.empty() && FileSystem::IsFile(m_pipeline_cache_filename))
	{
		Logging::InfoWarningPrintf("Removing existing pipeline cache '%s'", m_pipeline_cache_filename.c_str());
		FileSystem::RemoveFile(m_pipeline_cache_filename);
	}

	const VkPipelineCacheCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
	const VkResult res = vkCreatePipelineCache(m_device.Device(), &info, nullptr, &m_pipeline_cache);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateNewPipelineCache", res, "vkCreatePipelineCache() failed: ");
		m_pipeline_cache = VK_NULL_HANDLE;
		return false;
	}
	// Marked dirty from the start, since no file matches the new cache yet.
	m_pipeline_cache_dirty = true;
	return true;
}

bool VKShaderCache::FlushPipelineCache()
{
	if (!m_pipeline_cache || !m_pipeline_cache_dirty || m_pipeline_cache_filename.empty())
		return false;

	// The first call asks for the size, the second fills the buffer. If the cache grew in between,
	// the second call returns VK_INCOMPLETE, which is treated as a failure; the dirty flag then
	// stays set and a later flush can try again.
	size_t size = 0;
	VkResult res = vkGetPipelineCacheData(m_device.Device(), m_pipeline_cache, &size, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("FlushPipelineCache", res, "vkGetPipelineCacheData() failed: ");
		return false;
	}
	std::vector<uint8_t> data(size);
	res = vkGetPipelineCacheData(m_device.Device(), m_pipeline_cache, &size, data.data());
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("FlushPipelineCache", res, "vkGetPipelineCacheData() (2) failed: ");
		return false;
	}
	// The second call stores the number of bytes it really wrote in size, which may be less than
	// was allocated. Trimming keeps padding out of the comparison and the file.
	data.resize(size);

	// Equal size says nothing about equal contents: only identical bytes are left alone.
	const std::optional<std::vector<uint8_t>> existing = FileSystem::ReadWholeFileBytes(m_pipeline_cache_filename);
	if (existing && *existing == data)
	{
		Logging::InfoPrintf("Skipping updating pipeline cache '%s' due to no changes.", m_pipeline_cache_filename.c_str());
		m_pipeline_cache_dirty = false;
		return true;
	}

	Logging::InfoPrintf("Writing %zu bytes to '%s'", data.size(), m_pipeline_cache_filename.c_str());
	if (!FileSystem::WriteWholeFile(m_pipeline_cache_filename, data.data(), data.size()))
	{
		Logging::InfoErrorPrintf("Failed to write pipeline cache to '%s'", m_pipeline_cache_filename.c_str());
		return false;
	}
	m_pipeline_cache_dirty = false;
	return true;
}

VkPipelineCache VKShaderCache::GetPipelineCache(bool setDirty)
{
	// Without a cache the flag is left alone, as there would be nothing to flush.
	if (m_pipeline_cache && setDirty)
		m_pipeline_cache_dirty = true;
	return m_pipeline_cache;
}

// ------------------------------------------------------------------------------------------------
// Shaders.

VKShaderCache::CacheIndexKey VKShaderCache::KeyOf(ShaderKind kind, std::string_view source)
{
	// The digest covers the text alone, so the kind is a field of its own: identical source used
	// as vertex and fragment shader gets two entries.
	CacheIndexKey key;
	Md5Hasher hasher;
	hasher.Feed(source.data(), static_cast<uint32_t>(source.size()));
	hasher.Finish(key.source_hash);
	key.source_length = static_cast<uint32_t>(source.size());
	key.shader_kind = static_cast<uint32_t>(kind);
	return key;
}

VkShaderModule VKShaderCache::GetShaderModule(ShaderKind kind, std::string_view source)
{
	return GetShaderModule(kind, source, nullptr);
}

// Walks the instructions once, collecting Location decorations and Input variables separately,
// because a decoration comes before the variable it names. Both are joined by id afterwards. For
// example, 0x00040047 is a four-word OpDecorate; if it gives id 12 location 2, and an OpVariable
// declares id 12 as Input, bit 2 is set and the mask is 4. Inputs without a Location, such as
// built-ins, do not appear.
uint32_t VKShaderCache::InputLocations(std::span<const uint32_t> spirv)
{
	constexpr uint32_t kOpDecorate = 71;
	constexpr uint32_t kOpVariable = 59;
	constexpr uint32_t kDecorationLocation = 30;
	constexpr uint32_t kStorageClassInput = 1;
	constexpr uint32_t kLocationBits = 32;
	std::vector<std::pair<uint32_t, uint32_t>> locations; // (id, location)
	std::vector<uint32_t> inputs;
	for (size_t i = MinSpirvWords; i < spirv.size();)
	{
		const uint32_t count = spirv[i] >> 16;
		const uint32_t opcode = spirv[i] & 0xFFFF;
		// A count of zero would keep the loop on the same word forever, and one past the end would
		// read outside the span. The mask is then built from what was gathered so far.
		if (count == 0 || i + count > spirv.size())
			break;
		if (opcode == kOpDecorate && count >= 4 && spirv[i + 2] == kDecorationLocation)
			locations.emplace_back(spirv[i + 1], spirv[i + 3]);
		else if (opcode == kOpVariable && count >= 4 && spirv[i + 3] == kStorageClassInput)
			inputs.push_back(spirv[i + 2]);
		i += count;
	}
	uint32_t mask = 0;
	for (const auto& [id, location] : locations)
	{
		// A location of 32 or more has no bit in the mask, and shifting by it would be undefined.
		if (location < kLocationBits && std::find(inputs.begin(), inputs.end(), id) != inputs.end())
			mask |= 1u << location;
	}
	return mask;
}

VkShaderModule VKShaderCache::GetShaderModule(ShaderKind kind, std::string_view source, uint32_t* inputLocations)
{
	const std::optional<std::vector<uint32_t>> spirv = GetSpirv(kind, source);
	if (!spirv)
		return VK_NULL_HANDLE;
	// Written before the module is created, so it is set even if vkCreateShaderModule fails. When
	// no SPIR-V is obtained it is left as the caller had it.
	if (inputLocations)
		*inputLocations = InputLocations(*spirv);

	VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
	// Vulkan wants the size in bytes, not words: a module of 100 words has a codeSize of 400.
	info.codeSize = spirv->size() * sizeof(uint32_t);
	info.pCode = spirv->data();
	VkShaderModule module = VK_NULL_HANDLE;
	const VkResult res = vkCreateShaderModule(m_device.Device(), &info, nullptr, &module);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("GetShaderModule", res, "vkCreateShaderModule() failed: ");
		return VK_NULL_HANDLE;
	}
	return module;
}

std::optional<std::vector<uint32_t>> VKShaderCache::ReadBlob(const CacheIndexData& data)
{
	// The minimum size also guarantees that words[0] exists for the check of the magic number
	// below.
	if (!m_files.IsOpen() || data.size_in_words < MinSpirvWords)
		return std::nullopt;
	std::vector<uint32_t> words(data.size_in_words);
	std::FILE* blob = m_files.Blob();
	if (FileSystem::SeekLarge(blob, data.file_offset, SEEK_SET) != 0 ||
		std::fread(words.data(), sizeof(uint32_t), words.size(), blob) != words.size())
		return std::nullopt;
	// Whatever the file holds goes to the driver: it has to be SPIR-V at least by its header.
	if (words[0] != SpirvMagic)
		return std::nullopt;
	return words;
}

void VKShaderCache::AppendBlob(const CacheIndexKey& key, const std::vector<uint32_t>& spirv)
{
	if (!m_files.IsOpen() || m_append_failed)
		return;
	std::FILE* blob = m_files.Blob();
	std::FILE* index = m_files.Index();
	// Reads move the blob's position, so each append has to seek to the end first. The index is
	// not moved after opening and needs no seek.
	if (FileSystem::SeekLarge(blob, 0, SEEK_END) != 0)
		return;
	const int64_t offset = FileSystem::TellLarge(blob);
	const uint64_t bytes = spirv.size() * sizeof(uint32_t);
	// Offsets are 32-bit in the index: a blob file that would outgrow them takes no more.
	const bool fits = offset >= 0 && static_cast<uint64_t>(offset) + bytes <= std::numeric_limits<uint32_t>::max();

	// If the offset does not fit, these casts give a meaningless value, but the test of fits below
	// comes first and keeps it from being written. With an offset of 4294967000, a shader of 75
	// words would end at 4294967300, past the limit of 4294967295.
	const CacheIndexData data = {static_cast<uint32_t>(offset), static_cast<uint32_t>(spirv.size())};
	uint8_t entry[IndexEntrySize];
	std::memcpy(entry, &key, sizeof(key));
	std::memcpy(entry + sizeof(key), &data, sizeof(data));
	// The order matters: the words are written and flushed before the entry that points to them.
	// If the process stops in between, the blob has some unused bytes at its end, but no entry
	// refers to missing data.
	if (!fits || std::fwrite(spirv.data(), sizeof(uint32_t), spirv.size(), blob) != spirv.size() || std::fflush(blob) != 0 ||
		std::fwrite(entry, sizeof(entry), 1, index) != 1 || std::fflush(index) != 0)
	{
		Logging::InfoErrorPrintf("Failed to write shader blob to file");
		// An entry after a partly written one would not line up.
		m_append_failed = true;
		return;
	}
	// Added after both writes succeeded, so the index in memory lists nothing the files lack.
	m_index.emplace(key, data);
}

std::optional<std::vector<uint32_t>> VKShaderCache::GetSpirv(ShaderKind kind, std::string_view source)
{
	const CacheIndexKey key = KeyOf(kind, source);
	if (const auto it = m_index.find(key); it != m_index.end())
	{
		// If the stored words cannot be read back, the shader is compiled for this request but not
		// appended: the key is already in the index, and emplace would not replace its entry.
		std::optional<std::vector<uint32_t>> spirv = ReadBlob(it->second);
		if (spirv)
			return spirv;
		Logging::InfoErrorPrintf("Read blob from file failed, recompiling");
		return CompileShaderToSPV(kind, source, m_debug);
	}

	std::optional<std::vector<uint32_t>> spirv = CompileShaderToSPV(kind, source, m_debug);
	if (spirv)
		AppendBlob(key, *spirv);
	return spirv;
}

std::optional<std::vector<uint32_t>> VKShaderCache::CompileShaderToSPV(ShaderKind kind, std::string_view source, bool debug)
{
	if (!Vulkan::Shaderc::Load())
		return std::nullopt;
	const Vulkan::Shaderc::Functions& shaderc = Vulkan::Shaderc::Get();

	// Started after the library is loaded, so the first shader's time does not include loading
	// shaderc.
	Stopwatch timer;
	const shaderc_compile_options_t options = shaderc.compile_options_initialize();
	if (!options)
	{
		ReportAssertionFailure("GS/Renderers/Vulkan/VKShaderCache", __LINE__, "VKShaderCache::CompileShaderToSPV",
			"shaderc_compile_options_initialize() failed");
		return std::nullopt;
	}

	shaderc.compile_options_set_source_language(options, shaderc_source_language_glsl);
	shaderc.compile_options_set_target_env(options, shaderc_target_env_vulkan, 0);
	if (debug)
	{
		// This shaderc has no switch for non-semantic debug information: the standard kind is
		// what a debug device gets.
		shaderc.compile_options_set_generate_debug_info(options);
		// The exchange lets the warning through once per process, however many shaders or devices
		// follow.
		static std::atomic<bool> s_non_semantic_noted{false};
		if (m_device.OptionalExtensions().shader_non_semantic_info && !s_non_semantic_noted.exchange(true))
			Logging::InfoWarningPrintf("VK: Non-semantic shader debug information was asked for, but the shader compiler "
									   "cannot produce it; compiling with standard debug information.");
	}
	shaderc.compile_options_set_optimization_level(options,
		debug ? shaderc_optimization_level_zero : shaderc_optimization_level_performance);

	// The source is passed with its length because a string_view need not end in a null character.
	// The kind can be cast directly since ShaderKind uses shaderc's own values.
	const shaderc_compilation_result_t result = shaderc.compile_into_spv(Vulkan::Shaderc::Compiler(), source.data(),
		source.size(), static_cast<shaderc_shader_kind>(kind), "source", "main", options);
	// A null result cannot be asked for its status, so it is given the matching code and takes the
	// failure path below.
	const shaderc_compilation_status status =
		result ? shaderc.result_get_compilation_status(result) : shaderc_compilation_status_null_result_object;

	std::optional<std::vector<uint32_t>> spirv;
	if (status == shaderc_compilation_status_success)
	{
		if (shaderc.result_get_num_warnings(result) != 0)
			Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange, "Shader compiled with warnings:\n{}",
				shaderc.result_get_error_message(result));
		// The length is in bytes, so 400 bytes become 100 words. The words are copied because the
		// result owns its buffer and is released below.
		const size_t bytes = shaderc.result_get_length(result);
		spirv.emplace(bytes / sizeof(uint32_t));
		std::memcpy(spirv->data(), shaderc.result_get_bytes(result), spirv->size() * sizeof(uint32_t));
	}
	else
	{
		// The message belongs to the result, so it has to be logged and written to the file before
		// the release.
		const char* message = result ? shaderc.result_get_error_message(result) : "null result object";
		const std::string_view text = message ? std::string_view(message) : std::string_view();
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to compile shader to SPIR-V: {}\n{}",
			CompilationStatusName(status), text);
		WriteBadShaderFile(source, text);
	}

	// Success and failure both come through here, so the result and the options are freed on
	// either path, and failed compilations count towards the recorded time too.
	if (result)
		shaderc.result_release(result);
	shaderc.compile_options_release(options);
	RecordShaderCompileTime(timer);
	return spirv;
}
