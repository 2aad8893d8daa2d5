/*
 * Turns an IRX library name and an export index into a readable function name. Each library has
 * its own compile-time array of index and name pairs, and one table ties those arrays to the
 * library names. A lookup searches that table by name, then the chosen array by index, and falls
 * back to a generic name when either search misses. Both searches rely on sorted data, so a
 * compile-time check walks the same tables and stops the build when the order is broken. Nothing
 * here is written at run time, so lookups need no setup and no locking.
 */
#include "core/EE/IrxExportNames.h"

#include <algorithm>
#include <iterator>

namespace
{
	namespace Exports
	{
		// A few libraries name their start and shutdown entries themselves, and vblank lists two
		// indexes without a name.
		constexpr IrxExportName cdvdman[] = {
			{4, "sceCdInit"}, {5, "sceCdStandby"}, {6, "sceCdRead"}, {7, "sceCdSeek"}, {8, "sceCdGetError"},
			{9, "sceCdGetToc"}, {10, "sceCdSearchFile"}, {11, "sceCdSync"}, {12, "sceCdGetDiskType"},
			{13, "sceCdDiskReady"}, {14, "sceCdTrayReq"}, {15, "sceCdStop"}, {16, "sceCdPosToInt"}, {17, "sceCdIntToPos"},
			{21, "sceCdCheckCmd"}, {22, "_sceCdRI"}, {24, "sceCdReadClock"}, {28, "sceCdStatus"}, {29, "sceCdApplySCmd"},
			{37, "sceCdCallback"}, {38, "sceCdPause"}, {39, "sceCdBreak"}, {40, "sceCdReadCDDA"}, {44, "sceCdGetReadPos"},
			{45, "sceCdCtrlADout"}, {46, "sceCdNop"}, {47, "_sceGetFsvRbuf"}, {48, "_sceCdstm0Cb"}, {49, "_sceCdstm1Cb"},
			{50, "_sceCdSC"}, {51, "_sceCdRC"}, {54, "sceCdApplyNCmd"}, {56, "sceCdStInit"}, {57, "sceCdStRead"},
			{58, "sceCdStSeek"}, {59, "sceCdStStart"}, {60, "sceCdStStat"}, {61, "sceCdStStop"}, {62, "sceCdRead0"},
			{63, "_sceCdRV"}, {64, "_sceCdRM"}, {66, "sceCdReadChain"}, {67, "sceCdStPause"}, {68, "sceCdStResume"},
			{74, "sceCdPowerOff"}, {75, "sceCdMmode"}, {77, "sceCdStSeekF"}, {78, "sceCdPOffCallback"},
			{81, "_sceCdSetTimeout"}, {83, "sceCdReadDvdDualInfo"}, {84, "sceCdLayerSearchFile"}, {112, "sceCdApplySCmd2"},
			{114, "_sceCdRE"},
		};
		// Indexes 4 to 19 without a gap, so a lookup here falls back just for 0 to 3 and from 20
		// upwards: 0 gives "start", 2 gives "shutdown" and the others an empty string.
		constexpr IrxExportName deci2api[] = {
			{4, "sceDeci2Open"}, {5, "sceDeci2Close"}, {6, "sceDeci2ExRecv"}, {7, "sceDeci2ExSend"},
			{8, "sceDeci2ReqSend"}, {9, "sceDeci2ExReqSend"}, {10, "sceDeci2ExLock"}, {11, "sceDeci2ExUnLock"},
			{12, "sceDeci2ExPanic"}, {13, "sceDeci2Poll"}, {14, "sceDeci2ExPoll"}, {15, "sceDeci2ExRecvSuspend"},
			{16, "sceDeci2ExRecvUnSuspend"}, {17, "sceDeci2ExWakeupThread"}, {18, "sceDeci2ExSignalSema"},
			{19, "sceDeci2ExSetEventFlag"},
		};
		// Most tables begin at 4, leaving 0 to 3 to DefaultExportName, which has names for 0 and
		// 2.
		constexpr IrxExportName eenetctl[] = {
			{4, "sceEENetCtlSetConfiguration"}, {5, "sceEENetCtlRegisterDialCnf"}, {6, "sceEENetCtlUnRegisterDialCnf"},
			{7, "sceEENetCtlSetDialingData"}, {8, "sceEENetCtlClearDialingData"},
		};
		constexpr IrxExportName ent_devm[] = {
			{4, "sceEENetDevAttach"}, {5, "sceEENetDevReady"}, {6, "sceEENetDevDetach"}, {7, "sceEENetSifAddCmdHandler"},
			{8, "sceEENetSifRemoveCmdHandler"}, {9, "sceEENetSifSendCmd"}, {10, "sceEENetSifBindRpc"},
			{11, "sceEENetSifCallRpc"}, {12, "sceEENetCheckWaitingDriverList"}, {13, "sceEENetCheckTerminatedDriverList"},
		};
		constexpr IrxExportName excepman[] = {
			{4, "RegisterExceptionHandler"}, {5, "RegisterPriorityExceptionHandler"},
			{6, "RegisterDefaultExceptionHandler"}, {7, "ReleaseExceptionHandler"}, {8, "ReleaseDefaultExceptionHandler"},
		};
		constexpr IrxExportName heaplib[] = {
			{4, "CreateHeap"}, {5, "DeleteHeap"}, {6, "AllocHeapMemory"}, {7, "FreeHeapMemory"}, {8, "HeapTotalFreeSize"},
		};
		// Names 0 and 2 itself, so those lookups give sce1394SetupModule and sce1394ReleaseModule
		// instead of the generic names. The numbering has many holes, such as 10, 11 and 14 to 16;
		// a hole gives an empty string, not the name of its neighbour.
		constexpr IrxExportName ilink[] = {
			{0, "sce1394SetupModule"}, {2, "sce1394ReleaseModule"}, {4, "sce1394Initialize"}, {5, "sce1394Destroy"},
			{6, "sce1394Debug"}, {7, "sce1394ConfGet"}, {8, "sce1394ConfSet"}, {9, "sce1394ChangeThreadPriority"},
			{12, "sce1394UnitAdd"}, {13, "sce1394UnitDelete"}, {17, "sce1394GenerateCrc32"}, {18, "sce1394GenerateCrc16"},
			{19, "sce1394ValidateCrc16"}, {23, "sce1394SbControl"}, {24, "sce1394SbEnable"}, {25, "sce1394SbDisable"},
			{26, "sce1394SbReset"}, {27, "sce1394SbEui64"}, {28, "sce1394SbNodeId"}, {29, "sce1394SbNodeCount"},
			{30, "sce1394SbSelfId"}, {31, "sce1394SbGenNumber"}, {32, "sce1394SbPhyPacket"}, {33, "sce1394SbCycleTime"},
			{36, "sce1394EvAlloc"}, {37, "sce1394EvFree"}, {38, "sce1394EvWait"}, {39, "sce1394EvPoll"},
			{43, "sce1394PbAlloc"}, {44, "sce1394PbFree"}, {45, "sce1394PbGet"}, {46, "sce1394PbSet"},
			{50, "sce1394TrDataInd"}, {51, "sce1394TrDataUnInd"}, {55, "sce1394TrAlloc"}, {56, "sce1394TrFree"},
			{57, "sce1394TrGet"}, {58, "sce1394TrSet"}, {59, "sce1394TrWrite"}, {60, "sce1394TrWriteV"},
			{61, "sce1394TrRead"}, {62, "sce1394TrReadV"}, {63, "sce1394TrLock"}, {67, "sce1394CrEui64"},
			{68, "sce1394CrGenNumber"}, {69, "sce1394CrMaxRec"}, {70, "sce1394CrMaxSpeed"}, {71, "sce1394CrRead"},
			{72, "sce1394CrCapability"}, {73, "sce1394CrFindNode"}, {74, "sce1394CrFindUnit"}, {75, "sce1394CrInvalidate"},
		};
		// Also overrides the generic names for 0 and 2. Index 22 has the sce1394 prefix used in
		// ilink, yet it is reached through ilsocket alone: asking ilink for 22 stops at its entry
		// 23 and gives an empty string.
		constexpr IrxExportName ilsocket[] = {
			{0, "sceILsockModuleInit"}, {2, "sceILsockModuleReset"}, {4, "sceILsockInit"}, {5, "sceILsockReset"},
			{8, "sceILsockOpen"}, {9, "sceILsockClose"}, {10, "sceILsockBind"}, {11, "sceILsockConnect"},
			{12, "sceILsockSend"}, {13, "sceILsockSendTo"}, {14, "sceILsockRecv"}, {15, "sceILsockRecvFrom"},
			{18, "sceILsockHtoNl"}, {19, "sceILsockHtoNs"}, {20, "sceILsockNtoHl"}, {21, "sceILsockNtoHs"},
			{22, "sce1394GetCycleTimeV"},
		};
		constexpr IrxExportName inet[] = {
			{4, "sceInetName2Address"}, {5, "sceInetAddress2String"}, {6, "sceInetCreate"}, {7, "sceInetOpen"},
			{8, "sceInetClose"}, {9, "sceInetRecv"}, {10, "sceInetSend"}, {11, "sceInetAbort"}, {12, "sceInetRecvFrom"},
			{13, "sceInetSendTo"}, {14, "sceInetAddress2Name"}, {15, "sceInetControl"}, {16, "sceInetPoll"},
			{17, "sceInetNtohs"}, {18, "sceInetHtons"}, {19, "sceInetNtohl"}, {20, "sceInetHtonl"}, {21, "sceInetGet4u"},
			{22, "sceInetPut4u"}, {24, "sceInetGetInterfaceList"}, {25, "sceInetInterfaceControl"},
			{27, "sceInetGetRoutingTable"}, {28, "sceInetAddRouting"}, {29, "sceInetDelRouting"},
			{30, "sceInetGetNameServers"}, {31, "sceInetAddNameServer"}, {32, "sceInetDelNameServer"},
			{36, "sceInetChangeThreadPriority"}, {38, "sceInetGetLog"}, {39, "sceInetWaitInterfaceEvent"},
			{40, "sceInetSignalInterfaceEvent"}, {41, "sceInetAbortLog"},
		};
		// This library name extends "inet". Names are compared whole, so the two tables are not
		// confused, and the shorter name must stand first in kLibraries.
		constexpr IrxExportName inetctl[] = {
			{4, "sceInetCtlSetConfiguration"}, {5, "sceInetCtlUpInterface"}, {6, "sceInetCtlDownInterface"},
			{7, "sceInetCtlSetAutoMode"}, {8, "sceInetCtlRegisterEventHandler"}, {9, "sceInetCtlUnregisterEventHandler"},
			{10, "sceInetCtlGetState"}, {11, "sceInetCtlGetConfiguration"}, {12, "sceInetCtlSetDialingData"},
			{13, "sceInetCtlClearDialingData"},
		};
		// Jumps from 9 to 17 and from 18 to 23. The index is stored beside the name rather than
		// implied by position, so a jump needs no filler entries.
		constexpr IrxExportName intrman[] = {
			{4, "RegisterIntrHandler"}, {5, "ReleaseIntrHandler"}, {6, "EnableIntr"}, {7, "DisableIntr"},
			{8, "CpuDisableIntr"}, {9, "CpuEnableIntr"}, {17, "CpuSuspendIntr"}, {18, "CpuResumeIntr"},
			{23, "QueryIntrContext"}, {24, "QueryIntrStack"}, {25, "iCatchMultiIntr"},
		};
		constexpr IrxExportName ioman[] = {
			{4, "open"}, {5, "close"}, {6, "read"}, {7, "write"}, {8, "lseek"}, {9, "ioctl"}, {10, "remove"},
			{11, "mkdir"}, {12, "rmdir"}, {13, "dopen"}, {14, "dclose"}, {15, "dread"}, {16, "getstat"}, {17, "chstat"},
			{18, "format"}, {20, "AddDrv"}, {21, "DelDrv"}, {23, "StdioInit"}, {25, "rename"}, {26, "chdir"}, {27, "sync"},
			{28, "mount"}, {29, "umount"}, {30, "lseek64"}, {31, "devctl"}, {32, "symlink"}, {33, "readlink"},
			{34, "ioctl2"},
		};
		// Overrides 2 but not 0: index 2 gives sceSdQuit, while a search for 0 stops at entry 2,
		// does not match it and falls back to "start". Index 3 is absent and gives an empty
		// string.
		constexpr IrxExportName libsd[] = {
			{2, "sceSdQuit"}, {4, "sceSdInit"}, {5, "sceSdSetParam"}, {6, "sceSdGetParam"}, {7, "sceSdSetSwitch"},
			{8, "sceSdGetSwitch"}, {9, "sceSdSetAddr"}, {10, "sceSdGetAddr"}, {11, "sceSdSetCoreAttr"},
			{12, "sceSdGetCoreAttr"}, {13, "sceSdNote2Pitch"}, {14, "sceSdPitch2Note"}, {15, "sceSdProcBatch"},
			{16, "sceSdProcBatchEx"}, {17, "sceSdVoiceTrans"}, {18, "sceSdBlockTrans"}, {19, "sceSdVoiceTransStatus"},
			{20, "sceSdBlockTransStatus"}, {21, "sceSdSetTransCallback"}, {22, "sceSdSetIRQCallback"},
			{23, "sceSdSetEffectAttr"}, {24, "sceSdGetEffectAttr"}, {25, "sceSdClearEffectWorkArea"},
			{26, "sceSdSetTransIntrHandler"}, {27, "sceSdSetSpu2IntrHandler"}, {28, "sceSdGetTransIntrHandlerArgument"},
			{29, "sceSdGetSpu2IntrHandlerArgument"}, {30, "sceSdStopTrans"}, {31, "sceSdCleanEffectWorkArea"},
			{32, "sceSdSetEffectMode"}, {33, "sceSdSetEffectModeParams"},
		};
		constexpr IrxExportName loadcore[] = {
			{4, "FlushIcache"}, {5, "FlushDcache"}, {6, "RegisterLibraryEntries"}, {7, "ReleaseLibraryEntries"},
			{10, "RegisterNonAutoLinkEntries"}, {11, "QueryLibraryEntryTable"}, {12, "QueryBootMode"},
			{13, "RegisterBootMode"}, {27, "SetRebootTimeLibraryHandlingMode"},
		};
		// Entry 4 ends in _Init and entry 5 in _ATick here and in modhsyn, modmidi, modmono,
		// modmsin, modsein, modsesq and modssyn; the prefix tells them apart.
		constexpr IrxExportName moddelay[] = {
			{4, "sceMidiDelay_Init"}, {5, "sceMidiDelay_ATick"}, {6, "sceMidiDelay_Flush"},
		};
		constexpr IrxExportName modem[] = {
			{4, "sceModemRegisterDevice"}, {5, "sceModemUnregisterDevice"},
		};
		// Runs from 4 to 28 unbroken, with Unload at the end instead of beside Load at 6. The
		// index fixes the order, so related names cannot be grouped.
		constexpr IrxExportName modhsyn[] = {
			{4, "sceHSyn_Init"}, {5, "sceHSyn_ATick"}, {6, "sceHSyn_Load"}, {7, "sceHSyn_VoiceTrans"},
			{8, "sceHSyn_SetReservVoice"}, {9, "sceHSyn_SetEffectAttr"}, {10, "sceHSyn_SetVolume"},
			{11, "sceHSyn_GetVolume"}, {12, "sceHSyn_AllNoteOff"}, {13, "sceHSyn_AllSoundOff"},
			{14, "sceHSyn_ResetAllControler"}, {15, "sceHSyn_SetVoiceStatBuffer"}, {16, "sceHSyn_SetDebugInfoBuffer"},
			{17, "sceHSyn_GetChStat"}, {18, "sceHSyn_SetOutputMode"}, {19, "sceHSyn_SESetMaxVoices"},
			{20, "sceHSyn_SEAllNoteOff"}, {21, "sceHSyn_SEAllSoundOff"}, {22, "sceHSyn_SERetrieveVoiceNumberByID"},
			{23, "sceHSyn_MSGetVoiceStateByID"}, {24, "sceHSyn_MSGetVoiceEnvelopeByID"},
			{25, "sceHSyn_SERetrieveAllSEMsgIDs"}, {26, "sceHSyn_GetReservVoice"}, {27, "sceHSyn_GetOutputMode"},
			{28, "sceHSyn_Unload"},
		};
		constexpr IrxExportName modload[] = {
			{4, "ReBootStart"}, {5, "LoadModuleAddress"}, {6, "LoadModule"}, {7, "LoadStartModule"}, {8, "StartModule"},
			{9, "LoadModuleBufferAddress"}, {10, "LoadModuleBuffer"}, {16, "GetModuleIdList"}, {17, "ReferModuleStatus"},
			{18, "GetModuleIdListByName"}, {19, "LoadModuleWithOption"}, {20, "StopModule"}, {21, "UnloadModule"},
			{22, "SearchModuleByName"}, {23, "SearchModuleByAddress"}, {26, "SelfStopModule"}, {27, "SelfUnloadModule"},
			{28, "AllocLoadMemory"}, {29, "FreeLoadMemory"}, {30, "SetModuleFlags"},
		};
		// Song and Midi functions form similar sets at uneven distances: setting the volume is 9
		// and 17, setting the location 13 and 16. One set cannot be derived from the other by
		// adding a constant.
		constexpr IrxExportName modmidi[] = {
			{4, "sceMidi_Init"}, {5, "sceMidi_ATick"}, {6, "sceMidi_Load"}, {7, "sceMidi_SelectSong"},
			{8, "sceMidi_SongPlaySwitch"}, {9, "sceMidi_SongSetVolume"}, {10, "sceMidi_SongVolumeChange"},
			{11, "sceMidi_SongSetAbsoluteTempo"}, {12, "sceMidi_SongSetRelativeTempo"}, {13, "sceMidi_SongSetLocation"},
			{14, "sceMidi_SelectMidi"}, {15, "sceMidi_MidiPlaySwitch"}, {16, "sceMidi_MidiSetLocation"},
			{17, "sceMidi_MidiSetVolume"}, {18, "sceMidi_MidiVolumeChange"}, {19, "sceMidi_MidiSetAbsoluteTempo"},
			{20, "sceMidi_MidiGetAbsoluteTempo"}, {21, "sceMidi_MidiSetRelativeTempo"},
			{22, "sceMidi_MidiGetRelativeTempo"}, {23, "sceMidi_MidiSetUSecTempo"}, {24, "sceMidi_MidiGetUSecTempo"},
			{25, "sceMidi_Unload"},
		};
		constexpr IrxExportName modmono[] = {
			{4, "sceMidiMono_Init"}, {5, "sceMidiMono_ATick"}, {6, "sceMidiMono_SetMono"},
		};
		constexpr IrxExportName modmsin[] = {
			{4, "sceMSIn_Init"}, {5, "sceMSIn_ATick"}, {6, "sceMSIn_Load"}, {7, "sceMSIn_PutMsg"},
			{8, "sceMSIn_PutExcMsg"}, {9, "sceMSIn_PutHsMsg"},
		};
		constexpr IrxExportName modsein[] = {
			{4, "sceSEIn_Init"}, {5, "sceSEIn_ATick"}, {6, "sceSEIn_Load"}, {7, "sceSEIn_PutMsg"}, {8, "sceSEIn_PutSEMsg"},
			{9, "sceSEIn_MakeNoteOn"}, {10, "sceSEIn_MakePitchOn"}, {11, "sceSEIn_MakeTimeVolume"},
			{12, "sceSEIn_MakeTimePanpot"}, {13, "sceSEIn_MakeTimePitch"}, {14, "sceSEIn_MakePitchLFO"},
			{15, "sceSEIn_MakeAmpLFO"}, {16, "sceSEIn_MakeAllNoteOff"}, {17, "sceSEIn_MakeAllNoteOffMask"},
			{18, "sceSEIn_MakeNoteOnZero"}, {19, "sceSEIn_MakePitchOnZero"},
		};
		constexpr IrxExportName modsesq[] = {
			{4, "sceSESq_Init"}, {5, "sceSESq_ATick"}, {6, "sceSESq_Load"}, {7, "sceSESq_SelectSeq"},
			{8, "sceSESq_UnselectSeq"}, {9, "sceSESq_SeqPlaySwitch"}, {10, "sceSESq_SeqGetStatus"},
			{11, "sceSESq_SeqIsInPlay"}, {12, "sceSESq_SeqIsDataEnd"}, {13, "sceSESq_SeqSetSEMsgID"},
			{14, "sceSESq_SeqTerminateVoice"},
		};
		constexpr IrxExportName modssyn[] = {
			{4, "sceSSyn_Init"}, {5, "sceSSyn_ATick"}, {6, "sceSSyn_Load"},
		};
		// Three entries spread over 4, 16 and 17. Position says nothing about the index, since the
		// second entry is 16 and not 5, which is why lookups search instead of subscripting.
		constexpr IrxExportName msifrpc[] = {
			{4, "sceSifMInitRpc"}, {16, "sceSifMTermRpc"}, {17, "sceSifMEntryLoop"},
		};
		constexpr IrxExportName netcnf[] = {
			{4, "sceNetCnfGetCount"}, {5, "sceNetCnfGetList"}, {6, "sceNetCnfLoadEntry"}, {7, "sceNetCnfAddEntry"},
			{8, "sceNetCnfDeleteEntry"}, {9, "sceNetCnfSetLatestEntry"}, {10, "sceNetCnfAllocMem"},
			{11, "sceNetCnfInitIFC"}, {12, "sceNetCnfLoadConf"}, {13, "sceNetCnfLoadDial"}, {14, "sceNetCnfMergeConf"},
			{15, "sceNetCnfName2Address"}, {16, "sceNetCnfAddress2String"}, {17, "sceNetCnfEditEntry"},
			{18, "sceNetCnfDeleteAll"}, {19, "sceNetCnfCheckCapacity"}, {20, "sceNetCnfConvA2S"}, {21, "sceNetCnfConvS2A"},
			{22, "sceNetCnfCheckSpecialProvider"}, {23, "sceNetCnfSetCallback"},
		};
		// These functions carry the sceInet prefix that inet uses too, so the prefix of a name
		// does not identify its table.
		constexpr IrxExportName netdev[] = {
			{4, "sceInetRegisterNetDevice"}, {5, "sceInetUnregisterNetDevice"}, {6, "sceInetAllocMem"},
			{7, "sceInetFreeMem"}, {8, "sceInetPktEnQ"}, {9, "sceInetPktDeQ"}, {10, "sceInetRand"}, {11, "sceInetPrintf"},
			{12, "sceInetAllocPkt"}, {13, "sceInetFreePkt"}, {14, "sceInetRegisterPPPoE"}, {15, "sceInetUnregisterPPPoE"},
		};
		constexpr IrxExportName scrtpad[] = {
			{4, "AllocScratchPad"}, {5, "FreeScratchPad"},
		};
		// The longest unbroken run here, 47 entries from 4 to 50. Many names differ in one word,
		// such as Count or Addr, so a shifted index would give a believable but wrong name, and
		// the order check cannot notice that.
		constexpr IrxExportName sdhd[] = {
			{4, "sceSdHdGetMaxProgramNumber"}, {5, "sceSdHdGetMaxSampleSetNumber"}, {6, "sceSdHdGetMaxSampleNumber"},
			{7, "sceSdHdGetMaxVAGInfoNumber"}, {8, "sceSdHdGetProgramParamAddr"}, {9, "sceSdHdGetProgramParam"},
			{10, "sceSdHdGetSplitBlockAddr"}, {11, "sceSdHdGetSplitBlock"}, {12, "sceSdHdGetSampleSetParamAddr"},
			{13, "sceSdHdGetSampleSetParam"}, {14, "sceSdHdGetSampleParamAddr"}, {15, "sceSdHdGetSampleParam"},
			{16, "sceSdHdGetVAGInfoParamAddr"}, {17, "sceSdHdGetVAGInfoParam"}, {18, "sceSdHdCheckProgramNumber"},
			{19, "sceSdHdGetSplitBlockCountByNote"}, {20, "sceSdHdGetSplitBlockAddrByNote"},
			{21, "sceSdHdGetSplitBlockByNote"}, {22, "sceSdHdGetSampleSetParamCountByNote"},
			{23, "sceSdHdGetSampleSetParamAddrByNote"}, {24, "sceSdHdGetSampleSetParamByNote"},
			{25, "sceSdHdGetSampleParamCountByNoteVelocity"}, {26, "sceSdHdGetSampleParamAddrByNoteVelocity"},
			{27, "sceSdHdGetSampleParamByNoteVelocity"}, {28, "sceSdHdGetVAGInfoParamCountByNoteVelocity"},
			{29, "sceSdHdGetVAGInfoParamAddrByNoteVelocity"}, {30, "sceSdHdGetVAGInfoParamByNoteVelocity"},
			{31, "sceSdHdGetSampleParamCountByVelocity"}, {32, "sceSdHdGetSampleParamAddrByVelocity"},
			{33, "sceSdHdGetSampleParamByVelocity"}, {34, "sceSdHdGetVAGInfoParamCountByVelocity"},
			{35, "sceSdHdGetVAGInfoParamAddrByVelocity"}, {36, "sceSdHdGetVAGInfoParamByVelocity"},
			{37, "sceSdHdGetVAGInfoParamAddrBySampleNumber"}, {38, "sceSdHdGetVAGInfoParamBySampleNumber"},
			{39, "sceSdHdGetSplitBlockNumberBySplitNumber"}, {40, "sceSdHdGetVAGSize"}, {41, "sceSdHdGetSplitBlockCount"},
			{42, "sceSdHdGetMaxSplitBlockCount"}, {43, "sceSdHdGetMaxSampleSetParamCount"},
			{44, "sceSdHdGetMaxSampleParamCount"}, {45, "sceSdHdGetMaxVAGInfoParamCount"}, {46, "sceSdHdModifyVelocity"},
			{47, "sceSdHdModifyVelocityLFO"}, {48, "sceSdHdGetValidProgramNumberCount"},
			{49, "sceSdHdGetValidProgramNumber"}, {50, "sceSdHdGetSampleNumberBySampleIndex"},
		};
		constexpr IrxExportName sdrdrv[] = {
			{4, "sceSdrChangeThreadPriority"}, {5, "sceSdrSetUserCommandFunction"},
		};
		constexpr IrxExportName sdsq[] = {
			{4, "sceSdSqGetMaxMidiNumber"}, {5, "sceSdSqGetMaxSongNumber"}, {6, "sceSdSqInitMidiData"},
			{7, "sceSdSqReadMidiData"}, {8, "sceSdSqInitSongData"}, {9, "sceSdSqReadSongData"},
			{10, "sceSdSqGetMaxCompTableIndex"}, {11, "sceSdSqGetCompTableOffset"}, {12, "sceSdSqGetCompTableDataByIndex"},
			{13, "sceSdSqGetNoteOnEventByPolyKeyPress"}, {14, "sceSdSqCopyMidiData"}, {15, "sceSdSqCopySongData"},
		};
		constexpr IrxExportName sifcmd[] = {
			{4, "sceSifInitCmd"}, {5, "sceSifExitCmd"}, {6, "sceSifGetSreg"}, {7, "sceSifSetSreg"},
			{8, "sceSifSetCmdBuffer"}, {10, "sceSifAddCmdHandler"}, {11, "sceSifRemoveCmdHandler"}, {12, "sceSifSendCmd"},
			{13, "isceSifSendCmd"}, {14, "sceSifInitRpc"}, {15, "sceSifBindRpc"}, {16, "sceSifCallRpc"},
			{17, "sceSifRegisterRpc"}, {18, "sceSifCheckStatRpc"}, {19, "sceSifSetRpcQueue"}, {20, "sceSifGetNextRequest"},
			{21, "sceSifExecRequest"}, {22, "sceSifRpcLoop"}, {23, "sceSifGetOtherData"}, {24, "sceSifRemoveRpc"},
			{25, "sceSifRemoveRpcQueue"}, {28, "sceSifSendCmdIntr"}, {29, "isceSifSendCmdIntr"},
		};
		// Begins at 5, while the other tables begin at 4 or below. A search for 4 stops at the
		// first entry, which does not match, so the answer is an empty string.
		constexpr IrxExportName sifman[] = {
			{5, "sceSifInit"}, {6, "sceSifSetDChain"}, {7, "sceSifSetDma"}, {8, "sceSifDmaStat"}, {29, "sceSifCheckInit"},
			{32, "sceSifSetDmaIntr"},
		};
		// With a single entry there is no pair to compare, so the index check has nothing to test
		// here.
		constexpr IrxExportName spucodec[] = {
			{4, "sceSpuCodecEncode"},
		};
		// Index 4 is printf here, open in ioman and setjmp in sysclib: an index means nothing
		// without its library.
		constexpr IrxExportName stdio[] = {
			{4, "printf"}, {5, "getchar"}, {6, "putchar"}, {7, "puts"}, {8, "gets"}, {9, "fdprintf"}, {10, "fdgetc"},
			{11, "fdputc"}, {12, "fdputs"}, {13, "fdgets"}, {14, "vfdprintf"},
		};
		constexpr IrxExportName sysclib[] = {
			{4, "setjmp"}, {5, "longjmp"}, {6, "toupper"}, {7, "tolower"}, {8, "look_ctype_table"}, {9, "get_ctype_table"},
			{10, "memchr"}, {11, "memcmp"}, {12, "memcpy"}, {13, "memmove"}, {14, "memset"}, {15, "bcmp"}, {16, "bcopy"},
			{17, "bzero"}, {18, "prnt"}, {19, "sprintf"}, {20, "strcat"}, {21, "strchr"}, {22, "strcmp"}, {23, "strcpy"},
			{24, "strcspn"}, {25, "index"}, {26, "rindex"}, {27, "strlen"}, {28, "strncat"}, {29, "strncmp"},
			{30, "strncpy"}, {31, "strpbrk"}, {32, "strrchr"}, {33, "strspn"}, {34, "strstr"}, {35, "strtok"},
			{36, "strtol"}, {37, "atob"}, {38, "strtoul"}, {40, "wmemcopy"}, {41, "wmemset"}, {42, "vsprintf"},
			{43, "strtok_r"},
		};
		constexpr IrxExportName sysmem[] = {
			{4, "AllocSysMemory"}, {5, "FreeSysMemory"}, {6, "QueryMemSize"}, {7, "QueryMaxFreeMemSize"},
			{8, "QueryTotalFreeMemSize"}, {9, "QueryBlockTopAddress"}, {10, "QueryBlockSize"}, {14, "Kprintf"},
		};
		// Indexes 4 to 47 unbroken. Many functions have a twin whose name starts with i at the
		// next index, as TerminateThread at 10 and iTerminateThread at 11. The twins are separate
		// exports, so both need their own row.
		constexpr IrxExportName thbase[] = {
			{4, "CreateThread"}, {5, "DeleteThread"}, {6, "StartThread"}, {7, "StartThreadArgs"}, {8, "ExitThread"},
			{9, "ExitDeleteThread"}, {10, "TerminateThread"}, {11, "iTerminateThread"}, {12, "DisableDispatchThread"},
			{13, "EnableDispatchThread"}, {14, "ChangeThreadPriority"}, {15, "iChangeThreadPriority"},
			{16, "RotateThreadReadyQueue"}, {17, "iRotateThreadReadyQueue"}, {18, "ReleaseWaitThread"},
			{19, "iReleaseWaitThread"}, {20, "GetThreadId"}, {21, "CheckThreadStack"}, {22, "ReferThreadStatus"},
			{23, "iReferThreadStatus"}, {24, "SleepThread"}, {25, "WakeupThread"}, {26, "iWakeupThread"},
			{27, "CancelWakeupThread"}, {28, "iCancelWakeupThread"}, {29, "SuspendThread"}, {30, "iSuspendThread"},
			{31, "ResumeThread"}, {32, "iResumeThread"}, {33, "DelayThread"}, {34, "GetSystemTime"}, {35, "SetAlarm"},
			{36, "iSetAlarm"}, {37, "CancelAlarm"}, {38, "iCancelAlarm"}, {39, "USec2SysClock"}, {40, "SysClock2USec"},
			{41, "GetSystemStatusFlag"}, {42, "GetThreadCurrentPriority"}, {43, "GetSystemTimeLow"},
			{44, "ReferSystemStatus"}, {45, "ReferThreadRunStatus"}, {46, "GetThreadStackFreeSize"},
			{47, "GetThreadmanIdList"},
		};
		// The status pair is at 13 and 14 with 12 absent, whereas thfpool, thmsgbx, thsemap and
		// thvpool have it at 11 and 12 with 10 absent.
		constexpr IrxExportName thevent[] = {
			{4, "CreateEventFlag"}, {5, "DeleteEventFlag"}, {6, "SetEventFlag"}, {7, "iSetEventFlag"},
			{8, "ClearEventFlag"}, {9, "iClearEventFlag"}, {10, "WaitEventFlag"}, {11, "PollEventFlag"},
			{13, "ReferEventFlagStatus"}, {14, "iReferEventFlagStatus"},
		};
		constexpr IrxExportName thfpool[] = {
			{4, "CreateFpl"}, {5, "DeleteFpl"}, {6, "AllocateFpl"}, {7, "pAllocateFpl"}, {8, "ipAllocateFpl"},
			{9, "FreeFpl"}, {11, "ReferFplStatus"}, {12, "iReferFplStatus"},
		};
		constexpr IrxExportName thmsgbx[] = {
			{4, "CreateMbx"}, {5, "DeleteMbx"}, {6, "SendMbx"}, {7, "iSendMbx"}, {8, "ReceiveMbx"}, {9, "PollMbx"},
			{11, "ReferMbxStatus"}, {12, "iReferMbxStatus"},
		};
		// Same indexes as thmsgbx: SignalSema stands where SendMbx does, at 6, and WaitSema where
		// ReceiveMbx does, at 8.
		constexpr IrxExportName thsemap[] = {
			{4, "CreateSema"}, {5, "DeleteSema"}, {6, "SignalSema"}, {7, "iSignalSema"}, {8, "WaitSema"}, {9, "PollSema"},
			{11, "ReferSemaStatus"}, {12, "iReferSemaStatus"},
		};
		constexpr IrxExportName thvpool[] = {
			{4, "CreateVpl"}, {5, "DeleteVpl"}, {6, "AllocateVpl"}, {7, "pAllocateVpl"}, {8, "ipAllocateVpl"},
			{9, "FreeVpl"}, {11, "ReferVplStatus"}, {12, "iReferVplStatus"},
		};
		constexpr IrxExportName timrman[] = {
			{4, "AllocHardTimer"}, {5, "ReferHardTimer"}, {6, "FreeHardTimer"}, {7, "SetTimerMode"}, {8, "GetTimerStatus"},
			{9, "SetTimerCounter"}, {10, "GetTimerCounter"}, {11, "SetTimerCompare"}, {12, "GetTimerCompare"},
			{16, "GetHardTimerIntrCode"}, {20, "SetTimerHandler"}, {21, "SetOverflowHandler"}, {22, "SetupHardTimer"},
			{23, "StartHardTimer"}, {24, "StopHardTimer"},
		};
		constexpr IrxExportName usbd[] = {
			{4, "sceUsbdRegisterLdd"}, {5, "sceUsbdUnregisterLdd"}, {6, "sceUsbdScanStaticDescriptor"},
			{7, "sceUsbdSetPrivateData"}, {8, "sceUsbdGetPrivateData"}, {9, "sceUsbdOpenPipe"}, {10, "sceUsbdClosePipe"},
			{11, "sceUsbdTransferPipe"}, {12, "sceUsbdOpenPipeAligned"}, {13, "sceUsbdGetDeviceLocation"},
			{16, "sceUsbdChangeThreadPriority"}, {17, "sceUsbdGetReportDescriptor"},
			{18, "sceUsbdMultiIsochronousTransfer"},
		};
		constexpr IrxExportName usbmload[] = {
			{4, "sceUsbmlDisable"}, {5, "sceUsbmlEnable"}, {6, "sceUsbmlActivateCategory"},
			{7, "sceUsbmlInactivateCategory"}, {8, "sceUsbmlRegisterLoadFunc"}, {9, "sceUsbmlUnregisterLoadFunc"},
			{10, "sceUsbmlLoadConffile"}, {11, "sceUsbmlRegisterDevice"}, {12, "sceUsbmlChangeThreadPriority"},
		};
		// Indexes 0 to 3 are listed although the fallback would give the same text for them. The
		// rows make a difference to code that walks IrxExportLibraries, which sees the rows but
		// not the fallback.
		constexpr IrxExportName vblank[] = {
			{0, "start"}, {1, ""}, {2, "shutdown"}, {3, ""}, {4, "WaitVblankStart"}, {5, "WaitVblankEnd"},
			{6, "WaitVblank"}, {7, "WaitNonVblank"}, {8, "RegisterVblankHandler"}, {9, "ReleaseVblankHandler"},
		};
	} // namespace Exports

