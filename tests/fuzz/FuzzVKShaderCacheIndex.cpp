// The Vulkan shader cache's index file as a crash, a full disk or a changed GPU may leave it,
// read against blob files of any size. Besides running clean under the sanitizers the reader
// keeps these promises: it never reads outside the file, every entry it keeps lies inside the
// blob (so a hit never reads or allocates beyond it), a complete index ends on an entry
// boundary, and a header that does not match the device is refused.
//
// Input: a u32 blob size, a flag byte (bit 0: the device is the one the file's header names),
// then the index file's bytes.

#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_vk_shader_cache_index: broken promise: %s\n", what);
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 5)
		return 0;
	uint32_t blobSize;
	std::memcpy(&blobSize, data, sizeof(blobSize));
	const bool sameDevice = (data[4] & 1) != 0;
	// An exact copy, so that the sanitizers see any read past the file's end.
	const size_t fileSize = size - 5;
	std::unique_ptr<uint8_t[]> copy(new uint8_t[fileSize ? fileSize : 1]);
	if (fileSize)
		std::memcpy(copy.get(), data + 5, fileSize);
	const std::span<const uint8_t> file(copy.get(), fileSize);

	VkPhysicalDeviceProperties device = {};
	device.vendorID = 0x10005;
	device.deviceID = 0;
	std::memset(device.pipelineCacheUUID, 0x5A, VK_UUID_SIZE);
	if (sameDevice && fileSize >= VKShaderCache::IndexPreambleSize)
	{
		VKShaderCache::PipelineCacheHeader header;
		std::memcpy(&header, file.data() + sizeof(uint32_t), sizeof(header));
		device.vendorID = header.vendor_id;
		device.deviceID = header.device_id;
		std::memcpy(device.pipelineCacheUUID, header.uuid.data(), VK_UUID_SIZE);
	}

	const VKShaderCache::Preamble preamble = VKShaderCache::CheckIndexPreamble(file, device);
	if (preamble.result == VKShaderCache::PreambleCheck::Good)
	{
		Require(fileSize >= VKShaderCache::IndexPreambleSize, "a good preamble is whole");
		VKShaderCache::PipelineCacheHeader header;
		std::memcpy(&header, file.data() + sizeof(uint32_t), sizeof(header));
		Require(VKShaderCache::CheckPipelineCacheHeader(header, device) == VKShaderCache::HeaderCheck::Match,
			"a good preamble's header matches");
	}

	VKShaderCache::CacheIndex index;
	const VKShaderCache::ParsedEntries parsed = VKShaderCache::ParseIndexEntries(file, blobSize, index);
	Require(index.size() <= parsed.accepted, "no more keys than accepted entries");
	Require(!parsed.complete ||
				(fileSize >= VKShaderCache::IndexPreambleSize &&
					(fileSize - VKShaderCache::IndexPreambleSize) % VKShaderCache::IndexEntrySize == 0),
		"a complete index ends on an entry boundary");
	if (fileSize >= VKShaderCache::IndexPreambleSize)
		Require(parsed.accepted <= (fileSize - VKShaderCache::IndexPreambleSize) / VKShaderCache::IndexEntrySize,
			"entries come from the file");
	for (const auto& [key, entry] : index)
		Require(static_cast<uint64_t>(entry.file_offset) + static_cast<uint64_t>(entry.size_in_words) * 4 <= blobSize,
			"kept entries inside the blob");
	return 0;
}
