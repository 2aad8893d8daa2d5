/*
 * Compares the surround decoder with a slow model, then with signals whose result can be worked
 * out by hand: silence, a hard-left tone, a centred tone and tones around the bass cutoffs. One
 * set of control values goes to the decoder through its setters and to the model through its
 * constructor, and both then decode the same blocks in the same order, because each carries half a
 * block of overlap from call to call. The decoder hands back a pointer to its output, which the
 * tests read before they call it again. The gain maps, which the model takes from the decoder, are
 * checked on their own at the end.
 */
#include "core/Audio/SurroundUpmixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

// The decoder against a model written from the decoder's rules alone over a plain double DFT (no
// FFT library), sharing only the gain maps.
namespace
{
	using UpmixSetup = SurroundUpmixer::ChannelSetup;
	using cd = std::complex<double>;

	constexpr UpmixSetup AllSetups[] = {UpmixSetup::StereoLFE, UpmixSetup::Quadraphonic, UpmixSetup::Surround51, UpmixSetup::Surround71};

	// The tests fill this by position, so the order of the fields matters and a new one belongs at
	// the end. With the defaults, wrap, shift, depth and focus leave a position where it is and
	// both separations multiply by 1.
	struct Controls
	{
		bool bass = false;
		float wrap = 90.0f;
		float shift = 0.0f;
		float depth = 1.0f;
		float focus = 0.0f;
		float front = 1.0f;
		float rear = 1.0f;
		float low = -1.0f; // normalised; negative keeps the default
		float high = -1.0f;
	};

	void Apply(SurroundUpmixer& upmixer, const Controls& c)
	{
		upmixer.SetBassRedirection(c.bass);
		upmixer.SetCircularWrap(c.wrap);
		upmixer.SetShift(c.shift);
		upmixer.SetDepth(c.depth);
		upmixer.SetFocus(c.focus);
		// The model has no term for this control, so its value must not change the output for the
		// setups tested here.
		upmixer.SetCenterImage(0.25f);
		upmixer.SetFrontSeparation(c.front);
		upmixer.SetRearSeparation(c.rear);
		if (c.low >= 0.0f)
			upmixer.SetLowCutoff(c.low);
		if (c.high >= 0.0f)
			upmixer.SetHighCutoff(c.high);
	}

	// Works in hops of half a block with a window of one block. Input and output buffers each hold
	// one and a half blocks: the extra half is the tail of the previous input, or output that
	// still lacks the next hop's share. With `reshape` false, wrap, shift, depth and focus are
	// skipped, while the separations still apply.
	class ReferenceUpmixer
	{
	public:
		ReferenceUpmixer(UpmixSetup setup, std::uint32_t n, const Controls& controls, bool reshape = true)
			: m_setup(setup)
			, m_n(n)
			, m_c(SurroundUpmixer::ChannelCount(setup))
			, m_controls(controls)
			, m_reshape(reshape)
			, m_in(3 * n, 0.0f)
			, m_out(static_cast<std::size_t>(n) * 3 / 2 * m_c, 0.0f)
		{
			// Cutoffs are fractional bin numbers. A normalised 0.05 with n = 128 is 64 × 0.05 =
			// 3.2; the default upper cutoff there is 64 × 90 / 22050 = 0.26, below bin 1, so no
			// bin would be redirected.
			m_low = (controls.low >= 0.0f) ? static_cast<float>(n / 2) * controls.low : static_cast<float>(n / 2 * 40.0 / 22050.0);
			m_high = (controls.high >= 0.0f) ? static_cast<float>(n / 2) * controls.high : static_cast<float>(n / 2 * 90.0 / 22050.0);
			m_lfe.assign(n / 2 + 1, cd());
			for (std::uint32_t k = 0; k < n; k++)
			{
				const float angle = 6.28318530717958647692f * static_cast<float>(k) / static_cast<float>(n);
				// Square root of a Hann window over n. It is applied once before the transform and
				// once after the inverse, which gives Hann / n: the 1/n makes up for the
				// unnormalised inverse, and Hann windows half a block apart add up to 1 (0.5 + 0.5
				// at n/4 and 3n/4).
				m_w.push_back(std::sqrt(0.5 * (1.0 - static_cast<double>(std::cos(angle))) / n));
			}
		}

