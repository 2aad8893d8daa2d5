/*
 * Builds a short GS dump from hand-made GIF packets and computes the pixels a replay of it should
 * give. Write freezes a fresh GS as the starting state, opens the writer with it, then appends
 * each frame's transfers followed by its registers and a vertical sync. ExpectedFramebuffer and
 * ExpectedPicture work out the same frames without a GS. Both sides draw on the same pixel and
 * colour functions, so a changed pattern reaches dump and expectation together. The sprite alone
 * is made twice, as a GS primitive and as a loop over its rectangle, and the two must agree.
 */
#include "SampleDump.h"

#include "GifPacketWriter.h"
#include "SampleDumpWriting.h"

#include "common/Error.h"
#include "core/GS/Dump/GSDump.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"

#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{
	using SampleDumpWriting::Rgba;

	// The GS's half-intensity alpha, which a framebuffer for display usually holds.
	constexpr std::uint32_t kAlpha = 0x80;
	// ORed over a pixel, this replaces any alpha with 0xFF and keeps the colour: 0x800080FF
	// becomes 0xFF0080FF.
	constexpr std::uint32_t kOpaque = 0xFF000000u;

	// Alpha stays 0 because BGCOLOR takes only the three colour bytes; ExpectedPicture adds
	// kOpaque itself.
	constexpr std::array<std::uint32_t, 4> kBackgrounds = {
		Rgba(0x20, 0x40, 0x80, 0),
		Rgba(0xC0, 0x30, 0x30, 0),
		Rgba(0x30, 0xA0, 0x40, 0),
		Rgba(0xE0, 0xC0, 0x20, 0),
	};

	// Left to right on screen. BarPixel indexes this without wrapping, so it needs Width /
	// BarWidth entries.
	constexpr std::array<std::uint32_t, 8> kBars = {
		Rgba(0xFF, 0xFF, 0xFF, kAlpha),
		Rgba(0xFF, 0xFF, 0x00, kAlpha),
		Rgba(0x00, 0xFF, 0xFF, kAlpha),
		Rgba(0x00, 0xFF, 0x00, kAlpha),
		Rgba(0xFF, 0x00, 0xFF, kAlpha),
		Rgba(0xFF, 0x00, 0x00, kAlpha),
		Rgba(0x00, 0x00, 0xFF, kAlpha),
		Rgba(0x00, 0x00, 0x00, kAlpha),
	};

	// A packet of one host-to-local transfer into the sample's framebuffer.
	std::vector<std::uint8_t> UploadPacket(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
		const std::vector<std::uint32_t>& pixels)
	{
		GifPacketWriter gif;
		// The buffer width counts units of 64 pixels, so 640 gives 10; Width must stay a multiple
		// of 64.
		SampleDumpWriting::Upload(gif, 0, SampleDump::Width / 64, x, y, width, height, pixels);
		return gif.EndPacket().Bytes();
	}

	std::uint32_t BarPixel(std::uint32_t x)
	{
		// Needs x below Width: 639 / 80 is 7, the last bar, while 640 would read past the table.
		return kBars[x / SampleDump::BarWidth];
	}

	std::uint32_t StripePixel(std::uint32_t frame, std::uint32_t x)
	{
		// Frame 5 is binary 101, so cells 0 and 2 are lit: x 0-79 and 160-239.
		return SampleDump::StripeColour(((frame >> (x / SampleDump::BarWidth)) & 1) != 0);
	}

	std::vector<std::uint32_t> BarsPixels()
	{
		std::vector<std::uint32_t> pixels(static_cast<std::size_t>(SampleDump::Width) * SampleDump::StripeTop);
		for (std::uint32_t y = 0; y < SampleDump::StripeTop; y++)
			for (std::uint32_t x = 0; x < SampleDump::Width; x++)
				pixels[static_cast<std::size_t>(y) * SampleDump::Width + x] = BarPixel(x);
		return pixels;
	}

	std::vector<std::uint32_t> StripePixels(std::uint32_t frame)
	{
		const std::uint32_t rows = SampleDump::Height - SampleDump::StripeTop;
		std::vector<std::uint32_t> pixels(static_cast<std::size_t>(SampleDump::Width) * rows);
		for (std::uint32_t y = 0; y < rows; y++)
			for (std::uint32_t x = 0; x < SampleDump::Width; x++)
				pixels[static_cast<std::size_t>(y) * SampleDump::Width + x] = StripePixel(frame, x);
		return pixels;
	}

	// The drawing environment of context 1 over the framebuffer, and the sprite.
	std::vector<std::uint8_t> SpritePacket()
	{
		GIFRegFRAME FRAME{};
		FRAME.FBP = 0;
		FRAME.FBW = SampleDump::Width / 64;
		FRAME.PSM = GSPsm::C_32;
		GIFRegZBUF ZBUF{};
		ZBUF.ZBP = 0x100;
		ZBUF.PSM = GSPsm::Z_32;
		// With depth writes masked here and the test set to Always below, the depth buffer's
		// address has no effect on the picture.
		ZBUF.ZMSK = 1;
		GIFRegSCISSOR SCISSOR{};
		// Scissor bounds are inclusive, hence 639 and 447.
		SCISSOR.SCAX1 = SampleDump::Width - 1;
		SCISSOR.SCAY1 = SampleDump::Height - 1;
		GIFRegTEST TEST{};
		TEST.ZTE = 1;
		TEST.ZTST = GSDepthTestMethod::Always;
		GIFRegPRMODECONT PRMODECONT{};
		// Makes the attributes in PRIM count, rather than those in PRMODE.
		PRMODECONT.AC = 1;
		GIFRegPRIM PRIM{};
		PRIM.PRIM = GSPrimType::Sprite;
		const std::uint32_t colour = SampleDump::SpriteColour();
		GIFRegRGBAQ RGBAQ{};
		RGBAQ.R = static_cast<std::uint8_t>(colour);
		RGBAQ.G = static_cast<std::uint8_t>(colour >> 8);
		RGBAQ.B = static_cast<std::uint8_t>(colour >> 16);
		RGBAQ.A = static_cast<std::uint8_t>(colour >> 24);
		RGBAQ.Q = 1.0f;
		// Window coordinates in 1/16 pixel, with no offset.
		GIFRegXYZ corner0{};
		GIFRegXYZ corner1{};
		// Gives 2048 and 1536. The far edges are not drawn, so the sprite fills x 0-127 and y
		// 0-95, the same pixels ExpectedPicture overwrites.
		corner1.X = SampleDump::SpriteRight * 16;
		corner1.Y = SampleDump::SpriteBottom * 16;

		GifPacketWriter packet;
		// The order matters: environment, PRIM and colour must be in place before the vertices,
		// since the second XYZ2 completes the sprite and draws it.
		packet.Registers({{GIFRegAddress::FRAME_1, FRAME.U64}, {GIFRegAddress::ZBUF_1, ZBUF.U64},
			{GIFRegAddress::XYOFFSET_1, 0}, {GIFRegAddress::SCISSOR_1, SCISSOR.U64}, {GIFRegAddress::TEST_1, TEST.U64},
			{GIFRegAddress::PRMODECONT, PRMODECONT.U64}, {GIFRegAddress::PRIM, PRIM.U64}, {GIFRegAddress::RGBAQ, RGBAQ.U64},
			{GIFRegAddress::XYZ2, corner0.U64}, {GIFRegAddress::XYZ2, corner1.U64}});
		return packet.EndPacket().Bytes();
	}

	// A 640x448 NTSC interlaced display of frames: circuit 1 over the framebuffer when shown.
	void SetDisplay(GSPrivilegedRegisters& regs, std::uint32_t frame)
	{
		const bool picture = frame >= SampleDump::FirstPictureFrame;
		SampleDumpWriting::SetDisplay(regs, picture, picture ? 0 : SampleDump::BackgroundColour(frame));
	}
} // namespace

