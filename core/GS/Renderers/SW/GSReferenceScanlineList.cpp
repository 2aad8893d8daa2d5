#include "core/GS/Renderers/SW/GSReferenceScanlineList.h"

#include "common/Logging.h"
#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace
{
	struct ListState
	{
		ListState()
		{
			if (const char* variable = std::getenv("USE_C_DRAW_SCANLINE"))
				path = variable;
		}

		std::mutex mutex;
		std::optional<std::string> path;
		bool refused = false; // the path names something other than a regular file
		std::map<uint64_t, bool> entries;
	};

	ListState& State()
	{
		// Built once, thread-safely, on first use; the variable is read then and never again.
		static ListState s_state;
		return s_state;
	}

	// Reading a FIFO would block the GS thread and renaming over a folder would fail on every
	// new selector: such a path is refused once, with a log line.
	bool PathRefused(ListState& state)
	{
		if (state.refused)
			return true;
		struct stat st;
		if (stat(state.path->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
		{
			Logging::InfoWarningPrintf("USE_C_DRAW_SCANLINE names %s, which is not a regular file; the list is not used.",
				state.path->c_str());
			state.refused = true;
		}
		return state.refused;
	}

	void ReadList(ListState& state)
	{
		std::FILE* file = std::fopen(state.path->c_str(), "r");
		if (!file)
			return;

		char* line = nullptr;
		size_t capacity = 0;
		ssize_t length;
		while ((length = getline(&line, &capacity, file)) != -1)
		{
			while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
				line[--length] = '\0';

			unsigned long long key;
			char letter;
			if (std::sscanf(line, "%llx %c", &key, &letter) < 2)
			{
				Logging::InfoWarningPrintf("Failed to process line %s", line);
				continue;
			}
			if (letter != 'N' && letter != 'Y' && letter != 'n' && letter != 'y')
				Logging::InfoWarningPrintf("Failed to parse %s: Not y/n", line);
			state.entries[key] = letter == 'Y' || letter == 'y';
		}
		std::free(line);
		std::fclose(file);
	}

	// Through a temporary file and a rename, so that a failed write leaves the old list whole.
	void WriteList(const ListState& state)
	{
		const std::string temporary = *state.path + ".tmp";
		std::FILE* file = std::fopen(temporary.c_str(), "w");
		bool written = file != nullptr;
		for (const auto& [key, useReference] : state.entries)
		{
			if (!written)
				break;
			GSDrawScanlineSelector sel;
			sel.key = key;
			written = std::fprintf(file, "%016llX %c %s\n", static_cast<unsigned long long>(key), useReference ? 'Y' : 'N',
						  sel.ToString().c_str()) > 0;
		}
		if (file && std::fclose(file) != 0)
			written = false;
		if (written && std::rename(temporary.c_str(), state.path->c_str()) != 0)
			written = false;

		if (!written)
		{
			const int error = errno;
			Logging::InfoWarningPrintf("Failed to write C draw scanline usage config: %s", std::strerror(error));
			if (file)
				std::remove(temporary.c_str());
		}
	}
} // namespace

bool GSReferenceScanlineList::UsesReference(uint64_t selector)
{
	ListState& state = State();
	std::lock_guard lock(state.mutex);
	if (!state.path || PathRefused(state))
		return false;

	if (state.entries.empty())
		ReadList(state);

	if (auto it = state.entries.find(selector); it != state.entries.end())
		return it->second;

	state.entries.emplace(selector, false);
	WriteList(state);
	return false;
}

void GSReferenceScanlineList::SetPathForTest(const char* path)
{
	ListState& state = State();
	std::lock_guard lock(state.mutex);
	state.path = path ? std::optional<std::string>(path) : std::nullopt;
	state.refused = false;
	state.entries.clear();
}
