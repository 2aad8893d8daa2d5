// The host: file device: path resolution in a temporary host root with links that lead out of
// it, and the ioman/iomanx calls through import stubs under the interpreter.

#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopHostFs.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include "IopFixtureWriter.h"
#include "IopTest.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>

namespace kvex::test
{
	namespace
	{
		// The guest addresses lie 64 KB apart, so a path, a transfer buffer and a record don't
		// overlap in ordinary tests. A transfer larger than 0x10000 bytes from BUFFER runs over
		// RECORD.
		constexpr std::uint32_t PATH = 0x00050000;
		constexpr std::uint32_t BUFFER = 0x00060000;
		constexpr std::uint32_t RECORD = 0x00070000;
		// Neither zero nor a byte the fixtures expect back, so a test can tell memory that was
		// left alone from memory that was written with zeros.
		constexpr std::uint8_t FILL = 0xee;

		// Export numbers within ioman and iomanx; the tests use the same numbers for both
		// libraries, and only the record layouts differ.
		constexpr std::uint16_t OPEN = 4, CLOSE = 5, READ = 6, WRITE = 7, LSEEK = 8, REMOVE = 10, MKDIR = 11, RMDIR = 12,
								DOPEN = 13, DCLOSE = 14, DREAD = 15, GETSTAT = 16;
		// The guest's open flags, not the host's O_ constants, which have other values. O_RW is
		// O_RD | O_WR.
		constexpr std::uint32_t O_RD = 1, O_WR = 2, O_RW = 3, O_APP = 0x100, O_CRT = 0x200, O_TRC = 0x400;

		std::size_t OpenHostDescriptors()
		{
			// The iterator holds a descriptor of its own while it walks the folder, so the count
			// includes it. Compare two results of this function; one result alone is not the exact
			// number.
			std::size_t count = 0;
			for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
				count++;
			return count;
		}

		// Writes the word low byte first, as the guest's memory holds it: 0x2005 becomes 05 20 00
		// 00. The caller must have sized the vector to at least offset + 4.
		void StoreWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
		{
			for (int i = 0; i < 4; i++)
				bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
		}

		// Fills bytes 1 to 6 of an 8-byte time field; bytes 0 and 7 keep the zeros of the caller's
		// vector. The time is local, so expected values follow the host's time zone.
		void StoreTime(std::vector<std::uint8_t>& bytes, std::size_t offset, std::time_t t)
		{
			std::tm local = {};
			localtime_r(&t, &local);
			bytes[offset + 1] = static_cast<std::uint8_t>(local.tm_sec);
			bytes[offset + 2] = static_cast<std::uint8_t>(local.tm_min);
			bytes[offset + 3] = static_cast<std::uint8_t>(local.tm_hour);
			bytes[offset + 4] = static_cast<std::uint8_t>(local.tm_mday);
			// tm_mon counts from 0 and the record from 1, so January is stored as 1.
			bytes[offset + 5] = static_cast<std::uint8_t>(local.tm_mon + 1);
			// tm_year counts from 1900 and is stored as it is: 2010 gives 110.
			bytes[offset + 6] = static_cast<std::uint8_t>(local.tm_year);
		}

		// The stat part a host file should give, from the host's own stat.
		std::vector<std::uint8_t> ExpectedStat(const std::string& path, bool iomanx, std::size_t size)
		{
			// Fields that are not set below, such as the word at offset 4 and whatever follows
			// offset 35, are expected to be zero.
			std::vector<std::uint8_t> bytes(size, 0);
			struct statx stx;
			// With flags 0 statx follows links, so the expected record for a link describes its
			// target.
			if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
			{
				ADD_FAILURE() << "cannot stat " << path;
				return bytes;
			}
			// Only the permissions for others are kept. The type bit then depends on the library:
			// a file of mode 0645 gives 0x15 for ioman and 0x2005 for iomanx.
			std::uint32_t mode = stx.stx_mode & 7;
			if (S_ISREG(stx.stx_mode))
				mode |= iomanx ? 0x2000 : 0x10;
			if (S_ISDIR(stx.stx_mode))
				mode |= iomanx ? 0x1000 : 0x20;
			StoreWord(bytes, 0, mode);
			StoreWord(bytes, 8, static_cast<std::uint32_t>(stx.stx_size));
			// Not every file system records a birth time. Without it the time of the last inode
			// change stands in, and the mask tells which of the two applies.
			const std::time_t creation = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
			StoreTime(bytes, 12, creation);
			StoreTime(bytes, 20, stx.stx_atime.tv_sec);
			StoreTime(bytes, 28, stx.stx_mtime.tv_sec);
			return bytes;
		}

		// ASSERT_EQ returns from this helper only, so after a failure the calling test is marked
		// as failed but goes on.
		void SetTimes(const std::string& path, std::time_t access, std::time_t modification)
		{
			const struct timeval times[2] = {{access, 0}, {modification, 0}};
			ASSERT_EQ(utimes(path.c_str(), times), 0);
		}
	} // namespace

	// Gives each test a fresh host root and turns "HostFs" on. The helpers put their arguments
	// into guest memory and call through an import stub, so a test sees what a guest program would
	// see: v0 and the bytes in memory.
	class IopHostFs : public IopTest
	{
	protected:
		void SetUp() override
		{
			IopTest::SetUp();
			m_savedHostFs = CurrentConfig.HostFs;
			CurrentConfig.HostFs = true;
			// The boot state outlives a single test, and an override left in it would make a path
			// resolvable that the test expects to be refused.
			VMManager::BootStateForTest().elf_override.clear();
			m_tree = std::make_unique<HostRootTree>();
			// The root is set from the path of an image file; the root becomes the folder that
			// tree().root() names.
			SetHleHostRootPath(m_tree->image());
		}
		void TearDown() override
		{
			// Handles are closed and the root path is cleared before the tree goes away at the
			// end, so neither outlives the folder it refers to. The saved setting is put back
			// because CurrentConfig is shared with other tests.
			CloseAllHleHostHandles();
			ClearHleHostRootPath();
			VMManager::BootStateForTest().elf_override.clear();
			CurrentConfig.HostFs = m_savedHostFs;
			m_tree.reset();
		}

