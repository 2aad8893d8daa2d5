/*
 * Runs the full-screen UI layer frame by frame for tests, feeds it input and lets them read back
 * what it drew. BeginBody starts a frame, the test's body draws, and EndBody closes it; meanwhile
 * Observe gathers widget reports in m_widgets, which EndBody swaps into m_lastWidgets for Find,
 * Click and Activate. Input calls only change ImGui's IO, so they show from the next frame on.
 * Rasterise works on the draw data ImGui::Render leaves, so it needs a finished frame. The
 * settings layer and the widget observer are global, which is why construction and destruction
 * install and remove them in a fixed order.
 */
#include "FullscreenHarness.h"

#include "DevicePixels.h"

#include "common/SmallString.h"
#include "core/Config/HostSettings.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/ImGuiManager.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include <imgui_internal.h>
#include <stdlib.h>

namespace kvex::test
{
	namespace
	{
		// Host codes of the harness's keyboard: one past each key's number.
		std::uint32_t HostCodeFor(ImGuiCompat::Key key)
		{
			// Key number 0 gets code 1, so no key is ever given code 0.
			return static_cast<std::uint32_t>(key) + 1;
		}

		// Registers the codes that Key() sends later; both sides go through HostCodeFor and must
		// keep doing so. Writes to the current context's IO, so ImGui has to be initialised first.
		void InstallKeyboard()
		{
			std::vector<std::pair<std::uint32_t, ImGuiCompat::Key>> keys;
			for (std::size_t i = 0; i < ImGuiCompat::KeyCount; i++)
				keys.emplace_back(HostCodeFor(static_cast<ImGuiCompat::Key>(i)), static_cast<ImGuiCompat::Key>(i));
			ImGuiCompat::ApplyKeyMap(ImGui::GetIO(), keys);
		}

		// One texture unpacked to four bytes per texel, rows without padding. Empty bytes mean "no
		// texture": Rasterise then leaves the vertex colour as it is.
		struct Texels
		{
			std::int32_t width = 0;
			std::int32_t height = 0;
			std::vector<std::uint8_t> bytes;
		};

		// Channel 0 is the lowest byte of the packed colour and channel 3, the alpha, the highest;
		// Blend packs its result in the same order.
		float Channel(const ImDrawVert& vertex, int channel)
		{
			return static_cast<float>((vertex.col >> (8 * channel)) & 0xFF) / 255.0f;
		}

		// Twice the signed area of the triangle a, b, (x, y); the sign tells on which side of the
		// line the point lies. With a = (0,0), b = (4,0) and the point (1,2) it is 4 * 2 - 0 * 1 =
		// 8; swapping a and b gives -8.
		float Edge(const ImVec2& a, const ImVec2& b, float x, float y)
		{
			return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
		}

		// Source over destination, with the result kept opaque whatever the source alpha. White at
		// alpha 0.5 over black gives 127.5 per channel, rounded to 128, so 0xFF808080.
		void Blend(std::uint32_t& destination, const float (&source)[4])
		{
			const float alpha = std::clamp(source[3], 0.0f, 1.0f);
			std::uint32_t out = 0xFF000000u;
			for (int c = 0; c < 3; c++)
			{
				const float d = static_cast<float>((destination >> (8 * c)) & 0xFF) / 255.0f;
				const float v = std::clamp(source[c], 0.0f, 1.0f) * alpha + d * (1.0f - alpha);
				out |= static_cast<std::uint32_t>(std::lround(v * 255.0f)) << (8 * c);
			}
			destination = out;
		}
	} // namespace

	FullscreenHarness::FullscreenHarness(std::int32_t width, std::int32_t height)
	{
		{
			// The inner scope drops the settings lock before the rest of the set-up runs.
			const auto lock = Host::LockSettings();
			Host::Internal::SetBaseSettingsLayer(&m_settings);
		}
		m_device.ResizeWindow(width, height, 1.0f);
		ImGuiManager::SetFonts(StagedResources::StandardFontList());
		EXPECT_TRUE(ImGuiManager::Initialize());
		InstallKeyboard();
		// The observer keeps a bare pointer to this harness; the class cannot be copied, and the
		// destructor unregisters it before anything else.
		ImGuiFullscreen::SetWidgetObserver(&FullscreenHarness::Observe, this);
		// The display begins a frame with its context; every Frame begins its own instead.
		ImGui::EndFrame();
	}

