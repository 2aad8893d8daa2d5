/*
 * Turns the loaded patch groups into one flat command list and writes it to EE and IOP memory.
 * ActivatePatches rebuilds the list from the store, the settings and the enabled names;
 * ApplyPatchesOnce and ApplyPatchesContinuous then walk it, picking commands by their place. The
 * list points into the store's groups, so once those are rebuilt it must be activated again before
 * the next walk. Dynamic patches go another way: RunDynamicPatchesOn compares their patterns with
 * the memory at an address and replaces words on a match. Aspect ratio and deinterlace requests
 * are gathered by the same activation and reach the configuration through ApplyDisplayOverrides.
 */
#include "core/VMManager/Patch.h"
#include "core/VMManager/PatchInternal.h"

#include "common/Logging.h"
#include "common/SmallString.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/EE/R5900.h"
#include "core/Host.h"
#include "core/IOP/IopMemoryInterface.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Memory/EEMemoryInterface.h"
#include "core/Memory/vtlb.h"

#include <algorithm>
#include <memory>
#include <cstring>

namespace
{
	constexpr const char* kPatchIcon = "\uF462";
	constexpr float kActivationMessageSeconds = 5.0f;
	constexpr const char* kWidescreenGroup = "Widescreen 16:9";
	constexpr const char* kNoInterlacingGroup = "No-Interlacing";
	constexpr std::uint8_t kAutoAspectRatio = 1;

	Patch::ActiveCounts s_counts;
	Patch::DynamicPatchLists s_dynamicPatches;
	Patch::Internal::Activation s_active;

	MemoryInterface* s_testEE = nullptr;
	MemoryInterface* s_testIOP = nullptr;
	// When set, takes the tasks EnablePatches would otherwise post to the CPU thread.
	std::function<void(std::function<void()>)> s_testQueue;

	// The match is exact, case included, so a group's name must be spelled in the settings just as
	// it is in the patch.
	bool Contains(const std::vector<std::string>& list, std::string_view name)
	{
		return std::find(list.begin(), list.end(), name) != list.end();
	}

	std::vector<std::string> NamesNotIn(const std::vector<std::string>& names, const std::vector<std::string>& previous)
	{
		std::vector<std::string> added;
		for (const std::string& name : names)
		{
			if (!Contains(previous, name))
				added.push_back(name);
		}
		return added;
	}

	// Runs work with the EE's and IOP's memory interfaces (or the ones a test installed).
	template <typename F>
	void WithMemory(F&& work)
	{
		// Both test interfaces must be set; with only one, the real pair is used. The real pair
		// lives on the stack for this call, so work must not keep the references.
		if (s_testEE && s_testIOP)
		{
			work(*s_testEE, *s_testIOP);
			return;
		}
		EEMemoryInterface ee;
		IOPMemoryInterface iop;
		work(ee, iop);
	}

	// One pass over the active list for one place; the extended-code state starts afresh with the
	// pass and with each group.
	void ApplyPass(std::uint8_t place, MemoryInterface& ee, MemoryInterface& iop)
	{
		Patch::ExtendedCodeState state;
		for (const Patch::PatchCommand* command : s_active.commands)
		{
			// A null marks the start of a group. It is handled before the place is looked at, so
			// the state is reset even when the group has nothing for this place.
			if (!command)
			{
				state = {};
				continue;
			}
			if (command->place == place)
				Patch::WritePatchCommand(*command, ee, iop, state);
		}
	}

	void AppendLine(SmallString<256>& message, const std::string& line)
	{
		if (!message.empty())
			message.add_char('\n');
		message.add_std_string(line);
	}

	// The pattern is read on physical memory, so a patch matches whichever mapping the code runs
	// under. A word counts only when all four of its bytes lie in one piece of host memory.
	bool PatternMatches(const Patch::DynamicPatch& patch, std::uint32_t address)
	{
		// Every entry must match, and the first that doesn't ends the test. An empty pattern
		// matches any address.
		for (const Patch::DynamicPatchEntry& entry : patch.pattern)
		{
			const std::uint32_t first = address + entry.offset;
			// The mask drops the top three address bits, which select the mapping: 0x80100000 and
			// 0x00100000 both become 0x00100000.
			const auto* const host = static_cast<const std::uint8_t*>(vtlb_PhysToHostPtr(first & 0x1FFFFFFF));
			if (!host)
				return false;
			// A word may straddle two pages that are not neighbours in host memory, so the last
			// byte is translated by itself and must lie 3 bytes after the first. Without this the
			// 4-byte copy could read past the piece.
			const auto* const last = static_cast<const std::uint8_t*>(vtlb_PhysToHostPtr((first + 3) & 0x1FFFFFFF));
			if (last != host + 3)
				return false;
			std::uint32_t word;
			std::memcpy(&word, host, sizeof(word));
			if (word != entry.value)
				return false;
		}
		return true;
	}

