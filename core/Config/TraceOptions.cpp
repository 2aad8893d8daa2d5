/*
 * Syncs the trace switches with a SettingsWrapper and pushes them to the live trace sources. These
 * are two separate steps: SyncWithSettings changes only this object, and the sources follow once
 * ApplyToTraceSources runs. A new switch therefore needs a line in both methods.
 */
#include "core/Config/OlvixConfig.h"

#include "common/SettingsWrapper.h"
#include "core/VMManager/TraceLog.h"

void OlvixConfig::TraceOptions::SyncWithSettings(SettingsWrapper& wrap)
{
	constexpr const char* Section = "EmuCore/TraceLog";
	wrap.SyncBool(Section, "Enabled", Enabled, Enabled);

// Builds the key from group and member, so TRACE_FLAG(EE, bios) uses "EE.bios". The prefix keeps
// apart members that exist in both groups, such as bios, memory and cop2. Renaming a group or
// member changes its stored key.
#define TRACE_FLAG(group, name) group.name = wrap.SyncBitFlag(Section, #group "." #name, group.name, group.name)
	TRACE_FLAG(EE, bios);
	TRACE_FLAG(EE, memory);
	TRACE_FLAG(EE, giftag);
	TRACE_FLAG(EE, vifcode);
	TRACE_FLAG(EE, mskpath3);
	TRACE_FLAG(EE, r5900);
	TRACE_FLAG(EE, cop0);
	TRACE_FLAG(EE, cop1);
	TRACE_FLAG(EE, cop2);
	TRACE_FLAG(EE, cache);
	TRACE_FLAG(EE, knownhw);
	TRACE_FLAG(EE, unknownhw);
	TRACE_FLAG(EE, dmahw);
	TRACE_FLAG(EE, ipu);
	TRACE_FLAG(EE, dmac);
	TRACE_FLAG(EE, counters);
	TRACE_FLAG(EE, spr);
	TRACE_FLAG(EE, vif);
	TRACE_FLAG(EE, gif);

	TRACE_FLAG(IOP, bios);
	TRACE_FLAG(IOP, memcards);
	TRACE_FLAG(IOP, pad);
	TRACE_FLAG(IOP, r3000a);
	TRACE_FLAG(IOP, cop2);
	TRACE_FLAG(IOP, memory);
	TRACE_FLAG(IOP, knownhw);
	TRACE_FLAG(IOP, unknownhw);
	TRACE_FLAG(IOP, dmahw);
	TRACE_FLAG(IOP, dmac);
	TRACE_FLAG(IOP, counters);
	TRACE_FLAG(IOP, cdvd);
	TRACE_FLAG(IOP, mdec);

	TRACE_FLAG(MISC, sif);
#undef TRACE_FLAG
}

// Although const, this writes global state: the TraceLogging sources and CurrentConfig. Each
// source gets its own switch as it stands, without combining it with the master Enabled flag.
void OlvixConfig::TraceOptions::ApplyToTraceSources() const
{
	TraceLogging.SIF.Enabled = MISC.sif;

	TraceLogging.EE.Bios.Enabled = EE.bios;
	TraceLogging.EE.Memory.Enabled = EE.memory;
	TraceLogging.EE.GIFtag.Enabled = EE.giftag;
	TraceLogging.EE.VIFcode.Enabled = EE.vifcode;
	TraceLogging.EE.MSKPATH3.Enabled = EE.mskpath3;
	TraceLogging.EE.R5900.Enabled = EE.r5900;
	TraceLogging.EE.COP0.Enabled = EE.cop0;
	TraceLogging.EE.COP1.Enabled = EE.cop1;
	TraceLogging.EE.COP2.Enabled = EE.cop2;
	// "EE.cache" is kept in the configuration, but the Cache channel has no producer to switch.
	TraceLogging.EE.KnownHw.Enabled = EE.knownhw;
	TraceLogging.EE.UnknownHw.Enabled = EE.unknownhw;
	TraceLogging.EE.DMAhw.Enabled = EE.dmahw;
	TraceLogging.EE.IPU.Enabled = EE.ipu;
	TraceLogging.EE.DMAC.Enabled = EE.dmac;
	TraceLogging.EE.Counters.Enabled = EE.counters;
	TraceLogging.EE.SPR.Enabled = EE.spr;
	TraceLogging.EE.VIF.Enabled = EE.vif;
	TraceLogging.EE.GIF.Enabled = EE.gif;

	TraceLogging.IOP.Bios.Enabled = IOP.bios;
	TraceLogging.IOP.Memcards.Enabled = IOP.memcards;
	TraceLogging.IOP.PAD.Enabled = IOP.pad;
	TraceLogging.IOP.R3000A.Enabled = IOP.r3000a;
	TraceLogging.IOP.COP2.Enabled = IOP.cop2;
	TraceLogging.IOP.Memory.Enabled = IOP.memory;
	TraceLogging.IOP.KnownHw.Enabled = IOP.knownhw;
	TraceLogging.IOP.UnknownHw.Enabled = IOP.unknownhw;
	TraceLogging.IOP.DMAhw.Enabled = IOP.dmahw;
	TraceLogging.IOP.DMAC.Enabled = IOP.dmac;
	TraceLogging.IOP.Counters.Enabled = IOP.counters;
	TraceLogging.IOP.CDVD.Enabled = IOP.cdvd;
	TraceLogging.IOP.MDEC.Enabled = IOP.mdec;

	// The master flag is passed on separately, through CurrentConfig. When this object is
	// CurrentConfig.Trace itself, the assignment changes nothing; for another instance it carries
	// the flag over, but not the individual switches.
	CurrentConfig.Trace.Enabled = Enabled;
}
