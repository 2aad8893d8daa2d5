#pragma once

#include "core/GS/Memory/GSTypes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

// Kind bits of a device texture; a kind of 0 is a plain sampled texture. The renderers ask for 0,
// 1, 2, 5 (depth read while bound) and 6 (colour read while bound).
enum GSTextureKind : uint8_t
{
	KindDepthStencil = 1,
	KindRenderTarget = 2,
	// Also read by the shader while bound (framebuffer fetch, feedback loop or input attachment).
	KindFeedback = 4,
	KindStorage = 8,
};

// The image layouts every backend gives. BC1-BC7 are 4x4 block-compressed, all others have 1x1
// blocks.
enum class GSTextureFormat : uint8_t
{
	Invalid = 0,
	RGBA8 = 1,
	RGB10A2 = 2,
	RGBA16F = 3,
	RGBA16 = 4,
	D32FS8 = 5, // float depth with 8-bit stencil
	R32F = 6, // depth held as colour
	A8 = 7, // one 8-bit normalised channel
	R16UI = 8,
	R32UI = 9,
	PrimIDF32 = 10, // primitive ids of destination-alpha tracking
	BC1 = 11,
	BC2 = 12,
	BC3 = 13,
	BC7 = 14,
};
inline constexpr uint32_t GSTextureFormatCount = 15;

// Whether the contents are valid. Textures are cleared lazily: the backend performs a pending clear
// (or drops undefined contents) when it next uses the texture.
enum class GSTextureState : uint8_t
{
	Defined = 0,
	ClearPending = 1,
	Undefined = 2,
};

// A rectangle of one level mapped for CPU writes.
struct GSTextureMapping
{
	uint8_t* bits;
	uint32_t pitch; // bytes per row of blocks
};

// The backend-neutral handle of one GPU image: a sampled texture, a colour or depth-stencil target,
// or a storage image. Only a device's MakeSurface creates one. Whoever fetched it from the device
// owns it and either hands it back to the device's pool or deletes it.
class GSTexture
{
public:
	// A depth-stencil texture tells the active device, so that a colour copy made from it goes
	// back to the pool.
	virtual ~GSTexture();

	GSTexture(const GSTexture&) = delete;
	GSTexture& operator=(const GSTexture&) = delete;

