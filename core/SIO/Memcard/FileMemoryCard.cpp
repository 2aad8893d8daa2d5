/*
 * Serves the memory-card slots from files on the host, acting like flash for PS2 cards. Opening
 * creates and locks each configured card and loads a 64-bit checksum stored inside a PS2 card;
 * writes fold their data into that checksum, and closing puts it back. Raw images are expanded
 * into a work copy on opening and shrunk back on closing, so the access methods need not know
 * about them. Close must run before cards are opened again or the object is destroyed, because
 * nothing else stores the checksum or the raw image. Reads, writes and erases on an empty slot
 * succeed without touching storage.
 */
#include "core/SIO/Memcard/FileMemoryCard.h"

#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard/PageEcc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>

FileMemoryCardSet g_FileMemoryCards;

namespace
{
	constexpr const char* kContext = "MemoryCard";
	constexpr const char* kCardIcon = "\u2364";
	constexpr const char* kReadFailedTitle = "Memory Card Read Failed";
	constexpr double kSaveNoticeSpacing = 5.0;
	constexpr float kSaveNoticeSeconds = 5.0f;
	constexpr std::uint32_t kNewCardBlocks = 1024;
	constexpr std::uint32_t kNewCardMB = 8;
	constexpr std::int64_t kPS1ChecksumChunk = 33792;
	constexpr std::string_view kPS2FormatMark = "Sony PS2 Memory Card Format";
	constexpr std::string_view kPS1FormatMark = "MC";

	std::mutex s_clockMutex;
	FileMemoryCardSet::NoticeClock s_clock;
	// Shared by all file slots; negative means no notice yet.
	double s_lastCardSaveNotice = -1.0;

	double NowSeconds()
	{
		// The clock runs while the mutex is held, so a replacement clock must not call
		// SetNoticeClock.
		std::lock_guard lock(s_clockMutex);
		if (s_clock)
			return s_clock();
		return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
	}

	std::string_view Tr(std::string_view text)
	{
		return Host::TranslatedView(kContext, text);
	}

	std::uint64_t LoadLE64(const std::uint8_t* p)
	{
		// Assembling the value byte by byte gives the same result on any host byte order; bytes 01
		// 02 and six zeros load as 0x0201.
		std::uint64_t v = 0;
		for (int i = 7; i >= 0; i--)
			v = (v << 8) | p[i];
		return v;
	}

	// The part of an access of length bytes at offset that lies inside a card of size bytes.
	std::size_t InsideLength(std::int64_t size, std::uint32_t offset, int length)
	{
		if (length <= 0 || size <= 0 || static_cast<std::int64_t>(offset) >= size)
			return 0;
		// On a card of 8650752 bytes, 100 bytes at offset 8650700 leave 52 inside. The test above
		// has ruled out an offset at or past the end, so the difference is positive.
		return static_cast<std::size_t>(std::min<std::int64_t>(length, size - offset));
	}

	bool WriteFill(std::FILE* fp, std::size_t block, std::uint32_t count)
	{
		const std::vector<std::uint8_t> ff(block, 0xFF);
		for (std::uint32_t i = 0; i < count; i++)
			if (std::fwrite(ff.data(), 1, block, fp) != block)
				return false;
		// Flushing here makes a full disk show up as a failure now instead of at the later close.
		return std::fflush(fp) == 0;
	}

	// Builds the work copy (528-byte pages, spare = page ECC and four 0xFF) from a raw image.
	bool ConvertRawToWorkCopy(std::FILE* raw, const std::string& work_path)
	{
		if (FileSystem::SeekLarge(raw, 0, SEEK_SET) != 0)
			return false;
		const std::int64_t raw_size = FileSystem::StreamLength(raw);
		if (raw_size < 0)
			return false;
		FileSystem::OwnedStdioFile work = FileSystem::OpenOwnedStdioFile(work_path, "wb");
		if (!work)
			return false;
		// An 8 MiB image gives 16384 pages and a work copy of 8650752 bytes; a trailing part
		// shorter than a page is not carried over.
		const std::int64_t pages = raw_size / MemcardPageDataSize;
		std::array<std::uint8_t, MemcardPageDataSize> page;
		for (std::int64_t i = 0; i < pages; i++)
		{
			if (std::fread(page.data(), 1, page.size(), raw) != page.size())
				return false;
			const std::array<std::uint8_t, 16> spare = MemcardPageEcc(page);
			if (std::fwrite(page.data(), 1, page.size(), work.get()) != page.size() ||
				std::fwrite(spare.data(), 1, spare.size(), work.get()) != spare.size())
				return false;
		}
		return std::fflush(work.get()) == 0;
	}

