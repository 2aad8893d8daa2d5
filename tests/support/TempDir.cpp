/*
 * Makes a scratch folder with mkdtemp and removes it when its owner goes, and builds on it a tree
 * of files and symbolic links with known contents. HostRootTree holds its TempDir ahead of the
 * path strings, so the folder exists before they are formed from it. Failures are reported as test
 * failures, so the steps after a failed one still run.
 */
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
		// mkdtemp replaces the six X in place, so it needs the string's own writable buffer; templ
		// then holds the real name.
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
			// permissions() follows links, so a link is skipped: otherwise the mode of its target,
			// perhaps outside the folder, would change.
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

	HostRootTree::HostRootTree()
		: m_root(m_dir.file("root"))
		, m_outside(m_dir.file("outside"))
	{
		std::error_code ec;
		// Parents come first, since create_directory makes a single level.
		for (const std::string& folder : {m_root, m_root + "/sub", m_root + "/empty", m_outside})
		{
			if (!std::filesystem::create_directory(folder, ec))
				ADD_FAILURE() << "cannot create " << folder << ": " << ec.message();
		}
		WriteFile(m_root + "/a.txt", "alpha");
		WriteFile(m_root + "/sub/b.bin", "bravo!");
		WriteFile(m_root + "/game.iso", "");
		WriteFile(m_outside + "/secret.txt", "secret");
		std::filesystem::create_directory_symlink(m_outside, m_root + "/link_dir", ec);
		// Each link is tried only while ec is clear, so the report below carries the first error.
		if (!ec)
			std::filesystem::create_symlink(m_outside + "/secret.txt", m_root + "/link_file", ec);
		if (!ec)
			std::filesystem::create_directory_symlink(m_root + "/sub", m_root + "/link_inside", ec);
		if (ec)
			ADD_FAILURE() << "cannot create a symbolic link: " << ec.message();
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
