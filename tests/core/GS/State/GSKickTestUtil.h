#pragma once

#include "GifStreamBuilder.h"
#include "RecordingRenderer.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// Helpers of the vertex-kick tests: a GS prepared to draw, vertices sent in each register form,
// and the counters of the current slot.
namespace kvex::test
{
	// Context 1's scissor in pixels, inclusive, as SCISSOR holds it.
	uint64_t ScissorValue(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1);
	// XYOFFSET with both offsets in 12.4 fixed point.
	uint64_t OffsetValue(uint32_t ofx, uint32_t ofy);

	void WriteRegister(GSState& gs, GIFRegAddress address, uint64_t value);
	using Writes = std::vector<std::pair<GIFRegAddress, uint64_t>>;
	inline void WriteAll(GSState& gs, const Writes& writes)
	{
		for (const auto& [address, value] : writes)
			WriteRegister(gs, address, value);
	}
	// Scissor 0-639 x 0-447 and no offset in context 1, then PRIM.
	void PrepareToDraw(GSState& gs, uint64_t prim);

	// The six register forms that close primitives.
	enum class KickForm
	{
		PackedXYZF2,
		PackedXYZ2,
		AdXYZF2,
		AdXYZ2,
		LoopXYZF2,
		LoopXYZ2,
	};
	inline constexpr KickForm kAllKickForms[] = {KickForm::PackedXYZF2, KickForm::PackedXYZ2, KickForm::AdXYZF2, KickForm::AdXYZ2,
		KickForm::LoopXYZF2, KickForm::LoopXYZ2};
	const char* KickFormName(KickForm form);

	// One vertex: position in 12.4 fixed point, depth, and its colour and texture coordinates,
	// which the forms without STQ and RGBA send as ST and RGBAQ writes.
	struct TestVertex
	{
		uint32_t x;
		uint32_t y;
		uint32_t z = 0;
		uint8_t r = 0x80;
		float s = 0.0f;
		float q = 1.0f;
	};

	// The vertices in one form, each closing a primitive when it can, in as few tags as NLOOP
	// allows.
	GifStreamBuilder KickStream(KickForm form, std::span<const TestVertex> vertices);
	void SendStream(GSState& gs, const GifStreamBuilder& stream);

	// Single writes, positions in 12.4 fixed point: A+D XYZ2, A+D XYZ3, packed XYZ2 with ADC.
	void Kick(GSState& gs, uint32_t x, uint32_t y, uint32_t z = 0);
	void Store(GSState& gs, uint32_t x, uint32_t y);
	void KickWithAdc(GSState& gs, uint32_t x, uint32_t y);
	// Pixels to 12.4 fixed point.
	constexpr uint32_t px(uint32_t pixels)
	{
		return pixels * 16;
	}
	// Pixel positions.
	inline void KickPixel(GSState& gs, uint32_t x, uint32_t y) { Kick(gs, x * 16, y * 16); }

	struct SlotCounters
	{
		uint32_t head;
		uint32_t tail;
		uint32_t next;

		friend bool operator==(const SlotCounters&, const SlotCounters&) = default;
	};
	SlotCounters Counters(const RecordingRenderer& gs);
	std::vector<uint16_t> IndicesOf(const RecordingRenderer& gs);
	void PrintTo(const SlotCounters& c, std::ostream* os);
} // namespace kvex::test
