/*
 * Writes a save state as a zip archive and reads one back, either into the machine or just for its
 * screenshot. A write adds the version entry, the non-empty state entries and an optional
 * screenshot; the file is produced when the archive is closed, so the entry buffer must live until
 * then. Zstandard entries are compressed here and enter through a callback source, while the other
 * methods are left to the zip library. A load first checks the version and the required entries,
 * and the machine is touched once those checks pass. An archive handle that is not closed
 * explicitly is discarded by its smart pointer.
 */
#include "core/VMManager/SaveStates/SaveStateArchive.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Config/TranslationCache.h"
#include "core/Config/VersionText.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/SaveStates/SaveStateArchiveSteps.h"
#include "core/VMManager/SaveStates/SaveStateZipEntry.h"

#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace
{
	// A zip compression method with its level; level 0 asks for the method's default.
	struct ZipMethod
	{
		std::int32_t method;
		std::uint32_t level;
	};

	// The method and level of the configured entries.
	ZipMethod MethodFor(const SaveStateCompression& compression)
	{
		// Indexed by the configured ratio: type 2 with ratio 2 gives Zstandard level 10, while
		// ratio 7 is outside the table and gives level 0.
		static constexpr std::array<std::uint32_t, 4> kDeflateLevels = {1, 5, 7, 9};
		static constexpr std::array<std::uint32_t, 4> kZstdLevels = {1, 3, 10, 22};
		// A ratio past the table asks for the method's default level.
		const bool known = compression.ratio < 4;
		switch (compression.type)
		{
			case 0:
				return {ZIP_CM_STORE, 0};
			case 1:
				return {ZIP_CM_DEFLATE, known ? kDeflateLevels[compression.ratio] : 0};
			case 2:
				return {SaveStateZstdMethod, known ? kZstdLevels[compression.ratio] : 0};
			default:
				// An unrecognised type leaves the choice of method to the zip library.
				return {ZIP_CM_DEFAULT, 0};
		}
	}

	std::string ZipErrorText(int code)
	{
		zip_error_t error;
		zip_error_init_with_code(&error, code);
		// The text belongs to the error object, so it is copied into the string before the object
		// is finished.
		std::string text = zip_error_strerror(&error);
		zip_error_fini(&error);
		return text;
	}

	// A Zstandard entry compressed here, handed to the zip library as already compressed data:
	// the stat names method 93 with both sizes and the CRC, so the library copies the bytes as
	// they are, and the attributes ask for version 6.3 to extract.
	struct ZstdSource
	{
		std::vector<std::uint8_t> compressed;
		// Size and CRC describe the uncompressed data, as the zip entry records them; the
		// compressed size comes from the vector.
		std::uint64_t size;
		std::uint32_t crc;
		// Read offset into the compressed bytes, rewound on each open.
		std::size_t position = 0;
		zip_error_t error;
	};

	// Answers the zip library's requests for one ZstdSource. The library may call it until the
	// FREE command, which deletes the object, so nothing may use the object after that.
	zip_int64_t ZstdSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
	{
		ZstdSource* source = static_cast<ZstdSource*>(userdata);
		switch (command)
		{
			case ZIP_SOURCE_OPEN:
				source->position = 0;
				return 0;
			case ZIP_SOURCE_READ:
			{
				// Returns as much as fits and 0 at the end, which the library takes as end of
				// data. With 10000 compressed bytes and requests of 8192, the reads give 8192,
				// 1808 and 0.
				const std::size_t n = std::min<std::size_t>(length, source->compressed.size() - source->position);
				std::memcpy(data, source->compressed.data() + source->position, n);
				source->position += n;
				return static_cast<zip_int64_t>(n);
			}
			case ZIP_SOURCE_CLOSE:
				return 0;
			case ZIP_SOURCE_STAT:
			{
				zip_stat_t* stat = static_cast<zip_stat_t*>(data);
				zip_stat_init(stat);
				stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
				stat->size = source->size;
				stat->comp_size = source->compressed.size();
				stat->comp_method = SaveStateZstdMethod;
				stat->crc = source->crc;
				return sizeof(zip_stat_t);
			}
			case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
			{
				zip_file_attributes_t* attributes = static_cast<zip_file_attributes_t*>(data);
				zip_file_attributes_init(attributes);
				attributes->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED;
				attributes->version_needed = 63;
				return sizeof(zip_file_attributes_t);
			}
			case ZIP_SOURCE_ERROR:
				return zip_error_to_data(&source->error, data, length);
			// Runs when the last reference to the zip source goes, whether through the archive or
			// through zip_source_free, and is the counterpart of the release in AddZstdEntry.
			case ZIP_SOURCE_FREE:
				zip_error_fini(&source->error);
				delete source;
				return 0;
			// The library asks this to learn which commands it may send; a command added to the
			// switch must be listed here too. The -1 ends the argument list.
			case ZIP_SOURCE_SUPPORTS:
				return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
					ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
			default:
				zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
				return -1;
		}
	}

	// Compresses the whole entry at once, so the input bytes are no longer needed when this
	// returns, unlike those of AddBufferEntry.
	bool AddZstdEntry(zip_t* archive, const char* name, const std::uint8_t* bytes, std::size_t size, std::uint32_t level)
	{
		auto source = std::make_unique<ZstdSource>();
		zip_error_init(&source->error);
		source->size = size;
		// The CRC covers the bytes before compression, since a reader checks it against what it
		// unpacks.
		source->crc = static_cast<std::uint32_t>(crc32_z(crc32(0, nullptr, 0), bytes, size));
		// The bound is the largest size the compressor can produce for this input, so it cannot
		// run out of room.
		source->compressed.resize(ZSTD_compressBound(size));
		ZSTD_CCtx* context = ZSTD_createCCtx();
		const std::size_t written = context ? ZSTD_compressCCtx(context, source->compressed.data(),
												  source->compressed.size(), bytes, size, static_cast<int>(level))
											: 0;
		ZSTD_freeCCtx(context);
		if (!context || ZSTD_isError(written))
			return false;
		// Shrinking to the real length matters: the callback reports the vector's size as the
		// compressed size and reads up to it.
		source->compressed.resize(written);

		// The unique_ptr still owns the object while the zip source is being created, so a null
		// result frees it on return.
		zip_source_t* zipSource = zip_source_function(archive, ZstdSourceCallback, source.get());
		if (!zipSource)
			return false;
		// The zip source owns it from here: freeing the source frees it.
		source.release();
		if (zip_file_add(archive, name, zipSource, ZIP_FL_ENC_UTF_8) < 0)
		{
			// Freeing the zip source sends the FREE command, which deletes the ZstdSource.
			zip_source_free(zipSource);
			return false;
		}
		return true;
	}

	// Adds an entry straight from a buffer that is read when the archive closes, so the bytes must
	// stay valid until then. With archiveFrees the buffer must come from malloc or calloc, and
	// this function takes it over even when it fails.
	bool AddBufferEntry(zip_t* archive, const char* name, const void* bytes, std::size_t size, bool archiveFrees,
		const ZipMethod& method)
	{
		zip_source_t* source = zip_source_buffer(archive, bytes, size, archiveFrees ? 1 : 0);
		if (!source)
		{
			// No source was created to take the buffer over, so it is freed here; once a source
			// exists, freeing the source does it.
			if (archiveFrees)
				std::free(const_cast<void*>(bytes));
			return false;
		}
		const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
		if (index < 0)
		{
			zip_source_free(source);
			return false;
		}
		// Records the method for the entry; the compression itself happens during zip_close.
		return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method.method, method.level) == 0;
	}

	// Builds the fixed-size entry that CheckArchive reads first: the version number, then the
	// version text.
	bool AddVersionEntry(zip_t* archive)
	{
		// Zeroed memory supplies the padding after the text and its terminating NUL. It comes from
		// calloc because the zip library releases it with free.
		std::uint8_t* bytes = static_cast<std::uint8_t*>(std::calloc(1, SaveStateVersionEntrySize));
		if (!bytes)
			return false;
		const std::uint32_t version = SaveStateVersion;
		std::memcpy(bytes, &version, sizeof(version));
		const char* text = VersionText[0] ? VersionText : "Unknown";
		// At most one byte less than the field is copied, so its last byte stays 0 however long
		// the version text is.
		std::strncpy(reinterpret_cast<char*>(bytes + sizeof(version)), text, SaveStateVersionTextSize - 1);
		return AddBufferEntry(archive, SaveStateVersionEntryName, bytes, SaveStateVersionEntrySize, true, {ZIP_CM_STORE, 0});
	}

	// Drops an archive without writing its pending changes, which is what every early return in
	// this code relies on.
	struct ArchiveCloser
	{
		void operator()(zip_t* archive) const
		{
			if (archive)
				zip_discard(archive);
		}
	};
	using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

	// Closes an archive opened for reading; a failed close is only logged.
	void CloseReadArchive(ArchivePtr& archive)
	{
		// A successful zip_close frees the handle, so the smart pointer has to let go first. A
		// failed close leaves the handle allocated, and it is discarded after its error has been
		// read.
		zip_t* raw = archive.release();
		if (zip_close(raw) != 0)
		{
			Logging::InfoErrorPrintf("Failed to close zip file: %d", zip_error_code_zip(zip_get_error(raw)));
			zip_discard(raw);
		}
	}

	// Returns null on failure with the library's error code in code; the callers look at the code
	// in that case alone.
	ArchivePtr OpenForReading(const std::string& path, int* code)
	{
		*code = 0;
		return ArchivePtr(zip_open(path.c_str(), ZIP_RDONLY, code));
	}
} // namespace

