/*
 * Turns the YAML game database into a map of records keyed by lower-case serial and answers
 * lookups in it. A lookup first makes sure the one-time load has run; the load reads the file,
 * parses its text and hands each game's node to ReadRecordFromYaml, which passes the sections on
 * to one reader each. Those readers log what they cannot use and leave it out, so one bad entry
 * does not cost the game its other data. The loaded map is shared by all callers and is written
 * only inside the call_once.
 */
#include "core/Config/GameDatabase.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "common/Timer.h"
#include "common/YamlParse.h"
#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/HW/GameHooks/GSGameHooks.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>

namespace
{
	// The order must match GSHWFixId, because both lookups convert between position and id. A
	// surplus name fails to compile, but a name too few leaves a null pointer at the end, which
	// GSHWFixFromName would then compare against. A new fix therefore needs its name at the same
	// place as its id.
	constexpr std::array<const char*, static_cast<std::size_t>(GameDatabase::GSHWFixId::Count)> kGSHWFixNames = {
		"autoFlush",
		"cpuFramebufferConversion",
		"readTCOnClose",
		"disableDepthSupport",
		"preloadFrameData",
		"disablePartialInvalidation",
		"textureInsideRT",
		"limit24BitDepth",
		"alignSprite",
		"mergeSprite",
		"mipmap",
		"accurateAlphaTest",
		"forceEvenSpritePosition",
		"bilinearUpscale",
		"nativePaletteDraw",
		"estimateTextureRegion",
		"drawBuffering",
		"rewriteLargeSTCoords",
		"targetPageRearranging",
		"PCRTCOffsets",
		"PCRTCOverscan",
		"trilinearFiltering",
		"skipDrawStart",
		"skipDrawEnd",
		"halfPixelOffset",
		"roundSprite",
		"nativeScaling",
		"texturePreloading",
		"deinterlace",
		"cpuSpriteRenderBW",
		"cpuSpriteRenderLevel",
		"cpuCLUTRender",
		"gpuTargetCLUT",
		"gpuPaletteConversion",
		"minimumBlendingLevel",
		"maximumBlendingLevel",
		"recommendedBlendingLevel",
		"recommendedAccurateAlphaTest",
		"recommendedHWAA1",
		"getSkipCount",
		"beforeDraw",
		"moveHandler",
	};

