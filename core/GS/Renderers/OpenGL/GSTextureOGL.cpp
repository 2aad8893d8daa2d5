/*
 * Creates, fills, clears and deletes OpenGL texture objects. Pixel data is copied into the shared
 * upload ring and from there into the texture, or goes directly from client memory when the ring
 * cannot take it. Clears of targets are deferred: m_state records them, and CommitClear carries
 * them out before uploads, mappings and mipmap builds, so that a late clear cannot wipe newer
 * data. Some GL state is changed behind GLStateCache here, and each such change is put back to
 * what the cache records.
 */
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include "common/Logging.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/OpenGL/GLStateCache.h"
#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
	// Rounds up to a multiple of alignment, which need not be a power of two: 100 with 64 gives
	// 128, and 128 stays 128.
	constexpr uint32_t AlignUp(uint32_t value, uint32_t alignment)
	{
		return (value + alignment - 1) / alignment * alignment;
	}

	// By GSTextureFormat; the depth row is the one without framebuffer fetch.
	constexpr std::array<GLTextureFormatInfo, GSTextureFormatCount> kFormats = {{
		{0, 0, 0, 0}, // Invalid
		{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 2},
		{GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 2},
		{GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 3},
		{GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 3},
		{GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 3},
		{GL_R32F, GL_RED, GL_FLOAT, 2}, // R32F: depth as colour
		{GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0},
		{GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 1},
		{GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 2},
		// Primitive ids are floats in the texture, read back as integers.
		{GL_R32F, GL_RED, GL_INT, 2},
		{GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE, 1},
		{GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_UNSIGNED_BYTE, 1},
		{GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_UNSIGNED_BYTE, 1},
		{GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_UNSIGNED_BYTE, 1},
	}};
	// Framebuffer fetch reads colour only, so depth needs no stencil beside it.
	constexpr GLTextureFormatInfo kDepthWithFetch = {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 2};

	// GL's default row alignment, which the rest of the device assumes between uploads.
	constexpr GLint kDefaultUnpackAlignment = 4;

	// The row layout of one upload: rows exactly the given number of pixels apart. Without the
	// alignment of 1, GL would round the rows of one- and two-byte formats up to 4 bytes and shear
	// any upload whose pitch is not a multiple of 4.
	class ScopedUnpackRows
	{
	public:
		explicit ScopedUnpackRows(GLint rowLength)
		{
			glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
			glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
		}
		~ScopedUnpackRows()
		{
			glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
			glPixelStorei(GL_UNPACK_ALIGNMENT, kDefaultUnpackAlignment);
		}
		ScopedUnpackRows(const ScopedUnpackRows&) = delete;
		ScopedUnpackRows& operator=(const ScopedUnpackRows&) = delete;
	};
} // namespace

GLTextureFormatInfo GSTextureOGL::FormatInfo(GSTextureFormat format, bool framebufferFetch)
{
	if (format == GSTextureFormat::D32FS8 && framebufferFetch)
		return kDepthWithFetch;
	const size_t index = static_cast<size_t>(format);
	// A value beyond the table gets the Invalid row, whose zero internalFormat makes Create refuse
	// it.
	return index < kFormats.size() ? kFormats[index] : kFormats[0];
}

GSTextureOGL::GSTextureOGL(const GLTextureSupport& support, uint8_t kind, int32_t width, int32_t height, int32_t levels,
	GSTextureFormat format)
	: m_support(support)
{
	m_width = std::max(width, 1);
	m_height = std::max(height, 1);
	// Targets are drawn into, never mip-mapped.
	m_levels = kind == 0 ? std::max(levels, 1) : 1;
	m_kind = kind;
	m_format = format;
	m_info = FormatInfo(format, support.framebufferFetch);
}

