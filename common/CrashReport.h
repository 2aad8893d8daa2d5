#pragma once

#include <csignal>
#include <string_view>

// Reports left behind when the program stops on a programming error: a text file with the
// stack of the failing thread, and a dump file. This platform has no minidump writer, so the
// dump file stays empty and the report says so.
//
// Both are named "crash-YYYY-MM-DD-HH-MM-SS-mmm" (local time) with the extensions "txt" and
// "dmp", in the report folder or, while none is set, the current directory.
namespace CrashReport
{
	// Set once at start-up, before any report can be written.
	void SetReportFolder(std::string_view folder);

	// A report for the calling thread, without signal information.
	void WriteReportNow();

	// With signal information the report starts with the signal number and the fault address.
	void WriteReportFiles(const siginfo_t* signal);
} // namespace CrashReport