// Takes ownership of the entries and the screenshot, which therefore outlive the local archive on
// each return path. Returns true once the archive has been closed successfully.
bool SaveState_WriteZip(std::unique_ptr<SaveStateArchiveEntries> entries, std::unique_ptr<SaveStateScreenshot> screenshot,
	const std::string& path, const SaveStateCompression& compression, Error* error)
{
	int code = 0;
	// Truncation starts from an empty archive, so entries of an existing file at the path are not
	// carried over. The file is written at zip_close.
	ArchivePtr archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
	if (!archive)
	{
		// The pattern comes from a translation known at run time, so fmt::runtime is needed to
		// bypass the compile-time format check.
		Error::StoreText(error, fmt::format(fmt::runtime(Host::TranslatedView("SaveState",
												"Failed to open zip file '{}' for save state: {}.")),
									path, ZipErrorText(code)));
		return false;
	}

	const ZipMethod method = MethodFor(compression);
	// From here added carries the first failure forward: the loop stops and the screenshot is
	// skipped.
	bool added = AddVersionEntry(archive.get());
	for (const SaveStateArchiveEntry& entry : entries->entries)
	{
		if (!added)
			break;
		// An entry without data gets no zip entry, so a later load finds no index for that name.
		if (entry.length == 0)
			continue;
		const std::uint8_t* bytes = entries->buffer.data() + entry.offset;
		// The Zstandard path copies the data in compressed form; the buffer path borrows the bytes
		// from entries.
		if (method.method == SaveStateZstdMethod)
			added = AddZstdEntry(archive.get(), entry.filename.c_str(), bytes, entry.length, method.level);
		else
			added = AddBufferEntry(archive.get(), entry.filename.c_str(), bytes, entry.length, false, method);
	}
	if (added && screenshot)
		added = SaveState_WriteScreenshotEntry(archive.get(), *screenshot);
	// Returning here destroys the archive pointer, which discards the partly built archive.
	if (!added)
	{
		Error::StoreText(error,
			fmt::format(fmt::runtime(Host::TranslatedView("SaveState", "Failed to save state to zip file '{}'.")), path));
		return false;
	}

	// The archive reads the entries' bytes while it closes; they stay alive until then.
	zip_t* raw = archive.release();
	if (zip_close(raw) != 0)
	{
		// The message is taken from the handle, so it has to be formatted before the handle is
		// discarded.
		Error::StoreText(error, fmt::format(fmt::runtime(Host::TranslatedView("SaveState", "Failed to save state to zip file '{}': {}.")),
									path, zip_strerror(raw)));
		zip_discard(raw);
		return false;
	}
	return true;
}