std::unique_ptr<GSTextureOGL> GSTextureOGL::Create(const GLTextureSupport& support, uint8_t kind, int32_t width,
	int32_t height, int32_t levels, GSTextureFormat format)
{
	std::unique_ptr<GSTextureOGL> texture(new GSTextureOGL(support, kind, width, height, levels, format));
	if (texture->m_info.internalFormat == 0)
	{
		Logging::InfoErrorPrintf("GL: no texture format for format %u", static_cast<unsigned>(format));
		return nullptr;
	}
	// GL would make a texture name without storage, and every later use of it would fail quietly.
	if (support.maxTextureSize > 0 &&
		(texture->m_width > support.maxTextureSize || texture->m_height > support.maxTextureSize))
	{
		Logging::InfoErrorPrintf("GL: %dx%d texture exceeds the largest size %d", texture->m_width, texture->m_height,
			support.maxTextureSize);
		return nullptr;
	}

	glCreateTextures(GL_TEXTURE_2D, 1, &texture->m_textureId);
	// One channel reads as alpha wherever the shaders sample it.
	if (format == GSTextureFormat::A8)
		glTextureParameteri(texture->m_textureId, GL_TEXTURE_SWIZZLE_A, GL_RED);

	glTextureStorage2D(texture->m_textureId, texture->m_levels, texture->m_info.internalFormat, texture->m_width,
		texture->m_height);
	if (const GLenum error = glGetError(); error != GL_NO_ERROR)
	{
		Logging::InfoErrorPrintf("GL: storage of a %dx%d texture (format %u, %d levels) failed: error 0x%x",
			texture->m_width, texture->m_height, static_cast<unsigned>(format), texture->m_levels, error);
		// Dropping the object runs its destructor, which deletes the texture name made above.
		return nullptr;
	}
	return texture;
}

GSTextureOGL::~GSTextureOGL()
{
	// Create may drop an object before GL has named a texture for it; then there is nothing to
	// detach or delete.
	if (m_textureId == 0)
		return;

	// Deleting a texture detaches it only from the bound framebuffer; the draw framebuffer would
	// otherwise keep a dead attachment that the cache still believes in.
	const GLStateCache::State& state = GLStateCache::Current();
	for (size_t point = 0; point < state.attachments.size(); point++)
	{
		if (state.attachments[point] == this)
		{
			// The draw framebuffer has to be bound before its attachment can be changed, and going
			// through the cache keeps its record in step.
			GLStateCache::BindDrawFramebuffer(m_support.drawFramebuffer);
			GLStateCache::AttachTexture(static_cast<GLAttachment>(point), nullptr);
		}
	}
	// GL may hand a deleted name out again, so no texture unit may stay recorded as holding it.
	GLStateCache::ForgetTextureUnits(m_textureId);
	glDeleteTextures(1, &m_textureId);
}

void* GSTextureOGL::HostHandle() const
{
	return reinterpret_cast<void*>(static_cast<uintptr_t>(m_textureId));
}

uint32_t GSTextureOGL::UploadPitch(int32_t width) const
{
	// A row of 100 pixels at a pixelShift of 2 is 400 bytes, which gives a pitch of 448.
	return AlignUp(static_cast<uint32_t>(width) << m_info.pixelShift, UploadPitchAlignment);
}

void GSTextureOGL::UploadFromRing(const GSRect& rect, int32_t level, uint32_t bufferOffset, uint32_t uploadPitch)
{
	// With the ring bound as the unpack buffer, the pointer passed below is a byte offset into it.
	// It is unbound afterwards so that direct uploads can pass client addresses again.
	m_support.uploadStream->Bind();
	{
		const ScopedUnpackRows rows(static_cast<GLint>(uploadPitch >> m_info.pixelShift));
		glTextureSubImage2D(m_textureId, level, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
			m_info.pixelFormat, m_info.pixelType, reinterpret_cast<const void*>(static_cast<uintptr_t>(bufferOffset)));
	}
	m_support.uploadStream->Unbind();
}

