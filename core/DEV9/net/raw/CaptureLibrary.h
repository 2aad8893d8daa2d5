#pragma once

#include <pcap/pcap.h>

#include <string>

// The packet-capture library, bound at run time so that the program starts and runs where it is
// not installed. Load resolves every entry point the library is expected to offer; the library
// then stays loaded for the life of the process. A failed load is tried again by the next call.
namespace CaptureLibrary
{
	// The library's soname.
	inline constexpr const char* DefaultFileName = "libpcap.so.0.8";

	// The entry points the back end calls.
	struct Functions
	{
		decltype(&pcap_open_live) open_live = nullptr;
		decltype(&pcap_close) close = nullptr;
		decltype(&pcap_next_ex) next_ex = nullptr;
		decltype(&pcap_setfilter) setfilter = nullptr;
		decltype(&pcap_setnonblock) setnonblock = nullptr;
		decltype(&pcap_sendpacket) sendpacket = nullptr;
		decltype(&pcap_geterr) geterr = nullptr;
		decltype(&pcap_compile) compile = nullptr;
		decltype(&pcap_freecode) freecode = nullptr;
		decltype(&pcap_datalink) datalink = nullptr;
		decltype(&pcap_datalink_val_to_name) datalink_val_to_name = nullptr;
		decltype(&pcap_findalldevs) findalldevs = nullptr;
		decltype(&pcap_freealldevs) freealldevs = nullptr;
	};

	// True when the library is loaded with all its entry points. A missing library fails
	// silently; a missing name logs "DEV9: <name> not found".
	bool Load();
	// Valid after Load succeeded.
	const Functions& Api();

	// Tests: the file Load opens while nothing is loaded yet ("" puts back DefaultFileName), and
	// forgetting a loaded library so that the next Load opens the file again.
	void SetFileNameForTesting(const std::string& fileName);
	void UnloadForTesting();
} // namespace CaptureLibrary
