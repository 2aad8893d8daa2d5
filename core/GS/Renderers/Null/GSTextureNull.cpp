/*
 * Keeps textures and staging textures in CPU memory and carries out uploads, mappings, mipmaps and
 * read-backs on the calling thread. AllocateStorage has to succeed first, since it fills the
 * offset and pitch tables that the address helpers index. Operations that touch contents check
 * their rectangle or format, then call ResolveState, which performs a pending clear or poisons
 * undefined bytes, and then reach the memory through RectData or the texel helpers. Uploads to
 * level 0 and unmaps of it flag the smaller levels as out of date.
 */
#include "core/GS/Renderers/Null/GSTextureNull.h"

#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/mman.h>

GSNullStorage::~GSNullStorage()
{
	if (m_data)
		munmap(m_data, m_bytes);
}

bool GSNullStorage::Allocate(uint64_t bytes)
{
	// mmap fails on a length of zero, and the upper bound keeps the size well within size_t.
	if (bytes == 0 || bytes > std::numeric_limits<size_t>::max() / 2)
		return false;
	void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (data == MAP_FAILED)
		return false;
	// The old block goes only once the new one exists, so a failed call leaves the previous data
	// and size in place.
	if (m_data)
		munmap(m_data, m_bytes);
	m_data = static_cast<uint8_t*>(data);
	m_bytes = bytes;
	return true;
}

GSTextureNull::GSTextureNull(GSDeviceNull* owner, uint32_t serial, uint8_t kind, int32_t width, int32_t height,
	int32_t levels, GSTextureFormat format)
	: m_owner(owner)
	, m_serial(serial)
{
	m_width = width;
	m_height = height;
	m_levels = levels;
	m_kind = kind;
	m_format = format;
	// The owner is told last, when size, kind and format are already set for it to read.
	if (m_owner)
		m_owner->OnTextureCreated(this);
}

GSTextureNull::~GSTextureNull()
{
	// The owner is null after Detach, and then there is nobody to tell.
	if (m_owner)
		m_owner->OnTextureDestroyed(this);
}

bool GSTextureNull::AllocateStorage()
{
	const uint64_t bytesPerBlock = GetCompressedBytesPerBlock(m_format);
	uint64_t total = 0;
	m_levelOffset.clear();
	m_levelPitch.clear();
	for (int32_t level = 0; level < m_levels; level++)
	{
		const GSSize size = LevelSize(level);
		// Levels lie one after another. A 640x448 RGBA8 texture has a pitch of 2560 bytes, so
		// level 1 starts at offset 1146880 (2560 x 448).
		const uint64_t pitch = bytesPerBlock * BlocksForPixels(m_format, static_cast<uint32_t>(size.width));
		// Pitches are stored in 32 bits, so a wider row is refused before the cast could cut it
		// off.
		if (pitch > std::numeric_limits<uint32_t>::max())
			return false;
		m_levelOffset.push_back(total);
		m_levelPitch.push_back(static_cast<uint32_t>(pitch));
		total += pitch * BlocksForPixels(m_format, static_cast<uint32_t>(size.height));
	}
	return m_storage.Allocate(total);
}

void* GSTextureNull::HostHandle() const
{
	return const_cast<GSTextureNull*>(this);
}

GSSize GSTextureNull::LevelSize(int32_t level) const
{
	// Each level halves the one above, rounding down, and no side falls below 1: 5x1 has a level 1
	// of 2x1.
	return {std::max(m_width >> level, 1), std::max(m_height >> level, 1)};
}

bool GSTextureNull::HoldsRect(const GSRect& rect, int32_t level) const
{
	// Checked first, because the shift in LevelSize needs a valid level.
	if (level < 0 || level >= m_levels)
		return false;
	const GSSize size = LevelSize(level);
	const int32_t edge = static_cast<int32_t>(BlockEdge());
	// Right and bottom need not lie on block boundaries, as a level's own size may not. With an
	// edge of 4, a left of 4 passes and a left of 2 fails.
	return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
		   rect.right <= size.width && rect.bottom <= size.height && rect.left % edge == 0 && rect.top % edge == 0;
}

// Nothing is checked here: the rectangle must already have passed HoldsRect, as in Upload, Map and
// QueueReadback.
uint8_t* GSTextureNull::RectData(const GSRect& rect, int32_t level) const
{
	const uint32_t row = BlocksForPixels(m_format, static_cast<uint32_t>(rect.top));
	return LevelData(level) + static_cast<size_t>(row) * LevelPitch(level) + BytesForWidth(static_cast<uint32_t>(rect.left));
}

