// Adapters, outputs, driver versions and the default renderer of D3DCommon, over fakes of DXGI
// and the registry.

#include "core/GS/Renderers/DX11/D3DCommon.h"

#include "FakeD3DPlatform.h"
#include "LogCapture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>

using kvex::test::FakeD3DAdapterSource;
using kvex::test::FakeD3DRegistry;
using kvex::test::FakeDxgiAdapter;
using kvex::test::FakeDxgiOutput;
using kvex::test::LogCapture;

namespace
{
	constexpr HRESULT kFail = E_FAIL; // 80004005

	std::vector<std::string> Names(const std::vector<GSAdapterDescription>& adapters)
	{
		std::vector<std::string> names;
		for (const GSAdapterDescription& adapter : adapters)
			names.push_back(adapter.name);
		return names;
	}

	DXGI_MODE_DESC Mode(UINT width, UINT height, UINT numerator, UINT denominator)
	{
		// Scanline order and scaling stay zero, which DXGI defines as unspecified.
		DXGI_MODE_DESC mode = {};
		mode.Width = width;
		mode.Height = height;
		mode.RefreshRate = {numerator, denominator};
		mode.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
		return mode;
	}

	// No test hands its source to D3DCommon; having a fake alive is enough for MakeDxgiFactory to
	// use it. The member therefore serves the whole test body, and a test may add adapters before
	// or after it makes the factory.
	class D3DAdapters : public testing::Test
	{
	protected:
		std::shared_ptr<D3DCommon::Factory> Factory()
		{
			std::shared_ptr<D3DCommon::Factory> factory = D3DCommon::MakeDxgiFactory(false);
			// EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do
			// not compile in a function that returns one. A null factory is thus reported but
			// still returned.
			EXPECT_TRUE(factory);
			return factory;
		}

		FakeD3DAdapterSource m_source;
	};
} // namespace

TEST_F(D3DAdapters, EqualNamesAreNumberedAndANumberedNameFindsItsAdapter)
{
	m_source.AddAdapter(u"GPU");
	const std::shared_ptr<FakeDxgiAdapter> second = m_source.AddAdapter(u"GPU");
	// This adapter really is called "(2)". It comes before the two plain ones so that the number
	// the second of them would get is already taken.
	m_source.AddAdapter(u"Radeon\u2122 (2)");
	const std::shared_ptr<FakeDxgiAdapter> third = m_source.AddAdapter(u"GPU");
	m_source.AddAdapter(u"Radeon\u2122");
	m_source.AddAdapter(u"Radeon\u2122");
	const auto factory = Factory();

	// Descriptions are UTF-16; a number is only added where the name is taken.
	const std::vector<GSAdapterDescription> adapters = D3DCommon::ListAdapters(*factory);
	// The last name traced: "Radeon™" is taken by the adapter before it, "Radeon™ (2)" by the one
	// whose own name that is, so the first free number is 3.
	EXPECT_EQ(Names(adapters), (std::vector<std::string>{"GPU", "GPU (2)", "Radeon\u2122 (2)", "GPU (3)", "Radeon\u2122",
								   "Radeon\u2122 (3)"}));
	for (const GSAdapterDescription& adapter : adapters)
	{
		EXPECT_EQ(adapter.max_texture_size, 16384u);
		EXPECT_EQ(adapter.max_upscale_multiplier, 12u);
	}

	LogCapture log;
	// The lookup must number adapters just as the list does, or a name picked from the list would
	// select another card. Comparing pointers shows which of the equally named adapters was found.
	EXPECT_EQ(D3DCommon::GetAdapterByName(*factory, "GPU (2)"), second);
	EXPECT_EQ(D3DCommon::GetAdapterByName(*factory, "GPU (3)"), third);
	EXPECT_TRUE(log.contains("D3D: Found adapter 'GPU (2)'"));
	EXPECT_TRUE(log.contains("D3D: Found adapter 'GPU (3)'"));
}

