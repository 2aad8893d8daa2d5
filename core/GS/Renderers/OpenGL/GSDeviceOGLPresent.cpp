// The OpenGL device's presentation: the window surface (released, rebound, resized), the frame's
// begin and swap, the ImGui overlay drawn into it, the driver description, and the GPU time and
// shader-invocation counts measured with query rings from one swap to the next.
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include "common/Logging.h"
#include "core/GS/GSPerfCounters.h"

#include <imgui.h>

#include <cstring>

namespace
{
	void LogError(std::string_view text)
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, text);
	}

	// ImGui's vertex: position, texture coordinate, colour.
	constexpr uint32_t kImGuiVertexStride = 20;
	static_assert(sizeof(ImDrawVert) == kImGuiVertexStride);
	static_assert(sizeof(ImDrawIdx) == sizeof(uint16_t), "ImGui indices are drawn as GL_UNSIGNED_SHORT");

	constexpr float kNanosecondsPerMillisecond = 1'000'000.0f;
} // namespace

// ----------------------------------------------------------------------------------------------
// Window surface

bool GSDeviceOGL::MoveToPBuffer()
{
	m_window = GSWindowInfo{};
	// A failed surface change leaves the context without a surface and not current; the device
	// goes on drawing only once it is current again.
	if (m_context->ChangeSurface(m_window) && (m_context->IsCurrent() || m_context->MakeCurrent()))
		return true;
	LogError("GL: Failed to switch to surfaceless");
	return false;
}

void GSDeviceOGL::ReleaseSurface()
{
	MoveToPBuffer();
}

bool GSDeviceOGL::RebindWindow()
{
	MoveToPBuffer();
	if (!ObtainRenderWindow())
		return false;

	// A context made where no X server was reachable sits on the surfaceless platform for good; a
	// window cannot become its surface, so the device keeps drawing into its p-buffer.
	if (OwnsSurface() && !m_context->SupportsWindowSurfaces())
	{
		LogError("GL: Failed to change surface: the context was created without a window system (EGL surfaceless "
				 "platform) and cannot draw to a window");
		m_window = GSWindowInfo{};
		return false;
	}
	if (!m_context->ChangeSurface(m_window))
	{
		LogError("GL: Failed to change surface");
		// The failed change left the context without any surface; the p-buffer keeps it usable.
		MoveToPBuffer();
		return false;
	}
	m_window = m_context->GetWindowInfo();

	if (OwnsSurface())
	{
		ApplySwapInterval();
		// The new window shows black rather than whatever it held until the next frame.
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
		glDisable(GL_SCISSOR_TEST);
		GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		m_context->SwapBuffers();
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLStateCache::Current().drawFramebuffer);
		glEnable(GL_SCISSOR_TEST);
	}
	return true;
}

void GSDeviceOGL::ResizeWindow(int32_t width, int32_t height, float scale)
{
	m_window.surfaceScale = scale;
	if (!OwnsSurface() || (static_cast<int64_t>(m_window.surfaceWidth) == width &&
							  static_cast<int64_t>(m_window.surfaceHeight) == height))
		return;
	m_context->ResizeSurface(static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)));
	// The size comes from the window itself; the scale is the one just given, which the context
	// does not track.
	m_window = m_context->GetWindowInfo();
	m_window.surfaceScale = scale;
}

// ----------------------------------------------------------------------------------------------
// Frames

GSDevice::PresentResult GSDeviceOGL::BeginPresent(bool frameSkip)
{
	// A window that went away under the surface shows nothing until the surface is changed.
	if (frameSkip || !OwnsSurface() || m_context->IsWindowGone())
		return PresentResult::FrameSkipped;

	if (m_invocationStatsEnabled)
		PollInvocationStats();

	GLStateCache::BindDrawFramebuffer(0);
	GLStateCache::SetColorMask(GLStateCache::ColorMaskAll);
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);

	const int32_t width = static_cast<int32_t>(m_window.surfaceWidth);
	const int32_t height = static_cast<int32_t>(m_window.surfaceHeight);
	GLStateCache::SetViewport(width, height);
	GLStateCache::SetScissor({0, 0, width, height});
	return PresentResult::Ok;
}

void GSDeviceOGL::FinishPresent()
{
	RenderImGui();

	if (m_gpuTimingEnabled)
	{
		m_timerQueries.Collect([this](const TimerQueryRing::Results& nanoseconds) {
			m_accumulatedGpuTime += static_cast<float>(nanoseconds[0]) / kNanosecondsPerMillisecond;
		});
		m_timerQueries.End();
	}

	m_context->SwapBuffers();

	// Both measurements run from this swap to the next.
	if (m_gpuTimingEnabled)
		m_timerQueries.Begin();
	if (m_invocationStatsEnabled)
		m_invocationQueries.Begin();
}

