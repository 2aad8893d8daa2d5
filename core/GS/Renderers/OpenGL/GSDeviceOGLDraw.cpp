// The OpenGL device's utility draws: render-target binding, the draw call, the stretches with a
// program, the copies between textures, the present draw, batched stretches, the palette, index
// and downsample conversions, and the release of everything creation made.
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include "common/Logging.h"
#include "core/GS/GSPerfCounters.h"

#include <algorithm>
#include <cstring>

namespace
{
	// One vertex of a utility draw: NDC position, texture coordinate, padding to the 32-byte
	// stride of the default vertex array.
	struct UtilityVertex
	{
		float x, y, z, w;
		float u, v;
		// Position and texture coordinate take 24 bytes (six floats); these 8 bring the struct to
		// 32.
		uint32_t padding[2];
	};
	// The quads are written into stream memory mapped in units of VertexStride, while WriteQuad
	// steps by the size of this struct. If the two differed, vertices after the first would be
	// fetched from the wrong bytes.
	static_assert(sizeof(UtilityVertex) == GSDeviceOGL::VertexStride);

	// The four corners of a quad in strip order: left top, right top, left bottom, right bottom.
	void WriteQuad(UtilityVertex* vertices, const GSRectF& source, const GSRectF& destination, GSSize target)
	{
		// Maps pixels to the -1 to 1 range: on a 640 wide target, pixel 0 gives -1, 320 gives 0
		// and 640 gives 1. The vertical axis uses the same formula without a flip, so pixel row 0
		// lands at -1, the first row of a GL texture. The target size must not be zero.
		const float left = destination.left * 2.0f / static_cast<float>(target.width) - 1.0f;
		const float right = destination.right * 2.0f / static_cast<float>(target.width) - 1.0f;
		const float top = destination.top * 2.0f / static_cast<float>(target.height) - 1.0f;
		const float bottom = destination.bottom * 2.0f / static_cast<float>(target.height) - 1.0f;
		vertices[0] = {left, top, 0.0f, 0.0f, source.left, source.top, {}};
		vertices[1] = {right, top, 0.0f, 0.0f, source.right, source.top, {}};
		vertices[2] = {left, bottom, 0.0f, 0.0f, source.left, source.bottom, {}};
		vertices[3] = {right, bottom, 0.0f, 0.0f, source.right, source.bottom, {}};
	}

	// Rectangles per batched draw: its 16-bit indices must reach every vertex, and its vertices
	// and indices fit one chunk of their streams.
	constexpr size_t kMaxBatchRects = 4096;

	void Count(GSPerfCounters::Counter counter)
	{
		GSLivePerfCounters[counter] += 1;
	}
} // namespace

// Turns a conversion word into its index among the convert programs. The result can be negative
// when the word has no program, so ConvertStretch and StretchRectBatch test it before they use it
// as an index.
int32_t GSDeviceOGL::ConvertProgramIndex(GSConvertStretchWord word)
{
	const GSConvertShader shader = word.Shader();
	// Words that target depth or filter in the shader keep their own variant, even for COPY and
	// RTA_CORRECTION; only the plain ones are folded together.
	const bool plain = !word.DepthTarget() && !word.ShaderLinear();
	// The write mask is GL state here: the all-channels member serves every mask.
	if (plain && (shader == GSConvertShader::COPY || shader == GSConvertShader::RTA_CORRECTION))
		return GSConvertVariantIndex(word.WithWriteMask(GSWriteMask::RGBA));
	return GSConvertVariantIndex(word);
}

