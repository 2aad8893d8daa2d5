#include "core/Config/INISettingsInterface.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/SmallString.h"
#include "common/TextUtil.h"

// Debian's header keeps the template bodies behind SI_IMPLEMENTATION; this is the only file
// that includes it.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

// UTF-8 text, several values per key, no multi-line values, " = " between key and value.
class INIDocument : public CSimpleIniA
{
public:
	INIDocument()
		: CSimpleIniA(true, true, false)
	{
		SetSpaces(true);
	}
};

namespace
{
	// Serialises every load and save of every INI store, so that two stores over the same file
	// never interleave a read with a replace.
	std::mutex IniFileLock;

	struct StdioFileCloser
	{
		void operator()(std::FILE* fp) const { std::fclose(fp); }
	};
	using OwnedFile = std::unique_ptr<std::FILE, StdioFileCloser>;

	template <typename T, typename Parser>
	bool LookupParsed(const char* text, T* value, Parser parse)
	{
		if (!text)
			return false;
		const auto parsed = parse(text);
		if (!parsed)
			return false;
		*value = *parsed;
		return true;
	}

	// The file is line-based: a line break inside a value would end it and start a line of its
	// own, which could open another section or set another key on the next load. Such text is
	// refused (with a warning, the old value kept) rather than escaped, so that every value the
	// store accepts is written exactly as given and other readers of the file see plain text.
	bool IsStorableValue(const char* value)
	{
		return std::string_view(value).find_first_of("\r\n") == std::string_view::npos;
	}

	// Section names and keys may hold nothing that the file's syntax gives a meaning to.
	bool IsStorableName(const char* name)
	{
		return std::string_view(name).find_first_of("[]=\r\n") == std::string_view::npos;
	}

	// Names are printed between quotes with control characters shown as escapes,
	// so that the warning itself stays on one line.
	std::string Quoted(std::string_view text)
	{
		std::string out = "'";
		for (const char c : text)
		{
			if (c == '\r')
				out += "\\r";
			else if (c == '\n')
				out += "\\n";
			else
				out += c;
		}
		return out + "'";
	}

	bool CheckNames(const char* section, const char* key)
	{
		if (IsStorableName(section) && (!key || IsStorableName(key)))
			return true;
		Logging::InfoWarningPrintf("INI: refused the section %s, key %s: names may not hold '[', ']', '=' or a line "
								   "break.",
			Quoted(section).c_str(), key ? Quoted(key).c_str() : "(none)");
		return false;
	}

	bool CheckValue(const char* section, const char* key, const char* value)
	{
		if (IsStorableValue(value))
			return true;
		Logging::InfoWarningPrintf("INI: refused a value with a line break for section %s, key %s; the old value "
								   "stays.",
			Quoted(section).c_str(), Quoted(key).c_str());
		return false;
	}

} // namespace

INISettingsInterface::INISettingsInterface(std::string filename)
	: m_filename(std::move(filename))
	, m_document(std::make_unique<INIDocument>())
{
}

INISettingsInterface::~INISettingsInterface()
{
	// A failure is logged by Save; there is no one left to report it to.
	if (m_dirty)
		Save(nullptr);
}

bool INISettingsInterface::LoadFromFile()
{
	if (m_filename.empty())
		return false;

	std::unique_lock lock(IniFileLock);
	const OwnedFile fp(std::fopen(m_filename.c_str(), "rb"));
	if (!fp)
		return false;
	// A folder opens for reading too, and its "size" would be taken as the text's length.
	struct stat st;
	if (fstat(fileno(fp.get()), &st) != 0 || !S_ISREG(st.st_mode))
	{
		Logging::InfoErrorPrintf("'%s' is not a settings file.", m_filename.c_str());
		return false;
	}
	return m_document->LoadFile(fp.get()) == SI_OK;
}