TEST_F(D3DAdapters, UnreadableAndEmptyDescriptionsListAsUnknown)
{
	m_source.AddAdapter(u"")->descResult = kFail;
	m_source.AddAdapter(u"");
	// The name "GPU" must not appear in the list, since a description that could not be read
	// counts for nothing.
	m_source.AddAdapter(u"GPU")->descResult = kFail;
	const auto factory = Factory();

	LogCapture log;
	// Failed and empty descriptions share one placeholder, which is numbered like any other
	// repeated name.
	EXPECT_EQ(Names(D3DCommon::ListAdapters(*factory)),
		(std::vector<std::string>{"(Unknown)", "(Unknown) (2)", "(Unknown) (3)"}));
	EXPECT_TRUE(log.contains("IDXGIAdapter1::GetDesc() returned 80004005"));
}

TEST_F(D3DAdapters, AFailingIndexIsLoggedAsAnErrorAndEnumerationGoesOn)
{
	m_source.AddAdapter(u"First");
	// Takes up an index of its own between two good adapters. Stopping at the first error would
	// lose "Last".
	m_source.AddFailingAdapter(kFail);
	const std::shared_ptr<FakeDxgiAdapter> last = m_source.AddAdapter(u"Last");
	const auto factory = Factory();

	// Capturing errors only lets the exact comparison below ignore lines of lower severity.
	LogCapture errors(LogLevel::Error);
	EXPECT_EQ(Names(D3DCommon::ListAdapters(*factory)), (std::vector<std::string>{"First", "Last"}));
	EXPECT_EQ(errors.lines(), (std::vector<std::string>{"IDXGIFactory2::EnumAdapters() returned 80004005"}));
	// The search by name has to step over the failing index as well, not just the listing.
	EXPECT_EQ(D3DCommon::GetAdapterByName(*factory, "Last"), last);
}

TEST_F(D3DAdapters, ModesComeFromTheFirstOutputInItsOrder)
{
	const std::shared_ptr<FakeDxgiAdapter> adapter = m_source.AddAdapter(u"GPU");
	adapter->AddOutput(nullptr)->modes = {Mode(1920, 1080, 60000, 1000), Mode(1280, 720, 59940, 1000), Mode(640, 480, 75, 1)};
	// A mode that must not turn up: only the first output is asked.
	adapter->AddOutput(nullptr)->modes = {Mode(800, 600, 60, 1)};
	const auto factory = Factory();

	const std::vector<GSAdapterDescription> adapters = D3DCommon::ListAdapters(*factory);
	ASSERT_EQ(adapters.size(), 1u);
	// The rate is worked out in single precision: 59940 / 1000 is about 59.9399986 there and
	// prints as 59.939999, where double precision would print 59.940000. Stored mode names depend
	// on these digits.
	EXPECT_EQ(adapters[0].fullscreen_modes,
		(std::vector<std::string>{"1920 x 1080 @ 60.000000 Hz", "1280 x 720 @ 59.939999 Hz", "640 x 480 @ 75.000000 Hz"}));
}

