/*
 * Checks the dump writers from the outside: by the bytes of the finished file, by what AppendVSync
 * and HasFailed return, and by the messages logged. The tests open a dump, append packets and
 * destroy it, and look at the path only afterwards, because closing the file or removing it
 * belongs to the dump's destruction. The write-failure test does its work in a child process,
 * since it changes a file size limit and a signal setting that hold for the whole process.
 */
#include "GSDumpTestUtil.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "core/GS/Dump/GSDump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>

using namespace kvex::test;

namespace
{
	// The span borrows the string's bytes, so the string has to outlive the call that takes it.
	std::span<const std::uint8_t> AsSpan(const std::string& bytes)
	{
		return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
	}

	// The bytes step by 7 and wrap at 256, so seed 1 gives 1, 8, 15 and so on. Different seeds
	// give blocks that differ in each byte, which shows whether the opening registers and those of
	// a vsync were mixed up.
	std::string Registers(std::uint8_t seed)
	{
		std::string regs(8192, '\0');
		for (std::size_t i = 0; i < regs.size(); i++)
			regs[i] = static_cast<char>(seed + i * 7);
		return regs;
	}

	bool Exists(const std::string& path)
	{
		return std::filesystem::exists(path);
	}

	// The name goes in without an extension, which the open function of the kind adds. The final
	// return is reached only for a value outside the enumeration.
	std::unique_ptr<GSDumpBase> OpenKind(DumpKind kind, const std::string& name, const std::string& regs)
	{
		const std::string state(16, 'S');
		switch (kind)
		{
			case DumpKind::Raw:
				return GSDumpBase::OpenUncompressed(name, "ABCD", 1, 0, 0, nullptr, AsSpan(state), regs.data());
			case DumpKind::Xz:
				return GSDumpBase::OpenXz(name, "ABCD", 1, 0, 0, nullptr, AsSpan(state), regs.data());
			case DumpKind::Zst:
				return GSDumpBase::OpenZst(name, "ABCD", 1, 0, 0, nullptr, AsSpan(state), regs.data());
		}
		return nullptr;
	}
} // namespace

TEST(GSDumpWriter, UncompressedFileIsHeaderStateRegistersThenPackets)
{
	struct Case
	{
		const char* name;
		std::string serial;
		std::uint32_t crc;
		std::uint32_t width, height;
		std::vector<std::uint32_t> pixels;
		std::string header; // everything before the state
	};
	// The second field is the header's size after the first eight bytes: nine 4-byte fields, the
	// serial and the pixels. That is 36 + 4 + 0 = 40 in the first case and 36 + 0 + 8 = 44 in the
	// second. Offsets count from the same place, so the serial starts at 36 and the screenshot
	// right behind it, at 40 or 36.
	const Case cases[] = {
		{"serial, no screenshot", "ABCD", 0x12345678, 0, 0, {},
			ByteWriter()
				.U32(0xFFFFFFFF).U32(40)
				.U32(9).U32(16).U32(36).U32(4).U32(0x12345678).U32(0).U32(0).U32(40).U32(0)
				.Bytes("ABCD")
				.str()},
		{"no serial, 2x1 screenshot", "", 0xCAFEF00D, 2, 1, {0x11223344, 0x55667788},
			ByteWriter()
				.U32(0xFFFFFFFF).U32(44)
				.U32(9).U32(16).U32(36).U32(0).U32(0xCAFEF00D).U32(2).U32(1).U32(36).U32(8)
				.U32(0x11223344).U32(0x55667788)
				.str()},
	};

	TempDir dir;
	std::string state;
	for (int i = 0; i < 16; i++)
		state.push_back(static_cast<char>(i));
	const std::string regs = Registers(1);
	const std::string vsyncRegs = Registers(2);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto dump = GSDumpBase::OpenUncompressed(dir.file("dump"), c.serial, c.crc, c.width, c.height,
			c.pixels.empty() ? nullptr : c.pixels.data(), AsSpan(state), regs.data());
		ASSERT_EQ(dump->GetFileName(), dir.file("dump.gs"));
		dump->AppendTransfer(2, "xyz", 3);
		// An empty transfer and a read of no quadwords must leave no packet; the expected bytes
		// below hold nothing for them.
		dump->AppendTransfer(1, "unused", 0);
		dump->AppendReadFifo(0);
		dump->AppendReadFifo(5);
		EXPECT_FALSE(dump->AppendVSync(1, false, vsyncRegs.data()));
		EXPECT_FALSE(dump->HasFailed());
		dump.reset();

		// One vsync call yields two packets: the registers under id 3, then id 1 with the field.
		// The order matters to a replayer, which needs the registers in place when the vsync
		// arrives.
		const std::string expected = ByteWriter()
										 .Bytes(c.header)
										 .Bytes(state)
										 .Bytes(regs)
										 .U8(0).U8(2).U32(3).Bytes("xyz")
										 .U8(2).U32(5)
										 .U8(3).Bytes(vsyncRegs).U8(1).U8(1)
										 .str();
		EXPECT_EQ(ReadFile(dir.file("dump.gs")), expected);
	}
}

