// Output anyone may post without owning a window: notification boxes that stack in a corner,
// fade and slide; the brief message (toast) at the bottom; and the background progress dialogs,
// which any thread may start, update and close while the GS thread draws the first of them.

#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"

#include "common/Assertions.h"
#include "common/SmallString.h"
#include "common/Timer.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/ImGui/ImGuiClock.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogFrame.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenInternal.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

namespace
{
	using namespace ImGuiFullscreen;

	// Notification boxes, in layout units.
	constexpr float kPaddingX = 20.0f;
	constexpr float kPaddingY = 10.0f;
	// Between title and text; also the rounding and the shadow offset.
	constexpr float kGap = 4.0f;
	constexpr float kSpacing = 10.0f;
	constexpr float kImageSize = 48.0f;
	constexpr float kImageGap = 10.0f;
	constexpr float kMinWidth = 200.0f;
	constexpr float kMaxWidth = 800.0f;
	constexpr double kFadeInSeconds = 0.2;
	constexpr double kFadeOutSeconds = 0.8;
	constexpr double kSlideSeconds = 0.5;
	// Halvings per second of the distance left: after the full 0.5 seconds 1/256 of it remains,
	// little enough to snap.
	constexpr double kSlideSharpness = 16.0;
	// The box colours carry zero alpha because WithAlpha fills it in from the current opacity.
	constexpr ImU32 kBoxColour = IM_COL32(33, 33, 33, 0);
	constexpr ImU32 kOutlineColour = IM_COL32(72, 72, 72, 0);
	constexpr ImU32 kShadowColour = IM_COL32(20, 20, 20, 0);
	// Opacity times these, shifted down 24 bits: 180 and 64 at full opacity.
	constexpr std::uint32_t kBoxShadowAlphaFactor = 11842920;
	constexpr std::uint32_t kTextShadowAlphaFactor = 4210944;

	// The brief message, in layout units.
	constexpr float kToastPadding = 20.0f;
	constexpr float kToastGap = 10.0f;
	constexpr float kToastTitleWrap = 600.0f;
	constexpr float kToastMinMessageWrap = 100.0f;
	constexpr float kToastRounding = 20.0f;
	constexpr float kToastMarginWithFooter = 54.0f;
	constexpr float kToastMargin = 20.0f;

	// The progress dialog, in layout units.
	constexpr float kProgressWidth = 600.0f;
	constexpr float kProgressGap = 20.0f;
	constexpr float kProgressBarHeight = 30.0f;
	// An indeterminate bar fills over this and starts again.
	constexpr double kIndeterminateSeconds = 2.0;

	struct NotificationEntry
	{
		// Posting again under the same key updates this entry in place. An empty key never
		// matches, so such posts always add a box.
		std::string key;
		std::string title;
		std::string text;
		std::string imagePath;
		// Start of the fade and of the duration. PostNotification may set it back in time to skip
		// a fade already shown.
		std::uint64_t startTime;
		std::uint64_t moveTime;
		float duration;
		// The slot the box belongs in, and below it the position its slide starts from. Both are
		// -1 until the first draw.
		float targetY;
		float startY;
	};

	struct Placement
	{
		float horizontal = 0.0f;
		float vertical = 0.15f;
		// The sign says which way the stack grows: positive goes down the screen, negative goes
		// up.
		float direction = 1.0f;
	};

	struct BriefMessage
	{
		std::string title;
		std::string message;
		std::uint64_t startTime = 0;
		float duration = 0.0f;
	};

	struct ProgressDialogEntry
	{
		std::string message;
		ImGuiID id;
		// A minimum equal to the maximum marks progress of unknown length.
		std::int32_t minimum;
		std::int32_t maximum;
		std::int32_t value;
	};

	Placement s_placement;
	std::vector<NotificationEntry> s_notifications;
	BriefMessage s_brief;
	// Guards s_progress alone. Functions that touch that list take the lock first.
	std::mutex s_progressMutex;
	std::vector<ProgressDialogEntry> s_progress;

	double SecondsSince(std::uint64_t now, std::uint64_t then)
	{
		// The ticks are unsigned, so a start later than now would wrap to a huge time; it counts
		// as zero instead.
		return now >= then ? Stopwatch::TicksToSeconds(now - then) : 0.0;
	}

