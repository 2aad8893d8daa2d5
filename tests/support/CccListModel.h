/*
 * Keeps symbol entries in a plain vector and answers lookups by handle, name and address by
 * scanning it. Changes to the entries draw sequence numbers from one growing counter, and lookups
 * that can match several entries sort them by those numbers, so results do not depend on positions
 * in the vector.
 */
#pragma once

#include "ccc/symbol_database.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// The reference for a ccc::SymbolKindList: a plain vector scanned linearly. Map order is kept
	// as a sequence number per entry: a new entry (or a moved address) takes the next number, and
	// a merge renumbers every entry in handle order, as the list rebuilds its maps.
	class CccListModel
	{
	public:
		struct Entry
		{
			std::uint32_t handle = ccc::NO_HANDLE;
			std::string name;
			std::uint32_t address = ccc::NO_ADDRESS;
			std::uint32_t size = 0;
			bool marked = false;
			// Only the relative order of these numbers matters; gaps are normal because both
			// orders draw on the same counter.
			std::uint64_t address_order = 0;
			std::uint64_t name_order = 0;
		};

		void Add(std::uint32_t handle, std::string name, std::uint32_t address)
		{
			Entry entry;
			entry.handle = handle;
			entry.name = std::move(name);
			entry.address = address;
			entry.address_order = m_order++;
			entry.name_order = m_order++;
			m_entries.push_back(std::move(entry));
		}

		// The pointer refers into the vector, so it holds only until entries are next added,
		// removed or merged.
		Entry* Find(std::uint32_t handle)
		{
			for (Entry& entry : m_entries)
			{
				if (entry.handle == handle)
					return &entry;
			}
			return nullptr;
		}

		bool Move(std::uint32_t handle, std::uint32_t address)
		{
			Entry* entry = Find(handle);
			if (!entry)
				return false;
			// Moving to the same address keeps the entry's place. With A and B both at 0x100,
			// moving A to 0x200 and back puts it after B.
			if (entry->address != address)
			{
				entry->address = address;
				entry->address_order = m_order++;
			}
			return true;
		}

		void DestroyMarked()
		{
			std::erase_if(m_entries, [](const Entry& entry) { return entry.marked; });
		}

		void MergeFrom(CccListModel& other)
		{
			m_entries.insert(m_entries.end(), other.m_entries.begin(), other.m_entries.end());
			other.m_entries.clear();
			// Handles must be distinct across both models, since std::sort leaves the order of
			// equal ones open.
			std::sort(m_entries.begin(), m_entries.end(),
				[](const Entry& a, const Entry& b) { return a.handle < b.handle; });
			for (Entry& entry : m_entries)
			{
				entry.address_order = m_order++;
				entry.name_order = m_order++;
			}
		}

		void Clear() { m_entries.clear(); }

		const std::vector<Entry>& Entries() const { return m_entries; }

		std::vector<std::uint32_t> HandlesNamed(const std::string& name) const
		{
			std::vector<const Entry*> found;
			for (const Entry& entry : m_entries)
			{
				if (entry.name == name)
					found.push_back(&entry);
			}
			std::sort(found.begin(), found.end(), [](const Entry* a, const Entry* b) { return a->name_order < b->name_order; });
			return HandlesOf(found);
		}

		std::vector<std::uint32_t> HandlesStartingAt(std::uint32_t address) const
		{
			std::vector<const Entry*> found;
			// Entries without an address are not reported as sharing one.
			if (address == ccc::NO_ADDRESS)
				return {};
			for (const Entry& entry : m_entries)
			{
				if (entry.address == address)
					found.push_back(&entry);
			}
			std::sort(found.begin(), found.end(),
				[](const Entry* a, const Entry* b) { return a->address_order < b->address_order; });
			return HandlesOf(found);
		}

		std::uint32_t HandleAtStartAddress(std::uint32_t address) const
		{
			const std::vector<std::uint32_t> handles = HandlesStartingAt(address);
			return handles.empty() ? ccc::NO_HANDLE : handles.front();
		}

		// The entry that starts last at or below the address, when it covers the address.
		std::uint32_t Overlapping(std::uint32_t address) const
		{
			const Entry* best = nullptr;
			for (const Entry& entry : m_entries)
			{
				if (entry.address == ccc::NO_ADDRESS || entry.address > address)
					continue;
				// Among entries with the same start the newest wins, while HandleAtStartAddress
				// returns the oldest.
				if (!best || entry.address > best->address ||
					(entry.address == best->address && entry.address_order > best->address_order))
					best = &entry;
			}
			// Only the last-starting entry is tested. With A at 0x100 size 0x100 and B at 0x120
			// size 0x10, address 0x150 picks B, which ends at 0x130, so nothing is returned
			// although A covers it.
			if (!best || address >= static_cast<std::uint32_t>(best->address + best->size))
				return ccc::NO_HANDLE;
			return best->handle;
		}

	private:
		static std::vector<std::uint32_t> HandlesOf(const std::vector<const Entry*>& entries)
		{
			std::vector<std::uint32_t> handles;
			for (const Entry* entry : entries)
				handles.push_back(entry->handle);
			return handles;
		}

		std::vector<Entry> m_entries;
		// Clear leaves this running, so numbers are not reused.
		std::uint64_t m_order = 0;
	};
} // namespace kvex::test