	// Writes the work copy back as 512-byte pages: into a file beside the raw image that then
	// replaces it, so a failure midway keeps the old raw image and the work copy.
	bool ConvertWorkCopyToRaw(const std::string& work_path, const std::string& raw_path)
	{
		FileSystem::OwnedStdioFile work = FileSystem::OpenOwnedStdioFile(work_path, "rb");
		if (!work)
			return false;
		const std::int64_t work_size = FileSystem::StreamLength(work.get());
		if (work_size < 0)
			return false;
		const std::string temp_path = raw_path + ".tmp";
		FileSystem::OwnedStdioFile temp = FileSystem::OpenOwnedStdioFile(temp_path, "wb");
		if (!temp)
			return false;
		std::array<std::uint8_t, MemcardPageSize> page;
		bool ok = true;
		for (std::int64_t i = 0; ok && i < work_size / MemcardPageSize; i++)
		{
			// Only the 512 data bytes go back. The spare bytes are dropped and computed afresh at
			// the next open.
			ok = std::fread(page.data(), 1, page.size(), work.get()) == page.size() &&
				 std::fwrite(page.data(), 1, MemcardPageDataSize, temp.get()) == MemcardPageDataSize;
		}
		// The data must reach the disk before the rename, or a crash could leave the card's name
		// on an incomplete file.
		ok = ok && std::fflush(temp.get()) == 0 && fsync(fileno(temp.get())) == 0;
		temp.reset();
		if (!ok || !FileSystem::MovePath(temp_path, raw_path))
		{
			FileSystem::RemoveFile(temp_path);
			return false;
		}
		return true;
	}

	void ReportUnableToAccess(const std::string& path)
	{
		// The translated text must keep its single {}: a runtime format string is parsed only
		// here, and a malformed one throws.
		Host::ReportErrorAsync(Tr(kReadFailedTitle),
			fmt::format(fmt::runtime(Tr("Unable to access memory card:\n\n{}\n\nAnother instance of OLVIX may be using this "
										"memory card or the memory card is stored in a write-protected folder.\nClose any "
										"other instances of OLVIX, or restart your computer.\n")),
				path));
	}

	// Creates a missing card, or fills an empty one, with erased flash. A path that exists but
	// cannot be examined is left alone (the open then reports it).
	void CreateIfMissing(const std::string& path)
	{
		struct stat st;
		const bool exists = stat(FileSystem::PlatformPath(path).c_str(), &st) == 0;
		// errno still belongs to stat here; a call put in between could overwrite it.
		if (!exists && errno != ENOENT)
			return;
		if (exists && st.st_size > 0)
			return;
		Logging::InfoPrintf("(FileMcd) Creating new %uMB memory card: %s", kNewCardMB, path.c_str());
		// Exclusive creation: never truncate a card that appeared meanwhile.
		FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(path, exists ? "r+b" : "wbx");
		// A failure is reported but does not stop OpenSlot, which then tries to open whatever is
		// at the path.
		if (!fp || !WriteFill(fp.get(), MemcardEraseBlockSize, kNewCardBlocks))
		{
			Host::ReportErrorAsync(Tr("Memory Card Creation Failed"),
				fmt::format(fmt::runtime(Tr("Could not create the memory card:\n{}")), path));
		}
	}
} // namespace

MemcardFileKind MemcardFileKindFromSize(std::int64_t size)
{
	// Each PS2 capacity has two sizes, with 512-byte and with 528-byte pages: 0x800000 * 528 / 512
	// = 0x840000.
	switch (size)
	{
		case 0x800000: case 0x840000: return MemcardFileKind::PS2_8MB;
		case 0x1000000: case 0x1080000: return MemcardFileKind::PS2_16MB;
		case 0x2000000: case 0x2100000: return MemcardFileKind::PS2_32MB;
		case 0x4000000: case 0x4200000: return MemcardFileKind::PS2_64MB;
		case MemcardPS1Size: return MemcardFileKind::PS1;
		default: return MemcardFileKind::Unknown;
	}
}

