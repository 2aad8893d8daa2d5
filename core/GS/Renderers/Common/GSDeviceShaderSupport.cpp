/*
 * Reads shader sources from the resources folder, with or without an error report to the host, and
 * fills the index list for drawing quads.
 */
#include "core/GS/Renderers/Common/GSDevice.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Host.h"

#include <fmt/format.h>

std::optional<std::string> GSDevice::ReadShaderText(std::string_view name)
{
	return FileSystem::ReadWholeFileText(Path::JoinPath(DataFolders::Resources, name));
}

std::optional<std::string> GSDevice::ReadShaderTextOrReport(std::string_view name)
{
	std::optional<std::string> text = ReadShaderText(name);
	if (!text)
		Host::ReportErrorAsync("GS", fmt::format("Failed to read {}.", name));
	return text;
}

// Each quad becomes two triangles sharing the edge between its second and third corners: quad 1
// gives 4, 5, 6 and 5, 6, 7. Six indices are written per quad.
void GSDevice::BuildQuadIndexList(std::span<uint16_t, QuadIndexCount> destination)
{
	uint16_t* out = destination.data();
	for (uint32_t quad = 0; quad < QuadIndexQuads; quad++)
	{
		const uint16_t base = static_cast<uint16_t>(quad * 4);
		*out++ = base;
		*out++ = static_cast<uint16_t>(base + 1);
		*out++ = static_cast<uint16_t>(base + 2);
		*out++ = static_cast<uint16_t>(base + 1);
		*out++ = static_cast<uint16_t>(base + 2);
		*out++ = static_cast<uint16_t>(base + 3);
	}
}
