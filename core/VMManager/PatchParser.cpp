/*
 * Turns patch text into groups of commands. ForEachPatchLine cuts the text into trimmed lines
 * without comments, and ParsePatchLines collects them into one open group, sending each
 * "key=value" line to the handler its key has in kCommands. A new header or the end of the text
 * closes the group, and AddPatchGroup then decides whether it is added, merged or dropped.
 * Handlers check a whole line before they change the group, so a malformed line costs a log
 * message and nothing else. The parsed groups own their data and don't refer to the text
 * afterwards.
 */
#include "core/VMManager/Patch.h"
#include "core/VMManager/PatchInternal.h"

#include "common/Logging.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace
{
	// The position of a name is its PatchType value, both when parsing and in PatchTypeName, so
	// the order has to follow the enum.
	constexpr std::array<const char*, 9> kTypeNames = {
		"byte", "short", "word", "double", "extended", "beshort", "beword", "bedouble", "bytes"};

	// Parse errors are information for whoever writes the file, in the error colour.
	template <typename... T>
	void LogParseError(fmt::format_string<T...> format, T&&... args)
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, format, std::forward<T>(args)...);
	}

	// A hexadecimal number without prefix made only of digits, of at most `bits` significant bits.
	template <typename U>
	std::optional<U> StrictHex(std::string_view field)
	{
		if (field.empty())
			return std::nullopt;
		U value = 0;
		std::size_t significant = 0;
		for (const char c : field)
		{
			const int digit = TextUtil::HexDigitValue(c);
			if (digit < 0)
				return std::nullopt;
			// Leading zeros don't count as digits, so "000000001234ABCD" still fits 32 bits, while
			// "123456789" with its nine significant digits is refused.
			if (significant == 0 && digit == 0)
				continue;
			if (++significant > sizeof(U) * 2)
				return std::nullopt;
			value = static_cast<U>((value << 4) | static_cast<U>(digit));
		}
		return value;
	}

	// Leading digits of the base, up to the first other character; at least one, within 32 bits.
	std::optional<std::uint32_t> LeadingNumber(std::string_view field, int base)
	{
		// Unlike StrictHex this accepts trailing text: "12abc" in base 10 gives 12. A leading
		// blank or sign is refused, and a number too large for 32 bits gives none instead of a
		// wrapped value.
		std::uint32_t value = 0;
		const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
		if (error != std::errc() || end == field.data())
			return std::nullopt;
		return value;
	}

	// Returns whether anything is left, so callers may use front() after a true result.
	bool SkipSpaces(std::string_view& text)
	{
		while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
									text.front() == '\r' || text.front() == '\v' || text.front() == '\f'))
			text.remove_prefix(1);
		return !text.empty();
	}

	// An unsigned decimal number as a text stream reads one: white space, an optional '+', digits.
	std::optional<std::uint32_t> StreamUnsigned(std::string_view& text)
	{
		if (!SkipSpaces(text))
			return std::nullopt;
		// std::from_chars doesn't accept a plus sign itself. A '+' with no digit after it fails
		// below.
		if (text.front() == '+')
			text.remove_prefix(1);
		std::uint32_t value = 0;
		const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
		if (error != std::errc() || end == text.data())
			return std::nullopt;
		// Only what was read is removed, so the caller goes on at the first character after the
		// number. After a failure the view may already have lost its spaces and sign.
		text.remove_prefix(static_cast<std::size_t>(end - text.data()));
		return value;
	}

	struct CommandHandler
	{
		const char* key;
		void (*handler)(Patch::PatchGroup&, std::string_view, std::string_view);
	};
	// Keys are compared exactly, case included. A line with a key that isn't listed here is passed
	// over without a message.
	constexpr std::array<CommandHandler, 4> kCommands = {{
		{"patch", &Patch::HandlePatchCommand},
		{"gsaspectratio", &Patch::HandleAspectRatioCommand},
		{"gsinterlacemode", &Patch::HandleInterlaceCommand},
		{"dpatch", &Patch::HandleDynamicPatchCommand},
	}};

	void CloseGroup(Patch::PatchList& list, Patch::PatchGroup& group)
	{
		if (!group.name.empty() || !group.commands.empty() || !group.dynamic_patches.empty())
			Patch::AddPatchGroup(list, group);
		// AddPatchGroup leaves a group it drops as it was; without this reset its name, aspect
		// ratio and deinterlace mode would carry over into the next group.
		group = Patch::PatchGroup();
	}
} // namespace