bool MemcardFileIsFormatted(std::FILE* fp)
{
	const std::int64_t pos = FileSystem::TellLarge(fp);
	if (FileSystem::SeekLarge(fp, 0, SEEK_SET) != 0)
	{
		FileSystem::SeekLarge(fp, pos, SEEK_SET);
		return false;
	}
	char head[kPS2FormatMark.size()];
	const bool read = std::fread(head, 1, sizeof(head), fp) == sizeof(head);
	FileSystem::SeekLarge(fp, pos, SEEK_SET);
	if (!read)
		return false;
	const std::string_view text(head, sizeof(head));
	return text == kPS2FormatMark || text.substr(0, 2) == kPS1FormatMark;
}

bool MemcardIsRawImagePath(std::string_view path)
{
	return path.size() >= 4 && (path.ends_with(".bin") || path.ends_with(".mc2"));
}

FileMemoryCardSet::FileMemoryCardSet()
{
	m_fileSizes.fill(-1);
}

FileMemoryCardSet::~FileMemoryCardSet() = default;

void FileMemoryCardSet::SetNoticeClock(NoticeClock clock)
{
	std::lock_guard lock(s_clockMutex);
	s_clock = std::move(clock);
	// Times from two clocks cannot be compared, so the next save counts as the first.
	s_lastCardSaveNotice = -1.0;
}

void FileMemoryCardSet::Open()
{
	for (std::uint32_t slot = 0; slot < 8; slot++)
	{
		// CloseSlot needs this name to write a raw image back, so clearing it while the card is
		// open would lose that step.
		m_fileNames[slot].clear();
		const auto& options = CurrentConfig.Mcd[slot];
		if (options.Type != static_cast<std::int32_t>(MemcardSlotType::File))
			continue;
		// Slots 2-4 are served only with a multitap on the first port, 5-7 only with one on the
		// second.
		if (slot >= 2 && slot <= 4 && !CurrentConfig.Pad.MultitapPort1)
			continue;
		if (slot >= 5 && !CurrentConfig.Pad.MultitapPort2)
			continue;
		const std::string path = options.Filename.empty() ? std::string() : CurrentConfig.MemoryCardFilePath(slot);
		if (!options.Enabled || path.empty())
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "McdSlot {} [File]: [disabled/empty filename]", slot);
			continue;
		}
		OpenSlot(slot, path);
	}
}

bool FileMemoryCardSet::OpenSlot(std::uint32_t slot, const std::string& path)
{
	CreateIfMissing(path);

	FileSystem::OwnedStdioFile file;
	if (MemcardIsRawImagePath(path))
	{
		const std::string work_path = path + "x";
		// The raw image stays open and locked, so no second slot rebuilds the work copy under
		// this one.
		FileSystem::OwnedStdioFile raw = FileSystem::OpenOwnedStdioFile(path, "rb");
		if (!raw || !FileSystem::LockStreamExclusive(raw.get()))
		{
			ReportUnableToAccess(path);
			return false;
		}
		if (!ConvertRawToWorkCopy(raw.get(), work_path))
		{
			Logging::InfoErrorPrintf("Could convert memory card: %s", path.c_str());
			FileSystem::RemoveFile(work_path);
			return false;
		}
		file = FileSystem::OpenOwnedSharedStdioFile(work_path, "r+b", FileSystem::FileShareMode::DenyWrite);
		m_rawLocks[slot] = std::move(raw);
	}
	else
	{
		file = FileSystem::OpenOwnedSharedStdioFile(path, "r+b", FileSystem::FileShareMode::DenyWrite);
	}
	// A card that cannot be locked is treated like one that cannot be opened, so both end in the
	// same report and release the raw image.
	if (file && !FileSystem::LockStreamExclusive(file.get()))
		file.reset();
	if (!file)
	{
		m_rawLocks[slot].reset();
		ReportUnableToAccess(path);
		return false;
	}

	const std::int64_t size = FileSystem::StreamLength(file.get());
	const bool formatted = MemcardFileIsFormatted(file.get());
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "McdSlot {} [File]: {} [{} MB, {}]", slot,
		Path::FileNameOf(path), (size + 131073) / 1081344, formatted ? "Formatted" : "UNFORMATTED");

	m_fileSizes[slot] = size;
	m_fileNames[slot] = path;
	m_isPS1[slot] = size == MemcardPS1Size;
	// A checksum left from the slot's previous card must not survive if the read below fails.
	m_changeChecksum[slot] = 0;
	m_files[slot] = std::move(file);
	if (!m_isPS1[slot])
	{
		std::uint8_t word[8];
		if (FileSystem::SeekLarge(m_files[slot].get(), ChecksumOffset, SEEK_SET) == 0)
		{
			if (std::fread(word, 1, sizeof(word), m_files[slot].get()) == sizeof(word))
				m_changeChecksum[slot] = LoadLE64(word);
			else
				Host::ReportErrorAsync(kReadFailedTitle, "Error reading memory card.");
		}
	}
	return true;
}