std::uint32_t SampleDump::BackgroundColour(std::uint32_t frame)
{
	// The remainder keeps any frame number within the table; frame 5 would give entry 1.
	return kBackgrounds[frame % kBackgrounds.size()];
}

std::uint32_t SampleDump::BarColour(std::uint32_t bar)
{
	return kBars[bar % kBars.size()];
}

std::uint32_t SampleDump::StripeColour(bool lit)
{
	return lit ? Rgba(0xF0, 0xF0, 0xF0, kAlpha) : Rgba(0x10, 0x10, 0x10, kAlpha);
}

std::uint32_t SampleDump::SpriteColour()
{
	return Rgba(0xFF, 0x80, 0x00, kAlpha);
}

bool SampleDump::Write(const std::string& path, Error* error)
{
	// The state a freshly made GS saves: nothing drawn, nothing uploaded.
	std::vector<std::uint8_t> state;
	{
		// The renderer is needed only until its state is copied out, so it goes at the end of this
		// block.
		GSRendererNull fresh{GSStateOptions{}};
		state = SampleDumpWriting::Freeze(fresh);
		if (state.empty())
		{
			Error::StoreText(error, "cannot save the state of a fresh GS");
			return false;
		}
	}

	auto regs = std::make_unique<GSPrivilegedRegisters>();
	// Registers that SetDisplay leaves alone are recorded as zero.
	std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
	// The writer takes a set of registers when it opens, so frame 0's display must be ready first.
	SetDisplay(*regs, 0);
	std::unique_ptr<GSDumpBase> dump = SampleDumpWriting::OpenWriter(path, state, *regs, error);
	if (!dump)
		return false;

	const std::vector<std::uint32_t> bars = BarsPixels();
	for (std::uint32_t frame = 0; frame < FrameCount; frame++)
	{
		// The bars go up once and stay in GS memory for the later frames. They must precede the
		// sprite, which would otherwise be overwritten.
		if (frame == FirstPictureFrame)
		{
			const std::vector<std::uint8_t> bytes = UploadPacket(0, 0, Width, StripeTop, bars);
			dump->AppendTransfer(GSDumpReplayer::PathByte::Path3, bytes.data(), bytes.size());
		}
		if (frame >= FirstPictureFrame)
		{
			// Rows 416-447 are replaced in every picture frame, so only the stripe tells frames
			// 4-7 apart. It touches neither bars nor sprite.
			const std::vector<std::uint8_t> bytes = UploadPacket(0, StripeTop, Width, Height - StripeTop, StripePixels(frame));
			dump->AppendTransfer(GSDumpReplayer::PathByte::Path2, bytes.data(), bytes.size());
		}
		if (frame == FirstPictureFrame)
		{
			const std::vector<std::uint8_t> sprite = SpritePacket();
			dump->AppendTransfer(GSDumpReplayer::PathByte::Path1Block, sprite.data(), sprite.size());
		}
		// Set after the transfers and just before the sync, so that the sync records this frame's
		// display.
		SetDisplay(*regs, frame);
		// The low bit of the frame number alternates the field: 0, 1, 0, 1.
		dump->AppendVSync(static_cast<std::uint8_t>(frame & 1), false, regs.get());
	}
	return SampleDumpWriting::FinishWriter(std::move(dump), path, error);
}

