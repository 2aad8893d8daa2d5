/*
 * Checks that a GS dump read back through GSDumpFile yields the serial, CRC, state, registers and
 * packets that went into it, whether its bytes are plain, XZ or Zstandard. Bytes come from
 * WriteDump, from the xz and zstd tools or from ByteWriter, and land in a TempDir. Parse then
 * opens the file by its name and parses it, and keeps the reader, the error text and the outcome
 * together in a Parsed. ExpectContent compares that with the DumpContent behind the file, while
 * the tests on damaged input look at the error text, the parse failure or the note on a dump cut
 * short. Several tests run shell commands, so they need xz and zstd on the path.
 */
#include "GSDumpTestUtil.h"

#include "LogCapture.h"
#include "TempDir.h"

#include "common/Error.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/State/GSFreezeData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace kvex::test;

namespace
{
	// Outcome of one parse, which owns the reader so that a test can still query it after a
	// failure. A null dump means that opening failed; a dump with ok false means that it opened
	// but ParseAll gave up. The two cases carry different evidence: ParseFailure exists only in
	// the second.
	struct Parsed
	{
		std::unique_ptr<GSDumpFile> dump;
		std::string error;
		bool ok = false;
	};

	// Opening and parsing report into the same Error, so the error text belongs to whichever of
	// the two failed.
	Parsed Parse(const std::string& path)
	{
		Parsed result;
		Error error;
		result.dump = GSDumpFile::OpenByExtension(path, &error);
		// The null check comes first: when opening fails, ParseAll is not called and the error
		// from opening stays as it was.
		result.ok = result.dump && result.dump->ParseAll(&error);
		result.error = error.GetDescription();
		return result;
	}

	// The bytes as the file case.gs in dir, parsed.
	Parsed ParseBytes(const TempDir& dir, const std::string& bytes)
	{
		// The name is the same on each call, so a new case overwrites the file of the one before.
		// The plain .gs ending selects the reader for uncompressed dumps.
		const std::string path = dir.file("case.gs");
		WriteFile(path, bytes);
		return Parse(path);
	}

	std::string AsString(std::span<const std::uint8_t> bytes)
	{
		// The length is passed along because state and register data may hold zero bytes, at which
		// a string built from the pointer alone would end.
		return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
	}

	// Requires a complete and successful parse. The ASSERT lines return from this helper only, so
	// a calling loop goes on with its next case after a failure here.
	void ExpectContent(const Parsed& parsed, const DumpContent& content)
	{
		ASSERT_TRUE(parsed.ok) << parsed.error;
		EXPECT_EQ(parsed.dump->CutShortNote(), "") << "a whole dump was not cut short";
		EXPECT_EQ(parsed.dump->GetSerial(), content.serial);
		EXPECT_EQ(parsed.dump->GetCRC(), content.crc);
		// The comparison sits inside EXPECT_TRUE so that a mismatch prints true or false rather
		// than two strings that can be a megabyte long.
		EXPECT_TRUE(AsString(parsed.dump->GetState()) == content.state);
		EXPECT_TRUE(AsString(parsed.dump->GetRegisters()) == content.registers);
		const std::vector<ExpectedPacket> expected = ExpectedPackets(content);
		const std::vector<ExpectedPacket> packets = PacketsOf(*parsed.dump);
		// Must stop here on a difference, since the loop below indexes both vectors with one
		// counter.
		ASSERT_EQ(packets.size(), expected.size());
		for (std::size_t i = 0; i < packets.size(); i++)
			EXPECT_TRUE(packets[i] == expected[i]) << "packet " << i;
	}

	// A dump of a kind under a file name.
	struct NamedDump
	{
		const char* name;
		DumpKind kind;
	};

	// Writes eleven 32-bit values, 44 bytes: the marker and the header size, then nine fields that
	// fill 36 bytes. Header size and serial offset count from byte 8, after the first two values.
	// So a header without a serial announces 36, and one followed by "ABCD" announces 40 with the
	// serial at offset 36. Nothing is checked or corrected here, which lets the callers announce
	// sizes that do not match what follows.
	std::string CurrentHeader(std::uint32_t headerSize, std::uint32_t stateSize, std::uint32_t serialOffset,
		std::uint32_t serialLength, std::uint32_t crc)
	{
		return ByteWriter()
			.U32(0xFFFFFFFF)
			.U32(headerSize)
			.U32(9)
			.U32(stateSize)
			.U32(serialOffset)
			.U32(serialLength)
			.U32(crc)
			.U32(0)
			.U32(0)
			.U32(serialOffset + serialLength)
			.U32(0)
			.str();
	}
} // namespace