void GSDeviceOGL::RenderImGui()
{
	if (!ImGui::GetCurrentContext())
		return;
	ImGui::Render();
	const ImDrawData* data = ImGui::GetDrawData();
	if (!data || data->CmdListsCount <= 0)
		return;

	UpdateImGuiTextures();
	const ImTextureID atlasTexture = ImGui::GetIO().Fonts->TexID;

	const float width = static_cast<float>(m_window.surfaceWidth);
	const float height = static_cast<float>(m_window.surfaceHeight);
	// Column-major: pixels with y down to clip space with y up.
	const float projection[16] = {
		2.0f / width, 0.0f, 0.0f, 0.0f, //
		0.0f, -2.0f / height, 0.0f, 0.0f, //
		0.0f, 0.0f, -1.0f, 0.0f, //
		-1.0f, 1.0f, 0.0f, 1.0f, //
	};
	m_imguiProgram.Bind();
	m_imguiProgram.UniformMatrix4fv(0, projection);

	GLStateCache::BindVertexArray(m_imguiVao);
	GLStateCache::SetBlendEnabled(true);
	GLStateCache::SetBlendEquation(GL_FUNC_ADD);
	GLStateCache::SetBlendFactors(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
	GLStateCache::ApplyDepthStencil(m_convertDss);
	GLStateCache::BindSampler(m_convertLinearSampler);

	const int32_t surfaceHeight = static_cast<int32_t>(m_window.surfaceHeight);
	GSRect lastClip = {-1, -1, -1, -1};
	for (int list = 0; list < data->CmdListsCount; list++)
	{
		const ImDrawList* commands = data->CmdLists[list];
		const uint32_t vertexBytes = static_cast<uint32_t>(commands->VtxBuffer.Size) * kImGuiVertexStride;
		const uint32_t indexBytes = static_cast<uint32_t>(commands->IdxBuffer.Size) * sizeof(ImDrawIdx);

		// A list too large for one chunk of the streams is refused (and logged) by the stream.
		const GLStreamBuffer::MappingResult vertices = m_vertexStream->Map(kImGuiVertexStride, vertexBytes);
		if (!vertices.pointer)
			continue;
		std::memcpy(vertices.pointer, commands->VtxBuffer.Data, vertexBytes);
		m_vertexStream->Unmap(vertexBytes);
		const GLStreamBuffer::MappingResult indices = m_indexStream->Map(sizeof(ImDrawIdx), indexBytes);
		if (!indices.pointer)
			continue;
		std::memcpy(indices.pointer, commands->IdxBuffer.Data, indexBytes);
		m_indexStream->Unmap(indexBytes);

		for (const ImDrawCmd& command : commands->CmdBuffer)
		{
			const ImVec4& clip = command.ClipRect;
			if (clip.z <= clip.x || clip.w <= clip.y)
				continue;
			// The font atlas is the only texture. Commands recorded before it had one (the first
			// frame of a new atlas) name none and mean it; without it there is nothing to draw with.
			const ImTextureID id = command.TextureId ? command.TextureId : atlasTexture;
			const GLuint texture = static_cast<GLuint>(reinterpret_cast<uintptr_t>(id));
			if (texture == 0)
				continue;

			const GSRect rect = {static_cast<int32_t>(clip.x), static_cast<int32_t>(clip.y), static_cast<int32_t>(clip.z),
				static_cast<int32_t>(clip.w)};
			if (rect != lastClip)
			{
				// GL counts scissor rows from the bottom.
				glScissor(rect.left, surfaceHeight - rect.bottom, rect.right - rect.left, rect.bottom - rect.top);
				lastClip = rect;
			}
			GLStateCache::BindTextureUnit(0, texture);
			glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount), GL_UNSIGNED_SHORT,
				reinterpret_cast<const void*>(static_cast<uintptr_t>(indices.indexAligned + command.IdxOffset) * sizeof(ImDrawIdx)),
				static_cast<GLint>(vertices.indexAligned + command.VtxOffset));
		}
		GSLivePerfCounters[GSPerfCounters::DrawCalls] += static_cast<double>(commands->CmdBuffer.Size);
	}

	GLStateCache::BindVertexArray(m_vao);
	// The commands set the scissor behind the cache; it goes back to what the cache records.
	const GSRect& scissor = GLStateCache::Current().scissor;
	glScissor(scissor.left, scissor.top, scissor.right - scissor.left, scissor.bottom - scissor.top);
}

// ----------------------------------------------------------------------------------------------
// GPU time and shader invocations

bool GSDeviceOGL::EnableGpuTiming(bool enable)
{
	if (enable == m_gpuTimingEnabled)
		return true;
	m_gpuTimingEnabled = enable;
	if (enable)
	{
		m_timerQueries.Create();
		m_timerQueries.Begin();
	}
	else
	{
		m_timerQueries.Destroy();
	}
	return true;
}

float GSDeviceOGL::TakeGpuTime()
{
	const float milliseconds = m_accumulatedGpuTime;
	m_accumulatedGpuTime = 0.0f;
	return milliseconds;
}

bool GSDeviceOGL::EnableInvocationStats(bool enable)
{
	if (enable == m_invocationStatsEnabled)
		return true;
	const bool enabled = enable && m_hasPipelineStatistics;
	if (enabled != m_invocationStatsEnabled)
	{
		m_invocationStatsEnabled = enabled;
		if (enabled)
		{
			m_invocationQueries.Create();
			m_invocationQueries.Begin();
		}
		else
		{
			m_invocationQueries.Destroy();
		}
	}
	return enabled == enable;
}

GSShaderInvocationStats GSDeviceOGL::TakeInvocationStats()
{
	const GSShaderInvocationStats stats = {m_vertexInvocations, m_fragmentInvocations};
	m_vertexInvocations = 0;
	m_fragmentInvocations = 0;
	return stats;
}

void GSDeviceOGL::PollInvocationStats()
{
	m_invocationQueries.Collect([this](const InvocationQueryRing::Results& counts) {
		m_vertexInvocations += counts[0];
		m_fragmentInvocations += counts[1];
	});
	m_invocationQueries.End();
}
