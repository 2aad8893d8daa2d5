#pragma once

#include <cstdint>
#include <vector>

class GSTextureOGL;
class GSTextureNull;

// OpenGL textures as the device pixel tests use them.
namespace kvex::test
{
	// Level 0 with its rows packed as PackedTexels packs a model texture's (depth as floats).
	std::vector<uint8_t> ReadPackedTexels(GSTextureOGL& texture);

	// Gives the texture the model's level 0. OpenGL cannot upload depth: a depth texture is
	// cleared to the model's first texel instead, which is what the tests' depth inputs hold.
	bool UploadModelTexels(GSTextureOGL& texture, const GSTextureNull& model);
} // namespace kvex::test