	ImU32 WithAlpha(ImU32 colour, std::uint32_t alpha)
	{
		// Without the cap an alpha of 256 would lose its top bit in the shift and turn fully
		// transparent.
		return (colour & ~IM_COL32_A_MASK) | (std::min<std::uint32_t>(alpha, 255) << IM_COL32_A_SHIFT);
	}

	void ReportOutput(WidgetKind kind, std::string_view label, std::string_view summary, std::string_view value,
		const ImRect& rect, float amount)
	{
		// The report is only put together when somebody is listening.
		if (HasWidgetObserver())
			ReportWidget({kind, label, 0, rect, true, true, false, false, value, summary, {}, amount});
	}

	// The caller must hold s_progressMutex, and keep it for as long as it uses the iterator. With
	// duplicate ids the oldest entry is found.
	std::vector<ProgressDialogEntry>::iterator FindProgress(ImGuiID id)
	{
		return std::find_if(s_progress.begin(), s_progress.end(), [id](const ProgressDialogEntry& e) { return e.id == id; });
	}
} // namespace

// ---- Notifications ----

void ImGuiFullscreen::ConfigureNotificationPlacement(float horizontal, float vertical, float direction)
{
	s_placement = {horizontal, vertical, direction};
}

void ImGuiFullscreen::PostNotification(std::string key, float duration, std::string title, std::string text,
	std::string imagePath)
{
	const std::uint64_t now = ImGuiClock::NowTicks();
	if (!key.empty())
	{
		for (NotificationEntry& entry : s_notifications)
		{
			if (entry.key != key)
				continue;
			entry.duration = duration;
			entry.title = std::move(title);
			entry.text = std::move(text);
			entry.imagePath = std::move(imagePath);
			// One already faded in stays opaque; one still fading in keeps its place in the fade.
			const std::uint64_t shown = now >= entry.startTime ? now - entry.startTime : 0;
			// Shown for 0.1 seconds, the entry starts 0.1 seconds ago and goes on fading in. Shown
			// for 5 seconds, it starts 0.2 seconds ago, just past the fade, and runs for nearly
			// the whole new duration.
			entry.startTime = now - std::min(Stopwatch::SecondsToTicks(kFadeInSeconds), shown);
			return;
		}
	}
	// The two -1 values mark a box without a place yet, so the first draw puts it straight into
	// its slot.
	s_notifications.push_back({std::move(key), std::move(title), std::move(text), std::move(imagePath), now, now, duration,
		-1.0f, -1.0f});
}

std::size_t ImGuiFullscreen::NotificationCount()
{
	return s_notifications.size();
}

