#pragma once

#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <array>
#include <cstddef>
#include <cstdint>

class GSTexture;

// One depth-stencil state object of the device: the depth and stencil tests as one unit.
struct GLDepthStencilState
{
	bool depthEnable = false;
	GLenum depthFunc = GL_ALWAYS;
	bool depthWrite = false;
	bool stencilEnable = false;
	GLenum stencilFunc = GL_ALWAYS;
	GLenum stencilPassOp = GL_KEEP;

	friend bool operator==(const GLDepthStencilState&, const GLDepthStencilState&) = default;

	// Depth selector bits (the index of one of the 32 states of a hardware draw).
	static constexpr uint8_t DepthTestMask = 0x3; // ztst: GSDepthTestMethod
	static constexpr uint8_t DepthWriteBit = 1u << 2; // zwe
	static constexpr uint8_t DestinationAlphaBit = 1u << 3; // date: pixels pass only where stencil is 1
	static constexpr uint8_t DestinationAlphaOneBit = 1u << 4; // date_one: and clear it once written
	static constexpr uint32_t DepthSelectorCount = 32;

	// Everything off (the passes without depth).
	static GLDepthStencilState NoDepth() { return {}; }
	// Depth always passes and is written; stencil off.
	static GLDepthStencilState DepthWrite() { return {true, GL_ALWAYS, true, false, GL_ALWAYS, GL_KEEP}; }
	// The state of a depth selector 0-31.
	static GLDepthStencilState ForDepthSelector(uint8_t selector);
};

// Attachment points of the device's draw framebuffer that the cache follows.
enum class GLAttachment : uint8_t
{
	Color0 = 0,
	Color1 = 1,
	Depth = 2,
};

// The process-wide cache of the OpenGL device's GL state: every setter compares the wanted value
// with the cached one and calls GL only when they differ, so its values always mirror what the
// device last asked GL for. One device with one current context at a time, on the GS thread. Code
// that calls GL behind it must restore or re-set the cached values. Textures are known by the GL
// names their HostHandle carries.
class GLStateCache
{
public:
	static constexpr uint32_t TextureUnitCount = 8;
	static constexpr uint8_t ColorMaskAll = 0xF; // red, green, blue, alpha in bits 0-3

	struct State
	{
		GLuint vertexArray;
		GLuint drawFramebuffer;
		GSSize viewport;
		GSRect scissor;
		bool blendEnable;
		GLenum blendEquation; // colour; alpha always adds
		GLenum blendSrcColor;
		GLenum blendDstColor;
		GLenum blendSrcAlpha;
		GLenum blendDstAlpha;
		uint8_t blendConstant;
		uint8_t colorMask;
		bool depthTestEnable;
		GLenum depthFunc;
		bool depthMask;
		bool stencilTestEnable;
		GLenum stencilFunc;
		GLenum stencilPassOp;
		GLuint sampler; // of texture unit 0
		std::array<GSTexture*, 3> attachments; // by GLAttachment
		// Set by the last render-target binding for the attachments it changed.
		std::array<bool, 3> attachmentChanged;
		uint8_t drawBufferCount;
		std::array<GLuint, TextureUnitCount> textureUnits;
		// Kept from library load on, not reset.
		bool programPointSize;
		float lineWidth;
	};

	// Every field back to its initial value, without GL calls (at device creation, with the new
	// context current). Line width and program point size keep their values.
	static void Reset();

	static const State& Current() { return s_state; }

	// The GL name of a device texture (0 for none).
	static GLuint TextureName(const GSTexture* texture);

	static void BindVertexArray(GLuint vertexArray)
	{
		if (s_state.vertexArray != vertexArray)
		{
			s_state.vertexArray = vertexArray;
			glBindVertexArray(vertexArray);
		}
	}

	static void BindDrawFramebuffer(GLuint framebuffer)
	{
		if (s_state.drawFramebuffer != framebuffer)
		{
			s_state.drawFramebuffer = framebuffer;
			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
		}
	}

	// glViewport(0, 0, width, height).
	static void SetViewport(int32_t width, int32_t height)
	{
		const GSSize size = {width, height};
		if (s_state.viewport != size)
		{
			s_state.viewport = size;
			glViewport(0, 0, width, height);
		}
	}

	static void SetScissor(const GSRect& rect)
	{
		if (s_state.scissor != rect)
		{
			s_state.scissor = rect;
			glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
		}
	}

	static void SetBlendEnabled(bool enable)
	{
		if (s_state.blendEnable != enable)
		{
			s_state.blendEnable = enable;
			Toggle(GL_BLEND, enable);
		}
	}

	// The colour equation; the alpha equation stays GL_FUNC_ADD.
	static void SetBlendEquation(GLenum equation)
	{
		if (s_state.blendEquation != equation)
		{
			s_state.blendEquation = equation;
			glBlendEquationSeparate(equation, GL_FUNC_ADD);
		}
	}

	static void SetBlendFactors(GLenum srcColor, GLenum dstColor, GLenum srcAlpha, GLenum dstAlpha)
	{
		if (s_state.blendSrcColor != srcColor || s_state.blendDstColor != dstColor ||
			s_state.blendSrcAlpha != srcAlpha || s_state.blendDstAlpha != dstAlpha)
		{
			s_state.blendSrcColor = srcColor;
			s_state.blendDstColor = dstColor;
			s_state.blendSrcAlpha = srcAlpha;
			s_state.blendDstAlpha = dstAlpha;
			glBlendFuncSeparate(srcColor, dstColor, srcAlpha, dstAlpha);
		}
	}