	// Patches are tried in list order, and each one's replacement is written before the next
	// pattern is tested. Offsets count from address, and replacement entries need not cover the
	// same words as the pattern.
	void ApplyMatching(const std::vector<Patch::DynamicPatch>& patches, std::uint32_t address)
	{
		for (const Patch::DynamicPatch& patch : patches)
		{
			if (!PatternMatches(patch, address))
				continue;
			Logging::InfoPrintf("Applying Dynamic Patch to address 0x%08X", address);
			for (const Patch::DynamicPatchEntry& entry : patch.replacement)
				vtlb_WriteVirtual32(address + entry.offset, entry.value);
		}
	}
} // namespace

// Gives out the live state, not a copy: changes through the reference act on the next pass.
Patch::Internal::Activation& Patch::Internal::TheActivation()
{
	return s_active;
}

Patch::DynamicPatchLists& Patch::Internal::DynamicPatches()
{
	return s_dynamicPatches;
}

Patch::DynamicPatchLists& Patch::DynamicPatchListsForTest()
{
	return s_dynamicPatches;
}

Patch::ActiveCounts& Patch::ActiveCountsForTest()
{
	return s_counts;
}

void Patch::SetMemoryForTest(MemoryInterface* ee, MemoryInterface* iop)
{
	s_testEE = ee;
	s_testIOP = iop;
}

void Patch::SetCpuThreadQueueForTest(std::function<void(std::function<void()>)> queue)
{
	s_testQueue = std::move(queue);
}

