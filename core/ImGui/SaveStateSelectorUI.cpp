#include "core/ImGui/SaveStateSelectorUI.h"

void SaveStateSelectorUI::Draw()
{
}