	// The format is checked against the arguments at compile time, so it has to be a constant.
	// Messages go out at Info level and stand out by colour alone.
	template <typename... T>
	void LogInvalid(fmt::format_string<T...> format, T&&... args)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, format, std::forward<T>(args)...);
	}

	// The number when it converted, else the text as written.
	template <typename T>
	std::string ValueForMessage(const std::optional<T>& number, const YAML::Node& node)
	{
		// A mode of 7 is reported as "7", while a word that is no number is reported as it stands
		// in the file.
		return number.has_value() ? std::to_string(*number) : YamlRead::TextOrEmpty(node);
	}

	// Stores one rounding mode in all targets, or leaves them untouched when the key is absent or
	// its value is refused. Valid modes are 0 to 3; 4 is refused too, as it is the mark for "not
	// set".
	void ReadRoundMode(const YAML::Node& modes, const char* key, const char* unit, const std::string& serial,
		std::initializer_list<std::uint8_t*> targets)
	{
		const std::optional<YAML::Node> node = YamlRead::Child(modes, key);
		if (!node.has_value())
			return;
		const std::optional<std::int32_t> mode = YamlRead::Integer<std::int32_t>(*node);
		if (!mode.has_value() || *mode < 0 || *mode >= GameDatabase::RoundModeNotSet)
		{
			LogInvalid("GameDB: Invalid {} round mode '{}', specified for serial: '{}'.", unit, ValueForMessage(mode, *node), serial);
			return;
		}
		for (std::uint8_t* target : targets)
			*target = static_cast<std::uint8_t>(*mode);
	}

	// Levels above 3 clamp fully. A negative level other than "not set" would switch clamping
	// off without saying so; it is refused like an unreadable one.
	void ReadClampMode(const YAML::Node& modes, const char* key, const char* unit, const std::string& serial,
		std::initializer_list<std::int32_t*> targets)
	{
		const std::optional<YAML::Node> node = YamlRead::Child(modes, key);
		if (!node.has_value())
			return;
		const std::optional<std::int32_t> mode = YamlRead::Integer<std::int32_t>(*node);
		// -1 is accepted and means "not set", so a later, more specific key can take back what
		// "vuClampMode" wrote. -2 is refused, and 7 is stored as 7.
		if (!mode.has_value() || *mode < GameDatabase::ClampModeNotSet)
		{
			LogInvalid("GameDB: Invalid {} clamp mode '{}', specified for serial: '{}'.", unit, ValueForMessage(mode, *node), serial);
			return;
		}
		for (std::int32_t* target : targets)
			*target = *mode;
	}

	// Tries the ids in turn and compares exactly, so case matters.
	std::optional<std::uint32_t> CompatFixFromName(std::string_view name)
	{
		for (std::uint32_t id = 0; id < OlvixConfig::CompatFixOptions::Count; id++)
		{
			if (name == OlvixConfig::CompatFixName(id))
				return id;
		}
		return std::nullopt;
	}

	// Each item is a fix name with "Hack" at its end, which is cut off before the name is looked
	// up: "FooHack" is searched for as "Foo". A name without the ending is never looked up and
	// counts as invalid.
	void ReadGameFixes(const YAML::Node& fixes, const std::string& serial, GameDatabase::GameRecord& record)
	{
		constexpr std::string_view suffix = "Hack";
		YamlRead::ForEachChild(fixes, [&](const std::string&, const YAML::Node& item) {
			const std::string text = YamlRead::TextOrEmpty(item);
			// A view into text, which must stay alive and unchanged until the name has been looked
			// up and logged.
			std::string_view name = text;
			std::optional<std::uint32_t> id;
			if (name.ends_with(suffix))
			{
				name.remove_suffix(suffix.size());
				id = CompatFixFromName(name);
			}
			// A repeated fix is dropped with the same message as an unknown one, which keeps the
			// ids in GameFixes unique. The message shows the name without its ending if that was
			// cut off.
			if (!id.has_value() || std::find(record.GameFixes.begin(), record.GameFixes.end(), *id) != record.GameFixes.end())
			{
				LogInvalid("GameDB: Invalid gamefix: '{}', specified for serial: '{}'. Dropping!", name, serial);
				return;
			}
			record.GameFixes.push_back(*id);
		});
	}

	// Reads pairs of speed-hack name and integer. Both halves must be usable, and the first entry
	// for an id wins; a later one is dropped, not merged.
	void ReadSpeedHacks(const YAML::Node& hacks, const std::string& serial, GameDatabase::GameRecord& record)
	{
		YamlRead::ForEachChild(hacks, [&](const std::string& name, const YAML::Node& value) {
			const std::string text = YamlRead::TextOrEmpty(value);
			const std::optional<std::int32_t> number = TextUtil::ParseInt32(text);
			const std::optional<std::uint32_t> id = OlvixConfig::SpeedupFromName(name);
			const bool taken = id.has_value() &&
				std::any_of(record.SpeedHacks.begin(), record.SpeedHacks.end(), [&](const auto& hack) { return hack.first == *id; });
			if (!number.has_value() || !id.has_value() || taken)
			{
				LogInvalid("GameDB: Invalid speedhack: '{}={}', specified for serial: '{}'. Dropping!", name, text, serial);
				return;
			}
			record.SpeedHacks.emplace_back(*id, *number);
		});
	}

	void ReadGSHWFixes(const YAML::Node& fixes, const std::string& serial, GameDatabase::GameRecord& record)
	{
		using GameDatabase::GSHWFixId;
		YamlRead::ForEachChild(fixes, [&](const std::string& name, const YAML::Node& value) {
			const std::optional<GSHWFixId> id = GameDatabase::GSHWFixFromName(name);
			if (!id.has_value())
			{
				LogInvalid("GameDB: Invalid GS HW Fix: '{}' specified for serial '{}'. Dropping!", name, serial);
				return;
			}

			// These three fixes name a hook function instead of giving a number. The name is
			// resolved to its index here, so that applying the fix later is a plain assignment.
			if (*id == GSHWFixId::GetSkipCount || *id == GSHWFixId::BeforeDraw || *id == GSHWFixId::MoveHandler)
			{
				const std::string hook = YamlRead::TextOrEmpty(value);
				const std::int16_t index = (*id == GSHWFixId::GetSkipCount) ? GSLookupSkipDrawHook(hook) :
										   (*id == GSHWFixId::BeforeDraw)   ? GSLookupBeforeDrawHook(hook) :
																			  GSLookupMoveHook(hook);
				// A negative index means that the lookup found no hook of that name. Dropping it
				// here keeps negative values out of the hook fields, which are unsigned.
				if (index < 0)
				{
					LogInvalid("GameDB: Invalid GS HW Fix Value for '{}' in '{}': '{}'", name, serial, hook);
					return;
				}
				record.GSHWFixes.emplace_back(*id, index);
				return;
			}

			// A nested value only says that the fix is wanted.
			std::optional<std::int32_t> number;
			if (value.IsMap() || value.IsSequence())
				number = 1;
			else
				number = TextUtil::ParseInt32(YamlRead::TextOrEmpty(value));
			if (!number.has_value())
			{
				LogInvalid("GameDB: Invalid GS HW Fix: '{}' specified for serial '{}'. Dropping!", name, serial);
				return;
			}
			// The number's range is not checked here; ApplyFix does that for the fixes that have
			// limits. Repeated ids are all kept and applied in file order, so for a fix that
			// simply sets an option the last one wins.
			record.GSHWFixes.emplace_back(*id, *number);
		});
	}

	// Hexadecimal digits from the start up to the first other character.
	std::optional<std::uint32_t> CrcFromKey(std::string_view key)
	{
		// 0 is the key under which the default patch is stored, and PatchForCrc falls back to it.
		if (key.size() == 7 && TextUtil::EqualsIgnoringCase(key, "default"))
			return 0;
		std::uint64_t crc = 0;
		std::size_t digits = 0;
		for (const char c : key)
		{
			// The first character that is no hex digit ends the number without making the key
			// invalid: "12G4" gives 0x12.
			const int value = TextUtil::HexDigitValue(c);
			if (value < 0)
				break;
			const auto digit = static_cast<std::uint32_t>(value);
			// crc is at most 32 bits wide before the shift, so the 64-bit sum cannot overflow and
			// the test below sees the excess. "123456789" becomes 0x123456789 and is refused,
			// while leading zeros do no harm.
			crc = (crc << 4) | digit;
			if (crc > UINT32_MAX)
				return std::nullopt;
			digits++;
		}
		// Without this test a key with no digits would yield 0 and pass for the default patch.
		if (digits == 0)
			return std::nullopt;
		return static_cast<std::uint32_t>(crc);
	}

	void ReadPatches(const YAML::Node& patches, const std::string& serial, GameDatabase::GameRecord& record)
	{
		YamlRead::ForEachChild(patches, [&](const std::string& key, const YAML::Node& value) {
			const std::optional<std::uint32_t> crc = CrcFromKey(key);
			if (!crc.has_value())
			{
				LogInvalid("GameDB: Invalid CRC '{}' found for serial: '{}'. Skipping!", key, serial);
				return;
			}
			// "abcd" and "ABCD" are different YAML keys but the same CRC. The first one read is
			// kept.
			if (record.Patches.contains(*crc))
			{
				LogInvalid("GameDB: Duplicate CRC '{}' found for serial: '{}'. Skipping, CRCs are case-insensitive!", key, serial);
				return;
			}
			// A patch without content is stored as an empty text. It still counts as found, so
			// PatchForCrc returns it instead of the default patch.
			const std::optional<YAML::Node> content = YamlRead::Child(value, "content");
			record.Patches.emplace(*crc, content.has_value() ? YamlRead::TextOrEmpty(*content) : std::string());
		});
	}

	// False when an entry lacks its offset or value, or one of them is no 32-bit number.
	bool ReadDynamicPatchEntries(const YAML::Node& entries, std::vector<GameDatabase::DynamicPatchEntry>& out)
	{
		// Returning from the lambda ends only the current entry, so the failure has to be
		// remembered here. The entries after a bad one are still read, which leaves out partly
		// filled; the caller discards it when the result is false.
		bool complete = true;
		YamlRead::ForEachChild(entries, [&](const std::string&, const YAML::Node& entry) {
			const std::optional<YAML::Node> offsetNode = YamlRead::Child(entry, "offset");
			const std::optional<YAML::Node> valueNode = YamlRead::Child(entry, "value");
			const std::optional<std::uint32_t> offset =
				offsetNode.has_value() ? YamlRead::Integer<std::uint32_t>(*offsetNode) : std::nullopt;
			const std::optional<std::uint32_t> value =
				valueNode.has_value() ? YamlRead::Integer<std::uint32_t>(*valueNode) : std::nullopt;
			if (!offset.has_value() || !value.has_value())
			{
				complete = false;
				return;
			}
			out.push_back({*offset, *value});
		});
		return complete;
	}

	void ReadDynamicPatches(const YAML::Node& patches, const std::string& serial, GameDatabase::GameRecord& record)
	{
		YamlRead::ForEachChild(patches, [&](const std::string&, const YAML::Node& item) {
			GameDatabase::DynamicPatch patch;
			const std::optional<YAML::Node> pattern = YamlRead::Child(item, "pattern");
			// The replacement is only looked at when there is a pattern. Without one, the patch is
			// added with both lists empty.
			if (pattern.has_value() && YamlRead::HasChildren(*pattern))
			{
				// A patch with a hole in its pattern would match the wrong code, and one with a
				// hole in its replacement would write a wrong one: it goes as a whole. A missing
				// replacement is an empty one.
				bool complete = ReadDynamicPatchEntries(*pattern, patch.pattern);
				if (const std::optional<YAML::Node> replacement = YamlRead::Child(item, "replacement"))
					complete = ReadDynamicPatchEntries(*replacement, patch.replacement) && complete;
				if (!complete)
				{
					LogInvalid("GameDB: Invalid dynamic patch specified for serial: '{}'. Dropping!", serial);
					return;
				}
			}
			record.DynaPatches.push_back(std::move(patch));
		});
	}

	// Builds one record from a game's map node. Keys that are absent leave the record's defaults
	// in place, and serial serves only the messages.
	GameDatabase::GameRecord ReadRecordFromYaml(const std::string& serial, const YAML::Node& node)
	{
		GameDatabase::GameRecord record;
		const auto child = [&](const char* key) { return YamlRead::Child(node, key); };
		const auto text = [&](const char* key) {
			const std::optional<YAML::Node> value = child(key);
			return value.has_value() ? YamlRead::TextOrEmpty(*value) : std::string();
		};

		record.Name = text("name");
		record.NameSort = text("name-sort");
		record.NameEN = text("name-en");
		record.Region = text("region");

		if (const std::optional<YAML::Node> compat = child("compat"))
		{
			if (const std::optional<std::int32_t> value = YamlRead::Integer<std::int32_t>(*compat))
				record.Compat = *value;
			else
				LogInvalid("GameDB: Invalid compat '{}', specified for serial: '{}'.", YamlRead::TextOrEmpty(*compat), serial);
		}

		if (const std::optional<YAML::Node> modes = child("roundModes"))
		{
			ReadRoundMode(*modes, "eeRoundMode", "EE", serial, {&record.EERoundMode});
			ReadRoundMode(*modes, "eeDivRoundMode", "EE division", serial, {&record.EEDivRoundMode});
			// The key for both units has to be read before the keys for one. With vuRoundMode 3
			// and vu0RoundMode 0, VU0 ends up with 0 and VU1 with 3; the other way round, the
			// general key would overwrite the specific one.
			ReadRoundMode(*modes, "vuRoundMode", "VU", serial, {&record.VU0RoundMode, &record.VU1RoundMode});
			ReadRoundMode(*modes, "vu0RoundMode", "VU0", serial, {&record.VU0RoundMode});
			ReadRoundMode(*modes, "vu1RoundMode", "VU1", serial, {&record.VU1RoundMode});
		}

		if (const std::optional<YAML::Node> modes = child("clampModes"))
		{
			ReadClampMode(*modes, "eeClampMode", "EE", serial, {&record.EEClampMode});
			// As with rounding, the general VU key comes first so that the specific ones below can
			// override it.
			ReadClampMode(*modes, "vuClampMode", "VU", serial, {&record.VU0ClampMode, &record.VU1ClampMode});
			ReadClampMode(*modes, "vu0ClampMode", "VU0", serial, {&record.VU0ClampMode});
			ReadClampMode(*modes, "vu1ClampMode", "VU1", serial, {&record.VU1ClampMode});
		}

		if (const std::optional<YAML::Node> fixes = child("gameFixes"); fixes.has_value() && YamlRead::HasChildren(*fixes))
			ReadGameFixes(*fixes, serial, record);
		if (const std::optional<YAML::Node> hacks = child("speedHacks"); hacks.has_value() && YamlRead::HasChildren(*hacks))
			ReadSpeedHacks(*hacks, serial, record);
		if (const std::optional<YAML::Node> fixes = child("gsHWFixes"))
			ReadGSHWFixes(*fixes, serial, record);
		if (const std::optional<YAML::Node> filters = child("memcardFilters"); filters.has_value() && YamlRead::HasChildren(*filters))
		{
			// Filters are taken as written, duplicates included, and keep their file order for
			// JoinedMemcardFilters.
			YamlRead::ForEachChild(*filters, [&](const std::string&, const YAML::Node& item) {
				record.MemcardFilters.push_back(YamlRead::TextOrEmpty(item));
			});
		}
		if (const std::optional<YAML::Node> patches = child("patches"); patches.has_value() && YamlRead::HasChildren(*patches))
			ReadPatches(*patches, serial, record);
		if (const std::optional<YAML::Node> patches = child("dynaPatches"); patches.has_value() && YamlRead::HasChildren(*patches))
			ReadDynamicPatches(*patches, serial, record);

		return record;
	}

	// Guards s_records: the map is filled under this flag and only read afterwards, which is why
	// LookupSerial can hand out pointers into it.
	std::once_flag s_loadOnce;
	GameDatabase::RecordMap s_records;
} // namespace

