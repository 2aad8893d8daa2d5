// The game database file is outside input: any bytes through the YAML front, the record reader
// and both appliers must neither crash nor break the promises the readers of a record rely on.
#include "common/TextUtil.h"
#include "common/YamlParse.h"
#include "core/Config/GameDatabase.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_game_database: broken promise: %s\n", what);
			std::abort();
		}
	}

	// The fixes' notices are keyed and shown for a while; nothing draws them here.
	struct NoticeChecker final : GameDatabase::FixReporter
	{
		void ShowNotice(std::string key, std::string text, float seconds) override
		{
			Require(!key.empty() && !text.empty() && seconds > 0.0f, "a notice has a key, a text and a duration");
		}
		void HideNotice(std::string key) override { Require(!key.empty(), "a removal names its notice"); }
		void RequireVirtToPhysMap() override {}
	};

	// Every guarded read on every node, down to a bounded depth: aliases may make the tree
	// cyclic, and a tree may be wide.
	void Walk(const YAML::Node& node, int depth, int& budget)
	{
		if (depth > 8 || --budget < 0)
			return;
		(void)YamlRead::Text(node);
		(void)YamlRead::Integer<std::int32_t>(node);
		(void)YamlRead::Integer<std::uint32_t>(node);
		(void)YamlRead::Child(node, "name");
		YamlRead::ForEachChild(node, [&](const std::string& key, const YAML::Node& value) {
			(void)YamlRead::ParseInteger(key);
			Walk(value, depth + 1, budget);
		});
	}

	void CheckRecord(const std::string& serial, const GameDatabase::GameRecord& record)
	{
		Require(TextUtil::LowerCased(serial) == serial, "serials are stored in lower case");
		for (const std::uint8_t mode : {record.EERoundMode, record.EEDivRoundMode, record.VU0RoundMode, record.VU1RoundMode})
			Require(mode <= GameDatabase::RoundModeNotSet, "round modes are 0-3 or not set");
		for (const std::int32_t mode : {record.EEClampMode, record.VU0ClampMode, record.VU1ClampMode})
			Require(mode >= GameDatabase::ClampModeNotSet, "clamp modes are never below not set");
		for (const std::uint32_t id : record.GameFixes)
			Require(id < OlvixConfig::CompatFixOptions::Count, "game-fix ids are known");
		for (const auto& [id, value] : record.SpeedHacks)
			Require(OlvixConfig::SpeedupName(id) != nullptr, "speed-hack ids are known");
		for (const auto& [id, value] : record.GSHWFixes)
			Require(GameDatabase::GSHWFixName(id) != nullptr, "GS fix ids are known");
		Require(!record.PatchForCrc(0).has_value(), "CRC 0 asked for directly has no patch");
		(void)record.PatchForCrc(0x12345678);
		(void)record.JoinedMemcardFilters();

		NoticeChecker reporter;
		OlvixConfig config;
		record.ApplyCoreOverrides(config, false, reporter);
		record.ApplyCoreOverrides(config, true, reporter);
		record.ApplyHardwareRendererFixes(config.GS, reporter);
		config.GS.UserHacks = true;
		record.ApplyHardwareRendererFixes(config.GS, reporter);
		Require(config.GS.UserHacks_SkipDraw_End >= config.GS.UserHacks_SkipDraw_Start, "skip-draw end is never below its start");
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);

	if (const std::optional<YAML::Node> tree = ParseYAMLFromString(text, "fuzz.yaml", nullptr))
	{
		int budget = 20000;
		Walk(*tree, 0, budget);
	}

	for (const auto& [serial, record] : GameDatabase::ReadDatabaseText(text, "fuzz.yaml"))
		CheckRecord(serial, record);

	return 0;
}
