// A shared library that builds a font atlas with Dear ImGui's FreeType builder. That it links at
// all shows that libimgui.a is position-independent and that every symbol it needs is named
// (FreeType among them); the test loads it and runs the build.

#include <imgui.h>
#include <imgui_freetype.h>

extern "C" __attribute__((visibility("default"))) int kvex_imgui_build_atlas(const unsigned char* font, int size,
	int* width, int* height)
{
	ImFontAtlas atlas;
	atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
	ImFontConfig config;
	config.FontData = const_cast<unsigned char*>(font);
	config.FontDataSize = size;
	config.FontDataOwnedByAtlas = false;
	config.SizePixels = 15.0f;
	ImFont* added = atlas.AddFont(&config);
	if (!atlas.Build())
		return -1;
	unsigned char* pixels;
	atlas.GetTexDataAsRGBA32(&pixels, width, height);
	return added->Glyphs.Size;
}
