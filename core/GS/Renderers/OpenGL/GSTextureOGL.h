#pragma once

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <memory>

class GLStreamBuffer;

// What the OpenGL textures use of their device: the pixel-unpack ring they upload through, the
// framebuffers their clears and read-backs attach to, and the device properties that decide
// formats and modes. The device owns one and hands it to every texture it makes; it must outlive
// them.
struct GLTextureSupport
{
	// Null: every upload goes straight from client memory, and Map is refused.
	GLStreamBuffer* uploadStream = nullptr;
	// The framebuffer every target is drawn through; the state cache records its attachments.
	GLuint drawFramebuffer = 0;
	// Framebuffers of copies and read-backs, attached for one operation at a time.
	GLuint readFramebuffer = 0;
	GLuint writeFramebuffer = 0;
	// With framebuffer fetch depth targets are depth-only (no stencil), attached at
	// GL_DEPTH_ATTACHMENT.
	bool framebufferFetch = false;
	// Read-backs go through persistently mapped pixel-pack buffers; otherwise glReadPixels writes
	// client memory at once.
	bool downloadBuffers = false;
	int32_t maxTextureSize = 0;
};

// The GL formats of a device texture format.
struct GLTextureFormatInfo
{
	GLenum internalFormat;
	GLenum pixelFormat;
	GLenum pixelType;
	// log2 of the bytes per pixel: turns widths into row bytes and pitches into row lengths.
	uint8_t pixelShift;
};

// A device texture on OpenGL: one immutable 2D texture object. Plain textures keep their levels,
// targets have one. Uploads go through the device's pixel-unpack ring when they fit one of its
// chunks, else straight from client memory. A pending clear (or a discard) is carried out by the
// first operation that touches the texture. GS thread only.
class GSTextureOGL final : public GSTexture
{
public:
	// Row pitches in the upload ring.
	static constexpr uint32_t UploadPitchAlignment = 64;

	static GLTextureFormatInfo FormatInfo(GSTextureFormat format, bool framebufferFetch);

	// Null when the size exceeds the driver's largest texture or GL refuses the storage (logged),
	// so that the caller's pool can make room and try again. Sizes below 2 become 1.
	static std::unique_ptr<GSTextureOGL> Create(const GLTextureSupport& support, uint8_t kind, int32_t width,
		int32_t height, int32_t levels, GSTextureFormat format);

	// Detaches the texture from the draw framebuffer and the texture units that the state cache
	// records it in, then deletes it.
	~GSTextureOGL() override;

	GLuint GetID() const { return m_textureId; }
	const GLTextureFormatInfo& GLFormat() const { return m_info; }

	void* HostHandle() const override;
	// Always true; a level the texture does not have is left alone.
	bool Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level) override;
	// A write mapping in the upload ring, for plain textures and colour targets whose rectangle
	// fits one chunk; the data reaches the texture at Unmap, which must follow before the ring
	// is used otherwise.
	bool Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level) override;
	void Unmap() override;
	void BuildMipmaps() override;

	// Carries out a pending clear or discard of a target. Through the write framebuffer the
	// texture is attached only for the clear; otherwise it stays attached to the draw framebuffer.
	void CommitClear(bool useWriteFramebuffer);

	// The pitch of a mapped or ring-uploaded rectangle of this width.
	uint32_t UploadPitch(int32_t width) const;

private:
	GSTextureOGL(const GLTextureSupport& support, uint8_t kind, int32_t width, int32_t height, int32_t levels,
		GSTextureFormat format);

	// The ring's rectangle at bufferOffset into the texture, rows uploadPitch apart.
	void UploadFromRing(const GSRect& rect, int32_t level, uint32_t bufferOffset, uint32_t uploadPitch);
	bool Mappable() const { return m_kind == 0 || IsRenderTarget(); }

	const GLTextureSupport& m_support;
	GLuint m_textureId = 0;
	GLTextureFormatInfo m_info{};
	// The rectangle, level and ring offset of the current Map.
	GSRect m_mappedRect{};
	int32_t m_mappedLevel = 0;
	uint32_t m_mappedOffset = 0;
};