const char* Patch::PatchTypeName(std::uint8_t type)
{
	return type < kTypeNames.size() ? kTypeNames[type] : nullptr;
}

Patch::PatchCommand Patch::PatchCommand::Clone() const
{
	PatchCommand copy;
	copy.place = place;
	copy.cpu = cpu;
	copy.type = type;
	copy.address = address;
	copy.data = data;
	// Only "bytes" commands have a byte string, and for them data is its length. The two must be
	// kept in step, since the copy trusts data for the size.
	if (bytes)
	{
		copy.bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(data));
		std::memcpy(copy.bytes.get(), bytes.get(), static_cast<std::size_t>(data));
	}
	return copy;
}

void Patch::Internal::ForEachPatchLine(std::string_view text, const std::function<void(std::string_view line)>& line)
{
	std::size_t start = 0;
	// An empty text still makes one round, which finds an empty line and reports nothing. Lines
	// passed to the callback have at least one character, so it may call front() and back()
	// unchecked.
	while (start <= text.size())
	{
		std::size_t end = text.find('\n', start);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view current = TextUtil::TrimmedView(text.substr(start, end - start));
		start = end + 1;

		if (current.starts_with("//"))
			current = {};
		else if (current.size() >= 2)
		{
			// What stands before the comment stays as it is, trailing white space included.
			const std::size_t comment = current.find("//");
			// A comment can't start at 0 here, so something is left to report. "[A] // x" is
			// passed on as "[A] ", which no longer ends in "]" and so isn't a header.
			if (comment != std::string_view::npos)
				current = current.substr(0, comment);
		}
		if (!current.empty())
			line(current);
		if (end == text.size())
			break;
	}
}

bool Patch::Internal::IsListHeader(std::string_view line)
{
	// "[]" doesn't count as a header here, while ParsePatchLines lets it close the open group.
	return line.size() >= 3 && line.front() == '[' && line.back() == ']';
}

std::uint32_t Patch::ParsePatchLines(PatchList& list, std::string_view text)
{
	// The list may already hold groups from earlier texts, so the result is the growth and not the
	// final size.
	const std::size_t before = list.size();
	PatchGroup group;
	Internal::ForEachPatchLine(text, [&](std::string_view line) {
		if (line.front() == '[')
		{
			// A malformed header doesn't close the open group: the lines after it still go to the
			// group before it.
			if (line.size() == 1 || line.back() != ']')
			{
				LogParseError("Malformed patch line: {}", line);
				return;
			}
			CloseGroup(list, group);
			group.name = line.substr(1, line.size() - 2);
			// After "[]" the open group has the empty name, so the lines that follow count as
			// unlabelled and are merged with the earlier ones when the group closes.
			if (group.name.empty())
				LogParseError("Malformed patch name: {}", line);
			return;
		}

		std::string_view key, value;
		TextUtil::SplitKeyValue(line, &key, &value);
		for (const CommandHandler& command : kCommands)
		{
			if (key == command.key)
			{
				command.handler(group, key, value);
				break;
			}
		}
	});
	// No header follows the last group, so it has to be closed here or it would be lost.
	CloseGroup(list, group);
	return static_cast<std::uint32_t>(list.size() - before);
}

void Patch::AddPatchGroup(PatchList& list, PatchGroup& group)
{
	// An aspect ratio or deinterlace mode alone doesn't keep a group: a header followed only by
	// "gsaspectratio" adds nothing to the list.
	if (group.commands.empty() && group.dynamic_patches.empty())
		return;

	const auto existing = std::find_if(list.begin(), list.end(), [&](const PatchGroup& g) { return g.name == group.name; });
	if (existing != list.end())
	{
		// Unlabelled lines of several texts add up, because they have no name to choose between
		// them. Only the commands are taken over; the other settings of the later group are
		// discarded with it.
		if (group.name.empty() && !group.commands.empty())
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Gray,
				"Patch: Merging {} new patch commands into ungrouped list.", group.commands.size());
			// Growing this vector can move its commands in memory, so pointers that activation
			// took into the list have to be rebuilt after a merge.
			for (PatchCommand& command : group.commands)
				existing->commands.push_back(std::move(command));
			group = PatchGroup();
			return;
		}
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Gray,
			"Patch: Skipped loading patch '{}' since a patch with a duplicate name was already loaded.", group.name);
		group = PatchGroup();
		return;
	}
	// Groups can't be copied, so the caller's group is emptied by the move and then reset to be
	// filled again.
	list.push_back(std::move(group));
	group = PatchGroup();
}

