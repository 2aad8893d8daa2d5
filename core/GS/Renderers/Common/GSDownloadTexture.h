#pragma once

#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <cstddef>
#include <cstdint>

// A CPU-readable staging image into which GPU textures are read back. Created by the device's
// MakeDownloadTexture and owned by the caller. A read-back is queued, waited for, then mapped.
class GSDownloadTexture
{
public:
	// Where a rectangle lies in the staging memory at the current pitch.
	struct Layout
	{
		size_t offset;
		uint32_t rowBytes;
		uint32_t rows; // of blocks
	};

	// Backends unmap and release the staging memory.
	virtual ~GSDownloadTexture() = default;

	GSDownloadTexture(const GSDownloadTexture&) = delete;
	GSDownloadTexture& operator=(const GSDownloadTexture&) = delete;

	// Queues a copy of a rectangle of one level of source into destRect of the staging image.
	// With tightPitch the staging rows are as wide as the rectangle, otherwise as wide as the
	// staging image. Unmaps first when mapped.
	virtual void QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect, int32_t level,
		bool tightPitch) = 0;
	// Maps the whole staging image for reading; true when MappedPointer and CurrentPitch are valid
	// (also when it was mapped already).
	virtual bool Map() = 0;
	virtual void EndMap() = 0;
	// Makes sure a queued copy has completed.
	virtual void WaitForReadback() = 0;

	uint32_t Width() const { return m_width; }
	uint32_t Height() const { return m_height; }
	GSTextureFormat Format() const { return m_format; }
	const uint8_t* MappedPointer() const { return m_mapped; }
	bool IsMapped() const { return m_mapped != nullptr; }
	uint32_t CurrentPitch() const { return m_currentPitch; }
	bool CopyQueued() const { return m_copyQueued; }

	// Bytes of a row of blocks of the given width, raised to a power-of-two alignment.
	uint32_t AlignedRowPitch(uint32_t width, uint32_t alignment) const;
	// The rectangle's offset, row bytes and row count at the current pitch.
	Layout TransferLayout(const GSRect& rect) const;

protected:
	GSDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format);

	uint32_t m_width;
	uint32_t m_height;
	GSTextureFormat m_format;
	const uint8_t* m_mapped = nullptr;
	uint32_t m_currentPitch = 0;
	bool m_copyQueued = false;
};