bool INISettingsInterface::Save(Error* error)
{
	if (m_filename.empty())
	{
		Error::StoreText(error, "Filename is not set.");
		return false;
	}

	std::unique_lock lock(IniFileLock);

	// mkstemp creates the file under a name nobody else can have claimed first.
	std::string temp_name = m_filename + ".XXXXXXX";
	const int fd = mkstemp(temp_name.data());
	if (fd >= 0)
	{
		// mkstemp makes the file private; a replaced file keeps the permissions it had.
		struct stat st;
		if (stat(m_filename.c_str(), &st) == 0)
			fchmod(fd, st.st_mode & 07777);

		OwnedFile fp(fdopen(fd, "wb"));
		if (!fp)
		{
			Error::StoreErrnoWithPrefix(error, "fdopen() failed: ", errno);
			close(fd);
			unlink(temp_name.c_str());
		}
		else
		{
			const SI_Error rc = m_document->SaveFile(fp.get(), false);
			// The library does not check its own writes: a full disk shows only in the stream's
			// error state or when the buffer is flushed.
			const bool write_failed = (std::fflush(fp.get()) != 0 || std::ferror(fp.get()));
			const int write_errno = errno;
			const bool close_failed = (std::fclose(fp.release()) != 0);
			const int close_errno = errno;
			if (rc < 0 || write_failed || close_failed)
			{
				if (rc < 0)
					Error::StoreText(error, fmt::format("INI SaveFile() failed: {}", static_cast<int>(rc)));
				else
					Error::StoreErrnoWithPrefix(error, "INI SaveFile() failed: ", write_failed ? write_errno : close_errno);
				unlink(temp_name.c_str());
			}
			else if (std::rename(temp_name.c_str(), m_filename.c_str()) != 0)
			{
				Error::StoreErrnoWithPrefix(error, "rename() failed: ", errno);
				Logging::InfoErrorPrintf("Failed to rename '%s' to '%s'", temp_name.c_str(), m_filename.c_str());
				unlink(temp_name.c_str());
				return false;
			}
			else
			{
				m_dirty = false;
				return true;
			}
		}
	}
	else
	{
		Error::StoreErrnoWithPrefix(error, "mkstemp() failed: ", errno);
	}

	Logging::InfoWarningPrintf("Failed to save settings to '%s'.", m_filename.c_str());
	return false;
}

void INISettingsInterface::Clear()
{
	m_document->Reset();
}

bool INISettingsInterface::HasNoValues() const
{
	CSimpleIniA::TNamesDepend sections;
	m_document->GetAllSections(sections);
	return std::none_of(sections.begin(), sections.end(),
		[this](const CSimpleIniA::Entry& section) { return m_document->GetSectionSize(section.pItem) > 0; });
}

const char* INISettingsInterface::FindFirstValue(const char* section, const char* key) const
{
	return m_document->GetValue(section, key, nullptr);
}

bool INISettingsInterface::LookupIntValue(const char* section, const char* key, std::int32_t* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseInt32);
}

bool INISettingsInterface::LookupUIntValue(const char* section, const char* key, std::uint32_t* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseUInt32);
}

bool INISettingsInterface::LookupFloatValue(const char* section, const char* key, float* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseFloat);
}

bool INISettingsInterface::LookupDoubleValue(const char* section, const char* key, double* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseDouble);
}

bool INISettingsInterface::LookupBoolValue(const char* section, const char* key, bool* value) const
{
	return LookupParsed(FindFirstValue(section, key), value, TextUtil::ParseBoolText);
}

bool INISettingsInterface::LookupSmallStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	const char* text = FindFirstValue(section, key);
	if (!text)
		return false;
	value->set_cstr(text);
	return true;
}

bool INISettingsInterface::LookupStringValue(const char* section, const char* key, std::string* value) const
{
	const char* text = FindFirstValue(section, key);
	if (!text)
		return false;
	value->assign(text);
	return true;
}

void INISettingsInterface::ReplaceValue(const char* section, const char* key, const char* value)
{
	if (!CheckNames(section, key) || !CheckValue(section, key, value))
		return;
	// Forced replacement drops every value of the key and keeps the first one's place.
	m_dirty = true;
	m_document->SetValue(section, key, value, nullptr, true);
}

void INISettingsInterface::SetIntValue(const char* section, const char* key, std::int32_t value)
{
	ReplaceValue(section, key, fmt::format("{}", value).c_str());
}

void INISettingsInterface::SetUIntValue(const char* section, const char* key, std::uint32_t value)
{
	ReplaceValue(section, key, fmt::format("{}", value).c_str());
}

void INISettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
	ReplaceValue(section, key, TextUtil::FloatText(value).c_str());
}

void INISettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
	ReplaceValue(section, key, TextUtil::FloatText(value).c_str());
}

void INISettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
	ReplaceValue(section, key, value ? "true" : "false");
}

void INISettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
	ReplaceValue(section, key, value);
}

