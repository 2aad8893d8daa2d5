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
} // namespace kvex::test::IpuReference
