/*
 * Maps card directory entries to host files and keeps the streams, metadata records and YAML
 * indexes belonging to them. A CardEntryRef chain yields two paths: the cleaned host path, which
 * is opened, and the raw internal path, which keys the stream cache. FileAccesHelper looks in that
 * cache first, opens on a miss after checking that the host path lies below the card folder, and
 * remembers the last ref whose metadata it wrote, comparing refs by address. An index change loads
 * the whole tree, edits it and saves it again; index and metadata writes both end in
 * FolderCardReplaceFile.
 */
#include "core/SIO/Memcard/FolderCardHostFiles.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/YamlParse.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <unistd.h>
#include <vector>

namespace
{
	// An index holds a map of maps; anything nested deeper is no index (and a self-referencing
	// alias would never end).
	constexpr int kMaxIndexDepth = 16;

	bool IsReservedName(std::string_view name)
	{
		return name.starts_with(FolderCardFiles::ReservedPrefix);
	}

	// A copy of the tree with top-level keys stripped of trailing NULs; none when it nests too deep.
	std::optional<YAML::Node> CopyBounded(const YAML::Node& node, int depth)
	{
		// Depth is 0 at the top-level map, 1 at a file's record and 2 at its fields. A node at
		// depth 17 fails the whole copy, as each level passes the empty result up.
		if (depth > kMaxIndexDepth)
			return std::nullopt;
		if (node.IsMap())
		{
			// Building new nodes instead of sharing the parsed ones also separates aliases, so
			// editing one record later does not change another.
			YAML::Node out(YAML::NodeType::Map);
			for (auto it = node.begin(); it != node.end(); ++it)
			{
				std::optional<YAML::Node> key = CopyBounded(it->first, depth + 1);
				std::optional<YAML::Node> value = CopyBounded(it->second, depth + 1);
				if (!key || !value)
					return std::nullopt;
				// Top-level keys are file names, so "save\0\0" becomes "save" and can match a host
				// name. Nested keys are field names and stay as read.
				if (depth == 0 && key->IsScalar())
				{
					std::string text = key->Scalar();
					while (!text.empty() && text.back() == '\0')
						text.pop_back();
					key = YAML::Node(text);
				}
				// force_insert does not look for an equal key, so duplicate keys survive the copy
				// and Record settles on the first.
				out.force_insert(*key, *value);
			}
			return out;
		}
		if (node.IsSequence())
		{
			YAML::Node out(YAML::NodeType::Sequence);
			for (const YAML::Node& item : node)
			{
				std::optional<YAML::Node> value = CopyBounded(item, depth + 1);
				if (!value)
					return std::nullopt;
				out.push_back(*value);
			}
			return out;
		}
		if (node.IsScalar())
			return YAML::Node(node.Scalar());
		return YAML::Node(node.Type());
	}

	// The record under a top-level key (first match), as a handle into the tree.
	std::optional<YAML::Node> Record(YAML::Node& top, std::string_view key)
	{
		// Copying a yaml-cpp node shares its data, so assigning a field of the returned handle
		// edits the tree itself. WriteIndex depends on that.
		for (auto it = top.begin(); it != top.end(); ++it)
		{
			if (it->first.IsScalar() && it->first.Scalar() == key)
				return it->second;
		}
		return std::nullopt;
	}

	std::string EmitIndex(const YAML::Node& node)
	{
		YAML::Emitter out;
		out << node;
		std::string text = out.c_str();
		text.push_back('\n');
		return text;
	}
} // namespace

bool CleanCardFileName(std::span<const char, 32> field, std::string& host_name)
{
	// The field may lack a NUL, so the scan is bounded by the field size.
	host_name.assign(field.data(), strnlen(field.data(), field.size()));
	// A name filling its field has no NUL; the indexer would read back only 31 bytes of it, so it
	// needs a metadata record as much as a changed name does.
	bool changed = host_name.size() == field.size();
	for (char& c : host_name)
	{
		switch (c)
		{
			case '\\':
			case '%':
			case ':':
			case '|':
			case '"':
			case '<':
			case '>':
			case '/':
				c = '_';
				changed = true;
				break;
			default: break;
		}
	}
	// Only the tail is changed: "a.b" keeps its point, "save. ." becomes "save___". Names "." and
	// ".." turn into "_" and "__", so no dot segment gets into a host path.
	for (auto it = host_name.rbegin(); it != host_name.rend() && (*it == '.' || *it == ' '); ++it)
	{
		*it = '_';
		changed = true;
	}
	// Both tests need the cleaned text: ":olvix_index" has become "_olvix_index" by now and leaves
	// as "__olvix_index". The added character can make the result 33 bytes long.
	if (host_name.empty())
	{
		// It would name the folder holding it.
		host_name = "_";
		changed = true;
	}
	else if (IsReservedName(host_name))
	{
		// It would overwrite the card's own files.
		host_name.insert(host_name.begin(), '_');
		changed = true;
	}
	return changed;
}

