#include "core/ImGui/OnScreenMessages.h"

#include "common/Logging.h"
#include "common/Timer.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiClock.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/ImGui/OverlayDrawing.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

namespace
{
	// Adders hold the lock for one append, the GS thread for one drain.
	std::mutex s_osdMutex;
	std::deque<OSDMessage> s_pendingMessages;
	// Whether the queue holds anything, so that a frame without messages takes no lock. Written
	// under the mutex.
	std::atomic<bool> s_hasPending{false};

	// GS thread only.
	std::deque<OSDMessage> s_activeMessages;
	// Where the host's text at the top of the display ends (GS thread only).
	float s_topInset = 0.0f;

	constexpr float kFadeInSeconds = 0.1f;
	constexpr float kFadeOutSeconds = 0.4f;
	constexpr float kSlideSeconds = 0.5f;
	// A refreshed message is treated as shown for at most this long, so it does not fade in again.
	constexpr double kRefreshShownSeconds = 0.1;

	constexpr ImU32 kBoxColour = 0x212121;
	constexpr ImU32 kOutlineColour = 0x484848;
	constexpr ImU32 kTextColour = 0xffffff;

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
		// Nothing drains the queue while no GS draws (before it opens, after it closes, without
		// on-screen drawing), so it keeps only the newest messages.
		if (s_pendingMessages.size() >= ImGuiManager::MaxOSDMessages)
			s_pendingMessages.pop_front();
		s_pendingMessages.push_back(std::move(message));
		s_hasPending.store(true, std::memory_order_release);
	}

	void EnqueueShown(std::string key, std::string text, float duration)
	{
		const std::uint64_t now = ImGuiClock::NowTicks();
		OSDMessage message;
		message.key = std::move(key);
		message.text = std::move(text);
		message.start_time = now;
		message.move_time = now;
		message.duration = duration;
		Enqueue(std::move(message));
	}

	// Seconds from then to now; 0 when then is later, as for a message queued by another thread
	// after this frame read the clock.
	double SecondsSince(std::uint64_t then, std::uint64_t now)
	{
		return now > then ? Stopwatch::TicksToSeconds(now - then) : 0.0;
	}

	bool StacksUpwards(std::uint8_t position)
	{
		return position >= 7 && position <= 9;
	}

	void DrainPending(std::uint64_t now, std::uint8_t position)
	{
		std::lock_guard lock(s_osdMutex);
		s_hasPending.store(false, std::memory_order_relaxed);
		while (!s_pendingMessages.empty())
		{
			OSDMessage message = std::move(s_pendingMessages.front());
			s_pendingMessages.pop_front();
			if (position == 0)
				continue;

			auto shown = s_activeMessages.end();
			if (!message.key.empty())
			{
				shown = std::find_if(s_activeMessages.begin(), s_activeMessages.end(),
					[&message](const OSDMessage& active) { return active.key == message.key; });
			}
			if (shown != s_activeMessages.end())
			{
				shown->text = std::move(message.text);
				shown->duration = message.duration;
				const double shownSeconds = std::min(kRefreshShownSeconds, SecondsSince(shown->start_time, now));
				shown->start_time = now - std::min(now, Stopwatch::SecondsToTicks(shownSeconds));
			}
			else
			{
				s_activeMessages.push_back(std::move(message));
			}
			if (s_activeMessages.size() > ImGuiManager::MaxOSDMessages)
				s_activeMessages.pop_front();
		}
	}

	// The box's vertical position this frame; moves the slide on as the stack changes.
	float SlidePosition(OSDMessage& message, float y, std::uint64_t now)
	{
		const float t = static_cast<float>(SecondsSince(message.move_time, now));
		const auto interpolated = [&message, t] {
			return std::floor(message.last_y - (message.last_y - message.target_y) * (1.0f - std::exp2(-16.0f * t)));
		};

		if (message.target_y != y)
		{
			const float position = message.last_y < 0.0f ? y : interpolated();
			message.last_y = position;
			message.move_time = now;
			message.target_y = y;
			return position;
		}
		if (message.last_y != message.target_y)
		{
			if (t >= kSlideSeconds)
			{
				message.last_y = message.target_y;
				message.move_time = now;
				return y;
			}
			return interpolated();
		}
		return y;
	}

	std::uint32_t AlphaFor(float elapsed, float duration)
	{
		float alpha = 1.0f;
		if (elapsed < kFadeInSeconds)
			alpha = elapsed / kFadeInSeconds;
		else if (elapsed > duration - kFadeOutSeconds)
			alpha = std::min(1.0f, (duration - elapsed) / kFadeOutSeconds);
		return static_cast<std::uint32_t>(alpha * 255.0f);
	}

	void DrawMessages(std::uint64_t now, std::uint8_t position)
	{
		const float scale = ImGuiManager::ScaleFactor();
		const float width = ImGuiManager::DisplayWidth();
		const float height = ImGuiManager::DisplayHeight();
		const float margin = std::ceil(ImGuiManager::ActiveGSOptions().OsdMargin * scale);
		const float padding = std::ceil(8.0f * scale);
		const float fontSize = std::ceil(12.0f * scale);
		const float rounding = std::ceil(5.0f * scale);
		const float wrapWidth = width - 2.0f * (padding + margin);
		ImFont* const font = ImGuiManager::StandardFont();
		ImDrawList* const list = ImGui::GetBackgroundDrawList();
		const bool upwards = StacksUpwards(position);

		float y = upwards ? height - margin : (position >= 4 && position <= 6) ? height * 0.5f : std::max(margin, s_topInset);
		for (auto it = s_activeMessages.begin(); it != s_activeMessages.end();)
		{
			OSDMessage& message = *it;
			const float elapsed = static_cast<float>(SecondsSince(message.start_time, now));
			if (elapsed >= message.duration)
			{
				it = s_activeMessages.erase(it);
				continue;
			}

			const std::uint32_t alpha = AlphaFor(elapsed, message.duration);
			const float drawnY = SlidePosition(message, y, now);
			// Boxes below the display are not drawn; their messages run on and expire as usual.
			if (drawnY >= height)
				break;

			const ImVec2 textSize = OverlayDrawing::MeasureText(font, fontSize, message.text, wrapWidth);
			const ImVec2 boxSize(textSize.x + 2.0f * padding, textSize.y + 2.0f * padding);
			const float top = upwards ? drawnY - boxSize.y : drawnY;
			const float left = ImGuiOverlays::AnchorPosition(position, margin, boxSize, width, height).x;
			const ImVec2 min(left, top);
			const ImVec2 max(left + boxSize.x, top + boxSize.y);
			const ImU32 alphaBits = alpha << 24;

			OverlayDrawing::FilledBox(list, min, max, alphaBits | kBoxColour, rounding);
			OverlayDrawing::OutlineBox(list, min, max, alphaBits | kOutlineColour, rounding, 1.0f);
			const ImVec4 clip(min.x + padding, min.y + padding, max.x - padding, max.y - padding);
			OverlayDrawing::Text(list, font, fontSize, ImVec2(min.x + padding, min.y + padding), alphaBits | kTextColour,
				message.text, wrapWidth, &clip);

			y += upwards ? -(boxSize.y + rounding) : boxSize.y + rounding;
			++it;
		}
	}
} // namespace

void Host::PostOnScreenMessage(std::string message, float duration)
{
	QueueKeyedOSDMessage(std::string(), std::move(message), duration);
}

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
	s_hasPending.store(false, std::memory_order_relaxed);
	return std::exchange(s_pendingMessages, {});
}

void ImGuiManager::SetMessagesTopInset(float y)
{
	s_topInset = y;
}

void ImGuiManager::DrawOnScreenDisplay()
{
	const std::uint64_t now = ImGuiClock::NowTicks();
	const std::uint8_t position = ActiveGSOptions().OsdMessagesPos;

	if (s_hasPending.load(std::memory_order_acquire))
		DrainPending(now, position);

	if (!HasContext())
		return;

	// A front-end window hides the messages but not the cursors that point into it. The library
	// starts no virtual machine; its status overlays come from the begin-present hook, not from
	// here.
	if (!FullscreenUI::IsWindowShown())
		DrawMessages(now, position);
	DrawSoftwareCursors();
}
