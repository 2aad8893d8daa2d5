// GSDevice12: presentation without a swap chain, the driver description, the sampler reset and
// the vertex and index uploads into the stream buffers.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/TextUtil.h"

#include <cstdio>
#include <cstring>

// ------------------------------------------------------------------------------------------------
// Presentation. CreateSwapChain never succeeds on this platform, so these are the paths of a
// device without a swap chain.

void GSDevice12::ReleaseSurface()
{
	EndRenderPass();
	ExecuteCommandList(ReadbackWaitMode());
	InvalidateCachedState();
}

bool GSDevice12::RebindWindow()
{
	ReleaseSurface();
	if (!ObtainRenderWindow())
		return false;
	if (m_window.kind == GSWindowInfo::Kind::Surfaceless)
		return true;
	if (!CreateSwapChain())
	{
		Logging::InfoPrintf("D3D12: Failed to create swap chain on updated window");
		return false;
	}
	return true;
}

void GSDevice12::ResizeWindow(int32_t, int32_t, float)
{
	// Nothing is resized without a swap chain.
}

void GSDevice12::SetVSyncMode(GSVSyncMode mode, bool presentThrottle)
{
	m_presentThrottle = presentThrottle;
	// Kept for the next swap chain.
	m_vsyncMode = mode;
}

GSDevice::PresentResult GSDevice12::BeginPresent(bool)
{
	EndRenderPass();
	if (m_device_lost)
		return PresentResult::DeviceLost;
	// Nothing to present to: the frame's work is submitted and the frame skipped.
	ExecuteCommandList(WaitMode::None);
	InvalidateCachedState();
	return m_device_lost ? PresentResult::DeviceLost : PresentResult::FrameSkipped;
}

void GSDevice12::FinishPresent()
{
	// Only reached after BeginPresent answered Ok, which needs a swap chain.
}

std::string GSDevice12::DescribeDriver() const
{
	std::string text = m_feature_level == D3D_FEATURE_LEVEL_11_0 ? "D3D_FEATURE_LEVEL_11_0" :
					   m_feature_level == D3D_FEATURE_LEVEL_11_1 ? "D3D_FEATURE_LEVEL_11_1" :
																   "Unknown Feature Level";
	text += '\n';

	D3DAdapterSource::AdapterDesc desc;
	if (!m_adapter || FAILED(m_adapter->GetDesc1(&desc)))
		return text;
	char ids[64];
	std::snprintf(ids, sizeof(ids), "VID: 0x%04X PID: 0x%04X\n", desc.vendor_id, desc.device_id);
	text += ids;
	text += TextUtil::FromWide(desc.description);
	text += '\n';
	const std::string version = D3DCommon::GetDriverVersionFromLUID(desc.luid);
	if (!version.empty())
		text += "Driver Version: " + version;
	return text;
}

// ------------------------------------------------------------------------------------------------
// Samplers.

void GSDevice12::ResetSamplers()
{
	EndRenderPass();
	ExecuteCommandList(WaitMode::None);
	InvalidateCachedState();

	for (auto& [selector, handle] : m_samplers)
		GetSamplerHeap().Free(&handle);
	m_samplers.clear();
	ClearSamplerGroupCaches();
	m_point_sampler.Clear();
	m_linear_sampler.Clear();
	InitializeSamplers();
	// The next hardware draw builds its sampler group again.
	m_dirty_flags |= DirtySamplers;
}

// ------------------------------------------------------------------------------------------------
// Stream uploads.

void GSDevice12::IASetVertexBuffer(const void* data, uint32_t stride, uint32_t count)
{
	const uint32_t size = stride * count;
	if (!m_vertex_stream_buffer.ReserveMemory(size, stride))
	{
		ExecuteCommandListForReason(false, "Uploading to vertex buffer");
		if (!m_vertex_stream_buffer.ReserveMemory(size, stride))
		{
			KVEX_FAIL_MSG("Failed to reserve space for vertices");
			return;
		}
	}

	m_vertexRange = {m_vertex_stream_buffer.GetCurrentOffset() / stride, count};
	BindVertexStreamView(stride);
	std::memcpy(m_vertex_stream_buffer.GetCurrentHostPointer(), data, size);
	m_vertex_stream_buffer.CommitMemory(size);
}

void GSDevice12::UploadIndices(const uint16_t* indices, uint32_t count)
{
	const uint32_t size = static_cast<uint32_t>(sizeof(uint16_t)) * count;
	if (!m_index_stream_buffer.ReserveMemory(size, sizeof(uint16_t)))
	{
		ExecuteCommandListForReason(false, "Uploading bytes to index buffer");
		if (!m_index_stream_buffer.ReserveMemory(size, sizeof(uint16_t)))
		{
			KVEX_FAIL_MSG("Failed to reserve space for indices");
			return;
		}
	}

	m_indexRange = {m_index_stream_buffer.GetCurrentOffset() / static_cast<uint32_t>(sizeof(uint16_t)), count};
	BindIndexStreamView();
	std::memcpy(m_index_stream_buffer.GetCurrentHostPointer(), indices, size);
	m_index_stream_buffer.CommitMemory(size);
}
