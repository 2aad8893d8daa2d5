#pragma once

#include "GSPixelModel.h"
#include "GifStreamBuilder.h"

#include "core/GS/State/GSRecords.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <cstdint>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class GSTexture;

// The GS states one hardware draw is checked in on every device: each row sets up the GS state
// and the draw configuration the renderer's setup gives that state, over a sprite that covers a
// 16 x 8 target exactly. The same GS draw through the software renderer's reference scanline
// gives the expected target, so every row checks the shader and the draw sequence of a device
// against the software pipeline.
namespace kvex::test::HwDrawPixelTable
{
	namespace model = GSPixelModel;

	constexpr int32_t Width = 16;
	constexpr int32_t Height = 8;
	constexpr uint32_t FragmentZ = 0x1000;

	// The texel every test texture holds at (x, y) for a seed.
	uint32_t Noise(uint32_t seed, int32_t x, int32_t y);
	model::Rgba Bytes(uint32_t v);
	// A width x height block of Noise, with the bits a 16-bit target keeps when asked.
	std::vector<uint32_t> NoiseTexels(uint32_t seed, bool sixteenBit, int32_t width, int32_t height);

// One GS state of the table: the model's registers, and the key and blend record the renderer's
// setup gives that state.
// How the sprite over the target reaches the device.
enum class Shape
{
	Quad, // two triangles, four vertices
	Sprite, // one sprite expanded by the vertex shader
	Points, // a point per pixel, expanded
	Lines, // a line per row, expanded
	// A line per row on the pixel centres, antialiased (AA1): the coverage is the alpha, the
	// key's "abe" is the state's ABE. Devices without coverage emulation never draw it. A row
	// with its own positions draws one line through them instead.
	AntialiasedLines,
	// One antialiased triangle with corners at the row's positions, as the lines above.
	AntialiasedTriangle,
};

bool IsAntialiased(Shape shape);

// Where a primitive of a row's own lies: 1/16 pixel, a pixel's centre at 16 (x + 1).
using Position16 = std::array<uint32_t, 2>;

// The texture the draw samples, in GS texels: which texel a pixel reads, and how the host reads
// it.
struct Sampling
{
	int32_t uStart16 = 0; // U at the sprite's left edge, 1/16 texel
	bool palette = false; // the texels' alpha byte indexes a 256-entry palette
	bool bilinear = false; // the sampler filters; texels are read between two in x
	bool redOnly = false; // every channel reads the texel's red
	// The GS wrap across (CLAMP.WMS, MINU, MAXU); down it clamps.
	uint32_t wms = GSWrapMode::Clamp;
	uint32_t minu = 0;
	uint32_t maxu = 0;
	// How the device's texture holds the GS texture.
	enum class Layout
	{
		Whole, // texel for texel, Width x Height
		// The GS texture is twice as wide, and the device's texture holds only its region across
		// (texels Width to 2 Width - 1, which the wrap must keep to), as the texture cache makes
		// it from GS memory.
		RegionOnly,
		// The GS texture is 8 x 8 texels from 8 texels in: the device's texture is the target
		// that holds it there, as the texture cache samples a target at an offset.
		InTarget,
	};
	Layout layout = Layout::Whole;
};

struct Row
{
	std::string name;
	std::function<void(model::State&, GSHardwareDrawConfig&)> set;
	double tolerance = 0.0;
	bool sixteenBit = false;
	Shape shape = Shape::Quad;
	bool gouraud = false;
	Sampling sampling = {};
	// Depth: a depth target cleared to this Z (none when 0).
	uint32_t depthClear = 0;
	// The vertex colour.
	model::Rgba colour = {200, 90, 30, 100};
	// The target holds corrected alpha: GS alpha x 255 / 128, 128 and above stored as 255.
	bool correctedAlpha = false;
	// The program reads the depth target (software depth test, failures that keep depth): the
	// setup chooses it only on devices with depth feedback.
	bool readsDepth = false;
	// The blend and alpha-test records come from the hardware renderer's own set-up run on the
	// row's GS draw (on a device without destination reads), not from set.
	bool rendererSetup = false;
	// A colour of the row's own in the target before the draw, under the noise's alpha.
	std::optional<std::array<uint8_t, 3>> targetColour = std::nullopt;
	// Whether the renderer may take the draw's primitives to overlap (then no extra blend pass).
	bool primitivesOverlap = true;
	// The form the renderer's set-up must choose for the row, so that a change of the set-up
	// cannot move the row to another form unnoticed.
	std::function<bool(const GSHardwareDrawConfig&)> expectedForm = nullptr;
	// The line's ends or the triangle's corners of an antialiased shape, when not the default.
	std::vector<Position16> positions = {};
	// The pixels compared with the reference; every one when empty.
	std::function<bool(int32_t x, int32_t y)> compared = nullptr;
};