TEST(GSDumpReader, EveryFormRoundTrips)
{
	struct Case
	{
		const char* name;
		DumpContent content;
	};
	std::vector<Case> cases;
	cases.push_back({"small", DumpContent::Make(1, 64, 3, 100, 2)});
	{
		// A dump with a picture of 3 by 2, hence six pixel values, and with an empty serial, so
		// the header's optional parts are tried both present and absent.
		DumpContent shot = DumpContent::Make(2, 32, 2, 50, 1);
		shot.serial.clear();
		shot.width = 3;
		shot.height = 2;
		shot.pixels = {1, 2, 3, 4, 5, 6};
		cases.push_back({"screenshot, no serial", std::move(shot)});
	}
	{
		// The last byte written completes a 1 MiB step of the Zstandard writer, so nothing is
		// left in its input when it is destroyed.
		DumpContent edge = DumpContent::Make(3, 0, 0, 0, 1);
		// Solves for the state size that makes the whole dump 1048576 bytes. Taken off are 8 + 36
		// bytes and the serial for the header, 8192 for the registers, and 1 + 8192 + 2 for the
		// last step: a registers packet with its type byte, then a two-byte vsync. With a serial
		// of n bytes, 1032145 - n remain for the state. A change to the header or to the step must
		// be matched in this sum.
		edge.state.assign(1024 * 1024 - (8 + 36 + edge.serial.size()) - 8192 - (1 + 8192 + 2), 'e');
		edge.steps.push_back({DumpContent::Step::Type::VSync, 0, edge.registers, 1});
		cases.push_back({"step boundary at the end", std::move(edge)});
	}
	// Packet data past the first 8 MiB read, several Zstandard steps and XZ blocks.
	cases.push_back({"large", DumpContent::Make(4, 1024 * 1024, 10, 900 * 1024, 24)});
	{
		// Packets of every size from none to several hundred KiB, so that headers and data fall
		// on every side of the readers' block boundaries and some packets span several blocks.
		DumpContent mixed = DumpContent::Make(5, 4096, 1, 10, 4);
		// The seed is fixed, so a failure comes back with the same sizes when the same build runs
		// again.
		std::mt19937_64 rng(6);
		for (int i = 0; i < 400; i++)
		{
			// Ten of the 400 packets (i = 39, 79, up to 399) get 200 KiB to just under 400 KiB.
			// The others draw a limit from 1 to 4096 in powers of two and then a size below it,
			// which favours small packets; a limit of 1 gives an empty one.
			const std::size_t size = (i % 40 == 39) ? 200 * 1024 + rng() % (200 * 1024) : rng() % (1u << (rng() % 13));
			// The fill letter changes from packet to packet, so data taken from a neighbouring
			// packet shows up as a mismatch.
			mixed.steps.push_back({DumpContent::Step::Type::Transfer, static_cast<std::uint8_t>(i % 4),
				std::string(size, static_cast<char>('a' + i % 26)), 0});
			if (i % 50 == 0)
				mixed.steps.push_back({DumpContent::Step::Type::VSync, 0, mixed.registers, 0});
		}
		cases.push_back({"mixed sizes", std::move(mixed)});
	}

	TempDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Written ahead of the loop because the tools' output is compared with it further down.
		// WriteDump appends the extension of the kind to the name, which is where dump.gs.xz and
		// dump.gs.zst come from.
		const std::string raw = WriteDump(c.content, DumpKind::Raw, dir.file("dump"));
		for (DumpKind kind : kAllKinds)
		{
			SCOPED_TRACE(DumpExtension(kind));
			const std::string path = WriteDump(c.content, kind, dir.file("dump"));
			ExpectContent(Parse(path), c.content);
		}
		// The tools read our compressed files back to exactly the uncompressed dump.
		const std::string rawBytes = ReadFile(raw);
		// Our own reader could share a mistake with our writer and still round-trip; the tool is
		// an independent judge. It also exits with an error when the file is malformed.
		ASSERT_EQ(RunCommand("xz -dc " + Quoted(dir.file("dump.gs.xz")) + " > " + Quoted(dir.file("xz.out"))), 0);
		EXPECT_TRUE(ReadFile(dir.file("xz.out")) == rawBytes);
		ASSERT_EQ(RunCommand("zstd -q -dc " + Quoted(dir.file("dump.gs.zst")) + " > " + Quoted(dir.file("zst.out"))), 0);
		EXPECT_TRUE(ReadFile(dir.file("zst.out")) == rawBytes);
	}
}

