/*
 * Reads level 0 of an OpenGL texture into packed bytes and fills a texture from a null-renderer
 * model.
 */
#include "GLTexturePixels.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

namespace kvex::test
{
	std::vector<uint8_t> ReadPackedTexels(GSTextureOGL& texture)
	{
		const GLTextureFormatInfo& info = texture.GLFormat();
		const bool depth = texture.IsDepthStencil();
		const bool floats = depth || texture.Format() == GSTextureFormat::PrimIDF32;
		// Depth is read as 4-byte floats; for other formats a pixelShift of 2 gives 1 << 2 = 4
		// bytes.
		const size_t texelBytes = depth ? sizeof(float) : size_t{1} << GSTextureOGL::FormatInfo(texture.Format(), false).pixelShift;
		std::vector<uint8_t> bytes(static_cast<size_t>(texture.Width()) * static_cast<size_t>(texture.Height()) * texelBytes);
		// Under GL's default alignment of 4, a row of three one-byte texels would take 4 bytes and
		// overrun the packed size computed above.
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTextureImage(texture.GetID(), 0, depth ? GL_DEPTH_COMPONENT : info.pixelFormat, floats ? GL_FLOAT : info.pixelType,
			static_cast<GLsizei>(bytes.size()), bytes.data());
		return bytes;
	}

	bool UploadModelTexels(GSTextureOGL& texture, const GSTextureNull& model)
	{
		if (texture.IsDepthStencil())
		{
			GSDevice::MarkDepthClear(&texture, model.ReadTexel(0, 0)[0]);
			texture.CommitClear(true);
			return true;
		}
		return texture.Upload({0, 0, texture.Width(), texture.Height()}, model.LevelData(0), model.LevelPitch(0), 0);
	}
} // namespace kvex::test
