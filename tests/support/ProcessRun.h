#pragma once

#include <string>
#include <vector>

namespace kvex::test
{
	// What a child process did: its exit, and everything it wrote to its standard output and
	// standard error, interleaved as written.
	struct ProcessRun
	{
		// False when the process could not be started; error says why.
		bool started = false;
		std::string error;
		// The wait status (WIFEXITED ...).
		int status = 0;
		std::string output;

		bool ExitedWith(int code) const;
	};

	// Runs arguments[0] (searched on PATH unless it holds a slash) with the arguments and waits for
	// it. environment: "NAME=value" entries replacing the whole environment; null keeps ours.
	ProcessRun RunProcess(const std::vector<std::string>& arguments, const std::vector<std::string>* environment = nullptr);
} // namespace kvex::test
