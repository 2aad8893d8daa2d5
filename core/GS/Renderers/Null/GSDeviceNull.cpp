/*
 * A graphics device that draws and presents nothing, yet hands out textures with storage of their
 * own, so the renderers can run against it. MakeSurface and MakeDownloadTexture check the request,
 * build the object through a New... factory method, and return null if its storage cannot be
 * allocated. Live textures are tracked as raw pointers through OnTextureCreated and
 * OnTextureDestroyed, and ReleaseAllTextures detaches those still registered. Draws and palette
 * conversions end in ReportOnce, which logs one line per distinct message.
 */
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"
#include "core/ImGui/ImGuiManager.h"

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <vector>

GSDeviceNull::GSDeviceNull()
{
	m_name = "Null";
	// No optional feature: what the renderers fall back to everywhere.
	m_features = {};
	// Has to follow the reset above, which would clear it; MakeSurface refuses sides longer than
	// this.
	m_features.max_texture_size = DefaultMaxTextureSize;
}

GSDeviceNull::~GSDeviceNull()
{
	// The set of live textures still exists here, since members are destroyed only after this body
	// has run.
	ReleaseAllTextures();
}

void GSDeviceNull::ReleaseAllTextures()
{
	GSDevice::Teardown();
	// The loop walks a copy, so a change to the set while a texture detaches cannot invalidate the
	// iteration. The pointers do not own: textures are detached here, not deleted.
	const std::vector<GSTextureNull*> held(m_liveTextures.begin(), m_liveTextures.end());
	for (GSTextureNull* texture : held)
		texture->Detach();
	m_liveTextures.clear();
}

void GSDeviceNull::OnTextureCreated(GSTextureNull* texture)
{
	m_liveTextures.insert(texture);
}

void GSDeviceNull::OnTextureDestroyed(GSTextureNull* texture)
{
	m_liveTextures.erase(texture);
}

void GSDeviceNull::ReportOnce(std::string_view message)
{
	// The insertion succeeds only the first time a text is seen. The length is passed explicitly
	// because a string_view need not end in a null character.
	if (m_reported.emplace(message).second)
		Logging::InfoWarningPrintf("Null device: %.*s", static_cast<int>(message.size()), message.data());
}

std::unique_ptr<GSTextureNull> GSDeviceNull::NewTexture(uint32_t serial, uint8_t kind, int32_t width, int32_t height,
	int32_t levels, GSTextureFormat format)
{
	return std::make_unique<GSTextureNull>(this, serial, kind, width, height, levels, format);
}

std::unique_ptr<GSDownloadTextureNull> GSDeviceNull::NewDownloadTexture(uint32_t serial, uint32_t width, uint32_t height,
	GSTextureFormat format)
{
	return std::make_unique<GSDownloadTextureNull>(serial, width, height, format);
}

GSTexture* GSDeviceNull::MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format)
{
	const uint32_t formatIndex = static_cast<uint32_t>(format);
	// The sides are tested as signed values first, so a negative one cannot pass as a huge
	// unsigned number. The level limit is a full mip chain of the longer side: 640x448 gives
	// bit_width(640) = 10 levels, from 640 down to 1. Format index 0 is refused.
	const bool valid = width >= 1 && height >= 1 && static_cast<uint32_t>(width) <= m_features.max_texture_size &&
					   static_cast<uint32_t>(height) <= m_features.max_texture_size && levels >= 1 &&
					   levels <= static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(std::max(width, height)))) &&
					   formatIndex > 0 && formatIndex < GSTextureFormatCount;
	if (!valid)
	{
		Logging::InfoErrorPrintf("Null device: no %dx%d texture of %d levels in format %u.", width, height, levels, formatIndex);
		return nullptr;
	}
	// The serial is used up even if the allocation below fails, so numbers can have gaps but do
	// not repeat because of a failure.
	std::unique_ptr<GSTextureNull> texture = NewTexture(m_nextTextureSerial++, kind, width, height, levels, format);
	if (!texture->AllocateStorage())
	{
		Logging::InfoErrorPrintf("Null device: no memory for a %dx%d texture.", width, height);
		return nullptr;
	}
	// Ownership passes to the caller as a raw pointer; on the failure path above, the unique_ptr
	// frees the object.
	return texture.release();
}

std::unique_ptr<GSDownloadTexture> GSDeviceNull::MakeDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format)
{
	const uint32_t formatIndex = static_cast<uint32_t>(format);
	// Refused without a log line, unlike a bad format in MakeSurface.
	if (formatIndex == 0 || formatIndex >= GSTextureFormatCount)
		return nullptr;
	std::unique_ptr<GSDownloadTextureNull> texture = NewDownloadTexture(m_nextDownloadSerial++, width, height, format);
	if (!texture->AllocateStorage())
	{
		Logging::InfoErrorPrintf("Null device: no memory for a %ux%u download texture.", width, height);
		return nullptr;
	}
	return texture;
}

void GSDeviceNull::ReleaseSurface()
{
}

bool GSDeviceNull::RebindWindow()
{
	// There is no surface to bind.
	return true;
}

void GSDeviceNull::ResizeWindow(int32_t width, int32_t height, float scale)
{
	// Clamped before the cast, as -1 would otherwise become 4294967295.
	m_window.surfaceWidth = static_cast<uint32_t>(std::max(width, 0));
	m_window.surfaceHeight = static_cast<uint32_t>(std::max(height, 0));
	m_window.surfaceScale = scale;
}

void GSDeviceNull::FinishPresent()
{
	// Nothing shows the overlay, but its frame ends here as on every device, so that the next
	// one can begin.
	if (ImGuiManager::HasContext())
		ImGui::Render();
}

void GSDeviceNull::SetVSyncMode(GSVSyncMode mode, bool presentThrottle)
{
	m_vsyncMode = mode;
	m_presentThrottle = presentThrottle;
}

std::string GSDeviceNull::DescribeDriver() const
{
	return "Null device: textures in CPU memory, nothing presented";
}

bool GSDeviceNull::EnableGpuTiming(bool)
{
	return false;
}

float GSDeviceNull::TakeGpuTime()
{
	return 0.0f;
}

bool GSDeviceNull::EnableInvocationStats(bool)
{
	return false;
}

GSShaderInvocationStats GSDeviceNull::TakeInvocationStats()
{
	return {0, 0};
}

void GSDeviceNull::RefreshClutTexture(GSTexture*, float, uint32_t, uint32_t, GSTexture*, uint32_t, uint32_t)
{
	ReportOnce("palette conversions are not drawn.");
}

// Nothing is drawn, but the batch check still runs first, so a bad batch list is logged on each
// such draw, while dropped draws are reported once.
void GSDeviceNull::SubmitHwDraw(GSHardwareDrawConfig& config)
{
	// A batch list longer than the indices would make a drawing backend read past them.
	if (config.require_full_barrier && !config.BarrierBatchesFit())
	{
		Logging::InfoErrorPrintf("Null: refusing a draw whose barrier batches do not fit its %u indices.", config.index_count);
		return;
	}
	ReportOnce("hardware draws are dropped.");
}

void GSDeviceNull::ResetSamplers()
{
}
