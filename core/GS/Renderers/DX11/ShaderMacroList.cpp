/*
 * Stores macro names and values as owned strings and rebuilds the null-terminated pointer array on
 * each request, since adding a macro can move the strings it points into.
 */
#include "core/GS/Renderers/DX11/ShaderMacroList.h"

void ShaderMacroList::AddMacro(const char* name, int value)
{
	m_macros.emplace_back(name, std::to_string(value));
}

void ShaderMacroList::AddMacro(const char* name, std::string definition)
{
	m_macros.emplace_back(name, std::move(definition));
}

const D3D_SHADER_MACRO* ShaderMacroList::GetPtr()
{
	m_array.clear();
	m_array.reserve(m_macros.size() + 1);
	for (const auto& [name, definition] : m_macros)
		m_array.push_back({name.c_str(), definition.c_str()});
	m_array.push_back({nullptr, nullptr});
	return m_array.data();
}