		const HostRootTree& tree() const { return *m_tree; }

		// A handled call's v0 (a call the module's code answers fails the test).
		std::int32_t Call(std::string_view library, std::uint16_t index, std::array<std::uint32_t, 4> args)
		{
			const IopExportCall call = CallIopExport(rig(), library, index, args);
			EXPECT_TRUE(call.returned) << library << " " << index;
			EXPECT_FALSE(call.export_ran) << library << " " << index << " was not handled";
			// Error codes come back as negative numbers in an unsigned register: 0xfffffffb is
			// read here as -5.
			return static_cast<std::int32_t>(call.v0);
		}
		// For calls that may belong to the module: true when the export's own code did not run.
		// Unlike Call, it reports the outcome and fails nothing.
		bool Handled(std::string_view library, std::uint16_t index, std::array<std::uint32_t, 4> args)
		{
			return !CallIopExport(rig(), library, index, args).export_ran;
		}
		// Each call overwrites the string at PATH, so a path has to be written again before a raw
		// Call that needs it.
		std::int32_t PathCall(std::uint16_t index, std::string_view path, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
			std::string_view library = "ioman")
		{
			WriteIopString(PATH, path);
			return Call(library, index, {PATH, a1, a2, 0});
		}
		std::int32_t Open(std::string_view path, std::uint32_t flags = O_RD, std::uint32_t mode = 0)
		{
			return PathCall(OPEN, path, flags, mode);
		}
		std::int32_t Read(std::int32_t fd, std::uint32_t count)
		{
			return Call("ioman", READ, {static_cast<std::uint32_t>(fd), BUFFER, count, 0});
		}
		// The bytes pass through BUFFER, so this destroys what an earlier Read left there. A test
		// that wants to write data it has just read must use Call directly.
		std::int32_t Write(std::int32_t fd, std::string_view bytes)
		{
			WriteIopString(BUFFER, bytes);
			return Call("ioman", WRITE, {static_cast<std::uint32_t>(fd), BUFFER, static_cast<std::uint32_t>(bytes.size()), 0});
		}
		std::int32_t Lseek(std::int32_t fd, std::int32_t offset, std::uint32_t whence)
		{
			return Call("ioman", LSEEK, {static_cast<std::uint32_t>(fd), static_cast<std::uint32_t>(offset), whence, 0});
		}
		std::int32_t Close(std::int32_t fd) { return Call("ioman", CLOSE, {static_cast<std::uint32_t>(fd)}); }
		static void Fill(std::uint32_t address, std::size_t size)
		{
			WriteIopBytes(address, std::vector<std::uint8_t>(size, FILL));
		}

	private:
		bool m_savedHostFs = false;
		std::unique_ptr<HostRootTree> m_tree;
	};

	TEST_F(IopHostFs, HostPathTest)
	{
		// The prefix is lower-case "host", then any number of decimal digits or none, then the
		// colon. Both "host:" and "host12:" pass, while "hostx:" and "host7x:" fail on the letter.
		for (const char* yes : {"host:", "host:x", "host7:x", "host12:a/b", "host0:"})
			EXPECT_TRUE(IsHleHostPath(yes)) << yes;
		for (const char* no : {"host", "Host:", "hostx:", "hos:", "host0", "host7x:", "cdrom0:x", " host:", ""})
			EXPECT_FALSE(IsHleHostPath(no)) << no;
	}

	TEST_F(IopHostFs, ResolutionStaysInsideTheRoot)
	{
		const std::string& root = tree().root();
		struct Case
		{
			std::string path;
			bool allow_root;
			std::string expected; // empty: refused with the message
		};
		// A relative path that climbs above the root is refused, but a leading slash pins the
		// climb to the root: "../x" fails while "/../etc/passwd" becomes root + "/etc/passwd". The
		// file need not exist, since creating one needs a resolved path too. root + "x/y" shows
		// that sharing the root's bytes is not enough; a separator must follow them.
		const Case cases[] = {
			{"", true, root},
			{"", false, ""},
			{".", true, root + "/."},
			{"a.txt", false, root + "/a.txt"},
			{"sub/../a.txt", false, root + "/a.txt"},
			{"./sub//b.bin", false, root + "/sub/b.bin"},
			{"\\sub\\b.bin", false, root + "/sub/b.bin"},
			{"sub/..", true, root},
			{"../x", false, ""},
			{"sub/../../x", false, ""},
			{"..", true, ""},
			// An absolute guest path lands inside the root; the root's own path is taken as it is.
			{"/etc/passwd", false, root + "/etc/passwd"},
			{"/../etc/passwd", false, root + "/etc/passwd"},
			{root + "/a.txt", false, root + "/a.txt"},
			{root + "x/y", false, ""},
			{"missing/new.txt", false, root + "/missing/new.txt"},
			// Links are followed: out of the root they are refused, inside it they stay usable.
			{"link_dir", true, ""},
			{"link_dir/secret.txt", false, ""},
			{"link_dir/new.txt", false, ""},
			{"link_file", false, ""},
			{"link_inside/b.bin", false, root + "/link_inside/b.bin"},
			{"link_inside", true, root + "/link_inside"},
		};
		for (const Case& c : cases)
		{
			LogCapture log;
			EXPECT_EQ(ResolveHleHostPath(c.path, c.allow_root), c.expected) << c.path;
			// Compared in both directions: a refusal must log the message, and a path that
			// resolves must not.
			EXPECT_EQ(log.contains("IopHLE: Denying access to path outside of ELF directory. Requested path: '" + c.path + "'"),
				c.expected.empty())
				<< c.path;
		}
		LogCapture log;
		ResolveHleHostPath("../x", false);
		// The resolved path in the message is the plain join, with ".." still in it, so the log
		// shows what the guest asked for.
		EXPECT_EQ(log.text(), "IopHLE: Denying access to path outside of ELF directory. Requested path: '../x', Resolved path: '" +
								  root + "/../x', ELF directory: '" + root + "'\n");
	}

