/*
 * Decodes stereo into surround by overlapping transforms. Decode joins N new frames to the half
 * block kept from the last call and runs DecodeHalfBlock twice, half a block apart. Each run
 * splits both sides into bins, places every bin between DC and Nyquist on the sound field, spreads
 * it over the channel spectra by the gain maps and adds the inverse transforms into the output
 * window. Input history and output tail carry over between calls, so blocks must arrive in order,
 * with Flush at a break in the signal.
 */
#include "core/Audio/SurroundUpmixer.h"

#include <kissfft/kissfft.hh>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	// The angle constants are single-precision values widened to double, as is the threshold under
	// which a bin counts as silent.
	constexpr double Pi = static_cast<double>(3.14159265358979323846f);
	constexpr double HalfPi = static_cast<double>(1.57079632679489661923f);
	constexpr double QuarterPi = static_cast<double>(0.78539816339744830962f);
	constexpr double TwoPi = static_cast<double>(6.28318530717958647692f);
	constexpr double ThreeHalfPi = static_cast<double>(4.71238898038468985769f);
	constexpr double SilentAmplitude = static_cast<double>(1e-6f);

	// Default cutoffs in Hz, as bin positions of a 44.1 kHz signal until the stream sets them.
	constexpr double DefaultLowHz = 40.0;
	constexpr double DefaultHighHz = 90.0;
	constexpr double DefaultNyquistHz = 22050.0;

	constexpr std::uint32_t SetupChannels[] = {3, 5, 6, 8};
	// x side of each channel but the LFE.
	constexpr int SetupSides[][7] = {
		{-1, +1},
		{-1, +1, -1, +1},
		{-1, 0, +1, -1, +1},
		{-1, 0, +1, -1, +1, -1, +1},
	};

	double Clamp1(double v)
	{
		return std::clamp(v, -1.0, 1.0);
	}

	// Distance from the field's centre to the edge of the square in direction theta.
	double EdgeDistance(double theta)
	{
		// The smaller term belongs to the edge hit first: straight ahead (theta 0) gives 1, since
		// the other term is infinite, and a corner (pi/4) gives sqrt(2).
		const double t = std::tan(theta);
		const double t2 = t * t;
		return std::min(std::sqrt(1.0 + t2), std::sqrt(1.0 + 1.0 / t2));
	}

	// Position of a bin from the amplitude difference a and the phase difference p: a polynomial
	// fitted to the placement of test tones on the field.
	void FieldPosition(double a, double p, double& x, double& y)
	{
		const double a2 = a * a;
		const double a3 = a2 * a;
		const double a4 = a2 * a2;
		const double a5 = a4 * a;
		const double a7 = a5 * a2;
		const double a8 = a4 * a4;
		const double a10 = a8 * a2;
		const double p2 = p * p;
		const double p3 = p2 * p;
		const double p4 = p2 * p2;
		const double p5 = p4 * p;
		const double p6 = p3 * p3;
		const double p7 = p6 * p;
		const double p9 = p6 * p3;
		const double p10 = p5 * p5;
		const double p11 = p10 * p;
		const double p12 = p6 * p6;
		// Equal sides in phase (a = 0, p = 0) land at x = 0, y = 0.986, near the front. In
		// opposite phase (p = pi) y comes to about -1.02, which is why the results are clamped to
		// the field.
		x = 1.0047 * a + 0.46804 * a * p3 - 0.2042 * a * p4 + 0.0080586 * a * p7 - 0.0001526 * a * p10 -
			0.073512 * a3 * p - 0.2499 * a3 * p4 + 0.016932 * a3 * p7 - 0.00027707 * a3 * p10 + 0.048105 * a5 * p7 -
			0.0065947 * a5 * p10 + 0.0016006 * a5 * p11 - 0.0071132 * a7 * p9 + 0.0022336 * a7 * p11 -
			0.0004804 * a7 * p12;
		y = 0.98592 - 0.62237 * p + 0.077875 * p2 - 0.0026929 * p5 + 0.4971 * a2 * p - 0.00032124 * a2 * p6 +
			0.0000092491 * a4 * p10 + 0.051549 * a8 + 0.000000000000010727 * a10;
		x = Clamp1(x);
		y = Clamp1(y);
	}
} // namespace

