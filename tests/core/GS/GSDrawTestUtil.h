#pragma once

// Small builders shared by the draw queue, hand-off, quad and dump tests.

#include "GifStreamBuilder.h"
#include "RecordingRenderer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kvex::test
{
	// An 8 x 8 pixel rectangle at the origin.
	inline const GSRect kSmallRect{0, 0, 8, 8};

	// PRIM's attribute bits.
	inline constexpr uint64_t kIIP = 1u << 3;
	inline constexpr uint64_t kFGE = 1u << 5;
	inline constexpr uint64_t kABE = 1u << 6;
	inline constexpr uint64_t kAA1 = 1u << 7;
	inline constexpr uint64_t kFST = 1u << 8;

	// Indices 0, 1, ..., count - 1.
	inline std::vector<uint16_t> Sequence(size_t count)
	{
		std::vector<uint16_t> out(count);
		for (size_t i = 0; i < count; i++)
			out[i] = static_cast<uint16_t>(i);
		return out;
	}

	// A vertex at (x, y) in 12.4 fixed point.
	inline GSGuestVertex VertexAt(uint32_t x, uint32_t y, uint32_t z = 0)
	{
		GSGuestVertex v{};
		v.XY = (x & 0xFFFF) | (y << 16);
		v.Z = z;
		v.Q = 1.0f;
		return v;
	}

	// Triangle-list vertices and indices built quad by quad: each quad (in pixels) is two right
	// triangles sharing the diagonal from top right to bottom left.
	struct QuadList
	{
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;

		QuadList& Quad(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
		{
			const uint16_t base = static_cast<uint16_t>(vertices.size());
			vertices.push_back(VertexAt(x0 * 16, y0 * 16));
			vertices.push_back(VertexAt(x1 * 16, y0 * 16));
			vertices.push_back(VertexAt(x0 * 16, y1 * 16));
			vertices.push_back(VertexAt(x1 * 16, y1 * 16));
			for (uint16_t i : {0, 1, 2, 1, 3, 2})
				indices.push_back(static_cast<uint16_t>(base + i));
			return *this;
		}
	};

	// A privileged register block whose circuits show C_32 framebuffers of 640 x 448 pixels.
	struct DisplayRegisters
	{
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();

		DisplayRegisters() { std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters)); }

		// Shows the framebuffer at page fbp (FBW 10) on circuit 1 or 2, or switches the circuit off.
		void Show(int circuit, bool enabled, uint64_t fbp)
		{
			GSRegDISPFB& fb = circuit == 1 ? regs->DISPFB1.value : regs->DISPFB2.value;
			GSRegDISPLAY& display = circuit == 1 ? regs->DISPLAY1.value : regs->DISPLAY2.value;
			fb.FBP = fbp;
			fb.FBW = 10;
			fb.PSM = 0;
			display.MAGH = 3;
			display.DW = 2559;
			display.DH = 447;
			if (circuit == 1)
				regs->PMODE.value.EN1 = enabled;
			else
				regs->PMODE.value.EN2 = enabled;
		}

		void AttachTo(RecordingRenderer& gs)
		{
			gs.SetPrivilegedRegisters(regs.get());
			gs.UpdateDisplayState();
		}
	};

	// FRAME with the page base, FBW 10 and C_32.
	constexpr uint64_t FrameAt(uint64_t fbp)
	{
		return fbp | (10ull << 16);
	}

	inline void SendRegisters(GSState& gs, std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes)
	{
		GifStreamBuilder s;
		s.WriteRegisters(writes);
		SendGif(gs, GifPath::Path3, s.data(), s.size());
	}
} // namespace kvex::test
