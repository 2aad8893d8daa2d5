#include "core/ImGui/OnScreenMessages.h"

#include "common/Logging.h"
#include "common/Timer.h"

#include <mutex>
#include <utility>

namespace
{
	// Adders hold the lock for one append, the GS thread for one drain.
	std::mutex s_osdMutex;
	std::deque<OSDMessage> s_pendingMessages;

	void LogMessage(std::string_view key, std::string_view message)
	{
		if (key.empty())
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongGreen, "OSD: {}", message);
		else
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongGreen, "OSD [{}]: {}", key, message);
	}

	void Enqueue(OSDMessage message)
	{
		std::lock_guard lock(s_osdMutex);
		s_pendingMessages.push_back(std::move(message));
	}

	void EnqueueShown(std::string key, std::string text, float duration)
	{
		const std::uint64_t now = Stopwatch::NowTicks();
		OSDMessage message;
		message.key = std::move(key);
		message.text = std::move(text);
		message.start_time = now;
		message.move_time = now;
		message.duration = duration;
		Enqueue(std::move(message));
	}
} // namespace

void Host::QueueKeyedOSDMessage(std::string key, std::string message, float duration)
{
	LogMessage(key, message);
	EnqueueShown(std::move(key), std::move(message), duration);
}

void Host::QueueIconOSDMessage(std::string key, std::string_view icon, std::string_view message, float duration)
{
	LogMessage(key, message);
	std::string text;
	text.reserve(icon.size() + 2 + message.size());
	text.append(icon).append("  ").append(message);
	EnqueueShown(std::move(key), std::move(text), duration);
}

void Host::DropKeyedOnScreenMessage(std::string key)
{
	OSDMessage removal;
	removal.key = std::move(key);
	removal.target_y = 0.0f;
	removal.last_y = 0.0f;
	Enqueue(std::move(removal));
}

std::deque<OSDMessage> ImGuiManager::TakePendingOSDMessages()
{
	std::lock_guard lock(s_osdMutex);
	return std::exchange(s_pendingMessages, {});
}