SurroundUpmixer::SurroundUpmixer(ChannelSetup setup, std::uint32_t blockSize)
	: m_setup(setup)
	, m_channels(ChannelCount(setup))
	, m_blockSize(blockSize)
	, m_lowCutoff(static_cast<float>(blockSize / 2 * DefaultLowHz / DefaultNyquistHz))
	, m_highCutoff(static_cast<float>(blockSize / 2 * DefaultHighHz / DefaultNyquistHz))
{
	const std::uint32_t n = m_blockSize;
	m_window.resize(n);
	for (std::uint32_t k = 0; k < n; k++)
	{
		// This is the square root of a Hann window over n. Applied twice it gives Hann / n: the
		// 1/n cancels the gain of the unnormalised transform pair, and Hann windows half a block
		// apart add up to 1.
		const float angle = static_cast<float>(TwoPi) * static_cast<float>(k) / static_cast<float>(n);
		m_window[k] = std::sqrt(0.5 * (1.0 - static_cast<double>(std::cos(angle))) / n);
	}
	m_left.assign(n, 0.0);
	m_right.assign(n, 0.0);
	m_packed.assign(n / 2, {});
	m_leftSpectrum.assign(n / 2 + 1, {});
	m_rightSpectrum.assign(n / 2 + 1, {});
	m_channelSpectra.assign(m_channels, std::vector<std::complex<double>>(n));
	m_inverse.assign(n, {});
	// Both buffers span one and a half blocks: 3n floats are 1.5n stereo frames, and the output
	// holds as many frames of m_channels floats.
	m_input.assign(3 * n, 0.0f);
	m_output.assign(static_cast<std::size_t>(n) * 3 / 2 * m_channels, 0.0f);
	// The real transform runs as a complex one of half the length.
	m_forward = std::make_unique<kissfft<double>>(n / 2, false);
	m_backward = std::make_unique<kissfft<double>>(n, true);
}

SurroundUpmixer::~SurroundUpmixer() = default;

std::uint32_t SurroundUpmixer::ChannelCount(ChannelSetup setup)
{
	return SetupChannels[static_cast<std::uint32_t>(setup)];
}

int SurroundUpmixer::ChannelSide(ChannelSetup setup, std::uint32_t channel)
{
	// The channel must not be the LFE: for 7.1 that would be index 7, past the end of a
	// seven-entry row.
	return SetupSides[static_cast<std::uint32_t>(setup)][channel];
}

void SurroundUpmixer::SetLowCutoff(float frequency)
{
	// Frequency 1 is Nyquist, bin N/2. With N = 1,024, 90 Hz at 48 kHz is 0.00375, or bin position
	// 1.92.
	m_lowCutoff = static_cast<float>(m_blockSize / 2) * frequency;
}

void SurroundUpmixer::SetHighCutoff(float frequency)
{
	m_highCutoff = static_cast<float>(m_blockSize / 2) * frequency;
}

void SurroundUpmixer::Flush()
{
	std::fill(m_input.begin(), m_input.end(), 0.0f);
	std::fill(m_output.begin(), m_output.end(), 0.0f);
}

const float* SurroundUpmixer::Decode(const float* input)
{
	const std::uint32_t n = m_blockSize;
	const std::uint32_t half = n / 2;
	// With N = 128, frames 0-63 are the kept history and the new ones fill 64-191. The two runs
	// read 0-127 and 64-191, and frames 128-191 then move to the front for the next call.
	std::memcpy(&m_input[half * 2], input, sizeof(float) * n * 2);
	DecodeHalfBlock(&m_input[0]);
	DecodeHalfBlock(&m_input[half * 2]);
	std::memmove(&m_input[0], &m_input[n * 2], sizeof(float) * half * 2);
	return m_output.data();
}

