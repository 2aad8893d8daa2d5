/*
 * Builds a GS dump whose starting state already holds what its later packets need, and works out
 * separately the pictures it should give. Write runs the set-up packets through a null-renderer
 * GS, freezes that GS into the state, then appends the sprite, the copy and the syncs.
 * ExpectedPicture computes the pictures on plain pixels instead. Both sides share Pattern, Texel,
 * PaletteColour and the layout constants, so a change to one of those moves both, while a change
 * to a packet alone has to be matched in ExpectedPicture.
 */
#include "StateSample.h"

#include "GifPacketWriter.h"
#include "SampleDumpWriting.h"

#include "common/Error.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	using SampleDumpWriting::Height;
	using SampleDumpWriting::Rgba;
	using SampleDumpWriting::Width;

	constexpr std::uint32_t kAlpha = 0x80;
	constexpr std::uint32_t kOpaque = 0xFF000000u;

	// Where the state keeps its pictures, in blocks.
	constexpr std::uint32_t kTextureBlock = 0x2000;
	constexpr std::uint32_t kTextureBufferWidth = 2; // 8-bit buffers are 128 pixels wide at least
	// The 640x448 32-bit framebuffer at block 0 takes 4480 blocks (0x1180), so it ends below the
	// texture. A 16x16 palette takes 4 blocks, so two palettes 0x40 blocks apart don't overlap.
	constexpr std::uint32_t kPaletteBlock = 0x3000;
	constexpr std::uint32_t kDecoyPaletteBlock = 0x3040;
	// The 16x16 block of 32-bit entries that a 256-entry palette is loaded from.
	constexpr std::uint32_t kPaletteSide = 16;
	// Context 2 draws at this offset, in pixels; context 1 at none.
	constexpr std::uint32_t kOffset = 1024;
	// The state's vertex colour, which the sprite modulates its texels with.
	constexpr std::uint32_t kVertexColour = Rgba(0x80, 0x60, 0xA0, kAlpha);

	// The pictures are made of cells of one colour each, so that a stretched screenshot can be
	// compared with them away from the cells' edges.
	constexpr std::uint32_t kPatternCell = 8;
	constexpr std::uint32_t kTexelCell = 4;

	std::uint32_t Pattern(std::uint32_t x, std::uint32_t y)
	{
		const std::uint32_t cx = x / kPatternCell;
		const std::uint32_t cy = y / kPatternCell;
		return Rgba((cx * 3) & 0xFF, (cy * 4) & 0xFF, ((cx ^ cy) * 9) & 0xFF, kAlpha);
	}

	// Texel (5, 9) lies in cell (1, 2), which gives 1 * 11 + 2 * 37 + 3 * 5 = 100. The mask keeps
	// the result a valid index into 256 entries.
	std::uint32_t Texel(std::uint32_t u, std::uint32_t v)
	{
		const std::uint32_t cu = u / kTexelCell;
		const std::uint32_t cv = v / kTexelCell;
		return (cu * 11 + cv * 37 + (cu ^ cv) * 5) & 0xFF;
	}

	std::uint32_t PaletteColour(std::uint32_t index)
	{
		return Rgba(index, 255 - index, (index * 7) & 0xFF, kAlpha);
	}

	// The position of a palette entry in its 16x16 block: the loader takes entries 8-15 of
	// every 32 from the second row of 8.
	std::uint32_t PalettePosition(std::uint32_t index)
	{
		// Bits 3 and 4 trade places and the others stay: entry 8 goes to position 16, entry 16 to
		// position 8, and entries 0 and 24 stay put. Doing it twice gives the index back, so each
		// position is filled exactly once.
		return (index & 0xE7) | ((index & 0x08) << 1) | ((index & 0x10) >> 1);
	}

	// The texture function modulate: each colour channel times the vertex's over 128, at most 255.
	std::uint32_t Modulated(std::uint32_t texel, std::uint32_t vertex)
	{
		// With the state's vertex colour, palette entry 100 (100, 155, 188) becomes 100 * 128 >> 7
		// = 100, 155 * 96 >> 7 = 116 and 188 * 160 >> 7 = 235. Blue is the channel that can pass
		// the limit: 255 * 160 >> 7 = 318, cut to 255.
		std::uint32_t out = 0;
		for (std::uint32_t shift = 0; shift < 24; shift += 8)
			out |= std::min<std::uint32_t>(((texel >> shift) & 0xFF) * ((vertex >> shift) & 0xFF) >> 7, 255) << shift;
		return out | ((((texel >> 24) * (vertex >> 24)) >> 7) << 24);
	}

	std::vector<std::uint32_t> PatternPixels()
	{
		std::vector<std::uint32_t> pixels(static_cast<std::size_t>(Width) * Height);
		for (std::uint32_t y = 0; y < Height; y++)
			for (std::uint32_t x = 0; x < Width; x++)
				pixels[static_cast<std::size_t>(y) * Width + x] = Pattern(x, y);
		return pixels;
	}

	// The decoy is one flat grey, so a sprite drawn through the wrong palette can't be mistaken
	// for the right one.
	std::vector<std::uint32_t> PalettePixels(bool decoy)
	{
		std::vector<std::uint32_t> pixels(kPaletteSide * kPaletteSide);
		for (std::uint32_t index = 0; index < pixels.size(); index++)
			pixels[PalettePosition(index)] = decoy ? Rgba(0x40, 0x40, 0x40, kAlpha) : PaletteColour(index);
		return pixels;
	}

	GIFRegTEX0 Texture(std::uint32_t paletteBlock)
	{
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = kTextureBlock;
		TEX0.TBW = kTextureBufferWidth;
		TEX0.PSM = GSPsm::P_8;
		TEX0.TW = 6;
		TEX0.TH = 6;
		TEX0.TCC = 1;
		TEX0.TFX = GSTextureFunction::Modulate;
		TEX0.CBP = paletteBlock;
		TEX0.CPSM = GSPsm::C_32;
		// Writing TEX0 with this load control loads the palette into the CLUT at once, which is
		// why the order of the two contexts' writes matters.
		TEX0.CLD = GSClutLoadControl::Load;
		return TEX0;
	}

	// The registers of one context: context 2 draws the sprite; context 1, which nothing draws
	// with, loads another palette and draws at no offset.
	std::vector<GifPacketWriter::RegisterWrite> ContextRegisters(int context)
	{
		// Relies on each context 2 register having the address right after its context 1 twin.
		const auto address = [context](GIFRegAddress first) { return static_cast<GIFRegAddress>(static_cast<std::uint32_t>(first) + context); };
		GIFRegXYOFFSET XYOFFSET{};
		XYOFFSET.OFX = context ? kOffset * 16 : 0;
		XYOFFSET.OFY = context ? kOffset * 16 : 0;
		const SampleDumpWriting::FramebufferContext c = SampleDumpWriting::DrawIntoFramebuffer();
		return {{address(GIFRegAddress::XYOFFSET_1), XYOFFSET.U64}, {address(GIFRegAddress::SCISSOR_1), c.SCISSOR.U64},
			{address(GIFRegAddress::TEST_1), c.TEST.U64}, {address(GIFRegAddress::FRAME_1), c.FRAME.U64},
			{address(GIFRegAddress::ZBUF_1), c.ZBUF.U64}, {address(GIFRegAddress::TEX1_1), 0}, {address(GIFRegAddress::CLAMP_1), c.CLAMP.U64},
			{address(GIFRegAddress::TEX0_1), Texture(context ? kPaletteBlock : kDecoyPaletteBlock).U64}};
	}

	// What the state is made of: the pictures uploaded, then the registers, context 2 last so that
	// its palette is the one loaded.
	std::vector<std::uint8_t> SetUpPackets()
	{
		GifPacketWriter gif;
		SampleDumpWriting::Upload(gif, 0, Width / 64, 0, 0, Width, Height, PatternPixels());
		std::vector<std::uint8_t> texels(StateSample::TextureSize * StateSample::TextureSize);
		for (std::uint32_t v = 0; v < StateSample::TextureSize; v++)
			for (std::uint32_t u = 0; u < StateSample::TextureSize; u++)
				texels[v * StateSample::TextureSize + u] = static_cast<std::uint8_t>(Texel(u, v));
		SampleDumpWriting::Upload(gif, kTextureBlock, kTextureBufferWidth, GSPsm::P_8, 0, 0, StateSample::TextureSize,
			StateSample::TextureSize, texels);
		SampleDumpWriting::Upload(gif, kPaletteBlock, 1, 0, 0, kPaletteSide, kPaletteSide, PalettePixels(false));
		SampleDumpWriting::Upload(gif, kDecoyPaletteBlock, 1, 0, 0, kPaletteSide, kPaletteSide, PalettePixels(true));
		gif.EndPacket();

		GIFRegPRIM PRIM{};
		PRIM.PRIM = GSPrimType::Sprite;
		PRIM.TME = 1;
		// FST picks UV texel coordinates, which SpritePacket sends, and CTXT 1 picks context 2.
		PRIM.FST = 1;
		PRIM.CTXT = 1;
		GIFRegRGBAQ RGBAQ{};
		RGBAQ.R = kVertexColour & 0xFF;
		RGBAQ.G = (kVertexColour >> 8) & 0xFF;
		RGBAQ.B = (kVertexColour >> 16) & 0xFF;
		RGBAQ.A = kVertexColour >> 24;
		RGBAQ.Q = 1.0f;
		GIFRegCOLCLAMP COLCLAMP{};
		COLCLAMP.CLAMP = 1;
		std::vector<GifPacketWriter::RegisterWrite> writes = {{GIFRegAddress::PRMODECONT, 1}, {GIFRegAddress::COLCLAMP, COLCLAMP.U64}};
		for (const int context : {0, 1})
		{
			const std::vector<GifPacketWriter::RegisterWrite> c = ContextRegisters(context);
			writes.insert(writes.end(), c.begin(), c.end());
		}
		writes.insert(writes.end(), {{GIFRegAddress::PRIM, PRIM.U64}, {GIFRegAddress::RGBAQ, RGBAQ.U64}});
		gif.Registers(writes);
		return gif.EndPacket().Bytes();
	}

	// The sprite by its corners alone: everything else comes from the state.
	std::vector<std::uint8_t> SpritePacket()
	{
		// Coordinates have four fraction bits, hence the factor 16. The first corner's X is (1024
		// + 96) * 16 = 17920; the GS takes off context 2's offset and lands on pixel 96. The
		// second corner comes to pixel 160, which the sprite leaves out, so it is 64 pixels wide.
		const auto corner = [](std::uint32_t offset) {
			GIFRegUV UV{};
			UV.U = offset * 16;
			UV.V = offset * 16;
			GIFRegXYZ XYZ{};
			XYZ.X = (kOffset + StateSample::SpriteX + offset) * 16;
			XYZ.Y = (kOffset + StateSample::SpriteY + offset) * 16;
			return std::make_pair(UV.U64, XYZ.U64);
		};
		GifPacketWriter gif;
		// Two loops of UV then XYZ2, one quadword each. XYZ2 has to come second, as writing it
		// submits the vertex with the UV set before.
		gif.Tag(2, GIFDataFormat::Reglist, {GIFPackedRegister::UV, GIFPackedRegister::XYZ2});
		for (const std::uint32_t offset : {0u, StateSample::TextureSize})
		{
			const auto [uv, xyz] = corner(offset);
			gif.Quadword(uv, xyz);
		}
		return gif.EndPacket().Bytes();
	}

	std::vector<std::uint8_t> CopyPacket()
	{
		GIFRegBITBLTBUF BITBLTBUF{};
		BITBLTBUF.SBW = Width / 64;
		BITBLTBUF.SPSM = GSPsm::C_32;
		BITBLTBUF.DBW = Width / 64;
		BITBLTBUF.DPSM = GSPsm::C_32;
		GIFRegTRXPOS TRXPOS{};
		TRXPOS.SSAX = StateSample::CopyFromX;
		TRXPOS.SSAY = StateSample::CopyFromY;
		TRXPOS.DSAX = StateSample::CopyToX;
		TRXPOS.DSAY = StateSample::CopyToY;
		GIFRegTRXREG TRXREG{};
		TRXREG.RRW = StateSample::CopyWidth;
		TRXREG.RRH = StateSample::CopyHeight;
		GIFRegTRXDIR TRXDIR{};
		TRXDIR.XDIR = GSTransferDirection::LocalToLocal;
		GifPacketWriter gif;
		// TRXDIR goes last because writing it starts the transfer with the other three registers
		// as they are. Both base pointers stay 0, the framebuffer's block.
		gif.Registers({{GIFRegAddress::BITBLTBUF, BITBLTBUF.U64}, {GIFRegAddress::TRXPOS, TRXPOS.U64}, {GIFRegAddress::TRXREG, TRXREG.U64},
			{GIFRegAddress::TRXDIR, TRXDIR.U64}});
		return gif.EndPacket().Bytes();
	}
} // namespace