	const std::vector<Row>& Table();
	// Whether the renderer's set-up can choose the row's program on a device with these features:
	// never one that reads depth without depth feedback, nor an antialiased one without coverage
	// emulation.
	bool SetupReaches(const Row& row, const GSDeviceFeatures& features);

	// Blend selectors of the key for a shader blend, with the barrier the setup asks for.
	void ShaderBlend(model::State& s, GSHardwareDrawConfig& c, uint8_t a, uint8_t b, uint8_t cc, uint8_t d);
	// The GS equation in the model, and the fixed-function record a hardware row blends with.
	void GSBlend(model::State& s, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t fix = 0);
	void Record(GSHardwareDrawConfig& c, uint32_t op, uint32_t src, uint32_t dst, uint8_t fix = 0);

	struct Mesh
	{
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;
	};

	GSGuestVertex Vertex(uint32_t x16, uint32_t y16, uint32_t u16, uint32_t v16, model::Rgba colour, uint8_t fog);
	// The sprite over the whole target in the given shape. With an XY offset of one pixel it runs
	// from -0.5 to size - 0.5 pixels, so that pixel centres fall on texel centres and edges between
	// pixels. The configuration points into the mesh.
	// The antialiased shapes take their primitive from positions when it is not empty.
	void Geometry(Mesh& mesh, GSHardwareDrawConfig& config, model::Rgba colour, uint8_t fog, Shape shape = Shape::Quad,
		const model::Rgba* rightColour = nullptr, int32_t uStart16 = 0, const std::vector<Position16>& positions = {});
	// A flat untextured draw over the whole target with every channel written.
	GSHardwareDrawConfig BaseConfig(GSTexture* target);

	// One row's draw: its configuration points into the mesh, so a scene stays where it is built.
	struct Scene
	{
		GSHardwareDrawConfig config;
		model::State state;
		Mesh mesh;
	};
	// What the row's target holds before the draw: NoiseTexels(11, row.sixteenBit), in the row's
	// own colour when it has one.
	std::vector<uint32_t> TargetTexels(const Row& row);
	// Builds the row's draw into target (texels TargetTexels(row)), sampling texture
	// (NoiseTexels(23)); the palette (NoiseTexels(31) of 256 x 1) and a depth target cleared to a Z
	// are made on demand.
	void Build(const Row& row, Scene& scene, GSTexture* target, GSTexture* texture,
		const std::function<GSTexture*()>& makePalette, const std::function<GSTexture*(uint32_t)>& makeDepth);
	// The row's GS draw: its registers (buffers at fixed places, the state's tests, blend,
	// texture and environment) and its vertices (the mesh the device draws, offset by XYOFFSET).
	GifStreamBuilder RowRegisters(const Row& row, const model::State& state);
	GifStreamBuilder RowVertices(const Row& row, const model::State& state);
	// Runs the hardware renderer's blend and alpha-test set-up on the row's GS draw, starting from
	// config, which then holds the records the renderer gives.
	void RendererSetup(const Row& row, const model::State& state, GSHardwareDrawConfig& config);

	// The row's GS draw through the software renderer's set-up and reference scanline: the
	// target's contents before, the texture, palette and depth in GS memory, the registers of the
	// state and the row's vertices. Gives the target after, in the host target's form.
	std::vector<uint32_t> ReferencePixels(const Row& row, const model::State& state, const std::vector<uint32_t>& before);
	// Compares what the GPU left in the target with the reference's pixels; at most six failures.
	void CompareWithModel(const Row& row, const model::State& state, const std::vector<uint32_t>& before,
		const std::vector<uint32_t>& gpu);
} // namespace kvex::test::HwDrawPixelTable
