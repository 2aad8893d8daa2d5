#pragma once

#include <string>
#include <thread>

namespace kvex::test
{
	// A FIFO with a writer waiting at its other end: whatever opens it for reading is handed the
	// bytes and then the end of the stream, so code that should never open it returns either way
	// (without a writer its open would wait for good) and the test asks afterwards whether it did.
	class FifoBait
	{
	public:
		FifoBait(std::string path, std::string bytes);
		~FifoBait();
		FifoBait(const FifoBait&) = delete;
		FifoBait& operator=(const FifoBait&) = delete;

		// The FIFO was made.
		bool ok() const { return m_made; }
		// Opens the FIFO for reading itself, lets the writer finish and reads what it left: true
		// when that is every byte, so no other reader opened the FIFO. Once.
		bool Untouched();

	private:
		std::string m_path;
		std::string m_bytes;
		bool m_made = false;
		std::thread m_writer;
	};
} // namespace kvex::test
