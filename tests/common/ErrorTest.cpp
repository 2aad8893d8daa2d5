#include "common/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(Error, ErrnoFormWithPrefix)
{
	Error e;
	Error::StoreErrnoWithPrefix(&e, "open() failed: ", ENOENT);
	EXPECT_EQ(e.GetKind(), Error::Kind::Errno);
	EXPECT_EQ(e.GetDescription(), "open() failed: errno 2: No such file or directory");
}

TEST(Error, HResultIsEightHexDigitsNeverNegative)
{
	const Error e = Error::FromHResult(static_cast<long>(static_cast<int>(0x80004005u)));
	EXPECT_EQ(e.GetKind(), Error::Kind::HResult);
	EXPECT_EQ(e.GetDescription().rfind("HRESULT 80004005: ", 0), 0u) << e.GetDescription();
}

TEST(Error, Win32KeepsKindAndFallbackText)
{
	Error e;
	e.AssignWin32WithPrefix("CreateDirectoryW() failed: ", 5);
	EXPECT_EQ(e.GetKind(), Error::Kind::Win32);
	EXPECT_EQ(e.GetDescription(), "CreateDirectoryW() failed: Win32 Error 5: <Could not resolve system error ID>");
}

TEST(Error, StoreSettersAcceptNull)
{
	Error::StoreErrno(nullptr, EINVAL);
	Error::StoreErrnoWithPrefix(nullptr, "x", EINVAL);
	Error::StoreText(nullptr, "x");
	Error::StoreTextMoved(nullptr, std::string(100, 'x'));
	Error::StoreWin32(nullptr, 5);
	Error::StoreWin32WithPrefix(nullptr, "x", 5);
	Error::StoreHResultWithPrefix(nullptr, "x", 1);
	Error::PrependText(nullptr, "x");
	SUCCEED();
}

TEST(Error, LaterSetterReplacesKindAndMessage)
{
	Error e;
	e.AssignText("first");
	Error::StoreErrno(&e, EACCES);
	EXPECT_EQ(e.GetKind(), Error::Kind::Errno);
	EXPECT_EQ(e.GetDescription().rfind("errno 13: ", 0), 0u);
}

TEST(Error, PrependTextOverlappingOwnStorage)
{
	Error e;
	e.AssignText("a long enough message that lives on the heap");
	// Prepend a view of the record's own message: the insert reallocates under it.
	Error::PrependText(&e, std::string_view(e.GetDescription()).substr(0, 7));
	EXPECT_EQ(e.GetDescription(), "a long a long enough message that lives on the heap");

	Error none;
	Error::PrependText(&none, "ctx: ");
	EXPECT_EQ(none.GetKind(), Error::Kind::None);
	EXPECT_EQ(none.GetDescription(), "ctx: ");
}