// Makes the given textures the attachments of the draw framebuffer, commits their pending clears,
// and sets viewport, scissor and draw buffer count to match. A null texture detaches its point. It
// first compares the request with the cached attachments, so binding the same set again does not
// count as a new render pass.
void GSDeviceOGL::BindRenderTargets(GSTexture* colour, GSTexture* colour1, GSTexture* depth, const GSRect* scissor)
{
	// This is a reference into the cache, so the three comparisons below have to be finished
	// before the loop attaches anything; afterwards they would compare the new textures with
	// themselves.
	const GLStateCache::State& state = GLStateCache::Current();
	const auto attached = [&state](GLAttachment point) { return state.attachments[static_cast<size_t>(point)]; };
	const bool colourChanged = attached(GLAttachment::Color0) != colour;
	// A second target with a pending clear counts as changed even if it is already attached, so a
	// render pass is counted and its changed flag is set.
	const bool colour1Changed = attached(GLAttachment::Color1) != colour1 ||
								(colour1 && colour1->State() == GSTextureState::ClearPending);
	const bool depthChanged = attached(GLAttachment::Depth) != depth;
	if (colourChanged || colour1Changed || depthChanged)
		Count(GSPerfCounters::RenderPasses);

	GLStateCache::BindDrawFramebuffer(m_drawFbo);
	// The flags are dropped for the three points first; the loop below raises them only for points
	// that receive a texture, so a detached point is left unchanged.
	for (GLAttachment point : {GLAttachment::Color0, GLAttachment::Color1, GLAttachment::Depth})
		GLStateCache::SetAttachmentChanged(point, false);

	const struct
	{
		GLAttachment point;
		GSTexture* texture;
		bool changed;
	} bindings[] = {
		{GLAttachment::Color0, colour, colourChanged},
		{GLAttachment::Color1, colour1, colour1Changed},
		{GLAttachment::Depth, depth, depthChanged},
	};
	for (const auto& binding : bindings)
	{
		if (binding.texture)
		{
			GLStateCache::AttachTexture(binding.point, binding.texture);
			// The second colour target is cleared aside, so that the draw framebuffer keeps its
			// attachments.
			GL(binding.texture)->CommitClear(binding.point == GLAttachment::Color1);
			GLStateCache::SetAttachmentChanged(binding.point, binding.changed);
		}
		else
		{
			// Detaching matters as much as attaching: a texture left over from an earlier draw
			// would otherwise stay a target of this one.
			GLStateCache::AttachTexture(binding.point, nullptr);
		}
	}

	if (depth && !colour1)
		ForgetCurrentTarget(depth);

	// The first texture present, in the order colour, second colour, depth, supplies the size. The
	// viewport covers the whole of it, and a null scissor means the whole of it too. With no
	// texture at all, viewport and scissor stay as they were.
	if (GSTexture* sized = colour ? colour : colour1 ? colour1 : depth)
	{
		const GSSize size = sized->Size();
		GLStateCache::SetViewport(size.width, size.height);
		GLStateCache::SetScissor(scissor ? *scissor : GSRect{0, 0, size.width, size.height});
	}

	// glDrawBuffers only when the count changes.
	GLStateCache::UpdateDrawBufferCount(colour1 ? 2 : 1);
}

// Draws from the current vertex and index ranges with m_drawTopology. Without expansion the index
// buffer drives the draw. With expansion no index buffer is used by the draw call: the index
// position is handed over through UploadDrawOffsets, and the vertex count is multiplied, so 10
// indices with a factor of 6 run 60 vertices.
void GSDeviceOGL::DrawPrimitives(uint32_t indexOffset, uint32_t count, bool expand, uint32_t expansionFactor)
{
	Count(GSPerfCounters::DrawCalls);
	UploadDrawOffsets(m_vertexRange.start, expand ? m_indexRange.start + indexOffset : 0, false);
	if (expand)
	{
		glDrawArrays(m_drawTopology, 0, static_cast<GLsizei>(count * expansionFactor));
	}
	else
	{
		// GL wants a byte offset here: a range start of 100 plus an offset of 20 is index 120, or
		// byte 240. The base vertex stays 0 because the start of the vertex range already went
		// into UploadDrawOffsets.
		glDrawElementsBaseVertex(m_drawTopology, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
			reinterpret_cast<const void*>(static_cast<uintptr_t>(m_indexRange.start + indexOffset) * sizeof(uint16_t)), 0);
	}
}

