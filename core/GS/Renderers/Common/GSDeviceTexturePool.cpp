/*
 * Hands out GPU textures and takes them back, keeping idle ones for reuse because a pool hit
 * avoids creating a surface. The Fetch and Allocate wrappers all end in FetchPooledTexture, which
 * searches the pool first and creates a surface on a miss. Returned textures are stamped with the
 * frame counter and put at the front of one of two lists, so the back holds the oldest, and
 * trimming and expiry work from there. The memory estimate covers idle textures only: it rises on
 * return and falls when one is taken or deleted.
 */
#include "core/GS/Renderers/Common/GSDevice.h"

#include "common/Logging.h"

#include <algorithm>
#include <bit>
#include <limits>

GSTexture* GSDevice::FetchPooledTexture(uint8_t kind, int32_t width, int32_t height, int32_t levels,
	GSTextureFormat format, bool clear, bool reuseAny)
{
	const int32_t maxSize =
		static_cast<int32_t>(std::clamp<uint32_t>(m_features.max_texture_size, 1, std::numeric_limits<int32_t>::max()));
	// Clamped before the pool search, because the search compares sizes exactly: an oversized
	// request must look for the size that would really be created. Zero or negative edges become
	// 1.
	width = std::clamp(width, 1, maxSize);
	height = std::clamp(height, 1, maxSize);

	GSTexture* texture = TakeFromPool(kind, width, height, levels, format, reuseAny);
	if (!texture)
	{
		texture = MakeSurface(kind, width, height, levels, format);
		if (!texture)
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
				"GS: Memory allocation failure for {}x{} texture. Purging pool and retrying.", width, height);
			// Idle textures still hold memory, so dropping them may let the second attempt
			// succeed. There is only one retry; after that the caller gets null.
			EmptyPool();
			texture = MakeSurface(kind, width, height, levels, format);
			if (!texture)
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
					"GS: Memory allocation failure for {}x{} texture after purging pool.", width, height);
				return nullptr;
			}
		}
	}

	// A reused target still carries its former contents, so it is marked either cleared or
	// invalid. For a texture that is not a target, clear has no effect.
	if (texture->IsTarget())
	{
		if (clear)
			MarkColorClear(texture, 0);
		else
			MarkInvalidated(texture);
	}
	return texture;
}

GSTexture* GSDevice::TakeFromPool(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format,
	bool reuseAny)
{
	const uint32_t list = PoolListOf(kind);
	FastList<GSTexture*>& pool = m_pool[list];
	// Index 0 is the list's sentinel and never names an element, so 0 can stand for "nothing
	// found" in both variables.
	uint16_t taken = 0;
	uint16_t sameFrame = 0;
	for (auto it = pool.begin(); it != pool.end(); ++it)
	{
		const GSTexture* t = *it;
		if (t->Kind() != kind || t->Format() != format || t->Width() != width || t->Height() != height ||
			t->Levels() != levels)
			continue;
		// The GPU may still be busy with what came back this frame; take it only when asked, or
		// when the list has grown so long that keeping it out would only make it longer.
		if (reuseAny || t->LastUsedFrame() != m_frameCounter)
		{
			taken = it.Index();
			break;
		}
		// Keeps the first match only, which is the most recently returned one, as a fallback while
		// the walk goes on towards textures from earlier frames.
		if (!sameFrame)
			sameFrame = it.Index();
	}
	if (!taken && sameFrame && pool.Size() >= PoolTrimSize)
		taken = sameFrame;
	if (!taken)
		return nullptr;

	GSTexture* texture = pool[taken];
	pool.Erase(taken);
	// The caller owns the texture from here on, so it no longer counts as pooled memory.
	m_poolMemoryEstimate -= PoolMemoryOf(texture);
	return texture;
}

GSTexture* GSDevice::AllocateTexture(int32_t width, int32_t height, int32_t levels, GSTextureFormat format, bool reuseAny)
{
	// A negative count asks for the full mip chain of this size.
	if (levels < 0)
		levels = MipLevelsFor(width, height);
	// Without prefer_fresh_textures, a plain texture returned during this frame may be handed out
	// again at once.
	return FetchPooledTexture(0, width, height, levels, format, false, reuseAny || !m_features.prefer_fresh_textures);
}

GSTexture* GSDevice::FetchLike(uint8_t kind, GSSize size, int32_t levels, GSTextureFormat format, bool clear, bool reuseAny)
{
	return FetchPooledTexture(kind, size.width, size.height, levels, format, clear, reuseAny);
}

GSTexture* GSDevice::FetchRenderTarget(int32_t width, int32_t height, GSTextureFormat format, bool clear, bool reuseAny)
{
	return FetchPooledTexture(KindRenderTarget, width, height, 1, format, clear, reuseAny);
}

GSTexture* GSDevice::FetchRenderTargetWithFeedback(int32_t width, int32_t height, GSTextureFormat format, bool clear,
	bool reuseAny)
{
	return FetchPooledTexture(KindRenderTarget | KindFeedback, width, height, 1, format, clear, reuseAny);
}

uint8_t GSDevice::DepthKind() const
{
	// The pool matches kinds exactly, so depth targets with and without feedback are never
	// exchanged for each other.
	return m_features.depth_feedback ? KindDepthStencil | KindFeedback : KindDepthStencil;
}

