// Dropping compiled EE blocks whose guest code changed: write protection of code pages, the
// self-checks of blocks on pages that mix code and data ("manual" blocks), and the clear that
// removes every block of a guest range.

#include "core/x86/ix86-32/iR5900.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VMManager/TraceLog.h"
#include "core/x86/RecRegisterHomes.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace x86Emitter;

namespace
{
	constexpr std::uint32_t PAGE_SHIFT = 12;
	constexpr std::uint32_t PAGE_BYTES = 1u << PAGE_SHIFT;
	constexpr std::uint32_t WORDS_PER_PAGE = PAGE_BYTES / 4;
	constexpr std::uint32_t RAM_PAGES = EE_RAM_SIZE_EXTENDED >> PAGE_SHIFT;
	// After this many resets a page's manual blocks stop counting: the page mixes code with
	// data that is written all the time, and protecting it again would only recompile it again.
	constexpr std::uint8_t MAX_COUNTED_RESETS = 3;
	// The kernel keeps its thread contexts on these pages (physical and kseg0 page numbers):
	// always written, never worth protecting.
	constexpr std::uint32_t THREAD_CONTEXT_PAGE = 0x81;
	constexpr std::uint32_t THREAD_CONTEXT_VIRTUAL_PAGE = 0x80001;
	// The highest address bits that the high water mark ignores (the segment bits but bit 30).
	constexpr std::uint32_t HIGH_WATER_MASK = 0x4FFFFFFF;
	constexpr std::uint32_t NO_LOWER = 0xFFFFFFFF;

	// Host code of blocks dropped since the last compilation, whose link records go at the
	// next compilation: a clear may run inside the page-fault hook, where nothing may be freed.
	// When the list is full the next compilation sweeps every link outside live code instead.
	struct DeadCode
	{
		std::uint64_t begin;
		std::uint64_t end;
	};
	constexpr std::size_t DEAD_CODE_SLOTS = 64;
	DeadCode s_deadCode[DEAD_CODE_SLOTS];
	std::size_t s_deadCodeCount = 0;
	bool s_deadCodeOverflow = false;
	// Blocks a clear should have dropped but found still covering its range, logged later for
	// the same reason.
	std::uint32_t s_clearFailures = 0;

	bool IsThreadContextPage(std::uint32_t start)
	{
		const std::uint32_t page = start >> PAGE_SHIFT;
		return page == THREAD_CONTEXT_PAGE || page == THREAD_CONTEXT_VIRTUAL_PAGE;
	}

	std::uint32_t BlockEnd(const BlockRecord& block)
	{
		return block.startpc + 4 * block.size;
	}

	bool IsCurrentBlock(const BlockRecord& block)
	{
		return recCurrentEntry != nullptr && recEntryOf(block.startpc) == recCurrentEntry;
	}

	void RemoveBlocks(int first, int last)
	{
		BlockList& list = recBlockList();
		for (int i = first; i <= last; i++)
		{
			const BlockRecord& block = list.blocks[i];
			if (s_deadCodeCount < DEAD_CODE_SLOTS)
				s_deadCode[s_deadCodeCount++] = {block.fnptr, block.fnptr + block.x86size};
			else
				s_deadCodeOverflow = true;
		}
		list.RemoveRange(first, last);
	}

	// Blocks other than the one being compiled that still start in [key, end) or run into it.
	void CountSurvivors(std::uint32_t key, std::uint32_t end)
	{
		const BlockList& list = recBlockList();
		for (int i = list.FindLastIndex(end - 4); i >= 0 && i < list.blocks.Count(); i--)
		{
			const BlockRecord& block = list.blocks[i];
			// No block reaches over a page boundary from further down.
			if (block.startpc + PAGE_BYTES <= key)
				break;
			if (IsCurrentBlock(block) || block.startpc >= end)
				continue;
			if (block.startpc >= key || BlockEnd(block) > key)
				s_clearFailures++;
		}
	}

	void SweepLinksOutsideLiveCode()
	{
		const BlockList& list = recBlockList();
		std::vector<std::pair<std::uint64_t, std::uint64_t>> live;
		live.reserve(static_cast<std::size_t>(list.blocks.Count()));
		for (int i = 0; i < list.blocks.Count(); i++)
			live.emplace_back(list.blocks[i].fnptr, list.blocks[i].fnptr + list.blocks[i].x86size);
		std::sort(live.begin(), live.end());
		std::erase_if(recBlockList().links, [&](const auto& link) {
			const auto after = std::upper_bound(live.begin(), live.end(), std::pair{link.second, ~std::uint64_t{0}});
			return after == live.begin() || link.second >= std::prev(after)->second;
		});
	}
} // namespace

BASEBLOCK* recCurrentEntry = nullptr;
std::uint16_t manualPageWeight[RAM_PAGES];
std::uint8_t manualPageResets[RAM_PAGES];

