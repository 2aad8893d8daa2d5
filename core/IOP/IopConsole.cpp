#include "core/IOP/IopConsole.h"

namespace
{
	// Texts beyond this are dropped, so that a long run cannot grow the record without bound.
	constexpr std::size_t TEXT_LIMIT = 4096;

	bool s_enabled = false;
	std::vector<std::string> s_texts;
} // namespace

bool IopConsoleBuffer::IsEnabled()
{
	return s_enabled;
}

void IopConsoleBuffer::SetEnabled(bool enabled)
{
	s_enabled = enabled;
}

void IopConsoleBuffer::Append(std::string_view text)
{
	if (s_texts.size() < TEXT_LIMIT)
		s_texts.emplace_back(text);
}

const std::vector<std::string>& IopConsoleBuffer::AppendedTexts()
{
	return s_texts;
}

void IopConsoleBuffer::ClearAppendedTexts()
{
	s_texts.clear();
}