bool GSTextureNull::Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level)
{
	if (!data || !HoldsRect(rect, level))
		return false;
	// Must come before the copy: the upload may cover only part of the texture, and a clear still
	// pending would later wipe out the new data.
	ResolveState();
	const uint32_t rowBytes = BytesForWidth(static_cast<uint32_t>(rect.right - rect.left));
	const uint32_t rows = BlocksForPixels(m_format, static_cast<uint32_t>(rect.bottom - rect.top));
	uint8_t* destination = RectData(rect, level);
	const uint8_t* source = static_cast<const uint8_t*>(data);
	for (uint32_t row = 0; row < rows; row++)
		std::memcpy(destination + static_cast<size_t>(row) * LevelPitch(level), source + static_cast<size_t>(row) * pitch, rowBytes);
	if (level == 0 && m_levels > 1)
		m_mipmapsPending = true;
	return true;
}

bool GSTextureNull::Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level)
{
	if (m_mapped)
		return false;
	// The clamp only gives LevelSize a usable level; HoldsRect still gets the caller's value and
	// refuses one out of range.
	const GSSize size = LevelSize(std::clamp(level, 0, std::max(m_levels - 1, 0)));
	const GSRect area = rect ? *rect : GSRect{0, 0, size.width, size.height};
	if (!HoldsRect(area, level))
		return false;
	ResolveState();
	// The caller gets a pointer into the storage itself, so its writes take effect without a copy
	// back in Unmap.
	mapping.bits = RectData(area, level);
	mapping.pitch = LevelPitch(level);
	m_mapped = true;
	m_mappedLevel = level;
	return true;
}

void GSTextureNull::Unmap()
{
	if (!m_mapped)
		return;
	m_mapped = false;
	// Writes through the mapping are not tracked, so unmapping level 0 counts as a change even if
	// it was only read.
	if (m_mappedLevel == 0 && m_levels > 1)
		m_mipmapsPending = true;
}

void GSTextureNull::BuildMipmaps()
{
	if (IsCompressedFormat(m_format))
		return;
	ResolveState();
	// Goes from large to small, since each level is averaged from the one just built.
	for (int32_t level = 1; level < m_levels; level++)
	{
		const GSSize size = LevelSize(level);
		const GSSize above = LevelSize(level - 1);
		for (int32_t y = 0; y < size.height; y++)
		{
			// The clamp matters where the level above is one texel high or wide: both samples then
			// fall on index 0 and count twice.
			const int32_t y0 = std::min(2 * y, above.height - 1);
			const int32_t y1 = std::min(2 * y + 1, above.height - 1);
			for (int32_t x = 0; x < size.width; x++)
			{
				const int32_t x0 = std::min(2 * x, above.width - 1);
				const int32_t x1 = std::min(2 * x + 1, above.width - 1);
				const Texel a = ReadTexel(level - 1, x0, y0);
				const Texel b = ReadTexel(level - 1, x1, y0);
				const Texel c = ReadTexel(level - 1, x0, y1);
				const Texel d = ReadTexel(level - 1, x1, y1);
				Texel average;
				for (size_t i = 0; i < 4; i++)
					average[i] = (a[i] + b[i] + c[i] + d[i]) * 0.25f;
				WriteTexel(level, x, y, average, GSWriteMask::RGBA);
			}
		}
	}
}

void GSTextureNull::ResolveState()
{
	if (m_state == GSTextureState::ClearPending)
	{
		// Block formats have no texel encoding here, so their clear is plain zero bytes.
		if (IsCompressedFormat(m_format))
			std::memset(m_storage.Data(), 0, m_storage.Bytes());
		else
		{
			const Texel clear = ClearTexel();
			for (int32_t level = 0; level < m_levels; level++)
				FillLevel(level, clear);
		}
	}
	else if (m_state == GSTextureState::Undefined)
		std::memset(m_storage.Data(), PoisonByte, m_storage.Bytes());
	// Later calls then do nothing, which keeps the fill from overwriting what is written from now
	// on.
	m_state = GSTextureState::Defined;
}

void GSTextureNull::FillLevel(int32_t level, const Texel& value)
{
	const uint32_t bytesPerTexel = GetCompressedBytesPerBlock(m_format);
	// Starts as zeros, so a format that Encode does not handle is filled with zero bytes.
	uint8_t texel[16] = {};
	GSNullTexels::Encode(m_format, texel, value, GSWriteMask::RGBA);
	const GSSize size = LevelSize(level);
	if (size.height <= 0 || size.width <= 0)
		return;
	// The first row texel by texel, the others copied from it.
	const size_t rowBytes = static_cast<size_t>(size.width) * bytesPerTexel;
	uint8_t* first = LevelData(level);
	for (int32_t x = 0; x < size.width; x++)
		std::memcpy(first + static_cast<size_t>(x) * bytesPerTexel, texel, bytesPerTexel);
	for (int32_t y = 1; y < size.height; y++)
		std::memcpy(first + static_cast<size_t>(y) * LevelPitch(level), first, rowBytes);
}