	// Sorted by the characters of the name, not by subject: "ent_devm" precedes "excepman" because
	// n comes before x, and "inet" precedes "inetctl" because a prefix comes first. A new library
	// needs an array above and a row here in its sorted place; an array without a row would not be
	// found. Sizes are taken from the arrays, so there is no count to update.
	constexpr IrxExportLibrary kLibraries[] = {
		{"cdvdman", Exports::cdvdman},
		{"deci2api", Exports::deci2api},
		{"eenetctl", Exports::eenetctl},
		{"ent_devm", Exports::ent_devm},
		{"excepman", Exports::excepman},
		{"heaplib", Exports::heaplib},
		{"ilink", Exports::ilink},
		{"ilsocket", Exports::ilsocket},
		{"inet", Exports::inet},
		{"inetctl", Exports::inetctl},
		{"intrman", Exports::intrman},
		{"ioman", Exports::ioman},
		{"libsd", Exports::libsd},
		{"loadcore", Exports::loadcore},
		{"moddelay", Exports::moddelay},
		{"modem", Exports::modem},
		{"modhsyn", Exports::modhsyn},
		{"modload", Exports::modload},
		{"modmidi", Exports::modmidi},
		{"modmono", Exports::modmono},
		{"modmsin", Exports::modmsin},
		{"modsein", Exports::modsein},
		{"modsesq", Exports::modsesq},
		{"modssyn", Exports::modssyn},
		{"msifrpc", Exports::msifrpc},
		{"netcnf", Exports::netcnf},
		{"netdev", Exports::netdev},
		{"scrtpad", Exports::scrtpad},
		{"sdhd", Exports::sdhd},
		{"sdrdrv", Exports::sdrdrv},
		{"sdsq", Exports::sdsq},
		{"sifcmd", Exports::sifcmd},
		{"sifman", Exports::sifman},
		{"spucodec", Exports::spucodec},
		{"stdio", Exports::stdio},
		{"sysclib", Exports::sysclib},
		{"sysmem", Exports::sysmem},
		{"thbase", Exports::thbase},
		{"thevent", Exports::thevent},
		{"thfpool", Exports::thfpool},
		{"thmsgbx", Exports::thmsgbx},
		{"thsemap", Exports::thsemap},
		{"thvpool", Exports::thvpool},
		{"timrman", Exports::timrman},
		{"usbd", Exports::usbd},
		{"usbmload", Exports::usbmload},
		{"vblank", Exports::vblank},
	};