		std::vector<float> Decode(const std::vector<float>& frames)
		{
			const std::uint32_t n = m_n;
			// The first n floats, half a block of stereo frames, are kept from the previous call.
			// The two hops start at the old half and at the new block's first frame, so the first
			// n output frames are complete afterwards and lag the input by n/2 frames.
			std::copy(frames.begin(), frames.end(), m_in.begin() + n);
			Half(&m_in[0]);
			Half(&m_in[n]);
			std::copy(m_in.begin() + 2 * n, m_in.end(), m_in.begin());
			return std::vector<float>(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(n) * m_c);
		}

	private:
		static double Cl(double v) { return std::min(1.0, std::max(-1.0, v)); }

		static double Edge(double t)
		{
			// Distance from the centre to the border of the square from -1 to 1 in direction t: 1
			// straight ahead, sqrt(2) at a corner. At t = 0 the second root is infinite and the
			// minimum picks the first.
			const double tn = std::tan(t);
			return std::min(std::sqrt(1 + tn * tn), std::sqrt(1 + 1 / (tn * tn)));
		}

		void Half(const float* frames)
		{
			const std::uint32_t n = m_n;
			const double pi = static_cast<double>(3.14159265358979323846f);
			std::vector<cd> L(n / 2 + 1), R(n / 2 + 1);
			// A direct sum for each bin, so the cost grows with the square of n. The input is
			// real, so the bins above n/2 would only mirror these.
			for (std::uint32_t f = 0; f <= n / 2; f++)
			{
				cd l, r;
				for (std::uint32_t k = 0; k < n; k++)
				{
					const double angle = -2.0 * M_PI * static_cast<double>(f) * k / n;
					const cd e(std::cos(angle), std::sin(angle));
					l += frames[k * 2] * m_w[k] * e;
					r += frames[k * 2 + 1] * m_w[k] * e;
				}
				L[f] = l;
				R[f] = r;
			}

			std::vector<std::vector<cd>> out(m_c, std::vector<cd>(n / 2 + 1));
			const std::uint32_t lfe = m_c - 1;
			for (std::uint32_t f = 1; f < n / 2; f++)
			{
				const double al = std::abs(L[f]), ar = std::abs(R[f]);
				const double pl = std::arg(L[f]), pr = std::arg(R[f]);
				// Level difference from -1 (all left) to 1 (all right); 0.3 left and 0.1 right
				// give -0.5. A bin that is next to silent counts as centred, which also avoids 0 /
				// 0.
				double a = (al + ar < static_cast<double>(1e-6f)) ? 0.0 : Cl((ar - al) / (ar + al));
				double p = std::abs(pl - pr);
				// Two phases can be up to a full turn apart, but the shorter way round counts: 3.0
				// and -2.5 differ by 5.5, which folds to about 0.78.
				if (p > pi)
					p = 2 * pi - p;
				// Each term has an odd power of a, so equal levels always give x = 0 and swapping
				// the channels mirrors the position.
				double x = 1.0047 * a + 0.46804 * a * std::pow(p, 3) - 0.2042 * a * std::pow(p, 4) +
					0.0080586 * a * std::pow(p, 7) - 0.0001526 * a * std::pow(p, 10) - 0.073512 * std::pow(a, 3) * p -
					0.2499 * std::pow(a, 3) * std::pow(p, 4) + 0.016932 * std::pow(a, 3) * std::pow(p, 7) -
					0.00027707 * std::pow(a, 3) * std::pow(p, 10) + 0.048105 * std::pow(a, 5) * std::pow(p, 7) -
					0.0065947 * std::pow(a, 5) * std::pow(p, 10) + 0.0016006 * std::pow(a, 5) * std::pow(p, 11) -
					0.0071132 * std::pow(a, 7) * std::pow(p, 9) + 0.0022336 * std::pow(a, 7) * std::pow(p, 11) -
					0.0004804 * std::pow(a, 7) * std::pow(p, 12);
				// Only even powers of a, so y does not depend on which side is louder. Equal
				// levels in phase give 0.98592, at the front; in opposite phase the sum is about
				// -1.02, which the clamp below puts at the back edge.
				double y = 0.98592 - 0.62237 * p + 0.077875 * p * p - 0.0026929 * std::pow(p, 5) + 0.4971 * a * a * p -
					0.00032124 * a * a * std::pow(p, 6) + 0.0000092491 * std::pow(a, 4) * std::pow(p, 10) +
					0.051549 * std::pow(a, 8) + 0.000000000000010727 * std::pow(a, 10);
				x = Cl(x);
				y = Cl(y);
				if (m_reshape)
				{
					if (m_controls.wrap != 90.0f)
					{
						const double W = m_controls.wrap * pi / 180.0;
						// Angles count from the front, and rho is the distance as a share of the
						// way to the border, so turning a point keeps it inside the square. The
						// front 90 degrees are stretched to W and the rest squeezed into what
						// remains: with W = 180 degrees, 30 becomes 60, 90 becomes 120, and both
						// branches give 90 at the seam of 45.
						const double t = std::atan2(x, y);
						const double rho = std::hypot(x, y) / Edge(t);
						const double t2 = (std::abs(t) < static_cast<double>(0.78539816339744830962f)) ?
                            t * W / static_cast<double>(1.57079632679489661923f) :
                            pi + (t > 0 ? 1 : -1) * (pi - std::abs(t)) * (W - static_cast<double>(6.28318530717958647692f)) /
								static_cast<double>(4.71238898038468985769f);
						x = Cl(rho * Edge(t2) * std::sin(t2));
						y = Cl(rho * Edge(t2) * std::cos(t2));
					}
					// Shift, depth and focus work on each other's clamped results, so their order
					// is part of the rules. Depth scales the distance from the front edge: y = 0.2
					// with depth 1.5 gives 1 - 0.8 × 1.5 = -0.2.
					y = Cl(y - m_controls.shift);
					y = Cl(1 - (1 - y) * m_controls.depth);
					if (m_controls.focus != 0.0f)
					{
						const double t = std::atan2(x, y);
						// Rounding could take rho just above 1, and a negative base with a
						// fractional exponent would give NaN.
						const double rho = std::min(std::hypot(x, y) / Edge(t), 1.0);
						// Positive focus pushes points out to the border, negative focus pulls
						// them to the centre, and the angle stays. With focus 0.4 the exponent is
						// 9, so rho = 0.2 becomes 1 - 0.8^9, about 0.87.
						const double r2 = (m_controls.focus > 0) ? 1 - std::pow(1 - rho, 1 + 20.0 * m_controls.focus) :
                                                                   std::pow(rho, 1 - 20.0 * m_controls.focus);
						x = Cl(r2 * Edge(t) * std::sin(t));
						y = Cl(r2 * Edge(t) * std::cos(t));
					}
				}
				// The two separations are blended by depth in the field: at y = 0.5, front 1.3 and
				// rear 0.7 widen x by 1.3 × 0.75 + 0.7 × 0.25 = 1.15. The result may leave the
				// range, so the column below is limited again.
				const double xs = x * (m_controls.front * (1 + y) / 2 + m_controls.rear * (1 - y) / 2);
				const double vp = (y + 1) / 2 * 20;
				// Row 0 is the back and row 20 the front. Stopping at 19 keeps row i + 1 inside
				// the map; at y = 1 the fraction v is then 1 and row 20 takes the full weight.
				const int i = std::min(static_cast<int>(std::floor(vp)), 19);
				const double v = vp - i;
				const double up = (xs > 1) ? 20 : (std::max(xs, -1.0) + 1) / 2 * 20;
				const int j = std::min(static_cast<int>(std::floor(up)), 19);
				const double u = up - j;
				const double A = std::sqrt(al * al + ar * ar);
				const double ps = std::arg(L[f] + R[f]);
				for (std::uint32_t c = 0; c < lfe; c++)
				{
					const auto& M = SurroundUpmixer::ChannelMap(m_setup, c);
					const double g = (1 - v) * (1 - u) * M[i][j] + (1 - v) * u * M[i][j + 1] + v * (1 - u) * M[i + 1][j] +
						v * u * M[i + 1][j + 1];
					const int side = SurroundUpmixer::ChannelSide(m_setup, c);
					// Channels on a side take the phase of that input, those in the middle the
					// phase of the sum.
					const double ph = side < 0 ? pl : side > 0 ? pr : ps;
					out[c][f] = A * g * cd(std::cos(ph), std::sin(ph));
				}
				if (m_controls.bass && static_cast<float>(f) < m_high)
				{
					const float ff = static_cast<float>(f);
					// Full level below the lower cutoff, then a cosine fade: 0.5 halfway, towards
					// 0 at the upper one. The fade is reached only with m_low <= ff < m_high, so
					// the divisor is positive. The other channels keep 1 - level of their
					// amplitude.
					const float level = (ff < m_low) ? 1.0f :
                                                       0.5f * (1.0f + std::cos(3.14159265358979323846f * (ff - m_low) / (m_high - m_low)));
					m_lfe[f] = static_cast<double>(level) * A * cd(std::cos(ps), std::sin(ps));
					for (std::uint32_t c = 0; c < lfe; c++)
						out[c][f] *= 1.0 - level;
				}
				out[lfe][f] = m_lfe[f];
			}

			// Moves the finished half block out and clears the half that falls free, before this
			// hop is added from n/2 on. Without the clearing, old samples would be added a second
			// time.
			std::copy(m_out.begin() + static_cast<std::ptrdiff_t>(n / 2) * m_c, m_out.end(), m_out.begin());
			std::fill(m_out.begin() + static_cast<std::ptrdiff_t>(n) * m_c, m_out.end(), 0.0f);
			for (std::uint32_t c = 0; c < m_c; c++)
			{
				for (std::uint32_t k = 0; k < n; k++)
				{
					// Inverse of the mirrored spectrum, unnormalised; bins 0 and N/2 are zero.
					double s = 0.0;
					for (std::uint32_t f = 1; f < n / 2; f++)
					{
						const double angle = 2.0 * M_PI * static_cast<double>(f) * k / n;
						s += 2.0 * (out[c][f] * cd(std::cos(angle), std::sin(angle))).real();
					}
					float& o = m_out[(static_cast<std::size_t>(n / 2) + k) * m_c + c];
					o = static_cast<float>(static_cast<double>(o) + m_w[k] * s);
				}
			}
		}