void ImGuiFullscreen::Internal::DrawNotifications()
{
	if (s_notifications.empty())
		return;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float spacing = LayoutScaled(kSpacing);
	const float paddingX = LayoutScaled(kPaddingX);
	const float paddingY = LayoutScaled(kPaddingY);
	const float gap = LayoutScaled(kGap);
	const float shadowOffset = LayoutScaled(1.0f);
	const Placement& p = s_placement;

	// At the edges the anchor is a side of the box; in between it is the centre, so 0.5 on a
	// display 1920 wide centres boxes on 960.
	float anchorX = display.x * p.horizontal;
	if (p.horizontal <= 0.0f)
		anchorX = spacing;
	else if (p.horizontal >= 1.0f)
		anchorX = display.x - spacing;
	// The spacing pushes away from the nearer edge. At 0.15 on a display 1080 high the stack
	// starts at 162 plus the spacing.
	float cursorY = display.y * p.vertical + (p.vertical < 0.5f ? spacing : -spacing);

	ImFont* large = SlotFont(FontSlot::Large);
	const float largeSize = SlotSize(FontSlot::Large);
	ImFont* medium = SlotFont(FontSlot::Medium);
	const float mediumSize = SlotSize(FontSlot::Medium);
	ImDrawList* list = ImGui::GetForegroundDrawList();
	const std::uint64_t now = ImGuiClock::NowTicks();

	// The index advances only at the end of the body, because erasing an entry moves the next one
	// into the same index.
	for (std::size_t i = 0; i < s_notifications.size();)
	{
		NotificationEntry& n = s_notifications[i];
		const double elapsed = SecondsSince(now, n.startTime);
		// Expired boxes go before any placing, so those behind them get their new slots in this
		// same frame.
		if (elapsed >= n.duration)
		{
			s_notifications.erase(s_notifications.begin() + static_cast<std::ptrdiff_t>(i));
			continue;
		}

		const bool hasImage = !n.imagePath.empty();
		const float imageSize = hasImage ? LayoutScaled(kImageSize) : 0.0f;
		const float imageGap = hasImage ? LayoutScaled(kImageGap) : 0.0f;
		// What is left for text in the widest box: 800 - 40 - 48 - 10 = 702 layout units with an
		// image, 760 without.
		const float wrap = LayoutScaled(kMaxWidth) - 2.0f * paddingX - imageSize - imageGap;
		// Measured with the same font, size and wrap width as the AddText calls below; if they
		// differ, the text no longer fits its box.
		const ImVec2 titleSize = large->CalcTextSizeA(largeSize, wrap, wrap, n.title.c_str(), n.title.c_str() + n.title.size());
		const ImVec2 textSize = medium->CalcTextSizeA(mediumSize, wrap, wrap, n.text.c_str(), n.text.c_str() + n.text.size());
		const float width = std::max(LayoutScaled(kMinWidth),
			std::ceil(std::max(titleSize.x, textSize.x)) + imageGap + 2.0f * paddingX + imageSize);
		// Short text still leaves room for the image: 48 plus twice 10 makes at least 68 layout
		// units.
		const float height = std::max(2.0f * paddingY + imageSize,
			std::ceil(textSize.y) + gap + 2.0f * paddingY + std::ceil(titleSize.y));

		// With a duration of 5 seconds the box is opaque from 0.2 to 4.2 seconds; at 4.6 seconds
		// 0.4 / 0.8 is left, an alpha of 127.
		double opacity = 255.0;
		if (elapsed < kFadeInSeconds)
			opacity = elapsed / kFadeInSeconds * 255.0;
		else if (elapsed > n.duration - kFadeOutSeconds)
			opacity = std::min(1.0, (n.duration - elapsed) / kFadeOutSeconds) * 255.0;
		const std::uint32_t a = static_cast<std::uint32_t>(std::clamp(opacity, 0.0, 255.0));

		// When the stack grows upwards the cursor marks the bottom edge of the box, so its top
		// lies one height above.
		const float targetY = p.direction < 0.0f ? cursorY - height : cursorY;
		float drawnY;
		// A changed slot restarts the slide clock. A box that has no place yet takes the slot as
		// its start too, and so appears there without sliding.
		if (targetY != n.targetY)
		{
			n.moveTime = now;
			n.targetY = targetY;
			if (n.startY < 0.0f)
				n.startY = targetY;
			drawnY = n.startY;
		}
		else if (n.startY != n.targetY)
		{
			const double t = SecondsSince(now, n.moveTime);
			if (t >= kSlideSeconds)
			{
				// The slide is over. Start and target are now equal, which selects the resting
				// branch from the next frame on and makes this the start of a later slide.
				n.startY = n.targetY;
				n.moveTime = now;
				drawnY = n.targetY;
			}
			else
			{
				// Fast at first, then easing out. From 300 to 200, after 0.125 seconds 2^-2 = 0.25
				// of the way is left, so the box is drawn at 225.
				drawnY = n.startY - (n.startY - n.targetY) * static_cast<float>(1.0 - std::exp2(-kSlideSharpness * t));
			}
		}
		else
		{
			drawnY = n.startY;
		}

		float x = anchorX;
		if (p.horizontal >= 1.0f)
			x = anchorX - width;
		else if (p.horizontal > 0.0f)
			x = anchorX - width * 0.5f;
		const ImVec2 boxMin(x, drawnY);
		const ImVec2 boxMax(x + width, drawnY + height);

		// Drawn first so that the box covers all but the edge sticking out by the gap. At an alpha
		// of 128 the shadow gets (128 * 11842920) >> 24 = 90.
		list->AddRectFilled(ImVec2(boxMin.x + gap, boxMin.y + gap), ImVec2(boxMax.x + gap, boxMax.y + gap),
			WithAlpha(kShadowColour, (a * kBoxShadowAlphaFactor) >> 24), gap);
		list->AddRectFilled(boxMin, boxMax, WithAlpha(kBoxColour, a), gap);
		list->AddRect(boxMin, boxMax, WithAlpha(kOutlineColour, a), gap, ImDrawFlags_RoundCornersAll, LayoutScaled(1.0f));

		if (hasImage)
		{
			// Without a texture nothing is drawn here, but the text keeps its indent and the box
			// its size.
			if (GSTexture* texture = LoadCachedTexture(n.imagePath))
			{
				const ImVec2 imageMin(x + paddingX, drawnY + (height - imageSize) * 0.5f);
				list->AddImage(texture->HostHandle(), imageMin, ImVec2(imageMin.x + imageSize, imageMin.y + imageSize),
					ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), WithAlpha(IM_COL32_WHITE, a));
			}
		}

		const float textX = x + paddingX + imageSize + imageGap;
		const ImVec2 titlePos(textX, drawnY + paddingY);
		const ImVec2 textPos(textX, titlePos.y + titleSize.y + gap);
		// At most 64 comes out of the shift, so the mask does not change the value.
		const ImU32 textShadow = WithAlpha(IM_COL32_BLACK, ((a * kTextShadowAlphaFactor) >> 24) & 127);
		const ImU32 textColour = WithAlpha(IM_COL32_WHITE, a);
		// Each shadow goes in before its text, since the draw list paints in call order.
		list->AddText(large, largeSize, ImVec2(titlePos.x + shadowOffset, titlePos.y + shadowOffset), textShadow,
			n.title.c_str(), n.title.c_str() + n.title.size(), wrap);
		list->AddText(large, largeSize, titlePos, textColour, n.title.c_str(), n.title.c_str() + n.title.size(), wrap);
		list->AddText(medium, mediumSize, ImVec2(textPos.x + shadowOffset, textPos.y + shadowOffset), textShadow,
			n.text.c_str(), n.text.c_str() + n.text.size(), wrap);
		list->AddText(medium, mediumSize, textPos, textColour, n.text.c_str(), n.text.c_str() + n.text.size(), wrap);
		ReportOutput(WidgetKind::Notification, n.title, n.text, n.key, ImRect(boxMin, boxMax), static_cast<float>(a) / 255.0f);

		// Advances by the slot and not by the drawn position, so a sliding box does not disturb
		// the others. The gap makes room for the shadow: a box 68 high moves the cursor by 68 + 4
		// + 10 = 82 layout units.
		cursorY += (height + gap + spacing) * p.direction;
		i++;
	}
}