	// The constant factor c as (c/128, c/128, c/128, c/128).
	static void SetBlendConstant(uint8_t constant)
	{
		if (s_state.blendConstant != constant)
		{
			s_state.blendConstant = constant;
			const float factor = static_cast<float>(constant) / 128.0f;
			glBlendColor(factor, factor, factor, factor);
		}
	}

	// Write mask of draw buffer 0, ColorMaskAll bits.
	static void SetColorMask(uint8_t mask)
	{
		if (s_state.colorMask != mask)
		{
			s_state.colorMask = mask;
			glColorMaski(0, (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
		}
	}

	static void SetDepthTestEnabled(bool enable)
	{
		if (s_state.depthTestEnable != enable)
		{
			s_state.depthTestEnable = enable;
			Toggle(GL_DEPTH_TEST, enable);
		}
	}

	static void SetDepthFunc(GLenum func)
	{
		if (s_state.depthFunc != func)
		{
			s_state.depthFunc = func;
			glDepthFunc(func);
		}
	}

	static void SetDepthMask(bool write)
	{
		if (s_state.depthMask != write)
		{
			s_state.depthMask = write;
			glDepthMask(write ? GL_TRUE : GL_FALSE);
		}
	}

	static void SetStencilTestEnabled(bool enable)
	{
		if (s_state.stencilTestEnable != enable)
		{
			s_state.stencilTestEnable = enable;
			Toggle(GL_STENCIL_TEST, enable);
		}
	}

	// glStencilFunc(func, 1, 1): the destination-alpha stencil holds 0 or 1.
	static void SetStencilFunc(GLenum func)
	{
		if (s_state.stencilFunc != func)
		{
			s_state.stencilFunc = func;
			glStencilFunc(func, 1, 1);
		}
	}

	// glStencilOp(GL_KEEP, GL_KEEP, op): only pixels that pass both tests change the stencil.
	static void SetStencilPassOp(GLenum op)
	{
		if (s_state.stencilPassOp != op)
		{
			s_state.stencilPassOp = op;
			glStencilOp(GL_KEEP, GL_KEEP, op);
		}
	}

	// Applies a depth-stencil state object: the tests are toggled as needed, and the function and
	// write mask of an enabled test are set.
	static void ApplyDepthStencil(const GLDepthStencilState& state)
	{
		SetDepthTestEnabled(state.depthEnable);
		if (state.depthEnable)
		{
			SetDepthFunc(state.depthFunc);
			SetDepthMask(state.depthWrite);
		}
		SetStencilTestEnabled(state.stencilEnable);
		if (state.stencilEnable)
		{
			SetStencilFunc(state.stencilFunc);
			SetStencilPassOp(state.stencilPassOp);
		}
	}

	// The sampler of texture unit 0, the only unit whose sampler changes per draw.
	static void BindSampler(GLuint sampler)
	{
		if (s_state.sampler != sampler)
		{
			s_state.sampler = sampler;
			glBindSampler(0, sampler);
		}
	}

	// Unit 0 to TextureUnitCount - 1.
	static void BindTextureUnit(uint32_t unit, GLuint texture)
	{
		if (s_state.textureUnits[unit] != texture)
		{
			s_state.textureUnits[unit] = texture;
			glBindTextureUnit(unit, texture);
		}
	}

	// Forgets a texture name in every unit that holds it, without GL calls (the texture is being
	// deleted, which unbinds it).
	static void ForgetTextureUnits(GLuint texture);
	// Records a binding made behind the cache (the bind-to-edit fallbacks of contexts without
	// direct state access), without GL calls.
	static void RecordTextureUnit(uint32_t unit, GLuint texture) { s_state.textureUnits[unit] = texture; }

	// Attaches level 0 of a texture (null detaches) to the draw framebuffer that is bound now; true
	// when the attachment changed.
	static bool AttachTexture(GLAttachment point, GSTexture* texture);
	// Where depth textures attach: GL_DEPTH_STENCIL_ATTACHMENT, or GL_DEPTH_ATTACHMENT for the
	// depth-only format of framebuffer fetch. A device property, so Reset leaves it.
	static void SetDepthAttachmentPoint(GLenum point) { s_depthAttachmentPoint = point; }
	static void SetAttachmentChanged(GLAttachment point, bool changed)
	{
		s_state.attachmentChanged[static_cast<size_t>(point)] = changed;
	}

	// 1 draws to colour attachment 0, 2 also to attachment 1.
	static void UpdateDrawBufferCount(uint8_t count);

	static void SetProgramPointSize(bool enable)
	{
		if (s_state.programPointSize != enable)
		{
			s_state.programPointSize = enable;
			Toggle(GL_PROGRAM_POINT_SIZE, enable);
		}
	}

	static void SetLineWidth(float width)
	{
		if (s_state.lineWidth != width)
		{
			s_state.lineWidth = width;
			glLineWidth(width);
		}
	}

private:
	static void Toggle(GLenum capability, bool enable)
	{
		if (enable)
			glEnable(capability);
		else
			glDisable(capability);
	}

	static State s_state;
	static GLenum s_depthAttachmentPoint;
};
