#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The file a CHD is read from. The container only seeks and reads; the stream decides where the
// bytes come from (a host file, or a copy in memory). Destroying the stream closes what it owns.
class ChdStream
{
public:
	virtual ~ChdStream();

	// The file's size in bytes.
	virtual std::uint64_t Size() = 0;
	// Reads up to count elements of size bytes; returns the number of whole elements read.
	virtual std::size_t Read(void* buffer, std::size_t size, std::size_t count) = 0;
	// Moves the read position as fseek does (origin SEEK_SET, SEEK_CUR or SEEK_END); 0 on
	// success, -1 on failure.
	virtual int Seek(std::int64_t offset, int origin) = 0;
};

// A stream over a stdio file, closed with the stream when owned.
class ChdStdioStream : public ChdStream
{
public:
	ChdStdioStream(std::FILE* file, bool owned);
	~ChdStdioStream() override;
	ChdStdioStream(const ChdStdioStream&) = delete;
	ChdStdioStream& operator=(const ChdStdioStream&) = delete;

	std::uint64_t Size() override;
	std::size_t Read(void* buffer, std::size_t size, std::size_t count) override;
	int Seek(std::int64_t offset, int origin) override;

	std::FILE* GetFile() const { return m_file; }
	// Hands the file to the stream (or takes it back), e.g. once an open with it has succeeded.
	void SetOwned(bool owned) { m_owned = owned; }

private:
	std::FILE* m_file;
	bool m_owned;
};