TEST(GSDumpReader, FilesMadeByTheToolsReadBack)
{
	TempDir dir;
	const DumpContent content = DumpContent::Make(5, 4096, 20, 3000, 1);
	// Already quoted for the shell, so it fits into commands but is no longer a path; the next
	// line names dump.gs directly for that reason.
	const std::string raw = Quoted(WriteDump(content, DumpKind::Raw, dir.file("dump")));
	const std::string half = std::to_string(ReadFile(dir.file("dump.gs")).size() / 2);
	const std::string headHalf = "head -c " + half + " " + raw;
	// tail counts bytes from 1, hence the + 1. For a dump of 1001 bytes, head takes the first 500
	// and tail starts at byte 501, so the two halves join without gap or overlap.
	const std::string tailHalf = "tail -c +" + std::to_string(std::stoul(half) + 1) + " " + raw;
	struct Case
	{
		const char* name;
		const char* extension;
		std::string command; // writes the file to standard output
	};
	// The braces make the redirection added in the loop apply to the whole group; without them
	// only the last command would write to the file. The exit status checked there is that of the
	// last command in the group. Both halves are compressed on their own, so the reader has to
	// carry a dump across the border between streams or frames.
	const Case cases[] = {
		{"xz, many blocks", ".gs.xz", "xz -c --block-size=4KiB " + raw},
		{"xz, no check", ".gs.xz", "xz -c -C none " + raw},
		{"xz, two streams", ".gs.xz", "{ " + headHalf + " | xz -c; " + tailHalf + " | xz -c; }"},
		{"xz, empty stream and padding between", ".gs.xz",
			"{ " + headHalf + " | xz -c; xz -c </dev/null; head -c 8 /dev/zero; " + tailHalf + " | xz -c; }"},
		{"zstd", ".gs.zst", "zstd -q -c " + raw},
		{"zstd, two frames", ".gs.zst", "{ " + headHalf + " | zstd -q -c; " + tailHalf + " | zstd -q -c; }"},
		{"zstd, no checksum, small blocks", ".gs.zst", "zstd -q -c --no-check -B1024 " + raw},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(std::string("tool") + c.extension);
		ASSERT_EQ(RunCommand(c.command + " > " + Quoted(path)), 0);
		ExpectContent(Parse(path), content);
	}
}

TEST(GSDumpReader, EmptyXzStreamHasNoBlocks)
{
	TempDir dir;
	const std::string path = dir.file("empty.gs.xz");
	ASSERT_EQ(RunCommand("xz -c </dev/null > " + Quoted(path)), 0);
	const Parsed parsed = Parse(path);
	// The refusal comes from opening the file, before any parsing, so there is no reader to ask
	// for a ParseFailure.
	EXPECT_EQ(parsed.dump, nullptr);
	EXPECT_EQ(parsed.error, "Stream has no blocks.");
}