// Prepares the stencil buffer from the alpha test shaders: it clears stencil to zero, then draws
// rect with a DATM shader that samples the colour texture. Only depth is bound as a target, so
// colour can be read without also being written. The depth-only binding is still in place on
// return, and the caller has to bind its own targets again. Depth must not be null.
void GSDeviceOGL::SetupDestinationAlphaStencil(GSTexture* colour, GSTexture* depth, uint32_t mode, const GSRect& rect)
{
	Count(GSPerfCounters::TextureCopies);
	// Taken as a copy, because BindRenderTargets sets the cached scissor itself and would
	// otherwise be reading the value it is replacing.
	const GSRect scissor = GLStateCache::Current().scissor;
	BindRenderTargets(nullptr, nullptr, depth, &scissor);
	// Zero is the value that pixels keep where the draw below writes no stencil. A GL clear obeys
	// the scissor test, which is why the caller's scissor is carried over first.
	const GLint zero = 0;
	glClearBufferiv(GL_STENCIL, 0, &zero);

	GSConvertShader shader;
	// Modes 1 to 3 have their own shader; mode 0 and values above 3 share DATM_0, so shader is set
	// on each path.
	switch (mode)
	{
		case 1:
			shader = GSConvertShader::DATM_1;
			break;
		case 2:
			shader = GSConvertShader::DATM_0_RTA_CORRECTION;
			break;
		case 3:
			shader = GSConvertShader::DATM_1_RTA_CORRECTION;
			break;
		default:
			shader = GSConvertShader::DATM_0;
			break;
	}
	ConvertProgramOf(GSConvertStretchWord::Make(shader)).Bind();
	GLStateCache::ApplyDepthStencil(m_dateDss);
	GLStateCache::SetBlendEnabled(false);
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	GLStateCache::BindTextureUnit(0, GLStateCache::TextureName(colour));
	GLStateCache::BindSampler(m_convertPointSampler);

	// The depth size serves both for the target position and for the texture coordinates, so the
	// colour texture has to have the same size. With a width of 640, a left edge of 64 becomes
	// coordinate 0.1.
	const GSSize size = depth->Size();
	const GSRectF pixels = {static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
		static_cast<float>(rect.bottom)};
	const GSRectF texels = {pixels.left / size.width, pixels.top / size.height, pixels.right / size.width,
		pixels.bottom / size.height};
	GLStateCache::BindVertexArray(m_vao);
	const GLStreamBuffer::MappingResult mapping = m_vertexStream->Map(VertexStride, 4 * VertexStride);
	WriteQuad(static_cast<UtilityVertex*>(mapping.pointer), texels, pixels, size);
	m_vertexStream->Unmap(4 * VertexStride);
	// DrawPrimitives reads this member, so a regular draw that follows a utility draw has to set
	// its own topology again.
	m_drawTopology = GL_TRIANGLE_STRIP;
	Count(GSPerfCounters::DrawCalls);
	// The mapping was aligned to the vertex stride, so its position counts in whole vertices: data
	// placed at byte 320 starts at vertex 10.
	glDrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(mapping.indexAligned), 4);
}

// Draws one textured quad with whatever program, targets, texture and state the caller has bound;
// it sets up only the vertex array and the vertices. The source rectangle is in texture
// coordinates, the destination in pixels of targetSize.
void GSDeviceOGL::DrawStretchQuad(const GSRectF& sourceRect, const GSRectF& destinationRect, GSSize targetSize)
{
	Count(GSPerfCounters::TextureCopies);
	GLStateCache::BindVertexArray(m_vao);
	const GLStreamBuffer::MappingResult mapping = m_vertexStream->Map(VertexStride, 4 * VertexStride);
	WriteQuad(static_cast<UtilityVertex*>(mapping.pointer), sourceRect, destinationRect, targetSize);
	m_vertexStream->Unmap(4 * VertexStride);
	m_drawTopology = GL_TRIANGLE_STRIP;
	Count(GSPerfCounters::DrawCalls);
	glDrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(mapping.indexAligned), 4);
}

void GSDeviceOGL::BindTarget(GSTexture* target)
{
	if (target->IsDepthStencil())
		BindRenderTargets(nullptr, nullptr, target);
	else
		BindRenderTargets(target, nullptr, nullptr);
}

// The filter comes from the sampler object, which takes precedence over the texture's own filter
// parameters.
void GSDeviceOGL::BindSourceTexture(GSTexture* source, bool linear)
{
	GLStateCache::BindTextureUnit(0, GLStateCache::TextureName(source));
	GLStateCache::BindSampler(linear ? m_convertLinearSampler : m_convertPointSampler);
}

// Common path of the single stretches. The source's pending clear is committed before the target
// is bound, so that the program samples real contents, and then state, texture and quad follow.
// The source rectangle is normalised, the destination is in pixels.
void GSDeviceOGL::StretchWithProgram(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, const GLProgram& program, bool alphaBlend, uint8_t colorMask, bool linear)
{
	if (source)
		GL(source)->CommitClear(true);
	BindTarget(destination);
	program.Bind();
	// A depth destination needs the state that writes depth, since the program's result goes there
	// and not to a colour target.
	GLStateCache::ApplyDepthStencil(destination->IsDepthStencil() ? m_convertDssWrite : m_convertDss);
	if (alphaBlend)
	{
		GLStateCache::SetBlendEnabled(true);
		GLStateCache::SetBlendEquation(GL_FUNC_ADD);
		// Colour is mixed by source alpha, while alpha itself is replaced: white with alpha 0.25
		// over black gives colour 0.25 and alpha 0.25.
		GLStateCache::SetBlendFactors(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
	}
	else
	{
		GLStateCache::SetBlendEnabled(false);
	}
	GLStateCache::SetColorMask(colorMask);
	BindSourceTexture(source, linear);
	DrawStretchQuad(sourceRect, destinationRect, destination->Size());
}

// Looks up the program for the word and hands over to StretchWithProgram without blending. With no
// program it logs and returns before touching GL state, so the destination keeps its contents.
void GSDeviceOGL::ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSConvertStretchWord word, bool linear)
{
	const int32_t index = ConvertProgramIndex(word);
	if (index < 0)
	{
		Logging::InfoErrorPrintf("GL: no convert program for shader %u with selector 0x%x",
			static_cast<unsigned>(word.Shader()), word.bits);
		return;
	}
	// The conversions to depth filter in the shader; the sampler stays point.
	if (GSConvertShaderWritesDepthFromColor(word.Shader()))
		linear = false;
	// The lookup may have folded the write mask away, so the mask of the original word is passed
	// on here and becomes the GL colour mask.
	StretchWithProgram(source, sourceRect, destination, destinationRect, ConvertProgramAt(static_cast<size_t>(index)),
		false, word.WriteMask(), linear);
}

