#include "core/IOP/Gte.h"

#include "core/IOP/IopMemory.h"
#include "core/IOP/IopNeighbourCalls.h"
#include "core/IOP/R3000A.h"

namespace
{
	std::uint32_t Rt()
	{
		return (iopRegs.code >> 16) & 31;
	}

	std::uint32_t Rd()
	{
		return (iopRegs.code >> 11) & 31;
	}

	std::uint32_t EffectiveAddress()
	{
		const std::uint32_t rs = (iopRegs.code >> 21) & 31;
		return iopRegs.gpr[rs] + static_cast<std::uint32_t>(static_cast<std::int16_t>(iopRegs.code & 0xffff));
	}

	void SetGpr(std::uint32_t r, std::uint32_t value)
	{
		if (r != 0)
			iopRegs.gpr[r] = value;
	}

	void RecordCommand(const char* name)
	{
		RecordIopNeighbourCall(name, iopRegs.code);
	}
} // namespace

void IopGte_MFC2()
{
	SetGpr(Rt(), iopRegs.gteData[Rd()]);
}

void IopGte_CFC2()
{
	SetGpr(Rt(), iopRegs.gteControl[Rd()]);
}

void IopGte_MTC2()
{
	iopRegs.gteData[Rd()] = iopRegs.gpr[Rt()];
}

void IopGte_CTC2()
{
	iopRegs.gteControl[Rd()] = iopRegs.gpr[Rt()];
}

void IopGte_LWC2()
{
	iopRegs.gteData[Rt()] = IopMemory::Read32(EffectiveAddress());
}

void IopGte_SWC2()
{
	IopMemory::Write32(EffectiveAddress(), iopRegs.gteData[Rt()]);
}

void IopGte_RTPS()
{
	RecordCommand("IopGte_RTPS");
}

void IopGte_NCLIP()
{
	RecordCommand("IopGte_NCLIP");
}

void IopGte_OP()
{
	RecordCommand("IopGte_OP");
}

void IopGte_DPCS()
{
	RecordCommand("IopGte_DPCS");
}

void IopGte_INTPL()
{
	RecordCommand("IopGte_INTPL");
}

void IopGte_MVMVA()
{
	RecordCommand("IopGte_MVMVA");
}

void IopGte_NCDS()
{
	RecordCommand("IopGte_NCDS");
}

void IopGte_CDP()
{
	RecordCommand("IopGte_CDP");
}

void IopGte_NCDT()
{
	RecordCommand("IopGte_NCDT");
}

void IopGte_NCCS()
{
	RecordCommand("IopGte_NCCS");
}

void IopGte_CC()
{
	RecordCommand("IopGte_CC");
}

void IopGte_NCS()
{
	RecordCommand("IopGte_NCS");
}

void IopGte_NCT()
{
	RecordCommand("IopGte_NCT");
}

void IopGte_SQR()
{
	RecordCommand("IopGte_SQR");
}

void IopGte_DCPL()
{
	RecordCommand("IopGte_DCPL");
}

void IopGte_DPCT()
{
	RecordCommand("IopGte_DPCT");
}

void IopGte_AVSZ3()
{
	RecordCommand("IopGte_AVSZ3");
}

void IopGte_AVSZ4()
{
	RecordCommand("IopGte_AVSZ4");
}

void IopGte_RTPT()
{
	RecordCommand("IopGte_RTPT");
}

void IopGte_GPF()
{
	RecordCommand("IopGte_GPF");
}

void IopGte_GPL()
{
	RecordCommand("IopGte_GPL");
}

void IopGte_NCCT()
{
	RecordCommand("IopGte_NCCT");
}
