#include "SampleDump.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/GS/Dump/GSDump.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace
{
	constexpr std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// The GS's half-intensity alpha, which a framebuffer for display usually holds.
	constexpr std::uint32_t kAlpha = 0x80;
	constexpr std::uint32_t kOpaque = 0xFF000000u;

	constexpr std::array<std::uint32_t, 4> kBackgrounds = {
		Rgba(0x20, 0x40, 0x80, 0),
		Rgba(0xC0, 0x30, 0x30, 0),
		Rgba(0x30, 0xA0, 0x40, 0),
		Rgba(0xE0, 0xC0, 0x20, 0),
	};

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

	// The pixels of one IMAGE transfer: a rectangle of the framebuffer, rows from the top.
	struct Rectangle
	{
		std::uint32_t x;
		std::uint32_t y;
		std::uint32_t width;
		std::uint32_t height;
	};

	// A small GIF packet encoder: PACKED tags of A+D writes and IMAGE tags. The last tag of a
	// packet carries the end-of-packet flag.
	class GifPacket
	{
	public:
		// Register writes through A+D, one tag.
		GifPacket& Registers(std::initializer_list<std::pair<GIFRegAddress, std::uint64_t>> writes)
		{
			const std::size_t tag = Tag(static_cast<std::uint32_t>(writes.size()), GIFDataFormat::Packed, 1,
				static_cast<std::uint64_t>(GIFPackedRegister::AD));
			for (const auto& [address, value] : writes)
				Quadword(value, static_cast<std::uint64_t>(address));
			m_lastTag = tag;
			return *this;
		}

		// A host-to-local transfer of the rectangle into the sample's framebuffer.
		GifPacket& Upload(const Rectangle& r, const std::vector<std::uint32_t>& pixels)
		{
			GIFRegBITBLTBUF BITBLTBUF{};
			BITBLTBUF.DBP = 0;
			BITBLTBUF.DBW = SampleDump::Width / 64;
			BITBLTBUF.DPSM = GSPsm::C_32;
			GIFRegTRXPOS TRXPOS{};
			TRXPOS.DSAX = r.x;
			TRXPOS.DSAY = r.y;
			GIFRegTRXREG TRXREG{};
			TRXREG.RRW = r.width;
			TRXREG.RRH = r.height;
			GIFRegTRXDIR TRXDIR{};
			TRXDIR.XDIR = 0;
			Registers({{GIFRegAddress::BITBLTBUF, BITBLTBUF.U64}, {GIFRegAddress::TRXPOS, TRXPOS.U64},
				{GIFRegAddress::TRXREG, TRXREG.U64}, {GIFRegAddress::TRXDIR, TRXDIR.U64}});

			// Four pixels a quadword; a tag counts at most 32767 quadwords.
			constexpr std::size_t kMaxQuadwords = 0x7FFF;
			const std::size_t quadwords = pixels.size() / 4;
			for (std::size_t done = 0; done < quadwords;)
			{
				const std::size_t count = std::min(kMaxQuadwords, quadwords - done);
				m_lastTag = Tag(static_cast<std::uint32_t>(count), GIFDataFormat::Image, 0, 0);
				const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data() + done * 4);
				m_bytes.insert(m_bytes.end(), bytes, bytes + count * 16);
				done += count;
			}
			return *this;
		}

		// The packet with its last tag ending it.
		const std::vector<std::uint8_t>& Finish()
		{
			GIFPacketTag tag;
			std::memcpy(&tag, m_bytes.data() + m_lastTag, sizeof(tag));
			tag.EOP = 1;
			std::memcpy(m_bytes.data() + m_lastTag, &tag, sizeof(tag));
			return m_bytes;
		}

	private:
		std::size_t Tag(std::uint32_t loops, GIFDataFormat format, std::uint32_t registerCount, std::uint64_t registers)
		{
			GIFPacketTag tag{};
			tag.NLOOP = loops;
			tag.FLG = static_cast<std::uint64_t>(format);
			tag.NREG = registerCount & 15;
			tag.REGS = registers;
			const std::size_t offset = m_bytes.size();
			Quadword(tag.U64[0], tag.U64[1]);
			return offset;
		}

		void Quadword(std::uint64_t low, std::uint64_t high)
		{
			const std::uint64_t words[2] = {low, high};
			const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
			m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(words));
		}

		std::vector<std::uint8_t> m_bytes;
		std::size_t m_lastTag = 0;
	};

	std::uint32_t BarPixel(std::uint32_t x)
	{
		return kBars[x / SampleDump::BarWidth];
	}

	std::uint32_t StripePixel(std::uint32_t frame, std::uint32_t x)
	{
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
		ZBUF.ZMSK = 1;
		GIFRegSCISSOR SCISSOR{};
		SCISSOR.SCAX1 = SampleDump::Width - 1;
		SCISSOR.SCAY1 = SampleDump::Height - 1;
		GIFRegTEST TEST{};
		TEST.ZTE = 1;
		TEST.ZTST = GSDepthTestMethod::Always;
		GIFRegPRMODECONT PRMODECONT{};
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
		corner1.X = SampleDump::SpriteRight * 16;
		corner1.Y = SampleDump::SpriteBottom * 16;

		GifPacket packet;
		packet.Registers({{GIFRegAddress::FRAME_1, FRAME.U64}, {GIFRegAddress::ZBUF_1, ZBUF.U64},
			{GIFRegAddress::XYOFFSET_1, 0}, {GIFRegAddress::SCISSOR_1, SCISSOR.U64}, {GIFRegAddress::TEST_1, TEST.U64},
			{GIFRegAddress::PRMODECONT, PRMODECONT.U64}, {GIFRegAddress::PRIM, PRIM.U64}, {GIFRegAddress::RGBAQ, RGBAQ.U64},
			{GIFRegAddress::XYZ2, corner0.U64}, {GIFRegAddress::XYZ2, corner1.U64}});
		return packet.Finish();
	}

	// A 640x448 NTSC interlaced display of frames: circuit 1 over the framebuffer when shown.
	void SetDisplay(GSPrivilegedRegisters& regs, std::uint32_t frame)
	{
		constexpr std::uint64_t kNtsc = 2;
		regs.SMODE1.value.CMOD = kNtsc;
		regs.SMODE2.value.INT = 1;
		regs.SMODE2.value.FFMD = 0;

		GSRegDISPFB& DISPFB = regs.DISPFB1.value;
		DISPFB.FBP = 0;
		DISPFB.FBW = SampleDump::Width / 64;
		DISPFB.PSM = GSPsm::C_32;
		// Four video clocks a pixel: 2560 clocks give 640 pixels; 448 lines in frame mode.
		GSRegDISPLAY& DISPLAY = regs.DISPLAY1.value;
		DISPLAY.DX = 636;
		DISPLAY.DY = 50;
		DISPLAY.MAGH = 3;
		DISPLAY.MAGV = 0;
		DISPLAY.DW = SampleDump::Width * 4 - 1;
		DISPLAY.DH = SampleDump::Height - 1;

		const bool picture = frame >= SampleDump::FirstPictureFrame;
		GSRegPMODE& PMODE = regs.PMODE.value;
		PMODE.EN1 = picture ? 1 : 0;
		PMODE.EN2 = 0;
		PMODE.CRTMD = 1;
		// Circuit 1 fully over whatever is below, whatever alpha the framebuffer holds.
		PMODE.MMOD = 1;
		PMODE.ALP = 0xFF;

		const std::uint32_t background = picture ? 0 : SampleDump::BackgroundColour(frame);
		regs.BGCOLOR.value.R = background & 0xFF;
		regs.BGCOLOR.value.G = (background >> 8) & 0xFF;
		regs.BGCOLOR.value.B = (background >> 16) & 0xFF;
	}

	std::unique_ptr<GSDumpBase> OpenWriter(const std::string& path, std::span<const std::uint8_t> state,
		const GSPrivilegedRegisters& regs, Error* error)
	{
		struct Kind
		{
			std::string_view ending;
			decltype(&GSDumpBase::OpenUncompressed) open;
		};
		static constexpr Kind kKinds[] = {
			{".gs.zst", &GSDumpBase::OpenZst},
			{".gs.xz", &GSDumpBase::OpenXz},
			{".gs", &GSDumpBase::OpenUncompressed},
		};
		for (const Kind& kind : kKinds)
		{
			if (!path.ends_with(kind.ending))
				continue;
			const std::string name = path.substr(0, path.size() - kind.ending.size());
			std::unique_ptr<GSDumpBase> dump = kind.open(name, "", 0, 0, 0, nullptr, state, &regs);
			if (!dump || dump->HasFailed())
			{
				Error::StoreTextMoved(error, "cannot write " + path);
				return nullptr;
			}
			return dump;
		}
		Error::StoreTextMoved(error, "the name must end in .gs, .gs.xz or .gs.zst: " + path);
		return nullptr;
	}
} // namespace