TEST(GSDumpReader, ParsesOrRejectsEachLayout)
{
	using P = GSDumpFormat::PacketType;
	const std::string regs(8192, 'r');
	const std::string state16(16, 's');
	const std::string body = ByteWriter().Bytes(state16).Bytes(regs).str();
	// One layout and its expected result. With a non-null error, only the failure and its exact
	// text are compared, and the fields after it keep their defaults.
	struct Case
	{
		const char* name;
		std::string bytes;
		const char* error; // null: parses
		std::string serial = {};
		std::uint32_t crc = 0;
		std::vector<ExpectedPacket> packets = {};
	};
	const auto transfer = [](std::uint8_t path, std::string data) {
		return ExpectedPacket{static_cast<std::uint8_t>(P::Transfer), path, std::move(data)};
	};
	// Only transfers carry a path; the reader reports kNoPath for the other packet types.
	const auto other = [](P type, std::string data) {
		return ExpectedPacket{static_cast<std::uint8_t>(type), GSDumpFormat::kNoPath, std::move(data)};
	};
	// The smallest valid dump with a serial, and the base for the packet cases: a 40-byte header
	// block of 36 bytes of fields and 4 of serial, a 16-byte state and 8192 bytes of registers.
	const std::string current = CurrentHeader(40, 16, 36, 4, 0x12345678) + "ABCD" + body;
	// Some rows differ by little. An offset of 38 plus 4 bytes of serial ends at 42, past the
	// 40-byte block, while a serial of length 0 is accepted at any offset. A first word of
	// 0xFFFFFFFE is one below the marker, so the dump is of the old form, where that word is the
	// CRC and the next one the state size. The same huge state size is a corrupted header in the
	// current form but a failed state read in the old one. An incomplete last packet is dropped
	// and the parse succeeds, whereas an unknown type fails it.
	const Case cases[] = {
		{"empty file", "", "Failed to read header."},
		{"six bytes", ByteWriter().U32(0xFFFFFFFF).U8(40).U8(0).str(), "Failed to read header."},
		{"current form, no packets", current, nullptr, "ABCD", 0x12345678, {}},
		{"current form, all packet types",
			current + ByteWriter().U8(0).U8(3).U32(2).Bytes("hi").U8(2).U32(7).U8(3).Bytes(regs).U8(1).U8(1).str(),
			nullptr, "ABCD", 0x12345678,
			{transfer(3, "hi"), other(P::ReadFIFO, ByteWriter().U32(7).str()), other(P::Registers, regs),
				other(P::VSync, "\x01")}},
		{"empty transfer has no data", current + ByteWriter().U8(0).U8(1).U32(0).str(), nullptr, "ABCD", 0x12345678,
			{transfer(1, "")}},
		{"header block of 35 bytes", ByteWriter().U32(0xFFFFFFFF).U32(35).Fill(35, 0).Bytes(regs).str(),
			"GSDump header is corrupted."},
		{"header block of 36 bytes, no serial, any offset",
			CurrentHeader(36, 16, 0xFFFFFFFF, 0, 7) + body, nullptr, "", 7, {}},
		{"serial past the header block", CurrentHeader(40, 16, 38, 4, 0) + "ABCD" + body,
			"GSDump header is corrupted."},
		// In 32 bits the offset plus length would wrap around to 1 and pass.
		{"serial offset plus length wraps", CurrentHeader(40, 16, 0xFFFFFFFF, 2, 0) + "ABCD" + body,
			"GSDump header is corrupted."},
		{"huge state size", CurrentHeader(36, 0xFFFFFFF0, 36, 0, 0) + body, "GSDump header is corrupted."},
		{"header block longer than the file", ByteWriter().U32(0xFFFFFFFF).U32(0xFFFFFF00).Fill(100, 0).str(),
			"Failed to read state data."},
		{"state shorter than announced", CurrentHeader(36, 16, 36, 0, 0) + "12345678", "Failed to read real state data"},
		{"registers cut short", CurrentHeader(36, 16, 36, 0, 0) + state16 + regs.substr(1),
			"Failed to read regs data."},
		{"old form", ByteWriter().U32(0xFFFFFFFE).U32(16).str() + body + ByteWriter().U8(1).U8(0).str(), nullptr, "",
			0xFFFFFFFE, {other(P::VSync, std::string(1, '\0'))}},
		{"old form, huge state size", ByteWriter().U32(1).U32(0xFFFFFFF0).str() + body, "Failed to read state data."},
		{"unknown packet type", current + ByteWriter().U8(1).U8(0).U8(7).str(), "Unknown packet type 7"},
		// A dump cut inside the header of its last packet keeps what comes before, as one cut
		// inside the packet's data does.
		{"transfer without path", current + ByteWriter().U8(1).U8(1).U8(0).str(), nullptr, "ABCD", 0x12345678, {other(P::VSync, "\x01")}},
		{"transfer without size", current + ByteWriter().U8(0).U8(1).U8(1).U8(0).U8(0).str(), nullptr, "ABCD", 0x12345678, {}},
		{"truncated last transfer is dropped",
			current + ByteWriter().U8(1).U8(1).U8(0).U8(2).U32(100).Fill(10, 'x').str(), nullptr, "ABCD", 0x12345678,
			{other(P::VSync, "\x01")}},
		{"vsync without field is dropped", current + ByteWriter().U8(1).str(), nullptr, "ABCD", 0x12345678, {}},
		{"huge transfer at the end is dropped", current + ByteWriter().U8(0).U8(0).U32(0xFFFFFFFF).Fill(3, 'x').str(),
			nullptr, "ABCD", 0x12345678, {}},
	};

	TempDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Parsed parsed = ParseBytes(dir, c.bytes);
		if (c.error)
		{
			EXPECT_FALSE(parsed.ok);
			EXPECT_EQ(parsed.error, c.error);
			// A failed parse has no content to compare, and its dump may be null.
			continue;
		}
		ASSERT_TRUE(parsed.ok) << parsed.error;
		EXPECT_EQ(parsed.dump->GetSerial(), c.serial);
		EXPECT_EQ(parsed.dump->GetCRC(), c.crc);
		EXPECT_EQ(parsed.dump->GetRegisters().size(), 8192u);
		EXPECT_EQ(PacketsOf(*parsed.dump), c.packets);
	}
}

