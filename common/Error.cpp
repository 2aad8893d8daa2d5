#include "common/Error.h"

#include <cstring>
#include <fmt/format.h>

namespace
{
	// GNU strerror_r may return a static string instead of filling the buffer; either way the
	// result pointer is the text to use.
	const char* ErrnoText(int err, char* buf, size_t size)
	{
		buf[0] = '\0';
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
		return strerror_r(err, buf, size);
#else
		return (strerror_r(err, buf, size) == 0) ? buf : nullptr;
#endif
	}

	std::string ErrnoForm(std::string_view prefix, int err)
	{
		char buf[128];
		const char* text = ErrnoText(err, buf, sizeof(buf));
		if (!text || !*text)
			return fmt::format("{}errno {}: <Could not get error message>", prefix, err);
		return fmt::format("{}errno {}: {}", prefix, err, text);
	}

	// There is no system message table for Win32 codes or HRESULTs on this platform: the kinds
	// stay because other code passes them, and the message takes its fallback text.
	std::string Win32Form(std::string_view prefix, unsigned int code)
	{
		return fmt::format("{}Win32 Error {}: <Could not resolve system error ID>", prefix, code);
	}

	std::string HResultForm(std::string_view prefix, long hr)
	{
		return fmt::format("{}HRESULT {:08X}: <Could not resolve system error ID>", prefix,
			static_cast<unsigned int>(hr));
	}
} // namespace

void Error::AssignErrno(std::string_view prefix, int err)
{
	m_kind = Kind::Errno;
	m_message = ErrnoForm(prefix, err);
}

void Error::AssignText(std::string_view text)
{
	m_kind = Kind::Message;
	m_message.assign(text);
}

void Error::AssignWin32(unsigned int code)
{
	AssignWin32WithPrefix({}, code);
}

void Error::AssignWin32WithPrefix(std::string_view prefix, unsigned int code)
{
	m_kind = Kind::Win32;
	m_message = Win32Form(prefix, code);
}

void Error::AssignHResultWithPrefix(std::string_view prefix, long hr)
{
	m_kind = Kind::HResult;
	m_message = HResultForm(prefix, hr);
}

void Error::StoreErrno(Error* error, int err)
{
	if (error)
		error->AssignErrno({}, err);
}

void Error::StoreErrnoWithPrefix(Error* error, std::string_view prefix, int err)
{
	if (error)
		error->AssignErrno(prefix, err);
}

void Error::StoreText(Error* error, std::string_view text)
{
	if (error)
		error->AssignText(text);
}

void Error::StoreTextMoved(Error* error, std::string text)
{
	if (!error)
		return;
	error->m_kind = Kind::Message;
	error->m_message = std::move(text);
}

void Error::StoreWin32(Error* error, unsigned int code)
{
	if (error)
		error->AssignWin32(code);
}

void Error::StoreWin32WithPrefix(Error* error, std::string_view prefix, unsigned int code)
{
	if (error)
		error->AssignWin32WithPrefix(prefix, code);
}

void Error::StoreHResultWithPrefix(Error* error, std::string_view prefix, long hr)
{
	if (error)
		error->AssignHResultWithPrefix(prefix, hr);
}

Error Error::FromErrno(int err)
{
	Error e;
	e.AssignErrno({}, err);
	return e;
}

Error Error::FromHResult(long hr)
{
	Error e;
	e.AssignHResultWithPrefix({}, hr);
	return e;
}

void Error::PrependText(Error* error, std::string_view text)
{
	if (!error)
		return;
	// Copy first: the view may point into the message that the insert reallocates.
	std::string copy(text);
	error->m_message.insert(0, copy);
}
