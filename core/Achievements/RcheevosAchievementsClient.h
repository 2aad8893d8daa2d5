#pragma once

#include "core/Achievements/AchievementsClient.h"

#include <chrono>
#include <memory>

// The achievements client over rcheevos' request builders, reply parsers and runtime: logins,
// game loading by hash, frame evaluation with unlocks and leaderboard submissions, rich presence
// pings, the progress blob, the lists of the windows and leaderboard entries.
class RcheevosAchievementsClient final : public AchievementsClient
{
public:
	// Time between two pings of a loaded game (they carry the rich presence text).
	static constexpr std::chrono::seconds DEFAULT_PING_INTERVAL{120};
	// Time before a failed unlock or submission is sent again.
	static constexpr std::chrono::seconds DEFAULT_RETRY_INTERVAL{5};
	// Frames without a progress update before the progress indicator hides.
	static constexpr std::uint32_t PROGRESS_INDICATOR_FRAMES = 120;
	// How long an unlock of this session counts as recent in the lists.
	static constexpr std::chrono::minutes RECENT_UNLOCK_WINDOW{10};
	// Measured progress at or above this share of the target puts a locked achievement in the
	// "almost there" bucket.
	static constexpr float ALMOST_THERE_PERCENT = 80.0f;

	RcheevosAchievementsClient(ReadMemoryFunc read_memory, ServerCallFunc server_call);
	~RcheevosAchievementsClient() override;

	static std::unique_ptr<AchievementsClient> Create(ReadMemoryFunc read_memory, ServerCallFunc server_call);

	// Intervals of the pings and of the resends of failed unlocks and submissions.
	void SetPingInterval(std::chrono::milliseconds interval);
	void SetRetryInterval(std::chrono::milliseconds interval);

	void EnableLogging(int level, MessageCallback callback) override;
	void SetEventHandler(EventHandler handler) override;
	void SetUserdata(void* userdata) override;
	void* GetUserdata() const override;
	void SetHost(const char* hostname) override;

	void SetHardcoreEnabled(bool enabled) override;
	bool GetHardcoreEnabled() const override;
	void SetEncoreModeEnabled(bool enabled) override;
	void SetSpectatorModeEnabled(bool enabled) override;
	void SetUnofficialEnabled(bool enabled) override;

	AsyncHandle* BeginLoginWithPassword(const char* username, const char* password, Callback callback, void* userdata) override;
	AsyncHandle* BeginLoginWithToken(const char* username, const char* token, Callback callback, void* userdata) override;
	void Logout() override;
	const User* GetUserInfo() const override;

	AsyncHandle* BeginLoadGame(const char* hash, Callback callback, void* userdata) override;
	void UnloadGame() override;
	const Game* GetGameInfo() const override;
	bool HasAchievements() const override;
	bool HasLeaderboards() const override;
	bool HasRichPresence() const override;
	void GetUserGameSummary(UserGameSummary* summary) const override;
	void GetUserSubsetSummary(std::uint32_t subset_id, UserGameSummary* summary) const override;
	std::size_t GetRichPresenceMessage(char* buffer, std::size_t buffer_size) override;
	void AbortAsync(AsyncHandle* handle) override;

	void DoFrame() override;
	void Idle() override;
	void Reset() override;

	std::size_t ProgressSize() override;
	int SerializeProgressSized(std::uint8_t* buffer, std::size_t buffer_size) override;
	int DeserializeProgressSized(const std::uint8_t* serialized, std::size_t serialized_size) override;

	AchievementList* CreateAchievementList(int category, int grouping) override;
	void DestroyAchievementList(AchievementList* list) override;
	LeaderboardList* CreateLeaderboardList(int grouping) override;
	void DestroyLeaderboardList(LeaderboardList* list) override;
	SubsetList* CreateSubsetList() override;
	void DestroySubsetList(SubsetList* list) override;
	AsyncHandle* BeginFetchLeaderboardEntries(std::uint32_t leaderboard_id, std::uint32_t first, std::uint32_t count,
		FetchLeaderboardEntriesCallback callback, void* userdata) override;
	AsyncHandle* BeginFetchLeaderboardEntriesAroundUser(
		std::uint32_t leaderboard_id, std::uint32_t count, FetchLeaderboardEntriesCallback callback, void* userdata) override;
	void DestroyLeaderboardEntryList(LeaderboardEntryList* list) override;

	int AchievementGetImageUrl(const Achievement* achievement, int state, char* buffer, std::size_t buffer_size) const override;
	int UserGetImageUrl(const User* user, char* buffer, std::size_t buffer_size) const override;
	int LeaderboardEntryGetUserImageUrl(const LeaderboardEntry* entry, char* buffer, std::size_t buffer_size) const override;

private:
	struct Impl;
	std::unique_ptr<Impl> m_impl;
};
