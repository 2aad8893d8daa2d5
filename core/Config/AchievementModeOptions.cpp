/*
 * Sets the starting values of the achievement options and exchanges them with the "Achievements"
 * settings section. One routine serves loading and saving: the wrapper decides the direction, and
 * only a load is followed by range limits.
 */
#include "core/Config/OlvixConfig.h"

#include "common/SettingsWrapper.h"

#include <algorithm>

// Lists only the flags that start switched on; Enabled and the four mode flags are not set here.
OlvixConfig::AchievementModeOptions::AchievementModeOptions()
{
	Notifications = true;
	LeaderboardNotifications = true;
	SoundEffects = true;
	InfoSound = true;
	UnlockSound = true;
	LBSubmitSound = true;
	Overlays = true;
	LBOverlays = true;
}

void OlvixConfig::AchievementModeOptions::SyncWithSettings(SettingsWrapper& wrap)
{
	constexpr const char* Section = "Achievements";
// The member's name is also its settings key, so renaming a member changes the key it is stored
// under. The result comes back by assignment because a bit-field cannot be bound to a non-const
// reference.
#define ACHIEVEMENTS_FLAG(name) name = wrap.SyncBitFlag(Section, #name, name, name)
	ACHIEVEMENTS_FLAG(Enabled);
	ACHIEVEMENTS_FLAG(ChallengeMode);
	ACHIEVEMENTS_FLAG(EncoreMode);
	ACHIEVEMENTS_FLAG(SpectatorMode);
	ACHIEVEMENTS_FLAG(UnofficialTestMode);
	ACHIEVEMENTS_FLAG(Notifications);
	ACHIEVEMENTS_FLAG(LeaderboardNotifications);
	ACHIEVEMENTS_FLAG(SoundEffects);
	ACHIEVEMENTS_FLAG(InfoSound);
	ACHIEVEMENTS_FLAG(UnlockSound);
	ACHIEVEMENTS_FLAG(LBSubmitSound);
	ACHIEVEMENTS_FLAG(Overlays);
	ACHIEVEMENTS_FLAG(LBOverlays);
#undef ACHIEVEMENTS_FLAG

	wrap.SyncUInt(Section, "NotificationsDuration", NotificationsDuration, NotificationsDuration);
	wrap.SyncUInt(Section, "LeaderboardsDuration", LeaderboardsDuration, LeaderboardsDuration);
	OverlayPosition = static_cast<std::uint8_t>(wrap.SyncBitField(Section, "OverlayPosition", OverlayPosition, OverlayPosition));
	NotificationPosition = static_cast<std::uint8_t>(wrap.SyncBitField(Section, "NotificationPosition", NotificationPosition, NotificationPosition));
	wrap.SyncString(Section, "InfoSoundName", InfoSoundName, InfoSoundName);
	wrap.SyncString(Section, "UnlockSoundName", UnlockSoundName, UnlockSoundName);
	wrap.SyncString(Section, "LBSubmitSoundName", LBSubmitSoundName, LBSubmitSoundName);

	// Runs after the values have been read, so that a hand-edited 0 becomes 3 and 45 becomes 30.
	// When saving, the values are left as they are.
	if (wrap.LoadsValues())
	{
		NotificationsDuration = std::clamp<std::uint32_t>(NotificationsDuration, 3, 30);
		LeaderboardsDuration = std::clamp<std::uint32_t>(LeaderboardsDuration, 3, 30);
	}
}

bool OlvixConfig::AchievementModeOptions::operator!=(const AchievementModeOptions& other) const
{
	return Bits != other.Bits || NotificationsDuration != other.NotificationsDuration ||
		   LeaderboardsDuration != other.LeaderboardsDuration || OverlayPosition != other.OverlayPosition ||
		   NotificationPosition != other.NotificationPosition;
}
