// Which opcode records have a recompile handler. Every other record compiles as a call of its
// interpreter routine that ends the block.

#include "core/x86/ix86-32/iR5900.h"

#include "core/EE/R5900OpcodeTables.h"
#include "core/x86/ix86-32/iR5900Cop2.h"
#include "core/x86/ix86-32/iR5900Handlers.h"

#include <cstring>
#include <unordered_map>

namespace
{
	// Pairs instruction names with the functions that compile them and answers lookups by opcode
	// record. The first lookup matches the names against the records and keeps the result in a
	// map, which later lookups only search.
	struct NamedHandler
	{
		const char* name;
		RecHandler handler;
	};

// ADD becomes {"ADD", &recompile_ADD}, so a listed name without such a function does not build.
#define REC_NAMED_HANDLER(name) {#name, &recompile_##name},
	constexpr NamedHandler HANDLERS[] = {
		REC_INTEGER_HANDLERS(REC_NAMED_HANDLER)
		REC_BRANCH_HANDLERS(REC_NAMED_HANDLER)
		REC_LOAD_STORE_HANDLERS(REC_NAMED_HANDLER)
		REC_HILO_HANDLERS(REC_NAMED_HANDLER)
		REC_COP0_HANDLERS(REC_NAMED_HANDLER)
#define REC_NAMED_MMI_HANDLER(name) {#name, &R5900Rec_##name},
		REC_MMI_HANDLERS(REC_NAMED_MMI_HANDLER)
#undef REC_NAMED_MMI_HANDLER
#define REC_NAMED_FPU_HANDLER(name) {#name, &rec##name},
		REC_FPU_HANDLERS(REC_NAMED_FPU_HANDLER)
#undef REC_NAMED_FPU_HANDLER
		{"COP2", &recCop2_Dispatch},
		{"LQC2", &recCop2_LQC2},
		{"SQC2", &recCop2_SQC2},
	};
#undef REC_NAMED_HANDLER

	std::unordered_map<const R5900Opcode*, RecHandler> BuildTable()
	{
		std::unordered_map<const R5900Opcode*, RecHandler> table;
		for (const R5900Opcode& op : R5900OpcodeRecords())
		{
			if (!op.interpret)
				continue;
			for (const NamedHandler& h : HANDLERS)
			{
				// Records that share a name each get the handler; if two entries match one record,
				// emplace keeps the first.
				if (std::strncmp(op.name, h.name, sizeof(op.name)) == 0)
					table.emplace(&op, h.handler);
			}
		}
		return table;
	}
} // namespace

// The key is the record's address: op must be the element of R5900OpcodeRecords() itself, since a
// copy yields nullptr.
RecHandler recHandlerFor(const R5900Opcode& op)
{
	static const std::unordered_map<const R5900Opcode*, RecHandler> table = BuildTable();
	const auto found = table.find(&op);
	return found == table.end() ? nullptr : found->second;
}