bool FolderCardPathIsInside(std::string_view card_folder, std::string_view path)
{
	const std::string root = Path::ResolveDotSegments(card_folder);
	const std::string resolved = Path::ResolveDotSegments(path);
	// The prefix test alone would accept a sibling: with root "/cards/a", the path "/cards/ab/x"
	// starts with the root but has 'b' where the separator must be. The length test rejects the
	// root itself and keeps the index below in range.
	if (root.empty() || resolved.size() <= root.size() || !resolved.starts_with(root))
		return false;
	return root.back() == '/' || resolved[root.size()] == '/';
}

bool CardEntryRef::GetHostPath(std::string& path) const
{
	// The parent appends first, so names follow in order from the outermost folder. The caller
	// passes in the card folder as the starting path.
	bool changed = parent ? parent->GetHostPath(path) : false;
	// An entry with no kind bit set contributes no path component.
	if (entry->mode & CardMode::Kind)
	{
		std::string name;
		changed |= CleanCardFileName(entry->name, name);
		path = Path::JoinPath(path, name);
	}
	return changed;
}

void CardEntryRef::GetInternalPath(std::string& path) const
{
	// A file "data" in folder "SAVE" gives "SAVE/data", while the folder alone gives "SAVE/".
	if (parent)
		parent->GetInternalPath(path);
	path.append(entry->Name());
	if (entry->IsDirectory())
		path.push_back('/');
}

bool FolderCardReplaceFile(const std::string& path, const void* data, std::size_t size)
{
	// The same directory keeps the rename within one folder, and the reserved prefix makes folder
	// listings skip a leftover. For process 1234 the index goes through
	// "_olvix_tmp.1234._olvix_index".
	const std::string temp = Path::InSameDirectory(path, fmt::format("{}tmp.{}.{}", FolderCardFiles::ReservedPrefix,
															 static_cast<long>(getpid()), Path::FileNameOf(path)));
	if (!FileSystem::WriteWholeFile(temp, data, size))
	{
		FileSystem::RemoveFile(temp);
		return false;
	}
	Error error;
	if (!FileSystem::MovePath(temp, path, &error))
	{
		FileSystem::RemoveFile(temp);
		return false;
	}
	return true;
}

std::optional<YAML::Node> LoadIndexFile(const std::string& path)
{
	// A file that cannot be read ends here without a log line, since a folder need not have an
	// index. A parse or depth failure is logged below.
	const std::optional<std::string> text = FileSystem::ReadWholeFileText(path);
	if (!text.has_value())
		return std::nullopt;
	Error error;
	std::optional<YAML::Node> tree = ParseYAMLFromString(*text, path, &error);
	std::optional<YAML::Node> copy;
	if (tree.has_value())
	{
		copy = CopyBounded(*tree, 0);
		if (!copy)
			error.AssignText("the index nests too deep");
	}
	if (!copy.has_value())
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
			"[MemoryCard] Failed to parse folder memory card file '{}':", path);
		Logging::WriteView(LogLevel::Info, ConsoleColour::StrongRed, error.GetDescription());
		return std::nullopt;
	}
	return copy;
}

bool SaveIndexFile(const std::string& path, const YAML::Node& node)
{
	const std::string text = EmitIndex(node);
	return FolderCardReplaceFile(path, text.data(), text.size());
}

bool IndexHasKeys(const YAML::Node& node)
{
	// Rejects undefined and null nodes, scalars, sequences and empty maps, so callers may iterate
	// the tree as a map afterwards.
	return node.IsDefined() && node.IsMap() && node.size() > 0;
}

std::optional<std::int64_t> IndexTime(const YAML::Node& record, std::string_view key)
{
	const std::optional<YAML::Node> value = YamlRead::Child(record, key);
	if (!value.has_value())
		return std::nullopt;
	const std::optional<std::string> text = YamlRead::Text(*value);
	return text.has_value() ? YamlRead::ParseInteger(*text) : std::nullopt;
}

std::optional<std::uint32_t> IndexOrder(const YAML::Node& record)
{
	const std::optional<YAML::Node> value = YamlRead::Child(record, "order");
	return value.has_value() ? YamlRead::Integer<std::uint32_t>(*value) : std::nullopt;
}

