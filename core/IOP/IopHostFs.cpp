#include "core/IOP/IopHostFs.h"

#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace R3000A
{
	// An open file of the I/O manager.
	class IOManFile
	{
	public:
		virtual ~IOManFile() = default;
		// New position, or a negative error.
		virtual int lseek(std::int32_t offset, std::uint32_t whence) = 0;
		// Bytes moved, or a negative error.
		virtual int read(void* buffer, std::uint32_t count) = 0;
		virtual int write(const void* buffer, std::uint32_t count) = 0;
	};

	// An open folder of the I/O manager.
	class IOManDir
	{
	public:
		virtual ~IOManDir() = default;
		// Fills the directory-entry record (iomanx: the longer form): 1 for an entry, 0 at the end.
		virtual int read(std::uint8_t* record, bool iomanx) = 0;
	};

	// A host file by its descriptor, closed with the object.
	class HostFile final : public IOManFile
	{
	public:
		explicit HostFile(int fd) : m_fd(fd) {}
		~HostFile() override { ::close(m_fd); }
		HostFile(const HostFile&) = delete;
		HostFile& operator=(const HostFile&) = delete;

		// Resolves the guest's whole path and opens it under the guest's flags; the file or a
		// negative error.
		static int Open(std::unique_ptr<IOManFile>* file, std::string_view guest_path, std::uint32_t flags);

		int lseek(std::int32_t offset, std::uint32_t whence) override;
		int read(void* buffer, std::uint32_t count) override;
		int write(const void* buffer, std::uint32_t count) override;

	private:
		int m_fd;
	};

	// A host folder's entries as they were when it was opened.
	class HostDir final : public IOManDir
	{
	public:
		HostDir(std::string path, std::vector<FoundFileInfo> entries)
			: m_path(std::move(path))
			, m_entries(std::move(entries))
		{
		}

		int read(std::uint8_t* record, bool iomanx) override;

	private:
		std::string m_path;
		std::vector<FoundFileInfo> m_entries;
		std::size_t m_next = 0;
	};
} // namespace R3000A

namespace
{
	constexpr std::uint32_t REG_V0 = 2;
	constexpr std::uint32_t REG_A0 = 4;
	constexpr std::uint32_t REG_A1 = 5;
	constexpr std::uint32_t REG_A2 = 6;
	constexpr std::uint32_t REG_RA = 31;

	constexpr std::size_t IOP_STRING_LIMIT = 65536;
	constexpr std::size_t HOST_PATH_MIN_LENGTH = 5;

	// Guest error codes: no such file, permission, is a folder, input/output, too many files.
	constexpr int IOP_ENOENT = -2;
	constexpr int IOP_EACCES = -13;
	constexpr int IOP_EISDIR = -21;
	constexpr int IOP_EIO = -5;
	constexpr int IOP_EMFILE = -24;

	constexpr std::uint32_t FIRST_DESCRIPTOR = 256;
	constexpr std::size_t SLOT_COUNT = 256;
	constexpr std::uint32_t STANDARD_OUTPUT = 1;

	// Guest open flags.
	constexpr std::uint32_t IOP_O_ACCESS_MASK = 0x3;
	constexpr std::uint32_t IOP_O_WRONLY = 0x2;
	constexpr std::uint32_t IOP_O_RDWR = 0x3;
	constexpr std::uint32_t IOP_O_APPEND = 0x100;
	constexpr std::uint32_t IOP_O_CREAT = 0x200;
	constexpr std::uint32_t IOP_O_TRUNC = 0x400;
	// A file the guest creates may be read and written by its owner.
	constexpr int CREATED_FILE_PERMISSIONS = S_IRUSR | S_IWUSR;

	// Data moves between host files and IOP memory through a buffer of this size, whatever count
	// the guest asks for.
	constexpr std::uint32_t TRANSFER_CHUNK = 64 * 1024;