// Copies texels without scaling or conversion, by the cheapest means at hand: passing on a pending
// clear, then an image copy, then a copy through the read framebuffer. An empty or inverted
// rectangle does nothing.
void GSDeviceOGL::CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
	int32_t destY)
{
	const int32_t width = sourceRect.right - sourceRect.left;
	const int32_t height = sourceRect.bottom - sourceRect.top;
	if (width <= 0 || height <= 0)
		return;

	if (destination->IsDepthStencil())
		ForgetCurrentTarget(destination);

	// True when the copy replaces the whole destination, for example 0, 0, 640, 448 into a 640x448
	// texture, so that nothing of the old contents survives.
	const bool full = sourceRect == GSRect{0, 0, destination->Width(), destination->Height()};
	if (source->State() == GSTextureState::ClearPending && destination->IsTarget())
	{
		// A source that is only waiting to be cleared may need no copy, because the destination
		// can take over the clear. When that is refused, the clear is carried out below and the
		// copy goes on as usual.
		if (PropagateClearState(source, destination, full))
			return;
	}
	GL(source)->CommitClear(true);

	Count(GSPerfCounters::TextureCopies);
	// A partial copy leaves texels around the rectangle, so the destination's pending clear has to
	// reach them first. Marking the texture as defined at the end would otherwise lose it. A full
	// copy overwrites everything and skips this.
	if (!full && destination->State() != GSTextureState::Defined)
		GL(destination)->CommitClear(true);

	const GLuint sourceName = GL(source)->GetID();
	const GLuint destinationName = GL(destination)->GetID();
	// The entry point is null when the driver does not offer it, so the test picks the path at run
	// time; the NV variant takes the same arguments.
	if (glCopyImageSubData)
	{
		glCopyImageSubData(sourceName, GL_TEXTURE_2D, 0, sourceRect.left, sourceRect.top, 0, destinationName,
			GL_TEXTURE_2D, 0, destX, destY, 0, width, height, 1);
	}
	else if (glCopyImageSubDataNV)
	{
		glCopyImageSubDataNV(sourceName, GL_TEXTURE_2D, 0, sourceRect.left, sourceRect.top, 0, destinationName,
			GL_TEXTURE_2D, 0, destX, destY, 0, width, height, 1);
	}
	else
	{
		const bool depth = source->IsDepthStencil();
		const GLenum point = !depth                           ? GL_COLOR_ATTACHMENT0 :
							 m_textureSupport.framebufferFetch ? GL_DEPTH_ATTACHMENT :
																 GL_DEPTH_STENCIL_ATTACHMENT;
		// These binds go directly to GL and not through GLStateCache, so the block puts the read
		// binding back to 0 when it is done.
		glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
		glFramebufferTexture2D(GL_READ_FRAMEBUFFER, point, GL_TEXTURE_2D, sourceName, 0);
		// With only depth attached there is no colour buffer to read from. The read buffer is
		// stored in the framebuffer object, so it is set back afterwards for the next colour copy
		// through m_readFbo.
		if (depth)
			glReadBuffer(GL_NONE);
		// Reads from the bound read framebuffer but names the destination directly, so no texture
		// unit binding is disturbed.
		glCopyTextureSubImage2D(destinationName, 0, destX, destY, sourceRect.left, sourceRect.top, width, height);
		if (depth)
			glReadBuffer(GL_COLOR_ATTACHMENT0);
		// Detaching keeps m_readFbo from holding on to the source after the copy, and leaves no
		// depth attachment behind for a later colour copy.
		glFramebufferTexture2D(GL_READ_FRAMEBUFFER, point, GL_TEXTURE_2D, 0, 0);
		glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	}
	destination->SetState(GSTextureState::Defined);
}