// ---- Brief message ----

void ImGuiFullscreen::ShowBriefMessage(std::string title, std::string message, float duration)
{
	// There is one message at a time. A new one replaces the old at once and fades in from the
	// start.
	s_brief.title = std::move(title);
	s_brief.message = std::move(message);
	s_brief.startTime = ImGuiClock::NowTicks();
	s_brief.duration = duration;
}

void ImGuiFullscreen::Internal::DrawBriefMessage()
{
	// Empty title and text together mean that no message is showing, the state the reset below
	// returns to.
	if (s_brief.title.empty() && s_brief.message.empty())
		return;
	const double elapsed = SecondsSince(ImGuiClock::NowTicks(), s_brief.startTime);
	if (elapsed >= s_brief.duration)
	{
		s_brief = {};
		return;
	}
	// Fades in over a quarter of a second and out over the last second. With a duration of 3
	// seconds both 0.125 and 2.5 seconds give 0.5.
	const float fade = static_cast<float>(std::min({1.0, elapsed * 4.0, s_brief.duration - elapsed}));

	const bool hasTitle = !s_brief.title.empty();
	const float padding = LayoutScaled(kToastPadding);
	// The gap separates title and message, so it is there only when both are.
	const float gap = hasTitle && !s_brief.message.empty() ? LayoutScaled(kToastGap) : 0.0f;
	ImFont* large = SlotFont(FontSlot::Large);
	const float largeSize = SlotSize(FontSlot::Large);
	ImFont* medium = SlotFont(FontSlot::Medium);
	const float mediumSize = SlotSize(FontSlot::Medium);
	const float titleWrap = LayoutScaled(kToastTitleWrap);
	const ImVec2 titleSize = hasTitle ? large->CalcTextSizeA(largeSize, FLT_MAX, titleWrap, s_brief.title.c_str(),
											s_brief.title.c_str() + s_brief.title.size())
									  : ImVec2(0.0f, 0.0f);
	const float titleSpan = hasTitle ? titleSize.x + gap : 0.0f;
	// The message wraps in what the title leaves of 600 layout units, but never below 100: a title
	// of 550 with its gap of 10 leaves 40, so 100 is used and the box grows wider.
	const float messageWrap = std::max(LayoutScaled(kToastTitleWrap) - titleSpan, LayoutScaled(kToastMinMessageWrap));
	const ImVec2 messageSize = medium->CalcTextSizeA(mediumSize, FLT_MAX, messageWrap, s_brief.message.c_str(),
		s_brief.message.c_str() + s_brief.message.size());
	// Title and message stand side by side. The taller one sets the height, and each is centred in
	// it when drawn.
	const ImVec2 content(hasTitle ? titleSize.x + gap + messageSize.x : messageSize.x, std::max(titleSize.y, messageSize.y));
	const ImVec2 box(content.x + 2.0f * padding, content.y + 2.0f * padding);

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	// A footer needs the larger margin, so that the message sits above it.
	const float margin = LayoutScaled(CurrentFooterText().empty() ? kToastMargin : kToastMarginWithFooter);
	const ImVec2 position((display.x - box.x) * 0.5f, display.y - margin - box.y);

	ImDrawList* list = ImGui::GetForegroundDrawList();
	ImVec4 background = Theme().UIPrimaryColor;
	background.w = fade;
	list->AddRectFilled(position, ImVec2(position.x + box.x, position.y + box.y), ImGui::GetColorU32(background),
		LayoutScaled(kToastRounding));

	ImVec4 shadow = Theme().UIShadowColor;
	// Multiplied where the other colours are replaced, so the shadow keeps the strength the theme
	// gives it while it fades.
	shadow.w *= fade;
	ImVec4 text = Theme().UIPrimaryTextColor;
	text.w = fade;
	const ImU32 shadowColour = ImGui::GetColorU32(shadow);
	const ImU32 textColour = ImGui::GetColorU32(text);
	const float offset = LayoutScaled(1.0f);
	if (hasTitle)
	{
		const ImVec2 at(position.x + padding, position.y + padding + (content.y - titleSize.y) * 0.5f);
		const char* end = s_brief.title.c_str() + s_brief.title.size();
		list->AddText(large, largeSize, ImVec2(at.x + offset, at.y + offset), shadowColour, s_brief.title.c_str(), end, titleWrap);
		list->AddText(large, largeSize, at, textColour, s_brief.title.c_str(), end, titleWrap);
	}
	// The span already includes the gap and is zero without a title, when the message starts right
	// at the padding.
	const ImVec2 at(position.x + padding + titleSpan, position.y + padding + (content.y - messageSize.y) * 0.5f);
	const char* end = s_brief.message.c_str() + s_brief.message.size();
	list->AddText(medium, mediumSize, ImVec2(at.x + offset, at.y + offset), shadowColour, s_brief.message.c_str(), end,
		messageWrap);
	list->AddText(medium, mediumSize, at, textColour, s_brief.message.c_str(), end, messageWrap);
	ReportOutput(WidgetKind::BriefMessage, s_brief.title, s_brief.message, {},
		ImRect(position, ImVec2(position.x + box.x, position.y + box.y)), fade);
}

