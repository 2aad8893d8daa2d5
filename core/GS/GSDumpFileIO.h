#pragma once

#include <cstdio>
#include <memory>
#include <string>

class Error;

// The only places where GS dump writers and readers touch the file system.
namespace GSDumpFileIO
{
	struct FileCloser
	{
		void operator()(std::FILE* fp) const { std::fclose(fp); }
	};
	using ManagedFile = std::unique_ptr<std::FILE, FileCloser>;

	// Opens with an fopen mode; on failure the Error says which call failed and why.
	ManagedFile Open(const std::string& path, const char* mode, Error* error);

	// Closes the file, reporting whether everything buffered for it reached the file.
	bool Close(ManagedFile file, Error* error);

	bool Remove(const std::string& path, Error* error);
} // namespace GSDumpFileIO
