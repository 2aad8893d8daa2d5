#pragma once

#include <string>

namespace kvex::test
{
	// Redirects a file descriptor (standard output or error) into a temporary file until
	// finish() or destruction, so that tests can read what was written to it. Call finish()
	// before asserting: test output written while capturing would be swallowed.
	class FdCapture
	{
	public:
		explicit FdCapture(int fd);
		~FdCapture();
		FdCapture(const FdCapture&) = delete;
		FdCapture& operator=(const FdCapture&) = delete;

		// Restores the descriptor and returns everything written since construction.
		std::string finish();

	private:
		int m_fd;
		int m_saved = -1;
		int m_file = -1;
	};
} // namespace kvex::test