namespace
{
	// Steps 2 to 5 of a load: the version and the presence of every required entry. Nothing of
	// the machine changes here.
	bool CheckArchive(zip_t* archive, std::array<std::int64_t, SaveStateEntryCount>* indices,
		std::int64_t* internalsIndex, Error* error)
	{
		// A short read of the number counts as a missing version, since nothing after it could be
		// interpreted.
		const std::int64_t versionIndex = SaveStateLocateEntry(archive, SaveStateVersionEntryName);
		SaveStateZipEntry versionFile;
		std::uint32_t version = 0;
		if (versionIndex < 0 || !versionFile.Open(archive, static_cast<zip_uint64_t>(versionIndex), nullptr) ||
			versionFile.Read(&version, sizeof(version)) != static_cast<std::int64_t>(sizeof(version)))
		{
			Error::StoreText(error, "Savestate file does not contain version indicator.");
			return false;
		}
		// This read continues where the version number ended. It comes before the comparison so
		// that the mismatch message can name the version that wrote the state; a short text field
		// becomes "Unknown".
		char text[SaveStateVersionTextSize + 1] = {};
		if (versionFile.Read(text, SaveStateVersionTextSize) != static_cast<std::int64_t>(SaveStateVersionTextSize))
			std::strcpy(text, "Unknown");
		// The stored text need not end in a NUL: it ends at 32 bytes.
		text[SaveStateVersionTextSize] = 0;

		// Any difference is refused, newer or older, and no entry is converted.
		if (version != SaveStateVersion)
		{
			const char* current = VersionText[0] ? VersionText : "Unknown";
			Error::StoreText(error,
				fmt::format(fmt::runtime(Host::TranslatedView("SaveState",
								"This save state was created with OLVIX version {0}. It is no longer compatible with your "
								"current OLVIX version {1}.\n\nIf you have any unsaved progress on this save state, you can "
								"download the compatible version ({0}) from olvix.net, load the save state, and save your "
								"progress to the memory card.")),
					text, current));
			return false;
		}

		// A missing internals entry does not end the check at once, so the log still reports on
		// the table's entries.
		bool complete = true;
		*internalsIndex = SaveStateLocateEntry(archive, SaveStateInternalsEntryName);
		if (*internalsIndex >= 0)
			Logging::VerboseColourPrintf(ConsoleColour::Green, " ... found '%s'", SaveStateInternalsEntryName);
		else
		{
			Logging::InfoColourPrintf(ConsoleColour::Red, " ... not found '%s'!", SaveStateInternalsEntryName);
			complete = false;
		}

		const auto table = SaveStateEntryTable();
		// The index array follows the table's order, and the loader pairs it with its entries by
		// position. A missing optional entry keeps its negative index, which makes the loader pass
		// null to FreezeIn.
		for (std::size_t i = 0; i < table.size(); i++)
		{
			(*indices)[i] = SaveStateLocateEntry(archive, table[i].filename);
			if ((*indices)[i] >= 0)
				Logging::VerboseColourPrintf(ConsoleColour::Green, " ... found '%s'", table[i].filename);
			else if (!table[i].required)
				Logging::VerboseColourPrintf(ConsoleColour::Red, " ... not found '%s'!", table[i].filename);
			else
			{
				Logging::InfoColourPrintf(ConsoleColour::Red, " ... not found '%s'!", table[i].filename);
				complete = false;
				// The indices after this one stay unset; that is harmless to the caller because it
				// does not use the array when the check fails.
				break;
			}
		}
		if (!complete)
		{
			Error::StoreText(error, "Some required components were not found or are incomplete.");
			return false;
		}
		return true;
	}
} // namespace

