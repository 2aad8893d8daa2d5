#pragma once

#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class GSDeviceNull;

// Storage of the null device: page-granular anonymous memory, so that a size the system cannot
// give is refused (null) rather than fatal, and untouched pages cost nothing.
class GSNullStorage
{
public:
	GSNullStorage() = default;
	~GSNullStorage();
	GSNullStorage(const GSNullStorage&) = delete;
	GSNullStorage& operator=(const GSNullStorage&) = delete;

	// Zero-filled bytes; false when the system refuses them.
	bool Allocate(uint64_t bytes);
	uint8_t* Data() const { return m_data; }
	uint64_t Bytes() const { return m_bytes; }

private:
	uint8_t* m_data = nullptr;
	uint64_t m_bytes = 0;
};

// A texture of the null device: every level in CPU memory, rows of blocks packed tightly. Depth is
// a float per texel (the stencil is not kept); the block formats are opaque bytes.
class GSTextureNull : public GSTexture
{
public:
	// Four channels as the shaders see them: colour normalised, depth and float formats as stored,
	// integer formats as their value; single-channel formats fill the first.
	using Texel = std::array<float, 4>;

	// Filled into undefined contents when they are next used, so that reads of contents nobody
	// wrote show up.
	static constexpr uint8_t PoisonByte = 0xCD;

	GSTextureNull(GSDeviceNull* owner, uint32_t serial, uint8_t kind, int32_t width, int32_t height, int32_t levels,
		GSTextureFormat format);
	// Tells the owner, which counts its live textures.
	~GSTextureNull() override;

	// Takes the storage of every level; false when the sizes cannot be stored or the system
	// refuses the memory. Byte sizes are computed in 64 bits.
	bool AllocateStorage();

	void* HostHandle() const override;
	bool Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level) override;
	bool Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level) override;
	void Unmap() override;
	// A box filter over 2x2 texels of the level above, for the uncompressed formats.
	void BuildMipmaps() override;

	// The device's creation number, from 1.
	uint32_t Serial() const { return m_serial; }
	GSDeviceNull* Owner() const { return m_owner; }
	// The owner is going away before this texture.
	void Detach() { m_owner = nullptr; }

	GSSize LevelSize(int32_t level) const;
	uint32_t LevelPitch(int32_t level) const { return m_levelPitch[static_cast<size_t>(level)]; }
	uint8_t* LevelData(int32_t level) const { return m_storage.Data() + m_levelOffset[static_cast<size_t>(level)]; }
	// A non-empty rectangle inside the level, on block boundaries at its left and top.
	bool HoldsRect(const GSRect& rect, int32_t level) const;
	// Where a rectangle of a level starts in the storage.
	uint8_t* RectData(const GSRect& rect, int32_t level) const;

	// Brings the contents up to date before any use: a pending clear is performed, undefined
	// contents are poisoned. The texture is defined afterwards.
	void ResolveState();

	// Level 0 texels (uncompressed formats only; coordinates inside the texture).
	Texel ReadTexel(int32_t x, int32_t y) const { return ReadTexel(0, x, y); }
	Texel ReadTexel(int32_t level, int32_t x, int32_t y) const;
	// Writes the channels in writeMask (GSWriteMask); depth formats ignore the mask.
	void WriteTexel(int32_t x, int32_t y, const Texel& texel, uint8_t writeMask) { WriteTexel(0, x, y, texel, writeMask); }
	void WriteTexel(int32_t level, int32_t x, int32_t y, const Texel& texel, uint8_t writeMask);

	// Writes one value into every texel of a level (all channels): encoded once, copied after.
	void FillLevel(int32_t level, const Texel& texel);

	// The texel a pending clear writes.
	Texel ClearTexel() const;

private:
	GSDeviceNull* m_owner;
	uint32_t m_serial;
	GSNullStorage m_storage;
	std::vector<size_t> m_levelOffset;
	std::vector<uint32_t> m_levelPitch;
	bool m_mapped = false;
	int32_t m_mappedLevel = 0;
};

// A staging texture of the null device; a read-back copies at once.
class GSDownloadTextureNull : public GSDownloadTexture
{
public:
	// Row pitches are multiples of this.
	static constexpr uint32_t PitchAlignment = 32;

	GSDownloadTextureNull(uint32_t serial, uint32_t width, uint32_t height, GSTextureFormat format);

	// False when the size cannot be stored or the system refuses the memory.
	bool AllocateStorage();

	void QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect, int32_t level,
		bool tightPitch) override;
	bool Map() override;
	void EndMap() override;
	void WaitForReadback() override;

	uint32_t Serial() const { return m_serial; }

private:
	uint32_t m_serial;
	GSNullStorage m_storage;
};