	TEST_F(IopHostFs, ALinkWhoseTargetIsMissingIsNotFollowed)
	{
		// Both targets lie outside the root and don't exist, so there is no final path to compare
		// with the root.
		std::filesystem::create_symlink(tree().outside() + "/created.txt", tree().in_root("dangling"));
		std::filesystem::create_directory_symlink(tree().outside() + "/newdir", tree().in_root("dangling_dir"));
		EXPECT_EQ(ResolveHleHostPath("dangling", false), "");
		// A host open that creates would follow the link and make the missing file outside the
		// root. The refusal must therefore come from the resolution, before the host is asked.
		EXPECT_EQ(Open("host:dangling", O_WR | O_CRT), -5);
		EXPECT_EQ(PathCall(MKDIR, "host:dangling_dir"), -5);
		EXPECT_FALSE(std::filesystem::exists(tree().outside() + "/created.txt"));
		EXPECT_FALSE(std::filesystem::exists(tree().outside() + "/newdir"));
	}

	TEST_F(IopHostFs, RootSwitchAndBootElfOverride)
	{
		const std::string& root = tree().root();
		{
			LogCapture log;
			SetHleHostRootPath(tree().image());
			// Setting the same root again is logged like any other switch, with the folder and not
			// the image's path.
			EXPECT_EQ(log.text(), "HLE Host: Set 'host:' root path to: " + root + "\n");
		}

		// "HostFs" off: nothing resolves, and nothing is logged.
		CurrentConfig.HostFs = false;
		{
			LogCapture log;
			EXPECT_EQ(ResolveHleHostPath("a.txt", false), "");
			EXPECT_EQ(log.text(), "");
			EXPECT_EQ(Open("host:a.txt"), -5);
			EXPECT_EQ(PathCall(DOPEN, "host:"), -2);
			EXPECT_EQ(PathCall(GETSTAT, "host:a.txt", RECORD), -2);
		}

		// The boot-ELF override is reachable with "HostFs" off, and where its path begins with
		// the root's bytes even outside the root.
		VMManager::BootStateForTest().elf_override = root + "/a.txt";
		EXPECT_EQ(ResolveHleHostPath("a.txt", false), root + "/a.txt");
		// The override opens up one exact path; a neighbour in the same root stays closed while
		// "HostFs" is off.
		EXPECT_EQ(ResolveHleHostPath("sub/b.bin", false), "");
		CurrentConfig.HostFs = true;
		// The file lies beside the root, not in it: with a root of "/t/root" it is "/t/rootx.elf".
		// It shares the root's bytes but lacks the separator.
		WriteFile(root + "x.elf", "elf");
		VMManager::BootStateForTest().elf_override = root + "x.elf";
		EXPECT_EQ(ResolveHleHostPath(root + "x.elf", false), root + "x.elf");
		const std::int32_t fd = Open("host:" + root + "x.elf");
		// The first descriptor, because the refused opens above took no slot.
		EXPECT_EQ(fd, 256);
		EXPECT_EQ(Read(fd, 3), 3);
		EXPECT_EQ(ReadIopBytes(BUFFER, 3), (std::vector<std::uint8_t>{'e', 'l', 'f'}));
		VMManager::BootStateForTest().elf_override.clear();
		// The same path is refused once the override is gone, which shows that the override alone
		// let it through.
		EXPECT_EQ(ResolveHleHostPath(root + "x.elf", false), "");

		// No root: file operations fail with -5, folder operations with -2.
		ClearHleHostRootPath();
		EXPECT_EQ(ResolveHleHostPath("a.txt", false), "");
		EXPECT_EQ(Open("host:a.txt"), -5);
		{
			// The root itself is no path outside it: refused without the message.
			LogCapture log;
			// Without a root, even the path that names the root has nothing to resolve to.
			EXPECT_EQ(PathCall(DOPEN, "host:"), -2);
			EXPECT_EQ(log.text(), "");
		}
		EXPECT_EQ(PathCall(GETSTAT, "host:", RECORD), -2);
		EXPECT_EQ(PathCall(MKDIR, "host:new"), -5);
	}