// ---- Progress dialogs ----

void ImGuiFullscreen::StartProgressDialog(const char* identifier, std::string message, std::int32_t minimum,
	std::int32_t maximum, std::int32_t value)
{
	// The hash of the text identifies the dialog, so later calls need an equal string, not the
	// same pointer.
	const ImGuiID id = ImHashStr(identifier);
	const std::lock_guard lock(s_progressMutex);
	// Identifiers are not checked for duplicates. A second start adds another entry, and updates
	// and closing reach the older one first.
	s_progress.push_back({std::move(message), id, minimum, maximum, value});
}

void ImGuiFullscreen::UpdateProgressDialog(const char* identifier, std::string message, std::int32_t minimum,
	std::int32_t maximum, std::int32_t value)
{
	const ImGuiID id = ImHashStr(identifier);
	const std::lock_guard lock(s_progressMutex);
	// The entry is changed in place and so keeps its turn in the queue.
	const auto it = FindProgress(id);
	if (it == s_progress.end())
	{
		// An unknown identifier is reported and the list stays as it was; an update never creates
		// an entry.
		ReportAssertionFailure(__FILE__, __LINE__, "ImGuiFullscreen::UpdateProgressDialog", "Updating unknown progress entry.");
		return;
	}
	it->message = std::move(message);
	it->minimum = minimum;
	it->maximum = maximum;
	it->value = value;
}