void RecreateIndexFile(const std::string& folder)
{
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed,
		"[Memcard] Folder memory card index file is malformed, backing up and attempting to re-create.  This may not "
		"work for all games (ie. GTA), so backing up the current index file!. '{}'",
		folder);
	const std::string index = Path::JoinPath(folder, FolderCardFiles::Index);
	// The copy has to come before SaveIndexFile replaces the index below.
	FileSystem::CopyOneFile(index, Path::JoinPath(folder, FolderCardFiles::IndexBackup), true);

	const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
	YAML::Node tree(YAML::NodeType::Map);
	YAML::Node root(YAML::NodeType::Map);
	// Times are invented so that they rise in listing order. With two files, the folder is created
	// at now-1000, the files get now-999/now-998 and now-997/now-996, and the folder's
	// modification time becomes now-995, after both.
	root["timeCreated"] = now - 1000;
	std::vector<FoundFileInfo> files;
	FileSystem::FindMatchingFiles(folder, "*",
		FileSystem::FindFiles | FileSystem::FindHiddenFiles | FileSystem::FindRelativePaths | FileSystem::FindKeepArray,
		&files);
	std::int64_t k = 0;
	std::vector<std::pair<std::string, YAML::Node>> records;
	for (const FoundFileInfo& file : files)
	{
		if (IsReservedName(file.FileName))
			continue;
		k++;
		YAML::Node record(YAML::NodeType::Map);
		record["order"] = k;
		record["timeCreated"] = now - 999 + 2 * (k - 1);
		record["timeModified"] = now - 998 + 2 * (k - 1);
		records.emplace_back(file.FileName, record);
	}
	root["timeModified"] = now - 999 + 2 * k;
	tree.force_insert(std::string(FolderCardFiles::RootKey), root);
	for (auto& [name, record] : records)
		tree.force_insert(name, record);
	SaveIndexFile(index, tree);
}

void RemoveFromIndex(const std::string& folder, std::string_view cleaned_name)
{
	const std::string index = Path::JoinPath(folder, FolderCardFiles::Index);
	std::optional<YAML::Node> tree = LoadIndexFile(index);
	// Without a matching record the index on disk is not rewritten.
	if (!tree.has_value() || !IndexHasKeys(*tree) || !Record(*tree, cleaned_name).has_value())
		return;
	tree->remove(std::string(cleaned_name));
	SaveIndexFile(index, *tree);
}

FileAccesHelper::~FileAccesHelper() = default;

std::FILE* FileAccesHelper::ReOpen(const std::string& card_folder, const CardEntryRef* ref, bool write_metadata)
{
	std::string internal;
	ref->GetInternalPath(internal);
	const auto it = m_files.find(internal);
	if (it == m_files.end())
		return Open(card_folder, ref, write_metadata);
	if (write_metadata)
	{
		// Consecutive writes through one ref save the metadata once. An access without metadata
		// resets the memory below, so the next write saves it again.
		if (ref != m_lastMetadataRef)
			WriteMetadata(card_folder, ref);
		m_lastMetadataRef = ref;
	}
	else
	{
		m_lastMetadataRef = nullptr;
	}
	// The path can be reached through a different ref than last time; CloseMatching compares
	// against the latest one.
	it->second.ref = ref;
	return it->second.stream.get();
}

std::FILE* FileAccesHelper::Open(const std::string& card_folder, const CardEntryRef* ref, bool write_metadata)
{
	std::string host_path = card_folder;
	ref->GetHostPath(host_path);
	std::string internal;
	ref->GetInternalPath(internal);

	OpenFile file;
	file.ref = ref;
	file.hostPath = host_path;
	if (!FolderCardPathIsInside(card_folder, host_path))
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
			"FolderMcd: Refusing card file outside the card folder: '{}'", host_path);
	}
	else
	{
		// "r+b" needs an existing file, and "wb" would truncate one, so "wb" is used just for a
		// missing file. Its stream closes at the end of this block, before the file is opened for
		// update.
		if (!FileSystem::IsFile(host_path))
		{
			const std::string_view dir = Path::DirectoryOf(host_path);
			if (!FileSystem::IsDirectory(dir))
				FileSystem::MakeDirectoryTree(dir, true);
			FileSystem::OwnedStdioFile created = FileSystem::OpenOwnedStdioFile(host_path, "wb");
		}
		file.stream = FileSystem::OpenOwnedStdioFile(host_path, "r+b");
		if (!file.stream)
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "FolderMcd: Could not open card file: '{}'", host_path);
	}
	std::FILE* stream = file.stream.get();
	// Stored even when the stream is empty: ReOpen then finds the entry and returns null without
	// trying again. An earlier entry under the same key is replaced.
	m_files.insert_or_assign(std::move(internal), std::move(file));
	if (write_metadata && stream)
		WriteMetadata(card_folder, ref);
	return stream;
}