		UpmixSetup m_setup;
		std::uint32_t m_n;
		std::uint32_t m_c;
		Controls m_controls;
		bool m_reshape;
		float m_low, m_high;
		std::vector<double> m_w;
		std::vector<float> m_in;
		std::vector<float> m_out;
		std::vector<cd> m_lfe;
	};

	// Blocks of a stereo signal: tones at several pans and phase offsets plus noise, seeded.
	std::vector<std::vector<float>> TestBlocks(std::uint32_t n, std::uint32_t count, std::uint32_t seed)
	{
		std::mt19937 rng(seed);
		std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
		std::vector<std::vector<float>> blocks;
		// Runs on across blocks, so the tones have no jumps at the block borders.
		std::uint32_t t = 0;
		for (std::uint32_t b = 0; b < count; b++)
		{
			std::vector<float> block(2 * n);
			for (std::uint32_t k = 0; k < n; k++, t++)
			{
				const float ft = static_cast<float>(t);
				const float a = std::sin(ft * 0.031f);
				const float c = std::sin(ft * 0.23f + 0.4f);
				const float d = std::sin(ft * 0.7f);
				// The first tone leans left, the second is 1.5 radians apart between the channels,
				// and the third is in opposite phase, which reaches the front, the middle and the
				// back of the field. The peak stays within 0.75.
				block[k * 2] = 0.4f * a + 0.2f * c + 0.1f * d + noise(rng);
				block[k * 2 + 1] = 0.1f * a + 0.3f * std::sin(ft * 0.23f + 1.9f) - 0.1f * d + noise(rng);
			}
			blocks.push_back(std::move(block));
		}
		return blocks;
	}

