/*
 * Opens the capture library at run time and hands out a table of its entry points. Load checks the
 * required names first, then fills a local table and publishes table and module together, so a
 * failed attempt leaves the shared state as it was. One lock covers Load and the two test
 * functions; Api reads the table without it, so a caller needs a successful Load first.
 */
#include "core/DEV9/net/raw/CaptureLibrary.h"

#include "common/LoadableModule.h"
#include "common/Logging.h"

#include <memory>
#include <mutex>

namespace
{
	// Every name the library must offer, in the order they are looked up.
	constexpr const char* RequiredNames[] = {"pcap_open_live", "pcap_open_dead", "pcap_open_offline", "pcap_close", "pcap_loop",
		"pcap_dispatch", "pcap_next", "pcap_next_ex", "pcap_breakloop", "pcap_stats", "pcap_setfilter", "pcap_setdirection",
		"pcap_getnonblock", "pcap_setnonblock", "pcap_sendpacket", "pcap_strerror", "pcap_geterr", "pcap_perror", "pcap_compile",
		"pcap_compile_nopcap", "pcap_freecode", "pcap_offline_filter", "pcap_datalink", "pcap_list_datalinks",
		"pcap_set_datalink", "pcap_free_datalinks", "pcap_datalink_name_to_val", "pcap_datalink_val_to_name",
		"pcap_datalink_val_to_description", "pcap_snapshot", "pcap_is_swapped", "pcap_major_version", "pcap_minor_version",
		"pcap_file", "pcap_fileno", "pcap_dump_open", "pcap_dump_file", "pcap_dump_ftell", "pcap_dump_flush", "pcap_dump_close",
		"pcap_dump", "pcap_findalldevs", "pcap_freealldevs", "pcap_lib_version"};

	std::mutex s_lock;
	std::unique_ptr<LoadableModule> s_module;
	CaptureLibrary::Functions s_functions;
	std::string s_fileName = CaptureLibrary::DefaultFileName;

	// The cast follows the slot's type and nothing checks it against the name, so the two must be
	// paired by hand.
	template <typename T>
	void Bind(const LoadableModule& module, const char* name, T* slot)
	{
		*slot = reinterpret_cast<T>(module.LookupSymbol(name));
	}
} // namespace

namespace CaptureLibrary
{
	bool Load()
	{
		std::lock_guard lock(s_lock);
		if (s_module)
			return true;

		auto module = std::make_unique<LoadableModule>();
		if (!module->LoadFromFile(s_fileName))
			return false;
		for (const char* name : RequiredNames)
		{
			// Names that are never bound count too: a library without pcap_loop is refused, for
			// example.
			if (!module->LookupSymbol(name))
			{
				module.reset();
				Logging::InfoErrorPrintf("DEV9: %s not found", name);
				return false;
			}
		}

		// The names below also stand in RequiredNames, so a missing one has already ended the
		// load. A newly bound name has to be added there as well.
		Functions functions;
		Bind(*module, "pcap_open_live", &functions.open_live);
		Bind(*module, "pcap_close", &functions.close);
		Bind(*module, "pcap_next_ex", &functions.next_ex);
		Bind(*module, "pcap_setfilter", &functions.setfilter);
		Bind(*module, "pcap_setnonblock", &functions.setnonblock);
		Bind(*module, "pcap_sendpacket", &functions.sendpacket);
		Bind(*module, "pcap_geterr", &functions.geterr);
		Bind(*module, "pcap_compile", &functions.compile);
		Bind(*module, "pcap_freecode", &functions.freecode);
		Bind(*module, "pcap_datalink", &functions.datalink);
		Bind(*module, "pcap_datalink_val_to_name", &functions.datalink_val_to_name);
		Bind(*module, "pcap_findalldevs", &functions.findalldevs);
		Bind(*module, "pcap_freealldevs", &functions.freealldevs);
		s_functions = functions;
		module->KeepLoadedUntilExit();
		s_module = std::move(module);
		return true;
	}

	const Functions& Api()
	{
		return s_functions;
	}

	void SetFileNameForTesting(const std::string& fileName)
	{
		std::lock_guard lock(s_lock);
		// An already loaded module stays in use, since Load returns before it looks at this name.
		s_fileName = fileName.empty() ? std::string(DefaultFileName) : fileName;
	}

	void UnloadForTesting()
	{
		std::lock_guard lock(s_lock);
		// Captures have to be closed before this, because closing one goes through the table that
		// is cleared here.
		s_module.reset();
		s_functions = {};
	}
} // namespace CaptureLibrary
