// Index files of any text in a card folder: loaded, used to order a folder's files and saves (an
// empty one is backed up and rebuilt), then a file record added and removed. Everything stays
// inside the card folder.

#include "FuzzFolderCard.h"

#include "core/SIO/Memcard/FolderCardHostFiles.h"
#include "core/SIO/Memcard/FolderMemoryCard.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	kvex::test::FolderCardFixture fixture;
	const std::string text(reinterpret_cast<const char*>(data), size);
	fixture.WriteHostFile("SAVE/a", "a");
	fixture.WriteHostFile("SAVE/b", "bb");
	fixture.WriteHostFile("SAVE/a_b", "");
	fixture.WriteIndex("SAVE", text);
	fixture.WriteHostFile("OTHER/c", "c");
	fixture.WriteIndex("OTHER", text);
	const kvex::test::FolderCardFixture::Snapshot before = fixture.TakeOutsideSnapshot();

	LoadIndexFile(fixture.in_card("SAVE/_olvix_index"));
	FolderMemoryCard card;
	card.OrderedHostEntries(fixture.card());
	card.OrderedHostEntries(fixture.in_card("SAVE"));

	// A record under a name taken from the input, in the folder whose index is the input.
	CardDirEntry folder = kvex::test::MakeCardEntry(CardMode::DefaultFolder, "SAVE");
	CardDirEntry file = kvex::test::MakeCardEntry(CardMode::DefaultFile, text.substr(0, 32));
	if (size > 40)
	{
		std::memcpy(&file.created, data + 32, sizeof(file.created));
		std::memcpy(&file.modified, data + 32, sizeof(file.modified));
	}
	const CardEntryRef folder_ref{nullptr, &folder};
	FileAccesHelper files;
	files.WriteIndex(fixture.card(), &file, &folder_ref);
	files.WriteIndex(fixture.card(), &file, nullptr);
	std::string key;
	CleanCardFileName(file.name, key);
	RemoveFromIndex(fixture.in_card("SAVE"), key);
	card.OrderedHostEntries(fixture.in_card("SAVE"));

	fuzz::RequireOutsideUnchanged(fixture, before);
	return 0;
}
