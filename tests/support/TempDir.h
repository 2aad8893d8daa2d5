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

	// A host folder that guest paths must stay inside, and what lies around it:
	//   <temp>/root/a.txt            "alpha"
	//   <temp>/root/sub/b.bin        "bravo!"
	//   <temp>/root/empty/
	//   <temp>/root/link_dir   ->    <temp>/outside
	//   <temp>/root/link_file  ->    <temp>/outside/secret.txt
	//   <temp>/root/link_inside ->   <temp>/root/sub
	//   <temp>/outside/secret.txt    "secret"
	//   <temp>/root/game.iso         the disc image whose folder is the root
	class HostRootTree
	{
	public:
		HostRootTree();

		const std::string& root() const { return m_root; }
		const std::string& outside() const { return m_outside; }
		// A disc image inside the root, whose folder the root is.
		std::string image() const { return m_root + "/game.iso"; }
		std::string in_root(const std::string& name) const { return m_root + "/" + name; }

	private:
		TempDir m_dir;
		std::string m_root;
		std::string m_outside;
	};

	// Writes bytes to a file, replacing it; fails the current test on error.
	void WriteFile(const std::string& path, const std::string& bytes);
	// Reads a whole file; fails the current test when it cannot be read.
	std::string ReadFile(const std::string& path);
} // namespace kvex::test
