// A dump's starting state as the runner carries it into the library: the packets it makes, fed
// into a fresh GS of this program, leave the state the dump holds, field by field; what cannot
// travel is named; a damaged state is refused with what is wrong.

#include "StartingState.h"

#include "GifStreamBuilder.h"

#include "common/Error.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	const std::string kSamples = KVEX_SAMPLES_DIR;
	using Layout = std::vector<std::uint8_t>;

	// A GS of this program with its own privileged register block.
	struct Gs
	{
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		std::unique_ptr<GSRendererNull> gs = std::make_unique<GSRendererNull>(GSStateOptions{});

		Gs()
		{
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			gs->SetPrivilegedRegisters(regs.get());
		}

		Layout Freeze()
		{
			GSFreezeData data = {0, nullptr};
			gs->FreezeTo(data, true);
			Layout block(static_cast<std::size_t>(data.size));
			data.data = block.data();
			EXPECT_EQ(gs->FreezeTo(data, false), 0);
			return block;
		}
	};

	// The fields of a version-9 block, by name, for saying where two blocks differ.
	struct Field
	{
		std::string name;
		std::size_t offset;
		std::size_t size;
	};

	std::vector<Field> Fields()
	{
		std::vector<Field> fields;
		std::size_t at = GSFreezeLayout::PrimOffset;
		const auto add = [&](std::string name, std::size_t size) {
			fields.push_back({std::move(name), at, size});
			at += size;
		};
		for (const char* name : {"PRIM", "PRMODECONT", "TEXCLUT", "SCANMSK", "TEXA", "FOGCOL", "DIMX", "DTHE", "COLCLAMP", "PABE",
				 "BITBLTBUF", "TRXDIR", "TRXPOS", "TRXREG (first copy)", "TRXREG"})
			add(name, 8);
		for (int context = 1; context <= 2; context++)
			for (const char* name : {"XYOFFSET", "TEX0", "TEX1", "CLAMP", "MIPTBP1", "MIPTBP2", "SCISSOR", "ALPHA", "TEST", "FBA", "FRAME", "ZBUF"})
				add(fmt::format("{}_{}", name, context), 8);
		for (const char* name : {"vertex RGBA", "vertex Q", "vertex S", "vertex T", "vertex UV", "vertex FOG", "vertex XY", "vertex Z"})
			add(name, 4);
		add("unused", 8);
		add("transfer", GSFreezeLayout::MemoryOffset - GSFreezeLayout::TransferOffset);
		add("local memory", GSLocalMemory::MemorySize);
		for (int path = 0; path < 4; path++)
			add(fmt::format("path {}", path), GSFreezeLayout::PathSize);
		add("pending Q", 4);
		EXPECT_EQ(at, static_cast<std::size_t>(GSFreezeLayout::Size));
		return fields;
	}

	std::uint64_t U64At(const Layout& block, std::size_t offset)
	{
		std::uint64_t v;
		std::memcpy(&v, block.data() + offset, sizeof(v));
		return v;
	}

	// The fields of two blocks that differ where anything reads them: the transfer only while
	// one is set up (TRXDIR not "none"), a path's tag and index only while it is inside a packet;
	// fields named in skip are left out.
	std::vector<std::string> Differences(const Layout& want, const Layout& got, const std::vector<std::string>& skip = {})
	{
		std::vector<std::string> out;
		const std::size_t trxdir = GSFreezeLayout::PrimOffset + 8 * 11;
		const bool transferSetUp = (U64At(want, trxdir) & 3) != GSTransferDirection::None;
		for (const Field& f : Fields())
		{
			if (std::find(skip.begin(), skip.end(), f.name) != skip.end())
				continue;
			if (f.name == "transfer" && !transferSetUp)
				continue;
			if (f.name.starts_with("path ") && (U64At(want, f.offset) & 0x7FFF) == 0 && (U64At(got, f.offset) & 0x7FFF) == 0)
				continue;
			if (std::memcmp(want.data() + f.offset, got.data() + f.offset, f.size) != 0)
				out.push_back(f.name);
		}
		return out;
	}

	// The state fed back the way the runner carries it: its packets on path 3 of a fresh GS.
	Layout Carried(const StartingState::Packets& packets)
	{
		Gs fresh;
		EXPECT_EQ(packets.path3.size() % 16, 0u);
		fresh.gs->TransferPath3(packets.path3.data(), static_cast<std::uint32_t>(packets.path3.size() / 16));
		return fresh.Freeze();
	}

	// A state as the GS itself writes it after the stream on the path; the GS is handed to
	// extra first, for what a stream cannot do.
	Layout StateAfter(const GifStreamBuilder& stream, GifPath path = GifPath::Path3, const std::function<void(GSState&)>& extra = {})
	{
		Gs gs;
		SendGif(*gs.gs, path, stream.data(), stream.size());
		if (extra)
			extra(*gs.gs);
		return gs.Freeze();
	}

	// The block as the GS reads it back: older versions in the current form.
	Layout Normalised(const Layout& state)
	{
		Gs gs;
		GSFreezeData data = {static_cast<std::int32_t>(state.size()), const_cast<std::uint8_t*>(state.data())};
		EXPECT_EQ(gs.gs->DefrostFrom(&data), 0);
		return gs.Freeze();
	}

	std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t seed)
	{
		std::vector<std::uint8_t> bytes(count);
		for (std::size_t i = 0; i < count; i++)
			bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
		return bytes;
	}

	GifStreamBuilder& Upload(GifStreamBuilder& s, std::uint32_t bp, std::uint32_t bw, std::uint32_t psm, std::uint32_t x, std::uint32_t y,
		std::uint32_t w, std::uint32_t h, std::uint32_t direction = GSTransferDirection::HostToLocal)
	{
		GIFRegBITBLTBUF blit{};
		blit.DBP = bp;
		blit.DBW = bw;
		blit.DPSM = psm;
		blit.SBP = bp;
		blit.SBW = bw;
		blit.SPSM = psm;
		GIFRegTRXPOS pos{};
		pos.DSAX = x;
		pos.DSAY = y;
		pos.SSAX = x;
		pos.SSAY = y;
		GIFRegTRXREG size{};
		size.RRW = w;
		size.RRH = h;
		return s.WriteRegisters({{GIFRegAddress::BITBLTBUF, blit.U64}, {GIFRegAddress::TRXPOS, pos.U64}, {GIFRegAddress::TRXREG, size.U64},
			{GIFRegAddress::TRXDIR, direction}});
	}

	std::unique_ptr<GSDumpFile> Read(const std::string& path)
	{
		Error error;
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByContent(path, &error);
		EXPECT_TRUE(dump && dump->ParseAll(&error)) << path << ": " << error.GetDescription();
		return dump;
	}
} // namespace