	FullscreenHarness::~FullscreenHarness()
	{
		// First, so that nothing the shutdown below draws or closes can report into a harness that
		// is going away.
		ImGuiFullscreen::SetWidgetObserver(nullptr, nullptr);
		ImGuiFullscreen::Shutdown(true);
		ImGuiManager::TearDown(true);
		ImGuiManager::SetFonts({});
		// Counted after ImGui and the layer have let go of their textures and before the device is
		// torn down; earlier, textures still in use would count as leaks.
		EXPECT_EQ(m_device.LiveTexturesOutsidePool(), 0u) << "a texture was neither returned nor deleted";
		m_device.Teardown();
		{
			const auto lock = Host::LockSettings();
			Host::Internal::SetBaseSettingsLayer(nullptr);
		}
		if (m_folder)
		{
			// The error code overload keeps a failed removal from throwing out of the destructor.
			std::error_code error;
			std::filesystem::remove_all(*m_folder, error);
		}
	}

	// The frame it runs has an empty body, so afterwards the widget log no longer holds the
	// widgets of the test's last body.
	void FullscreenHarness::SetDisplaySize(std::int32_t width, std::int32_t height)
	{
		m_device.ResizeWindow(width, height, 1.0f);
		ImGuiManager::OnDisplayResized();
		Frame();
	}

	void FullscreenHarness::BeginBody()
	{
		// The frame begins here, so that input given since the last frame is what it sees: 1.86
		// reads the mouse and keys only when a frame begins, and hovers only windows the frame
		// before drew.
		ImGuiManager::StartImGuiFrame();
		// Cleared after the frame has begun, so the log holds only what is reported from here to
		// the end of EndBody.
		m_widgets.clear();
		// FullscreenUI::Render, called from EndBody, does its own layout, so the layer's must not
		// be begun here as well.
		if (m_frontEndFrames)
		{
			if (m_beforeFrame)
				m_beforeFrame();
			return;
		}
		ImGuiFullscreen::UploadLoadedTextures();
		ImGuiFullscreen::BeginLayout();
	}

	// Call it between frames: BeginBody and EndBody each read the flag, and a change inside a body
	// would start the frame in one mode and end it in the other.
	void FullscreenHarness::SetFrontEndFrames(bool on, std::function<void()> beforeFrame)
	{
		m_frontEndFrames = on;
		m_beforeFrame = std::move(beforeFrame);
	}

	void FullscreenHarness::EndBody()
	{
		if (m_frontEndFrames)
		{
			FullscreenUI::Render();
		}
		else
		{
			ImGuiFullscreen::FinishFrame();
			ImGuiFullscreen::ResetBackState();
		}
		// Must follow the frame end above, which still adds to the draw lists; this call closes
		// them and makes the draw data.
		ImGui::Render();
		// The older log moves into m_widgets and is dropped when the next frame begins.
		m_lastWidgets.swap(m_widgets);
	}

	// Called by the layer for each reported widget while a frame is drawn. The strings are copied
	// so that records outlive the report.
	void FullscreenHarness::Observe(const ImGuiFullscreen::WidgetReport& report, void* user)
	{
		auto* self = static_cast<FullscreenHarness*>(user);
		// The frame end reports the footer right after drawing it, before its text is emptied.
		if (report.kind == ImGuiFullscreen::WidgetKind::Footer && self->m_footerProbe)
			self->m_footerProbe();
		self->m_widgets.push_back({report.kind, std::string(report.label), report.id, report.rect, report.enabled,
			report.visible, report.hovered, report.pressed, std::string(report.value), std::string(report.summary),
			std::string(report.window), report.amount});
	}

	// The first exact match in layout order. The pointer is for use before the next frame: one
	// frame later it describes an outdated log, and the frame after that destroys the record.
	const WidgetRecord* FullscreenHarness::Find(std::string_view label) const
	{
		for (const WidgetRecord& record : m_lastWidgets)
		{
			if (record.label == label)
				return &record;
		}
		return nullptr;
	}

	const WidgetRecord* FullscreenHarness::Find(ImGuiFullscreen::WidgetKind kind, std::string_view label) const
	{
		for (const WidgetRecord& record : m_lastWidgets)
		{
			if (record.kind == kind && record.label == label)
				return &record;
		}
		return nullptr;
	}

	// Returns copies, so unlike the result of Find these stay usable across later frames.
	std::vector<WidgetRecord> FullscreenHarness::FindAll(ImGuiFullscreen::WidgetKind kind) const
	{
		std::vector<WidgetRecord> found;
		for (const WidgetRecord& record : m_lastWidgets)
		{
			if (record.kind == kind)
				found.push_back(record);
		}
		return found;
	}

