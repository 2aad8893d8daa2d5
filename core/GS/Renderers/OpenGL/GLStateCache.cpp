/*
 * Keeps a shadow copy of GL state so that redundant calls can be skipped, and translates packed
 * depth selectors into depth-stencil settings. The setters share one static state, recording each
 * new value as they pass it to GL; Reset and ForgetTextureUnits change only the record, so they
 * must accompany a matching change in the context.
 */
#include "core/GS/Renderers/OpenGL/GLStateCache.h"

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <cstdint>

namespace
{
	GLStateCache::State InitialState()
	{
		// Zeroes whatever is not named below, so bindings are 0 and attachments null. The draw
		// buffer count of 0 makes the first request for 1 or 2 reach GL.
		GLStateCache::State state = {};
		state.viewport = {1, 1};
		state.scissor = {0, 0, 1, 1};
		state.blendEquation = GL_FUNC_ADD;
		state.blendSrcColor = GL_ONE;
		state.blendDstColor = GL_ZERO;
		state.blendSrcAlpha = GL_ONE;
		state.blendDstAlpha = GL_ZERO;
		state.colorMask = GLStateCache::ColorMaskAll;
		state.depthFunc = GL_LESS;
		state.stencilFunc = GL_ALWAYS;
		state.stencilPassOp = GL_KEEP;
		state.programPointSize = false;
		state.lineWidth = 1.0f;
		return state;
	}

	// Indexed by the two selector bits under DepthTestMask, so four entries cover every index and
	// their order is fixed.
	constexpr GLenum kDepthFuncs[] = {
		GL_NEVER, // GSDepthTestMethod::Never
		GL_ALWAYS, // GSDepthTestMethod::Always
		GL_GEQUAL, // GSDepthTestMethod::GreaterEqual
		GL_GREATER, // GSDepthTestMethod::Greater
	};
} // namespace

GLStateCache::State GLStateCache::s_state = InitialState();
GLenum GLStateCache::s_depthAttachmentPoint = GL_DEPTH_STENCIL_ATTACHMENT;

void GLStateCache::Reset()
{
	const bool programPointSize = s_state.programPointSize;
	const float lineWidth = s_state.lineWidth;
	s_state = InitialState();
	s_state.programPointSize = programPointSize;
	s_state.lineWidth = lineWidth;
}

GLuint GLStateCache::TextureName(const GSTexture* texture)
{
	return texture ? static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture->HostHandle())) : 0;
}

void GLStateCache::ForgetTextureUnits(GLuint texture)
{
	for (GLuint& unit : s_state.textureUnits)
	{
		// GL may hand a deleted name out again; a stale record would then make BindTextureUnit
		// skip binding the new texture.
		if (unit == texture)
			unit = 0;
	}
}

bool GLStateCache::AttachTexture(GLAttachment point, GSTexture* texture)
{
	GSTexture*& attached = s_state.attachments[static_cast<size_t>(point)];
	// Attachments are recorded once, not per framebuffer, so the comparison holds only while the
	// same draw framebuffer is in use.
	if (attached == texture)
		return false;
	attached = texture;
	GLenum glPoint = s_depthAttachmentPoint;
	if (point == GLAttachment::Color0)
		glPoint = GL_COLOR_ATTACHMENT0;
	else if (point == GLAttachment::Color1)
		glPoint = GL_COLOR_ATTACHMENT1;
	glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, glPoint, GL_TEXTURE_2D, TextureName(texture), 0);
	return true;
}

void GLStateCache::UpdateDrawBufferCount(uint8_t count)
{
	if (s_state.drawBufferCount == count)
		return;
	s_state.drawBufferCount = count;
	static constexpr GLenum kBuffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
	// GL reads the first count elements, so count must not exceed 2.
	glDrawBuffers(count, kBuffers);
}

GLDepthStencilState GLDepthStencilState::ForDepthSelector(uint8_t selector)
{
	GLDepthStencilState state = NoDepth();
	if (selector & DestinationAlphaBit)
	{
		state.stencilEnable = true;
		state.stencilFunc = GL_EQUAL;
		// With GL_ZERO the first pixel to pass clears the stencil, and later ones at that spot
		// fail the test against 1. The bit has no effect without DestinationAlphaBit.
		state.stencilPassOp = (selector & DestinationAlphaOneBit) ? GL_ZERO : GL_KEEP;
	}
	const uint32_t depthTest = selector & DepthTestMask;
	const bool depthWrite = (selector & DepthWriteBit) != 0;
	// A test that always passes and writes nothing is no test at all.
	if (depthTest != GSDepthTestMethod::Always || depthWrite)
	{
		// GL writes no depth while the test is disabled, so an always-passing test must be enabled
		// to write. Selector 6 gives GL_GEQUAL with writes; selector 1 leaves depth off.
		state.depthEnable = true;
		state.depthFunc = kDepthFuncs[depthTest];
		state.depthWrite = depthWrite;
	}
	return state;
}