bool StateSample::Write(const std::string& path, Error* error)
{
	std::vector<std::uint8_t> state;
	{
		// This GS is destroyed at the end of the block; only the frozen bytes outlive it.
		GSRendererNull gs{GSStateOptions{}};
		const std::vector<std::uint8_t> setUp = SetUpPackets();
		gs.TransferPath3(setUp.data(), static_cast<std::uint32_t>(setUp.size() / 16));
		state = SampleDumpWriting::Freeze(gs);
		if (state.empty())
		{
			Error::StoreText(error, "cannot save the state of the GS the pictures went into");
			return false;
		}
	}

	auto regs = std::make_unique<GSPrivilegedRegisters>();
	std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
	SampleDumpWriting::SetDisplay(*regs, true, 0);
	std::unique_ptr<GSDumpBase> dump = SampleDumpWriting::OpenWriter(path, state, *regs, error);
	if (!dump)
		return false;
	const std::vector<std::uint8_t> sprite = SpritePacket();
	const std::vector<std::uint8_t> copy = CopyPacket();
	for (std::uint32_t frame = 0; frame < FrameCount; frame++)
	{
		if (frame == 1)
			dump->AppendTransfer(GSDumpReplayer::PathByte::Path3, sprite.data(), sprite.size());
		if (frame == 2)
			dump->AppendTransfer(GSDumpReplayer::PathByte::Path2, copy.data(), copy.size());
		dump->AppendVSync(static_cast<std::uint8_t>(frame & 1), false, regs.get());
	}
	return SampleDumpWriting::FinishWriter(std::move(dump), path, error);
}

