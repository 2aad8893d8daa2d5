#pragma once

// A fixture with a recording device and small helpers for the device-layer tests.

#include "RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kvex::test
{
	// A recording device that is the active device during the test. Every test gives back or
	// deletes each texture it takes: after the test no texture may be left outside the pool, and
	// after Teardown none at all.
	class DeviceTest : public testing::Test
	{
	protected:
		RecordingDevice device;
		ActiveDeviceScope active{&device};

		void TearDown() override
		{
			EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u) << "a texture was neither returned nor deleted";
			device.Teardown();
			EXPECT_EQ(device.LiveTextureCount(), 0u);
		}
	};

	// The texels of a level of texture, rows of blocks packed tightly, through a download texture.
	inline std::vector<uint8_t> ReadBack(GSDevice& device, GSTexture* texture, int32_t level = 0)
	{
		const GSSize size = {std::max(texture->Width() >> level, 1), std::max(texture->Height() >> level, 1)};
		std::unique_ptr<GSDownloadTexture> download =
			device.MakeDownloadTexture(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), texture->Format());
		if (!download)
		{
			ADD_FAILURE() << "no download texture";
			return {};
		}
		const GSRect whole = {0, 0, size.width, size.height};
		download->QueueReadback(whole, texture, whole, level, true);
		download->WaitForReadback();
		if (!download->Map())
		{
			ADD_FAILURE() << "download texture not mapped";
			return {};
		}
		const GSDownloadTexture::Layout layout = download->TransferLayout(whole);
		std::vector<uint8_t> bytes(static_cast<size_t>(layout.rowBytes) * layout.rows);
		for (uint32_t row = 0; row < layout.rows; row++)
			std::memcpy(&bytes[row * layout.rowBytes], download->MappedPointer() + layout.offset + row * download->CurrentPitch(),
				layout.rowBytes);
		return bytes;
	}

	// Packs RGBA8 bytes as the clear colour and readers see them: red in the low byte.
	constexpr uint32_t PackRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		return r | (g << 8) | (b << 16) | (static_cast<uint32_t>(a) << 24);
	}

	inline uint32_t TexelWord(const std::vector<uint8_t>& bytes, size_t index)
	{
		uint32_t word;
		std::memcpy(&word, &bytes[index * 4], 4);
		return word;
	}

	inline float TexelFloat(const std::vector<uint8_t>& bytes, size_t index)
	{
		float value;
		std::memcpy(&value, &bytes[index * 4], 4);
		return value;
	}
} // namespace kvex::test