	double MaxDifference(const float* a, const std::vector<float>& b)
	{
		// The length comes from b; a must point to at least as many samples.
		double worst = 0.0;
		for (std::size_t i = 0; i < b.size(); i++)
			worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
		return worst;
	}

	// A tone in both channels (right = left × rightGain) through `blocks` blocks; the output of
	// every channel, and the input's left channel, as whole signals.
	struct ToneRun
	{
		std::vector<float> inLeft;
		std::vector<std::vector<float>> out;
	};

	ToneRun RunTone(UpmixSetup setup, std::uint32_t n, double cyclesPerBlock, float rightGain, const Controls& controls,
		std::uint32_t blocks = 8)
	{
		SurroundUpmixer upmixer(setup, n);
		Apply(upmixer, controls);
		const std::uint32_t channels = upmixer.Channels();
		ToneRun run;
		run.out.assign(channels, {});
		for (std::uint32_t b = 0; b < blocks; b++)
		{
			std::vector<float> block(2 * n);
			for (std::uint32_t k = 0; k < n; k++)
			{
				// Counts frames from the start of the run, so the phase carries over between
				// blocks. A whole number of cycles per block centres the tone on the bin of that
				// number.
				const double t = static_cast<double>(b * n + k);
				const float v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * cyclesPerBlock * t / n + 0.3));
				block[k * 2] = v;
				block[k * 2 + 1] = v * rightGain;
				run.inLeft.push_back(v);
			}
			const float* out = upmixer.Decode(block.data());
			for (std::uint32_t k = 0; k < n; k++)
			{
				for (std::uint32_t c = 0; c < channels; c++)
					run.out[c].push_back(out[k * channels + c]);
			}
		}
		return run;
	}

	double Rms(const std::vector<float>& s, std::size_t from)
	{
		double sum = 0.0;
		for (std::size_t i = from; i < s.size(); i++)
			sum += static_cast<double>(s[i]) * s[i];
		// `from` must be below the length, or this divides by zero.
		return std::sqrt(sum / static_cast<double>(s.size() - from));
	}

	// The gain of a channel's map at a field position, interpolated as the decoder does.
	double MapGain(UpmixSetup setup, std::uint32_t channel, double x, double y)
	{
		const auto& M = SurroundUpmixer::ChannelMap(setup, channel);
		const double vp = (y + 1) / 2 * 20;
		// Unlike the decoder's path there is no clamping of x, so the position has to lie within
		// -1 to 1. For y = 0.98592 the row is 19.86: row 19 with a weight of 0.14 and row 20 with
		// 0.86.
		const int i = std::min(static_cast<int>(vp), 19);
		const double v = vp - i;
		const double up = (x + 1) / 2 * 20;
		const int j = std::min(static_cast<int>(up), 19);
		const double u = up - j;
		return (1 - v) * (1 - u) * M[i][j] + (1 - v) * u * M[i][j + 1] + v * (1 - u) * M[i + 1][j] + v * u * M[i + 1][j + 1];
	}
} // namespace