// States of every kind the GS leaves: each one carried into a fresh GS is the same state again,
// and what cannot travel is named.
TEST(StartingState, APreparedStateReachesAFreshGSAsItWas)
{
	struct Case
	{
		const char* what;
		Layout state;
		std::vector<std::string> leftOut = {};
		// Fields that differ because of what is named in leftOut.
		std::vector<std::string> skip = {};
	};
	std::vector<Case> cases;
	// The state a version 8 block is made from below.
	Layout memoryAndEnvironment;

	cases.push_back({"a fresh GS", Gs().Freeze()});
	for (const char* sample : {"sample.gs", "state.gs.zst", "live.gs.zst"})
	{
		const std::unique_ptr<GSDumpFile> dump = Read(kSamples + "/" + sample);
		if (dump)
			cases.push_back({sample, Layout(dump->GetState().begin(), dump->GetState().end())});
	}
	{
		// Memory in two separate places, a 4-bit texture among them, and every environment register.
		GifStreamBuilder s;
		Upload(s, 0, 10, GSPsm::C_32, 0, 0, 64, 8).Image(Bytes(64 * 8 * 4, 1), true);
		Upload(s, 0x3800, 2, GSPsm::P_4, 16, 32, 128, 16).Image(Bytes(128 * 16 / 2, 9), true);
		s.WriteRegisters({{GIFRegAddress::TEXCLUT, 0x12345}, {GIFRegAddress::SCANMSK, 2}, {GIFRegAddress::TEXA, 0x0000008000000040ull},
			{GIFRegAddress::FOGCOL, 0x102030}, {GIFRegAddress::DIMX, 0x1234567012345670ull}, {GIFRegAddress::DTHE, 1},
			{GIFRegAddress::COLCLAMP, 1}, {GIFRegAddress::PABE, 1}}, true);
		memoryAndEnvironment = StateAfter(s);
		cases.push_back({"memory and the environment", memoryAndEnvironment});
	}
	{
		// Context 1 draws, both contexts load palettes, TEX1's MTBA moves MIPTBP1 (context 2's is
		// set back to 0 on its own, context 1's is kept), and the frame of context 2 is a depth
		// format.
		GIFRegTEX1 TEX1{};
		TEX1.MTBA = 1;
		TEX1.MXL = 2;
		GIFRegTEX0 palette{};
		palette.TBP0 = 0x1000;
		palette.TBW = 4;
		palette.PSM = GSPsm::P_8;
		palette.TW = 8;
		palette.TH = 7;
		palette.CBP = 0x3000;
		palette.CLD = GSClutLoadControl::Load;
		GIFRegTEX0 other = palette;
		other.CBP = 0x3100;
		other.CSA = 3;
		GIFRegFRAME depthFrame{};
		depthFrame.FBP = 0x40;
		depthFrame.FBW = 4;
		depthFrame.PSM = GSPsm::Z_24;
		GIFRegZBUF zbuf{};
		zbuf.ZBP = 0x80;
		zbuf.PSM = GSPsm::Z_16;
		GifStreamBuilder s;
		Upload(s, 0x3000, 1, GSPsm::C_32, 0, 0, 16, 16).Image(Bytes(16 * 16 * 4, 3), true);
		s.WriteRegisters({{GIFRegAddress::TEX1_2, TEX1.U64}, {GIFRegAddress::TEX0_2, other.U64}, {GIFRegAddress::MIPTBP1_2, 0},
			{GIFRegAddress::TEX1_1, TEX1.U64}, {GIFRegAddress::TEX0_1, palette.U64}, {GIFRegAddress::CLAMP_1, 0x3FF2001}, {GIFRegAddress::SCISSOR_2, 0x00FF001000FF0010ull},
			{GIFRegAddress::ALPHA_1, GifReg::Alpha(0, 1, 0, 1, 0x40)}, {GIFRegAddress::TEST_2, 0x5A5A}, {GIFRegAddress::FBA_2, 1},
			{GIFRegAddress::ZBUF_2, zbuf.U64}, {GIFRegAddress::FRAME_2, depthFrame.U64}, {GIFRegAddress::XYOFFSET_1, 0x0000800000004000ull},
			{GIFRegAddress::MIPTBP2_1, 0x0000123400005678ull}, {GIFRegAddress::PRIM, GifReg::Prim(GSPrimType::TriStrip, 0, true)}}, true);
		cases.push_back({"both contexts, palettes and mipmaps", StateAfter(s)});
	}
	{
		// PRIM's attributes from PRMODE while AC is 0, and context 2 in use.
		GifStreamBuilder s;
		s.WriteRegisters({{GIFRegAddress::PRIM, GifReg::Prim(GSPrimType::Triangle, 0, false)}, {GIFRegAddress::PRMODECONT, 0},
			{GIFRegAddress::PRMODE, GifReg::Prim(0, 1, true) | 0x40}, {GIFRegAddress::PRIM, GSPrimType::Line}}, true);
		cases.push_back({"attributes from PRMODE", StateAfter(s)});
	}
	{
		// The current vertex as the vertex loops leave it, Q among it, and a Q still pending.
		GifStreamBuilder s;
		s.WriteRegisters({{GIFRegAddress::PRIM, GifReg::Prim(GSPrimType::Sprite)}, {GIFRegAddress::FOG, 0x7Full << 56},
			{GIFRegAddress::UV, GifReg::Uv(0x123, 0x456)}});
		s.Tag(2, GIFDataFormat::Packed, {GIFPackedRegister::STQ, GIFPackedRegister::RGBA, GIFPackedRegister::XYZF2}, true)
			.PackedSTQ(0.25f, 0.5f, 3.0f)
			.PackedRGBA(1, 2, 3, 4)
			.PackedXYZF(GifReg::Fixed(10), GifReg::Fixed(20), 0x123456, 0x44)
			.PackedSTQ(0.75f, 1.5f, 5.0f)
			.PackedRGBA(5, 6, 7, 8)
			.PackedXYZF(GifReg::Fixed(30), GifReg::Fixed(40), 0x654321, 0x55);
		s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::STQ}, true).PackedSTQ(2.0f, 4.0f, 0.5f);
		cases.push_back({"the current vertex and a pending Q", StateAfter(s)});
	}
	{
		// A position written by XYZ2 with a Z of 32 bits, the vertex colour by RGBAQ.
		GifStreamBuilder s;
		s.WriteRegisters({{GIFRegAddress::PRIM, GifReg::Prim(GSPrimType::Point)}, {GIFRegAddress::RGBAQ, GifReg::Rgbaq(9, 8, 7, 6, 2.5f)},
			{GIFRegAddress::ST, GifReg::St(1.5f, -2.0f)}, {GIFRegAddress::XYZ2, GifReg::Xyz(GifReg::Fixed(3), GifReg::Fixed(4), 0xFEDCBA98)}}, true);
		cases.push_back({"a point drawn", StateAfter(s)});
	}
	{
		// Uploads and a read set up by their TRXDIR, no data taken yet: they travel.
		GifStreamBuilder up;
		Upload(up, 0x200, 4, GSPsm::C_16, 8, 4, 32, 16).End();
		cases.push_back({"an upload set up", StateAfter(up)});
		GifStreamBuilder down;
		Upload(down, 0x200, 4, GSPsm::C_32, 8, 4, 32, 16, GSTransferDirection::LocalToHost);
		cases.push_back({"a read set up", StateAfter(down)});
		// A finished upload leaves TRXDIR at "none", with registers for the next one written.
		GifStreamBuilder done;
		Upload(done, 0x200, 1, GSPsm::C_32, 0, 0, 8, 2).Image(Bytes(64, 5), true);
		done.WriteRegisters({{GIFRegAddress::TRXPOS, 0x0010002000300040ull}, {GIFRegAddress::BITBLTBUF, 0x0102030405060708ull & ~0x3Full}}, true);
		cases.push_back({"a finished upload", StateAfter(done)});
	}
	{
		// An upload cut off after two of its quadwords: the bytes it took are in memory, the rest
		// of the upload is not in the state.
		GifStreamBuilder s;
		Upload(s, 0x200, 1, GSPsm::C_32, 0, 0, 16, 16);
		s.Tag(64, GIFDataFormat::Image, {}, true).Qword(0x1111, 0x2222).Qword(0x3333, 0x4444);
		cases.push_back({"an upload under way", StateAfter(s), {"an image transfer into GS memory that had taken part of its data", "PATH3 inside a GIF packet"},
			{"TRXDIR", "transfer", "path 2"}});
	}
	{
		// A read whose first quadwords went to the host.
		GifStreamBuilder s;
		Upload(s, 0x200, 1, GSPsm::C_32, 0, 0, 16, 16, GSTransferDirection::LocalToHost);
		cases.push_back({"a read under way", StateAfter(s, GifPath::Path3, [](GSState& gs) {
			std::uint8_t bytes[64];
			gs.PrepareLocalRead(bytes, 4);
			gs.CopyOutTransfer(bytes, 4);
		}), {"a read of GS memory by the host under way"}, {"TRXDIR", "transfer"}});
	}
	{
		// Paths 2 and 1 in the middle of their packets.
		GifStreamBuilder s;
		s.Tag(5, GIFDataFormat::Packed, {GIFPackedRegister::AD}).PackedAD(static_cast<std::uint32_t>(GIFRegAddress::FOGCOL), 0x55);
		cases.push_back({"PATH2 inside a packet", StateAfter(s, GifPath::Path2), {"PATH2 inside a GIF packet"}, {"path 1"}});
		cases.push_back({"queued data inside a packet", StateAfter(s, GifPath::Queued), {"queued GIF data inside a packet"}, {"path 3"}});
	}
	{
		// A version 8 block: the GS reads it as a fresh upload from its registers.
		const Layout& v9 = memoryAndEnvironment;
		Layout v8;
		std::uint32_t version = 8;
		v8.insert(v8.end(), reinterpret_cast<std::uint8_t*>(&version), reinterpret_cast<std::uint8_t*>(&version) + 4);
		v8.insert(v8.end(), v9.begin() + 4, v9.begin() + GSFreezeLayout::TransferOffset + 8);
		v8.insert(v8.end(), v9.begin() + GSFreezeLayout::MemoryOffset, v9.end());
		ASSERT_EQ(v8.size(), static_cast<std::size_t>(GSFreezeLayout::SizeVersion7));
		cases.push_back({"a version 8 state", v8});
	}

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		StartingState::Packets packets;
		std::string problem;
		ASSERT_TRUE(StartingState::Prepare(c.state, packets, &problem)) << problem;
		EXPECT_EQ(packets.leftOut, c.leftOut);
		const Layout want = Normalised(c.state);
		const Layout got = Carried(packets);
		EXPECT_EQ(Differences(want, got, c.skip), std::vector<std::string>{});
	}

	// A fresh state needs nothing: the library's GS is one. (One GS at a time: Prepare reads the
	// state in one of its own.)
	const Layout freshState = Gs().Freeze();
	StartingState::Packets fresh;
	ASSERT_TRUE(StartingState::Prepare(freshState, fresh, nullptr));
	EXPECT_TRUE(fresh.path3.empty());
	EXPECT_EQ(fresh.registerWrites, 0u);
}