void Patch::HandlePatchCommand(PatchGroup& group, std::string_view key, std::string_view value)
{
	// The fields are views into value. As an example, "1,EE,0010ABCD,short,00FF" becomes place 1,
	// the EE, address 0x0010ABCD, type 1 and data 0xFF.
	const std::vector<std::string_view> fields = TextUtil::SplitOn(value, ',', false);
	if (fields.size() != 5)
	{
		LogParseError("(Patch) Error Parsing: {}={}: Expected 5 data parameters; only found {}", key, value, fields.size());
		return;
	}
	const std::string_view place = fields[0], cpu = fields[1], address = fields[2], type = fields[3], data = fields[4];

	// Exactly one digit from 0 to 3, so that subtracting '0' below gives a PatchPlace value
	// directly.
	if (place.size() != 1 || place[0] < '0' || place[0] > '3')
	{
		LogParseError("(Patch) Error Parsing: {}={}: Invalid 'place' value '{}' (0: on boot only, 1: continuously, 2: on "
					  "boot and continuously, 3: on boot and when enabled in the GUI)",
			key, value, place);
		return;
	}
	// For "extended" lines this is the code word, whose top four bits StepExtendedCode uses to
	// pick the operation, so all 32 bits are kept.
	const std::optional<std::uint32_t> addressValue = StrictHex<std::uint32_t>(address);
	if (!addressValue)
	{
		LogParseError("(Patch) Error Parsing: {}={}: Malformed address '{}', a hex number without prefix (e.g. 0123ABCD) is "
					  "expected",
			key, value, address);
		return;
	}
	std::uint8_t cpuValue;
	if (cpu == "EE")
		cpuValue = CPU_EE;
	else if (cpu == "IOP")
		cpuValue = CPU_IOP;
	else
	{
		LogParseError("(Patch) Error Parsing: {}={}: Unrecognized CPU Target: '{}'", key, value, cpu);
		return;
	}
	const auto typeName = std::find(kTypeNames.begin(), kTypeNames.end(), type);
	if (typeName == kTypeNames.end())
	{
		LogParseError("(Patch) Error Parsing: {}={}: Unrecognized Operand Size: '{}'", key, value, type);
		return;
	}

	PatchCommand command;
	command.place = static_cast<std::uint8_t>(place[0] - '0');
	command.cpu = cpuValue;
	command.type = static_cast<std::uint8_t>(typeName - kTypeNames.begin());
	command.address = *addressValue;
	if (command.type == TYPE_BYTES)
	{
		const std::optional<std::vector<std::uint8_t>> bytes = TextUtil::HexToBytes(data);
		if (!bytes || bytes->empty())
		{
			LogParseError("(Patch) Error Parsing: {}={}: Malformed data '{}', a hex string without prefix (e.g. 0123ABCD) is "
						  "expected",
				key, value, data);
			return;
		}
		// The length goes into data, where Clone looks for it. An empty string was refused above,
		// so a "bytes" command has at least one byte.
		command.data = bytes->size();
		command.bytes = std::make_unique<std::uint8_t[]>(bytes->size());
		std::memcpy(command.bytes.get(), bytes->data(), bytes->size());
	}
	else
	{
		// The number may use all 64 bits whatever the type is; a value wider than its type isn't
		// refused here.
		const std::optional<std::uint64_t> dataValue = StrictHex<std::uint64_t>(data);
		if (!dataValue)
		{
			LogParseError("(Patch) Error Parsing: {}={}: Malformed data '{}', a hex number without prefix (e.g. 0123ABCD) is "
						  "expected",
				key, value, data);
			return;
		}
		command.data = *dataValue;
	}
	// The command is added last, after every field has passed, so the group never holds a
	// half-read line.
	group.commands.push_back(std::move(command));
}

void Patch::HandleAspectRatioCommand(PatchGroup& group, std::string_view, std::string_view value)
{
	std::string_view rest = value;
	const std::optional<std::uint32_t> width = StreamUnsigned(rest);
	bool separated = false;
	// Spaces may stand on both sides of the colon: "16:9" and "16 : 9" both give about 1.78. Text
	// after the height is ignored.
	if (width && SkipSpaces(rest) && rest.front() == ':')
	{
		rest.remove_prefix(1);
		separated = true;
	}
	const std::optional<std::uint32_t> height = separated ? StreamUnsigned(rest) : std::nullopt;
	// A height of 0 would divide by zero. A width of 0 gives the ratio 0 and is refused by the
	// next check. In both cases a ratio set by an earlier line stays.
	if (width && height && *height != 0)
	{
		const float ratio = static_cast<float>(*width) / static_cast<float>(*height);
		if (ratio > 0.0f)
		{
			group.aspect_ratio = ratio;
			return;
		}
	}
	LogParseError("Patch error: {} is an unknown aspect ratio.", value);
}