std::vector<std::string> INISettingsInterface::LookupStringList(const char* section, const char* key) const
{
	CSimpleIniA::TNamesDepend values;
	m_document->GetAllValues(section, key, values);
	std::vector<std::string> result;
	result.reserve(values.size());
	for (const CSimpleIniA::Entry& value : values)
		result.emplace_back(value.pItem);
	return result;
}

void INISettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
	// All or nothing: a list that lost one item would still be a changed list.
	if (!CheckNames(section, key))
		return;
	for (const std::string& item : items)
	{
		if (!CheckValue(section, key, item.c_str()))
			return;
	}
	m_dirty = true;
	m_document->Delete(section, key, false);
	for (const std::string& item : items)
		m_document->SetValue(section, key, item.c_str());
}

bool INISettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
	m_dirty = true;
	// Every value equal to the item without regard to case goes, as stored files and their
	// callers expect of this store (the in-memory store compares exactly). A section left empty
	// goes with them. Without a key or an item the document would drop the whole section or key.
	if (!key || !item)
		return false;
	return m_document->DeleteValue(section, key, item, true);
}

bool INISettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
	if (!CheckNames(section, key) || !CheckValue(section, key, item))
		return false;
	CSimpleIniA::TNamesDepend values;
	m_document->GetAllValues(section, key, values);
	const bool present = std::any_of(values.begin(), values.end(),
		[item](const CSimpleIniA::Entry& value) { return std::strcmp(value.pItem, item) == 0; });
	if (present)
		return false;

	m_dirty = true;
	m_document->SetValue(section, key, item);
	return true;
}

SettingsInterface::KeyValueList INISettingsInterface::LookupKeyValueList(const char* section) const
{
	CSimpleIniA::TNamesDepend keys;
	if (!m_document->GetAllKeys(section, keys))
		return {};

	// The document groups values by key; its load order restores the file's order.
	std::vector<std::tuple<int, const char*, const char*>> entries;
	CSimpleIniA::TNamesDepend values;
	for (const CSimpleIniA::Entry& key : keys)
	{
		if (!m_document->GetAllValues(section, key.pItem, values))
		{
			Logging::InfoErrorPrintf("Got no values for a key returned from GetAllKeys!");
			continue;
		}
		for (const CSimpleIniA::Entry& value : values)
			entries.emplace_back(value.nOrder, key.pItem, value.pItem);
	}
	std::stable_sort(entries.begin(), entries.end(),
		[](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });

	KeyValueList result;
	result.reserve(entries.size());
	for (const auto& [order, key, value] : entries)
		result.emplace_back(key, value);
	return result;
}

void INISettingsInterface::SetKeyValueList(const char* section, const KeyValueList& items)
{
	if (!CheckNames(section, nullptr))
		return;
	for (const auto& [key, value] : items)
	{
		if (!CheckNames(section, key.c_str()) || !CheckValue(section, key.c_str(), value.c_str()))
			return;
	}
	m_document->Delete(section, nullptr);
	for (const auto& [key, value] : items)
		m_document->SetValue(section, key.c_str(), value.c_str());
}

bool INISettingsInterface::HasValue(const char* section, const char* key) const
{
	return FindFirstValue(section, key) != nullptr;
}

void INISettingsInterface::DeleteValue(const char* section, const char* key)
{
	m_dirty = true;
	m_document->Delete(section, key, false);
}

void INISettingsInterface::ClearSection(const char* section)
{
	m_dirty = true;
	m_document->Delete(section, nullptr);
	// Only adding it again is refused: a loaded file may hold a name that may not be written.
	if (CheckNames(section, nullptr))
		m_document->SetValue(section, nullptr, nullptr);
}

void INISettingsInterface::RemoveSection(const char* section)
{
	if (!m_document->GetSection(section))
		return;
	m_dirty = true;
	m_document->Delete(section, nullptr);
}

void INISettingsInterface::RemoveEmptySections()
{
	CSimpleIniA::TNamesDepend sections;
	m_document->GetAllSections(sections);
	// Copies: deleting a section frees the document's own copy of its name.
	std::vector<std::string> empty;
	for (const CSimpleIniA::Entry& section : sections)
	{
		if (m_document->GetSectionSize(section.pItem) == 0)
			empty.emplace_back(section.pItem);
	}
	for (const std::string& name : empty)
	{
		m_dirty = true;
		m_document->Delete(name.c_str(), nullptr);
	}
}
