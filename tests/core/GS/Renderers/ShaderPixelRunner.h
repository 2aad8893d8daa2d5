#pragma once

#include "GlslLint.h"

#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One full-target draw of a utility program as a device issues it: the quad from a source
// rectangle to a destination rectangle of the target, the source on the utility texture slot, the
// pass's constants (OpenGL uniforms, the Vulkan push block) and, for the merge, alpha blending.
// A runner draws it on one API and gives back the target's bytes.
namespace kvex::test
{
	// A constant of a pass: the OpenGL uniform of that name, or the Vulkan push member at offset.
	struct ShaderConstant
	{
		enum class Type
		{
			Float,
			Vec2,
			Vec4,
			Int,
			IVec2,
			UInt,
			UVec3,
			UVec4,
		};
		std::string name;
		Type type;
		uint32_t offset;
	};

	// An image of one of the uncompressed formats, rows packed tightly, row 0 first in memory.
	struct ShaderImage
	{
		GSTextureFormat format = GSTextureFormat::RGBA8;
		int32_t width = 0;
		int32_t height = 0;
		std::vector<uint8_t> bytes;
	};

	// A vertex of the on-screen display: position in target pixels, texture coordinate, colour
	// bytes R, G, B, A from the low byte up (20 bytes, as the display's vertex buffer holds it).
	struct DisplayVertex
	{
		float x = 0.0f;
		float y = 0.0f;
		float u = 0.0f;
		float v = 0.0f;
		uint32_t colour = 0;
	};

	struct ShaderDraw
	{
		// Where the program writes: its colour output; depth (a D32FS8 target cleared to 0, depth
		// test always, writes on); or stencil (a D32FS8 target with stencil cleared to 0, every
		// pixel the program keeps set to 1). The depth and stencil results come back as a float
		// and as a byte per texel.
		enum class Output
		{
			Colour,
			Depth,
			Stencil,
		};

		ShaderImage source;
		Output output = Output::Colour;
		// The target's contents before the draw (colour only); the result replaces them.
		ShaderImage target;
		GSRectF sourceRect{0.0f, 0.0f, 1.0f, 1.0f};
		GSRectF destinationRect{};
		bool linear = false;
		// Source alpha over the target, the target's alpha replaced (the merge's and the display's
		// blend).
		bool blend = false;
		// When given, this triangle list is drawn instead of the quad (the ImGui program's input;
		// the Vulkan runner only).
		std::vector<DisplayVertex> displayTriangles;
		std::array<uint8_t, 96> constantBlock{};
		std::vector<ShaderConstant> constants;
		// The Direct3D programs' constant buffer (b0, HLSL packing); empty where its layout is
		// that of the Vulkan push block, which it then takes.
		std::vector<uint8_t> direct3DConstants;
	};

	class ShaderPixelRunner
	{
	public:
		virtual ~ShaderPixelRunner() = default;
		// Draws and reads the target back into draw.target; false (with the reason added to the
		// test's failures) when the program cannot be built or the draw cannot be made.
		virtual bool Draw(const GlslProgram& program, ShaderDraw& draw) = 0;
		// Builds ahead, all at once, what Draw would build program by program; a program that
		// does not build here is reported by its Draw.
		virtual void Prepare(const std::vector<GlslProgram>&) {}
	};

	// Bytes per texel of the formats the runners take.
	inline uint32_t ShaderImageTexelBytes(GSTextureFormat format)
	{
		switch (format)
		{
			case GSTextureFormat::RGBA16:
				return 8;
			case GSTextureFormat::R16UI:
				return 2;
			case GSTextureFormat::A8:
				return 1;
			default:
				return 4;
		}
	}
} // namespace kvex::test

#include <memory>

namespace kvex::test
{
	// Draws with the OpenGL context current on the calling thread.
	std::unique_ptr<ShaderPixelRunner> MakeOpenGLShaderPixelRunner();
} // namespace kvex::test