bool GSTextureOGL::Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level)
{
	if (level >= m_levels)
		return true;

	// The clear goes first even when the rectangle covers only part of the texture: the pixels
	// outside it must show the clear value.
	CommitClear(true);
	GSLivePerfCounters[GSPerfCounters::TextureUploads] += 1;

	const int32_t width = rect.right - rect.left;
	const int32_t height = rect.bottom - rect.top;
	if (IsCompressedFormat(m_format))
	{
		glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(PitchToPixels(pitch)));
		glCompressedTextureSubImage2D(m_textureId, level, rect.left, rect.top, width, height, m_info.internalFormat,
			static_cast<GLsizei>(RegionBytes(static_cast<uint32_t>(height), pitch)), data);
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	}
	else
	{
		const uint32_t rowBytes = static_cast<uint32_t>(width) << m_info.pixelShift;
		const uint32_t uploadPitch = AlignUp(rowBytes, UploadPitchAlignment);
		// The product is taken in 64 bits so that a huge upload cannot wrap around and seem to fit
		// a chunk.
		const uint64_t uploadSize = static_cast<uint64_t>(height) * uploadPitch;
		GLStreamBuffer* ring = m_support.uploadStream;
		if (ring && ring->GetChunkSize() >= uploadSize)
		{
			const GLStreamBuffer::MappingResult mapping = ring->Map(UploadPitchAlignment, static_cast<uint32_t>(uploadSize));
			uint8_t* destination = static_cast<uint8_t*>(mapping.pointer);
			const uint8_t* source = static_cast<const uint8_t*>(data);
			// One copy will do only if neither side has padding, as with 16 pixels of 4 bytes,
			// exactly 64 per row. With a wider source pitch, a single copy would misplace the
			// rows.
			if (pitch == uploadPitch && pitch == rowBytes)
			{
				std::memcpy(destination, source, static_cast<size_t>(uploadSize));
			}
			else
			{
				// Only the pixel bytes of each row are copied. The padding up to uploadPitch stays
				// unwritten, and GL skips it through the row length.
				for (int32_t row = 0; row < height; row++, source += pitch, destination += uploadPitch)
					std::memcpy(destination, source, rowBytes);
			}
			// The write has to be finished before GL is told to read from the ring.
			ring->Unmap(static_cast<uint32_t>(uploadSize));
			UploadFromRing(rect, level, mapping.bufferOffset, uploadPitch);
		}
		else
		{
			// GL reads the caller's memory in place here, so the row length follows the caller's
			// own pitch, and data is no longer needed once the call returns.
			const ScopedUnpackRows rows(static_cast<GLint>(pitch >> m_info.pixelShift));
			glTextureSubImage2D(m_textureId, level, rect.left, rect.top, width, height, m_info.pixelFormat,
				m_info.pixelType, data);
		}
	}

	m_mipmapsPending = true;
	return true;
}

bool GSTextureOGL::Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level)
{
	if (level >= m_levels || IsCompressedFormat(m_format))
		return false;

	// This runs before the ring is checked, so a refused Map may already have carried out the
	// clear.
	CommitClear(true);
	const GSRect area = rect ? *rect : GSRect{0, 0, m_width, m_height};
	const uint32_t pitch = UploadPitch(area.right - area.left);
	const uint64_t size = static_cast<uint64_t>(area.bottom - area.top) * pitch;
	GLStreamBuffer* ring = m_support.uploadStream;
	if (!Mappable() || !ring || ring->GetChunkSize() < size)
		return false;

	GSLivePerfCounters[GSPerfCounters::TextureUploads] += 1;
	const GLStreamBuffer::MappingResult result = ring->Map(UploadPitchAlignment, static_cast<uint32_t>(size));
	// Unmap takes no arguments, so the rectangle, level and offset are kept for it. There is room
	// for one mapping at a time, and a second Map would overwrite the first.
	m_mappedRect = area;
	m_mappedLevel = level;
	m_mappedOffset = result.bufferOffset;
	mapping.bits = static_cast<uint8_t*>(result.pointer);
	mapping.pitch = pitch;
	return true;
}

void GSTextureOGL::Unmap()
{
	if (!Mappable())
		return;

	// A clear requested since Map is carried out now, so the mapped data lands on top of it.
	CommitClear(true);
	// This must come to the same pitch that Map handed out, or the rows would be read from the
	// wrong places; both derive it from the rectangle's width.
	const uint32_t pitch = UploadPitch(m_mappedRect.right - m_mappedRect.left);
	m_support.uploadStream->Unmap(static_cast<uint32_t>(m_mappedRect.bottom - m_mappedRect.top) * pitch);
	UploadFromRing(m_mappedRect, m_mappedLevel, m_mappedOffset, pitch);
	m_mipmapsPending = true;
}

void GSTextureOGL::BuildMipmaps()
{
	// The levels are generated from level 0, so that has to hold its final contents first.
	CommitClear(true);
	glGenerateTextureMipmap(m_textureId);
}