// The order is that of the two-bit rounding field ApplyCoreOverrides fills, so mode 3, "Chop", has
// both bits set.
const std::array<const char*, 4> GameDatabase::RoundModeNames = {"Nearest", "NegativeInfinity", "PositiveInfinity", "Chop"};

const std::array<const char*, 6> GameDatabase::BlendingLevelNames = {"Minimum", "Basic", "Medium", "High", "Full", "Maximum"};

const char* GameDatabase::GSHWFixName(GSHWFixId id)
{
	// An id outside the table, Count included, gives null, so callers that print the name need a
	// valid id.
	const std::size_t index = static_cast<std::size_t>(id);
	return (index < kGSHWFixNames.size()) ? kGSHWFixNames[index] : nullptr;
}

std::optional<GameDatabase::GSHWFixId> GameDatabase::GSHWFixFromName(std::string_view name)
{
	for (std::size_t i = 0; i < kGSHWFixNames.size(); i++)
	{
		if (name == kGSHWFixNames[i])
			return static_cast<GSHWFixId>(i);
	}
	return std::nullopt;
}

std::optional<std::string_view> GameDatabase::GameRecord::PatchForCrc(std::uint32_t crc) const
{
	// 0 is the key of the default patch and not a real CRC, so it is turned away before the search
	// could match that entry.
	if (crc == 0)
		return std::nullopt;
	auto it = Patches.find(crc);
	if (it == Patches.end())
		it = Patches.find(0);
	if (it == Patches.end())
		return std::nullopt;
	// The view refers to the string inside the record and is valid only while that record's
	// patches stay unchanged.
	return std::string_view(it->second);
}