	// Both lookups are binary searches, so the order is part of the table's contract.
	constexpr bool IsSorted()
	{
		// Starts at 0 so that the exports of the first library are checked as well, although it
		// has no earlier name to compare with.
		for (std::size_t i = 0; i < std::size(kLibraries); i++)
		{
			// Demands strictly rising names, so equal neighbours fail too: lower_bound would stop
			// at the first of two equal names and the second could not be reached. The i > 0 test
			// must come first, since the first row has no predecessor to read.
			if (i > 0 && !(kLibraries[i - 1].Name < kLibraries[i].Name))
				return false;
			const std::span<const IrxExportName> exports = kLibraries[i].Exports;
			// Starting at 1 pairs an entry with the one before it, and an empty array passes at
			// once. From 0, j - 1 would wrap around to a huge unsigned index.
			for (std::size_t j = 1; j < exports.size(); j++)
			{
				// Rejects a repeated index as well as a falling one, while holes are allowed: 5
				// then 5 fails, 6 then 9 passes.
				if (exports[j - 1].Index >= exports[j].Index)
					return false;
			}
		}
		return true;
	}
	// Evaluated by the compiler, so a misplaced row is a build error and costs nothing at run
	// time. It proves order and uniqueness, not that a name belongs to its index.
	static_assert(IsSorted(), "libraries by name, exports by index");

