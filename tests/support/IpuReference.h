#pragma once

#include <cstdint>

// The IPU's block arithmetic in plain scalar code, written from the rules rather than from the
// decoder: dequantisation of one coefficient and the two-pass inverse DCT on coefficients in
// natural order (row v, column u at v * 8 + u).
namespace kvex::test::IpuReference
{
	enum class CodeForm
	{
		Table,
		Mpeg2Escape,
		Mpeg1Escape,
	};

	std::int32_t DequantiseIntra(std::int32_t level, CodeForm form, bool mpeg1, std::int32_t scale, std::int32_t weight);
	std::int32_t DequantiseNonIntra(std::int32_t level, CodeForm form, bool mpeg1, std::int32_t scale, std::int32_t weight);
	void InverseDct(const std::int16_t* natural, std::int16_t* samples);
	// The exact real-valued inverse DCT, for the accuracy bound.
	void InverseDctExact(const std::int16_t* natural, double* samples);

	// One pixel of the YUV to RGBA32 conversion: R, G, B in bytes 0-2, alpha 0x80 in byte 3.
	std::uint32_t YuvToRgba(std::uint8_t y, std::uint8_t cb, std::uint8_t cr);
	// The thresholds on one RGBA32 pixel.
	std::uint32_t Threshold(std::uint32_t pixel, std::uint32_t th0, std::uint32_t th1);
	// One pixel to RGB16 at (row, column), dithered or not.
	std::uint16_t ToRgb16(std::uint32_t pixel, int row, int column, bool dither);
	// The VQ table index nearest the RGB16 pixel, ties to the lower index.
	std::uint32_t NearestVq(std::uint16_t pixel, const std::uint16_t* table);
} // namespace kvex::test::IpuReference
