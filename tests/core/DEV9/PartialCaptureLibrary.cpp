// A stand-in for the capture library that offers only its first entry point, for the loader's
// missing-name path. Never called.
extern "C" int pcap_open_live()
{
	return 0;
}