	// The records the handlers write into IOP memory.
	constexpr std::size_t IOMAN_STAT_SIZE = 40;
	constexpr std::size_t IOMANX_STAT_SIZE = 64;
	constexpr std::size_t DIRENT_NAME_SIZE = 256;
	constexpr std::size_t DIRENT_TRAILER_SIZE = 4;
	constexpr std::size_t IOMAN_DIRENT_SIZE = IOMAN_STAT_SIZE + DIRENT_NAME_SIZE + DIRENT_TRAILER_SIZE;
	constexpr std::size_t IOMANX_DIRENT_SIZE = IOMANX_STAT_SIZE + DIRENT_NAME_SIZE + DIRENT_TRAILER_SIZE;
	constexpr std::size_t STAT_MODE = 0;
	constexpr std::size_t STAT_SIZE = 8;
	constexpr std::size_t STAT_CREATION = 12;
	constexpr std::size_t STAT_ACCESS = 20;
	constexpr std::size_t STAT_MODIFICATION = 28;

	struct StatModeBits
	{
		std::uint32_t regular_file;
		std::uint32_t folder;
	};
	constexpr std::uint32_t STAT_PERMISSION_MASK = 0x7;
	constexpr StatModeBits IOMAN_MODE_BITS = {0x10, 0x20};
	constexpr StatModeBits IOMANX_MODE_BITS = {0x2000, 0x1000};

	// Saved paths longer than this are no path the guest could have passed.
	constexpr std::uint32_t SAVED_PATH_LIMIT = 65536;
	// The slot of a reopened record for which no slot was free.
	constexpr std::int32_t NO_FREE_SLOT = -280;
	constexpr std::int32_t NOT_REOPENED = -1;

	enum class SlotKind : std::uint8_t
	{
		Free = 0,
		File = 1,
		Folder = 2,
	};

	struct HandleSlot
	{
		SlotKind kind = SlotKind::Free;
		std::unique_ptr<R3000A::IOManFile> file;
		std::unique_ptr<R3000A::IOManDir> folder;
	};

	// What the save state needs to reopen a file.
	struct HleHostOpenRecord
	{
		std::int32_t slot;
		std::string path;
		std::uint32_t flags;
		std::uint16_t mode;
	};

	std::string s_root;
	std::array<HandleSlot, SLOT_COUNT> s_slots;
	std::size_t s_openCount = 0;
	std::vector<HleHostOpenRecord> s_records;

	std::uint32_t& Gpr(std::uint32_t n)
	{
		return iopRegs.gpr[n];
	}

	// The call is answered: v0 and a return to the caller.
	int Handled(std::int32_t v0)
	{
		Gpr(REG_V0) = static_cast<std::uint32_t>(v0);
		iopRegs.pc = Gpr(REG_RA);
		return 1;
	}

	int TranslateHostResult(std::int64_t result)
	{
		if (result >= 0)
			return static_cast<int>(result);
		if (result == IOP_ENOENT || result == IOP_EACCES || result == IOP_EISDIR)
			return static_cast<int>(result);
		return IOP_EIO;
	}

	std::string ReadGuestPath(std::uint32_t address)
	{
		return IopMemory::ReadString(address, IOP_STRING_LIMIT);
	}

	std::string_view PathBelowDevice(std::string_view path)
	{
		const std::size_t colon = path.find(':');
		return colon == std::string_view::npos ? path : path.substr(colon + 1);
	}

	bool StartsWith(std::string_view text, std::string_view prefix)
	{
		return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
	}

	bool IsBelow(std::string_view path, std::string_view folder)
	{
		return path.size() > folder.size() && StartsWith(path, folder) && path[folder.size()] == '/';
	}

	// The check on the host's own view: the candidate with its links followed must be the root's
	// final path or lie below it, and no link may be left on the way (one whose target is missing
	// would be created outside by an open or a mkdir).
	bool StaysInsideRoot(const std::string& candidate, bool allow_root)
	{
		const std::string final_root = Path::ResolveFinalPath(s_root);
		const std::string final_path = Path::ResolveFinalPath(candidate);
		if (final_root.empty() || final_path.empty())
			return false;
		if (final_path == final_root)
			return allow_root;
		if (!IsBelow(final_path, final_root))
			return false;
		for (std::string_view p = final_path; p.size() > final_root.size(); p = Path::DirectoryOf(p))
		{
			if (FileSystem::IsReparsePoint(p))
				return false;
		}
		return true;
	}