// Rebuilds everything that is active. Without reloadEnabledLists the enabled names and the
// new-name lists stay as the last reload left them, while the groups are still gathered afresh
// from the store.
void Patch::ActivatePatches(bool reloadEnabledLists, bool verbose, bool verboseIfChanged, bool applyNewPatches)
{
	if (reloadEnabledLists)
	{
		// The old names are kept to find out below which ones this reload adds.
		const std::vector<std::string> previousCheats = std::move(s_active.enabled_cheats);
		const std::vector<std::string> previousPatches = std::move(s_active.enabled_patches);

		// A moved-from vector has no specified content, and nothing refills this one when cheats
		// are off or hardcore mode is active.
		s_active.enabled_cheats.clear();
		if (CurrentConfig.EnableCheats && !Achievements::HardcoreActive())
			s_active.enabled_cheats = Host::ReadEffectiveStringList("Cheats", "Enable");

		s_active.enabled_patches = Host::ReadEffectiveStringList("Patches", "Enable");
		const std::vector<std::string> disabled = Host::ReadEffectiveStringList("Patches", "Disable");
		if (CurrentConfig.EnableWideScreenPatches && !Contains(s_active.enabled_patches, kWidescreenGroup))
			s_active.enabled_patches.emplace_back(kWidescreenGroup);
		if (CurrentConfig.EnableNoInterlacingPatches && !Contains(s_active.enabled_patches, kNoInterlacingGroup))
			s_active.enabled_patches.emplace_back(kNoInterlacingGroup);
		// Runs after the two settings have added their groups, so a name under "Disable" wins over
		// both the "Enable" list and those settings.
		std::erase_if(s_active.enabled_patches, [&](const std::string& name) { return Contains(disabled, name); });

		// With A enabled before and A and B now, only B is new. A name that was dropped appears in
		// neither result.
		s_active.new_cheats = NamesNotIn(s_active.enabled_cheats, previousCheats);
		s_active.new_patches = NamesNotIn(s_active.enabled_patches, previousPatches);
	}

	// The size includes the null marks, so a group that holds only dynamic patches still changes
	// it by one.
	const std::size_t previousSize = s_active.commands.size();
	// EnablePatches only appends, so the results of the last activation must go first. The game_db
	// dynamic list is not built here and is left alone.
	s_active.commands.clear();
	s_active.aspect_ratio.reset();
	s_active.deinterlace.reset();
	s_dynamicPatches.active.clear();

	Internal::Store& store = Internal::TheStore();
	SmallString<256> message;
	if (CurrentConfig.EnablePatches)
	{
		// With an empty enable list only the unnamed groups of the game database pass.
		s_counts.game_db = EnablePatches(&store.game_db_groups, {}, nullptr);
		if (s_counts.game_db != 0)
			AppendLine(message, Host::FormatPluralCount("Patch", "%n GameDB patches are active.", "OSD Message",
									static_cast<std::int32_t>(s_counts.game_db)));
	}
	else
	{
		s_counts.game_db = 0;
	}

	// The EnablePatches setting does not gate these groups; the enabled names do, and unnamed
	// groups need no entry. Their place between the database and the cheats also sets the order of
	// writes within a pass.
	s_counts.game = EnablePatches(&store.game_groups, s_active.enabled_patches,
		applyNewPatches ? &s_active.new_patches : nullptr);
	if (s_counts.game != 0)
		AppendLine(message, Host::FormatPluralCount("Patch", "%n game patches are active.", "OSD Message",
								static_cast<std::int32_t>(s_counts.game)));

	if (CurrentConfig.EnableCheats)
	{
		s_counts.cheats = EnablePatches(&store.cheat_groups, s_active.enabled_cheats,
			applyNewPatches ? &s_active.new_cheats : nullptr);
		if (s_counts.cheats != 0)
			AppendLine(message, Host::FormatPluralCount("Patch", "%n cheat patches are active.", "OSD Message",
									static_cast<std::int32_t>(s_counts.cheats)));
	}
	else
	{
		s_counts.cheats = 0;
	}

	// A change that leaves nothing but database patches active is not announced unless verbose is
	// set.
	const bool onlyGameDb = s_counts.game_db != 0 && s_counts.game == 0 && s_counts.cheats == 0;
	if (verbose || (verboseIfChanged && s_active.commands.size() != previousSize && !onlyGameDb))
	{
		const std::string text = message.empty() ?
									 std::string(Host::TranslatedView("Patch",
										 "No cheats or patches (widescreen, compatibility or others) are found / enabled.")) :
									 std::string(message.as_view());
		Host::QueueIconOSDMessage("LoadPatches", kPatchIcon, text, kActivationMessageSeconds);
	}

	// Code compiled so far never passed through the dynamic patches.
	if ((!s_dynamicPatches.game_db.empty() || !s_dynamicPatches.active.empty()) && ActiveEECpuProvider)
		ActiveEECpuProvider->Reset();
}

