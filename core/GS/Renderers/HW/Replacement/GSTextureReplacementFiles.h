#pragma once

#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class GSTextureFormat : uint8_t;

// The names replacement and dump files carry, and the loaders of replacement images.
namespace GSTextureReplacements
{
	// What a texture is known by: its hash-cache key, less what a file name cannot tell, and a
	// mip level (0 for replacements).
	struct TextureName
	{
		uint64_t hash = 0; // texel hash
		uint64_t clut_hash = 0; // 0 for formats without palette
		uint32_t region_width = 0; // 0: the whole texture
		uint32_t region_height = 0;
		// PSM bits 0-5, TW 6-9, TH 10-13, bit 14 zero, TA0 15-22, AEM 23, TA1 24-31.
		uint32_t format = 0;
		uint32_t mip_level = 0;

		static TextureName FromKey(const GSTextureCache::HashCacheKey& key, uint32_t level);
		// The key again: TEXA fields only for formats that expand through TEXA, the CLUT hash only
		// for palette formats.
		GSTextureCache::HashCacheKey ToKey() const;

		uint32_t Psm() const { return format & 0x3F; }
		bool HasPalette() const;
		bool HasRegion() const { return region_width != 0 || region_height != 0; }

		// The file name a dump of this texture is written under.
		std::string DumpFileName() const;

		friend bool operator==(const TextureName&, const TextureName&) = default;
	};
	struct TextureNameHash
	{
		size_t operator()(const TextureName& name) const;
	};

	// The name of a replacement file (without folders), or none when the name is no replacement.
	std::optional<TextureName> ParseReplacementName(std::string_view fileName);

	// Where a replacement lives: a loose file (member -1) or member number member of the archive
	// at path.
	struct ReplacementFile
	{
		std::string path;
		int64_t member = -1;
	};

	// An image as a loader gives it: RGBA8 texels, or 4x4 blocks of a BC format (pitch is then
	// the bytes of one row of blocks).
	struct LoadedReplacementImage
	{
		struct MipLevel
		{
			uint32_t width = 0;
			uint32_t height = 0;
			uint32_t pitch = 0;
			std::vector<uint8_t> pixels;
		};

		uint32_t width = 0;
		uint32_t height = 0;
		GSTextureFormat format{};
		uint8_t alpha_low = 0;
		uint8_t alpha_high = 255;
		uint32_t pitch = 0;
		std::vector<uint8_t> pixels;
		std::vector<MipLevel> mips; // levels 1 and up
	};

	// What loaders read from.
	class File
	{
	public:
		virtual ~File() = default;
		// True only when exactly count bytes were read.
		virtual bool Read(void* destination, size_t count) = 0;
		virtual bool Seek(uint64_t offset) = 0;
		virtual uint64_t Size() = 0;
	};

	// A stdio stream, not owned.
	class CFile final : public File
	{
	public:
		explicit CFile(std::FILE* stream)
			: m_stream(stream)
		{
		}
		bool Read(void* destination, size_t count) override;
		bool Seek(uint64_t offset) override;
		uint64_t Size() override;

	private:
		std::FILE* m_stream;
	};

	// Bytes in memory, not owned. A seek past the end stops at the end.
	class MemoryFile final : public File
	{
	public:
		MemoryFile(const void* data, size_t size)
			: m_data(static_cast<const uint8_t*>(data))
			, m_size(size)
		{
		}
		bool Read(void* destination, size_t count) override;
		bool Seek(uint64_t offset) override;
		uint64_t Size() override { return m_size; }

	private:
		const uint8_t* m_data;
		size_t m_size;
		size_t m_position = 0;
	};

	// A loader fills the image from the file (name only for messages); with onlyBaseLevel it
	// skips the mip levels a file may hold.
	using ImageLoader = bool (*)(File& file, std::string_view fileName, LoadedReplacementImage& image, bool onlyBaseLevel);

	// The loader for the file name's extension ("png" or "dds", any case), or null.
	ImageLoader LoaderForFile(std::string_view fileName);

	// 8-bit RGBA out of any PNG; files without alpha get alpha 128 (the GS's opaque).
	bool LoadPNG(File& file, std::string_view fileName, LoadedReplacementImage& image, bool onlyBaseLevel);
	// Uncompressed 24- and 32-bit layouts, and BC1-BC3 and BC7 where the active device samples them.
	bool LoadDDS(File& file, std::string_view fileName, LoadedReplacementImage& image, bool onlyBaseLevel);

	// The largest file a loader can accept (an RGBA8 DDS of level 0 just under 4 GiB with a full
	// mip chain); archive members claiming more are refused before anything is allocated.
	inline constexpr uint64_t MaxReplacementFileBytes = 148 + (uint64_t{0xFFFFFFFF} / 3) * 4 + 4096;

	// The lowest and highest alpha of level 0 (BC blocks decoded).
	void ComputeAlphaRange(LoadedReplacementImage& image);

	// Writes height rows of width RGBA texels, rows pitch bytes apart, as an RGBA PNG with this
	// zlib level. A failed write leaves no file behind.
	bool SavePNG(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rows, uint32_t pitch,
		int compressionLevel);
} // namespace GSTextureReplacements
