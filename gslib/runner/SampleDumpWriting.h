#pragma once

#include "GifPacketWriter.h"

#include "core/GS/Dump/GSDump.h"
#include "core/GS/State/GSRegisters.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class Error;
class GSState;

// What the sample dumps share: their display, the uploads into GS memory and the dump writer.
namespace SampleDumpWriting
{
	// The sample dumps' display: 640x448, NTSC, interlaced, one frame a field.
	inline constexpr std::uint32_t Width = 640;
	inline constexpr std::uint32_t Height = 448;

	// The depth buffer of the samples' drawing contexts, in pages: none of their draws tests or
	// writes it.
	inline constexpr std::uint32_t DepthPage = 0xC0;

	// A colour as RGBA8Image holds it, R in the low byte; GS memory holds the same words.
	constexpr std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// The registers a drawing context of the samples draws into the displayed framebuffer with:
	// the framebuffer, the depth buffer no draw uses, a scissor over the whole frame, the depth
	// test that passes every pixel, and a texture clamped at its edges.
	struct FramebufferContext
	{
		GIFRegFRAME FRAME{};
		GIFRegZBUF ZBUF{};
		GIFRegSCISSOR SCISSOR{};
		GIFRegTEST TEST{};
		GIFRegCLAMP CLAMP{};
	};
	FramebufferContext DrawIntoFramebuffer();

	// The display registers: circuit 1 over a C_32 framebuffer of Width pixels at block 0 when
	// picture is set, else both circuits off over the background colour.
	void SetDisplay(GSPrivilegedRegisters& regs, bool picture, std::uint32_t background);

	// A host-to-local transfer into the buffer at block bp, bw 64-pixel units wide, of the
	// rectangle at (x, y): bytes, rows from the top, in the format's transfer layout (a whole
	// number of quadwords).
	void Upload(GifPacketWriter& gif, std::uint32_t bp, std::uint32_t bw, std::uint32_t psm, std::uint32_t x, std::uint32_t y,
		std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes);
	void Upload(GifPacketWriter& gif, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y, std::uint32_t width,
		std::uint32_t height, const std::vector<std::uint32_t>& pixels);

	// The GS's freeze data; empty when it cannot be had.
	std::vector<std::uint8_t> Freeze(GSState& gs);

	// The dump writer the path's ending asks for (".gs", ".gs.xz" or ".gs.zst"), without a serial,
	// CRC or screenshot; null with the reason.
	std::unique_ptr<GSDumpBase> OpenWriter(const std::string& path, std::span<const std::uint8_t> state,
		const GSPrivilegedRegisters& regs, Error* error);
	// Ends the dump (the compressing writers finish their file when destroyed); false with the
	// reason when it could not be written whole.
	bool FinishWriter(std::unique_ptr<GSDumpBase> dump, const std::string& path, Error* error);
} // namespace SampleDumpWriting
