/*
 * These tests pin down the record that failing calls fill in: an Error holds a kind and a
 * description, and both are read back after each way of setting them. The static Store setters
 * take a pointer to the record and the Assign members work on the record itself. The checks cover
 * the exact wording, null targets, replacement by a later setter, and text prepended in front of
 * what is already there.
 */
#include "common/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

TEST(Error, ErrnoFormWithPrefix)
{
	Error e;
	Error::StoreErrnoWithPrefix(&e, "open() failed: ", ENOENT);
	EXPECT_EQ(e.GetKind(), Error::Kind::Errno);
	EXPECT_EQ(e.GetDescription(), "open() failed: errno 2: No such file or directory");
}

TEST(Error, HResultIsEightHexDigitsNeverNegative)
{
	// The inner cast makes 0x80004005 a negative int, and where long has 64 bits, widening extends
	// the sign to 0xFFFFFFFF80004005. The text must still show just the low 32 bits, without a
	// minus sign.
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

// Every setter takes null for a caller that does not want the reason, and the same call with a
// record fills it: null is the only thing that makes a setter do nothing.
TEST(Error, StoreSettersAcceptNull)
{
	struct Case
	{
		const char* name;
		std::function<void(Error*)> store;
		Error::Kind kind;
		std::string description;
	};
	const Case cases[] = {
		{"errno", [](Error* e) { Error::StoreErrno(e, EINVAL); }, Error::Kind::Errno, "errno 22: Invalid argument"},
		{"errno with prefix", [](Error* e) { Error::StoreErrnoWithPrefix(e, "x ", EINVAL); }, Error::Kind::Errno,
			"x errno 22: Invalid argument"},
		{"text", [](Error* e) { Error::StoreText(e, "x"); }, Error::Kind::Message, "x"},
		{"moved text", [](Error* e) { Error::StoreTextMoved(e, std::string(100, 'x')); }, Error::Kind::Message,
			std::string(100, 'x')},
		{"Win32", [](Error* e) { Error::StoreWin32(e, 5); }, Error::Kind::Win32,
			"Win32 Error 5: <Could not resolve system error ID>"},
		{"Win32 with prefix", [](Error* e) { Error::StoreWin32WithPrefix(e, "x ", 5); }, Error::Kind::Win32,
			"x Win32 Error 5: <Could not resolve system error ID>"},
		{"HRESULT with prefix", [](Error* e) { Error::StoreHResultWithPrefix(e, "x ", 1); }, Error::Kind::HResult, ""},
		{"prepended text", [](Error* e) { Error::PrependText(e, "x"); }, Error::Kind::None, "x"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The null call passes by returning without a crash; there is no record to look at.
		c.store(nullptr);
		Error e;
		c.store(&e);
		EXPECT_EQ(e.GetKind(), c.kind);
		// The system's text for an HRESULT is left open, so only the fixed start is compared and
		// the row's empty description is not used.
		if (c.kind == Error::Kind::HResult)
			EXPECT_EQ(e.GetDescription().rfind("x HRESULT 00000001: ", 0), 0u) << e.GetDescription();
		else
			EXPECT_EQ(e.GetDescription(), c.description);
	}
}

TEST(Error, LaterSetterReplacesKindAndMessage)
{
	Error e;
	e.AssignText("first");
	// The old text must go entirely: a setter replaces, while PrependText adds.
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

	// Prepending to an unset record gives it text but leaves its kind at None.
	Error none;
	Error::PrependText(&none, "ctx: ");
	EXPECT_EQ(none.GetKind(), Error::Kind::None);
	EXPECT_EQ(none.GetDescription(), "ctx: ");
}
