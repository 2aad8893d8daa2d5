/*
 * Reads texture bytes as numbers and finds the first place where two pictures differ. The bytes
 * per texel and channels per texel of a format set the layout; PackedTexels produces it from a
 * model texture, and FirstDifference walks it through PackedChannel. Both pictures must therefore
 * be packed without row padding.
 */
#include "DevicePixels.h"

#include "core/GS/Renderers/Null/GSTextureNull.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace kvex::test
{
	uint32_t PackedTexelBytes(GSTextureFormat format)
	{
		switch (format)
		{
			case GSTextureFormat::RGBA16:
				return 8;
			case GSTextureFormat::R16UI:
				return 2;
			case GSTextureFormat::A8:
				return 1;
			// Covers the 32-bit formats. A depth-stencil texel also counts as 4 bytes, so its
			// stencil must not be in the packed data.
			default:
				return 4;
		}
	}

	uint32_t PackedChannels(GSTextureFormat format)
	{
		return format == GSTextureFormat::RGBA8 || format == GSTextureFormat::RGBA16 ? 4 : 1;
	}

	double PackedChannel(const uint8_t* texels, GSTextureFormat format, size_t texel, uint32_t channel)
	{
		const uint32_t channels = PackedChannels(format);
		const uint32_t bytes = PackedTexelBytes(format) / channels;
		// For channel 2 of texel 3 in RGBA16, with 2 bytes per channel, the offset is (3 * 4 + 2)
		// * 2 = 28.
		const uint8_t* at = texels + (texel * channels + channel) * bytes;
		if (bytes == 1)
			return *at;
		if (bytes == 2)
		{
			uint16_t value;
			std::memcpy(&value, at, sizeof(value));
			return value;
		}
		if (format == GSTextureFormat::R32UI)
		{
			uint32_t value;
			std::memcpy(&value, at, sizeof(value));
			return value;
		}
		float value;
		std::memcpy(&value, at, sizeof(value));
		return value;
	}

	std::vector<uint8_t> PackedTexels(const GSTextureNull& texture)
	{
		const size_t row = static_cast<size_t>(texture.Width()) * PackedTexelBytes(texture.Format());
		std::vector<uint8_t> bytes;
		bytes.reserve(row * static_cast<size_t>(texture.Height()));
		for (int32_t y = 0; y < texture.Height(); y++)
		{
			// The pitch may be larger than the row, so each row is found by the pitch but only its
			// texel bytes are copied.
			const uint8_t* data = texture.LevelData(0) + static_cast<size_t>(texture.LevelPitch(0)) * static_cast<size_t>(y);
			bytes.insert(bytes.end(), data, data + row);
		}
		return bytes;
	}

	std::string FirstDifference(std::string_view firstName, const std::vector<uint8_t>& first, std::string_view secondName,
		const std::vector<uint8_t>& second, GSTextureFormat format, int32_t width, int32_t height, uint8_t channels,
		double tolerance)
	{
		const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
		const size_t size = texels * PackedTexelBytes(format);
		if (first.size() != size || second.size() != size)
			return fmt::format("sizes differ: {} {} bytes, {} {} bytes, {} expected", firstName, first.size(), secondName,
				second.size(), size);
		for (size_t texel = 0; texel < texels; texel++)
		{
			for (uint32_t c = 0; c < PackedChannels(format); c++)
			{
				if (!(channels & (1u << c)))
					continue;
				const double a = PackedChannel(first.data(), format, texel, c);
				const double b = PackedChannel(second.data(), format, texel, c);
				// NaN never equals: two NaNs count as the same texel.
				if (std::abs(a - b) > tolerance || (std::isnan(a) != std::isnan(b)))
				{
					return fmt::format("first difference at ({}, {}) channel {}: {} {}, {} {}", texel % static_cast<size_t>(width),
						texel / static_cast<size_t>(width), c, firstName, a, secondName, b);
				}
			}
		}
		return {};
	}

	std::function<ShaderReference::Texel(int32_t, int32_t)> NoiseTexels(uint32_t seed)
	{
		// Copies of the returned function share one generator and continue its sequence, so the
		// picture depends on the order of the calls. The lowest byte of each number is red and the
		// highest alpha: 0x80FF4020 gives red 0x20 and alpha 0x80.
		auto random = std::make_shared<std::mt19937>(seed);
		return [random](int32_t, int32_t) {
			const uint32_t v = (*random)();
			return ShaderReference::Texel{static_cast<float>(v & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
				static_cast<float>((v >> 16) & 0xFF) / 255.0f, static_cast<float>(v >> 24) / 255.0f};
		};
	}
} // namespace kvex::test