bool FileAccesHelper::WriteMetadata(const std::string& card_folder, const CardEntryRef* ref)
{
	std::string host_path = card_folder;
	const bool cleaned = ref->GetHostPath(host_path);
	// For "SAVE/data" the record is "SAVE/_olvix_meta/data", the place where AddFile looks for it.
	const std::string meta_path = Path::InsertDirectoryBeforeFileName(host_path, FolderCardFiles::FileMetadataFolder);
	const std::string meta_folder(Path::DirectoryOf(meta_path));
	if (!FolderCardPathIsInside(card_folder, meta_path))
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
			"FolderMcd: Refusing metadata record outside the card folder: '{}'", meta_path);
		return false;
	}
	const CardDirEntry* entry = ref->entry;
	// The host file can carry neither a raw name, nor a mode, nor attributes, so a deviation in
	// one of them needs a record. A cleaned parent folder name counts as well, because GetHostPath
	// reports changes along the whole chain.
	if (cleaned || entry->mode != CardMode::DefaultFile || entry->attributes != 0)
	{
		if (!FileSystem::IsDirectory(meta_folder))
			FileSystem::MakeDirectoryTree(meta_folder, false);
		if (!FolderCardReplaceFile(meta_path, entry, sizeof(*entry)))
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
				"FolderMcd: Could not write the metadata record: '{}'", meta_path);
			return false;
		}
	}
	else if (FileSystem::IsDirectory(meta_folder))
	{
		// The entry is back to defaults, and a stale record would override them at the next
		// indexing. The metadata folder goes too once it is empty.
		FileSystem::RemoveFile(meta_path);
		if (FileSystem::IsEmptyDirectory(meta_folder))
			FileSystem::RemoveEmptyDirectory(meta_folder);
	}
	return true;
}

bool FileAccesHelper::WriteIndex(const std::string& card_folder, const CardDirEntry* entry, const CardEntryRef* parent)
{
	std::string folder = card_folder;
	if (parent)
	{
		parent->GetHostPath(folder);
	}
	else
	{
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange,
			"(FileAccesHelper::WriteIndex()) '{}' has null parent", Path::JoinPath(card_folder, entry->Name()));
	}
	std::string key;
	// Index keys are cleaned names, because indexing looks records up by host file name.
	CleanCardFileName(entry->name, key);
	const std::string index_path = Path::JoinPath(folder, FolderCardFiles::Index);
	if (!FolderCardPathIsInside(card_folder, index_path))
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
			"FolderMcd: Refusing index outside the card folder: '{}'", index_path);
		return false;
	}
	std::optional<YAML::Node> tree = LoadIndexFile(index_path);
	// A folder without a usable index is left without one, and that counts as success.
	if (!tree.has_value() || !IndexHasKeys(*tree))
		return true;

	std::optional<YAML::Node> record = Record(*tree, key);
	if (!record.has_value() || !record->IsMap())
	{
		// A new file goes after the highest order present: with orders 1 and 4 it gets 5. The root
		// record has no order and counts as 0, so the first file gets 1.
		std::uint64_t largest = 0;
		for (auto it = tree->begin(); it != tree->end(); ++it)
		{
			if (it->second.IsMap())
				largest = std::max<std::uint64_t>(largest, IndexOrder(it->second).value_or(0));
		}
		YAML::Node fresh(YAML::NodeType::Map);
		fresh["order"] = largest + 1;
		if (record.has_value())
			tree->remove(key);
		tree->force_insert(key, fresh);
		// Fetched again from the tree so that the times assigned below land in the inserted
		// record.
		record = Record(*tree, key);
	}
	(*record)["timeCreated"] = entry->created.ToTime();
	(*record)["timeModified"] = entry->modified.ToTime();
	if (!SaveIndexFile(index_path, *tree))
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "FolderMcd: Could not write the index: '{}'", index_path);
		return false;
	}
	return true;
}

void FileAccesHelper::CloseMatching(std::string_view host_path_prefix)
{
	for (auto it = m_files.begin(); it != m_files.end();)
	{
		if (std::string_view(it->second.hostPath).starts_with(host_path_prefix))
		{
			// The remembered ref is dropped with its stream, so the next write through that ref
			// saves metadata again.
			if (m_lastMetadataRef == it->second.ref)
				m_lastMetadataRef = nullptr;
			it = m_files.erase(it);
		}
		else
		{
			++it;
		}
	}
}

void FileAccesHelper::CloseAll()
{
	m_files.clear();
	m_lastMetadataRef = nullptr;
}

void FileAccesHelper::FlushAll()
{
	for (auto& [path, file] : m_files)
	{
		// Entries whose open failed hold no stream.
		if (file.stream)
			std::fflush(file.stream.get());
	}
}