TEST(SurroundUpmixer, MatchesTheReferenceForEverySetupAndControl)
{
	// Beyond the defaults, these cover both directions of wrap, shift and focus, the ends 360 and
	// 0, and bass redirection with cutoffs at bins 3.2 and 12.8 and at 0 and 6.4. A lower cutoff
	// of 0 leaves no bin at full level, just the fade.
	const std::vector<Controls> controls = {
		Controls{},
		Controls{true, 90.0f, 0, 1, 0, 1, 1, 0.05f, 0.2f},
		Controls{false, 200.0f, 0.2f, 1.5f, 0.4f, 1.3f, 0.7f},
		Controls{true, 30.0f, -0.3f, 0.5f, -0.6f, 0.5f, 2.0f, 0.0f, 0.1f},
		Controls{false, 360.0f, 0.0f, 3.0f, 1.0f, 10.0f, 0.0f},
	};
	const std::uint32_t n = 128;
	std::uint32_t seed = 1;
	for (const UpmixSetup setup : AllSetups)
	{
		for (std::size_t ci = 0; ci < controls.size(); ci++, seed++)
		{
			SCOPED_TRACE(testing::Message() << "setup " << static_cast<int>(setup) << " controls " << ci << " seed " << seed);
			SurroundUpmixer upmixer(setup, n);
			Apply(upmixer, controls[ci]);
			ReferenceUpmixer reference(setup, n, controls[ci]);
			for (const std::vector<float>& block : TestBlocks(n, 4, seed))
			{
				const std::vector<float> expected = reference.Decode(block);
				// Both objects live through all four blocks, so errors in the overlap between
				// calls show up as well.
				ASSERT_LT(MaxDifference(upmixer.Decode(block.data()), expected), 2e-5);
			}
		}
	}
}

