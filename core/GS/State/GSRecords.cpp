/*
 * Maps a single flush reason bit to a fixed text through one stateless switch.
 */
#include "core/GS/State/GSRecords.h"

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* GSFlushReasonName(uint32_t reason)
{
	// Compares the whole value, not separate bits: 0x2 | 0x4 is 0x6, which matches no case.
	switch (reason)
	{
		case GSFlushReset: return "RESET";
		case GSFlushContextChange: return "CONTEXT CHANGE";
		case GSFlushClutChange: return "CLUT CHANGE (RELOAD REQ)";
		case GSFlushTransfer: return "GS TRANSFER";
		case GSFlushUploadToTextureOrClut: return "GS UPLOAD OVERWRITES CURRENT TEXTURE OR CLUT";
		case GSFlushUploadToFrame: return "GS UPLOAD OVERWRITES CURRENT FRAME BUFFER";
		case GSFlushUploadToDepth: return "GS UPLOAD OVERWRITES CURRENT ZBUFFER";
		case GSFlushLocalToLocalToTextureOrClut: return "GS LOCAL TO LOCAL OVERWRITES CURRENT TEXTURE OR CLUT";
		case GSFlushDownloadFifo: return "DOWNLOAD FIFO";
		case GSFlushSaveState: return "SAVESTATE";
		case GSFlushLoadSaveState: return "LOAD SAVESTATE";
		case GSFlushAutoFlush: return "AUTOFLUSH OVERLAP DETECTED";
		case GSFlushVSync: return "VSYNC";
		case GSFlushReopen: return "GS REOPEN";
		case GSFlushVertexCount: return "VERTEX COUNT";
		// GSFlushNone (0x1) has no case of its own, so it ends here too.
		default: return "UNKNOWN";
	}
}