// Draws the source into the present target with one of the present shaders. A null destination
// stands for the window. The destination is used here only for its size: the caller has to bind
// the framebuffer beforehand.
void GSDeviceOGL::DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear)
{
	GL(source)->CommitClear(true);
	const GLProgram& program = m_presentPrograms[static_cast<uint32_t>(shader)];
	program.Bind();

	const GSSize target = destination ? destination->Size() :
										GSSize{static_cast<int32_t>(m_window.surfaceWidth),
											static_cast<int32_t>(m_window.surfaceHeight)};
	const float sourceWidth = static_cast<float>(source->Width());
	const float sourceHeight = static_cast<float>(source->Height());
	const float targetWidth = static_cast<float>(target.width);
	const float targetHeight = static_cast<float>(target.height);
	const float sourceRectValues[4] = {sourceRect.left, sourceRect.top, sourceRect.right, sourceRect.bottom};
	const float targetRectValues[4] = {destinationRect.left, destinationRect.top, destinationRect.right,
		destinationRect.bottom};
	// The source rectangle is normalised, so it is scaled to texels: a width of 0.5 on a 640 wide
	// source is 320. The destination rectangle is already in pixels.
	const float sourceSize[2] = {sourceRect.Width() * sourceWidth, sourceRect.Height() * sourceHeight};
	const float targetSize[2] = {destinationRect.Width(), destinationRect.Height()};
	const float targetResolution[2] = {targetWidth, targetHeight};
	const float rcpTargetResolution[2] = {1.0f / targetWidth, 1.0f / targetHeight};
	const float sourceResolution[2] = {sourceWidth, sourceHeight};
	const float rcpSourceResolution[2] = {1.0f / sourceWidth, 1.0f / sourceHeight};
	// The slot numbers have to agree with the order in which the present programs have their
	// uniforms set up; a change here needs the same change there.
	program.Uniform4fv(0, sourceRectValues);
	program.Uniform4fv(1, targetRectValues);
	program.Uniform2fv(2, sourceSize);
	program.Uniform2fv(3, targetSize);
	program.Uniform2fv(4, targetResolution);
	program.Uniform2fv(5, rcpTargetResolution);
	program.Uniform2fv(6, sourceResolution);
	program.Uniform2fv(7, rcpSourceResolution);
	program.Uniform1f(8, shaderTime);

	GLStateCache::ApplyDepthStencil(m_convertDss);
	GLStateCache::SetBlendEnabled(false);
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	BindSourceTexture(source, linear);
	// The default framebuffer's rows go bottom-up on screen: the texture's top row goes to the
	// window's top.
	DrawStretchQuad({sourceRect.left, sourceRect.bottom, sourceRect.right, sourceRect.top}, destinationRect, target);
}

