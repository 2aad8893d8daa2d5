#pragma once

#include "GifStreamBuilder.h"

#include "core/GS/State/GSRecords.h"
#include "core/GS/State/GSRegisters.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

class GSLocalMemory;

namespace kvex::test
{
	// GS draws through the software renderer's set-up (vertex conversion, the selector and the
	// globals from the registers) and its reference scanline, drawn at once on the calling thread
	// into a GS memory of its own: the oracle of the device pixel tests. Registers, transfers and
	// vertices go in as GIF streams, as the GS front hands them; what a draw left is read back
	// through the swizzle of the buffer's format.
	// PRIM (a PRIM value), then each vertex kicked with RGBAQ, UV and XYZF2.
	GifStreamBuilder KickVertices(uint64_t prim, std::span<const GSGuestVertex> vertices);

	class GSReferenceDraw
	{
	public:
		GSReferenceDraw();
		~GSReferenceDraw();
		GSReferenceDraw(const GSReferenceDraw&) = delete;
		GSReferenceDraw& operator=(const GSReferenceDraw&) = delete;

		void Send(const GifStreamBuilder& stream);
		void Registers(std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes);
		// A host-to-local transfer of width x height pixels of psm to block bp, bw 64-pixel units wide.
		void Upload(uint32_t bp, uint32_t bw, uint32_t psm, int32_t width, int32_t height, std::span<const uint8_t> bytes);
		// Draws what the streams sent so far queued.
		void Flush();

		// The word at pixel (x, y) of a buffer of psm at block bp: 32 bits for the 32- and 24-bit
		// formats (a 24-bit frame's top byte is what it kept), 16 bits for the 16-bit ones.
		uint32_t Pixel(uint32_t bp, uint32_t bw, uint32_t psm, int32_t x, int32_t y) const;

		// Draws that reached the reference scanline (not dropped by the set-up).
		uint32_t DrawnCount() const;

	private:
		class Renderer;
		std::unique_ptr<GSPrivilegedRegisters> m_regs;
		std::unique_ptr<Renderer> m_renderer;
	};
} // namespace kvex::test
