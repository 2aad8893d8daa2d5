#pragma once

// Where every failed check of a programming error ends. It prints
// "file:line: assertion failed in function f: message" on standard error and then follows the
// process-wide policy. It is no error path for input: after it returns, callers go on as if the
// condition had held.
void ReportAssertionFailure(const char* file, int line, const char* function, const char* message);

#define KVEX_ASSERT(cond) \
	do \
	{ \
		if (!(cond)) [[unlikely]] \
			ReportAssertionFailure(__FILE__, __LINE__, __func__, #cond); \
	} while (0)

#define KVEX_ASSERT_MSG(cond, msg) \
	do \
	{ \
		if (!(cond)) [[unlikely]] \
			ReportAssertionFailure(__FILE__, __LINE__, __func__, msg); \
	} while (0)

#define KVEX_FAIL_MSG(msg) ReportAssertionFailure(__FILE__, __LINE__, __func__, msg)

namespace Assertions
{
	enum class Policy
	{
		// Write a crash report and end the process with exit code 0xBAADC0DE (the default).
		Abort,
		// Return to the caller.
		Ignore,
		// Raise SIGTRAP for an attached debugger, then return.
		Trap,
	};

	void SetPolicy(Policy policy);
	Policy GetPolicy();

	// Called with every failed assertion, after it is printed and before the policy acts, one
	// call at a time. Null removes it. Test programs use it to record or fail on assertions.
	using Observer = void (*)(const char* file, int line, const char* function, const char* message);
	void SetObserver(Observer observer);
} // namespace Assertions