// Memory goes up in the bands that differ from a fresh GS's, each band once.
TEST(StartingState, OnlyTheMemoryThatDiffersGoesUp)
{
	GifStreamBuilder s;
	// Pixels in the first and last bands of the 1024-wide upload buffer, and one byte in the middle.
	Upload(s, 0, 16, GSPsm::C_32, 0, 0, 8, 2).Image(Bytes(64, 1), true);
	Upload(s, 0, 16, GSPsm::C_32, 1016, 1020, 8, 4).Image(Bytes(128, 2), true);
	Upload(s, 0, 16, GSPsm::C_32, 512, 500, 4, 1).Image(Bytes(16, 3), true);
	const Layout state = StateAfter(s);
	StartingState::Packets packets;
	ASSERT_TRUE(StartingState::Prepare(state, packets, nullptr));
	EXPECT_EQ(packets.uploads, 3u);
	EXPECT_EQ(packets.memoryBytes, 3u * 1024 * 32 * 4);
	EXPECT_EQ(Differences(Normalised(state), Carried(packets)), std::vector<std::string>{});
}

TEST(StartingState, ADamagedStateIsRefusedWithWhatIsWrong)
{
	const Layout whole = Gs().Freeze();
	Layout later = whole;
	later[0] = 10;
	Layout filled(whole.size(), 0xAB);
	Layout badTransfer = whole;
	// A transfer whose counters run past its total.
	const std::int32_t end = 100;
	std::memcpy(badTransfer.data() + GSFreezeLayout::TransferEndOffset, &end, sizeof(end));
	Layout badPath = whole;
	const std::uint32_t index = 16;
	std::memcpy(badPath.data() + GSFreezeLayout::PathsOffset + 16, &index, sizeof(index));
	struct Case
	{
		const char* what;
		Layout state;
		std::string problem;
	};
	const Case cases[] = {
		{"no state", {}, "it holds no GS state"},
		{"three bytes", {9, 0, 0}, "its GS state of 3 bytes is too short to say its version"},
		{"a later version", later, "its GS state is version 10; this build reads versions 0 to 9"},
		{"every byte overwritten", filled, "its GS state is version 2880154539; this build reads versions 0 to 9"},
		{"cut short", Layout(whole.begin(), whole.end() - 1), "its GS state of 4194812 bytes is short of the 4194813 bytes of a version 9 state"},
		{"a transfer that does not hold together", badTransfer,
			"its GS state is damaged: its image transfer or GIF path state does not hold together"},
		{"a path register index past the list", badPath,
			"its GS state is damaged: its image transfer or GIF path state does not hold together"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		StartingState::Packets packets;
		packets.path3.assign(16, 1);
		std::string problem;
		EXPECT_FALSE(StartingState::Prepare(c.state, packets, &problem));
		EXPECT_EQ(problem, c.problem);
		EXPECT_TRUE(packets.path3.empty());
	}
}