	// The native API object.
	virtual void* HostHandle() const = 0;
	// Copies rows of pixels into a rectangle of one level; pitch is the distance between source
	// rows (of blocks) in bytes. False when the data did not reach the texture.
	virtual bool Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level) = 0;
	// Maps a rectangle of one level (the whole level when rect is null) for CPU writes. A backend
	// that cannot map answers false; callers then go through Upload.
	virtual bool Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level) = 0;
	// Ends the mapping and makes the written data the texture's.
	virtual void Unmap() = 0;
	// Generates levels 1 and on from level 0.
	virtual void BuildMipmaps() = 0;
	// Whether the texture sits in a layout or resource state other than for sampling; the base
	// answers so for storage images.
	virtual bool HasSpecialLayout() const;

	int32_t Width() const { return m_width; }
	int32_t Height() const { return m_height; }
	GSSize Size() const { return {m_width, m_height}; }
	int32_t Levels() const { return m_levels; }
	uint8_t Kind() const { return m_kind; }
	GSTextureFormat Format() const { return m_format; }
	bool IsDepthStencil() const { return (m_kind & KindDepthStencil) != 0; }
	bool IsRenderTarget() const { return (m_kind & KindRenderTarget) != 0; }
	// A colour or depth-stencil target.
	bool IsTarget() const { return (m_kind & (KindDepthStencil | KindRenderTarget)) != 0; }

	GSTextureState State() const { return m_state; }
	void SetState(GSTextureState state) { m_state = state; }
	// The value of a pending clear: a packed RGBA8 colour (red in the low byte) for colour targets,
	// a float for depth-stencil and R32F targets. ClearValueBits is the stored word either way.
	uint32_t ClearColor() const { return m_clearValue; }
	float ClearDepth() const { return std::bit_cast<float>(m_clearValue); }
	uint32_t ClearValueBits() const { return m_clearValue; }
	void SetClearValueBits(uint32_t bits) { m_clearValue = bits; }

	// The device's frame counter when the texture last went back to the pool.
	uint32_t LastUsedFrame() const { return m_lastUsedFrame; }
	void SetLastUsedFrame(uint32_t frame) { m_lastUsedFrame = frame; }

	// True until the mip chain has been generated; backends set it again when level 0 changes.
	bool MipmapsPending() const { return m_mipmapsPending; }
	void SetMipmapsPending(bool pending) { m_mipmapsPending = pending; }
	// Generates the mip chain once after level 0 changed: only for more than one level and an
	// uncompressed format.
	void BuildMipmapsOnce();

	// Writes the texture to a PNG file through the active device (colour as RGB, with an "_alpha"
	// image when "SaveAlpha" is set; A8 as grey; depth and primitive ids converted to colour first).
	// False, with the reason logged, for other formats or when the read-back fails.
	bool SaveToImage(const std::string& path);

	// Format arithmetic. Sizes go by blocks: 4x4 pixels for the compressed formats, one pixel
	// otherwise; the bytes per block are not always the texel size (D32FS8 counts 4).
	// A format above BC7 is a programming error: reported, then counted as 1 byte per block.
	static uint32_t GetCompressedBytesPerBlock(GSTextureFormat format);
	static bool IsCompressedFormat(GSTextureFormat format);
	static uint32_t BlockEdgeFor(GSTextureFormat format);
	// Blocks that n pixels of one axis take.
	static uint32_t BlocksForPixels(GSTextureFormat format, uint32_t pixels);
	// Pixels that a row pitch of pitch bytes covers.
	static uint32_t PitchToPixelsFor(GSTextureFormat format, uint32_t pitch);
	// Bytes of one row of blocks of the given width, raised to a power-of-two alignment.
	static uint32_t RowBytesAligned(GSTextureFormat format, uint32_t width, uint32_t alignment);
	// Bytes of an upload buffer whose rows are aligned to a power of two.
	static size_t AlignedUploadSize(uint32_t width, uint32_t height, GSTextureFormat format, uint32_t alignment);
	// RGBA8 and R32F: the formats backends bind as storage images for rasterizer-ordered colour and
	// depth; a backend keeps that feature only when both formats allow typed storage access.
	static bool FormatNeedsSupportCheck(GSTextureFormat format);
	// Depth targets hold the GS Z value z as the float z x 2^-32. DepthToZ is the inverse,
	// truncated and saturated: the largest Z rounds to 1.0 as a float and must come back as
	// 0xFFFFFFFF, never wrap to 0.
	static uint32_t DepthToZ(float depth);
	static float ZToDepth(uint32_t z);

	// Copies rows of blocks from data at pitch to destination at destinationPitch: one block copy
	// when the pitches agree, else the shorter pitch's bytes of each row.
	static void CopyRows(uint8_t* destination, uint32_t destinationPitch, const void* data, uint32_t pitch, uint32_t rows);

	uint32_t BlockEdge() const { return BlockEdgeFor(m_format); }
	uint32_t BytesForWidth(uint32_t width) const;
	uint32_t PitchToPixels(uint32_t pitch) const { return PitchToPixelsFor(m_format, pitch); }
	// Bytes of height rows at pitch bytes per row of blocks.
	size_t RegionBytes(uint32_t height, uint32_t pitch) const;

protected:
	// Everything zero but the pending mip chain; the backend stores the real size, levels, kind
	// and format.
	GSTexture();

	int32_t m_width = 0;
	int32_t m_height = 0;
	int32_t m_levels = 0;
	uint8_t m_kind = 0;
	GSTextureFormat m_format = GSTextureFormat::Invalid;
	GSTextureState m_state = GSTextureState::Defined;
	bool m_mipmapsPending = true;
	uint32_t m_lastUsedFrame = 0;
	uint32_t m_clearValue = 0;
};