	std::int32_t LowestFreeSlot()
	{
		for (std::size_t i = 0; i < SLOT_COUNT; i++)
		{
			if (s_slots[i].kind == SlotKind::Free)
				return static_cast<std::int32_t>(i);
		}
		return -1;
	}

	// The slot of a handled descriptor of that kind, or null.
	HandleSlot* SlotOf(std::uint32_t descriptor, SlotKind kind)
	{
		if (descriptor < FIRST_DESCRIPTOR || descriptor >= FIRST_DESCRIPTOR + SLOT_COUNT)
			return nullptr;
		HandleSlot& slot = s_slots[descriptor - FIRST_DESCRIPTOR];
		if (slot.kind != kind)
			return nullptr;
		if ((kind == SlotKind::File && !slot.file) || (kind == SlotKind::Folder && !slot.folder))
			return nullptr;
		return &slot;
	}

	void FreeSlot(HandleSlot& slot)
	{
		slot.file.reset();
		slot.folder.reset();
		slot.kind = SlotKind::Free;
		s_openCount--;
	}

	std::int32_t TakeFileSlot(std::unique_ptr<R3000A::IOManFile> file)
	{
		const std::int32_t slot = LowestFreeSlot();
		if (slot < 0)
			return slot;
		s_slots[slot].kind = SlotKind::File;
		s_slots[slot].file = std::move(file);
		s_openCount++;
		return slot;
	}

	void RefuseSpecialFile(const std::string& host)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
			"IopHLE: Refusing to open '{}': it is no regular file (a FIFO, socket or device).", host);
	}

	int FlagsToHost(std::uint32_t flags)
	{
		int host = O_CLOEXEC;
		switch (flags & IOP_O_ACCESS_MASK)
		{
			case IOP_O_WRONLY:
				host |= O_WRONLY;
				break;
			case IOP_O_RDWR:
				host |= O_RDWR;
				break;
			default:
				host |= O_RDONLY;
				break;
		}
		if (flags & IOP_O_APPEND)
			host |= O_APPEND;
		if (flags & IOP_O_CREAT)
			host |= O_CREAT;
		if (flags & IOP_O_TRUNC)
			host |= O_TRUNC;
		return host;
	}

	void StoreTime(std::uint8_t* out, std::int64_t seconds)
	{
		const std::time_t t = static_cast<std::time_t>(seconds);
		std::tm local = {};
		if (!localtime_r(&t, &local))
			return;
		out[1] = static_cast<std::uint8_t>(local.tm_sec);
		out[2] = static_cast<std::uint8_t>(local.tm_min);
		out[3] = static_cast<std::uint8_t>(local.tm_hour);
		out[4] = static_cast<std::uint8_t>(local.tm_mday);
		out[5] = static_cast<std::uint8_t>(local.tm_mon + 1);
		out[6] = static_cast<std::uint8_t>(local.tm_year);
	}

	void StoreWord(std::uint8_t* out, std::uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			out[i] = static_cast<std::uint8_t>(value >> (8 * i));
	}

	// Fills the stat part of a record from a resolved host path; false (nothing written) when the
	// host has no such file or folder.
	bool FillStat(std::uint8_t* record, const std::string& host_path, bool iomanx)
	{
		FileSystem::PathStat st;
		if (!FileSystem::StatPath(host_path, &st))
			return false;
		const StatModeBits bits = iomanx ? IOMANX_MODE_BITS : IOMAN_MODE_BITS;
		std::uint32_t mode = st.Mode & STAT_PERMISSION_MASK;
		if (S_ISREG(st.Mode))
			mode |= bits.regular_file;
		if (S_ISDIR(st.Mode))
			mode |= bits.folder;
		StoreWord(record + STAT_MODE, mode);
		StoreWord(record + STAT_SIZE, static_cast<std::uint32_t>(st.Size));
		StoreTime(record + STAT_CREATION, st.CreationTime);
		StoreTime(record + STAT_ACCESS, st.AccessTime);
		StoreTime(record + STAT_MODIFICATION, st.ModificationTime);
		return true;
	}

	void WriteBytewise(std::uint32_t address, const std::uint8_t* bytes, std::size_t size)
	{
		for (std::size_t i = 0; i < size; i++)
			IopMemory::Write8(address + static_cast<std::uint32_t>(i), bytes[i]);
	}

	// The host call of remove, mkdir and rmdir on a resolved path.
	template <typename Operation>
	int PathOperation(const char* name, Operation operation)
	{
		const std::string guest = ReadGuestPath(Gpr(REG_A0));
		if (!IsHleHostPath(guest))
			return 0;
		const std::string host = ResolveHleHostPath(PathBelowDevice(guest), false);
		if (operation(host))
			return Handled(0);
		Logging::InfoWarningPrintf("IOPHLE %s failed for '%s'", name, host.c_str());
		return Handled(IOP_EIO);
	}

	int Dread(bool iomanx)
	{
		HandleSlot* slot = SlotOf(Gpr(REG_A0), SlotKind::Folder);
		if (!slot)
			return 0;
		std::array<std::uint8_t, IOMANX_DIRENT_SIZE> record = {};
		const std::size_t size = iomanx ? IOMANX_DIRENT_SIZE : IOMAN_DIRENT_SIZE;
		const int result = slot->folder->read(record.data(), iomanx);
		WriteBytewise(Gpr(REG_A1), record.data(), size);
		return Handled(result);
	}

	int Getstat(bool iomanx)
	{
		const std::string guest = ReadGuestPath(Gpr(REG_A0));
		if (!IsHleHostPath(guest))
			return 0;
		std::array<std::uint8_t, IOMANX_STAT_SIZE> record = {};
		const std::string host = ResolveHleHostPath(PathBelowDevice(guest), true);
		const bool found = FillStat(record.data(), host, iomanx);
		WriteBytewise(Gpr(REG_A1), record.data(), iomanx ? IOMANX_STAT_SIZE : IOMAN_STAT_SIZE);
		return Handled(found ? 0 : IOP_ENOENT);
	}
} // namespace