	// Each input change gets a frame of its own, because input is read when a frame begins. The
	// body has to draw the widget in all three frames. True means the click was sent, not that the
	// widget reacted: only its visibility is checked.
	bool FullscreenHarness::Click(std::string_view label, const std::function<void()>& body)
	{
		const WidgetRecord* widget = Find(label);
		if (!widget || !widget->visible)
			return false;
		// Taken by value before the first Frame, since the frames below replace the log that
		// widget points into.
		const ImVec2 centre = widget->rect.GetCenter();
		MouseMove(centre.x, centre.y);
		Frame(body);
		MouseButton(0, true);
		Frame(body);
		MouseButton(0, false);
		Frame(body);
		return true;
	}

	ImGuiID FullscreenHarness::NavigationFocus()
	{
		return GImGui->NavId;
	}

	// Holds the button for one frame and releases it in a second, so repeated calls count as
	// separate presses. One of pad and key must be set: without a pad, key is dereferenced
	// unchecked.
	void FullscreenHarness::Press(std::optional<ImGuiCompat::GamepadKey> pad, std::optional<ImGuiCompat::Key> key,
		const std::function<void()>& body)
	{
		if (pad)
			Gamepad(*pad, true);
		else
			Key(*key, true);
		Frame(body);
		if (pad)
			Gamepad(*pad, false);
		else
			Key(*key, false);
		Frame(body);
	}

	// Walks greedily: each step looks the target up again, compares its position with the focused
	// widget's and presses one direction. With 64 steps of two frames each, a target that is never
	// reached costs 128 frames.
	bool FullscreenHarness::Activate(std::string_view label, const std::function<void()>& body, bool gamepad)
	{
		using ImGuiCompat::GamepadKey;
		using ImGuiCompat::Key;
		// Enough for any list a test draws; a widget navigation cannot reach ends the walk.
		constexpr int kMaxSteps = 64;
		for (int step = 0; step < kMaxSteps; step++)
		{
			const WidgetRecord* target = Find(label);
			if (!target || !target->visible)
				return false;
			const ImGuiID focus = NavigationFocus();
			// Matching ids are not enough while the focus highlight is hidden. In that case no
			// direction below is chosen, and the walk presses down once more.
			if (focus == target->id && !GImGui->NavDisableHighlight)
			{
				if (gamepad)
					Press(GamepadKey::FaceDown, std::nullopt, body);
				else
					Press(std::nullopt, Key::Space, body);
				return true;
			}
			// Toward the target from the focused widget, rows first.
			bool up = false, left = false, right = false;
			// No focus, or a focus on something that is not in the log, leaves all three flags
			// false and so moves down. The test for 0 keeps records without an id from matching an
			// empty focus.
			for (const WidgetRecord& record : m_lastWidgets)
			{
				if (record.id != focus || focus == 0)
					continue;
				if (record.rect.Min.y > target->rect.Min.y)
					up = true;
				else if (record.rect.Min.y == target->rect.Min.y)
				{
					left = record.rect.Min.x > target->rect.Min.x;
					right = record.rect.Min.x < target->rect.Min.x;
				}
				break;
			}
			// Sideways moves happen only once the rows match exactly. A focus at y = 300 with the
			// target at y = 200 goes up; at equal y, x = 500 against 100 goes left.
			if (gamepad)
				Press(up ? GamepadKey::DpadUp : left ? GamepadKey::DpadLeft : right ? GamepadKey::DpadRight : GamepadKey::DpadDown,
					std::nullopt, body);
			else
				Press(std::nullopt, up ? Key::UpArrow : left ? Key::LeftArrow : right ? Key::RightArrow : Key::DownArrow, body);
		}
		return false;
	}

	// Made on first use; a harness that never asks for it leaves nothing on disk.
	const std::filesystem::path& FullscreenHarness::TemporaryFolder()
	{
		if (!m_folder)
		{
			// mkdtemp replaces the X characters in place, so the pattern must be a writable
			// string, and afterwards it holds the real path.
			std::string pattern = (std::filesystem::temp_directory_path() / "kvex-fsui-XXXXXX").string();
			EXPECT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
			m_folder = pattern;
		}
		return *m_folder;
	}