TEST(GSDumpReader, DroppedPacketIsLogged)
{
	TempDir dir;
	const std::string path = dir.file("cut.gs");
	// A transfer on path 2 that announces 100 bytes and has 10, the two numbers expected in the
	// log line.
	WriteFile(path, MinimalDump() + ByteWriter().U8(0).U8(2).U32(100).Fill(10, 'x').str());
	// Has to exist before Parse runs, since the message is logged during the parse.
	LogCapture log;
	ASSERT_TRUE(Parse(path).ok);
	EXPECT_NE(log.text().find("(GSDump) Dropping last packet of 100 bytes (we only have 10 bytes)\n"), std::string::npos)
		<< log.text();
}

TEST(GSDumpReader, ACutShortDumpSaysHow)
{
	TempDir dir;
	const std::string path = dir.file("cut.gs");
	WriteFile(path, MinimalDump() + ByteWriter().U8(0).U8(2).U32(100).Fill(10, 'x').str());
	const Parsed parsed = Parse(path);
	ASSERT_TRUE(parsed.ok) << parsed.error;
	EXPECT_EQ(parsed.dump->CutShortNote(), "its last packet of 100 bytes was dropped: only 10 bytes of it remain");
	// Here the cut falls earlier: type, path and a single byte of the four-byte size. With the
	// size incomplete, the note cannot give any byte counts.
	WriteFile(path, MinimalDump() + ByteWriter().U8(0).U8(2).U8(100).str());
	const Parsed header = Parse(path);
	ASSERT_TRUE(header.ok) << header.error;
	EXPECT_EQ(header.dump->CutShortNote(), "its last packet was dropped: its header is cut short");

	// A Zstandard dump cut anywhere after its registers says so, also where the cut falls right
	// after a packet: its frame is unfinished.
	const DumpContent content = DumpContent::Make(9, 256, 6, 20000, 0);
	const std::string whole = ReadFile(WriteDump(content, DumpKind::Zst, dir.file("whole")));
	const std::string cut = dir.file("cut.gs.zst");
	int endedEarly = 0;
	// About forty cuts between the middle and the end: for 8000 bytes the step is 100 and the cuts
	// run from 4000 to 7900. The lower bound of 1 keeps the loop moving for a file of fewer than
	// 80 bytes.
	const std::size_t step = std::max<std::size_t>(whole.size() / 80, 1);
	for (std::size_t at = whole.size() / 2; at < whole.size(); at += step)
	{
		SCOPED_TRACE(at);
		WriteFile(cut, whole.substr(0, at));
		const Parsed shorter = Parse(cut);
		// This cut fell before the end of the registers, so the parse fails and there is no
		// shortened dump to describe.
		if (!shorter.ok)
			continue;
		endedEarly++;
		EXPECT_NE(shorter.dump->CutShortNote(), "");
	}
	// Without this the test would pass even if each cut had been skipped above.
	EXPECT_GT(endedEarly, 0);
}