int R3000A::HostFile::Open(std::unique_ptr<IOManFile>* file, std::string_view guest_path, std::uint32_t flags)
{
	const std::string host = ResolveHleHostPath(PathBelowDevice(guest_path), false);
	// Only regular files are the guest's. A FIFO would hold the open (and the IOP with it) until
	// someone opened its other end, and a device node is nothing a game may reach: both are
	// refused before they are opened, and, should one take a file's place meanwhile, after.
	struct stat st;
	if (!host.empty() && stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
	{
		RefuseSpecialFile(host);
		return TranslateHostResult(-1);
	}
	const int fd = FileSystem::OpenDescriptor(host, FlagsToHost(flags) | O_NONBLOCK, CREATED_FILE_PERMISSIONS);
	if (fd < 0)
		return TranslateHostResult(-1);
	// A folder is no file to the guest, though this host opens one for reading.
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
	{
		if (!S_ISDIR(st.st_mode))
			RefuseSpecialFile(host);
		::close(fd);
		return TranslateHostResult(-1);
	}
	// Reads and writes of a regular file wait as usual.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	*file = std::make_unique<HostFile>(fd);
	return 0;
}

int R3000A::HostFile::lseek(std::int32_t offset, std::uint32_t whence)
{
	if (whence > SEEK_END)
		return IOP_EIO;
	const off_t result = ::lseek(m_fd, offset, static_cast<int>(whence));
	return TranslateHostResult(result < 0 ? -1 : static_cast<std::int32_t>(result));
}

int R3000A::HostFile::read(void* buffer, std::uint32_t count)
{
	const ssize_t result = ::read(m_fd, buffer, count);
	return TranslateHostResult(result < 0 ? -1 : result);
}

int R3000A::HostFile::write(const void* buffer, std::uint32_t count)
{
	const ssize_t result = ::write(m_fd, buffer, count);
	return TranslateHostResult(result < 0 ? -1 : result);
}

int R3000A::HostDir::read(std::uint8_t* record, bool iomanx)
{
	if (m_next >= m_entries.size())
		return 0;
	const std::string& name = m_entries[m_next].FileName;
	const std::size_t name_offset = iomanx ? IOMANX_STAT_SIZE : IOMAN_STAT_SIZE;
	std::memcpy(record + name_offset, name.data(), std::min(name.size(), DIRENT_NAME_SIZE - 1));
	FillStat(record, ResolveHleHostPath(Path::JoinPath(m_path, name), true), iomanx);
	m_next++;
	return 1;
}

bool IsHleHostPath(std::string_view path)
{
	if (path.size() < HOST_PATH_MIN_LENGTH || !StartsWith(path, "host"))
		return false;
	std::size_t i = 4;
	while (i < path.size() && path[i] >= '0' && path[i] <= '9')
		i++;
	return i < path.size() && path[i] == ':';
}

std::string ResolveHleHostPath(std::string_view path, bool allow_root)
{
	const std::string normal = Path::ResolveDotSegments(path);
	std::string candidate;
	if (!s_root.empty())
		candidate = StartsWith(normal, s_root) ? normal : Path::JoinPath(s_root, normal);

	// The booted ELF itself is always reachable.
	const std::string& boot_elf = VMManager::BootElfOverrideRef();
	if (!boot_elf.empty() && candidate == boot_elf)
		return candidate;
	if (!CurrentConfig.HostFs)
		return {};

	const std::string resolved = Path::ResolveDotSegments(candidate);
	// Without a root the candidate is empty: the root itself, which a folder call may ask for.
	if (s_root.empty() && allow_root)
		return {};
	const bool textually_inside = !s_root.empty() && ((allow_root && resolved == s_root) || IsBelow(resolved, s_root));
	if (textually_inside && StaysInsideRoot(candidate, allow_root))
		return candidate;

	Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
		"IopHLE: Denying access to path outside of ELF directory. Requested path: '{}', Resolved path: '{}', ELF directory: '{}'",
		path, candidate, s_root);
	return {};
}