std::string GameDatabase::GameRecord::JoinedMemcardFilters() const
{
	std::string joined;
	for (std::size_t i = 0; i < MemcardFilters.size(); i++)
	{
		// The separator goes in front of each filter but the first: "A" and "B" give "A/B", a
		// single filter has no slash, and no filters give an empty string.
		if (i > 0)
			joined.push_back('/');
		joined.append(MemcardFilters[i]);
	}
	return joined;
}

// Parses the whole text and collects one record per serial. The parser is given a fixed file name;
// path appears only in the message logged here.
GameDatabase::RecordMap GameDatabase::ReadDatabaseText(std::string_view text, std::string_view path)
{
	RecordMap records;
	Error error;
	const std::optional<YAML::Node> root = ParseYAMLFromString(text, "GameIndex.yaml", &error);
	if (!root.has_value())
	{
		LogInvalid("GameDB: Failed to parse game database file {}:", path);
		Logging::WriteView(LogLevel::Info, ConsoleColour::StrongRed, error.GetDescription());
		return records;
	}
	// A document whose root is no map, an empty one for instance, yields no records and no
	// message.
	if (!root->IsMap())
		return records;

	YamlRead::ForEachChild(*root, [&](const std::string& key, const YAML::Node& value) {
		// Serials are stored in lower case because LookupSerial lowers what it searches for. Two
		// spellings that differ only in case collide here, and the first stored record stays.
		std::string serial = TextUtil::LowerCased(key);
		if (records.contains(serial))
		{
			LogInvalid("GameDB: Duplicate serial '{}' found in GameDB. Skipping, Serials are case-insensitive!", serial);
			return;
		}
		// A serial whose value is no map is passed over without a message and stays free for a
		// later entry.
		if (value.IsMap())
		{
			// The record is read in a statement of its own because it needs serial, which the next
			// line moves from.
			GameRecord record = ReadRecordFromYaml(serial, value);
			records.emplace(std::move(serial), std::move(record));
		}
	});
	return records;
}