void SurroundUpmixer::DecodeHalfBlock(const float* frames)
{
	const std::uint32_t n = m_blockSize;
	const std::uint32_t half = n / 2;
	const std::uint32_t lfe = m_channels - 1;

	for (std::uint32_t k = 0; k < n; k++)
	{
		m_left[k] = frames[k * 2] * m_window[k];
		m_right[k] = frames[k * 2 + 1] * m_window[k];
	}
	// Bin 0 of the packed result holds the DC term in its real part and the Nyquist term in its
	// imaginary part; neither reaches the output.
	m_forward->transform_real(m_left.data(), m_packed.data());
	std::copy(m_packed.begin(), m_packed.end(), m_leftSpectrum.begin());
	m_forward->transform_real(m_right.data(), m_packed.data());
	std::copy(m_packed.begin(), m_packed.end(), m_rightSpectrum.begin());

	for (auto& spectrum : m_channelSpectra)
	{
		spectrum[0] = {};
		spectrum[half] = {};
	}

	const double wrap = static_cast<double>(m_circularWrap) * Pi / 180.0;
	for (std::uint32_t f = 1; f < half; f++)
	{
		const std::complex<double> l = m_leftSpectrum[f];
		const std::complex<double> r = m_rightSpectrum[f];
		const double ampL = std::abs(l);
		const double ampR = std::abs(r);
		const double phaseL = std::arg(l);
		const double phaseR = std::arg(r);

		double a = 0.0;
		// Near-silent bins keep a = 0, which avoids dividing by zero. Positive values lean right:
		// amplitudes 1 left and 3 right give 0.5.
		if (ampL + ampR >= SilentAmplitude)
			a = Clamp1((ampR - ampL) / (ampR + ampL));
		// Each phase lies within -pi to pi, so the raw difference can reach 2 pi; folding takes
		// the shorter way round, so phases 3 and -3 differ by 0.28, not 6.
		double p = std::abs(phaseL - phaseR);
		if (p > Pi)
			p = TwoPi - p;

		double x, y;
		FieldPosition(a, p, x, y);

		// At 90 degrees the mapping below returns the same direction, so it is skipped. Otherwise
		// the front quarter is stretched to the wrap angle and the rest squeezed into what
		// remains: at 180 degrees the front right corner (pi/4) goes to pi/2, hard right, and both
		// branches agree there.
		if (m_circularWrap != 90.0f)
		{
			const double theta = std::atan2(x, y);
			const double rho = std::sqrt(x * x + y * y) / EdgeDistance(theta);
			double wrapped;
			if (std::abs(theta) < QuarterPi)
				wrapped = theta * wrap / HalfPi;
			else
				wrapped = Pi + std::copysign(1.0, theta) * (Pi - std::abs(theta)) * (wrap - TwoPi) / ThreeHalfPi;
			const double edge = EdgeDistance(wrapped);
			x = Clamp1(rho * edge * std::sin(wrapped));
			y = Clamp1(rho * edge * std::cos(wrapped));
		}

		// A positive shift moves the bin back. Depth then scales its distance from the front edge:
		// y = 0 goes to -1 at depth 2 and to 1 at depth 0.
		y = Clamp1(y - m_shift);
		y = Clamp1(1.0 - (1.0 - y) * m_depth);

		if (m_focus != 0.0f)
		{
			const double theta = std::atan2(x, y);
			const double edge = EdgeDistance(theta);
			// The cap at 1 keeps 1 - rho from going negative, where pow with a fractional exponent
			// would give NaN.
			const double rho = std::min(std::sqrt(x * x + y * y) / edge, 1.0);
			// Positive focus pushes bins outward and negative focus pulls them in: for rho = 0.5,
			// a focus of 0.05 gives 0.75 and -0.05 gives 0.25.
			const double focused = (m_focus > 0.0f) ? 1.0 - std::pow(1.0 - rho, 1.0 + 20.0 * m_focus) :
                                                      std::pow(rho, 1.0 - 20.0 * m_focus);
			x = Clamp1(focused * edge * std::sin(theta));
			y = Clamp1(focused * edge * std::cos(theta));
		}

		// The two separations blend by depth: at y = 0 each counts half. The product may leave the
		// field, so the column position is limited below.
		const double separated = x * (m_frontSeparation * (1.0 + y) / 2.0 + m_rearSeparation * (1.0 - y) / 2.0);

		const double rowPos = (y + 1.0) / 2.0 * 20.0;
		// The cap at row 19 keeps row + 1 inside the map: y = 1 gives position 20, hence row 19
		// with v = 1, which reads row 20 alone. For y = 0.25 the position is 12.5, halfway between
		// rows 12 and 13.
		const std::uint32_t row = std::min(static_cast<std::uint32_t>(std::floor(rowPos)), MapSize - 2);
		const double v = rowPos - row;
		const double colPos = (separated > 1.0) ? 20.0 : (std::max(separated, -1.0) + 1.0) / 2.0 * 20.0;
		const std::uint32_t col = std::min(static_cast<std::uint32_t>(std::floor(colPos)), MapSize - 2);
		const double u = colPos - col;

		const double amplitude = std::sqrt(ampL * ampL + ampR * ampR);
		const double phaseSum = std::arg(l + r);

		for (std::uint32_t c = 0; c < lfe; c++)
		{
			const GainMap& map = ChannelMap(m_setup, c);
			const double gain = (1 - v) * (1 - u) * map[row][col] + (1 - v) * u * map[row][col + 1] +
				v * (1 - u) * map[row + 1][col] + v * u * map[row + 1][col + 1];
			const int side = ChannelSide(m_setup, c);
			const double phase = (side < 0) ? phaseL : (side > 0) ? phaseR : phaseSum;
			m_channelSpectra[c][f] = std::polar(amplitude * gain, phase);
		}

		if (m_bassRedirection && static_cast<float>(f) < m_highCutoff)
		{
			const float ff = static_cast<float>(f);
			float level = 1.0f;
			// Bins under the low cutoff go wholly to the LFE; from there a raised cosine falls to
			// 0 at the high cutoff, passing 0.5 midway. This branch needs low <= ff < high, so the
			// divisor is positive.
			if (ff >= m_lowCutoff)
			{
				level = 0.5f * (1.0f + std::cos(static_cast<float>(Pi) * (ff - m_lowCutoff) / (m_highCutoff - m_lowCutoff)));
			}
			m_channelSpectra[lfe][f] = std::polar(static_cast<double>(level) * amplitude, phaseSum);
			for (std::uint32_t c = 0; c < lfe; c++)
				m_channelSpectra[c][f] *= 1.0 - static_cast<double>(level);
		}
	}

	// Slide the output window on by half a block, then add each channel's windowed inverse.
	const std::uint32_t channels = m_channels;
	std::memmove(&m_output[0], &m_output[static_cast<std::size_t>(half) * channels],
		sizeof(float) * static_cast<std::size_t>(n) * channels);
	// The last half block has no earlier overlap, so it must be zero before the new block is
	// added.
	std::fill(m_output.begin() + static_cast<std::ptrdiff_t>(n) * channels, m_output.end(), 0.0f);
	for (std::uint32_t c = 0; c < channels; c++)
	{
		std::vector<std::complex<double>>& spectrum = m_channelSpectra[c];
		// Mirroring the conjugates into the upper half makes the inverse transform real, so taking
		// just its real part loses nothing.
		for (std::uint32_t f = 1; f < half; f++)
			spectrum[n - f] = std::conj(spectrum[f]);
		m_backward->transform(spectrum.data(), m_inverse.data());
		// The new block covers the last n frames of the window. After both runs of a Decode the
		// first n frames have all their overlaps, while the final half block still waits for the
		// next call.
		float* out = &m_output[static_cast<std::size_t>(half) * channels + c];
		for (std::uint32_t k = 0; k < n; k++)
			out[static_cast<std::size_t>(k) * channels] =
				static_cast<float>(static_cast<double>(out[static_cast<std::size_t>(k) * channels]) + m_window[k] * m_inverse[k].real());
	}
}
