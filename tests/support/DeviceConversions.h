#pragma once

#include "ShaderReference.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GSTextureNull;

// The utility draws every device must get right, run on one or more devices beside the CPU
// models of the shaders: each texture has a model twin, every draw runs on the model and on
// each device, and each device's pixels must match the model's (and so each other's). The
// OpenGL and Vulkan draw tests and the cross-device test share the case lists below.
namespace kvex::test
{
	// How closely a device must match: steps of a normalised format, absolute for floats;
	// integers exact.
	struct PixelMatch
	{
		uint8_t channels = GSWriteMask::RGBA;
		double tolerance = 0.0;
	};

	GSConvertStretchWord ConvertWord(GSConvertShader shader, bool depthTarget = false, bool bilinear = false,
		uint8_t mask = GSWriteMask::RGBA);

	class DeviceConversions
	{
	public:
		struct Device
		{
			std::string name;
			GSDevice* device;
			// Gives a new texture the model's level 0; the default uploads it.
			std::function<bool(GSTexture&, const GSTextureNull&)> upload;
			// Level 0 with its rows packed as PackedTexels packs the model's.
			std::function<std::vector<uint8_t>(GSTexture&)> read;
		};

		// A model texture and its twin on each device, in the order the devices were given.
		struct Textures
		{
			GSTextureNull* model;
			std::vector<GSTexture*> gpu;
		};

		explicit DeviceConversions(std::vector<Device> devices);
		~DeviceConversions();
		DeviceConversions(const DeviceConversions&) = delete;
		DeviceConversions& operator=(const DeviceConversions&) = delete;

		GSDeviceNull& NullDevice() { return m_nullDevice; }

		Textures Make(GSTextureFormat format, int32_t width, int32_t height,
			const std::function<ShaderReference::Texel(int32_t, int32_t)>& fill);
		Textures Zero(GSTextureFormat format, int32_t width, int32_t height);
		Textures Noise(int32_t width, int32_t height, uint32_t seed);

		// Each device's texels against the model's; a failure names the device and the first
		// differing texel.
		void Compare(const Textures& textures, const PixelMatch& match = {});

		// ConvertStretch on the model and every device, over the whole destination unless a
		// rectangle is given, then Compare.
		void Convert(const std::string& what, GSConvertStretchWord word, const Textures& source, const Textures& destination,
			const PixelMatch& match = {}, bool linear = false, GSRectF sourceRect = {0.0f, 0.0f, 1.0f, 1.0f},
			GSRectF destinationRect = {});

		// The case lists: colour convert keys, depth convert keys (from colour and R32F inputs),
		// and the conversion slots (downsampling, 8-bit indices, CLUT refreshes).
		void ColourConversions();
		void DepthConversions();
		void ConversionSlots();

	private:
		std::vector<Device> m_devices;
		GSDeviceNull m_nullDevice;
		std::vector<std::unique_ptr<GSTexture>> m_textures;
	};
} // namespace kvex::test
