#pragma once

#include <string>
#include <string_view>

// Failure record passed as an optional Error* to operations that can fail. Only a failing
// operation writes it; callers that do not care pass null, which every Store* setter accepts.
class Error
{
public:
	enum class Kind : int
	{
		None = 0,
		Errno = 1,
		Message = 3,
		Win32 = 4,
		HResult = 5,
	};

	Error() = default;

	Kind GetKind() const { return m_kind; }
	const std::string& GetDescription() const { return m_message; }
	bool IsValid() const { return m_kind != Kind::None; }
	explicit operator bool() const { return IsValid(); }

	void AssignErrno(std::string_view prefix, int err);
	void AssignText(std::string_view text);
	void AssignWin32(unsigned int code);
	void AssignWin32WithPrefix(std::string_view prefix, unsigned int code);
	void AssignHResultWithPrefix(std::string_view prefix, long hr);

	static void StoreErrno(Error* error, int err);
	static void StoreErrnoWithPrefix(Error* error, std::string_view prefix, int err);
	static void StoreText(Error* error, std::string_view text);
	static void StoreTextMoved(Error* error, std::string text);
	static void StoreWin32(Error* error, unsigned int code);
	static void StoreWin32WithPrefix(Error* error, std::string_view prefix, unsigned int code);
	static void StoreHResultWithPrefix(Error* error, std::string_view prefix, long hr);

	static Error FromErrno(int err);
	static Error FromHResult(long hr);

	// Inserts text in front of the message; the text may point into the message itself.
	static void PrependText(Error* error, std::string_view text);

private:
	Kind m_kind = Kind::None;
	std::string m_message;
};