void Patch::HandleInterlaceCommand(PatchGroup& group, std::string_view, std::string_view value)
{
	std::int32_t mode = -1;
	const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mode, 10);
	// Parsing stops at the first character that isn't a digit, so "7 x" gives mode 7. The signed
	// type lets "-1" be read and then refused by the range, as "10" is.
	if (error == std::errc() && end != value.data() && mode >= 0 && mode <= 9)
	{
		group.deinterlace = static_cast<std::uint8_t>(mode);
		return;
	}
	LogParseError("Patch error: {} is an unknown interlace mode.", value);
}

void Patch::HandleDynamicPatchCommand(PatchGroup& group, std::string_view key, std::string_view value)
{
	const std::vector<std::string_view> fields = TextUtil::SplitOn(value, ',', false);
	if (fields.size() < 3)
	{
		LogParseError("(dPatch) Error Parsing: {}={}: Expected at least 3 data parameters; only found {}", key, value,
			fields.size());
		return;
	}
	const std::optional<std::uint32_t> type = LeadingNumber(fields[0], 10);
	if (!type)
	{
		LogParseError("(dPatch) Error Parsing: {}={}: Malformed version/type '{}', a decimal number(e.g. 0,1,2) is expected",
			key, value, fields[0]);
		return;
	}
	if (*type != 0)
	{
		LogParseError("(dPatch) Error Parsing: {}={}: Unsupported version/type '{}', only 0 is currently supported", key,
			value, fields[0]);
		return;
	}
	const std::optional<std::uint32_t> patterns = LeadingNumber(fields[1], 10);
	if (!patterns)
	{
		LogParseError("(dPatch) Error Parsing: {}={}: Malformed number of patterns '{}', a decimal number is expected", key,
			value, fields[1]);
		return;
	}
	const std::optional<std::uint32_t> replacements = LeadingNumber(fields[2], 10);
	if (!replacements)
	{
		LogParseError("(dPatch) Error Parsing: {}={}: Malformed number of replacements '{}', a decimal number is expected",
			key, value, fields[2]);
		return;
	}
	// In 64 bits: counts near 2^31 would wrap a 32-bit total back to 3 and the pairs would then be
	// read past the fields.
	const std::uint64_t expected = 3 + 2 * (static_cast<std::uint64_t>(*patterns) + *replacements);
	// Three leading fields plus an offset and a word for each entry: "0,1,1,0,24020001,4,24020000"
	// has 3 + 2 * (1 + 1) = 7 fields. The exact match is what allows readPairs to index the fields
	// without a check of its own.
	if (fields.size() != expected)
	{
		LogParseError("(dPatch) Error Parsing: {}={}: Expected 2 fields for each {} patterns and {} replacements; found {}",
			key, value, *patterns, *replacements, fields.size() - 2);
		return;
	}

	DynamicPatch patch;
	// Both calls of readPairs share this position, so the patterns must be read before the
	// replacements, which start where the patterns end.
	std::size_t next = 3;
	const auto readPairs = [&](std::uint32_t count, std::vector<DynamicPatchEntry>& out) {
		for (std::uint32_t i = 0; i < count; i++, next += 2)
		{
			const std::optional<std::uint32_t> offset = LeadingNumber(fields[next], 16);
			if (!offset)
			{
				LogParseError("(dPatch) Error Parsing: {}={}: Malformed offset '{}', a hex number without prefix (e.g. "
							  "0123ABCD) is expected",
					key, value, fields[next]);
				return false;
			}
			const std::optional<std::uint32_t> word = LeadingNumber(fields[next + 1], 16);
			if (!word)
			{
				LogParseError("(dPatch) Error Parsing: {}={}: Malformed value '{}', a hex number without prefix (e.g. "
							  "0123ABCD) is expected",
					key, value, fields[next + 1]);
				return false;
			}
			out.push_back({*offset, *word});
		}
		return true;
	};
	// One bad pair drops the whole patch: it is local until the push below, so a pattern never
	// reaches the group without its full replacement list.
	if (!readPairs(*patterns, patch.pattern) || !readPairs(*replacements, patch.replacement))
		return;
	group.dynamic_patches.push_back(std::move(patch));
}
