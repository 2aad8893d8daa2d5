/*
 * Keeps the size and format of a staging image and works out where a rectangle lies in its memory,
 * counting in format blocks.
 */
#include "core/GS/Renderers/Common/GSDownloadTexture.h"

GSDownloadTexture::GSDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format)
	: m_width(width)
	, m_height(height)
	, m_format(format)
{
}

uint32_t GSDownloadTexture::AlignedRowPitch(uint32_t width, uint32_t alignment) const
{
	return GSTexture::RowBytesAligned(m_format, width, alignment);
}

GSDownloadTexture::Layout GSDownloadTexture::TransferLayout(const GSRect& rect) const
{
	const uint32_t bytesPerBlock = GSTexture::GetCompressedBytesPerBlock(m_format);
	const auto blocks = [this](int32_t pixels) { return GSTexture::BlocksForPixels(m_format, static_cast<uint32_t>(pixels)); };
	Layout layout;
	// Depends on m_currentPitch, which is 0 until it is set. With one-pixel blocks of 4 bytes and
	// a pitch of 256, left 3 and top 2 give 2 * 256 + 4 * 3 = 524.
	layout.offset = static_cast<size_t>(blocks(rect.top)) * m_currentPitch + static_cast<size_t>(bytesPerBlock) * blocks(rect.left);
	layout.rowBytes = bytesPerBlock * blocks(rect.right - rect.left);
	layout.rows = blocks(rect.bottom - rect.top);
	return layout;
}