TEST(GSDumpReader, AFileThatIsNoXzStreamSaysSo)
{
	TempDir dir;
	const std::string path = dir.file("plain.gs.xz");
	WriteFile(path, MinimalDump());
	const Parsed parsed = Parse(path);
	EXPECT_FALSE(parsed.ok);
	// rfind with position 0 can only match at the start, so this tests the beginning of the
	// message and leaves the rest of its wording open.
	EXPECT_EQ(parsed.error.rfind("the file is not an xz stream", 0), 0u) << parsed.error;
}

TEST(GSDumpReader, ReaderFollowsTheEndOfTheName)
{
	// The rule the names probe: only the very end counts, in upper or lower case, and the dot
	// belongs to it. So ".xz" alone selects the XZ reader, while "xz", "zst" and "a.xz.gs" are
	// read as plain dumps.
	const NamedDump cases[] = {
		{"a.gs", DumpKind::Raw},
		{"a.gs.xz", DumpKind::Xz},
		{"A.GS.XZ", DumpKind::Xz},
		{"a.gs.Xz", DumpKind::Xz},
		{"a.gs.zst", DumpKind::Zst},
		{"a.gs.ZST", DumpKind::Zst},
		{"a.gsz", DumpKind::Raw},
		{"a.xz.gs", DumpKind::Raw},
		{"xz", DumpKind::Raw},
		{".xz", DumpKind::Xz},
		{"zst", DumpKind::Raw},
	};
	const DumpContent content = DumpContent::Make(6, 8, 1, 10, 0);
	TempDir dir;
	for (const NamedDump& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Only the name is passed, and the file is written further down, so the choice cannot
		// depend on content.
		const std::unique_ptr<GSDumpFile> reader = GSDumpFile::CreateByExtension(c.name);
		// Each cast is compared with the expected kind, so the right reader must match and the
		// other two must not.
		EXPECT_EQ(dynamic_cast<GSDumpRaw*>(reader.get()) != nullptr, c.kind == DumpKind::Raw);
		EXPECT_EQ(dynamic_cast<GSDumpLzma*>(reader.get()) != nullptr, c.kind == DumpKind::Xz);
		EXPECT_EQ(dynamic_cast<GSDumpDecompressZst*>(reader.get()) != nullptr, c.kind == DumpKind::Zst);

		// And a file of that form under that name reads.
		const std::string written = WriteDump(content, c.kind, dir.file("x"));
		// WriteDump chooses the extension itself; the rename is what puts the dump under the name
		// being tested.
		ASSERT_EQ(std::rename(written.c_str(), dir.file(c.name).c_str()), 0);
		ExpectContent(Parse(dir.file(c.name)), content);
	}
}

TEST(GSDumpReader, TruncatedFilesFailOrEndEarly)
{
	TempDir dir;
	const DumpContent content = DumpContent::Make(7, 256, 6, 20000, 0);
	const std::vector<ExpectedPacket> expected = ExpectedPackets(content);
	for (DumpKind kind : kAllKinds)
	{
		SCOPED_TRACE(DumpExtension(kind));
		const std::string whole = ReadFile(WriteDump(content, kind, dir.file("whole")));
		const std::string path = dir.file(std::string("cut") + DumpExtension(kind));
		// Counted for each kind separately, so one form that stops giving partial dumps cannot
		// hide behind the others.
		int endedEarly = 0;
		for (int step = 0; step < 24; step++)
		{
			// Cuts at 0/24 to 23/24 of the file: the first leaves it empty and the last still
			// lacks a twenty-fourth, so no cut is the whole file.
			const std::size_t cut = whole.size() * step / 24;
			SCOPED_TRACE(cut);
			WriteFile(path, whole.substr(0, cut));
			const Parsed parsed = Parse(path);
			if (!parsed.ok)
			{
				EXPECT_FALSE(parsed.error.empty());
				// Cut before its packets: the parse says where the bytes ran out.
				if (parsed.dump)
				{
					// The dump is merely incomplete, so the failure has to be of the cut-short
					// sort. It cannot lie in the packets, because running out of bytes there ends
					// the parse successfully.
					EXPECT_TRUE(parsed.dump->ParseFailure().cutShort);
					EXPECT_NE(parsed.dump->ParseFailure().section, GSDumpFile::Section::Packets);
				}
				continue;
			}
			endedEarly++;
			EXPECT_EQ(AsString(parsed.dump->GetState()), content.state);
			const std::vector<ExpectedPacket> packets = PacketsOf(*parsed.dump);
			// Strictly fewer, since each cut loses data. It also guards the next line, where
			// std::equal walks expected for as many elements as packets has.
			ASSERT_LT(packets.size(), expected.size());
			EXPECT_TRUE(std::equal(packets.begin(), packets.end(), expected.begin()));
		}
		// A dump of any form cut after its registers still gives its first packets, an XZ file
		// too, though its index (at the end) is gone.
		EXPECT_GT(endedEarly, 12);
	}
}