RGBA8Image SampleDump::ExpectedFramebuffer(std::uint32_t frame)
{
	std::vector<std::uint32_t> pixels(static_cast<std::size_t>(Width) * Height);
	for (std::uint32_t y = 0; y < Height; y++)
		for (std::uint32_t x = 0; x < Width; x++)
			pixels[static_cast<std::size_t>(y) * Width + x] = y < StripeTop ? BarPixel(x) : StripePixel(frame, x);
	return RGBA8Image(Width, Height, std::move(pixels));
}

RGBA8Image SampleDump::ExpectedPicture(std::uint32_t frame)
{
	if (frame < FirstPictureFrame)
	{
		return RGBA8Image(Width, Height,
			std::vector<std::uint32_t>(static_cast<std::size_t>(Width) * Height, BackgroundColour(frame) | kOpaque));
	}
	// The sprite ends at row 96, well above the stripe at 416, so it covers bars only.
	std::vector<std::uint32_t> pixels = ExpectedFramebuffer(frame).GetPixels();
	for (std::uint32_t y = 0; y < SpriteBottom; y++)
		for (std::uint32_t x = 0; x < SpriteRight; x++)
			pixels[static_cast<std::size_t>(y) * Width + x] = SpriteColour();
	// Comes last so that the sprite's 0x80 alpha is raised to 0xFF as well.
	for (std::uint32_t& pixel : pixels)
		pixel |= kOpaque;
	return RGBA8Image(Width, Height, std::move(pixels));
}
