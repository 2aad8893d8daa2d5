#include "common/ProgressCallback.h"

#include "common/Logging.h"

// Every text goes to the log as the argument of "%s": a text is never a format, so per-cent
// signs in file names or server messages come out as they are.

ProgressCallback::~ProgressCallback() = default;

std::unique_ptr<ProgressCallback> NullProgressCallbacks::MakeInstance()
{
	return std::make_unique<NullProgressCallbacks>();
}

bool NullProgressCallbacks::WasCancelled()
{
	return false;
}

bool NullProgressCallbacks::CanBeCancelled()
{
	return false;
}

void NullProgressCallbacks::SetCancelAllowed(bool)
{
}

void NullProgressCallbacks::SetStatus(const char*)
{
}

void NullProgressCallbacks::SetRange(std::uint32_t)
{
}

void NullProgressCallbacks::SetPosition(std::uint32_t)
{
}

void NullProgressCallbacks::Advance()
{
}

void NullProgressCallbacks::ShowError(const char* text)
{
	Logging::InfoErrorPrintf("%s", text);
}

void NullProgressCallbacks::ShowWarning(const char* text)
{
	Logging::InfoWarningPrintf("%s", text);
}

void NullProgressCallbacks::ShowInfo(const char* text)
{
	Logging::InfoPrintf("%s", text);
}

void NullProgressCallbacks::ShowDebugInfo(const char* text)
{
	Logging::VerbosePrintf("%s", text);
}

void NullProgressCallbacks::ShowModalError(const char* text)
{
	Logging::InfoErrorPrintf("%s", text);
}

bool NullProgressCallbacks::AskConfirmation(const char* question)
{
	Logging::InfoPrintf("%s", question);
	return false;
}

void NullProgressCallbacks::ShowModalInfo(const char* text)
{
	ShowInfo(text);
}
