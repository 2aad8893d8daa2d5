/*
 * Turns failed assertions into records or test failures. InstallTestAssertionPolicy makes
 * RecordAssertion the observer, which hands a failure to the capture at the head of a linked list,
 * or to the running test when the list is empty. Captures link themselves in and out under the
 * lock RecordAssertion holds.
 */
#include "AssertionCapture.h"

#include "common/Assertions.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	namespace
	{
		std::mutex s_captureMutex;
		AssertionCapture* s_current = nullptr;
	} // namespace

	void RecordAssertion(const char* file, int line, const char* function, const char* message)
	{
		std::lock_guard lock(s_captureMutex);
		if (s_current)
		{
			// Taken second, inside the list lock, which keeps the capture from being unlinked
			// while its record is added. The accessors take this lock alone, so the order can't be
			// reversed.
			std::lock_guard recordsLock(s_current->m_mutex);
			s_current->m_records.push_back({file ? file : "", line, function ? function : "", message ? message : ""});
			return;
		}
		ADD_FAILURE_AT(file ? file : "", line) << "assertion failed in function " << (function ? function : "")
											   << ": " << (message ? message : "");
	}

	AssertionCapture::AssertionCapture()
	{
		std::lock_guard lock(s_captureMutex);
		m_previous = s_current;
		s_current = this;
	}

	AssertionCapture::~AssertionCapture()
	{
		std::lock_guard lock(s_captureMutex);
		// Captures are scoped, so this is the newest one; unlink it wherever it is anyway.
		if (s_current == this)
		{
			s_current = m_previous;
			return;
		}
		// Finds the newer capture that links to this one and lets it skip over it.
		for (AssertionCapture* c = s_current; c; c = c->m_previous)
		{
			if (c->m_previous == this)
			{
				c->m_previous = m_previous;
				return;
			}
		}
	}

	std::vector<AssertionRecord> AssertionCapture::records() const
	{
		std::lock_guard lock(m_mutex);
		return m_records;
	}

	size_t AssertionCapture::count() const
	{
		std::lock_guard lock(m_mutex);
		return m_records.size();
	}

	std::vector<std::string> AssertionCapture::messages() const
	{
		std::lock_guard lock(m_mutex);
		std::vector<std::string> result;
		for (const AssertionRecord& record : m_records)
			result.push_back(record.message);
		return result;
	}

	void InstallTestAssertionPolicy()
	{
		Assertions::SetPolicy(Assertions::Policy::Ignore);
		Assertions::SetObserver(&RecordAssertion);
	}
} // namespace kvex::test