TEST_F(D3DAdapters, OutputFailuresLeaveNoModesAndLogTheirLine)
{
	struct Case
	{
		const char* what;
		HRESULT outputResult;
		HRESULT countResult;
		HRESULT listResult;
		const char* line; // null: nothing is logged
	};
	// Each row fails one step further along: finding the output, counting its modes, then fetching
	// them. The "(2)" in the last message marks the second call of GetDisplayModeList().
	const std::array<Case, 4> cases = {{
		{"no output", DXGI_ERROR_NOT_FOUND, S_OK, S_OK, nullptr},
		{"output fails", kFail, S_OK, S_OK, "EnumOutputs() failed: 80004005"},
		{"count fails", S_OK, kFail, S_OK, "GetDisplayModeList() failed: 80004005"},
		{"modes fail", S_OK, S_OK, kFail, "GetDisplayModeList() (2) failed: 80004005"},
	}};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// A source for each row, so no output or result carries over. The fixture's own source has
		// no adapter in this test, so the single adapter found below can only come from this one.
		FakeD3DAdapterSource source;
		const std::shared_ptr<FakeDxgiAdapter> adapter = source.AddAdapter(u"GPU");
		// For a missing output nothing is added, and the fake reports the end of the outputs by
		// itself.
		if (c.outputResult != DXGI_ERROR_NOT_FOUND)
		{
			const std::shared_ptr<FakeDxgiOutput> output = adapter->AddOutput(nullptr);
			// There is a mode to be had, so an empty list below comes from the failure and not
			// from an output without modes.
			output->modes = {Mode(1920, 1080, 60, 1)};
			output->countResult = c.countResult;
			output->listResult = c.listResult;
			// Set on the adapter's slot, this is the result of enumerating the output; the two
			// results above belong to the output's own calls.
			adapter->outputs[0].result = c.outputResult;
		}
		const auto factory = D3DCommon::MakeDxgiFactory(false);
		ASSERT_TRUE(factory);

		// Failures are errors (level 1); a missing output logs nothing at any level.
		LogCapture log(c.line ? LogLevel::Error : LogLevel::Trace);
		const std::vector<GSAdapterDescription> adapters = D3DCommon::ListAdapters(*factory);
		ASSERT_EQ(adapters.size(), 1u);
		EXPECT_TRUE(adapters[0].fullscreen_modes.empty());
		EXPECT_EQ(log.lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
	}
}

TEST_F(D3DAdapters, TheDefaultNamesSelectNothingWithoutEnumerating)
{
	m_source.AddAdapter(u"GPU");
	const auto factory = Factory();

	LogCapture log;
	EXPECT_EQ(D3DCommon::GetAdapterByName(*factory, ""), nullptr);
	EXPECT_EQ(D3DCommon::GetAdapterByName(*factory, "(Default)"), nullptr);
	// Checked before the next lookup, which does enumerate.
	EXPECT_EQ(m_source.enumAdapterCalls, 0u);
	EXPECT_EQ(log.text(), "");

	EXPECT_EQ(D3DCommon::GetAdapterByName(*factory, "Nope"), nullptr);
	// The exact comparison works because the default names above logged nothing into the same
	// capture.
	EXPECT_EQ(log.lines(), (std::vector<std::string>{"Adapter 'Nope' not found."}));
	// Names compare byte for byte.
	EXPECT_EQ(D3DCommon::GetAdapterByName(*factory, "gpu"), nullptr);
}

TEST_F(D3DAdapters, FirstAdapterAndVendors)
{
	// Made while the source is still empty. The adapter added further down is found through this
	// same factory, so adapters are looked up at each call and not when the factory is made.
	const auto factory = Factory();
	{
		LogCapture log;
		EXPECT_EQ(D3DCommon::GetFirstAdapter(*factory), nullptr);
		// Having no adapter at all is logged with the result of enumerating index 0,
		// DXGI_ERROR_NOT_FOUND.
		EXPECT_TRUE(log.contains("IDXGIFactory2::EnumAdapters() for first adapter returned 887A0002"));
	}

	const std::shared_ptr<FakeDxgiAdapter> adapter = m_source.AddAdapter(u"GPU", 0x1022);
	EXPECT_EQ(D3DCommon::GetFirstAdapter(*factory), adapter);
	EXPECT_EQ(D3DCommon::GetVendorID(*adapter), D3DCommon::VendorID::AMD);
	// From here the vendor cannot be read, and the id 0x1022 that was recognised just before must
	// not be reported again.
	adapter->descResult = kFail;
	EXPECT_EQ(D3DCommon::GetVendorID(*adapter), D3DCommon::VendorID::Unknown);

	// Several ids lead to one vendor: two for AMD, three for Intel. Any id outside the known ones,
	// zero included, is Unknown.
	const std::array<std::pair<uint32_t, D3DCommon::VendorID>, 8> vendors = {{
		{0x10DE, D3DCommon::VendorID::NVIDIA},
		{0x1002, D3DCommon::VendorID::AMD},
		{0x1022, D3DCommon::VendorID::AMD},
		{0x8086, D3DCommon::VendorID::Intel},
		{0x8087, D3DCommon::VendorID::Intel},
		{0x163C, D3DCommon::VendorID::Intel},
		{0x1414, D3DCommon::VendorID::Unknown},
		{0, D3DCommon::VendorID::Unknown},
	}};
	for (const auto& [pci, vendor] : vendors)
		EXPECT_EQ(D3DCommon::VendorFromPciId(pci), vendor) << std::hex << pci;
}