void SetHleHostRootPath(std::string_view image_path)
{
	s_root = Path::ToBackslashPath(Path::DirectoryOf(Path::ResolveFinalPath(image_path)));
	Logging::InfoPrintf("HLE Host: Set 'host:' root path to: %s", s_root.c_str());
}

void ClearHleHostRootPath()
{
	s_root.clear();
}

void CloseAllHleHostHandles()
{
	for (HandleSlot& slot : s_slots)
	{
		slot.file.reset();
		slot.folder.reset();
		slot.kind = SlotKind::Free;
	}
	s_openCount = 0;
	s_records.clear();
}

bool FreezeHostHandles(SaveStateBase& state)
{
	if (!state.MatchSectionTag("hostHandles"))
		return false;
	const bool host_fs = CurrentConfig.HostFs;
	if (state.IsLoading() && host_fs)
		CloseAllHleHostHandles();

	std::uint64_t count = host_fs ? s_records.size() : 0;
	state.Freeze(count);
	if (state.IsSaving())
	{
		if (!host_fs)
			return !state.HasError();
		for (HleHostOpenRecord& record : s_records)
		{
			std::uint32_t position = 0;
			if (record.slot >= 0 && static_cast<std::size_t>(record.slot) < SLOT_COUNT && s_slots[record.slot].file)
				position = static_cast<std::uint32_t>(s_slots[record.slot].file->lseek(0, SEEK_CUR));
			std::uint32_t length = static_cast<std::uint32_t>(record.path.size());
			state.Freeze(position);
			state.Freeze(record.flags);
			state.Freeze(length);
			state.FreezeMem(record.path.data(), static_cast<std::int32_t>(length));
			state.Freeze(record.mode);
		}
		return !state.HasError();
	}

	// Records saved while "HostFs" was on are read past when it is off now, so that the sections
	// after this one stay in step.
	for (std::uint64_t i = 0; i < count && !state.HasError(); i++)
	{
		HleHostOpenRecord record = {NOT_REOPENED, {}, 0, 0};
		std::uint32_t position = 0;
		std::uint32_t length = 0;
		state.Freeze(position);
		state.Freeze(record.flags);
		state.Freeze(length);
		if (state.HasError() || length > SAVED_PATH_LIMIT)
			return false;
		record.path.resize(length);
		state.FreezeMem(record.path.data(), static_cast<std::int32_t>(length));
		state.Freeze(record.mode);
		if (state.HasError())
			return false;
		if (!host_fs)
			continue;

		std::unique_ptr<R3000A::IOManFile> file;
		if (!IsHleHostPath(record.path) || R3000A::HostFile::Open(&file, record.path, record.flags) < 0)
		{
			Logging::InfoWarningPrintf("Failed to open file: '%s'", record.path.c_str());
		}
		else
		{
			R3000A::IOManFile* raw = file.get();
			const std::int32_t slot = TakeFileSlot(std::move(file));
			record.slot = slot < 0 ? NO_FREE_SLOT : slot;
			if (slot >= 0)
				raw->lseek(static_cast<std::int32_t>(position), SEEK_SET);
		}
		s_records.push_back(std::move(record));
	}
	return !state.HasError();
}

