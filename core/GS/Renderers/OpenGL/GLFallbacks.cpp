#include "core/GS/Renderers/OpenGL/GLFallbacks.h"

#include "core/GS/Renderers/OpenGL/GLStateCache.h"

namespace
{
	// The index is dropped, so all indices share one rectangle: a call for index 0 followed by one
	// for index 1 leaves the second rectangle in force.
	void KHRONOS_APIENTRY ScissorIndexed(GLuint, GLint x, GLint y, GLsizei width, GLsizei height)
	{
		glScissor(x, y, width, height);
	}

	void KHRONOS_APIENTRY ViewportIndexedf(GLuint, GLfloat x, GLfloat y, GLfloat width, GLfloat height)
	{
		// glViewport takes integers, and the casts cut towards zero: a width of 640.5 becomes 640
		// and an x of -0.5 becomes 0, so subpixel viewport offsets are lost.
		glViewport(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width), static_cast<GLsizei>(height));
	}

	void KHRONOS_APIENTRY TextureBarrierNV()
	{
		glTextureBarrierNV();
	}

	// An empty function rather than a null pointer lets callers issue the barrier unconditionally.
	// It orders nothing, so a draw that reads what an earlier draw wrote to the same texture gets
	// no guarantee from it.
	void KHRONOS_APIENTRY NoTextureBarrier()
	{
	}

	// The fetch barrier orders shader writes before later texture fetches, which is what a read of
	// the bound target needs. (Drawing's own fallback table names the image-access bit instead;
	// the creation-time choice here is the one that is installed.)
	void KHRONOS_APIENTRY MemoryTextureBarrier()
	{
		glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
	}

	// Forms on EXT_direct_state_access.
	namespace ext
	{
		void KHRONOS_APIENTRY BindTextureUnit(GLuint unit, GLuint texture)
		{
			// The EXT call wants the unit as an enum, so unit 3 is passed as GL_TEXTURE3. It
			// leaves the active unit alone, unlike the form in bound.
			glBindMultiTextureEXT(GL_TEXTURE0 + unit, GL_TEXTURE_2D, texture);
		}

		void KHRONOS_APIENTRY TextureStorage2D(GLuint texture, GLsizei levels, GLenum format, GLsizei width, GLsizei height)
		{
			glTextureStorage2DEXT(texture, GL_TEXTURE_2D, levels, format, width, height);
		}

		void KHRONOS_APIENTRY TextureSubImage2D(GLuint texture, GLint level, GLint x, GLint y, GLsizei width,
			GLsizei height, GLenum format, GLenum type, const void* pixels)
		{
			glTextureSubImage2DEXT(texture, GL_TEXTURE_2D, level, x, y, width, height, format, type, pixels);
		}

		void KHRONOS_APIENTRY CopyTextureSubImage2D(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint x,
			GLint y, GLsizei width, GLsizei height)
		{
			glCopyTextureSubImage2DEXT(texture, GL_TEXTURE_2D, level, xoffset, yoffset, x, y, width, height);
		}

		void KHRONOS_APIENTRY CompressedTextureSubImage2D(GLuint texture, GLint level, GLint x, GLint y, GLsizei width,
			GLsizei height, GLenum format, GLsizei size, const void* data)
		{
			glCompressedTextureSubImage2DEXT(texture, GL_TEXTURE_2D, level, x, y, width, height, format, size, data);
		}

		// The unnamed parameter is the buffer size, which the older call cannot take. GL therefore
		// does not check the length here, and pixels must have room for the whole level in the
		// given format, type and pack state.
		void KHRONOS_APIENTRY GetTextureImage(GLuint texture, GLint level, GLenum format, GLenum type, GLsizei, void* pixels)
		{
			glGetTextureImageEXT(texture, GL_TEXTURE_2D, level, format, type, pixels);
		}

		void KHRONOS_APIENTRY TextureParameteri(GLuint texture, GLenum name, GLint value)
		{
			glTextureParameteriEXT(texture, GL_TEXTURE_2D, name, value);
		}

		void KHRONOS_APIENTRY GenerateTextureMipmap(GLuint texture)
		{
			glGenerateTextureMipmapEXT(texture, GL_TEXTURE_2D);
		}
	} // namespace ext

	// Forms that bind the texture on the edit unit first.
	namespace bound
	{
		// Each editing call in this set goes through here, since the classic calls act on whatever
		// the active unit has bound. It displaces the edit unit's earlier texture and leaves that
		// unit active, so code that relies on the active unit must select it again after an edit.
		void BindForEdit(GLuint texture)
		{
			// The unit has to be selected before the bind, or the texture would replace the one on
			// whichever unit was last active.
			glActiveTexture(GL_TEXTURE0 + GLFallbacks::EditTextureUnit);
			glBindTexture(GL_TEXTURE_2D, texture);
			// The unit now holds the texture whatever the cache thought; later binds compare with this.
			GLStateCache::RecordTextureUnit(GLFallbacks::EditTextureUnit, texture);
		}

		// Leaves the given unit active and, unlike BindForEdit, records nothing in GLStateCache.
		// The next edit is unaffected, because BindForEdit selects its own unit every time.
		void KHRONOS_APIENTRY BindTextureUnit(GLuint unit, GLuint texture)
		{
			glActiveTexture(GL_TEXTURE0 + unit);
			glBindTexture(GL_TEXTURE_2D, texture);
		}

		void KHRONOS_APIENTRY TextureStorage2D(GLuint texture, GLsizei levels, GLenum format, GLsizei width, GLsizei height)
		{
			BindForEdit(texture);
			glTexStorage2D(GL_TEXTURE_2D, levels, format, width, height);
		}

		void KHRONOS_APIENTRY TextureSubImage2D(GLuint texture, GLint level, GLint x, GLint y, GLsizei width,
			GLsizei height, GLenum format, GLenum type, const void* pixels)
		{
			BindForEdit(texture);
			glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, format, type, pixels);
		}

		void KHRONOS_APIENTRY CopyTextureSubImage2D(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint x,
			GLint y, GLsizei width, GLsizei height)
		{
			// Only the destination is bound here; the pixels come from the current read
			// framebuffer, which the caller must have set.
			BindForEdit(texture);
			glCopyTexSubImage2D(GL_TEXTURE_2D, level, xoffset, yoffset, x, y, width, height);
		}

		void KHRONOS_APIENTRY CompressedTextureSubImage2D(GLuint texture, GLint level, GLint x, GLint y, GLsizei width,
			GLsizei height, GLenum format, GLsizei size, const void* data)
		{
			BindForEdit(texture);
			glCompressedTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, format, size, data);
		}

		void KHRONOS_APIENTRY GetTextureImage(GLuint texture, GLint level, GLenum format, GLenum type, GLsizei, void* pixels)
		{
			// As in the ext form, the size is dropped, and a read also changes the edit unit's
			// binding.
			BindForEdit(texture);
			glGetTexImage(GL_TEXTURE_2D, level, format, type, pixels);
		}

		void KHRONOS_APIENTRY TextureParameteri(GLuint texture, GLenum name, GLint value)
		{
			BindForEdit(texture);
			glTexParameteri(GL_TEXTURE_2D, name, value);
		}

		void KHRONOS_APIENTRY GenerateTextureMipmap(GLuint texture)
		{
			BindForEdit(texture);
			glGenerateMipmap(GL_TEXTURE_2D);
		}
	} // namespace bound

	// The same in both sets: names alone, the objects come to life at their first bind.
	void KHRONOS_APIENTRY CreateTextures(GLenum, GLsizei count, GLuint* names)
	{
		// The target is dropped because glGenTextures has no use for it; the GL_TEXTURE_2D of the
		// first bind or EXT call settles the texture's type.
		glGenTextures(count, names);
	}

	void KHRONOS_APIENTRY CreateSamplers(GLsizei count, GLuint* names)
	{
		glGenSamplers(count, names);
	}
} // namespace