void recClearRange(std::uint32_t address, std::uint32_t words)
{
	// Nothing in here may allocate, lock or log: see the header.
	if (words == 0 || !recCodeEnd)
		return;
	// The high water mark is kept without the segment bits, so a kseg0 or kseg1 address is
	// compared the same way.
	if ((address & HIGH_WATER_MASK) >= recHighWater)
		return;

	BlockList& list = recBlockList();
	const std::uint32_t key = recBlockKey(address);
	const std::uint32_t end = key + 4 * words;
	const int last = list.FindLastIndex(end - 4);
	if (last < 0 || list.blocks[last].startpc > end - 4)
		return;

	std::uint32_t lower = NO_LOWER;
	std::uint32_t upper = 0;
	const std::uint32_t ceiling = last + 1 < list.blocks.Count() ? list.blocks[last + 1].startpc : 0xFFFFFFFF;
	const std::uintptr_t compile = reinterpret_cast<std::uintptr_t>(recStubs.compile);
	int remove = last;
	int i = last;
	while (i >= 0)
	{
		const BlockRecord& block = list.blocks[i];
		const std::uint32_t start = block.startpc;
		if (IsCurrentBlock(block))
		{
			// The block under construction stays: remove what was walked above it.
			if (remove > i)
				RemoveBlocks(i + 1, remove);
			i--;
			remove = i;
			continue;
		}
		const std::uint32_t blockEnd = BlockEnd(block);
		if (blockEnd <= key)
		{
			lower = std::max(lower, blockEnd);
			break;
		}
		lower = std::min(lower, start);
		upper = std::max(upper, blockEnd);
		recEntryOf(start)->fnptr = compile;
		i--;
	}
	if (remove > i)
		RemoveBlocks(i + 1, remove);
	upper = std::min(upper, ceiling);

	CountSurvivors(key, end);

	// Entries in the middle of dropped blocks too: a jump into old code compiles from there.
	if (upper > lower && upper - lower >= 4)
	{
		for (std::uint32_t a = lower; a < upper; a += 4)
			recEntryOf(a)->fnptr = compile;
	}
}

KVEX_MS_ABI void recDiscardManualBlock(std::uint32_t key, std::uint32_t words) noexcept
{
	if (ConsoleLogging.EErecPerf.Enabled)
		ConsoleLogging.EErecPerf.WriteLine("Clearing Manual Block @ 0x%08X  [size=%d]", key, static_cast<int>(words * 4));
	recClearRange(key, words);
}

KVEX_MS_ABI void recResetCodePage(std::uint32_t key) noexcept
{
	recClearRange(key & ~(PAGE_BYTES - 1), WORDS_PER_PAGE);
	const std::uint32_t page = key >> PAGE_SHIFT;
	if (page < RAM_PAGES)
		manualPageResets[page]++;
	vtlb_ProtectCodePage(key);
}

void recForgetDeadLinks()
{
	BlockList& list = recBlockList();
	if (s_deadCodeOverflow)
	{
		SweepLinksOutsideLiveCode();
	}
	else
	{
		for (std::size_t i = 0; i < s_deadCodeCount; i++)
			list.ForgetLinksWithin(s_deadCode[i].begin, s_deadCode[i].end);
	}
	s_deadCodeCount = 0;
	s_deadCodeOverflow = false;

	for (; s_clearFailures != 0; s_clearFailures--)
		Logging::InfoErrorPrintf("[EE] Impossible block clearing failure");
}

void recProtectBlockCode(std::uint32_t start, std::uint32_t words)
{
	const std::uint32_t key = recBlockKey(start);
	const std::uint32_t page = key >> PAGE_SHIFT;
	const bool threadContext = IsThreadContextPage(start);
	const VtlbCodePageState state = threadContext ? VTLB_CODE_PAGE_MANUAL : vtlb_GetCodePageState(key);
	if (state == VTLB_CODE_PAGE_UNPROTECTED || state == VTLB_CODE_PAGE_PROTECTED)
	{
		vtlb_ProtectCodePage(key);
		if (page < RAM_PAGES)
			manualPageWeight[page] = 0;
		return;
	}
	if (state != VTLB_CODE_PAGE_MANUAL || page >= RAM_PAGES || words == 0)
		return;

	// The discard stub's arguments, then one compare of every guest word with its value now.
	EmitMovRegImm(ecx, key);
	EmitMovRegImm(edx, words);
	for (std::uint32_t j = 0; j < words; j++)
	{
		const void* host = vtlb_PhysToHostPtr(key + 4 * j);
		std::uint32_t word;
		std::memcpy(&word, host, sizeof(word));
		EmitAluMemImm(CMP, RecHomes::At(host, 4), static_cast<std::int32_t>(word));
		EmitJumpToCodePointer(Condition::NE, recStubs.discardBlock);
	}

	const bool counted = !threadContext && manualPageResets[page] <= MAX_COUNTED_RESETS;
	if (counted)
	{
		EmitAluMemImm(ADD, RecHomes::At(&manualPageWeight[page], 2), static_cast<std::int32_t>(words));
		EmitJumpToCodePointer(Condition::B, recStubs.resetPage);
		if (ConsoleLogging.EErecPerf.Enabled)
			ConsoleLogging.EErecPerf.WriteLine("Manual block @ %08X : size =%3d  page/offs = 0x%05X/0x%03X  inpgsz = %d  clearcnt = %d",
				start, static_cast<int>(words), page, key & (PAGE_BYTES - 1), static_cast<int>(words * 4),
				static_cast<int>(manualPageResets[page]));
	}
	else if (ConsoleLogging.EErecPerf.Enabled)
	{
		ConsoleLogging.EErecPerf.WriteLine("Uncounted Manual block @ 0x%08X : size =%3d page/offs = 0x%05X/0x%03X  inpgsz = %d",
			start, static_cast<int>(words), page, key & (PAGE_BYTES - 1), static_cast<int>(words * 4));
	}
}

void recResetInvalidation()
{
	std::memset(manualPageWeight, 0, sizeof(manualPageWeight));
	std::memset(manualPageResets, 0, sizeof(manualPageResets));
	s_deadCodeCount = 0;
	s_deadCodeOverflow = false;
	s_clearFailures = 0;
	recCurrentEntry = nullptr;
}
