#pragma once

#include <string>

namespace kvex::test
{
	// A fresh folder under $TMPDIR (or /tmp) removed with everything in it on destruction.
	class TempDir
	{
	public:
		TempDir();
		~TempDir();
		TempDir(const TempDir&) = delete;
		TempDir& operator=(const TempDir&) = delete;

		const std::string& path() const { return m_path; }
		// path() + "/" + name
		std::string file(const std::string& name) const;

	private:
		std::string m_path;
	};

	// Writes bytes to a file, replacing it; fails the current test on error.
	void WriteFile(const std::string& path, const std::string& bytes);
	// Reads a whole file; fails the current test when it cannot be read.
	std::string ReadFile(const std::string& path);
} // namespace kvex::test
