/*
 * Turns pad bindings into editable text and back, and moves that text to and from disk. loadFile
 * reads the whole file and hands it to parse, which feeds a Parser line by line; saveFile writes
 * what serialize returns. The Parser starts from the defaults and remembers the current section,
 * so the meaning of a setting depends on the header before it. serialize and the Parser have to
 * agree on section names, setting names and value words, or saved files won't load back.
 */
#include "ControlsFile.h"

#include "AsciiText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <optional>

namespace kvex::input
{
	namespace
	{
		using ascii::equalsIgnoringCase;
		using ascii::trim;

		constexpr std::size_t kMaxBindingsPerAction = 2;

		enum class Section
		{
			None,
			Keyboard,
			Controller,
			Sticks,
		};

		// sourceFromWord casts the position of a word to StickSource, so this order has to follow
		// the enumerators.
		constexpr std::array<std::string_view, 3> kSourceWords = {"left", "right", "none"};

		// Only filled slots are written. A pair with an empty first slot and a filled second one
		// becomes a single id, so reading it back puts that binding into the first slot.
		std::string pairValue(const BindingPair& pair)
		{
			std::string value;
			if (pair[0].kind != BindingKind::None)
				value = bindingId(pair[0]);
			if (pair[1].kind != BindingKind::None)
			{
				if (!value.empty())
					value += ", ";
				value += bindingId(pair[1]);
			}
			return value.empty() ? "none" : value;
		}

		void writeStick(std::string& text, std::string_view name, const StickSettings& stick)
		{
			const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
			const std::string_view source = stick.source == StickSource::Left ? kSourceWords[0] :
											stick.source == StickSource::Right ? kSourceWords[1] :
																				   kSourceWords[2];
			text.append(name).append(" = ").append(source).append("\n");
			text.append(name).append("_invert_x = ").append(yesNo(stick.invertX)).append("\n");
			text.append(name).append("_invert_y = ").append(yesNo(stick.invertY)).append("\n");
		}

		std::optional<StickSource> sourceFromWord(std::string_view word)
		{
			for (std::size_t i = 0; i < kSourceWords.size(); i++)
			{
				if (equalsIgnoringCase(word, kSourceWords[i]))
					return static_cast<StickSource>(i);
			}
			return std::nullopt;
		}

		std::optional<bool> boolFromWord(std::string_view word)
		{
			for (const std::string_view yes : {"1", "on", "yes", "true"})
			{
				if (equalsIgnoringCase(word, yes))
					return true;
			}
			for (const std::string_view no : {"0", "no", "off", "false"})
			{
				if (equalsIgnoringCase(word, no))
					return false;
			}
			return std::nullopt;
		}

		// Sends each setting to the handler of the current section, which writes into bindings.
		// With a null warning list the messages are dropped and parsing goes on the same way.
		class Parser
		{
		public:
			explicit Parser(std::vector<std::string>* warnings)
				: warnings(warnings)
				, bindings(Bindings::defaults())
			{
			}

			void line(std::string_view text, std::size_t number)
			{
				lineNumber = number;
				text = trim(text);
				if (text.empty() || text.front() == '#')
					return;
				if (text.front() == '[' && text.back() == ']')
				{
					// Matching both brackets takes at least two characters, so size() - 2 can't
					// wrap below zero; "[]" gives an empty name.
					header(trim(text.substr(1, text.size() - 2)));
					return;
				}
				if (text.front() == ';')
					return;
				const std::size_t equals = text.find('=');
				if (equals == std::string_view::npos)
				{
					warn("expected name = value");
					return;
				}
				const std::string_view name = trim(text.substr(0, equals));
				const std::string_view value = trim(text.substr(equals + 1));
				switch (section)
				{
					case Section::None:
						warn("setting outside a section");
						break;
					case Section::Keyboard:
						pairSetting(name, value, true);
						break;
					case Section::Controller:
						pairSetting(name, value, false);
						break;
					case Section::Sticks:
						stickSetting(name, value);
						break;
				}
			}

			const Bindings& result() const { return bindings; }

		private:
			void warn(std::string_view message)
			{
				if (warnings)
					warnings->push_back("line " + std::to_string(lineNumber) + ": " + std::string(message));
			}