	std::unique_ptr<INISettingsInterface> FullscreenHarness::TemporaryIni(std::string_view name, std::string_view contents)
	{
		const std::filesystem::path path = TemporaryFolder() / std::filesystem::path(std::string(name));
		{
			// The scope closes the file before the store loads it; otherwise the text could still
			// sit in the stream's buffer. Binary mode keeps line endings as given, and an existing
			// file of that name is overwritten.
			std::ofstream file(path, std::ios::binary);
			file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
		}
		auto ini = std::make_unique<INISettingsInterface>(path.string());
		const auto lock = Host::LockSettings();
		EXPECT_TRUE(ini->LoadFromFile()) << path;
		return ini;
	}

	bool FullscreenHarness::SaveUnderSettingsLock(INISettingsInterface& ini)
	{
		const auto lock = Host::LockSettings();
		return ini.Save(nullptr);
	}

	void FullscreenHarness::Frame(const std::function<void()>& body, double seconds)
	{
		BeginBody();
		if (body)
			body();
		EndBody();
		// Advanced after the frame has ended, so the whole frame sees one time and the step shows
		// in the next one.
		m_clock.Advance(seconds);
	}

	RGBA8Image FullscreenHarness::FrameImage(const std::function<void()>& body, double seconds)
	{
		BeginBody();
		if (body)
			body();
		EndBody();
		RGBA8Image image = Rasterise();
		m_clock.Advance(seconds);
		return image;
	}

	// A key stays down over later frames until it is sent again with down false.
	void FullscreenHarness::Key(ImGuiCompat::Key key, bool down)
	{
		ImGuiCompat::AddKeyEvent(ImGui::GetIO(), HostCodeFor(key), key, down);
	}

	void FullscreenHarness::Gamepad(ImGuiCompat::GamepadKey key, bool down)
	{
		ImGuiIO& io = ImGui::GetIO();
		ImGuiCompat::AddGamepadEvent(io, key, down, down ? 1.0f : 0.0f);
	}

	void FullscreenHarness::MouseMove(float x, float y)
	{
		// Written straight to the IO: of several moves between two frames only the last is seen.
		ImGui::GetIO().MousePos = ImVec2(x, y);
	}

	void FullscreenHarness::MouseButton(int button, bool down)
	{
		ImGuiCompat::AddMouseButtonEvent(ImGui::GetIO(), button, down);
	}

	void FullscreenHarness::Wheel(float vertical)
	{
		ImGuiCompat::AddMouseWheelEvent(ImGui::GetIO(), 0.0f, vertical);
	}

	void FullscreenHarness::Text(const char* utf8)
	{
		ImGui::GetIO().AddInputCharactersUTF8(utf8);
	}

	std::string FullscreenHarness::FooterText() const
	{
		std::string text;
		for (const WidgetRecord& w : m_lastWidgets)
		{
			if (w.kind == ImGuiFullscreen::WidgetKind::Footer)
				text = w.label;
		}
		return text;
	}

	std::string FullscreenHarness::FooterHintsText(std::initializer_list<ImGuiFullscreen::FooterHint> hints)
	{
		SmallString<256> text;
		ImGuiFullscreen::FormatFooterHints(text, std::span(hints.begin(), hints.size()));
		return std::string(text.as_view());
	}

	// Empties the base layer slot so that a rig can install its own. The harness must outlive this
	// object, and the rig must be gone first: declared after this one, it is destroyed before it,
	// and its removal cannot clear the layer put back here.
	BaseLayerHandOver::BaseLayerHandOver(FullscreenHarness& harness)
		: m_harness(harness)
	{
		const auto lock = Host::LockSettings();
		Host::Internal::SetBaseSettingsLayer(nullptr);
	}

	BaseLayerHandOver::~BaseLayerHandOver()
	{
		const auto lock = Host::LockSettings();
		Host::Internal::SetBaseSettingsLayer(&m_harness.BaseLayer());
	}

