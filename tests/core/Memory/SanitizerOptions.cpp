// The page-fault hook of the host memory reservation must see faults first, and the fault tests
// expect a fault it passes on to end the process with SIGSEGV. The sanitizer's own handler would
// take such a fault for its report and an abort, so it stays out of this program.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
	return "allow_user_segv_handler=1:handle_segv=0";
}
#endif