GSTexture* GSDevice::FetchDepthStencil(int32_t width, int32_t height, bool clear, bool reuseAny)
{
	return FetchPooledTexture(DepthKind(), width, height, 1, GSTextureFormat::D32FS8, clear, reuseAny);
}

GSTexture* GSDevice::FetchDepthStencilOfSize(GSSize size, bool clear, bool reuseAny)
{
	return FetchDepthStencil(size.width, size.height, clear, reuseAny);
}

GSTexture* GSDevice::FetchLikeTexture(const GSTexture* texture, bool clear, bool reuseAny)
{
	// One level is requested, however many the model texture has.
	return FetchPooledTexture(texture->Kind(), texture->Width(), texture->Height(), 1, texture->Format(), clear, reuseAny);
}

GSTexture* GSDevice::FetchWithKindOf(const GSTexture* texture, int32_t width, int32_t height, bool clear, bool reuseAny)
{
	return FetchPooledTexture(texture->Kind(), width, height, 1, texture->Format(), clear, reuseAny);
}

GSTexture* GSDevice::FetchForCopy(const GSTexture* texture, GSSize size, bool clear, bool reuseAny)
{
	return FetchWithKindOf(texture, size.width, size.height, clear, reuseAny);
}

void GSDevice::ReturnTextureToPool(GSTexture* texture)
{
	if (!texture)
		return;
	// Stamped before it is linked in, since the front-to-back age order of the list rests on this
	// value.
	texture->SetLastUsedFrame(m_frameCounter);

	// The colour copy of a depth target is only valid while the depth target is in use.
	if (texture->IsDepthStencil() && m_depthCopy.copy && m_depthCopy.source == texture)
		ReleaseCurrentTarget();

	const uint32_t list = PoolListOf(texture->Kind());
	FastList<GSTexture*>& pool = m_pool[list];
	if (!pool.InsertFront(texture))
	{
		// A list that cannot take it any more loses the texture rather than leak it.
		delete texture;
		// Leaves before the estimate is raised, as the texture never entered the pool.
		return;
	}
	m_poolMemoryEstimate += PoolMemoryOf(texture);

	const uint32_t maxIdle = MaxIdleFramesOf(list);
	// The list may stay above PoolTrimSize: the oldest entry goes only once it has idled for
	// maxIdle frames, and if it is too young, so are those in front of it. With maxIdle 3 at frame
	// 10, a stamp of 7 is deleted and a stamp of 8 ends the loop.
	while (pool.Size() > PoolTrimSize)
	{
		const uint16_t oldest = pool.Last();
		if (m_frameCounter - pool[oldest]->LastUsedFrame() < maxIdle)
			break;
		DeletePooled(list, oldest);
	}
}

void GSDevice::RecycleTexture(GSTexture* texture)
{
	// With no active device there is no pool to return to, so the texture is destroyed. Null is
	// accepted on both paths.
	if (GSActiveDevice)
		GSActiveDevice->ReturnTextureToPool(texture);
	else
		delete texture;
}

void GSDevice::ExpireIdleTextures()
{
	m_frameCounter++;
	for (uint32_t list = 0; list < 2; list++)
	{
		const uint32_t maxIdle = MaxIdleFramesOf(list);
		FastList<GSTexture*>& pool = m_pool[list];
		// Back is meaningful only for a list that has elements, hence the Empty test first.
		while (!pool.Empty() && m_frameCounter - pool.Back()->LastUsedFrame() >= maxIdle)
			DeletePooled(list, pool.Last());
	}
}

void GSDevice::EmptyPool()
{
	for (FastList<GSTexture*>& pool : m_pool)
	{
		// Unlinked before it is deleted: a destructor may call back into the device.
		while (!pool.Empty())
		{
			GSTexture* texture = pool.Back();
			pool.Erase(pool.Last());
			delete texture;
		}
		// Reset frees just the node storage, not the textures, so it must follow the loop that
		// deletes them.
		pool.Reset();
	}
	m_poolMemoryEstimate = 0;
}

void GSDevice::DeletePooled(uint32_t list, uint16_t index)
{
	FastList<GSTexture*>& pool = m_pool[list];
	GSTexture* texture = pool[index];
	pool.Erase(index);
	// Read from the texture, so this has to come before the delete.
	m_poolMemoryEstimate -= PoolMemoryOf(texture);
	delete texture;
}

int32_t GSDevice::MipLevelsFor(int32_t width, int32_t height)
{
	// The 1 keeps zero or negative sizes at one level. For 640x448 the largest edge is 640, whose
	// bit width is 10, giving 10 levels unless MaxMipLevels is lower.
	const uint32_t largest = static_cast<uint32_t>(std::max({width, height, 1}));
	return std::min(static_cast<int32_t>(std::bit_width(largest)), MaxMipLevels);
}

uint64_t GSDevice::PoolMemoryOf(const GSTexture* texture)
{
	// A rough figure that ignores mip levels and counts 4 bytes for anything but A8: 640x448 gives
	// 1,146,880. Additions and subtractions must use this same formula or the estimate drifts.
	const uint64_t bytesPerPixel = texture->Format() == GSTextureFormat::A8 ? 1 : 4;
	return static_cast<uint64_t>(texture->Width()) * static_cast<uint64_t>(texture->Height()) * bytesPerPixel;
}
