#pragma once

// The achievements settings page and the achievements login window share these: the service's
// address, the window's opening and the hardcore questions that follow a login or a switch.
// GS thread, but for the login task the window hands to the CPU thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace FullscreenUI
{
	// The achievements service: the host name the login prompt names and the web address user
	// profile links start with.
	inline constexpr std::string_view AchievementsServiceHost = "retroachievements.org";
	inline constexpr std::string_view AchievementsServiceUrl = "https://retroachievements.org";

	// The page's "Login" row: the window's logged-in flag cleared, the window open, a focus reset
	// of kind 1 queued.
	void OpenAchievementsLoginWindow();
	// Asks to turn hardcore mode on unless "Achievements"/"ChallengeMode" already is; a yes stores
	// it, applies the settings and, while a VM exists, asks for the reset it needs.
	void OfferHardcoreMode();
	// "Reset System": yes resets through the memory-card guard while a VM still exists.
	void AskHardcoreReset();

	// The login window's width in pixels: the display's when it is narrower than 420 layout
	// units, else that width, at least 300 pixels.
	float AchievementsLoginWindowWidth(float displayWidth, float layoutScale);
	// The user's profile page on the service, the name percent-encoded so that it stays one path
	// segment.
	std::string AchievementsProfileUrl(std::string_view username);
	// "Achievements"/"LoginTimestamp" as seconds: the leading decimal digits; 0 when it starts
	// with no digit or the digits overflow 64 bits.
	std::uint64_t ParseLoginTimestamp(std::string_view text);

	// What tests read of the login window.
	struct AchievementsLoginView
	{
		bool open = false;
		bool loggingIn = false;
		bool loggedIn = false;
		// The status line ("" when none).
		std::string status;
		std::size_t usernameLength = 0;
		std::size_t passwordLength = 0;
		// Every byte of the password buffer is zero.
		bool passwordWiped = false;
		// The header drew the icon.
		bool headerIcon = false;
	};
	AchievementsLoginView AchievementsLoginForTest();
} // namespace FullscreenUI
