/*
 * Computes in integers what one fragment leaves in one stored pixel, taking the GS stages in order
 * from texture function to masked write. The working colour is signed and may leave 0 to 255
 * between blending and the clamp. The stored pixel feeds the destination alpha test, depth test
 * and blend, and is changed only in the last steps, so every early return leaves it untouched.
 */
#include "GSPixelModel.h"

#include <algorithm>

namespace kvex::test::GSPixelModel
{
	namespace
	{
		int32_t Clamp255(int32_t v)
		{
			return std::clamp(v, 0, 255);
		}

		bool AlphaPasses(AlphaTest test, int32_t a, int32_t ref)
		{
			switch (test)
			{
				case AlphaTest::Never: return false;
				case AlphaTest::Always: return true;
				case AlphaTest::Less: return a < ref;
				case AlphaTest::LessEqual: return a <= ref;
				case AlphaTest::Equal: return a == ref;
				case AlphaTest::GreaterEqual: return a >= ref;
				case AlphaTest::Greater: return a > ref;
				case AlphaTest::NotEqual: return a != ref;
			}
			// Reached only by a value outside the enumeration.
			return true;
		}

		// The comparison is unsigned, so depths from 0x80000000 up still rank above smaller ones.
		bool DepthPasses(DepthTest test, uint32_t z, uint32_t old)
		{
			switch (test)
			{
				case DepthTest::Never: return false;
				case DepthTest::Always: return true;
				case DepthTest::GreaterEqual: return z >= old;
				case DepthTest::Greater: return z > old;
			}
			return true;
		}
	} // namespace

	void Shade(const State& s, const Fragment& f, Pixel& pixel)
	{
		// Texture function on the vertex colour (products >> 7, clamped).
		std::array<int32_t, 4> c = {f.colour[0], f.colour[1], f.colour[2], f.colour[3]};
		if (s.textured)
		{
			const Rgba& t = f.texel;
			for (int i = 0; i < 3; i++)
			{
				switch (s.tfx)
				{
					// 128 stands for one: 200 * 128 >> 7 stays 200, while 255 * 255 >> 7 = 508 is
					// clamped to 255.
					case 0: c[i] = Clamp255((f.colour[i] * t[i]) >> 7); break;
					case 1: c[i] = t[i]; break;
					default: c[i] = Clamp255(((f.colour[i] * t[i]) >> 7) + f.colour[3]); break;
				}
			}
			if (s.tcc)
			{
				// Modes 2 and 3 share the colour formula above and differ here: 2 adds the two
				// alphas, 3 takes the texel's. Without tcc the vertex alpha stays.
				switch (s.tfx)
				{
					case 0: c[3] = Clamp255((f.colour[3] * t[3]) >> 7); break;
					case 2: c[3] = Clamp255(t[3] + f.colour[3]); break;
					default: c[3] = t[3]; break;
				}
			}
		}

		// Fog: (F * C + (255 - F) * FOGCOL) >> 8.
		if (s.fog)
		{
			// The weights sum to 255 but the shift divides by 256, so a fog of 255 still turns 200
			// into 51000 >> 8 = 199.
			for (int i = 0; i < 3; i++)
				c[i] = (f.fog * c[i] + (255 - f.fog) * s.fogColor[i]) >> 8;
		}

		// Alpha test and what a failing pixel still writes.
		bool writeRgb = true, writeAlpha = true, writeZ = !s.zmsk;
		// Uses the alpha after the texture function. Except for Keep, a failing fragment goes on
		// with fewer writes, so the later tests can still reject it.
		if (s.alphaTestOn && !AlphaPasses(s.atst, c[3], s.aref))
		{
			switch (s.afail)
			{
				case AlphaFail::Keep: return;
				case AlphaFail::FrameOnly: writeZ = false; break;
				case AlphaFail::DepthOnly: writeRgb = writeAlpha = false; break;
				case AlphaFail::RgbOnly: writeAlpha = false; writeZ = false; break;
			}
		}

		// Destination alpha test: bit 7 of the stored alpha must equal DATM (24-bit frames have
		// none).
		const bool hasAlpha = s.format != FrameFormat::Bits24;
		if (s.date && hasAlpha && ((pixel.colour[3] >> 7) != 0) != s.datm)
			return;

		// Scan mask.
		if ((s.scanmsk == 2 || s.scanmsk == 3) && (f.y & 1) == s.scanmsk - 2)
			return;

		// Depth test.
		if (s.depthTestOn && !DepthPasses(s.ztst, f.z, pixel.z))
			return;

		// Blend: ((A - B) * C >> 7) + D.
		const int32_t ad = hasAlpha ? pixel.colour[3] : 128;
		// With pabe, a source alpha below 128 skips the blend but not the dither, clamp and
		// masking.
		if (s.blend && !(s.pabe && c[3] < 128))
		{
			const int32_t factor = s.c == 0 ? c[3] : s.c == 1 ? ad : s.fix;
			std::array<int32_t, 3> out{};
			for (int i = 0; i < 3; i++)
			{
				const auto select = [&](uint8_t sel) { return sel == 0 ? c[i] : sel == 1 ? int32_t{pixel.colour[i]} : 0; };
				// Source 100, destination 200 and factor 64 with A source, B and D destination
				// give (-100 * 64 >> 7) + 200 = 150. The shift rounds negative products down, so
				// -64 >> 7 is -1.
				out[i] = (((select(s.a) - select(s.b)) * factor) >> 7) + select(s.d);
			}
			for (int i = 0; i < 3; i++)
				c[i] = out[i];
		}

		// Dither (16-bit frames), then clamp or wrap.
		if (s.dither && s.format == FrameFormat::Bits16)
		{
			// Must come before the low three bits are cut: 101 alone is stored as 96, but 101 + 3
			// = 104 stays 104.
			for (int i = 0; i < 3; i++)
				c[i] += s.dimx[f.y & 3][f.x & 3];
		}
		// 260 becomes 255 when clamped and 4 when wrapped; -6 becomes 0 or 250.
		for (int i = 0; i < 3; i++)
			c[i] = s.colclamp ? Clamp255(c[i]) : (c[i] & 0xFF);

		// Frame format and FBMSK.
		Rgba out = {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
			static_cast<uint8_t>(c[3])};
		// Set after the tests and the blend, so it affects just the alpha to be stored.
		if (s.fba)
			out[3] |= 0x80;
		uint32_t mask = s.fbmsk;
		if (s.format == FrameFormat::Bits16)
		{
			for (int i = 0; i < 3; i++)
				out[i] &= 0xF8;
			out[3] &= 0x80;
			// The byte form of the 16-bit mask: five bits per channel and alpha bit 7.
			mask |= 0x7F070707u;
		}
		if (s.format == FrameFormat::Bits24)
			writeAlpha = false;
		for (int i = 0; i < 4; i++)
		{
			const bool write = i < 3 ? writeRgb : writeAlpha;
			if (!write)
				continue;
			// Byte i of the mask guards channel i, and set bits keep the old value: new 0xAB over
			// old 0xCD with mask 0x0F stores 0xAD.
			const uint8_t keep = static_cast<uint8_t>(mask >> (8 * i));
			pixel.colour[i] = static_cast<uint8_t>((out[i] & ~keep) | (pixel.colour[i] & keep));
		}
		if (writeZ)
			pixel.z = f.z;
	}
} // namespace kvex::test::GSPixelModel