// Draws many rectangles into one destination with one program. Neighbouring entries with the same
// source, filter and write mask become one draw. Entries are not sorted, so their order is kept,
// and sources A, A, B, A take three draws. Callers save draws by grouping their entries.
void GSDeviceOGL::StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word)
{
	if (entries.empty())
		return;
	const int32_t index = ConvertProgramIndex(word);
	if (index < 0)
	{
		Logging::InfoErrorPrintf("GL: no convert program for shader %u with selector 0x%x",
			static_cast<unsigned>(word.Shader()), word.bits);
		return;
	}

	GLStateCache::BindVertexArray(m_vao);
	m_drawTopology = GL_TRIANGLE_STRIP;
	GLStateCache::ApplyDepthStencil(word.DepthTarget() ? m_convertDssWrite : m_convertDss);
	GLStateCache::SetBlendEnabled(false);
	// GL clears obey the colour mask, so it is opened before BindTarget, which may commit the
	// destination's pending clear. Each run then sets its own mask.
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	BindTarget(destination);
	ConvertProgramAt(static_cast<size_t>(index)).Bind();

	const GSSize target = destination->Size();
	size_t first = 0;
	while (first < entries.size())
	{
		size_t end = first + 1;
		// The limit splits long runs: 5000 matching entries become draws of 4096 and 904.
		while (end < entries.size() && end - first < kMaxBatchRects && entries[end].source == entries[first].source &&
			   entries[end].linear == entries[first].linear && entries[end].writeMask == entries[first].writeMask)
			end++;
		const std::span<const GSStretchRect> run = entries.subspan(first, end - first);

		Count(GSPerfCounters::TextureCopies);
		const uint32_t count = static_cast<uint32_t>(run.size());
		const uint32_t vertexBytes = count * 4 * VertexStride;
		// Each rectangle has 4 indices, each join between two adds 2, and one more closes the
		// strip: 4n + 2(n - 1) + 1 = 6n - 1. Two rectangles give 11 indices: 0 1 2 3 3 4 4 5 6 7
		// 7. The mapped size depends on this count, so it must follow changes to the loop below.
		const uint32_t indexCount = 6 * count - 1;
		const uint32_t indexBytes = indexCount * sizeof(uint16_t);
		const GLStreamBuffer::MappingResult vertices = m_vertexStream->Map(VertexStride, vertexBytes);
		const GLStreamBuffer::MappingResult indices = m_indexStream->Map(sizeof(uint16_t), indexBytes);
		UtilityVertex* vertex = static_cast<UtilityVertex*>(vertices.pointer);
		uint16_t* index16 = static_cast<uint16_t*>(indices.pointer);
		for (uint32_t i = 0; i < count; i++)
		{
			const GSStretchRect& entry = run[i];
			const GSRectF destinationRect = {static_cast<float>(entry.destRect[0]), static_cast<float>(entry.destRect[1]),
				static_cast<float>(entry.destRect[2]), static_cast<float>(entry.destRect[3])};
			WriteQuad(vertex + 4 * i, entry.sourceRect, destinationRect, target);
			// Indices count from the start of this run, and the draw adds the run's place in the
			// vertex stream as base vertex. The highest is 4 * 4096 - 1 = 16383, which fits 16
			// bits.
			const uint16_t base = static_cast<uint16_t>(4 * i);
			// Degenerate triangles join the rectangles into one strip.
			if (i > 0)
			{
				*index16++ = static_cast<uint16_t>(base - 1);
				*index16++ = base;
			}
			// With the two joining indices, rectangle i begins at strip position 6i. That is even,
			// so the triangles of each rectangle keep the same winding.
			for (uint16_t corner = 0; corner < 4; corner++)
				*index16++ = static_cast<uint16_t>(base + corner);
		}
		*index16++ = static_cast<uint16_t>(4 * count - 1);
		m_vertexStream->Unmap(vertexBytes);
		m_indexStream->Unmap(indexBytes);

		// The first entry speaks for the whole run, since the grouping above made these three
		// fields equal.
		BindSourceTexture(run[0].source, run[0].linear);
		GLStateCache::SetColorMask(run[0].writeMask);
		Count(GSPerfCounters::DrawCalls);
		glDrawElementsBaseVertex(GL_TRIANGLE_STRIP, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT,
			reinterpret_cast<const void*>(static_cast<uintptr_t>(indices.indexAligned) * sizeof(uint16_t)),
			static_cast<GLint>(vertices.indexAligned));
		first = end;
	}
}

// Renders count palette entries from the source into the clut texture, as a strip count pixels
// wide and one pixel high at its left top corner. The quad's texture coordinates are all zero, so
// the program gets its reading position from the uniforms. A count of 16 takes CLUT_4, other
// counts CLUT_8.
void GSDeviceOGL::RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
	uint32_t destOffset, uint32_t count)
{
	// This clear is not made aside, so it comes before BindRenderTargets sets up the attachments
	// for the draw.
	GL(source)->CommitClear(false);
	const GLProgram& program =
		ConvertProgramOf(GSConvertStretchWord::Make(count == 16 ? GSConvertShader::CLUT_4 : GSConvertShader::CLUT_8));
	program.Bind();
	program.Uniform3ui(0, offsetX, offsetY, destOffset);
	program.Uniform1f(1, scale);

	GLStateCache::ApplyDepthStencil(m_convertDss);
	GLStateCache::SetBlendEnabled(false);
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	BindRenderTargets(clut, nullptr, nullptr);
	BindSourceTexture(source, false);
	DrawStretchQuad({0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, static_cast<float>(count), 1.0f}, clut->Size());
}

