// Settings files come from users and other programs: loading any bytes, reading them back and
// saving them again must not crash or read out of bounds.
#include "core/Config/INISettingsInterface.h"
#include "FuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
	// One pair of scratch files per process, removed at exit.
	struct ScratchFiles
	{
		std::string input;
		std::string output;

		ScratchFiles()
		{
			std::string pattern = kvex::fuzz::ScratchName("kvex-ini-fuzz-XXXXXX");
			const int fd = mkstemp(pattern.data());
			if (fd < 0)
				std::abort();
			close(fd);
			input = pattern;
			output = pattern + ".out";
		}

		~ScratchFiles()
		{
			unlink(input.c_str());
			unlink(output.c_str());
		}
	};

	std::string FirstSectionName(const std::uint8_t* data, std::size_t size)
	{
		const std::string text(reinterpret_cast<const char*>(data), size);
		const std::size_t open = text.find('[');
		const std::size_t close = (open == std::string::npos) ? open : text.find(']', open);
		if (close == std::string::npos)
			return std::string();
		return text.substr(open + 1, close - open - 1).c_str();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static ScratchFiles files;

	std::FILE* fp = std::fopen(files.input.c_str(), "wb");
	if (!fp)
		std::abort();
	if (size > 0)
		std::fwrite(data, 1, size, fp);
	std::fclose(fp);

	INISettingsInterface ini(files.input);
	if (!ini.LoadFromFile())
		return 0;

	const std::string section = FirstSectionName(data, size);
	ini.HasNoValues();
	for (const auto& [key, value] : ini.LookupKeyValueList(section.c_str()))
	{
		std::int32_t i;
		float f;
		bool b;
		std::string s;
		ini.LookupIntValue(section.c_str(), key.c_str(), &i);
		ini.LookupFloatValue(section.c_str(), key.c_str(), &f);
		ini.LookupBoolValue(section.c_str(), key.c_str(), &b);
		ini.LookupStringValue(section.c_str(), key.c_str(), &s);
		ini.LookupStringList(section.c_str(), key.c_str());
		ini.AddToStringList(section.c_str(), key.c_str(), value.c_str());
		ini.RemoveFromStringList(section.c_str(), key.c_str(), value.c_str());
	}
	ini.RemoveEmptySections();

	// Write what was read to another file and read that back.
	INISettingsInterface copy(files.output);
	copy.SetKeyValueList(section.c_str(), ini.LookupKeyValueList(section.c_str()));
	if (copy.Save(nullptr))
	{
		INISettingsInterface reread(files.output);
		reread.LoadFromFile();
		reread.LookupKeyValueList(section.c_str());
	}
	ini.Clear();
	return 0;
}
