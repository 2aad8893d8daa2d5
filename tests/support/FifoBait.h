#pragma once

#include <string>
#include <thread>

namespace kvex::test
{
	// A FIFO with a writer waiting at its other end: whatever opens it for reading is handed the
	// bytes and then the end of the stream, so code that should never open it returns either way
	// (without a writer its open would wait for good) and the test asks afterwards whether it did.
	// Every open and close of the FIFO is watched, so an open that took nothing is seen too.
	class FifoBait
	{
	public:
		FifoBait(std::string path, std::string bytes);
		~FifoBait();
		FifoBait(const FifoBait&) = delete;
		FifoBait& operator=(const FifoBait&) = delete;

		// The FIFO was made.
		bool ok() const { return m_made; }
		// True when nothing else opened the FIFO: no open or close was seen before this one, and
		// reading it itself after the writer finished gives every byte. Once.
		bool Untouched();

	private:
		std::string m_path;
		std::string m_bytes;
		bool m_made = false;
		int m_watch = -1;
		std::thread m_writer;
	};
} // namespace kvex::test