// Fills the whole destination with the source converted to 8-bit indices. The quad carries no
// texture coordinates; buffer widths, format and scale reach the program as uniforms. The two
// unnamed parameters have no effect on the result.
void GSDeviceOGL::IndexConvert(GSTexture* source, float scale, uint32_t, uint32_t, uint32_t SBW, uint32_t SPSM,
	GSTexture* destination, uint32_t DBW)
{
	GL(source)->CommitClear(false);
	// PSM bits 1-3 clear: the 32- and 24-bit colour formats.
	const GSConvertShader shader = (SPSM & 0xEu) == 0 ? GSConvertShader::RGBA_TO_8I : GSConvertShader::RGB5A1_TO_8I;
	// Only bits 1 to 3 decide: 0x00, 0x01 and 0x30 take RGBA_TO_8I, while 0x02 and 0x0A take
	// RGB5A1_TO_8I. The full SPSM value still goes to the program for finer distinctions.
	const GLProgram& program = ConvertProgramOf(GSConvertStretchWord::Make(shader));
	program.Bind();
	program.Uniform1ui(0, SBW);
	program.Uniform1ui(1, DBW);
	program.Uniform1ui(2, SPSM);
	program.Uniform1f(3, scale);

	GLStateCache::ApplyDepthStencil(m_convertDss);
	GLStateCache::SetBlendEnabled(false);
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	BindRenderTargets(destination, nullptr, nullptr);
	BindSourceTexture(source, false);
	DrawStretchQuad({0.0f, 0.0f, 0.0f, 0.0f},
		{0.0f, 0.0f, static_cast<float>(destination->Width()), static_cast<float>(destination->Height())},
		destination->Size());
}

// Shrinks the source into destinationRect with the downsample program. The quad only says which
// pixels to fill; clamp limits and factor go in as uniforms, and the point sampler leaves the
// filtering to the shader.
void GSDeviceOGL::DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX,
	int32_t clampY, const GSRectF& destinationRect)
{
	GL(source)->CommitClear(false);
	const GLProgram& program = ConvertProgramOf(GSConvertStretchWord::Make(GSConvertShader::DOWNSAMPLE_COPY));
	program.Bind();
	program.Uniform2i(0, clampX, clampY);
	program.Uniform1i(1, factor);
	// The number of texels in a factor by factor block, 16 for a factor of 4, computed here once
	// and not for each pixel.
	program.Uniform1f(2, static_cast<float>(factor * factor));
	program.Uniform1f(3, m_options.UserHacks_native_scaling >= 3 ? 2.0f : 1.0f);

	GLStateCache::ApplyDepthStencil(m_convertDss);
	GLStateCache::SetBlendEnabled(false);
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	BindRenderTargets(destination, nullptr, nullptr);
	BindSourceTexture(source, false);
	DrawStretchQuad({0.0f, 0.0f, 0.0f, 0.0f}, destinationRect, destination->Size());
}

// Rebuilds the sampler objects, one per selector, so that they pick up the current anisotropy.
void GSDeviceOGL::ResetSamplers()
{
	// GL may hand out the deleted names again, so a cache entry that survived could match a new
	// sampler and hide a bind that is needed. That is why the cached binding is dropped at the
	// end.
	glDeleteSamplers(static_cast<GLsizei>(m_samplers.size()), m_samplers.data());
	for (uint32_t selector = 0; selector < SamplerCount; selector++)
		m_samplers[selector] = CreateSampler(static_cast<uint8_t>(selector), SamplerAnisotropyFor(static_cast<uint8_t>(selector)));
	// The two convert samplers are entries of the array and not objects of their own, so they have
	// to be taken again after each rebuild.
	m_convertPointSampler = m_samplers[0];
	m_convertLinearSampler = m_samplers[SamplerSelector::Bilinear];
	// The deleted sampler may have been bound on unit 0.
	GLStateCache::BindSampler(0);
}

