/*
 * Provides the steps for making a sample dump: setting up the display, packing uploads into GIF
 * packets, freezing a GS, and opening and closing the writer. OpenWriter takes the frozen state
 * and the registers and hands its caller an owned writer, which goes to FinishWriter once all
 * frames are appended. SetDisplay and DrawIntoFramebuffer describe the same C_32 buffer at address
 * 0, so what is drawn there is what circuit 1 shows.
 */
#include "SampleDumpWriting.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSState.h"

#include <string_view>

void SampleDumpWriting::SetDisplay(GSPrivilegedRegisters& regs, bool picture, std::uint32_t background)
{
	constexpr std::uint64_t kNtsc = 2;
	regs.SMODE1.value.CMOD = kNtsc;
	regs.SMODE2.value.INT = 1;
	regs.SMODE2.value.FFMD = 0;

	GSRegDISPFB& DISPFB = regs.DISPFB1.value;
	DISPFB.FBP = 0;
	DISPFB.FBW = Width / 64;
	DISPFB.PSM = GSPsm::C_32;
	// Four video clocks a pixel: 2560 clocks give 640 pixels; 448 lines in frame mode.
	GSRegDISPLAY& DISPLAY = regs.DISPLAY1.value;
	DISPLAY.DX = 636;
	DISPLAY.DY = 50;
	DISPLAY.MAGH = 3;
	DISPLAY.MAGV = 0;
	// Sizes are stored less one: 2559 clocks and 447 lines.
	DISPLAY.DW = Width * 4 - 1;
	DISPLAY.DH = Height - 1;

	GSRegPMODE& PMODE = regs.PMODE.value;
	PMODE.EN1 = picture ? 1 : 0;
	PMODE.EN2 = 0;
	PMODE.CRTMD = 1;
	// Circuit 1 fully over whatever is below, whatever alpha the framebuffer holds.
	PMODE.MMOD = 1;
	PMODE.ALP = 0xFF;

	// The alpha byte is dropped: 0x00804020 gives R 0x20, G 0x40, B 0x80.
	regs.BGCOLOR.value.R = background & 0xFF;
	regs.BGCOLOR.value.G = (background >> 8) & 0xFF;
	regs.BGCOLOR.value.B = (background >> 16) & 0xFF;
}

SampleDumpWriting::FramebufferContext SampleDumpWriting::DrawIntoFramebuffer()
{
	// The members start zeroed, which leaves the framebuffer at address 0 and the scissor's near
	// corner at (0, 0).
	FramebufferContext c;
	c.FRAME.FBW = Width / 64;
	c.FRAME.PSM = GSPsm::C_32;
	c.ZBUF.ZBP = DepthPage;
	c.ZBUF.PSM = GSPsm::Z_32;
	c.ZBUF.ZMSK = 1;
	c.SCISSOR.SCAX1 = Width - 1;
	c.SCISSOR.SCAY1 = Height - 1;
	c.TEST.ZTE = 1;
	c.TEST.ZTST = GSDepthTestMethod::Always;
	c.CLAMP.WMS = GSWrapMode::Clamp;
	c.CLAMP.WMT = GSWrapMode::Clamp;
	return c;
}

void SampleDumpWriting::Upload(GifPacketWriter& gif, std::uint32_t bp, std::uint32_t bw, std::uint32_t psm, std::uint32_t x,
	std::uint32_t y, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes)
{
	GIFRegBITBLTBUF BITBLTBUF{};
	BITBLTBUF.DBP = bp;
	BITBLTBUF.DBW = bw;
	BITBLTBUF.DPSM = psm;
	GIFRegTRXPOS TRXPOS{};
	TRXPOS.DSAX = x;
	TRXPOS.DSAY = y;
	GIFRegTRXREG TRXREG{};
	TRXREG.RRW = width;
	TRXREG.RRH = height;
	GIFRegTRXDIR TRXDIR{};
	TRXDIR.XDIR = GSTransferDirection::HostToLocal;
	// TRXDIR must come last: writing it starts the transfer with the three registers before it,
	// and the image data then follows.
	gif.Registers({{GIFRegAddress::BITBLTBUF, BITBLTBUF.U64}, {GIFRegAddress::TRXPOS, TRXPOS.U64}, {GIFRegAddress::TRXREG, TRXREG.U64},
		{GIFRegAddress::TRXDIR, TRXDIR.U64}});
	gif.Image(bytes);
}

void SampleDumpWriting::Upload(GifPacketWriter& gif, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
	std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& pixels)
{
	// The span only views the vector, so nothing is copied here. Four pixels make a quadword, so
	// the pixel count must be a multiple of four.
	Upload(gif, bp, bw, GSPsm::C_32, x, y, width, height,
		std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * sizeof(std::uint32_t)));
}

std::vector<std::uint8_t> SampleDumpWriting::Freeze(GSState& gs)
{
	GSFreezeData data = {0, nullptr};
	// The first call only asks for the size; the second fills a buffer of that size, and a nonzero
	// result from it empties the state.
	gs.FreezeTo(data, true);
	std::vector<std::uint8_t> state(static_cast<std::size_t>(data.size));
	data.data = state.data();
	if (gs.FreezeTo(data, false) != 0)
		state.clear();
	return state;
}

std::unique_ptr<GSDumpBase> SampleDumpWriting::OpenWriter(const std::string& path, std::span<const std::uint8_t> state,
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
		// The opener gets the bare name: "out.gs.xz" becomes "out". FinishWriter looks for the
		// full path, so the ending the opener adds must match the table's.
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

bool SampleDumpWriting::FinishWriter(std::unique_ptr<GSDumpBase> dump, const std::string& path, Error* error)
{
	// Read before the reset, which destroys the writer and closes its file; the file is looked for
	// only after that.
	const bool failed = dump->HasFailed();
	dump.reset();
	if (failed || !FileSystem::IsFile(path))
	{
		Error::StoreTextMoved(error, "cannot write " + path);
		return false;
	}
	return true;
}