// Loads the file and reports the number of games and the time taken. An unreadable file gives an
// empty map, and the closing line then reports 0 games.
GameDatabase::RecordMap GameDatabase::ReadDatabaseFile(const std::string& path)
{
	Stopwatch timer;
	Logging::InfoPrintf("GameDB: Has not been initialized yet, initializing...");

	RecordMap records;
	if (const std::optional<std::string> text = FileSystem::ReadWholeFileText(path))
		records = ReadDatabaseText(*text, path);
	else
		Logging::InfoErrorPrintf("GameDB: Unable to open GameDB file, file does not exist.");

	Logging::InfoPrintf("GameDB: %zu games on record (loaded in %.2fms)", records.size(), timer.ElapsedMilliseconds());
	return records;
}

void GameDatabase::LoadOnce()
{
	// The path is put together when the first caller arrives, so DataFolders::Resources must be
	// set before any lookup.
	std::call_once(s_loadOnce, [] { s_records = ReadDatabaseFile(Path::JoinPath(DataFolders::Resources, "GameIndex.yaml")); });
}

const GameDatabase::GameRecord* GameDatabase::LookupSerial(std::string_view serial)
{
	LoadOnce();
	const auto it = s_records.find(TextUtil::LowerCased(serial));
	// The pointer stays valid because the map is not changed after loading.
	return (it != s_records.end()) ? &it->second : nullptr;
}
