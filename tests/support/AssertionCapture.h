#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kvex::test
{
	struct AssertionRecord
	{
		std::string file;
		int line = 0;
		std::string function;
		std::string message;
	};

	// While one lives, failed assertions are recorded here and return to their caller. Without
	// one, a failed assertion in a test program fails the running test. The newest capture
	// takes the records; the one before it takes them again once it is gone.
	class AssertionCapture
	{
	public:
		AssertionCapture();
		~AssertionCapture();
		AssertionCapture(const AssertionCapture&) = delete;
		AssertionCapture& operator=(const AssertionCapture&) = delete;

		std::vector<AssertionRecord> records() const;
		size_t count() const;
		// Messages only, in order.
		std::vector<std::string> messages() const;

	private:
		friend void RecordAssertion(const char* file, int line, const char* function, const char* message);

		mutable std::mutex m_mutex;
		std::vector<AssertionRecord> m_records;
		AssertionCapture* m_previous;
	};

	// The assertion policy of every test program (installed by the test main): report and
	// return, recorded by the live AssertionCapture or else failing the test.
	void InstallTestAssertionPolicy();
} // namespace kvex::test