TEST(SurroundUpmixer, DefaultControlsLeaveThePositionAsPlaced)
{
	for (const UpmixSetup setup : AllSetups)
	{
		SCOPED_TRACE(static_cast<int>(setup));
		// Apply is not called here, so the decoder runs on the values it is built with.
		SurroundUpmixer upmixer(setup, 128);
		ReferenceUpmixer unshaped(setup, 128, Controls{}, false);
		for (const std::vector<float>& block : TestBlocks(128, 3, 77))
			ASSERT_LT(MaxDifference(upmixer.Decode(block.data()), unshaped.Decode(block)), 2e-5);
	}
}

TEST(SurroundUpmixer, SilenceStaysSilentAndFlushForgetsThePast)
{
	for (const UpmixSetup setup : AllSetups)
	{
		SurroundUpmixer upmixer(setup, 256);
		Apply(upmixer, Controls{true, 150.0f, 0.1f, 2.0f, 0.5f});
		const std::vector<float> silence(512, 0.0f);
		for (int b = 0; b < 3; b++)
		{
			const float* out = upmixer.Decode(silence.data());
			for (std::uint32_t i = 0; i < 256 * upmixer.Channels(); i++)
				ASSERT_EQ(out[i], 0.0f);
		}

		// After a flush the decoder behaves as a new one.
		const std::vector<std::vector<float>> blocks = TestBlocks(256, 3, 5);
		// Leaves input and half-finished output behind, which would leak into the next block
		// without the flush.
		upmixer.Decode(blocks[0].data());
		// The controls are not applied again afterwards, so the exact match with the new decoder
		// also shows that a flush keeps them.
		upmixer.Flush();
		SurroundUpmixer again(setup, 256);
		Apply(again, Controls{true, 150.0f, 0.1f, 2.0f, 0.5f});
		for (std::size_t b = 1; b < 3; b++)
		{
			const float* a = upmixer.Decode(blocks[b].data());
			const float* e = again.Decode(blocks[b].data());
			for (std::uint32_t i = 0; i < 256 * upmixer.Channels(); i++)
				ASSERT_EQ(a[i], e[i]);
		}
	}
}

TEST(SurroundUpmixer, HardLeftReachesOnlyTheFrontLeftWithTheLeftPhase)
{
	// A bin with left and (next to) no right in phase lands at the front-left corner: the left
	// (front-left) channel carries the input as it is, every other channel nothing.
	for (const UpmixSetup setup : AllSetups)
	{
		SCOPED_TRACE(static_cast<int>(setup));
		const std::uint32_t n = 512;
		// The right channel is tiny but not zero: a zero bin has phase 0, and the phase difference
		// to the left would then move the position away from the corner.
		const ToneRun run = RunTone(setup, n, 37.0, 1e-6f, Controls{});
		const std::size_t lag = n / 2;
		// The first block is left out because it holds the silence of the lag and the onset of the
		// tone.
		for (std::size_t t = n; t < run.inLeft.size(); t++)
		{
			ASSERT_NEAR(run.out[0][t], run.inLeft[t - lag], 1e-4) << t;
			for (std::size_t c = 1; c < run.out.size(); c++)
				ASSERT_NEAR(run.out[c][t], 0.0f, 1e-5) << "channel " << c << " at " << t;
		}
	}
}

TEST(SurroundUpmixer, ACentredToneComesBackAtUnityAfterTheLag)
{
	// Equal inputs sit at x = 0, y = 0.98592; each channel carries sqrt(2) times its gain there,
	// so the sum of the squared gains over the channels is what the input power becomes.
	for (const UpmixSetup setup : AllSetups)
	{
		SCOPED_TRACE(static_cast<int>(setup));
		const std::uint32_t n = 512;
		const ToneRun run = RunTone(setup, n, 61.0, 1.0f, Controls{});
		const std::size_t lag = n / 2;
		// Stops before the last channel, the LFE, which has no position in the field.
		for (std::size_t c = 0; c + 1 < run.out.size(); c++)
		{
			const double gain = std::sqrt(2.0) * MapGain(setup, static_cast<std::uint32_t>(c), 0.0, 0.98592);
			for (std::size_t t = n; t < run.inLeft.size(); t++)
				ASSERT_NEAR(run.out[c][t], gain * run.inLeft[t - lag], 1e-4) << "channel " << c << " at " << t;
		}
		// No bass redirection: the LFE stays silent.
		EXPECT_EQ(Rms(run.out.back(), 0), 0.0);
	}
}