// Fails without touching the machine when the archive cannot be opened or does not pass
// CheckArchive. A failure after that point has overwritten machine state, and
// SaveState_LoadArchiveIntoMachine resets the VM before returning false.
bool SaveState_ReadZip(const std::string& path, Error* error)
{
	int code = 0;
	ArchivePtr archive = OpenForReading(path, &code);
	if (!archive)
	{
		const std::string text = ZipErrorText(code);
		Logging::InfoErrorPrintf("Failed to open zip file '%s' for save state load: %s", path.c_str(), text.c_str());
		if (code == ZIP_ER_NOENT)
			Error::StoreText(error, "Savestate file does not exist.");
		else
			Error::StoreText(error, fmt::format("Savestate zip error: {}", text));
		return false;
	}

	std::array<std::int64_t, SaveStateEntryCount> indices;
	std::int64_t internalsIndex = -1;
	// The && keeps this order: loading starts after a complete check, with the indices it filled.
	bool result = CheckArchive(archive.get(), &indices, &internalsIndex, error) &&
				  SaveState_LoadArchiveIntoMachine(archive.get(), internalsIndex, indices, error);
	// Closed on both outcomes; a failed close is logged and does not change the result.
	CloseReadArchive(archive);
	return result;
}

// Reads the screenshot without checking the state's version or its other entries, so the picture
// of a state that would be refused for loading can still be shown. The machine is not involved.
bool SaveState_ExtractScreenshot(const std::string& path, std::uint32_t* width, std::uint32_t* height,
	std::vector<std::uint32_t>* pixels)
{
	int code = 0;
	ArchivePtr archive = OpenForReading(path, &code);
	if (!archive)
	{
		Logging::InfoErrorPrintf("Failed to open zip file '%s' for save state screenshot: %s", path.c_str(),
			ZipErrorText(code).c_str());
		return false;
	}
	const bool result = SaveState_ReadScreenshotEntry(archive.get(), width, height, pixels);
	CloseReadArchive(archive);
	return result;
}
