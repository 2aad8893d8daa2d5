/*
 * Makes repeatable test pictures and measures how far two pictures lie apart. A pixel is one
 * 32-bit word, red in the low byte and alpha in the high byte, stored row by row; the makers fill
 * a plain vector and move it into the image. The two comparing functions check the sizes first,
 * because they walk both pictures by the bounds of the first.
 */
#include "ImageFixtures.h"

#include <cstdlib>
#include <random>

#include <fmt/format.h>

namespace kvex::test
{
	RGBA8Image NoiseImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
	{
		std::mt19937 random(seed);
		std::vector<std::uint32_t> pixels(std::size_t{width} * height);
		for (std::uint32_t& pixel : pixels)
			pixel = static_cast<std::uint32_t>(random());
		return RGBA8Image(width, height, std::move(pixels));
	}

	RGBA8Image GradientImage(std::uint32_t width, std::uint32_t height, bool withAlpha)
	{
		std::vector<std::uint32_t> pixels(std::size_t{width} * height);
		for (std::uint32_t y = 0; y < height; y++)
		{
			for (std::uint32_t x = 0; x < width; x++)
			{
				// The divisor is the last column's index, so the ramp ends on exactly 255: a width
				// of 5 gives 0, 63, 127, 191, 255. The lower bound of 1 keeps a one-pixel side
				// from dividing by zero.
				const std::uint32_t r = x * 255 / std::max(width - 1, 1u);
				const std::uint32_t g = y * 255 / std::max(height - 1, 1u);
				const std::uint32_t b = (x + y) * 255 / std::max(width + height - 2, 1u);
				// Alpha falls from 255 in the top row to 255 - 127 = 128 in the bottom one.
				const std::uint32_t a = withAlpha ? 255 - g / 2 : 255;
				pixels[std::size_t{y} * width + x] = Rgba(r, g, b, a);
			}
		}
		return RGBA8Image(width, height, std::move(pixels));
	}

	RGBA8Image Opaque(const RGBA8Image& image)
	{
		std::vector<std::uint32_t> pixels = image.GetPixels();
		for (std::uint32_t& pixel : pixels)
			pixel |= 0xFF000000u;
		return RGBA8Image(image.GetWidth(), image.GetHeight(), std::move(pixels));
	}

	int MaxChannelDifference(const RGBA8Image& a, const RGBA8Image& b)
	{
		// One more than two bytes can differ by, so no tolerance up to 255 accepts it.
		if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
			return 256;
		int worst = 0;
		for (std::size_t i = 0; i < a.GetPixels().size(); i++)
		{
			for (int shift = 0; shift < 32; shift += 8)
			{
				const int ca = static_cast<int>((a.GetPixels()[i] >> shift) & 0xFF);
				const int cb = static_cast<int>((b.GetPixels()[i] >> shift) & 0xFF);
				worst = std::max(worst, std::abs(ca - cb));
			}
		}
		return worst;
	}

	std::string DescribeDifference(const RGBA8Image& a, const RGBA8Image& b)
	{
		std::string text = fmt::format("{}x{} vs {}x{}", a.GetWidth(), a.GetHeight(), b.GetWidth(), b.GetHeight());
		if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
			return text;
		int shown = 0;
		for (std::uint32_t y = 0; y < a.GetHeight() && shown < 4; y++)
		{
			for (std::uint32_t x = 0; x < a.GetWidth() && shown < 4; x++)
			{
				if (a.GetPixel(x, y) != b.GetPixel(x, y))
				{
					text += fmt::format("; ({},{}) {:08X} vs {:08X}", x, y, a.GetPixel(x, y), b.GetPixel(x, y));
					shown++;
				}
			}
		}
		return text;
	}
} // namespace kvex::test