TEST(GSDumpWriter, VSyncCompletesAfterExtraFramesOnAnOddCount)
{
	struct Case
	{
		std::vector<bool> last;
		std::vector<bool> complete;
	};
	// Completion needs the third request or a later one, and an even number of calls in all. With
	// one plain frame first, the third request is call 4 and ends the dump; with two it is call 5,
	// so the dump waits for call 6. Without a request it goes on.
	const Case cases[] = {
		// Counter before each call 0, 1, 2, 3: the fourth is the first with no extra frames left.
		{{true, true, true, true}, {false, false, false, true}},
		// Two frames before the request: on the third request the count is 4, even.
		{{false, false, true, true, true, true}, {false, false, false, false, false, true}},
		{{false, true, true, true}, {false, false, false, true}},
		{{false, false, false, true, true, true}, {false, false, false, false, false, true}},
		{{false, false, false, false}, {false, false, false, false}},
	};
	TempDir dir;
	const std::string regs = Registers(3);
	for (const Case& c : cases)
	{
		auto dump = OpenKind(DumpKind::Raw, dir.file("vsync"), regs);
		std::vector<bool> complete;
		for (bool last : c.last)
			complete.push_back(dump->AppendVSync(0, last, regs.data()));
		EXPECT_EQ(complete, c.complete);
	}
}

TEST(GSDumpWriter, UnopenableFileEndsTheDumpOnTheFirstVSync)
{
	TempDir dir;
	const std::string regs = Registers(4);
	for (DumpKind kind : kAllKinds)
	{
		SCOPED_TRACE(DumpExtension(kind));
		// The test never creates the folder "missing", so opening fails for each kind. The vsync
		// then returns true although no end was requested, which lets the caller drop the dump.
		const std::string name = dir.file("missing/dump");
		const std::string fileName = name + DumpExtension(kind);
		LogCapture log;
		{
			auto dump = OpenKind(kind, name, regs);
			EXPECT_TRUE(dump->HasFailed());
			dump->AppendTransfer(0, "abc", 3);
			EXPECT_TRUE(dump->AppendVSync(0, false, regs.data()));
		}
		EXPECT_FALSE(Exists(fileName));
		EXPECT_NE(log.text().find("GSDump: Error failed to open " + fileName + "\n"), std::string::npos) << log.text();
	}
}