int R3000A::ioman::IomanOpenHle()
{
	const std::string guest = ReadGuestPath(Gpr(REG_A0));
	if (!IsHleHostPath(guest))
		return 0;
	if (s_openCount >= SLOT_COUNT || LowestFreeSlot() < 0)
		return Handled(IOP_EMFILE);
	const std::uint32_t flags = Gpr(REG_A1);
	std::unique_ptr<IOManFile> file;
	const int result = HostFile::Open(&file, guest, flags);
	if (result < 0)
		return Handled(result);
	const std::int32_t slot = TakeFileSlot(std::move(file));
	s_records.push_back({slot, guest, flags, static_cast<std::uint16_t>(Gpr(REG_A2))});
	return Handled(static_cast<std::int32_t>(FIRST_DESCRIPTOR) + slot);
}

int R3000A::ioman::IomanCloseHle()
{
	const std::uint32_t descriptor = Gpr(REG_A0);
	HandleSlot* slot = SlotOf(descriptor, SlotKind::File);
	if (!slot)
		return 0;
	FreeSlot(*slot);
	const auto record = std::find_if(s_records.begin(), s_records.end(),
		[descriptor](const HleHostOpenRecord& r) { return static_cast<std::uint32_t>(r.slot) + FIRST_DESCRIPTOR == descriptor; });
	if (record != s_records.end())
		s_records.erase(record);
	return Handled(0);
}

int R3000A::ioman::IomanReadHle()
{
	HandleSlot* slot = SlotOf(Gpr(REG_A0), SlotKind::File);
	if (!slot)
		return 0;
	const std::uint32_t address = Gpr(REG_A1);
	const std::uint32_t count = Gpr(REG_A2);
	std::vector<std::uint8_t> buffer(std::min(count, TRANSFER_CHUNK));
	std::uint32_t total = 0;
	bool all_mapped = true;
	while (total < count)
	{
		const std::uint32_t want = std::min(count - total, TRANSFER_CHUNK);
		const int got = slot->file->read(buffer.data(), want);
		if (got < 0)
		{
			// A failure before any data is the call's result; after some, the data stands.
			if (total == 0)
				return Handled(got);
			break;
		}
		if (got > 0 && !IopMemory::CopyToMemory(address + total, buffer.data(), static_cast<std::uint32_t>(got)))
		{
			all_mapped = false;
			WriteBytewise(address + total, buffer.data(), static_cast<std::size_t>(got));
		}
		total += static_cast<std::uint32_t>(got);
		if (static_cast<std::uint32_t>(got) < want)
			break;
	}
	// Code translated from the buffer is stale now; the 8-bit writes have told the engine already.
	if (total > 0 && all_mapped)
		ActiveIopCpu->Clear(address, (total + 3) / 4);
	return Handled(static_cast<std::int32_t>(total));
}