	std::vector<DrawnGlyph> FullscreenHarness::Glyphs(const ImDrawList& list)
	{
		// Every glyph of every font by its atlas rectangle: text quads carry exactly those UVs,
		// in the order top-left, top-right, bottom-right, bottom-left.
		std::map<std::array<float, 4>, std::uint32_t> byUv;
		for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
		{
			for (const ImFontGlyph& glyph : font->Glyphs)
			{
				// Glyphs without a quad, such as spaces, are left out. Where two share a
				// rectangle, emplace keeps the first code point.
				if (glyph.Visible)
					byUv.emplace(std::array<float, 4>{glyph.U0, glyph.V0, glyph.U1, glyph.V1}, glyph.Codepoint);
			}
		}
		std::vector<DrawnGlyph> glyphs;
		const ImVector<ImDrawVert>& v = list.VtxBuffer;
		for (int i = 0; i + 3 < v.Size;)
		{
			// Exact float comparison works because text drawing copies the atlas coordinates
			// unchanged. The key comes from the top-left and bottom-right corners; the top-right
			// corner is then checked to share u with one and v with the other.
			const auto it = byUv.find({v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
			if (it == byUv.end() || v[i + 1].uv.x != v[i + 2].uv.x || v[i + 1].uv.y != v[i].uv.y)
			{
				// Other shapes have varying vertex counts, so the search moves on by a single
				// vertex until a glyph quad lines up again.
				i++;
				continue;
			}
			glyphs.push_back({it->second, ImRect(v[i].pos, v[i + 2].pos), v[i].col});
			i += 4;
		}
		return glyphs;
	}

	std::vector<DrawnText> FullscreenHarness::Texts(const ImDrawList& list)
	{
		std::vector<DrawnText> texts;
		const std::vector<DrawnGlyph> glyphs = Glyphs(list);
		for (std::size_t i = 0; i < glyphs.size(); i++)
		{
			const DrawnGlyph& g = glyphs[i];
			// The same line: the glyphs' heights overlap (a full stop sits low, beside a tall
			// letter whose centre lies above it).
			const ImRect& previous = i > 0 ? glyphs[i - 1].rect : g.rect;
			// With the previous glyph spanning y 100 to 120, a full stop at 116 to 120 stays in
			// the run, while a glyph starting at 124 or further left opens a new one. Neighbouring
			// text calls in one colour on one line join as well.
			const bool continues = i > 0 && !texts.empty() && glyphs[i - 1].colour == g.colour &&
								   g.rect.Min.x >= previous.Min.x && g.rect.Min.y < previous.Max.y && g.rect.Max.y > previous.Min.y;
			if (!continues)
				texts.push_back({{}, g.rect, g.colour});
			DrawnText& text = texts.back();
			text.rect.Add(g.rect);
			// UTF-8 of the code point.
			const std::uint32_t c = g.codepoint;
			// U+00E9 takes the second branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
			if (c < 0x80)
				text.text += static_cast<char>(c);
			else if (c < 0x800)
				text.text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
			else if (c < 0x10000)
				text.text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
					static_cast<char>(0x80 | (c & 0x3F))};
			else
				text.text += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
					static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
		}
		return texts;
	}

	std::vector<DrawnText> FullscreenHarness::TextsReading(const ImDrawList& list, std::string text)
	{
		// Drawn texts hold no spaces, so "Save As" is looked up as "SaveAs". The whole run has to
		// match, not a part of it.
		text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
		std::vector<DrawnText> found;
		for (const DrawnText& t : Texts(list))
		{
			if (t.text == text)
				found.push_back(t);
		}
		return found;
	}

	RGBA8Image FullscreenHarness::Rasterise()
	{
		// Comes before any texel is read, so that the unpacked copies below include this frame's
		// texture updates.
		GSActiveDevice->UpdateImGuiTextures();
		const ImDrawData* data = ImGui::GetDrawData();
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		const std::uint32_t width = static_cast<std::uint32_t>(display.x);
		const std::uint32_t height = static_cast<std::uint32_t>(display.y);
		std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFF000000u);
		if (!data)
			return RGBA8Image(width, height, std::move(pixels));

		// Most commands draw from the font atlas: unpack each texture once per frame, not per command.
		std::map<const GSTextureNull*, Texels> unpacked;
		const Texels none;
		for (int l = 0; l < data->CmdListsCount; l++)
		{
			const ImDrawList* list = data->CmdLists[l];
			for (const ImDrawCmd& command : list->CmdBuffer)
			{
				if (command.UserCallback)
					continue;
				const Texels* found = &none;
				// The cast is unchecked: it relies on the active device making GSTextureNull
				// textures.
				if (const auto* texture = static_cast<const GSTextureNull*>(ImGuiCompat::TextureOf(command)))
				{
					// Map nodes do not move when others are added, so the pointer taken below
					// stays valid.
					auto [it, added] = unpacked.try_emplace(texture);
					if (added)
					{
						it->second.width = texture->Width();
						it->second.height = texture->Height();
						it->second.bytes = PackedTexels(*texture);
					}
					found = &it->second;
				}
				const Texels& texels = *found;
				// Rounds outward to whole pixels: a clip from x = 10.4 to 20.2 gives 10 to 21, the
				// right end excluded, so columns 10 to 20 are drawn.
				const int clipLeft = std::max(0, static_cast<int>(command.ClipRect.x));
				const int clipTop = std::max(0, static_cast<int>(command.ClipRect.y));
				const int clipRight = std::min(static_cast<int>(width), static_cast<int>(std::ceil(command.ClipRect.z)));
				const int clipBottom = std::min(static_cast<int>(height), static_cast<int>(std::ceil(command.ClipRect.w)));
				for (unsigned i = 0; i + 2 < command.ElemCount; i += 3)
				{
					// Indices are relative to the command: VtxOffset and IdxOffset shift them to
					// its part of the list's shared buffers.
					const ImDrawVert* v[3];
					for (int k = 0; k < 3; k++)
						v[k] = &list->VtxBuffer[static_cast<int>(command.VtxOffset + list->IdxBuffer[static_cast<int>(command.IdxOffset + i + k)])];
					const float area = Edge(v[0]->pos, v[1]->pos, v[2]->pos.x, v[2]->pos.y);
					// A triangle without area covers nothing and would divide by zero below.
					if (area == 0.0f)
						continue;
					const int x0 = std::max(clipLeft, static_cast<int>(std::floor(std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}))));
					const int x1 = std::min(clipRight, static_cast<int>(std::ceil(std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}))));
					const int y0 = std::max(clipTop, static_cast<int>(std::floor(std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}))));
					const int y1 = std::min(clipBottom, static_cast<int>(std::ceil(std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}))));
					for (int y = y0; y < y1; y++)
					{
						for (int x = x0; x < x1; x++)
						{
							const float px = static_cast<float>(x) + 0.5f;
							const float py = static_cast<float>(y) + 0.5f;
							// Dividing by the signed area makes the weights positive inside for
							// either winding, and they add up to 1. For (0,0), (4,0), (0,4) the
							// area value is 16, and the centre of pixel (0,0) gets 12/16, 2/16 and
							// 2/16, so the first corner dominates.
							const float w0 = Edge(v[1]->pos, v[2]->pos, px, py) / area;
							const float w1 = Edge(v[2]->pos, v[0]->pos, px, py) / area;
							const float w2 = Edge(v[0]->pos, v[1]->pos, px, py) / area;
							if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)
								continue;
							float colour[4];
							for (int c = 0; c < 4; c++)
								colour[c] = Channel(*v[0], c) * w0 + Channel(*v[1], c) * w1 + Channel(*v[2], c) * w2;
							if (!texels.bytes.empty())
							{
								const float u = v[0]->uv.x * w0 + v[1]->uv.x * w1 + v[2]->uv.x * w2;
								const float t = v[0]->uv.y * w0 + v[1]->uv.y * w1 + v[2]->uv.y * w2;
								// The clamp keeps the far edge inside: u = 1.0 in a texture 256
								// wide gives 256, pulled back to 255.
								const int tx = std::clamp(static_cast<int>(u * static_cast<float>(texels.width)), 0, texels.width - 1);
								const int ty = std::clamp(static_cast<int>(t * static_cast<float>(texels.height)), 0, texels.height - 1);
								const std::uint8_t* texel = &texels.bytes[(static_cast<std::size_t>(ty) * texels.width + tx) * 4];
								for (int c = 0; c < 4; c++)
									colour[c] *= static_cast<float>(texel[c]) / 255.0f;
							}
							// Blended at once, so the result depends on keeping lists, commands
							// and triangles in their drawing order.
							Blend(pixels[static_cast<std::size_t>(y) * width + x], colour);
						}
					}
				}
			}
		}
		return RGBA8Image(width, height, std::move(pixels));
	}

	std::string FullscreenHarness::WritePng(const RGBA8Image& image, const std::string& name)
	{
		const char* folder = std::getenv("KVEX_TEST_OUTPUT");
		// An empty variable counts as unset.
		const std::filesystem::path directory = folder && *folder ? std::filesystem::path(folder) :
																	std::filesystem::temp_directory_path() / "kvex-fsui";
		std::error_code error;
		// A failure here is not reported by itself; it shows when the image cannot be written
		// below.
		std::filesystem::create_directories(directory, error);
		const std::string path = (directory / name).string();
		EXPECT_TRUE(image.WriteFile(path.c_str(), 90)) << path;
		return path;
	}
} // namespace kvex::test