GSTextureNull::Texel GSTextureNull::ReadTexel(int32_t level, int32_t x, int32_t y) const
{
	const uint8_t* texel = LevelData(level) + static_cast<size_t>(y) * LevelPitch(level) +
						   static_cast<size_t>(x) * GetCompressedBytesPerBlock(m_format);
	return GSNullTexels::Decode(m_format, texel);
}

void GSTextureNull::WriteTexel(int32_t level, int32_t x, int32_t y, const Texel& value, uint8_t writeMask)
{
	uint8_t* texel = LevelData(level) + static_cast<size_t>(y) * LevelPitch(level) +
					 static_cast<size_t>(x) * GetCompressedBytesPerBlock(m_format);
	GSNullTexels::Encode(m_format, texel, value, writeMask);
}

GSTextureNull::Texel GSTextureNull::ClearTexel() const
{
	// Depth targets and depth held as colour clear to a float; colour targets to a packed RGBA8
	// colour, each byte scaled to 0-1.
	if (m_format == GSTextureFormat::D32FS8 || m_format == GSTextureFormat::R32F)
		return {ClearDepth(), 0.0f, 0.0f, 1.0f};
	// Red is the lowest byte: 0x80FF0000 gives red 0, green 0, blue 1 and alpha 128/255, about
	// 0.5.
	const uint32_t c = ClearColor();
	return {static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
		static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f};
}

GSDownloadTextureNull::GSDownloadTextureNull(uint32_t serial, uint32_t width, uint32_t height, GSTextureFormat format)
	: GSDownloadTexture(width, height, format)
	, m_serial(serial)
{
}

bool GSDownloadTextureNull::AllocateStorage()
{
	const uint64_t bytesPerBlock = GSTexture::GetCompressedBytesPerBlock(m_format);
	const uint64_t rowBytes = bytesPerBlock * GSTexture::BlocksForPixels(m_format, m_width);
	// Rounds up by masking, which needs a power-of-two alignment: 100 RGBA8 texels take 400 bytes,
	// giving a pitch of 416.
	const uint64_t pitch = (rowBytes + PitchAlignment - 1) & ~static_cast<uint64_t>(PitchAlignment - 1);
	if (m_width == 0 || m_height == 0 || pitch > std::numeric_limits<uint32_t>::max())
		return false;
	return m_storage.Allocate(pitch * GSTexture::BlocksForPixels(m_format, m_height));
}

void GSDownloadTextureNull::QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect,
	int32_t level, bool tightPitch)
{
	if (IsMapped())
		EndMap();

	auto* texture = dynamic_cast<GSTextureNull*>(source);
	const int32_t width = sourceRect.right - sourceRect.left;
	const int32_t height = sourceRect.bottom - sourceRect.top;
	// Rows are copied as raw bytes, without scaling or conversion, so both rectangles must be the
	// same size and both formats must agree in bytes per block and block edge. The cast leaves
	// null for a source of another type, which is refused here too.
	const bool fits = texture && texture->HoldsRect(sourceRect, level) && destRect.left >= 0 && destRect.top >= 0 &&
					  destRect.right - destRect.left == width && destRect.bottom - destRect.top == height &&
					  destRect.right <= static_cast<int32_t>(m_width) && destRect.bottom <= static_cast<int32_t>(m_height) &&
					  GSTexture::GetCompressedBytesPerBlock(texture->Format()) == GSTexture::GetCompressedBytesPerBlock(m_format) &&
					  texture->BlockEdge() == GSTexture::BlockEdgeFor(m_format);
	if (!fits)
	{
		Logging::InfoErrorPrintf("Null device: read-back of a rectangle that does not fit refused.");
		return;
	}

	// Done only after the checks, so a refused read-back leaves the source as it was.
	texture->ResolveState();
	m_currentPitch = AlignedRowPitch(tightPitch ? static_cast<uint32_t>(width) : m_width, PitchAlignment);
	const Layout layout = TransferLayout(destRect);
	const uint8_t* from = texture->RectData(sourceRect, level);
	uint8_t* to = m_storage.Data() + layout.offset;
	for (uint32_t row = 0; row < layout.rows; row++)
		std::memcpy(to + static_cast<size_t>(row) * m_currentPitch, from + static_cast<size_t>(row) * texture->LevelPitch(level), layout.rowBytes);
	m_copyQueued = true;
}

bool GSDownloadTextureNull::Map()
{
	// Gives out the storage itself; null, and so false, until AllocateStorage has succeeded.
	m_mapped = m_storage.Data();
	return m_mapped != nullptr;
}

void GSDownloadTextureNull::EndMap()
{
	m_mapped = nullptr;
}

void GSDownloadTextureNull::WaitForReadback()
{
	// QueueReadback has already finished the copy, so only the flag is left to clear.
	m_copyQueued = false;
}