TEST_F(D3DAdapters, TheFactoryAsksForTheDebugLayerAndFailsWithoutASource)
{
	D3DCommon::MakeDxgiFactory(true);
	// 1 is DXGI_CREATE_FACTORY_DEBUG. The second call shows that the flag is not kept from one
	// factory to the next.
	EXPECT_EQ(m_source.lastFactoryFlags, 1u);
	D3DCommon::MakeDxgiFactory(false);
	EXPECT_EQ(m_source.lastFactoryFlags, 0u);

	m_source.createResult = kFail;
	{
		LogCapture log;
		EXPECT_EQ(D3DCommon::MakeDxgiFactory(false), nullptr);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"D3D: Failed to create DXGI factory: 80004005"}));
	}

	// Takes the source away while the fixture's object still exists. The failure then carries
	// 80004001, E_NOTIMPL, and not the kFail set above, so the fake was not asked.
	D3DCommon::SetAdapterSource(nullptr);
	LogCapture log;
	EXPECT_EQ(D3DCommon::MakeDxgiFactory(false), nullptr);
	EXPECT_EQ(log.lines(), (std::vector<std::string>{"D3D: Failed to create DXGI factory: 80004001"}));
}

// ---------------------------------------------------------------------------------------------
// Default renderer

TEST(D3DDefaultRenderer, VendorAndBestFeatureLevelDecide)
{
	struct Case
	{
		uint32_t vendor;
		D3D_FEATURE_LEVEL level;
		GSRendererType expected;
	};
	// Six vendor ids at three levels. Level 12_0 gives DX12 for all of them; below it the answer
	// is DX11, except for NVIDIA at 11_0, which gets OpenGL.
	const std::array<Case, 18> cases = {{
		{0x10DE, D3D_FEATURE_LEVEL_12_0, GSRendererType::DX12},
		{0x10DE, D3D_FEATURE_LEVEL_11_0, GSRendererType::OpenGL},
		{0x10DE, D3D_FEATURE_LEVEL_10_0, GSRendererType::DX11},
		{0x1002, D3D_FEATURE_LEVEL_12_0, GSRendererType::DX12},
		{0x1002, D3D_FEATURE_LEVEL_11_0, GSRendererType::DX11},
		{0x1002, D3D_FEATURE_LEVEL_10_0, GSRendererType::DX11},
		{0x1022, D3D_FEATURE_LEVEL_12_0, GSRendererType::DX12},
		{0x1022, D3D_FEATURE_LEVEL_11_0, GSRendererType::DX11},
		{0x1022, D3D_FEATURE_LEVEL_10_0, GSRendererType::DX11},
		{0x8086, D3D_FEATURE_LEVEL_12_0, GSRendererType::DX12},
		{0x8086, D3D_FEATURE_LEVEL_11_0, GSRendererType::DX11},
		{0x8086, D3D_FEATURE_LEVEL_10_0, GSRendererType::DX11},
		{0x8087, D3D_FEATURE_LEVEL_12_0, GSRendererType::DX12},
		{0x8087, D3D_FEATURE_LEVEL_11_0, GSRendererType::DX11},
		{0x8087, D3D_FEATURE_LEVEL_10_0, GSRendererType::DX11},
		{0x163C, D3D_FEATURE_LEVEL_12_0, GSRendererType::DX12},
		{0x163C, D3D_FEATURE_LEVEL_11_0, GSRendererType::DX11},
		{0x163C, D3D_FEATURE_LEVEL_10_0, GSRendererType::DX11},
	}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.vendor << " level " << c.level);
		// Built anew for each row, so that the probe count below starts at zero.
		FakeD3DAdapterSource source;
		source.AddAdapter(u"GPU", c.vendor);
		source.probeLevel = c.level;
		LogCapture log;
		EXPECT_EQ(D3DCommon::PickDefaultRenderer(""), c.expected);
		EXPECT_EQ(source.probeCalls, 1u);
		// Highest first, because D3D11CreateDevice takes the first level in the array that it can
		// create. In the reverse order every card would report 10_0 and DX12 would never be
		// picked.
		EXPECT_EQ(source.probedLevels,
			(std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0}));
		EXPECT_EQ(source.lastFactoryFlags, 0u);
		// The level is logged as bare hexadecimal digits, so 12_0, whose value is 0xC000, appears
		// as "c000".
		EXPECT_TRUE(log.contains(fmt::format("D3D11 feature level for autodetection: {:x}", static_cast<unsigned>(c.level))));
	}
}