	TEST_F(IopHostFs, FilesThroughStubs)
	{
		Fill(BUFFER, 16);
		const std::int32_t fd = Open("host:a.txt");
		EXPECT_EQ(fd, 256);
		// The file holds the five bytes "alpha". The first read takes "alp", and the second asks
		// for 100 and gets the two left, "ha", written over the start of the buffer. That leaves
		// "hap", and the fourth byte is still the fill because only the bytes read are stored.
		EXPECT_EQ(Read(fd, 3), 3);
		EXPECT_EQ(Read(fd, 100), 2);
		EXPECT_EQ(ReadIopBytes(BUFFER, 4), (std::vector<std::uint8_t>{'h', 'a', 'p', FILL}));
		// At the end, and for 0 bytes, nothing is written.
		Fill(BUFFER, 16);
		EXPECT_EQ(Read(fd, 8), 0);
		EXPECT_EQ(Lseek(fd, 1, 0), 1);
		EXPECT_EQ(Read(fd, 0), 0);
		EXPECT_EQ(ReadIopBytes(BUFFER, 1), (std::vector<std::uint8_t>{FILL}));
		// Whence 0, 1 and 2 count from the start, the current position and the end: 1 + 2 gives 3,
		// and 5 - 1 gives 4.
		EXPECT_EQ(Lseek(fd, 2, 1), 3);
		EXPECT_EQ(Lseek(fd, -1, 2), 4);
		// An unknown whence and a target before the start both fail without moving the position.
		// It stays at 4, so the next read returns the fifth byte, 'a'.
		EXPECT_EQ(Lseek(fd, 0, 3), -5);
		EXPECT_EQ(Lseek(fd, -10, 0), -5);
		EXPECT_EQ(Read(fd, 1), 1);
		EXPECT_EQ(ReadIopBytes(BUFFER, 2), (std::vector<std::uint8_t>{'a', FILL}));
		// Writing to a file opened for reading fails through the host.
		EXPECT_EQ(Write(fd, "no"), -5);
		EXPECT_EQ(Close(fd), 0);
		// The descriptor is gone: the module's code answers.
		EXPECT_FALSE(Handled("ioman", READ, {256, BUFFER, 1, 0}));
		EXPECT_FALSE(Handled("ioman", CLOSE, {256}));

		// Created write-only, owner read-write; a failing read writes nothing.
		const std::int32_t out = Open("host:sub/new.txt", O_WR | O_CRT, 0777);
		EXPECT_EQ(out, 256);
		EXPECT_EQ(Write(out, "hello"), 5);
		Fill(BUFFER, 8);
		EXPECT_EQ(Read(out, 4), -5);
		EXPECT_EQ(ReadIopBytes(BUFFER, 1), (std::vector<std::uint8_t>{FILL}));
		EXPECT_EQ(Close(out), 0);
		EXPECT_EQ(ReadFile(tree().in_root("sub/new.txt")), "hello");
		// The guest asked for mode 0777, and the file still gets 0600: the guest's mode doesn't
		// decide the host's permissions.
		EXPECT_EQ(std::filesystem::status(tree().in_root("sub/new.txt")).permissions() & std::filesystem::perms::all,
			std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

		// Append and truncate; iomanx serves the same calls.
		std::int32_t fd2 = Open("host:sub/new.txt", O_WR | O_APP);
		EXPECT_EQ(Write(fd2, "!!"), 2);
		// The file was opened through ioman and is closed through iomanx, so both libraries must
		// work on one descriptor table.
		EXPECT_EQ(Call("iomanx", CLOSE, {static_cast<std::uint32_t>(fd2)}), 0);
		EXPECT_EQ(ReadFile(tree().in_root("sub/new.txt")), "hello!!");
		// Truncation matters for the result: without it, writing "x" over "hello!!" would leave
		// "xello!!".
		fd2 = PathCall(OPEN, "host:sub/new.txt", O_RW | O_TRC, 0, "iomanx");
		EXPECT_EQ(Write(fd2, "x"), 1);
		EXPECT_EQ(Lseek(fd2, 0, 0), 0);
		EXPECT_EQ(Read(fd2, 10), 1);
		Close(fd2);
		EXPECT_EQ(ReadFile(tree().in_root("sub/new.txt")), "x");
		// Other flag bits are ignored: 0x4000 with read access opens for reading.
		fd2 = Open("host:a.txt", 0x4000 | O_RD);
		EXPECT_EQ(Read(fd2, 5), 5);
		Close(fd2);

		// Failures: missing, a folder, the root itself, outside the root, through a link.
		for (const char* path : {"host:missing.txt", "host:sub", "host:", "host:../outside/secret.txt", "host:link_file",
				 "host:link_dir/secret.txt"})
			EXPECT_EQ(Open(path), -5) << path;
		// Still 256: none of the failed opens kept a slot.
		EXPECT_EQ(Open("host:link_inside/b.bin"), 256);
		// Paths of other devices are the module's.
		WriteIopString(PATH, "cdrom0:\\SYSTEM.CNF;1");
		EXPECT_FALSE(Handled("ioman", OPEN, {PATH, O_RD, 0, 0}));
	}

	// A FIFO in the root would hold the open until a writer came; it is refused at once, for
	// reading, writing and creating alike, and said so.
	TEST_F(IopHostFs, FifosAreRefusedWithoutWaiting)
	{
		ASSERT_EQ(mkfifo(tree().in_root("pipe").c_str(), 0600), 0);
		// Taken before the loop, so that an open which is refused but leaves its host descriptor
		// behind shows up as a higher count afterwards.
		const std::size_t descriptors = OpenHostDescriptors();
		for (const std::uint32_t flags : {O_RD, O_WR, O_RW, O_WR | O_CRT | O_TRC})
		{
			LogCapture log;
			EXPECT_EQ(Open("host:pipe", flags), -5) << flags;
			EXPECT_TRUE(log.contains("IopHLE: Refusing to open '" + tree().in_root("pipe") + "': it is no regular file")) << log.text();
		}
		EXPECT_EQ(OpenHostDescriptors(), descriptors);
		// The next open still gets the first descriptor.
		EXPECT_EQ(Open("host:a.txt"), 256);
	}

	TEST_F(IopHostFs, DescriptorsAreNumberedLowestFirstAndTheTableIsBounded)
	{
		EXPECT_EQ(Open("host:a.txt"), 256);
		EXPECT_EQ(Open("host:a.txt"), 257);
		EXPECT_EQ(PathCall(DOPEN, "host:sub"), 258);
		EXPECT_EQ(Close(257), 0);
		// The slot that was just freed is used again, although 258 is still in use above it.
		EXPECT_EQ(Open("host:sub/b.bin"), 257);
		// The kind must match: close on a folder and dclose on a file are the module's.
		EXPECT_FALSE(Handled("ioman", CLOSE, {258}));
		EXPECT_FALSE(Handled("ioman", DCLOSE, {257}));
		EXPECT_FALSE(Handled("ioman", READ, {258, BUFFER, 1, 0}));
		// 255 and 512 are the numbers just outside the table, which runs from 256 to 511. Below,
		// 259 is inside the range but has never been opened.
		EXPECT_FALSE(Handled("ioman", CLOSE, {255}));
		EXPECT_FALSE(Handled("ioman", CLOSE, {512}));
		EXPECT_FALSE(Handled("ioman", LSEEK, {259, 0, 0, 0}));
		EXPECT_EQ(Call("ioman", DCLOSE, {258}), 0);
		EXPECT_FALSE(Handled("ioman", DCLOSE, {258}));
		// Files 256 and 257 are still open here. They must go first, or the loop below would not
		// start at 256.
		CloseAllHleHostHandles();

		const std::size_t host_descriptors = OpenHostDescriptors();
		for (std::int32_t i = 0; i < 256; i++)
			ASSERT_EQ(Open("host:a.txt"), 256 + i);
		// Each open file holds one host descriptor, even when all of them name the same file.
		EXPECT_EQ(OpenHostDescriptors(), host_descriptors + 256);
		// Files and folders share the 256 slots, so a full table refuses both with -24. The
		// unchanged count below shows that the refused calls leave no host descriptor open.
		EXPECT_EQ(Open("host:a.txt"), -24);
		EXPECT_EQ(PathCall(DOPEN, "host:sub"), -24);
		EXPECT_EQ(OpenHostDescriptors(), host_descriptors + 256);
		// Everything still open is a file: no folder took a slot.
		for (std::uint32_t fd = 256; fd < 512; fd++)
			ASSERT_FALSE(Handled("ioman", DCLOSE, {fd})) << fd;
		EXPECT_EQ(Close(300), 0);
		// The folder gets 300, the only free slot in a table otherwise full of files.
		EXPECT_EQ(PathCall(DOPEN, "host:sub"), 300);

		// The IOP reset closes everything.
		rig().Reset();
		EXPECT_EQ(OpenHostDescriptors(), host_descriptors);
		EXPECT_FALSE(Handled("ioman", READ, {256, BUFFER, 1, 0}));
		EXPECT_FALSE(Handled("ioman", DREAD, {300, RECORD, 0, 0}));

		for (std::int32_t i = 0; i < 256; i++)
			ASSERT_EQ(PathCall(DOPEN, "host:sub"), 256 + i);
		EXPECT_EQ(PathCall(DOPEN, "host:sub"), -24);
		EXPECT_EQ(Open("host:a.txt"), -24);
		// The table is full of open folders, yet the host count is back at its base: an open
		// folder holds no host descriptor.
		EXPECT_EQ(OpenHostDescriptors(), host_descriptors);
	}

	TEST_F(IopHostFs, ReadTellsTheEngineAboutTheWrittenWords)
	{
		const std::int32_t fd = Open("host:sub/b.bin");
		// The record is shared between tests, so clear it before the calls that are to be counted.
		EngineClears().clear();
		// The recorder takes the engine's place only for these reads. ActiveIopCpu is global and
		// must be set back before other code runs guest programs.
		ActiveIopCpu = &IOP_INTERPRETER_CLEAR_RECORDER;
		EXPECT_EQ(Read(fd, 0), 0);
		EXPECT_EQ(Read(fd, 5), 5);
		EXPECT_EQ(Read(fd, 5), 1);
		EXPECT_EQ(Read(fd, 5), 0);
		ActiveIopCpu = &IopInterpreterProvider;
		// The calls' own programs and tables are written too; only the buffer is the read's.
		std::vector<EngineClear> buffer_clears;
		std::copy_if(EngineClears().begin(), EngineClears().end(), std::back_inserter(buffer_clears),
			[](const EngineClear& c) { return c.address == BUFFER; });
		// The size is in words, rounded up: 5 bytes give 2 words and the last byte gives 1. The
		// read of 0 bytes and the read at the end of the file write nothing and so report nothing.
		EXPECT_EQ(buffer_clears, (std::vector<EngineClear>{{BUFFER, 2}, {BUFFER, 1}}));
	}

	TEST_F(IopHostFs, LargeTransfersMoveThroughTheBoundedBuffer)
	{
		// 200,000 bytes of a pattern: more than one chunk each way, and counts far beyond the file.
		std::string pattern(200000, '\0');
		// i * 7 alone repeats every 256 bytes, so a chunk that was repeated or put in the wrong
		// place could pass unseen. The slow i / 251 term breaks this: byte 0 is 0, but byte 256 is
		// (1792 + 1) & 0xff = 1.
		for (std::size_t i = 0; i < pattern.size(); i++)
			pattern[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
		WriteFile(tree().in_root("big.bin"), pattern);
		const std::int32_t in = Open("host:big.bin");
		// The count is unsigned: taken as signed it would be -1. The result is the number of bytes
		// the file really had.
		EXPECT_EQ(Read(in, 0xffffffff), 200000);
		const std::vector<std::uint8_t> read = ReadIopBytes(BUFFER, pattern.size());
		EXPECT_TRUE(std::equal(read.begin(), read.end(), pattern.begin(), [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

		const std::int32_t out = Open("host:copy.bin", O_WR | O_CRT);
		// Sends the bytes the read left in guest memory. The Write helper would first store its
		// own text at BUFFER.
		EXPECT_EQ(Call("ioman", WRITE, {static_cast<std::uint32_t>(out), BUFFER, 200000, 0}), 200000);
		Close(out);
		EXPECT_EQ(ReadFile(tree().in_root("copy.bin")), pattern);
	}

	TEST_F(IopHostFs, RemoveMkdirRmdir)
	{
		const std::string& root = tree().root();
		LogCapture log;
		EXPECT_EQ(PathCall(MKDIR, "host:made"), 0);
		EXPECT_TRUE(std::filesystem::is_directory(root + "/made"));
		EXPECT_EQ(PathCall(RMDIR, "host:made"), 0);
		EXPECT_FALSE(std::filesystem::exists(root + "/made"));
		// This also prepares the table below, where removing a.txt again must fail because the
		// file is gone.
		EXPECT_EQ(PathCall(REMOVE, "host:a.txt"), 0);
		EXPECT_FALSE(std::filesystem::exists(root + "/a.txt"));
		EXPECT_EQ(log.text(), "");

		struct Case
		{
			std::uint16_t index;
			const char* path;
			std::string warning;
		};
		// The warning carries the resolved host path when the host refused the operation, as for
		// the non-empty folder "sub", and an empty one when the path was refused before the host
		// was asked.
		const Case cases[] = {
			{MKDIR, "host:x/y/z", "IOPHLE mkdir_HLE failed for '" + root + "/x/y/z'"},
			{RMDIR, "host:sub", "IOPHLE rmdir_HLE failed for '" + root + "/sub'"},
			{RMDIR, "host:", "IOPHLE rmdir_HLE failed for ''"},
			{REMOVE, "host:a.txt", "IOPHLE remove_HLE failed for '" + root + "/a.txt'"},
			{REMOVE, "host:sub", "IOPHLE remove_HLE failed for '" + root + "/sub'"},
			{REMOVE, "host:../outside/secret.txt", "IOPHLE remove_HLE failed for ''"},
			{REMOVE, "host:link_dir/secret.txt", "IOPHLE remove_HLE failed for ''"},
			{REMOVE, "host:link_file", "IOPHLE remove_HLE failed for ''"},
			{MKDIR, "host:link_dir/new", "IOPHLE mkdir_HLE failed for ''"},
		};
		for (const Case& c : cases)
		{
			LogCapture failure;
			EXPECT_EQ(PathCall(c.index, c.path), -5) << c.path;
			EXPECT_TRUE(failure.contains(c.warning)) << c.path << "\n" << failure.text();
		}
		// An error code alone would not prove that nothing happened, so the outside folder is
		// checked as well.
		EXPECT_TRUE(std::filesystem::exists(tree().outside() + "/secret.txt"));
		EXPECT_FALSE(std::filesystem::exists(tree().outside() + "/new"));
		WriteIopString(PATH, "mc0:dir");
		EXPECT_FALSE(Handled("ioman", MKDIR, {PATH}));
	}

	TEST_F(IopHostFs, GetstatRecordsByteForByte)
	{
		const std::string file = tree().in_root("sub/b.bin");
		const std::string folder = tree().in_root("sub");
		// Owner, group and others differ (6, 4 and 5), so taking the wrong group of bits shows.
		chmod(file.c_str(), 0645);
		// The two times differ in all their parts. The access time is 2 January 2000, 03:04:05
		// UTC, so an exchange of its fields, or of the two times, changes the record.
		SetTimes(file, 946782245, 1262354106);
		struct Case
		{
			const char* library;
			const char* path;
			std::string host;
			std::size_t size;
		};
		const Case cases[] = {
			{"ioman", "host:sub/b.bin", file, 40},
			{"iomanx", "host:sub/b.bin", file, 64},
			{"ioman", "host:sub", folder, 40},
			{"iomanx", "host3:sub/", folder, 64},
			{"ioman", "host:", tree().root(), 40},
		};
		for (const Case& c : cases)
		{
			// 80 bytes are more than the larger record's 64. What lies past the record must keep
			// the fill, which catches an ioman call that writes the iomanx size.
			Fill(RECORD, 80);
			EXPECT_EQ(PathCall(GETSTAT, c.path, RECORD, 0, c.library), 0) << c.path;
			std::vector<std::uint8_t> expected = ExpectedStat(c.host, c.size == 64, c.size);
			expected.resize(80, FILL);
			EXPECT_EQ(ReadIopBytes(RECORD, 80), expected) << c.library << " " << c.path;
		}
		// The permission bits are the host's others bits: 0645 gives 5.
		EXPECT_EQ(IopMemory::Read32(RECORD) & 0x7, 5u);

		// A failing stat writes a zeroed record and gives -2.
		for (const char* path : {"host:missing", "host:link_file", "host:../outside"})
		{
			Fill(RECORD, 80);
			EXPECT_EQ(PathCall(GETSTAT, path, RECORD, 0, "iomanx"), -2) << path;
			// The record is cleared over its full 64 bytes even though the call fails, so the
			// guest finds no stale data in it.
			std::vector<std::uint8_t> expected(64, 0);
			expected.resize(80, FILL);
			EXPECT_EQ(ReadIopBytes(RECORD, 80), expected) << path;
		}
	}

	TEST_F(IopHostFs, DreadRecordsByteForByte)
	{
		const std::string file = tree().in_root("sub/b.bin");
		// Gives the folder a second entry, and shows that names starting with a dot are listed.
		WriteFile(tree().in_root("sub/.hidden"), "h");
		SetTimes(file, 1000000000, 1100000000);
		for (const bool iomanx : {false, true})
		{
			const std::size_t stat_size = iomanx ? 64 : 40;
			// The name part takes 260 bytes after the stat part, so a record is 300 bytes for
			// ioman and 324 for iomanx.
			const std::size_t size = stat_size + 260;
			const char* library = iomanx ? "iomanx" : "ioman";
			const std::int32_t fd = PathCall(DOPEN, "host:sub", 0, 0, library);
			ASSERT_EQ(fd, 256);
			std::set<std::string> names;
			for (int i = 0; i < 2; i++)
			{
				// Eight extra bytes of fill act as a guard behind the record.
				Fill(RECORD, size + 8);
				EXPECT_EQ(Call(library, DREAD, {static_cast<std::uint32_t>(fd), RECORD, 0, 0}), 1);
				const std::vector<std::uint8_t> record = ReadIopBytes(RECORD, size + 8);
				const std::string name(reinterpret_cast<const char*>(record.data() + stat_size));
				// The host returns entries in no fixed order, so the names are gathered in a set.
				// The exact match after the loop also shows that "." and ".." are left out.
				names.insert(name);
				std::vector<std::uint8_t> expected = ExpectedStat(tree().in_root("sub/" + name), iomanx, stat_size);
				// Everything after the name is expected to be zero, which also supplies the name's
				// terminator, as the copy below doesn't include one.
				expected.resize(size, 0);
				std::memcpy(expected.data() + stat_size, name.data(), name.size());
				expected.resize(size + 8, FILL);
				EXPECT_EQ(record, expected) << name;
			}
			EXPECT_EQ(names, (std::set<std::string>{"b.bin", ".hidden"}));
			// At the end: 0, and the whole record is still written, as zeros.
			Fill(RECORD, size + 8);
			EXPECT_EQ(Call(library, DREAD, {static_cast<std::uint32_t>(fd), RECORD, 0, 0}), 0);
			std::vector<std::uint8_t> expected(size, 0);
			expected.resize(size + 8, FILL);
			EXPECT_EQ(ReadIopBytes(RECORD, size + 8), expected);
			// Closing frees the slot, which is why the second round can expect 256 again.
			EXPECT_EQ(Call(library, DCLOSE, {static_cast<std::uint32_t>(fd)}), 0);
		}
	}

	TEST_F(IopHostFs, DopenListsTheRootAndRefusesWhatIsNoFolderInside)
	{
		const std::int32_t fd = PathCall(DOPEN, "host:");
		ASSERT_EQ(fd, 256);
		std::set<std::string> names;
		for (;;)
		{
			// 300 is the size of an ioman record: 40 bytes of stat and 260 for the name part.
			Fill(RECORD, 300);
			if (Call("ioman", DREAD, {static_cast<std::uint32_t>(fd), RECORD, 0, 0}) != 1)
				break;
			const std::vector<std::uint8_t> record = ReadIopBytes(RECORD, 300);
			const std::string name(reinterpret_cast<const char*>(record.data() + 40));
			names.insert(name);
			// The link out of the root is listed, but its stat stays unset.
			if (name == "link_dir" || name == "link_file")
			{
				EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + 40), std::vector<std::uint8_t>(40, 0)) << name;
			}
			if (name == "link_inside")
			{
				// A link that stays inside the root is followed: its record has the folder bit,
				// 0x20, of the target.
				EXPECT_EQ(IopMemory::Read32(RECORD) & 0x20, 0x20u);
			}
		}
		EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub", "empty", "game.iso", "link_dir", "link_file", "link_inside"}));

		for (const char* path : {"host:a.txt", "host:missing", "host:link_dir", "host:..", "host:sub/../.."})
			EXPECT_EQ(PathCall(DOPEN, path), -2) << path;
		// 257, since the root listing is still open as 256 and the refused folders took no slot.
		// An empty folder gives 0 on the first read.
		EXPECT_EQ(PathCall(DOPEN, "host:empty"), 257);
		EXPECT_EQ(Call("ioman", DREAD, {257, RECORD, 0, 0}), 0);
	}

	// Adds saving and loading of the handle table to the host root fixture. FreezeHostHandles does
	// both, and the state object it is given decides the direction. Save produces a real section,
	// while Section builds one byte by byte so that its fields can contradict each other.
	class IopHostHandles : public IopHostFs
	{
	protected:
		static std::vector<std::uint8_t> Save()
		{
			std::vector<std::uint8_t> saved;
			memSavingState saver(saved);
			EXPECT_TRUE(FreezeHostHandles(saver));
			return saved;
		}

		// A section made by hand: the tag, the count, then the records (position, flags, path, mode).
		struct RawRecord
		{
			std::uint32_t position;
			std::uint32_t flags;
			std::string path;
			std::uint16_t mode;
		};
		// count and length_override are written as given and need not match the records, which
		// lets a test state a false count or path length. A record takes 12 bytes, the path
		// without a terminator, and 2 bytes of mode: 24 bytes for "host:a.txt".
		static std::vector<std::uint8_t> Section(std::uint64_t count, const std::vector<RawRecord>& records,
			std::uint32_t length_override = 0)
		{
			// The tag field has a fixed size, and the part after the 11 letters stays zero.
			std::vector<std::uint8_t> bytes(SaveStateTagSize, 0);
			std::memcpy(bytes.data(), "hostHandles", 11);
			const auto put = [&bytes](const void* data, std::size_t size) {
				const auto* p = static_cast<const std::uint8_t*>(data);
				bytes.insert(bytes.end(), p, p + size);
			};
			put(&count, 8);
			for (const RawRecord& r : records)
			{
				const std::uint32_t length = length_override ? length_override : static_cast<std::uint32_t>(r.path.size());
				put(&r.position, 4);
				put(&r.flags, 4);
				put(&length, 4);
				put(r.path.data(), r.path.size());
				put(&r.mode, 2);
			}
			// The next section's tag, which a load must still find in step.
			std::vector<std::uint8_t> next(SaveStateTagSize, 0);
			std::memcpy(next.data(), "next", 4);
			bytes.insert(bytes.end(), next.begin(), next.end());
			return bytes;
		}
	};

	TEST_F(IopHostHandles, OpenFilesComeBackAtTheirPositions)
	{
		WriteFile(tree().in_root("sub/c.txt"), "0123456789");
		const std::int32_t a = Open("host:a.txt");
		// The mode, 0x1ff, is part of the saved record although the file is only read.
		const std::int32_t b = Open("host:sub/b.bin", O_RD, 0x1ff);
		const std::int32_t c = Open("host2:sub/c.txt", O_RW);
		EXPECT_EQ(PathCall(DOPEN, "host:sub"), 259);
		EXPECT_EQ(Lseek(a, 1, 0), 1);
		EXPECT_EQ(Lseek(b, 4, 0), 4);
		EXPECT_EQ(Lseek(c, 7, 0), 7);
		const std::vector<std::uint8_t> saved = Save();

		// Another state in between: different files at different places.
		CloseAllHleHostHandles();
		// Takes descriptor 256 for another file, so the load has to replace what is open and not
		// merely add to it.
		const std::int32_t other = Open("host:sub/c.txt");
		EXPECT_EQ(other, 256);

		memLoadingState loader(saved);
		ASSERT_TRUE(FreezeHostHandles(loader));
		// The load must use up exactly what the save wrote, or the section after it in a full
		// state would be read from the wrong place.
		EXPECT_EQ(loader.GetCurrentPos(), static_cast<std::int32_t>(saved.size()));
		struct Expect
		{
			std::int32_t fd;
			char next;
		};
		// The expected bytes follow from the saved positions: "alpha" at 1 is 'l', and
		// "0123456789" at 7 is '7'.
		for (const Expect e : {Expect{256, 'l'}, Expect{257, 'o'}, Expect{258, '7'}})
		{
			Fill(BUFFER, 1);
			EXPECT_EQ(Read(e.fd, 1), 1);
			EXPECT_EQ(IopMemory::Read8(BUFFER), static_cast<std::uint8_t>(e.next)) << e.fd;
		}
		// Folders are not saved; the saved flags are kept (c was opened read-write).
		EXPECT_FALSE(Handled("ioman", DCLOSE, {259}));
		// The read moved the position from 7 to 8, so the X replaces the '8'.
		EXPECT_EQ(Write(258, "X"), 1);
		Close(258);
		EXPECT_EQ(ReadFile(tree().in_root("sub/c.txt")), "01234567X9");
		// The loaded records save again as they are (positions advanced by the reads).
		const std::vector<std::uint8_t> again = Save();
		// File 258 was closed, so its record is missing from the second save: 12 bytes of fixed
		// fields, 15 of path and 2 of mode, 29 in all.
		EXPECT_EQ(again.size(), saved.size() - (2 + std::string("host2:sub/c.txt").size() + 12));
	}

	TEST_F(IopHostHandles, FilesThatCannotBeReopenedKeepTheirRecords)
	{
		const std::vector<std::uint8_t> section = Section(4,
			{
				{2, O_RD, "host:a.txt", 0},
				{0, O_RD, "host:gone.txt", 0},
				{0, O_RD, "host:../outside/secret.txt", 0},
				{0, O_RD, "cdrom0:\\SYSTEM.CNF;1", 0},
			});
		LogCapture log;
		memLoadingState loader(section);
		ASSERT_TRUE(FreezeHostHandles(loader));
		// Records that can't be opened must still be read to their end, or the next tag would not
		// be found.
		EXPECT_TRUE(loader.MatchSectionTag("next"));
		EXPECT_TRUE(log.contains("Failed to open file: 'host:gone.txt'"));
		EXPECT_TRUE(log.contains("Failed to open file: 'host:../outside/secret.txt'"));
		EXPECT_TRUE(log.contains("Failed to open file: 'cdrom0:\\SYSTEM.CNF;1'"));
		// The file was restored at position 2, so three of its five bytes are left.
		EXPECT_EQ(Read(256, 10), 3);
		// The record is kept, but with no open file behind it the call goes to the module.
		EXPECT_FALSE(Handled("ioman", READ, {257, BUFFER, 1, 0}));
		// All four records are kept: they save again.
		std::vector<std::uint8_t> saved = Save();
		std::uint64_t count = 0;
		// The count is the 8-byte value straight after the tag.
		std::memcpy(&count, saved.data() + SaveStateTagSize, 8);
		EXPECT_EQ(count, 4u);
	}

	TEST_F(IopHostHandles, HostileAndSwitchedOffSections)
	{
		// With "HostFs" off the records are read past: the next section is found, nothing opens.
		CurrentConfig.HostFs = false;
		const std::vector<std::uint8_t> section = Section(2, {{0, O_RD, "host:a.txt", 0}, {1, O_RD, "host:sub/b.bin", 7}});
		{
			memLoadingState loader(section);
			ASSERT_TRUE(FreezeHostHandles(loader));
			EXPECT_TRUE(loader.MatchSectionTag("next"));
		}
		CurrentConfig.HostFs = true;
		// Checked with the setting on again; otherwise the setting itself could be the reason why
		// the call isn't handled.
		EXPECT_FALSE(Handled("ioman", READ, {256, BUFFER, 1, 0}));
		// Saving with "HostFs" off writes no records.
		EXPECT_EQ(Open("host:a.txt"), 256);
		CurrentConfig.HostFs = false;
		// Just the tag and the 8-byte count, even though a file is open.
		EXPECT_EQ(Save().size(), SaveStateTagSize + 8u);
		CurrentConfig.HostFs = true;

		// A path longer than 65,536 bytes fails the load; so do a short stream and a wrong tag.
		{
			// The stated length is one above the limit, while the path in the stream has only 10
			// bytes.
			const std::vector<std::uint8_t> too_long = Section(1, {{0, O_RD, "host:a.txt", 0}}, 65537);
			memLoadingState loader(too_long);
			EXPECT_FALSE(FreezeHostHandles(loader));
		}
		{
			// The count promises far more records than the stream holds, so the load has to stop
			// and report failure when the data runs out.
			const std::vector<std::uint8_t> huge_count = Section(0xffffffffffffffffull, {{0, O_RD, "host:a.txt", 0}});
			memLoadingState loader(huge_count);
			EXPECT_FALSE(FreezeHostHandles(loader));
		}
		{
			std::vector<std::uint8_t> wrong = Section(0, {});
			// One letter in the other case is enough: tags are compared exactly.
			wrong[0] = 'H';
			memLoadingState loader(wrong);
			EXPECT_FALSE(FreezeHostHandles(loader));
		}
	}
} // namespace kvex::test