TEST(SurroundUpmixer, BassRedirectionBelowBetweenAndAboveTheCutoffs)
{
	// N = 512: cutoffs at bins 30 and 60.
	const std::uint32_t n = 512;
	Controls controls;
	controls.bass = true;
	controls.low = 30.0f / 256.0f;
	controls.high = 60.0f / 256.0f;
	struct Case
	{
		double bin;
		double lfeShare; // LFE output over the tone's total amplitude sqrt(2) x input
		double tolerance;
	};
	// Bin 45 lies halfway between the cutoffs. The window spreads the tone to bins 44 and 46, with
	// levels of about 0.55 and 0.45, so this case has the widest tolerance.
	const Case cases[] = {{12.0, 1.0, 0.01}, {45.0, 0.5, 0.03}, {150.0, 0.0, 0.001}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.bin);
		const ToneRun run = RunTone(UpmixSetup::StereoLFE, n, c.bin, 1.0f, controls);
		const double input = Rms(run.inLeft, n) * std::sqrt(2.0);
		EXPECT_NEAR(Rms(run.out[2], n) / input, c.lfeShare, c.tolerance);
		// The fade is linear in amplitude, so these channels lose exactly the share that the LFE
		// gains.
		const double others = std::hypot(Rms(run.out[0], n), Rms(run.out[1], n)) / input;
		const double centreGain = std::hypot(MapGain(UpmixSetup::StereoLFE, 0, 0, 0.98592), MapGain(UpmixSetup::StereoLFE, 1, 0, 0.98592));
		EXPECT_NEAR(others, (1.0 - c.lfeShare) * centreGain, c.tolerance);
	}
	// Redirection off: nothing reaches the LFE even far below the cutoffs.
	controls.bass = false;
	const ToneRun off = RunTone(UpmixSetup::StereoLFE, n, 12.0, 1.0f, controls);
	EXPECT_EQ(Rms(off.out[2], 0), 0.0);
}