TEST(D3DDefaultRenderer, WithoutAKnownVendorOrAWorkingProbeDirect3D11)
{
	{
		FakeD3DAdapterSource source;
		// An id that belongs to none of the known vendors. The answer is then settled without a
		// probe, which would create a device for nothing.
		source.AddAdapter(u"GPU", 0x1AF4);
		EXPECT_EQ(D3DCommon::PickDefaultRenderer(""), GSRendererType::DX11);
		EXPECT_EQ(source.probeCalls, 0u);
	}
	{
		FakeD3DAdapterSource source;
		// NVIDIA in this block and the next, so that DX11 can only be the fallback: a successful
		// probe at 12_0 or 11_0 would have given DX12 or OpenGL.
		source.AddAdapter(u"GPU", 0x10DE);
		source.probeResult = kFail;
		LogCapture log;
		EXPECT_EQ(D3DCommon::PickDefaultRenderer(""), GSRendererType::DX11);
		EXPECT_TRUE(log.contains("D3D11CreateDevice() for automatic renderer failed: 80004005"));
	}
	{
		FakeD3DAdapterSource source;
		source.AddAdapter(u"GPU", 0x10DE);
		// Fails one step earlier than the block above: without a factory there is no adapter to
		// probe.
		source.createResult = kFail;
		EXPECT_EQ(D3DCommon::PickDefaultRenderer(""), GSRendererType::DX11);
		EXPECT_EQ(source.probeCalls, 0u);
	}
	{
		// The factory works but has no adapter. The block ends the source's life, which leaves
		// none installed for the check after it.
		FakeD3DAdapterSource source;
		EXPECT_EQ(D3DCommon::PickDefaultRenderer(""), GSRendererType::DX11);
		EXPECT_EQ(source.probeCalls, 0u);
	}
	// Nothing installed: this platform's library.
	EXPECT_EQ(D3DCommon::PickDefaultRenderer(""), GSRendererType::DX11);
}

TEST(D3DDefaultRenderer, TheConfiguredAdapterIsProbedElseTheFirst)
{
	FakeD3DAdapterSource source;
	const std::shared_ptr<FakeDxgiAdapter> first = source.AddAdapter(u"Integrated", 0x8086);
	const std::shared_ptr<FakeDxgiAdapter> second = source.AddAdapter(u"Discrete", 0x10DE);
	// The one level at which the two vendors get different renderers, OpenGL for NVIDIA and DX11
	// for Intel, so the result alone tells which adapter was used.
	source.probeLevel = D3D_FEATURE_LEVEL_11_0;

	EXPECT_EQ(D3DCommon::PickDefaultRenderer("Discrete"), GSRendererType::OpenGL);
	EXPECT_EQ(source.probedAdapter, second.get());

	LogCapture log;
	// A configured adapter that is gone is no failure: the line is logged and the first adapter is
	// probed in its place.
	EXPECT_EQ(D3DCommon::PickDefaultRenderer("Missing"), GSRendererType::DX11);
	EXPECT_EQ(source.probedAdapter, first.get());
	EXPECT_TRUE(log.contains("Adapter 'Missing' not found."));

	EXPECT_EQ(D3DCommon::PickDefaultRenderer("(Default)"), GSRendererType::DX11);
	EXPECT_EQ(source.probedAdapter, first.get());
}