TEST(GSDumpReader, CorruptedCompressedDataFails)
{
	TempDir dir;
	const DumpContent content = DumpContent::Make(8, 256, 4, 20000, 0);
	const std::string raw = Quoted(WriteDump(content, DumpKind::Raw, dir.file("dump")));
	struct Case
	{
		const char* name;
		std::string command;
		const char* extension;
		// Whether offset counts back from the end of the file, where 1 is the last byte, or
		// forward from its start.
		bool fromEnd;
		std::size_t offset;
	};
	const Case cases[] = {
		{"xz data", "xz -c " + raw, ".gs.xz", false, 5000},
		{"xz check", "xz -c " + raw, ".gs.xz", true, 30},
		{"zstd data", "zstd -q -c " + raw, ".gs.zst", false, 5000},
		// Found only after every byte has been delivered.
		{"zstd checksum", "zstd -q -c " + raw, ".gs.zst", true, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.file(std::string("bad") + c.extension);
		ASSERT_EQ(RunCommand(c.command + " > " + Quoted(path)), 0);
		std::string bytes = ReadFile(path);
		// Keeps the index on the next line inside the file for both directions of counting.
		ASSERT_GT(bytes.size(), c.offset);
		// XOR with a non-zero value changes the byte whatever it was, so the damage is certain.
		bytes[c.fromEnd ? bytes.size() - c.offset : c.offset] ^= 0x55;
		WriteFile(path, bytes);
		const Parsed parsed = Parse(path);
		EXPECT_FALSE(parsed.ok);
		EXPECT_FALSE(parsed.error.empty());
		// Neither cut short nor wrong: the data could not be unpacked.
		ASSERT_TRUE(parsed.dump);
		// Damaged data is told apart from missing data: unreadable and cutShort are separate
		// answers, and a corrupted file must give only the first.
		EXPECT_TRUE(parsed.dump->ParseFailure().unreadable);
		EXPECT_FALSE(parsed.dump->ParseFailure().cutShort);
	}
}

// By content, the reader follows the file's first bytes whatever its name says.
TEST(GSDumpReader, OpenByContentFollowsTheFirstBytes)
{
	TempDir dir;
	const DumpContent content = DumpContent::Make(10, 64, 2, 100, 0);
	// Each name points to a different reader than the content does, or, like "zst", to none of the
	// compressed ones. A reader chosen by name would fail the casts below.
	const NamedDump cases[] = {
		{"raw.gs.xz", DumpKind::Raw},
		{"raw.gs.zst", DumpKind::Raw},
		{"xz.gs", DumpKind::Xz},
		{"xz.gs.zst", DumpKind::Xz},
		{"zst.gs", DumpKind::Zst},
		{"zst.gs.xz", DumpKind::Zst},
		{"zst", DumpKind::Zst},
	};
	for (const NamedDump& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string written = WriteDump(content, c.kind, dir.file("x"));
		ASSERT_EQ(std::rename(written.c_str(), dir.file(c.name).c_str()), 0);
		Error error;
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByContent(dir.file(c.name), &error);
		ASSERT_TRUE(dump) << error.GetDescription();
		EXPECT_EQ(dynamic_cast<GSDumpRaw*>(dump.get()) != nullptr, c.kind == DumpKind::Raw);
		EXPECT_EQ(dynamic_cast<GSDumpLzma*>(dump.get()) != nullptr, c.kind == DumpKind::Xz);
		EXPECT_EQ(dynamic_cast<GSDumpDecompressZst*>(dump.get()) != nullptr, c.kind == DumpKind::Zst);
		// Built by hand because Parse opens by extension. The dump is moved in last, since
		// ParseAll is still called through the local pointer.
		Parsed parsed;
		parsed.ok = dump->ParseAll(&error);
		parsed.error = error.GetDescription();
		parsed.dump = std::move(dump);
		ExpectContent(parsed, content);
	}

	Error error;
	// The path of the directory itself, which has no first bytes to go by and gets a message of
	// its own.
	EXPECT_EQ(GSDumpFile::OpenByContent(dir.path(), &error), nullptr);
	EXPECT_EQ(error.GetDescription(), "it is a folder, not a file");
	EXPECT_EQ(GSDumpFile::OpenByContent(dir.file("none.gs"), &error), nullptr);
	EXPECT_FALSE(error.GetDescription().empty());
}

// A parse that fails says in which part of the dump, at which byte, and whether the bytes ran
// out; and whether the first eight bytes are a dump's at all.
TEST(GSDumpReader, AFailedParseSaysWhereItStopped)
{
	using Section = GSDumpFile::Section;
	const std::string regs(8192, 'r');
	// The state has the full size of a GS state here, unlike the 16 bytes used in
	// ParsesOrRejectsEachLayout, because LeadingBytesFitADump turns down a state size that is too
	// small.
	const std::string state(GSFreezeLayout::Size, 's');
	const std::string header = CurrentHeader(36, GSFreezeLayout::Size, 36, 0, 0);
	const std::string whole = header + state + regs;
	// The expected failure: at counts from the start of the file, cutShort says that the bytes ran
	// out, and fitsADump is the verdict on the first eight bytes alone.
	struct Case
	{
		const char* name;
		std::string bytes;
		Section section;
		std::uint64_t at;
		bool cutShort;
		bool fitsADump;
	};
	// Where the bytes run out, the position is the length of the file, as with 6, 20 and 5000.
	// Otherwise it depends on what was refused: 28 is the end of a 20-byte header block behind the
	// first 8 bytes, 8 is the start of a state whose announced size is far too large, and
	// whole.size() + 2 is the unknown type byte behind a two-byte vsync. Six bytes cannot fit a
	// dump because the first eight are incomplete, while 20 bytes of a good header do.
	const Case cases[] = {
		{"empty", "", Section::Header, 0, true, false},
		{"six bytes", whole.substr(0, 6), Section::Header, 6, true, false},
		{"inside the header block", whole.substr(0, 20), Section::Header, 20, true, true},
		{"inside the state", whole.substr(0, 5000), Section::State, 5000, true, true},
		{"inside the registers", whole.substr(0, whole.size() - 100), Section::Registers, whole.size() - 100, true, true},
		{"a header block too small", ByteWriter().U32(0xFFFFFFFF).U32(20).Fill(20, 0).str(), Section::Header, 28, false, false},
		{"random bytes", ByteWriter().U32(0x12345678).U32(0x9ABCDEF0).Fill(100, 7).str(), Section::State, 8, false, false},
		{"old form, its state too small for a GS state", ByteWriter().U32(1).U32(16).Fill(16 + 8192, 0).U8(9).str(),
			Section::Packets, 8 + 16 + 8192, false, false},
		{"unknown packet type", whole + ByteWriter().U8(1).U8(0).U8(7).str(), Section::Packets, whole.size() + 2, false, true},
	};
	TempDir dir;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Parsed parsed = ParseBytes(dir, c.bytes);
		// Even an empty plain file opens; the failure comes from ParseAll, so the reader is there
		// to be questioned.
		ASSERT_TRUE(parsed.dump);
		EXPECT_FALSE(parsed.ok);
		const GSDumpFile::Failure& failure = parsed.dump->ParseFailure();
		EXPECT_EQ(failure.section, c.section);
		EXPECT_EQ(failure.at, c.at);
		EXPECT_EQ(failure.cutShort, c.cutShort);
		// These dumps are uncompressed, so no failure here may be put down to unpacking.
		EXPECT_FALSE(failure.unreadable);
		EXPECT_EQ(parsed.dump->LeadingBytesFitADump(), c.fitsADump);
	}
}
