/*
 * Wraps fopen, fclose and remove so that a failure leaves the failing call's name and errno in the
 * caller's Error.
 */
#include "core/GS/GSDumpFileIO.h"

#include "common/Error.h"

#include <cerrno>

GSDumpFileIO::ManagedFile GSDumpFileIO::Open(const std::string& path, const char* mode, Error* error)
{
	std::FILE* fp = std::fopen(path.c_str(), mode);
	if (!fp)
		Error::StoreErrnoWithPrefix(error, "fopen() failed: ", errno);
	return ManagedFile(fp);
}

bool GSDumpFileIO::Close(ManagedFile file, Error* error)
{
	if (!file)
		return true;
	// release() gives up ownership before fclose, so FileCloser cannot close the file a second
	// time, even when fclose fails.
	if (std::fclose(file.release()) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "fclose() failed: ", errno);
		return false;
	}
	return true;
}

bool GSDumpFileIO::Remove(const std::string& path, Error* error)
{
	if (std::remove(path.c_str()) != 0)
	{
		Error::StoreErrnoWithPrefix(error, "remove() failed: ", errno);
		return false;
	}
	return true;
}
