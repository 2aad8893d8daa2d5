// The per-draw debug dumps: the dump range, the vertex file, the transfer file and images, the
// draw statistics, and what happens when a file cannot be written.

#include "../GSDrawTestUtil.h"
#include "../GSPngTestReader.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// Raw vertex positions are in 1/16 pixel, so 0x8000 / 16 = 2048. The context file prints this
	// offset as OFX: 2048.0000.
	constexpr uint32_t kOrigin = 0x8000; // XYOFFSET of the tests, 2048 pixels on both axes

	// A vertex at (x, y) pixels from the drawing offset, given in 1/16 pixel.
	GSGuestVertex At(uint32_t x16, uint32_t y16, uint32_t z = 7)
	{
		// The offset is added because the dump subtracts XYOFFSET again: At(24, 36) is stored as
		// 0x8018, 0x8024 and printed as 1.5000, 2.2500. Without it the printed positions would not
		// start at zero.
		GSGuestVertex v = VertexAt(kOrigin + x16, kOrigin + y16, z);
		v.R = 10;
		v.G = 20;
		v.B = 30;
		v.A = 128;
		return v;
	}

	// An empty line in the text becomes an empty string in the result, while the newline at the
	// end of the file adds no element. The tests depend on both when they look for separators and
	// count lines.
	std::vector<std::string> Lines(const std::string& text)
	{
		std::vector<std::string> lines;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		return lines;
	}

	// A test changes options first, then calls Start, which builds the renderer from them, then
	// Draw, then reads the files. Changing options after Start is too late for the constructor.
	// The renderer is declared last, so it is destroyed before the options and the directory
	// object.
	struct GSDrawDump : testing::Test
	{
		TempDir dir;
		GSStateOptions options;
		std::unique_ptr<RecordingRenderer> gs;

		GSDrawDump()
		{
			// DumpGSData is the main switch, without which no draw is in range. SaveInfo selects
			// the context, vertex and transfer text files; tests of images or statistics turn it
			// off to keep those out of the directory.
			options.DumpGSData = true;
			options.SaveInfo = true;
			options.HWDumpDirectory = dir.path();
		}

		// May be called repeatedly in one test. Each new renderer starts numbering again, so the
		// looping tests read 00001 every time and overwrite the files of the previous case.
		void Start(uint64_t prim)
		{
			// One GS local memory exists at a time.
			gs.reset();
			// The reset has to come first: make_unique builds the new object before the assignment
			// destroys the old one, so without it two renderers would exist for a moment.
			gs = std::make_unique<RecordingRenderer>(options);
			// OFX is in the low half of XYOFFSET and OFY in the high half. The two 8s in TEX0 are
			// TW and TH, which make a texture of 256 x 256 texels; the expected STQ texel values
			// are scaled by that size.
			SendRegisters(*gs, {{Addr::XYOFFSET_1, kOrigin | (uint64_t{kOrigin} << 32)}, {Addr::TEX0_1, (8ull << 26) | (8ull << 30)},
								   {Addr::PRIM, prim}});
		}

		// Queues the vertices with the indices 0, 1, 2 and so on, and flushes at once. One call is
		// therefore one draw with its own file number.
		void Draw(const std::vector<GSGuestVertex>& v, uint32_t reason = GSFlushTransfer)
		{
			gs->QueueDraw(v, Sequence(v.size()), kSmallRect);
			gs->FlushWithReason(reason);
		}

		std::string Read(const std::string& name) { return ReadFile(dir.file(name)); }
	};

	TEST_F(GSDrawDump, TheVertexFileOfATriangleListHasItsLayout)
	{
		Start(GifReg::Prim(3) | kIIP);
		// Positions are in 1/16 pixel, so 256 prints as 16.0000. The two triangles share an edge,
		// but its vertices are listed again because the indices run straight through the list.
		std::vector<GSGuestVertex> v = {At(24, 36), At(256, 0), At(0, 256), At(256, 0), At(256, 256), At(0, 256)};
		// One red value differs, which gives max_rgba a red of 40 against a minimum of 10 and
		// clears the R flag of eq_rgba. The other channels and Z are the same on all six vertices,
		// so their flags stay 1.
		v[5].R = 40;
		Draw(v);

		EXPECT_EQ(Read("00001_vertex.txt"),
			"flush_reason: \"GS TRANSFER\"\n"
			"\n"
			"vertex: # TRIANGLE\n"
			"  - {X:     1.5000, Y:     2.2500, Z:          7, R:  10, G:  20, B:  30, A: 128} # 0\n"
			"  - {X:    16.0000, Y:     0.0000, Z:          7, R:  10, G:  20, B:  30, A: 128} # 1\n"
			"  - {X:     0.0000, Y:    16.0000, Z:          7, R:  10, G:  20, B:  30, A: 128} # 2\n"
			"\n"
			"  - {X:    16.0000, Y:     0.0000, Z:          7, R:  10, G:  20, B:  30, A: 128} # 3\n"
			"  - {X:    16.0000, Y:    16.0000, Z:          7, R:  10, G:  20, B:  30, A: 128} # 4\n"
			"  - {X:     0.0000, Y:    16.0000, Z:          7, R:  40, G:  20, B:  30, A: 128} # 5\n"
			"\n"
			"vertex_trace:\n"
			"  min_xyz:  {X:     0.0000, Y:     0.0000, Z:          7}\n"
			"  max_xyz:  {X:    16.0000, Y:    16.0000, Z:          7}\n"
			"  min_rgba: {R:  10, G:  20, B:  30, A: 128}\n"
			"  max_rgba: {R:  40, G:  20, B:  30, A: 128}\n"
			"\n"
			"  eq_xyz:   {X: 0, Y: 0, Z: 1}\n"
			"  eq_rgba:  {R: 0, G: 1, B: 1, A: 1}\n");
		// The context file holds the environment and then the draw's context.
		const std::string context = Read("00001_context.txt");
		// rfind with position 0 can match only at the start, so this checks how the file begins
		// and not merely that the text occurs.
		EXPECT_EQ(context.rfind("PRIM:\n", 0), 0u);
		EXPECT_NE(context.find("XYOFFSET:\n    OFX: 2048.0000"), std::string::npos);
	}

	TEST_F(GSDrawDump, TheFlushReasonIsNamedOnlyForASingleCause)
	{
		// The reason is a set of flags, so a case can combine several. registersChanged asks for a
		// register write between queuing and flushing, which leaves the live context different
		// from that of the queued draw.
		struct Case
		{
			uint32_t reason;
			bool registersChanged;
			const char* line;
		};
		// GSFlushNone does not count as a cause, so VSync with None is still VSYNC, while VSync
		// with Reopen is two causes and becomes UNKNOWN. Changed registers extend the text of a
		// transfer flush, but not that of a context change, which already says so.
		for (const Case& c : {Case{GSFlushTransfer, false, "flush_reason: \"GS TRANSFER\""},
				 Case{GSFlushVertexCount, false, "flush_reason: \"VERTEX COUNT\""}, Case{GSFlushNone, false, "flush_reason: \"UNKNOWN\""},
				 Case{GSFlushVSync | GSFlushNone, false, "flush_reason: \"VSYNC\""},
				 Case{GSFlushVSync | GSFlushReopen, false, "flush_reason: \"UNKNOWN\""},
				 Case{GSFlushTransfer, true, "flush_reason: \"GS TRANSFER AND POSSIBLE CONTEXT CHANGE\""},
				 Case{GSFlushContextChange, true, "flush_reason: \"CONTEXT CHANGE\""}})
		{
			SCOPED_TRACE(c.line);
			Start(GifReg::Prim(3));
			gs->QueueDraw(std::vector{At(0, 0), At(16, 0), At(0, 16)}, Sequence(3), kSmallRect);
			// The write must follow QueueDraw. Sent earlier, the new FRAME would belong to the
			// draw's own context and nothing would have changed by the time of the flush.
			if (c.registersChanged)
				SendRegisters(*gs, {{Addr::FRAME_1, FrameAt(0x20)}});
			gs->FlushWithReason(c.reason);
			const std::vector<std::string> lines = Lines(Read("00001_vertex.txt"));
			// Stops the case before indexing when the file is absent or too short, since Read then
			// gives fewer lines than the checks below use.
			ASSERT_GE(lines.size(), 2u);
			EXPECT_EQ(lines[0], c.line);
			EXPECT_EQ(lines[1], "");
		}
	}

	TEST_F(GSDrawDump, VerticesAreGroupedByPrimitive)
	{
		struct Case
		{
			uint32_t prim;
			size_t vertices;
			const char* heading;
			std::vector<size_t> emptyBefore; // vertex numbers preceded by an empty line
		};
		// Groups have the size of the primitive: six LINE vertices break before 2 and 4, six
		// TRIANGLE vertices before 3. Points are listed without breaks, and the reserved type 7
		// has a heading with no name and a single group.
		for (const Case& c : {Case{0, 4, "vertex: # POINT", {}}, Case{1, 6, "vertex: # LINE", {2, 4}}, Case{6, 4, "vertex: # SPRITE", {2}},
				 Case{3, 6, "vertex: # TRIANGLE", {3}}, Case{7, 3, "vertex: # ", {}}})
		{
			SCOPED_TRACE(c.heading);
			Start(GifReg::Prim(c.prim));
			std::vector<GSGuestVertex> v;
			for (size_t i = 0; i < c.vertices; i++)
				v.push_back(At(static_cast<uint32_t>(i) * 16, 0));
			Draw(v);
			const std::vector<std::string> lines = Lines(Read("00001_vertex.txt"));
			const auto heading = std::find(lines.begin(), lines.end(), c.heading);
			ASSERT_NE(heading, lines.end());
			size_t k = 0;
			// Walks the lines after the heading, one vertex per pass. For LINE, passes 0 and 1
			// take a line each; pass 2 first consumes the empty line and then checks vertex 2. An
			// unexpected empty line fails too, because it does not end in the vertex number.
			for (auto it = heading + 1; k < c.vertices; ++it)
			{
				ASSERT_NE(it, lines.end());
				if (std::find(c.emptyBefore.begin(), c.emptyBefore.end(), k) != c.emptyBefore.end())
				{
					EXPECT_EQ(*it, "") << k;
					++it;
				}
				EXPECT_TRUE(it->ends_with("} # " + std::to_string(k))) << *it;
				k++;
				if (k == c.vertices)
				{
					// The last group is closed by an empty line as well, which separates it from
					// the section that follows.
					EXPECT_EQ(*(it + 1), "");
				}
			}
		}
	}

	TEST_F(GSDrawDump, STQDrawsListTheirCoordinatesAndBitPatterns)
	{
		// A textured sprite without kFST takes its coordinates from S, T and Q. kFGE adds the F
		// column to the vertex lines and the fog lines to the trace.
		Start(GifReg::Prim(6, 0, true) | kFGE);
		std::vector<GSGuestVertex> v = {At(0, 0), At(160, 160)};
		// These values have no low mantissa bits set, so the rounding of sprite coordinates at the
		// hand-off leaves them alone and the bit patterns can be compared exactly.
		v[0].S = 0.5f;
		v[0].T = 0.0f;
		v[1].S = 1.0f;
		v[1].T = 0.5f;
		v[0].FOG = v[1].FOG = 12;
		Draw(v);

		const std::vector<std::string> lines = Lines(Read("00001_vertex.txt"));
		// Compares whole lines, so column widths and spaces are part of the check.
		auto has = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
		// U is given in texels, S / Q times the texture width: 0.5 / 1 x 256 = 128.
		EXPECT_TRUE(has("  - {X:     0.0000, Y:     0.0000, Z:          7, U:             128, V:               0, "
						"R:  10, G:  20, B:  30, A: 128, F:  12} # 0"));
		EXPECT_TRUE(has("vertex_stq: # SPRITE"));
		EXPECT_TRUE(has("  - {S:             0.5, T:               0, Q:               1, Si: 0x3f000000, Ti: 0x00000000, Qi: 0x3f800000} # 0"));
		EXPECT_TRUE(has("  - {S:               1, T:             0.5, Q:               1, Si: 0x3f800000, Ti: 0x3f000000, Qi: 0x3f800000} # 1"));
		// Despite the labels S and T, the trace prints texels: S runs from 0.5 to 1.0, hence 128
		// to 256, and T from 0 to 0.5, hence 0 to 128.
		EXPECT_TRUE(has("  min_uvq:  {S:             128, T:               0, Q:               1}"));
		EXPECT_TRUE(has("  max_uvq:  {S:             256, T:             128, Q:               1}"));
		EXPECT_TRUE(has("  min_f:    {F:  12}"));
		EXPECT_TRUE(has("  eq_uvq:   {U: 0, V: 0, Q: 1}"));
		EXPECT_TRUE(has("  eq_f:     {F: 1}"));
	}

	TEST_F(GSDrawDump, UVDrawsWriteNoSTQSection)
	{
		Start(GifReg::Prim(6, 0, true) | kFST);
		std::vector<GSGuestVertex> v = {At(0, 0), At(160, 160)};
		// U is in the low half and V in the high half, both in 1/16 texel: 0x80 is 8.0 and 0x40 is
		// 4.0. These are not scaled by the texture size.
		v[0].UV = 0x80 | (0x40 << 16);
		v[1].UV = 0x100 | (0x80 << 16);
		Draw(v);

		const std::string text = Read("00001_vertex.txt");
		EXPECT_EQ(text.find("vertex_stq"), std::string::npos);
		EXPECT_NE(text.find("U:     8.0000, V:     4.0000, R:  10"), std::string::npos);
		EXPECT_NE(text.find("  min_uv:   {U:     8.0000, V:     4.0000}\n"), std::string::npos);
		EXPECT_NE(text.find("  max_uv:   {U:    16.0000, V:     8.0000}\n"), std::string::npos);
		EXPECT_NE(text.find("  eq_uv:    {U: 0, V: 0}\n"), std::string::npos);
	}

	GIFRegBITBLTBUF TransferBlit(uint64_t sbp, uint64_t sbw, uint64_t spsm, uint64_t dbp, uint64_t dbw, uint64_t dpsm)
	{
		GIFRegBITBLTBUF b{};
		// The parameters are 64 bits wide so that the shifts of 32 and more for the destination
		// fields are well defined. A value too large for its field would spill into the next one.
		b.U64 = sbp | (sbw << 16) | (spsm << 24) | (dbp << 32) | (dbw << 48) | (dpsm << 56);
		return b;
	}

	TEST_F(GSDrawDump, TheTransferFileListsTheTransfersOfThisDrawOnly)
	{
		Start(GifReg::Prim(3));
		Draw({At(0, 0), At(16, 0), At(0, 16)});
		// A draw without transfers creates no file at all, rather than an empty one.
		EXPECT_FALSE(std::filesystem::exists(dir.file("00001_transfers.txt")));

		// Read after the first draw, the counter is 1 and is the number the next draw will carry.
		// File names are one higher, so records marked 1 end up in 00002, and the record marked
		// draw - 1 must be left out.
		const int64_t draw = GSState::s_drawCounter;
		std::vector<GSTransferRecord>& t = gs->Transfers();
		t.push_back({TransferBlit(0, 0, 0, 0x20, 2, 0), draw, {0, 0, 16, 8}, GSTransferRecord::HostToLocal, false});
		t.push_back({TransferBlit(0, 0, 0, 0x60, 2, 0), draw - 1, {0, 0, 4, 4}, GSTransferRecord::HostToLocal, false});
		t.push_back({TransferBlit(0x40, 1, 2, 0x80, 4, 0x13), draw, {1, 2, 3, 4}, GSTransferRecord::LocalToLocal, false});
		t.push_back({TransferBlit(0, 0, 0, 0x100, 10, 0x30), draw, {0, 0, 64, 32}, GSTransferRecord::RendererClear, false});
		Draw({At(0, 0), At(16, 0), At(0, 16)});

		// Source fields appear only for the move within GS memory. Empty lines stand between
		// records, not after the last one.
		EXPECT_EQ(Read("00002_transfers.txt"),
			"- type: EE_to_GS\n"
			"  BITBLTBUF: {DBP: 0x20, DBW: 2, DPSM: 0x0} # C_32\n"
			"  rect: [0, 0, 16, 8]\n"
			"\n"
			"- type: GS_to_GS\n"
			"  BITBLTBUF: {SBP: 0x40, SBW: 1, SPSM: 0x2, DBP: 0x80, DBW: 4, DPSM: 0x13} # C_16 -> P_8\n"
			"  rect: [1, 2, 3, 4]\n"
			"\n"
			"- type: clear\n"
			"  BITBLTBUF: {DBP: 0x100, DBW: 10, DPSM: 0x30} # Z_32\n"
			"  rect: [0, 0, 64, 32]\n");
	}

	TEST_F(GSDrawDump, TransferImagesShowTheMemoryTheTransfersWrote)
	{
		options.SaveInfo = false;
		options.SaveTransferImages = true;
		Start(GifReg::Prim(3));
		const int64_t draw = GSState::s_drawCounter;
		std::vector<GSTransferRecord>& t = gs->Transfers();
		t.push_back({TransferBlit(0, 0, 0, 0x20, 2, 0), draw, {0, 0, 16, 8}, GSTransferRecord::HostToLocal, false});
		t.push_back({TransferBlit(0, 0, 0, 0x60, 2, 0), draw - 1, {0, 0, 4, 4}, GSTransferRecord::HostToLocal, false});
		t.push_back({TransferBlit(0x40, 1, 2, 0x80, 4, 0x13), draw, {1, 2, 3, 4}, GSTransferRecord::LocalToLocal, false});
		t.push_back({TransferBlit(0x40, 1, 0, 0x90, 1, 0), draw, {0, 0, 8, 8}, GSTransferRecord::LocalToLocal, true});
		Draw({At(0, 0), At(16, 0), At(0, 16)});

		// The name carries the draw, the transfer's index, its type, the block in hex, the buffer
		// width, the format and the rectangle. The move below has index 01 although it is third in
		// the list, because the older record is not counted.
		const StoredPng upload = ReadStoredPng(dir.file("00001_transfer00_EE_to_GS_0020_2_C_32_0_0_16_8.png"));
		ASSERT_TRUE(upload.ok);
		EXPECT_EQ(upload.width, 16u);
		EXPECT_EQ(upload.height, 8u);
		const StoredPng move = ReadStoredPng(dir.file("00001_transfer01_GS_to_GS_0040_1_C_16_0080_4_P_8_1_2_3_4.png"));
		ASSERT_TRUE(move.ok);
		// The rectangle is left, top, right, bottom with the far edges excluded: 3 - 1 = 2 wide
		// and 4 - 2 = 2 high.
		EXPECT_EQ(move.width, 2u);
		EXPECT_EQ(move.height, 2u);
		// The move done on the GPU and the older transfer leave no image; nothing else is written.
		size_t files = 0;
		for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
			files++;
		EXPECT_EQ(files, 2u);
	}

	TEST_F(GSDrawDump, DrawStatisticsHoldWhatEachDrawAdded)
	{
		options.SaveInfo = false;
		options.SaveDrawStats = true;
		Start(GifReg::Prim(3));
		Draw({At(0, 0), At(16, 0), At(0, 16)});
		// Two triangles after one. Running totals would give Prim: 3 and Draw: 2 in the second
		// file; the expected 2 and 1 show that it holds the difference.
		Draw({At(0, 0), At(16, 0), At(0, 16), At(16, 16), At(16, 0), At(0, 16)});
		for (const auto& [name, prims] : {std::pair{"00001_draw_stats.txt", "Prim: 1"}, std::pair{"00002_draw_stats.txt", "Prim: 2"}})
		{
			const std::vector<std::string> lines = Lines(Read(name));
			ASSERT_EQ(lines.size(), 13u) << name;
			EXPECT_EQ(lines[0], prims);
			EXPECT_EQ(lines[1], "Draw: 1");
		}
	}

	TEST_F(GSDrawDump, OnlyDrawsInTheRangeAreDumped)
	{
		// Start 2 with a step of 2 selects 2 and 4 out of five draws. The numbers are those in the
		// file names, which begin at 1.
		options.SaveDrawStart = 2;
		options.SaveDrawBy = 2;
		Start(GifReg::Prim(3));
		for (int i = 0; i < 5; i++)
			Draw({At(0, 0), At(16, 0), At(0, 16)});
		for (int n = 1; n <= 5; n++)
		{
			const bool dumped = n == 2 || n == 4;
			EXPECT_EQ(std::filesystem::exists(dir.file("0000" + std::to_string(n) + "_vertex.txt")), dumped) << n;
		}
	}

	TEST_F(GSDrawDump, AnUnwritableFolderIsLoggedOnceAndTheDrawsGoOn)
	{
		// The parent folder does not exist, so opening a file there fails. Statistics are enabled
		// as well, giving each draw more than one file to fail on, and still one message is
		// expected.
		options.HWDumpDirectory = dir.file("missing/folder");
		options.SaveDrawStats = true;
		Start(GifReg::Prim(3));
		LogCapture log;
		for (int i = 0; i < 3; i++)
			Draw({At(0, 0), At(16, 0), At(0, 16)});
		// The renderer must receive all three draws, so a failed dump may not stop the hand-off.
		EXPECT_EQ(gs->draws().size(), 3u);
		const std::vector<std::string> lines = log.lines();
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("could not write the dump file") != std::string::npos; }), 1)
			<< log.text();
	}

	TEST(GSDumpRange, FollowsTheConfiguredDrawsAndFrames)
	{
		struct Case
		{
			bool dump;
			int32_t drawStart, drawCount, drawBy, frameStart, frameCount, frameBy;
			int64_t draw, frame;
			bool in;
		};
		// The end of a range is excluded: 0 with 5000 draws accepts 4999 and refuses 5000. A count
		// of -1 means no end. Steps are counted from the start: 1000003 - 10 is a multiple of 3,
		// 1000001 - 10 is not. A step of 0 leaves only the start itself. Draw and frame must both
		// be in range.
		for (const Case& c : {
				 Case{true, 0, 5000, 1, 0, -1, 1, 0, 0, true},
				 Case{true, 0, 5000, 1, 0, -1, 1, 4999, 123456, true},
				 Case{true, 0, 5000, 1, 0, -1, 1, 5000, 0, false},
				 Case{false, 0, 5000, 1, 0, -1, 1, 1, 0, false},
				 Case{true, 10, -1, 3, 0, -1, 1, 9, 0, false},
				 Case{true, 10, -1, 3, 0, -1, 1, 1000001, 0, false},
				 Case{true, 10, -1, 3, 0, -1, 1, 1000003, 0, true},
				 Case{true, 0, -1, 0, 0, -1, 1, 0, 0, true},
				 Case{true, 0, -1, 0, 0, -1, 1, 1, 0, false},
				 Case{true, 0, 5000, 1, 5, 2, 1, 0, 6, true},
				 Case{true, 0, 5000, 1, 5, 2, 1, 0, 7, false},
				 Case{true, 0, 5000, 1, 5, 2, 1, 0, 4, false},
				 Case{true, 0, 5000, 1, 0, -1, 2, 0, 3, false},
			 })
		{
			GSStateOptions o;
			o.DumpGSData = c.dump;
			o.SaveDrawStart = c.drawStart;
			o.SaveDrawCount = c.drawCount;
			o.SaveDrawBy = c.drawBy;
			o.SaveFrameStart = c.frameStart;
			o.SaveFrameCount = c.frameCount;
			o.SaveFrameBy = c.frameBy;
			EXPECT_EQ(o.InDumpRange(c.draw, c.frame), c.in) << c.draw << ' ' << c.frame;
		}
	}
} // namespace