void GLFallbacks::InstallViewportArray()
{
	GLEntryPoints::glScissorIndexed = ScissorIndexed;
	GLEntryPoints::glViewportIndexedf = ViewportIndexedf;
}

void GLFallbacks::InstallTextureBarrierNV()
{
	// This and the next two installers write the same pointer, so they are alternatives and one
	// call replaces the choice of another.
	GLEntryPoints::glTextureBarrier = TextureBarrierNV;
}

void GLFallbacks::InstallNoTextureBarrier()
{
	GLEntryPoints::glTextureBarrier = NoTextureBarrier;
}

void GLFallbacks::InstallMemoryBarrierAsTextureBarrier()
{
	GLEntryPoints::glTextureBarrier = MemoryTextureBarrier;
}

// Needs a current driver that has the calls of the chosen set: the EXT_direct_state_access ones
// when useExtension is true, otherwise the classic ones including glTexStorage2D.
void GLFallbacks::InstallDirectStateAccess(bool useExtension)
{
	// Creation is replaced along with editing because the two depend on each other: core
	// glTextureStorage2D rejects a name that glGenTextures made and nothing has bound yet, while
	// both sets here bring it to life on first use.
	GLEntryPoints::glCreateTextures = CreateTextures;
	GLEntryPoints::glCreateSamplers = CreateSamplers;
	if (useExtension)
	{
		GLEntryPoints::glBindTextureUnit = ext::BindTextureUnit;
		GLEntryPoints::glTextureStorage2D = ext::TextureStorage2D;
		GLEntryPoints::glTextureSubImage2D = ext::TextureSubImage2D;
		GLEntryPoints::glCopyTextureSubImage2D = ext::CopyTextureSubImage2D;
		GLEntryPoints::glCompressedTextureSubImage2D = ext::CompressedTextureSubImage2D;
		GLEntryPoints::glGetTextureImage = ext::GetTextureImage;
		GLEntryPoints::glTextureParameteri = ext::TextureParameteri;
		GLEntryPoints::glGenerateTextureMipmap = ext::GenerateTextureMipmap;
	}
	else
	{
		GLEntryPoints::glBindTextureUnit = bound::BindTextureUnit;
		GLEntryPoints::glTextureStorage2D = bound::TextureStorage2D;
		GLEntryPoints::glTextureSubImage2D = bound::TextureSubImage2D;
		GLEntryPoints::glCopyTextureSubImage2D = bound::CopyTextureSubImage2D;
		GLEntryPoints::glCompressedTextureSubImage2D = bound::CompressedTextureSubImage2D;
		GLEntryPoints::glGetTextureImage = bound::GetTextureImage;
		GLEntryPoints::glTextureParameteri = bound::TextureParameteri;
		GLEntryPoints::glGenerateTextureMipmap = bound::GenerateTextureMipmap;
	}
}