// ---------------------------------------------------------------------------------------------
// Exclusive fullscreen

namespace
{
	// Made-up handle values, different from each other so that they can be compared. No real
	// monitor or window stands behind them.
	const D3DAdapterSource::MonitorHandle kMonitorA = reinterpret_cast<D3DAdapterSource::MonitorHandle>(0xA0);
	const D3DAdapterSource::MonitorHandle kMonitorB = reinterpret_cast<D3DAdapterSource::MonitorHandle>(0xB0);
	const D3DAdapterSource::MonitorHandle kMonitorC = reinterpret_cast<D3DAdapterSource::MonitorHandle>(0xC0);
	const HWND kWindow = reinterpret_cast<HWND>(0x1234);
} // namespace

TEST(D3DExclusiveFullscreen, TheWindowsOutputIsFoundAcrossAdapters)
{
	FakeD3DAdapterSource source;
	// The window is on monitor C, which belongs to the very last output added below. Each adapter
	// and output before it is an obstacle the search has to pass.
	source.windowMonitors[kWindow] = kMonitorC;
	const std::shared_ptr<FakeDxgiAdapter> first = source.AddAdapter(u"A");
	const std::shared_ptr<FakeDxgiOutput> firstOutput = first->AddOutput(kMonitorA);
	source.AddFailingAdapter(kFail);
	const std::shared_ptr<FakeDxgiAdapter> third = source.AddAdapter(u"C");
	// An output index that fails without an output object behind it; the search must go on to the
	// next index and not touch the null pointer.
	third->outputs.push_back({kFail, nullptr});
	// This output exists, but its description cannot be read, so its monitor is unknown and it can
	// be no match.
	third->AddOutput(kMonitorB)->descResult = kFail;
	const std::shared_ptr<FakeDxgiOutput> wanted = third->AddOutput(kMonitorC);
	// Differs from the requested 59940/1000 on purpose: the denominator 1001 below proves that the
	// caller gets the mode DXGI found and not its own request.
	wanted->closestMode = Mode(1920, 1080, 60000, 1001);
	const auto factory = D3DCommon::MakeDxgiFactory(false);

	LogCapture log;
	DXGI_MODE_DESC mode = {};
	std::shared_ptr<D3DCommon::Output> output;
	ASSERT_TRUE(D3DCommon::GetRequestedExclusiveFullscreenMode(*factory, kWindow, 1920, 1080, 59.94f,
		DXGI_FORMAT_R8G8B8A8_UNORM, &mode, &output));
	EXPECT_EQ(output, wanted);
	EXPECT_EQ(mode.RefreshRate.Denominator, 1001u);
	// The failures passed on the way are not logged when the right output is found in the end.
	EXPECT_EQ(log.text(), "");
	// Only the chosen output is asked for a mode.
	EXPECT_TRUE(firstOutput->closestRequests.empty());

	// 59.94 Hz in single precision is 59940/1000, where double precision would give 59939.
	ASSERT_EQ(wanted->closestRequests.size(), 1u);
	const DXGI_MODE_DESC& request = wanted->closestRequests[0];
	EXPECT_EQ(request.Width, 1920u);
	EXPECT_EQ(request.Height, 1080u);
	// Worked out: 59.94f is about 59.9399986, and times 1000 that is 59939.9986. Floats of this
	// size lie 1/256 apart, so the product rounds to 59940 before it is cut to an integer.
	EXPECT_EQ(request.RefreshRate.Numerator, 59940u);
	EXPECT_EQ(request.RefreshRate.Denominator, 1000u);
	EXPECT_EQ(request.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
	EXPECT_EQ(request.ScanlineOrdering, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED);
	EXPECT_EQ(request.Scaling, DXGI_MODE_SCALING_UNSPECIFIED);
}

TEST(D3DExclusiveFullscreen, ElseTheFirstOutputWithAWarningElseNone)
{
	FakeD3DAdapterSource source;
	source.windowMonitors[kWindow] = kMonitorC;
	const auto factory = D3DCommon::MakeDxgiFactory(false);
	DXGI_MODE_DESC mode = {};
	std::shared_ptr<D3DCommon::Output> output;
	{
		LogCapture log;
		EXPECT_FALSE(D3DCommon::GetRequestedExclusiveFullscreenMode(*factory, kWindow, 640, 480, 60.0f,
			DXGI_FORMAT_R8G8B8A8_UNORM, &mode, &output));
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"No DXGI output found. Can't use exclusive fullscreen."}));
		// On failure the caller's pointer stays null.
		EXPECT_EQ(output, nullptr);
	}

	source.AddAdapter(u"A");
	const std::shared_ptr<FakeDxgiAdapter> second = source.AddAdapter(u"B");
	// The fallback must be an output whose description could be read, so this one is passed over
	// although it comes first. The adapter before it has no outputs at all.
	second->AddOutput(kMonitorB)->descResult = kFail;
	const std::shared_ptr<FakeDxgiOutput> firstSeen = second->AddOutput(kMonitorA);
	second->AddOutput(kMonitorB);
	{
		LogCapture log;
		EXPECT_TRUE(D3DCommon::GetRequestedExclusiveFullscreenMode(*factory, kWindow, 640, 480, 60.0f,
			DXGI_FORMAT_R8G8B8A8_UNORM, &mode, &output));
		EXPECT_EQ(output, firstSeen);
		EXPECT_EQ(mode.RefreshRate.Numerator, 60000u);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"No DXGI output found for window, using first."}));
	}

	firstSeen->closestResult = kFail;
	// Clears the output left by the successful call, so that the null check below shows that a
	// failed match hands none out.
	output.reset();
	// The window's monitor is still not found, so the warning about using the first output is due
	// again; capturing errors only keeps it out of the comparison.
	LogCapture errors(LogLevel::Error);
	EXPECT_FALSE(D3DCommon::GetRequestedExclusiveFullscreenMode(*factory, kWindow, 640, 480, 60.0f,
		DXGI_FORMAT_R8G8B8A8_UNORM, &mode, &output));
	EXPECT_EQ(output, nullptr);
	EXPECT_EQ(errors.lines(), (std::vector<std::string>{"Failed to find closest matching mode, hr=80004005"}));
}