// Sizes the format cannot hold, and a screenshot size without pixels, fail the dump rather
// than write a file whose fields disagree with its contents.
TEST(GSDumpWriter, SizesTheFormatCannotHoldFailTheDump)
{
	TempDir dir;
	const std::string regs = Registers(5);
	const std::uint32_t onePixel = 0;
	struct Case
	{
		const char* name;
		std::uint32_t width, height;
		const std::uint32_t* pixels;
		std::uint64_t transferSize;
		std::size_t assertions;
		const char* message;
	};
	// A length of 1 << 32 is one more than a 32-bit field can hold. The large screenshot would
	// take 65536 x 65536 x 4 bytes, 16 GiB, while its pointer leads to a single pixel, so the size
	// has to be refused before any pixel is read.
	const Case cases[] = {
		{"transfer over 4 GiB", 0, 0, nullptr, std::uint64_t{1} << 32, 0, "does not fit a packet"},
		{"screenshot over 4 GiB", 65536, 65536, &onePixel, 0, 0, "do not fit the dump format"},
		{"screenshot size without pixels", 2, 2, nullptr, 0, 1, "screenshot size given without pixels"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		LogCapture log;
		AssertionCapture assertions;
		const std::string state(8, 's');
		// The transfer data is never read: the size alone fails the dump.
		const char unread = 0;
		{
			auto dump = GSDumpBase::OpenUncompressed(
				dir.file("big"), "", 0, c.width, c.height, c.pixels, AsSpan(state), regs.data());
			dump->AppendTransfer(0, &unread, c.transferSize);
			EXPECT_TRUE(dump->HasFailed());
			EXPECT_TRUE(dump->AppendVSync(0, false, regs.data()));
		}
		EXPECT_EQ(assertions.count(), c.assertions);
		EXPECT_FALSE(Exists(dir.file("big.gs")));
		EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
		EXPECT_NE(log.text().find("GSDump: Removed the incomplete dump " + dir.file("big.gs")), std::string::npos);
	}
}

namespace
{
	// Runs in a child process: a file size limit makes the writes fail part-way.
	[[noreturn]] void WriteBeyondFileSizeLimit(DumpKind kind)
	{
		std::string problems;
		{
			TempDir dir;
			LogCapture log;
			// By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets
			// the write return an error, which is the path under test.
			std::signal(SIGXFSZ, SIG_IGN);
			const rlimit limit = {256 * 1024, 256 * 1024};
			setrlimit(RLIMIT_FSIZE, &limit);

			// About 3 MiB of incompressible data, so that every form outgrows the limit.
			const DumpContent content = DumpContent::Make(11, 1024, 100, 24 * 1024, 0);
			const std::string state = content.state;
			// For Xz the loop has to run to its end with this still false; for the other kinds a
			// vsync has to report the end.
			bool completed = false;
			std::string fileName;
			{
				auto dump = OpenKind(kind, dir.file("full"), content.registers);
				fileName = dump->GetFileName();
				for (const DumpContent::Step& step : content.steps)
				{
					if (step.type == DumpContent::Step::Type::Transfer)
						dump->AppendTransfer(step.path, step.data.data(), step.data.size());
					else if (step.type == DumpContent::Step::Type::VSync && dump->AppendVSync(0, false, step.data.data()))
					{
						completed = true;
						break;
					}
				}
			}
			// The compressed forms write while they are destroyed; the others stop at once.
			if (kind == DumpKind::Xz ? completed : !completed)
				problems += "the vsync did not report the dump's end as expected\n";
			if (Exists(fileName))
				problems += "the incomplete file was left behind\n";
			const std::string text = log.text();
			if (text.find("GSDump: Error failed to write data\n") == std::string::npos)
				problems += "no write error logged\n";
			if (text.find("GSDump: Removed the incomplete dump " + fileName + "\n") == std::string::npos)
				problems += "no removal logged\n";
			if (!problems.empty())
				problems += "log:\n" + text;
		}
		// _Exit runs no destructors and need not flush streams, so the block above closes first to
		// remove the temporary folder, and stderr is flushed by hand.
		std::fputs(problems.c_str(), stderr);
		std::fflush(stderr);
		std::_Exit(problems.empty() ? 0 : 1);
	}
} // namespace

TEST(GSDumpWriter, ShortWritesFailTheDumpAndRemoveTheFile)
{
	for (DumpKind kind : kAllKinds)
		EXPECT_EXIT(WriteBeyondFileSizeLimit(kind), testing::ExitedWithCode(0), "") << DumpExtension(kind);
}
