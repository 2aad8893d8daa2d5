#pragma once

#include <QString>

// What the launcher reads from the setup script's output: the JSON answer of "doctor", the text
// of "check-disc" and the lines of "run". Plain functions, so that every rule can be tried
// without starting a process.
namespace SetupProtocol
{
	// The answer of "doctor", which is one JSON object.
	struct MachineCheck
	{
		// The build tools already present; empty when setup downloads them first.
		QString tools;
		// Why setup cannot run here, or the text of a check that gave no JSON object; empty when
		// setup may start.
		QString folderProblem;
		// Tools and disc space, for the "This PC" row.
		QString machineLine;

		// What the "This PC" row shows: the problem when there is one, else the machine line.
		const QString& shown() const { return folderProblem.isEmpty() ? machineLine : folderProblem; }
	};

	// Reads the whole trimmed output of "doctor". Output that is not one JSON object (an empty
	// object counts as none) becomes a folder problem that quotes it, cleaned as discMessage
	// cleans the disc check's text.
	MachineCheck readMachineCheck(const QString& output);

	// The text of a refused "check-disc": every "@error " marker removed and every backslash-n
	// pair turned into a line break.
	QString discMessage(const QString& output);

	// Every two-character backslash-n sequence as a line break.
	QString lineBreaks(const QString& text);

	// One trimmed line of "run" and what it asks for.
	struct RunLine
	{
		enum class Kind
		{
			// "@step <n> <of> <title...>": text is the status line; the bar goes back to 0.
			Step,
			// "@progress <percent>" within 0 to 100: value is the bar's new position.
			Progress,
			// "@error <message>": text is the message, kept until the run ends.
			Error,
			// Anything else that is not empty: text goes to the log as it is.
			Log,
			// An empty line, a step line without title, or a percentage outside 0 to 100.
			Ignored,
		};

		Kind kind = Kind::Ignored;
		QString text;
		int value = 0;
	};

	RunLine readRunLine(const QString& line);
} // namespace SetupProtocol