std::uint32_t SampleDump::BackgroundColour(std::uint32_t frame)
{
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
		GSRendererNull fresh{GSStateOptions{}};
		GSFreezeData data = {0, nullptr};
		fresh.FreezeTo(data, true);
		state.resize(static_cast<std::size_t>(data.size));
		data.data = state.data();
		if (fresh.FreezeTo(data, false) != 0)
		{
			Error::StoreText(error, "cannot save the state of a fresh GS");
			return false;
		}
	}

	auto regs = std::make_unique<GSPrivilegedRegisters>();
	std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
	SetDisplay(*regs, 0);
	std::unique_ptr<GSDumpBase> dump = OpenWriter(path, state, *regs, error);
	if (!dump)
		return false;

	const std::vector<std::uint32_t> bars = BarsPixels();
	for (std::uint32_t frame = 0; frame < FrameCount; frame++)
	{
		if (frame == FirstPictureFrame)
		{
			GifPacket barsPacket;
			const std::vector<std::uint8_t>& bytes = barsPacket.Upload({0, 0, Width, StripeTop}, bars).Finish();
			dump->AppendTransfer(GSDumpReplayer::PathByte::Path3, bytes.data(), bytes.size());
		}
		if (frame >= FirstPictureFrame)
		{
			GifPacket stripe;
			const std::vector<std::uint8_t>& bytes =
				stripe.Upload({0, StripeTop, Width, Height - StripeTop}, StripePixels(frame)).Finish();
			dump->AppendTransfer(GSDumpReplayer::PathByte::Path2, bytes.data(), bytes.size());
		}
		if (frame == FirstPictureFrame)
		{
			const std::vector<std::uint8_t> sprite = SpritePacket();
			dump->AppendTransfer(GSDumpReplayer::PathByte::Path1Block, sprite.data(), sprite.size());
		}
		SetDisplay(*regs, frame);
		dump->AppendVSync(static_cast<std::uint8_t>(frame & 1), false, regs.get());
	}

	const bool failed = dump->HasFailed();
	// The compressing writers finish their file when destroyed.
	dump.reset();
	if (failed || !FileSystem::IsFile(path))
	{
		Error::StoreTextMoved(error, "cannot write " + path);
		return false;
	}
	return true;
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
	std::vector<std::uint32_t> pixels = ExpectedFramebuffer(frame).GetPixels();
	for (std::uint32_t y = 0; y < SpriteBottom; y++)
		for (std::uint32_t x = 0; x < SpriteRight; x++)
			pixels[static_cast<std::size_t>(y) * Width + x] = SpriteColour();
	for (std::uint32_t& pixel : pixels)
		pixel |= kOpaque;
	return RGBA8Image(Width, Height, std::move(pixels));
}