TEST(SurroundUpmixerMaps, GainsAtSpeakersEdgesAndMidpoints)
{
	struct Row
	{
		UpmixSetup setup;
		std::uint32_t channel;
		float front[3], middle[3], back[3];
	};
	// Columns x = -1, 0, +1.
	const Row rows[] = {
		{UpmixSetup::StereoLFE, 0, {1, 0.707f, 0}, {0.949f, 0.642f, 0.316f}, {0.894f, 0.708f, 0.447f}},
		{UpmixSetup::StereoLFE, 1, {0, 0.707f, 1}, {0.316f, 0.642f, 0.949f}, {0.447f, 0.707f, 0.894f}},
		{UpmixSetup::Quadraphonic, 0, {1, 0.707f, 0}, {0.707f, 0.318f, 0}, {0, 0, 0}},
		{UpmixSetup::Quadraphonic, 1, {0, 0.707f, 1}, {0, 0.318f, 0.707f}, {0, 0, 0}},
		{UpmixSetup::Quadraphonic, 2, {0, 0, 0}, {0.707f, 0.319f, 0}, {1, 0.708f, 0}},
		{UpmixSetup::Quadraphonic, 3, {0, 0, 0}, {0, 0.318f, 0.707f}, {0, 0.706f, 1}},
		{UpmixSetup::Surround51, 0, {1, 0, 0}, {0.707f, 0.224f, 0}, {0, 0, 0}},
		{UpmixSetup::Surround51, 1, {0, 1, 0}, {0, 0.134f, 0}, {0, 0, 0}},
		{UpmixSetup::Surround51, 2, {0, 0, 1}, {0, 0.224f, 0.707f}, {0, 0, 0}},
		{UpmixSetup::Surround51, 3, {0, 0, 0}, {0.707f, 0.319f, 0}, {1, 0.708f, 0}},
		{UpmixSetup::Surround51, 4, {0, 0, 0}, {0, 0.318f, 0.707f}, {0, 0.706f, 1}},
		{UpmixSetup::Surround71, 0, {1, 0, 0}, {0, 0.131f, 0}, {0, 0, 0}},
		{UpmixSetup::Surround71, 1, {0, 1, 0}, {0, 0.134f, 0}, {0, 0, 0}},
		{UpmixSetup::Surround71, 2, {0, 0, 1}, {0, 0.131f, 0}, {0, 0, 0}},
		{UpmixSetup::Surround71, 3, {0, 0, 0}, {1, 0.131f, 0}, {0, 0, 0}},
		{UpmixSetup::Surround71, 4, {0, 0, 0}, {0, 0.131f, 1}, {0, 0, 0}},
		{UpmixSetup::Surround71, 5, {0, 0, 0}, {0, 0.226f, 0}, {1, 0.708f, 0}},
		{UpmixSetup::Surround71, 6, {0, 0, 0}, {0, 0.226f, 0}, {0, 0.706f, 1}},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(testing::Message() << "setup " << static_cast<int>(r.setup) << " channel " << r.channel);
		const auto& M = SurroundUpmixer::ChannelMap(r.setup, r.channel);
		for (int col = 0; col < 3; col++)
		{
			// Row 20 is y = 1, row 10 the middle and row 0 the back; columns 0, 10 and 20 are x =
			// -1, 0 and 1.
			EXPECT_NEAR(M[20][col * 10], r.front[col], 5e-4) << col;
			EXPECT_NEAR(M[10][col * 10], r.middle[col], 5e-4) << col;
			EXPECT_NEAR(M[0][col * 10], r.back[col], 5e-4) << col;
		}
		for (std::uint32_t i = 0; i < SurroundUpmixer::MapSize; i++)
		{
			for (std::uint32_t j = 0; j < SurroundUpmixer::MapSize; j++)
				ASSERT_TRUE(M[i][j] >= 0.0f && M[i][j] <= 1.0f) << i << " " << j;
		}
	}

	// Midway between two neighbouring speakers each of them has 0.707.
	struct Midway
	{
		UpmixSetup setup;
		std::uint32_t a, b;
		std::uint32_t row, col;
	};
	// Rows and columns are grid points: row 20, column 5 is y = 1, x = -0.5, halfway from the
	// front left to the centre. In the 7.1 setup rows 15 and 5 lie between a side speaker and the
	// corners.
	const Midway midways[] = {
		{UpmixSetup::StereoLFE, 0, 1, 20, 10},
		{UpmixSetup::Quadraphonic, 0, 1, 20, 10},
		{UpmixSetup::Quadraphonic, 0, 2, 10, 0},
		{UpmixSetup::Quadraphonic, 1, 3, 10, 20},
		{UpmixSetup::Quadraphonic, 2, 3, 0, 10},
		{UpmixSetup::Surround51, 0, 1, 20, 5},
		{UpmixSetup::Surround51, 1, 2, 20, 15},
		{UpmixSetup::Surround51, 0, 3, 10, 0},
		{UpmixSetup::Surround51, 3, 4, 0, 10},
		{UpmixSetup::Surround71, 0, 1, 20, 5},
		{UpmixSetup::Surround71, 1, 2, 20, 15},
		{UpmixSetup::Surround71, 0, 3, 15, 0},
		{UpmixSetup::Surround71, 3, 5, 5, 0},
		{UpmixSetup::Surround71, 2, 4, 15, 20},
		{UpmixSetup::Surround71, 4, 6, 5, 20},
		{UpmixSetup::Surround71, 5, 6, 0, 10},
	};
	for (const Midway& m : midways)
	{
		SCOPED_TRACE(testing::Message() << "setup " << static_cast<int>(m.setup) << " channels " << m.a << ", " << m.b);
		// Two gains of 0.707 have squares that add up to 1, so the power holds between the
		// speakers.
		EXPECT_NEAR(SurroundUpmixer::ChannelMap(m.setup, m.a)[m.row][m.col], 0.707f, 1.5e-3);
		EXPECT_NEAR(SurroundUpmixer::ChannelMap(m.setup, m.b)[m.row][m.col], 0.707f, 1.5e-3);
	}

	// The LFE's map is silent.
	for (const UpmixSetup setup : AllSetups)
	{
		const std::uint32_t lfe = SurroundUpmixer::ChannelCount(setup) - 1;
		const auto& M = SurroundUpmixer::ChannelMap(setup, lfe);
		for (std::uint32_t i = 0; i < SurroundUpmixer::MapSize; i++)
			for (std::uint32_t j = 0; j < SurroundUpmixer::MapSize; j++)
				ASSERT_EQ(M[i][j], 0.0f);
	}
}