void FileMemoryCardSet::Close()
{
	for (std::uint32_t slot = 0; slot < 8; slot++)
		CloseSlot(slot);
}

void FileMemoryCardSet::CloseSlot(std::uint32_t slot)
{
	std::FILE* fp = m_files[slot].get();
	if (!fp)
		return;
	// The checksum goes back only where it fits inside the card.
	if (!m_isPS1[slot] && m_fileSizes[slot] >= ChecksumOffset + 8 && FileSystem::SeekLarge(fp, ChecksumOffset, SEEK_SET) == 0)
	{
		// The word takes the first eight data bytes of the second page, so it survives the
		// conversion to a raw image. Its byte order is the one LoadLE64 expects.
		std::uint8_t word[8];
		for (int i = 0; i < 8; i++)
			word[i] = static_cast<std::uint8_t>(m_changeChecksum[slot] >> (8 * i));
		std::fwrite(word, 1, sizeof(word), fp);
	}
	// Closing flushes the buffered writes; the conversion below reads the work copy by its path
	// and could miss them otherwise.
	m_files[slot].reset();

	const std::string& path = m_fileNames[slot];
	if (MemcardIsRawImagePath(path))
	{
		const std::string work_path = path + "x";
		if (ConvertWorkCopyToRaw(work_path, path))
			FileSystem::RemoveFile(work_path);
		else
			Logging::InfoErrorPrintf("(FileMcd) Could not write memory card back: %s", path.c_str());
	}
	// The raw image is released only after the write-back, so the slot's claim on it covers the
	// replacement too.
	m_rawLocks[slot].reset();
	m_fileNames[slot].clear();
	m_fileSizes[slot] = -1;
}

bool FileMemoryCardSet::IsPresent(std::uint32_t slot) const
{
	return m_files[slot] != nullptr;
}

bool FileMemoryCardSet::IsPS1(std::uint32_t slot) const
{
	// The flag outlives closing, so the open file has to be checked as well.
	return m_files[slot] && m_isPS1[slot];
}

void FileMemoryCardSet::GetSizeInfo(std::uint32_t slot, MemcardSizeInfo& info) const
{
	info.sectorSize = MemcardPageDataSize;
	info.eraseBlockSize = MemcardPagesPerBlock;
	// An empty slot reports the 16384 pages of an 8 MB card. With that count, 0x4000, the XOR
	// below is 0x12 ^ 0x40 = 0x52.
	info.sectorCount = m_files[slot] ? static_cast<std::uint32_t>(m_fileSizes[slot] / MemcardPageSize) : 16384;
	// 0x12 is the XOR of the bytes of the sector size and the block size.
	info.xorChecksum = static_cast<std::uint8_t>(0x12 ^ (info.sectorCount & 0xFF) ^ ((info.sectorCount >> 8) & 0xFF) ^
												 ((info.sectorCount >> 16) & 0xFF));
}

bool FileMemoryCardSet::Read(std::uint32_t slot, std::uint8_t* dest, std::uint32_t offset, int length)
{
	if (length <= 0)
		return true;
	std::FILE* fp = m_files[slot].get();
	if (!fp)
	{
		Logging::VerboseColourPrintf(ConsoleColour::Red, "(FileMcd) Ignoring attempted read from disabled slot.");
		// An empty slot reads as zeros, unlike the 0xFF beyond the end of an open card.
		std::memset(dest, 0, static_cast<std::size_t>(length));
		return true;
	}
	const std::size_t inside = InsideLength(m_fileSizes[slot], offset, length);
	// The tail is filled before the file is read, so it is set even when the read fails.
	std::memset(dest + inside, 0xFF, static_cast<std::size_t>(length) - inside);
	if (inside == 0)
		return true;
	return FileSystem::SeekLarge(fp, offset, SEEK_SET) == 0 && std::fread(dest, 1, inside, fp) == inside;
}