// Appends the chosen groups to the active state and returns how many patches that makes. The list
// must outlive the activation, as its commands are kept by pointer. Names in enableNow also get
// their on-enable commands written without waiting for a pass.
std::uint32_t Patch::EnablePatches(const PatchList* list, const std::vector<std::string>& enableList,
	const std::vector<std::string>* enableNow)
{
	// The commands to write at once, copied: the lists may be rebuilt before the task runs.
	auto writeNow = std::make_shared<std::vector<std::vector<PatchCommand>>>();
	std::uint32_t count = 0;
	for (const PatchGroup& group : *list)
	{
		if (!group.name.empty() && !Contains(enableList, group.name))
			continue;

		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Green, "Enabled patch: {}",
			group.name.empty() ? std::string_view("<unknown>") : std::string_view(group.name));
		s_active.commands.push_back(nullptr);
		const bool logCommands = Logging::HighestActiveLevel() >= LogLevel::Verbose;
		for (const PatchCommand& command : group.commands)
		{
			s_active.commands.push_back(&command);
			if (logCommands)
				Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "  {},{},{},{:08x},{:x}", command.place,
					command.cpu == CPU_EE ? "EE" : "IOP", PatchTypeName(command.type), command.address, command.data);
		}
		s_dynamicPatches.active.insert(s_dynamicPatches.active.end(), group.dynamic_patches.begin(),
			group.dynamic_patches.end());
		// A later group's request replaces an earlier one's, across calls too: with the order in
		// ActivatePatches a cheat's aspect ratio beats a game patch's.
		if (group.aspect_ratio)
			s_active.aspect_ratio = group.aspect_ratio;
		if (group.deinterlace)
			s_active.deinterlace = group.deinterlace;

		// A named group counts as one patch whatever its size. An unnamed one counts its contents:
		// 3 commands and 2 dynamic patches give 5.
		count += group.name.empty() ? static_cast<std::uint32_t>(group.commands.size() + group.dynamic_patches.size()) : 1;

		if (enableNow && Contains(*enableNow, group.name))
		{
			std::vector<PatchCommand>& commands = writeNow->emplace_back();
			for (const PatchCommand& command : group.commands)
			{
				// Commands of the other places are left to the regular passes.
				if (command.place == PLACE_ON_LOAD_AND_WHEN_ENABLED)
					commands.push_back(command.Clone());
			}
		}
	}

	if (enableNow && !enableNow->empty())
	{
		// std::function needs a callable it can copy; the shared pointer keeps the lambda copyable
		// without copying the commands again.
		std::function<void()> task = [groups = std::move(writeNow)]() {
			WithMemory([&](MemoryInterface& ee, MemoryInterface& iop) {
				for (const std::vector<PatchCommand>& commands : *groups)
				{
					// One state per group, as in ApplyPass, so an extended code can't carry over
					// into the next group.
					ExtendedCodeState state;
					for (const PatchCommand& command : commands)
						WritePatchCommand(command, ee, iop, state);
				}
			});
		};
		if (s_testQueue)
			s_testQueue(std::move(task));
		else
			Host::RunOnCPUThread(std::move(task), false);
	}
	return count;
}

void Patch::ApplyPatchesOnce()
{
	// Three passes, so place outranks list order: a PLACE_ONCE_ON_LOAD command of the last group
	// is written before a PLACE_ON_LOAD_AND_WHEN_ENABLED command of the first.
	WithMemory([](MemoryInterface& ee, MemoryInterface& iop) {
		ApplyPass(PLACE_ONCE_ON_LOAD, ee, iop);
		ApplyPass(PLACE_ONCE_ON_LOAD_AND_CONTINUOUSLY, ee, iop);
		ApplyPass(PLACE_ON_LOAD_AND_WHEN_ENABLED, ee, iop);
	});
}

void Patch::ApplyPatchesContinuous()
{
	WithMemory([](MemoryInterface& ee, MemoryInterface& iop) {
		ApplyPass(PLACE_CONTINUOUSLY, ee, iop);
		ApplyPass(PLACE_ONCE_ON_LOAD_AND_CONTINUOUSLY, ee, iop);
	});
}

// Narrow types keep the low bits of data, so a byte command with 0x1FF writes 0xFF. A type the
// chosen CPU has no case for is ignored.
void Patch::WritePatchCommand(const PatchCommand& command, MemoryInterface& ee, MemoryInterface& iop,
	ExtendedCodeState& state)
{
	if (command.cpu == CPU_EE)
	{
		switch (command.type)
		{
			case TYPE_BYTE:
				ee.WriteIfDifferent8(command.address, static_cast<std::uint8_t>(command.data));
				break;
			case TYPE_SHORT:
				ee.WriteIfDifferent16(command.address, static_cast<std::uint16_t>(command.data));
				break;
			case TYPE_WORD:
				ee.WriteIfDifferent32(command.address, static_cast<std::uint32_t>(command.data));
				break;
			case TYPE_DOUBLE:
				ee.WriteIfDifferent64(command.address, command.data);
				break;
			case TYPE_EXTENDED:
				StepExtendedCode(command, ee, state);
				break;
			case TYPE_BESHORT:
				// The EE is little-endian, so swapping first leaves the bytes in big-endian order:
				// 0x1234 becomes 0x3412 and lies in memory as 12 34.
				ee.WriteIfDifferent16(command.address, __builtin_bswap16(static_cast<std::uint16_t>(command.data)));
				break;
			case TYPE_BEWORD:
				ee.WriteIfDifferent32(command.address, __builtin_bswap32(static_cast<std::uint32_t>(command.data)));
				break;
			case TYPE_BEDOUBLE:
				ee.WriteIfDifferent64(command.address, __builtin_bswap64(command.data));
				break;
			case TYPE_BYTES:
				// For this type data is the number of bytes, not a value.
				ee.WriteBytesIfDifferent(command.address, command.bytes.get(), static_cast<std::uint32_t>(command.data));
				break;
			default:
				break;
		}
	}
	else if (command.cpu == CPU_IOP)
	{
		// The IOP takes no 64-bit, extended or big-endian commands; they fall to the default and
		// write nothing.
		switch (command.type)
		{
			case TYPE_BYTE:
				iop.WriteIfDifferent8(command.address, static_cast<std::uint8_t>(command.data));
				break;
			case TYPE_SHORT:
				iop.WriteIfDifferent16(command.address, static_cast<std::uint16_t>(command.data));
				break;
			case TYPE_WORD:
				iop.WriteIfDifferent32(command.address, static_cast<std::uint32_t>(command.data));
				break;
			case TYPE_BYTES:
				iop.WriteBytesIfDifferent(command.address, command.bytes.get(), static_cast<std::uint32_t>(command.data));
				break;
			default:
				break;
		}
	}
}

