#pragma once

#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <string>
#include <utility>
#include <vector>

// The preprocessor definitions of one HLSL compile, in the order they were added, and the
// D3D_SHADER_MACRO array the compiler and the shader caches' keys read.
class ShaderMacroList
{
public:
	// Appends the macro with the decimal text of value.
	void AddMacro(const char* name, int value);
	// Appends the macro with the definition text as it is.
	void AddMacro(const char* name, std::string definition);

	// The array with a terminating null pair; valid until the list changes or goes.
	const D3D_SHADER_MACRO* GetPtr();

	size_t Size() const { return m_macros.size(); }

private:
	std::vector<std::pair<std::string, std::string>> m_macros;
	std::vector<D3D_SHADER_MACRO> m_array;
};