RGBA8Image StateSample::ExpectedPicture(std::uint32_t frame)
{
	std::vector<std::uint32_t> pixels = PatternPixels();
	const auto at = [&pixels](std::uint32_t x, std::uint32_t y) -> std::uint32_t& { return pixels[static_cast<std::size_t>(y) * Width + x]; };
	// The steps add up: frame 2 holds the sprite and the copy, and frame 3 looks the same as frame
	// 2.
	if (frame >= 1)
	{
		for (std::uint32_t v = 0; v < TextureSize; v++)
			for (std::uint32_t u = 0; u < TextureSize; u++)
				at(SpriteX + u, SpriteY + v) = Modulated(PaletteColour(Texel(u, v)), kVertexColour);
	}
	if (frame >= 2)
	{
		// Copying in place is right because the rectangles share no rows: 300-363 are read and
		// 32-95 written.
		for (std::uint32_t y = 0; y < CopyHeight; y++)
			for (std::uint32_t x = 0; x < CopyWidth; x++)
				at(CopyToX + x, CopyToY + y) = at(CopyFromX + x, CopyFromY + y);
	}
	// Raises the 0x80 alpha of the stored pixels to 0xFF, since the picture is handed out as
	// opaque.
	for (std::uint32_t& pixel : pixels)
		pixel |= kOpaque;
	return RGBA8Image(Width, Height, std::move(pixels));
}