int R3000A::ioman::IomanWriteHle()
{
	const std::uint32_t descriptor = Gpr(REG_A0);
	const std::uint32_t address = Gpr(REG_A1);
	const std::uint32_t count = Gpr(REG_A2);
	if (descriptor == STANDARD_OUTPUT)
	{
		const std::string text = IopMemory::ReadString(address, IOP_STRING_LIMIT);
		if (IopConsoleBuffer::IsEnabled())
		{
			const std::size_t length = std::min<std::size_t>(count, text.size());
			IopConsoleBuffer::Append(ShiftJisToUtf8Span(text.data(), static_cast<std::int32_t>(length)));
		}
		return Handled(static_cast<std::int32_t>(count));
	}
	HandleSlot* slot = SlotOf(descriptor, SlotKind::File);
	if (!slot)
		return 0;
	std::vector<std::uint8_t> buffer(std::min(count, TRANSFER_CHUNK));
	std::uint32_t total = 0;
	while (total < count)
	{
		const std::uint32_t chunk = std::min(count - total, TRANSFER_CHUNK);
		if (!IopMemory::CopyFromMemory(address + total, buffer.data(), chunk))
		{
			for (std::uint32_t i = 0; i < chunk; i++)
				buffer[i] = IopMemory::Read8(address + total + i);
		}
		const int written = slot->file->write(buffer.data(), chunk);
		if (written < 0)
		{
			if (total == 0)
				return Handled(written);
			break;
		}
		total += static_cast<std::uint32_t>(written);
		if (static_cast<std::uint32_t>(written) < chunk)
			break;
	}
	return Handled(static_cast<std::int32_t>(total));
}

int R3000A::ioman::IomanLseekHle()
{
	HandleSlot* slot = SlotOf(Gpr(REG_A0), SlotKind::File);
	if (!slot)
		return 0;
	return Handled(slot->file->lseek(static_cast<std::int32_t>(Gpr(REG_A1)), Gpr(REG_A2)));
}

int R3000A::ioman::remove_HLE()
{
	return PathOperation("remove_HLE", [](const std::string& path) { return FileSystem::RemoveFile(path); });
}

int R3000A::ioman::mkdir_HLE()
{
	return PathOperation("mkdir_HLE", [](const std::string& path) { return FileSystem::MakeDirectoryTree(path, false); });
}

int R3000A::ioman::rmdir_HLE()
{
	return PathOperation("rmdir_HLE", [](const std::string& path) { return FileSystem::RemoveEmptyDirectory(path); });
}

int R3000A::ioman::IomanDopenHle()
{
	const std::string guest = ReadGuestPath(Gpr(REG_A0));
	if (!IsHleHostPath(guest))
		return 0;
	std::string host = ResolveHleHostPath(PathBelowDevice(guest), true);
	if (!FileSystem::IsDirectory(host))
		return Handled(IOP_ENOENT);
	std::vector<FoundFileInfo> entries;
	FileSystem::FindMatchingFiles(host, "*",
		FileSystem::FindRelativePaths | FileSystem::FindHiddenFiles | FileSystem::FindFolders | FileSystem::FindFiles, &entries);
	auto folder = std::make_unique<HostDir>(std::move(host), std::move(entries));
	const std::int32_t slot = LowestFreeSlot();
	if (slot < 0)
		return Handled(IOP_EMFILE);
	s_slots[slot].kind = SlotKind::Folder;
	s_slots[slot].folder = std::move(folder);
	s_openCount++;
	return Handled(static_cast<std::int32_t>(FIRST_DESCRIPTOR) + slot);
}

int R3000A::ioman::IomanDcloseHle()
{
	HandleSlot* slot = SlotOf(Gpr(REG_A0), SlotKind::Folder);
	if (!slot)
		return 0;
	FreeSlot(*slot);
	return Handled(0);
}

int R3000A::ioman::IomanDreadHle()
{
	return Dread(false);
}

int R3000A::ioman::IomanxDreadHle()
{
	return Dread(true);
}

int R3000A::ioman::IomanGetstatHle()
{
	return Getstat(false);
}

int R3000A::ioman::IomanxGetstatHle()
{
	return Getstat(true);
}