	// Generic names for indexes without a row, and for libraries absent from kLibraries. An index
	// without a generic name gives an empty string, not null, so the result can be used as text
	// without a null check.
	const char* DefaultExportName(std::uint16_t index)
	{
		switch (index)
		{
			case 0:
				return "start";
			case 2:
				return "shutdown";
			default:
				return "";
		}
	}
} // namespace

// Finds the library by name, then the index among its exports; a miss at either stage drops to the
// generic name. ("ioman", 4) gives "open", ("ioman", 19) misses the index and gives an empty
// string, and an unknown library with index 0 gives "start". An empty result therefore does not
// tell an unknown library from an unlisted index. The text is constant data that lives as long as
// the program, so callers may keep the pointer and must not free it.
const char* GetIrxExportName(std::string_view library, std::uint16_t index)
{
	// lower_bound gives the first row whose name is not below the one asked for: the match, or the
	// place it would occupy. Names must agree in characters and length, so a different case, or
	// padding left at the end of a fixed-size name field, makes another name.
	const auto lib = std::lower_bound(std::begin(kLibraries), std::end(kLibraries), library,
		[](const IrxExportLibrary& entry, std::string_view name) { return entry.Name < name; });
	// The end must be tested first: a name sorting after "vblank" yields the end iterator, which
	// may not be dereferenced. The equality test then refuses a near miss, such as "iomanx", which
	// stops at "libsd".
	if (lib != std::end(kLibraries) && lib->Name == library)
	{
		const auto entry = std::lower_bound(lib->Exports.begin(), lib->Exports.end(), index,
			[](const IrxExportName& e, std::uint16_t i) { return e.Index < i; });
		// The same two guards for the index. In cdvdman, 115 runs to the end, and 113 stops at
		// 114; without the equality test it would be reported as _sceCdRE.
		if (entry != lib->Exports.end() && entry->Index == index)
			return entry->Name;
	}
	// Comes last so that a library's own row for 0 or 2 wins: ("ilink", 0) has already returned
	// sce1394SetupModule by this point.
	return DefaultExportName(index);
}

// Exposes the whole table for walking, sorted by name. The span refers to constant static data, so
// it stays valid for the whole run. It shows listed exports alone: a caller that wants "start" or
// "shutdown" for a library without those rows must go through GetIrxExportName.
std::span<const IrxExportLibrary> IrxExportLibraries()
{
	return kLibraries;
}