// Deletes the GL objects of the device and returns the members to their empty state. Raw names are
// tested and then zeroed, so a creation that stopped half way can be undone and a second call
// deletes none of them twice. The GL context must still be current.
void GSDeviceOGL::ReleaseResources()
{
	m_timerQueries.Destroy();
	m_gpuTimingEnabled = false;
	m_invocationQueries.Destroy();
	m_invocationStatsEnabled = false;
	for (auto& [selector, program] : m_programs)
		program.Destroy();
	m_programs.clear();
	m_programCache.Close();
	if (m_paletteSampler)
	{
		glDeleteSamplers(1, &m_paletteSampler);
		m_paletteSampler = 0;
	}

	// The first entry stands for the whole array. If later ones are still zero, GL ignores them.
	if (m_samplers[0])
	{
		glDeleteSamplers(static_cast<GLsizei>(m_samplers.size()), m_samplers.data());
		m_samplers.fill(0);
	}
	// Only forgotten, not deleted: these were names from the array released above.
	m_convertPointSampler = 0;
	m_convertLinearSampler = 0;

	m_imguiProgram.Destroy();
	if (m_imguiVao)
	{
		glDeleteVertexArrays(1, &m_imguiVao);
		m_imguiVao = 0;
	}
	for (GLProgram& program : m_casPrograms)
		program.Destroy();
	m_shadeBoostProgram.Destroy();
	for (GLProgram& program : m_primIDInitPrograms)
		program.Destroy();
	m_fxaaProgram.Destroy();
	for (GLProgram& program : m_presentPrograms)
		program.Destroy();
	for (GLProgram& program : m_convertPrograms)
		program.Destroy();
	// Nothing is made on first use any more.
	m_convertSource.clear();
	m_convertOnFirstUse = false;
	for (GLProgram& program : m_interlacePrograms)
		program.Destroy();
	for (GLProgram& program : m_mergePrograms)
		program.Destroy();

	m_vsUniformStream.reset();
	m_psUniformStream.reset();
	m_miscUniformStream.reset();

	GLStateCache::BindVertexArray(0);
	// The direct call makes sure that the context itself has no vertex array bound, whatever the
	// cache held before.
	glBindVertexArray(0);
	for (GLuint* vao : {&m_vao, &m_expandVao, &m_aa1Vao})
	{
		if (*vao)
		{
			glDeleteVertexArrays(1, vao);
			*vao = 0;
		}
	}

	m_indexStream.reset();
	m_aa1IndexStream.reset();
	m_vertexStream.reset();
	m_textureUploadStream.reset();
	// This is a plain pointer to the stream destroyed just above, so it must not outlive it.
	m_textureSupport.uploadStream = nullptr;
	if (m_quadIndexBuffer)
	{
		glDeleteBuffers(1, &m_quadIndexBuffer);
		m_quadIndexBuffer = 0;
	}

	// The cache's attachments describe the draw framebuffer that goes now.
	GLStateCache::BindDrawFramebuffer(0);
	for (GLuint* framebuffer : {&m_drawFbo, &m_readFbo, &m_writeFbo})
	{
		if (*framebuffer)
		{
			glDeleteFramebuffers(1, framebuffer);
			*framebuffer = 0;
		}
	}
	// Comes after the deletions, so that no name of a deleted object stays in the cache to match a
	// new object later.
	GLStateCache::Reset();
	// The texture code keeps its own copies of the framebuffer names, which have to be zeroed
	// along with the originals.
	m_textureSupport.drawFramebuffer = 0;
	m_textureSupport.readFramebuffer = 0;
	m_textureSupport.writeFramebuffer = 0;
}

// Gathers the names of the GL objects the device holds now, by kind. Members that are zero, null
// or invalid are left out, so it can be called before creation is complete or after
// ReleaseResources. An object member added to the device belongs both here and in
// ReleaseResources.
GSDeviceOGL::ObjectNames GSDeviceOGL::LiveObjectNames() const
{
	ObjectNames names;
	for (GLuint framebuffer : {m_drawFbo, m_readFbo, m_writeFbo})
	{
		if (framebuffer)
			names.framebuffers.push_back(framebuffer);
	}
	for (GLuint vao : {m_vao, m_expandVao, m_aa1Vao, m_imguiVao})
	{
		if (vao)
			names.vertexArrays.push_back(vao);
	}
	for (const GLStreamBuffer* stream : {m_vertexStream.get(), m_indexStream.get(), m_aa1IndexStream.get(),
			 m_vsUniformStream.get(), m_psUniformStream.get(), m_miscUniformStream.get(), m_textureUploadStream.get()})
	{
		if (stream)
			names.buffers.push_back(stream->GetGLBufferId());
	}
	if (m_quadIndexBuffer)
		names.buffers.push_back(m_quadIndexBuffer);
	// The convert point and linear samplers are entries of this array; listing them separately
	// would report the same names twice.
	for (GLuint sampler : m_samplers)
	{
		if (sampler)
			names.samplers.push_back(sampler);
	}
	if (m_paletteSampler)
		names.samplers.push_back(m_paletteSampler);
	// Programs can be missing, for instance convert programs that are built on first use, so only
	// valid ones are listed.
	const auto addProgram = [&names](const GLProgram& program) {
		if (program.IsValid())
			names.programs.push_back(program.ProgramID());
	};
	for (const GLProgram& program : m_convertPrograms)
		addProgram(program);
	for (const auto& [selector, program] : m_programs)
		addProgram(program);
	for (const GLProgram& program : m_presentPrograms)
		addProgram(program);
	for (const GLProgram& program : m_mergePrograms)
		addProgram(program);
	for (const GLProgram& program : m_interlacePrograms)
		addProgram(program);
	for (const GLProgram& program : m_primIDInitPrograms)
		addProgram(program);
	for (const GLProgram& program : m_casPrograms)
		addProgram(program);
	addProgram(m_shadeBoostProgram);
	addProgram(m_fxaaProgram);
	addProgram(m_imguiProgram);
	return names;
}