// Brings a target to the Defined state. A pending clear is drawn, undefined contents are
// invalidated where the driver can do so, and a texture that is no target or is already Defined
// returns at once, which makes repeated calls cheap.
void GSTextureOGL::CommitClear(bool useWriteFramebuffer)
{
	if (!IsTarget() || m_state == GSTextureState::Defined)
		return;

	// Contents that may be dropped are dropped by telling the driver, which only 4.3 can; before
	// that there is nothing to do at all.
	const bool invalidate = GLLoader::HasVersion(4, 3);
	if (m_state == GSTextureState::Undefined && !invalidate)
	{
		m_state = GSTextureState::Defined;
		return;
	}

	const bool depth = IsDepthStencil();
	const GLenum depthPoint = m_support.framebufferFetch ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT;
	if (useWriteFramebuffer)
	{
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_support.writeFramebuffer);
		// The attachment point not in use is emptied, so the framebuffer holds this texture alone
		// and nothing left there can limit or join the clear.
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, depth ? 0 : m_textureId, 0);
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, depthPoint, GL_TEXTURE_2D, depth ? m_textureId : 0, 0);
	}
	else
	{
		GLStateCache::BindDrawFramebuffer(m_support.drawFramebuffer);
		// An attachment of another size would make the framebuffer clear only the common area.
		const GLAttachment other = depth ? GLAttachment::Color0 : GLAttachment::Depth;
		const GSTexture* otherTexture = GLStateCache::Current().attachments[static_cast<size_t>(other)];
		if (otherTexture && otherTexture->Size() != Size())
			GLStateCache::AttachTexture(other, nullptr);
		GLStateCache::AttachTexture(depth ? GLAttachment::Depth : GLAttachment::Color0, this);
	}

	if (m_state == GSTextureState::ClearPending)
	{
		// Buffer clears obey the scissor rectangle, which would leave part of the texture
		// uncleared. The device otherwise keeps the test on, so it is enabled again below.
		glDisable(GL_SCISSOR_TEST);
		if (depth)
		{
			const float value = ClearDepth();
			// A depth clear writes nothing while the depth mask is off. The mask is opened past
			// the cache and closed again, so the cached value stays true.
			const bool maskOff = !GLStateCache::Current().depthMask;
			if (maskOff)
				glDepthMask(GL_TRUE);
			glClearBufferfv(GL_DEPTH, 0, &value);
			if (maskOff)
				glDepthMask(GL_FALSE);
		}
		else
		{
			// The colour mask applies to clears as well, so all channels are opened here and the
			// cached mask is put back afterwards.
			glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
			if (m_info.pixelFormat == GL_RED_INTEGER || m_info.pixelFormat == GL_RGBA_INTEGER)
			{
				// The stored word as an integer, cut to the channel's width.
				const uint32_t bits = ClearValueBits();
				// For a 16-bit channel, 0x12345678 becomes 0x5678.
				const uint32_t value = m_info.pixelType == GL_UNSIGNED_SHORT ? (bits & 0xFFFFu) :
									   m_info.pixelType == GL_UNSIGNED_BYTE  ? (bits & 0xFFu) :
																			   bits;
				const GLuint values[4] = {value, 0, 0, 0};
				// Integer formats need the unsigned variant; clearing them with float values is
				// undefined in GL.
				glClearBufferuiv(GL_COLOR, 0, values);
			}
			else
			{
				std::array<float, 4> color = {};
				if (m_format == GSTextureFormat::R32F)
				{
					color[0] = ClearDepth();
				}
				else
				{
					// Red sits in the lowest byte: 0xFF000080 gives red 128/255, about 0.502,
					// green and blue 0, and alpha 1.
					const uint32_t rgba = ClearColor();
					for (size_t i = 0; i < 4; i++)
						color[i] = static_cast<float>((rgba >> (8 * i)) & 0xFFu) * (1.0f / 255.0f);
				}
				glClearBufferfv(GL_COLOR, 0, color.data());
			}
			const uint8_t mask = GLStateCache::Current().colorMask;
			// Bits 0 to 3 stand for red, green, blue and alpha: a mask of 5 turns red and blue
			// back on and leaves the others off.
			glColorMaski(0, (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
		}
		glEnable(GL_SCISSOR_TEST);
	}
	else
	{
		const GLenum attachment = depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
		glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
	}

	m_state = GSTextureState::Defined;
	if (useWriteFramebuffer)
	{
		// The texture is detached so that the write framebuffer does not hold on to it. The
		// binding was changed past the cache, so the framebuffer the cache records is bound again.
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, depth ? depthPoint : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLStateCache::Current().drawFramebuffer);
	}
}