std::uint32_t Patch::ActiveGameDbPatchCount()
{
	return s_counts.game_db;
}

std::uint32_t Patch::ActiveGamePatchCount()
{
	return s_counts.game;
}

std::uint32_t Patch::ActiveCheatCount()
{
	return s_counts.cheats;
}

std::uint32_t Patch::ActivePatchTotal()
{
	return s_counts.game_db + s_counts.game + s_counts.cheats;
}

// A patch only fills in what the user left open: another aspect ratio selection, or a deinterlace
// mode other than 0, is kept.
void Patch::ApplyDisplayOverrides()
{
	if (s_active.aspect_ratio && CurrentConfig.ActiveAspectRatio == kAutoAspectRatio)
	{
		CurrentConfig.PatchAspectRatio = *s_active.aspect_ratio;
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Gray, "Patch: Setting aspect ratio to {} by patch request.",
			*s_active.aspect_ratio);
	}
	if (s_active.deinterlace && CurrentConfig.GS.deinterlace_mode == 0)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Gray, "Patch: Setting deinterlace mode to {} by patch request.",
			*s_active.deinterlace);
		CurrentConfig.GS.deinterlace_mode = *s_active.deinterlace;
	}
}

// Reads both settings again, applies the patches' requests on top and tells whether the outcome
// differs from before. The fresh read matters because an earlier override has overwritten
// deinterlace_mode, and ApplyDisplayOverrides would take that value for the user's choice.
bool Patch::DisplayOverridesChanged()
{
	const std::uint8_t oldSelection = CurrentConfig.ActiveAspectRatio;
	const float oldCustom = CurrentConfig.PatchAspectRatio;
	const std::uint8_t oldDeinterlace = CurrentConfig.GS.deinterlace_mode;

	const char* const* names = OlvixConfig::GraphicsOptions::AspectRatioNames;
	std::size_t nameCount = 0;
	// The name table ends with a null pointer.
	while (names[nameCount])
		nameCount++;
	const char* currentName = oldSelection < nameCount ? names[oldSelection] : names[kAutoAspectRatio];
	const std::string selected = Host::ReadEffectiveString("EmuCore/GS", "AspectRatio", currentName);
	// Stays in force when the setting matches no known name.
	CurrentConfig.ActiveAspectRatio = kAutoAspectRatio;
	for (std::size_t i = 0; i < nameCount; i++)
	{
		if (selected == names[i])
			CurrentConfig.ActiveAspectRatio = static_cast<std::uint8_t>(i);
	}
	CurrentConfig.GS.deinterlace_mode = static_cast<std::uint8_t>(Host::ReadEffectiveInt("EmuCore/GS", "deinterlace_mode", 0));

	ApplyDisplayOverrides();

	// != holds for unordered values too.
	return CurrentConfig.ActiveAspectRatio != oldSelection || CurrentConfig.PatchAspectRatio != oldCustom ||
		   CurrentConfig.GS.deinterlace_mode != oldDeinterlace;
}

void Patch::RunDynamicPatchesOn(std::uint32_t address)
{
	// The enabled groups' patches go first, so the database patterns are tested after those
	// replacements are written.
	ApplyMatching(s_dynamicPatches.active, address);
	ApplyMatching(s_dynamicPatches.game_db, address);
}
