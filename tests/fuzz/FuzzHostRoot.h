#pragma once

// A host root for the host: device fuzzers, made once per process under $TMPDIR and removed at
// exit: root/a.txt, root/sub/b.txt, root/out_dir -> outside/, root/out_file -> outside/secret.txt.
// The root is set from an image inside it and "HostFs" is switched on.

#include "core/Config/OlvixConfig.h"
#include "core/IOP/IopHostFs.h"

#include "common/Path.h"
#include "FuzzScratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz
{
	inline std::string& HostFuzzTempDir()
	{
		static std::string dir;
		return dir;
	}

	// The root's final path.
	inline const std::string& MakeHostRoot()
	{
		static const std::string root = [] {
			std::string templ = kvex::fuzz::ScratchName("kvex-fuzz-XXXXXX");
			if (!mkdtemp(templ.data()))
			{
				std::fprintf(stderr, "fuzz: cannot make a temporary folder\n");
				std::abort();
			}
			HostFuzzTempDir() = templ;
			std::atexit([] {
				std::error_code ec;
				std::filesystem::remove_all(HostFuzzTempDir(), ec);
			});
			const std::string root = templ + "/root";
			const std::string outside = templ + "/outside";
			std::filesystem::create_directories(root + "/sub");
			std::filesystem::create_directories(outside);
			std::ofstream(root + "/a.txt") << "alpha";
			std::ofstream(root + "/sub/b.txt") << "bravo";
			std::ofstream(outside + "/secret.txt") << "secret";
			std::filesystem::create_directory_symlink(outside, root + "/out_dir");
			std::filesystem::create_symlink(outside + "/secret.txt", root + "/out_file");
			return Path::ResolveFinalPath(root);
		}();
		CurrentConfig.HostFs = true;
		SetHleHostRootPath(root + "/game.iso");
		return root;
	}
} // namespace fuzz
