#pragma once

#include "core/CDVD/images/chd/ChdStream.h"

#include <cstdio>
#include <memory>

// The file one CHD of a chain is read from: a host file, or its copy in memory once precached.
class ChdCoreFile final : public ChdStream
{
public:
	ChdCoreFile(std::FILE* file, bool owned);
	~ChdCoreFile() override;
	ChdCoreFile(const ChdCoreFile&) = delete;
	ChdCoreFile& operator=(const ChdCoreFile&) = delete;

	std::uint64_t Size() override;
	std::size_t Read(void* buffer, std::size_t size, std::size_t count) override;
	// In memory the position stays within [0, size]: a seek outside fails and moves nothing.
	int Seek(std::int64_t offset, int origin) override;

	std::FILE* GetFile() const { return m_file; }
	void SetOwned(bool owned) { m_owned = owned; }
	bool IsInMemory() const { return static_cast<bool>(m_memory); }

	// Serves every later read from the copy and lets go of the file (closed when owned).
	void UseMemory(std::unique_ptr<std::uint8_t[]> memory, std::uint64_t size);

private:
	std::FILE* m_file;
	bool m_owned;
	std::unique_ptr<std::uint8_t[]> m_memory;
	std::uint64_t m_memorySize = 0;
	std::uint64_t m_position = 0;
};
