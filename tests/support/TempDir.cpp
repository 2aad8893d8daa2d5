#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvex::test
{
	TempDir::TempDir()
	{
		const char* base = std::getenv("TMPDIR");
		std::string templ = std::string((base && *base) ? base : "/tmp") + "/kvex-test-XXXXXX";
		if (!mkdtemp(templ.data()))
			ADD_FAILURE() << "mkdtemp failed for " << templ;
		m_path = templ;
	}

	TempDir::~TempDir()
	{
		std::error_code ec;
		// Tests may leave read-only files or folders behind; make them writable first.
		for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
			 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
		{
			if (!it->is_symlink())
				std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
					std::filesystem::perm_options::add, ec);
		}
		std::filesystem::remove_all(m_path, ec);
	}

	std::string TempDir::file(const std::string& name) const
	{
		return m_path + "/" + name;
	}

	void WriteFile(const std::string& path, const std::string& bytes)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
		if (!out)
			ADD_FAILURE() << "cannot write " << path;
	}

	std::string ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		if (!in)
		{
			ADD_FAILURE() << "cannot read " << path;
			return {};
		}
		std::ostringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
} // namespace kvex::test