// ---------------------------------------------------------------------------------------------
// Driver version

namespace
{
	uint64_t Version(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
	{
		// The parts go from high to low, 16 bits each. The casts must come before the shifts: a
		// uint16_t is promoted to int, and shifting that by 32 or 48 is undefined.
		return (static_cast<uint64_t>(a) << 48) | (static_cast<uint64_t>(b) << 32) | (static_cast<uint64_t>(c) << 16) | d;
	}

	uint64_t PackedLuid(const LUID& luid)
	{
		// High half first, low half below it. For example {0x00012345, -2} becomes
		// 0xFFFFFFFE00012345.
		return (static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
	}
} // namespace

TEST(D3DDriverVersion, TheLastSubkeyOfTheAdapterGivesTheVersion)
{
	// A negative high half is compared as its 32 bits.
	const LUID luid = {0x00012345, -2};
	// Shares the low half with the adapter, and the next one shares the high half. Comparing only
	// one half would take one of their versions for the adapter's.
	const LUID otherHigh = {0x00012345, 7};
	const LUID otherLow = {0x00054321, -2};

	FakeD3DRegistry registry;
	registry.subkeys = {
		{u"{a-first-entry-of-the-adapter}", PackedLuid(luid), Version(30, 0, 100, 9999)},
		{u"{b}", PackedLuid(otherHigh), Version(1, 1, 1, 1)},
		{u"{c}", PackedLuid(otherLow), Version(2, 2, 2, 2)},
		{u"{d-no-luid}", std::nullopt, Version(3, 3, 3, 3)},
		{u"{e-the-last-entry}", PackedLuid(luid), Version(31, 0, 101, 5194)},
		{u"{f-no-version}", PackedLuid(luid), std::nullopt},
		{u"{g-unreadable}", PackedLuid(luid), Version(4, 4, 4, 4), true},
	};
	// Four subkeys carry the adapter's LUID. The first is replaced by the later
	// "{e-the-last-entry}", while the two after that give no version, one having none and one
	// being unreadable, and so must not wipe out what was found.
	EXPECT_EQ(D3DCommon::GetDriverVersionFromLUID(luid), "31.0.101.5194");
	// One enumeration for each of the seven subkeys: the search does not stop at the first match,
	// since a later one may replace it. The counter is read before the further lookups, which
	// would add to it.
	EXPECT_EQ(registry.enumCalls, 7u);
	// Every opened key is closed again, including those of subkeys that were skipped.
	EXPECT_EQ(registry.keysOpen, 0u);

	EXPECT_EQ(D3DCommon::GetDriverVersionFromLUID({0x99, 0}), "");

	// Leaves just the first entry. Its version now comes out, so it was usable before and lost
	// only to the later match.
	registry.subkeys.resize(1);
	EXPECT_EQ(D3DCommon::GetDriverVersionFromLUID(luid), "30.0.100.9999");
}

TEST(D3DDriverVersion, WithoutTheKeyOrItsInformationTheVersionIsUnknown)
{
	const LUID luid = {1, 0};
	// Asked before a fake registry exists: the lookup must cope with having none.
	EXPECT_EQ(D3DCommon::GetDriverVersionFromLUID(luid), "");

	FakeD3DRegistry registry;
	// This entry matches, so each empty answer below is due to the failure set just before it, as
	// the last check confirms.
	registry.subkeys = {{u"{a}", PackedLuid(luid), Version(1, 2, 3, 4)}};
	registry.keyExists = false;
	EXPECT_EQ(D3DCommon::GetDriverVersionFromLUID(luid), "");
	// The key was tried once and the lookup gave up there.
	EXPECT_EQ(registry.openCalls, 1u);

	registry.keyExists = true;
	registry.queryInfoResult = FakeD3DRegistry::FileNotFound;
	EXPECT_EQ(D3DCommon::GetDriverVersionFromLUID(luid), "");
	// Without the key's information there is no number of subkeys to go through, so none is
	// enumerated. The key had been opened by then and must still be closed.
	EXPECT_EQ(registry.enumCalls, 0u);
	EXPECT_EQ(registry.keysOpen, 0u);

	registry.queryInfoResult = FakeD3DRegistry::Success;
	EXPECT_EQ(D3DCommon::GetDriverVersionFromLUID(luid), "1.2.3.4");
}

TEST(D3DShaderModelNames, EveryModelHasItsCacheName)
{
	// These names become part of cache file names, so changing one would orphan the files stored
	// under it. Known models are matched one by one and not by range: 0x52 lies between 0x51 and
	// 0x60, which are both "sm51", and is still "unk".
	const std::array<std::pair<uint32_t, const char*>, 13> names = {{
		{0x40, "sm40"},
		{0x41, "sm41"},
		{0x50, "sm50"},
		{0x51, "sm51"},
		{0x60, "sm51"},
		{0x62, "sm51"},
		{0x64, "sm51"},
		{0x65, "sm65"},
		{0x66, "unk"},
		{0x52, "unk"},
		{0x30, "unk"},
		{0, "unk"},
		{0xFFFFFFFF, "unk"},
	}};
	for (const auto& [model, name] : names)
		EXPECT_EQ(D3DCommon::ShaderModelName(model), name) << std::hex << model;
}
