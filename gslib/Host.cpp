#include "core/Host.h"

#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"

#include <cstring>

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	if (message.empty())
		return;
	if (title.empty())
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "ReportErrorAsync: {}", message);
	else
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "ReportErrorAsync: {}: {}", title, message);
}

std::int32_t Host::CopyTranslationKey(std::string_view, std::string_view message, char* dest, std::int32_t room)
{
	if (room < 0 || message.size() > static_cast<std::size_t>(room))
		return -1;
	if (!message.empty())
		std::memcpy(dest, message.data(), message.size());
	return static_cast<std::int32_t>(message.size());
}

std::optional<std::uint32_t> Host::KeyboardCodeFromName(std::string_view)
{
	return std::nullopt;
}

bool Host::SetClipboardText(std::string_view)
{
	return false;
}

void Host::BeginTextInput()
{
}

void Host::EndTextInput()
{
}

bool Host::DescribeGsWindow(GSWindowInfo& info)
{
	info = GSWindowInfo();
	return true;
}

void DrawRunnerOverlayLines()
{
	// The runner's own lines come with the library's exports; the status overlays follow them.
	if (ImGuiManager::HasContext() && ImGuiManager::ActiveGSOptions().OsdShowFPS)
		ImGuiOverlays::DrawStatusOverlays();
}
