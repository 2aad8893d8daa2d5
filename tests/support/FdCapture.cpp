/*
 * Swaps a descriptor for a temporary file and later reads the file back. Both ends flush the stdio
 * buffers, so earlier text reaches the old target and captured text reaches the file.
 */
#include "FdCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kvex::test
{
	FdCapture::FdCapture(int fd)
		: m_fd(fd)
	{
		std::fflush(nullptr);
		const char* base = std::getenv("TMPDIR");
		std::string templ = std::string((base && *base) ? base : "/tmp") + "/kvex-capture-XXXXXX";
		m_file = mkstemp(templ.data());
		if (m_file < 0)
		{
			ADD_FAILURE() << "mkstemp failed for " << templ;
			return;
		}
		// The nameless file lives on until its descriptors are closed, so nothing is left behind.
		unlink(templ.c_str());
		m_saved = dup(fd);
		if (m_saved < 0 || dup2(m_file, fd) < 0)
			ADD_FAILURE() << "cannot redirect descriptor " << fd;
	}

	FdCapture::~FdCapture()
	{
		finish();
	}

	std::string FdCapture::finish()
	{
		if (m_file < 0)
			return {};
		std::fflush(nullptr);
		if (m_saved >= 0)
		{
			dup2(m_saved, m_fd);
			close(m_saved);
			m_saved = -1;
		}

		std::string text;
		char buffer[4096];
		ssize_t got;
		off_t offset = 0;
		// The redirected descriptor shares m_file's offset, which writing moved forward, so pread
		// starts from its own zero.
		while ((got = pread(m_file, buffer, sizeof(buffer), offset)) > 0)
		{
			text.append(buffer, static_cast<size_t>(got));
			offset += got;
		}
		close(m_file);
		m_file = -1;
		return text;
	}
} // namespace kvex::test