void ImGuiFullscreen::CloseProgressDialog(const char* identifier)
{
	const ImGuiID id = ImHashStr(identifier);
	const std::lock_guard lock(s_progressMutex);
	const auto it = FindProgress(id);
	if (it == s_progress.end())
	{
		ReportAssertionFailure(__FILE__, __LINE__, "ImGuiFullscreen::CloseProgressDialog", "Closing unknown progress entry.");
		return;
	}
	// When the front entry goes, the next oldest becomes the one that is drawn.
	s_progress.erase(it);
}

std::size_t ImGuiFullscreen::ProgressDialogCount()
{
	const std::lock_guard lock(s_progressMutex);
	return s_progress.size();
}

std::optional<ImGuiFullscreen::ProgressDialogView> ImGuiFullscreen::ProgressDialogForTest(const char* identifier)
{
	const std::lock_guard lock(s_progressMutex);
	const auto it = FindProgress(ImHashStr(identifier));
	if (it == s_progress.end())
		return std::nullopt;
	return ProgressDialogView{it->message, it->minimum, it->maximum, it->value};
}

void ImGuiFullscreen::Internal::DrawProgressDialog()
{
	// Held for the whole step, so that a worker's update is never seen half-written.
	const std::lock_guard lock(s_progressMutex);
	if (s_progress.empty())
		return;
	// Only the oldest entry is shown; the others wait behind it in the order they were started.
	const ProgressDialogEntry& entry = s_progress.front();
	SmallString<64> id;
	// The entry's id makes the window name differ from dialog to dialog, and the leading "##"
	// keeps it from being displayed.
	id.AppendFormatted("##progress_dialog_{}", entry.id);

	// Nothing reads this back: an entry leaves the list through CloseProgressDialog or
	// ClearNotificationState, not through the window.
	bool open = true;
	DialogFrame frame(id.c_str(), ImVec2(LayoutScaled(kProgressWidth), 0.0f), DialogStyle::Progress, &open,
		ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
			ImGuiWindowFlags_NoCollapse);
	if (!frame.BeginContent())
		return;
	// The message goes in as an argument, since a percent sign in it would otherwise be read as a
	// format.
	ImGui::TextWrapped("%s", entry.message.c_str());
	ImGui::Dummy(ImVec2(0.0f, LayoutScaled(kProgressGap)));
	ImGui::PushStyleColor(ImGuiCol_Text, Theme().UIPrimaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_FrameBg, Theme().UIPrimaryDarkColor);
	// Equal bounds run on the clock: at 3.5 seconds the remainder is 1.5 and the bar stands at
	// 0.75. Otherwise 30 between 20 and 60 gives 0.25. The subtraction is done in double because
	// far apart bounds would overflow 32 bits, and the first case also avoids a division by zero.
	const float fraction =
		entry.minimum == entry.maximum ?
			static_cast<float>(std::fmod(ImGui::GetTime(), kIndeterminateSeconds) * 0.5) :
			static_cast<float>((static_cast<double>(entry.value) - entry.minimum) /
							   (static_cast<double>(entry.maximum) - entry.minimum));
	// The empty text suppresses the percentage ImGui would write on the bar by default.
	ImGui::ProgressBar(fraction, ImVec2(-1.0f, LayoutScaled(kProgressBarHeight)), "");
	ImGui::PopStyleColor(2);
	ReportOutput(WidgetKind::ProgressDialog, entry.message, {}, {}, ImGui::GetCurrentWindow()->Rect(), fraction);
	frame.EndContent();
}

void ImGuiFullscreen::Internal::ClearNotificationState()
{
	s_notifications.clear();
	s_brief = {};
	// Needed for the progress list only, which worker threads may be changing at this moment.
	const std::lock_guard lock(s_progressMutex);
	s_progress.clear();
}