			void header(std::string_view name)
			{
				if (equalsIgnoringCase(name, "keyboard"))
					section = Section::Keyboard;
				else if (equalsIgnoringCase(name, "controller"))
					section = Section::Controller;
				else if (equalsIgnoringCase(name, "sticks"))
					section = Section::Sticks;
				else
				{
					// Settings under an unknown header are then reported one by one instead of
					// landing in the section before it.
					section = Section::None;
					warn("unknown section [" + std::string(name) + "]");
				}
			}

			void pairSetting(std::string_view name, std::string_view value, bool keyboard)
			{
				const std::optional<Action> action = actionFromId(name);
				if (!action)
				{
					warn("unknown pad input " + std::string(name));
					return;
				}
				// For "a, b" the first pass takes "a" up to the comma at 1, the second starts at 2
				// and takes "b" after trimming, and the lack of another comma ends the loop.
				std::vector<Binding> kept;
				std::size_t start = 0;
				for (;;)
				{
					const std::size_t comma = value.find(',', start);
					const std::string_view item =
						trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
					addItem(item, keyboard, kept);
					if (comma == std::string_view::npos)
						break;
					start = comma + 1;
				}
				if (kept.size() > kMaxBindingsPerAction)
					warn("only the first " + std::to_string(kMaxBindingsPerAction) + " bindings are used");
				BindingPair& pair =
					(keyboard ? bindings.keyboard : bindings.controller)[static_cast<std::size_t>(*action)];
				// Both slots are overwritten: with one binding kept, the second slot becomes empty
				// rather than holding on to its default.
				for (std::size_t i = 0; i < pair.size(); i++)
					pair[i] = i < kept.size() ? kept[i] : Binding{};
			}

			void addItem(std::string_view item, bool keyboard, std::vector<Binding>& kept)
			{
				const std::optional<Binding> binding = bindingFromId(item);
				if (!binding)
				{
					warn("unknown binding " + std::string(item));
					return;
				}
				if (binding->kind == BindingKind::None)
					return;
				const bool isKey = binding->kind == BindingKind::Key;
				if (keyboard && !isKey)
					warn(std::string(item) + " is not a key");
				else if (!keyboard && isKey)
					warn(std::string(item) + " is not a controller input");
				else
					kept.push_back(*binding);
			}

			// Tries each stick name as a prefix and looks at what follows it. For
			// left_stick_invert_y the rest is _invert_y; for left_stick_foo neither the rest nor
			// the other stick matches, and the warning at the end is reached. Case matters in
			// these names, but not in the values.
			void stickSetting(std::string_view name, std::string_view value)
			{
				for (const bool left : {true, false})
				{
					const std::string_view stickName = left ? "left_stick" : "right_stick";
					StickSettings& stick = left ? bindings.leftStick : bindings.rightStick;
					if (!name.starts_with(stickName))
						continue;
					const std::string_view rest = name.substr(stickName.size());
					if (rest.empty())
					{
						if (const std::optional<StickSource> source = sourceFromWord(value))
							stick.source = *source;
						else
							warn("stick source must be left, right or none");
						return;
					}
					if (rest == "_invert_x" || rest == "_invert_y")
					{
						if (const std::optional<bool> on = boolFromWord(value))
							(rest == "_invert_x" ? stick.invertX : stick.invertY) = *on;
						else
							warn("expected yes or no");
						return;
					}
				}
				warn("unknown stick setting " + std::string(name));
			}

			std::vector<std::string>* warnings;
			Bindings bindings;
			Section section = Section::None;
			std::size_t lineNumber = 0;
		};

		// Closes a descriptor on every way out.
		class Descriptor
		{
		public:
			explicit Descriptor(int fd)
				: fd(fd)
			{
			}
			~Descriptor()
			{
				if (fd >= 0)
					::close(fd);
			}
			// A copy would close the same descriptor twice.
			Descriptor(const Descriptor&) = delete;
			Descriptor& operator=(const Descriptor&) = delete;

			int get() const { return fd; }
			// Closes now, reporting whether the close succeeded (a late write error shows here).
			bool close()
			{
				// Cleared before the close, so that the destructor doesn't close the number again,
				// which by then may belong to another file.
				const int closing = fd;
				fd = -1;
				return ::close(closing) == 0;
			}

		private:
			int fd;
		};

		bool writeAll(int fd, std::string_view bytes)
		{
			// write may take fewer bytes than asked: if 4096 of 10000 go out, the loop goes on
			// with the other 5904. A call interrupted by a signal is tried again.
			while (!bytes.empty())
			{
				const ssize_t written = ::write(fd, bytes.data(), bytes.size());
				if (written < 0)
				{
					if (errno == EINTR)
						continue;
					return false;
				}
				bytes.remove_prefix(static_cast<std::size_t>(written));
			}
			return true;
		}