bool FileMemoryCardSet::Write(std::uint32_t slot, const std::uint8_t* source, std::uint32_t offset, int length)
{
	std::FILE* fp = m_files[slot].get();
	if (!fp)
	{
		Logging::VerboseColourPrintf(ConsoleColour::Red, "(FileMcd) Ignoring attempted save/write to disabled slot.");
		return true;
	}
	const std::size_t inside = InsideLength(m_fileSizes[slot], offset, length);
	if (m_scratch.size() < inside)
		m_scratch.resize(inside);
	std::uint8_t* scratch = m_scratch.data();

	if (m_isPS1[slot])
	{
		std::copy_n(source, inside, scratch);
	}
	else
	{
		if (FileSystem::SeekLarge(fp, offset, SEEK_SET) != 0)
			return false;
		// Bytes that could not be read count as erased, never as an earlier write's leftovers.
		std::fill_n(scratch, inside, 0xFF);
		if (std::fread(scratch, 1, inside, fp) != inside)
			Host::ReportErrorAsync(kReadFailedTitle, "Error reading memory card.");
		for (std::size_t i = 0; i < inside; i++)
		{
			// An old byte 0x0F and a new 0x5A give 0x0A, and the warning fires because 0x50 asks
			// for cleared bits to be set again. The write goes on with the combined value.
			if (source[i] & ~scratch[i])
				Logging::InfoWarningPrintf("(FileMcd) Warning: writing to uncleared data. (%d) [%08X]", static_cast<int>(slot), offset);
			scratch[i] &= source[i];
		}
		if (offset == ChecksumOffset)
			Logging::InfoWarningPrintf("(FileMcd) Warning: checksum sector overwritten. (%d)", static_cast<int>(slot));
		// The checksum takes the bytes as stored after the AND, in whole words of eight; a shorter
		// rest is left out.
		for (std::size_t i = 0; i + 8 <= inside; i += 8)
			m_changeChecksum[slot] ^= LoadLE64(scratch + i);
	}

	// The seek is needed even at an unchanged offset: the read moved the position, and C requires
	// a repositioning between reading and writing one stream.
	if (inside > 0 && (FileSystem::SeekLarge(fp, offset, SEEK_SET) != 0 || std::fwrite(scratch, 1, inside, fp) != inside))
		return false;

	const double now = NowSeconds();
	// After a notice at 100 s, saves at 103 s and 105 s stay silent and one at 106 s shows again.
	// Only shown notices move the time, so steady saving cannot suppress them for good.
	if (s_lastCardSaveNotice < 0.0 || now - s_lastCardSaveNotice > kSaveNoticeSpacing)
	{
		Host::QueueIconOSDMessage(fmt::format("MemoryCardSave{}", slot), kCardIcon,
			fmt::format(fmt::runtime(Tr("Memory Card '{}' was saved to storage.")), Path::FileNameOf(m_fileNames[slot])),
			kSaveNoticeSeconds);
		s_lastCardSaveNotice = now;
	}
	return true;
}

bool FileMemoryCardSet::EraseBlock(std::uint32_t slot, std::uint32_t offset)
{
	std::FILE* fp = m_files[slot].get();
	if (!fp)
	{
		Logging::VerboseColourPrintf(ConsoleColour::Red, "MemoryCard: Ignoring erase for disabled slot.");
		return true;
	}
	if (FileSystem::SeekLarge(fp, offset, SEEK_SET) != 0)
		return false;
	const std::size_t inside = InsideLength(m_fileSizes[slot], offset, MemcardEraseBlockSize);
	const std::array<std::uint8_t, MemcardEraseBlockSize> erased = [] {
		std::array<std::uint8_t, MemcardEraseBlockSize> a;
		a.fill(0xFF);
		return a;
	}();
	return std::fwrite(erased.data(), 1, inside, fp) == inside;
}

// Zero also means an empty slot, a failed read or a PS1 file below one chunk, so it cannot be told
// from a real sum of zero.
std::uint64_t FileMemoryCardSet::GetChecksum(std::uint32_t slot)
{
	std::FILE* fp = m_files[slot].get();
	if (!fp)
		return 0;
	if (!m_isPS1[slot])
		return m_changeChecksum[slot];
	if (FileSystem::SeekLarge(fp, 0, SEEK_SET) != 0)
		return 0;
	const std::int64_t size = m_fileSizes[slot];
	if (size < kPS1ChecksumChunk)
		return 0;
	std::vector<std::uint8_t> chunk(kPS1ChecksumChunk);
	std::uint64_t sum = 0;
	// Only whole chunks count: a 131072-byte card gives three, and its last 29696 bytes do not
	// affect the sum.
	for (std::int64_t n = 0; n < size / kPS1ChecksumChunk; n++)
	{
		if (std::fread(chunk.data(), 1, chunk.size(), fp) != chunk.size())
			return 0;
		for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8)
			sum ^= LoadLE64(chunk.data() + i);
	}
	return sum;
}
