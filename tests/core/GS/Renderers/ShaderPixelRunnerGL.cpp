// The OpenGL side of the shader pixel tests: a program from the device's two sources, the source
// texture on unit 0, the target in a framebuffer, and the quad in the device's vertex layout
// (position x, y, 0, 0 with y x 2 / H - 1, texture coordinate, 8 bytes of padding).
#include "ShaderPixelRunner.h"

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvex::test
{
	namespace
	{
		// Draws one pass with OpenGL and reads the target back into the caller's draw. Draw builds
		// the program, uploads the source, puts either a colour texture or a depth-stencil texture
		// into a framebuffer, sets the constants by uniform name and draws a strip of four
		// vertices. One format table serves upload and read-back, so colour bytes return in the
		// layout they arrived in. A draw that completes deletes the objects it made, and the
		// runner keeps nothing from one draw to the next.
		struct GLFormat
		{
			GLenum internal;
			GLenum format;
			GLenum type;
		};

		// Gives the storage format together with the client format and type that describe the
		// bytes in memory. The unsigned integer formats need GL_RED_INTEGER, because GL refuses
		// GL_RED for integer textures.
		GLFormat GLFormatOf(GSTextureFormat format)
		{
			switch (format)
			{
				case GSTextureFormat::RGBA16:
					return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT};
				case GSTextureFormat::R32F:
				case GSTextureFormat::PrimIDF32:
					return {GL_R32F, GL_RED, GL_FLOAT};
				case GSTextureFormat::R16UI:
					return {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT};
				case GSTextureFormat::R32UI:
					return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT};
				case GSTextureFormat::RGBA8:
				default:
					return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
			}
		}

		// Returns the shader, or 0 after adding the driver's message to log. Adding instead of
		// assigning lets one report hold the messages of both stages.
		GLuint Compile(GLenum stage, const std::string& source, std::string& log)
		{
			const GLuint shader = glCreateShader(stage);
			const char* text = source.c_str();
			const GLint length = static_cast<GLint>(source.size());
			glShaderSource(shader, 1, &text, &length);
			glCompileShader(shader);
			GLint ok = GL_FALSE;
			glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
			if (!ok)
			{
				char message[4096] = {};
				glGetShaderInfoLog(shader, sizeof(message), nullptr, message);
				log += message;
				glDeleteShader(shader);
				return 0;
			}
			return shader;
		}

		// Leaves the new texture bound to GL_TEXTURE_2D, which Draw relies on when it sets the
		// source's filters straight after the call. The bytes must cover the whole image.
		GLuint MakeTexture(const ShaderImage& image)
		{
			const GLFormat format = GLFormatOf(image.format);
			GLuint texture = 0;
			glGenTextures(1, &texture);
			glBindTexture(GL_TEXTURE_2D, texture);
			glTexStorage2D(GL_TEXTURE_2D, 1, format.internal, image.width, image.height);
			// The default alignment of 4 would expect padded rows: a row of three R16UI texels is
			// 6 bytes, but GL would step 8.
			glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
			glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, format.format, format.type, image.bytes.data());
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
			return texture;
		}

		// Copies the bytes out, so the offset need not be aligned for T. The offset plus the size
		// of T must stay within the 96 bytes of the block.
		template <typename T>
		T At(const ShaderDraw& draw, uint32_t offset)
		{
			T value;
			std::memcpy(&value, draw.constantBlock.data() + offset, sizeof(value));
			return value;
		}

		// The glUniform calls act on the program in use, so Draw calls glUseProgram before this.
		void SetConstants(GLuint program, const ShaderDraw& draw)
		{
			for (const ShaderConstant& constant : draw.constants)
			{
				const GLint location = glGetUniformLocation(program, constant.name.c_str());
				if (location < 0)
					continue; // not used by this entry, as a device finds it
				const uint32_t o = constant.offset;
				switch (constant.type)
				{
					case ShaderConstant::Type::Float:
						glUniform1f(location, At<float>(draw, o));
						break;
					case ShaderConstant::Type::Vec2:
						glUniform2fv(location, 1, reinterpret_cast<const float*>(draw.constantBlock.data() + o));
						break;
					case ShaderConstant::Type::Vec4:
						glUniform4fv(location, 1, reinterpret_cast<const float*>(draw.constantBlock.data() + o));
						break;
					case ShaderConstant::Type::Int:
						glUniform1i(location, At<int32_t>(draw, o));
						break;
					case ShaderConstant::Type::IVec2:
						// The components are four bytes apart: at offset 16, x comes from bytes 16
						// to 19 and y from bytes 20 to 23.
						glUniform2i(location, At<int32_t>(draw, o), At<int32_t>(draw, o + 4));
						break;
					case ShaderConstant::Type::UInt:
						glUniform1ui(location, At<uint32_t>(draw, o));
						break;
					case ShaderConstant::Type::UVec3:
						glUniform3ui(location, At<uint32_t>(draw, o), At<uint32_t>(draw, o + 4), At<uint32_t>(draw, o + 8));
						break;
					case ShaderConstant::Type::UVec4:
						glUniform4uiv(location, 1, reinterpret_cast<const GLuint*>(draw.constantBlock.data() + o));
						break;
				}
			}
		}

		// Keeps no programs: each Draw builds its own, and Prepare stays the base's empty one, so
		// preparing ahead changes nothing here.
		class OpenGLRunner final : public ShaderPixelRunner
		{
		public:
			// Reads back into draw.target.bytes without resizing it, so the caller sizes it
			// beforehand: a 4 by 4 target needs 64 bytes for depth and 16 for stencil.
			bool Draw(const GlslProgram& source, ShaderDraw& draw) override
			{
				if (!draw.displayTriangles.empty())
				{
					ADD_FAILURE() << source.name << ": the OpenGL runner draws no display triangles";
					return false;
				}
				std::string log;
				// Both stages are compiled before either is checked, so errors in both show up in
				// one failure.
				const GLuint vertex = Compile(GL_VERTEX_SHADER, source.vertex, log);
				const GLuint fragment = Compile(GL_FRAGMENT_SHADER, source.fragment, log);
				if (!vertex || !fragment)
				{
					ADD_FAILURE() << source.name << " does not compile:\n" << log;
					return false;
				}
				const GLuint program = glCreateProgram();
				glAttachShader(program, vertex);
				glAttachShader(program, fragment);
				glLinkProgram(program);
				// An attached shader is just marked here; GL frees it when the program that holds
				// it is deleted.
				glDeleteShader(vertex);
				glDeleteShader(fragment);
				GLint linked = GL_FALSE;
				glGetProgramiv(program, GL_LINK_STATUS, &linked);
				if (!linked)
				{
					char message[4096] = {};
					glGetProgramInfoLog(program, sizeof(message), nullptr, message);
					ADD_FAILURE() << source.name << " does not link:\n" << message;
					glDeleteProgram(program);
					return false;
				}

				const GLuint sourceTexture = MakeTexture(draw.source);
				const GLenum filter = draw.linear ? GL_LINEAR : GL_NEAREST;
				// These act on the source texture, which MakeTexture left bound, so they must come
				// before the target is made.
				glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
				glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
				const bool colour = draw.output == ShaderDraw::Output::Colour;
				GLuint targetTexture = 0;
				GLuint framebuffer = 0;
				glGenFramebuffers(1, &framebuffer);
				glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
				if (colour)
				{
					targetTexture = MakeTexture(draw.target);
					glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetTexture, 0);
				}
				else
				{
					glGenTextures(1, &targetTexture);
					glBindTexture(GL_TEXTURE_2D, targetTexture);
					glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH32F_STENCIL8, draw.target.width, draw.target.height);
					glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, targetTexture, 0);
					// No colour is attached, so the draw and read buffers are set to none; naming
					// an empty attachment can make the framebuffer incomplete.
					const GLenum none = GL_NONE;
					glDrawBuffers(1, &none);
					glReadBuffer(GL_NONE);
					const GLfloat zero = 0.0f;
					const GLint noStencil = 0;
					// Clears obey the write masks, so both are opened first; a closed mask would
					// leave old contents in that part.
					glDepthMask(GL_TRUE);
					glStencilMask(0xFF);
					glClearBufferfv(GL_DEPTH, 0, &zero);
					glClearBufferiv(GL_STENCIL, 0, &noStencil);
				}

				// The quad as the device's stretch writes it.
				const float w = static_cast<float>(draw.target.width);
				const float h = static_cast<float>(draw.target.height);
				const GSRectF& d = draw.destinationRect;
				const GSRectF& s = draw.sourceRect;
				// Pixels become clip coordinates: at a width of 64, pixel 16 gives 16 * 2 / 64 - 1
				// = -0.5. Y is not flipped, so a top of 0 lands on -1, the first row glReadPixels
				// returns.
				const float left = d.left * 2.0f / w - 1.0f, right = d.right * 2.0f / w - 1.0f;
				const float top = d.top * 2.0f / h - 1.0f, bottom = d.bottom * 2.0f / h - 1.0f;
				const float vertices[4][8] = {
					{left, top, 0, 0, s.left, s.top, 0, 0},
					{right, top, 0, 0, s.right, s.top, 0, 0},
					{left, bottom, 0, 0, s.left, s.bottom, 0, 0},
					{right, bottom, 0, 0, s.right, s.bottom, 0, 0},
				};
				GLuint array = 0, buffer = 0;
				glGenVertexArrays(1, &array);
				glBindVertexArray(array);
				glGenBuffers(1, &buffer);
				glBindBuffer(GL_ARRAY_BUFFER, buffer);
				glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
				glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 32, nullptr);
				glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
				glEnableVertexAttribArray(0);
				glEnableVertexAttribArray(1);

				glUseProgram(program);
				SetConstants(program, draw);
				// The target was the last texture bound, so the source is bound again; otherwise
				// the program could sample the texture it draws into.
				glActiveTexture(GL_TEXTURE0);
				glBindTexture(GL_TEXTURE_2D, sourceTexture);
				glDisable(GL_SCISSOR_TEST);
				glDisable(GL_DEPTH_TEST);
				glDisable(GL_STENCIL_TEST);
				if (draw.output == ShaderDraw::Output::Depth)
				{
					glEnable(GL_DEPTH_TEST);
					// GL writes depth just while the depth test is enabled, hence a test that
					// passes everything.
					glDepthFunc(GL_ALWAYS);
				}
				else if (draw.output == ShaderDraw::Output::Stencil)
				{
					glEnable(GL_STENCIL_TEST);
					// GL_REPLACE writes the reference 1. With the depth test off a fragment counts
					// as having passed it, so the third operation applies.
					glStencilFunc(GL_ALWAYS, 1, 0xFF);
					glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
				}
				if (draw.blend)
				{
					glEnable(GL_BLEND);
					glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
					// A source red of 1.0 at alpha 0.25 over a red of 0.0 gives 0.25, and the
					// alpha stored is 0.25.
					glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
				}
				else
				{
					glDisable(GL_BLEND);
				}
				glViewport(0, 0, draw.target.width, draw.target.height);
				glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

				// The internal format is 0 for depth and stencil because the read uses just the
				// client format and type.
				const GLFormat format = draw.output == ShaderDraw::Output::Depth ? GLFormat{0, GL_DEPTH_COMPONENT, GL_FLOAT} :
										draw.output == ShaderDraw::Output::Stencil ? GLFormat{0, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE} :
																					   GLFormatOf(draw.target.format);
				// Without this a stencil row of 5 bytes would be written in steps of 8.
				glPixelStorei(GL_PACK_ALIGNMENT, 1);
				glReadPixels(0, 0, draw.target.width, draw.target.height, format.format, format.type, draw.target.bytes.data());

				// The context outlives the draw, so what was switched on is switched off again;
				// GL_LESS is GL's initial depth function.
				glDisable(GL_BLEND);
				glDisable(GL_DEPTH_TEST);
				glDisable(GL_STENCIL_TEST);
				glDepthFunc(GL_LESS);
				glBindVertexArray(0);
				glDeleteVertexArrays(1, &array);
				glDeleteBuffers(1, &buffer);
				glBindFramebuffer(GL_FRAMEBUFFER, 0);
				glDeleteFramebuffers(1, &framebuffer);
				glDeleteTextures(1, &sourceTexture);
				glDeleteTextures(1, &targetTexture);
				glUseProgram(0);
				glDeleteProgram(program);
				return true;
			}
		};
	} // namespace

	// Makes no GL call itself; the context is first needed by Draw.
	std::unique_ptr<ShaderPixelRunner> MakeOpenGLShaderPixelRunner()
	{
		return std::make_unique<OpenGLRunner>();
	}
} // namespace kvex::test