		// The file a save replaces: a symbolic link is followed, so that the link stays and its
		// target gets the new text.
		std::string replacedFile(const std::string& path)
		{
			char resolved[PATH_MAX];
			struct stat info;
			// lstat looks at the link itself, where stat would already follow it.
			if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::realpath(path.c_str(), resolved))
				return resolved;
			return path;
		}
	} // namespace

	std::string serialize(const Bindings& bindings)
	{
		std::string text =
			"# PS2 pad controls. Each line is a pad button or stick direction, then up to two\n"
			"# bindings separated by commas, or none. Missing lines keep their defaults.\n";
		for (const bool keyboard : {true, false})
		{
			text += keyboard ? "\n[keyboard]\n" : "\n[controller]\n";
			const auto& pairs = keyboard ? bindings.keyboard : bindings.controller;
			for (int n = 0; n < kActionCount; n++)
				text.append(actionId(static_cast<Action>(n))).append(" = ").append(pairValue(pairs[n])).append("\n");
		}
		text += "\n# Where each PS2 stick reads the controller from: left, right or none.\n[sticks]\n";
		writeStick(text, "left_stick", bindings.leftStick);
		writeStick(text, "right_stick", bindings.rightStick);
		return text;
	}

	Bindings parse(std::string_view text, std::vector<std::string>* warnings)
	{
		Parser parser(warnings);
		std::size_t number = 1;
		std::size_t start = 0;
		// A last line without a line feed is still parsed, and a line feed at the very end adds no
		// empty line.
		while (start < text.size())
		{
			const std::size_t end = text.find('\n', start);
			parser.line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), number);
			if (end == std::string_view::npos)
				break;
			start = end + 1;
			number++;
		}
		return parser.result();
	}

	bool loadFile(const std::string& path, Bindings& bindings, std::vector<std::string>* warnings)
	{
		Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
		if (file.get() < 0)
			return false;
		std::string text;
		char buffer[16384];
		for (;;)
		{
			const ssize_t got = ::read(file.get(), buffer, sizeof(buffer));
			if (got < 0)
			{
				// A folder opens but does not read: that is a file that cannot be read too.
				if (errno == EINTR)
					continue;
				return false;
			}
			if (got == 0)
				break;
			text.append(buffer, static_cast<std::size_t>(got));
		}
		bindings = parse(text, warnings);
		return true;
	}

	bool saveFile(const std::string& path, const Bindings& bindings)
	{
		if (path.empty())
			return false;
		// The new text goes to a file of its own beside the old one and replaces it by a rename,
		// so that a failure at any point (full disk, crash) never leaves a cut-off file behind.
		const std::string target = replacedFile(path);
		struct stat old;
		const bool replacing = ::stat(target.c_str(), &old) == 0;
		// The rename would otherwise put a plain file in the place of a device or pipe.
		if (replacing && !S_ISREG(old.st_mode))
			return false;

		// The name builds on the resolved target, because a rename works only within one file
		// system and the folder of a link may be on another.
		std::string temporary;
		int fd = -1;
		// O_EXCL makes open fail if the name is taken, for example by the leftover of an earlier
		// save; the next number is then tried, up to 100 in all. Any other error ends the save at
		// once.
		for (int attempt = 0; attempt < 100 && fd < 0; attempt++)
		{
			temporary = target + ".saving-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
			fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
			if (fd < 0 && errno != EEXIST)
				return false;
		}
		Descriptor file(fd);
		if (file.get() < 0)
			return false;
		// The old file's permission bits are put on the new one, since open's 0666 is cut by the
		// umask. fsync comes before the rename, so the name doesn't move to data that has yet to
		// reach the disk.
		const bool written = (!replacing || ::fchmod(file.get(), old.st_mode & 07777) == 0) &&
							 writeAll(file.get(), serialize(bindings)) && ::fsync(file.get()) == 0;
		// close comes first in the condition, so it runs whether or not the writing worked, and
		// the rename is reached only when everything before it succeeded.
		if (!file.close() || !written || ::rename(temporary.c_str(), target.c_str()) != 0)
		{
			::unlink(temporary.c_str());
			return false;
		}
		return true;
	}
} // namespace kvex::input
