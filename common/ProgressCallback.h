#pragma once

#include <cstdint>
#include <memory>

// How a long operation (chunked reads, directory searches, downloads) reports its progress and
// messages to whoever started it, and learns whether it should stop. Texts are UTF-8.
class ProgressCallback
{
public:
	virtual ~ProgressCallback();

	// Kept for implementations elsewhere; nothing in this system calls them.
	virtual void ReservedSlot0() {}
	virtual void ReservedSlot1() {}

	virtual bool WasCancelled() = 0;
	virtual bool CanBeCancelled() = 0;
	virtual void SetCancelAllowed(bool allowed) = 0;

	virtual void ReservedSlot2() {}

	/// One line describing the current step.
	virtual void SetStatus(const char* text) = 0;
	/// The value that stands for completion.
	virtual void SetRange(std::uint32_t range) = 0;
	virtual void SetPosition(std::uint32_t position) = 0;
	/// Position plus one.
	virtual void Advance() = 0;

	virtual void ReservedSlot3() {}

	virtual void ShowError(const char* text) = 0;
	virtual void ShowWarning(const char* text) = 0;
	virtual void ShowInfo(const char* text) = 0;
	virtual void ShowDebugInfo(const char* text) = 0;
	virtual void ShowModalError(const char* text) = 0;
	/// A yes/no question; the answer.
	virtual bool AskConfirmation(const char* question) = 0;
	virtual void ShowModalInfo(const char* text) = 0;
};

// Ignores progress, never cancels, and sends every message to the log (errors and warnings at
// the info level in their colours, debug notices at the verbose level). Questions are answered no.
class NullProgressCallbacks final : public ProgressCallback
{
public:
	static std::unique_ptr<ProgressCallback> MakeInstance();

	bool WasCancelled() override;
	bool CanBeCancelled() override;
	void SetCancelAllowed(bool allowed) override;
	void SetStatus(const char* text) override;
	void SetRange(std::uint32_t range) override;
	void SetPosition(std::uint32_t position) override;
	void Advance() override;
	void ShowError(const char* text) override;
	void ShowWarning(const char* text) override;
	void ShowInfo(const char* text) override;
	void ShowDebugInfo(const char* text) override;
	void ShowModalError(const char* text) override;
	bool AskConfirmation(const char* question) override;
	void ShowModalInfo(const char* text) override;
};
