/* A library under swresample's file name that exports only one of the entry points the capture
   looks up, so that a binding finds every file but not every function. */
void* swr_alloc(void)
{
	return 0;
}
