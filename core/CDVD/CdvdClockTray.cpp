/*
 * Keeps the drive's real-time clock and plays out the opening, closing and spin-up of its tray,
 * all in the shared record CdvdState. A reset clears that record, works out a start time from the
 * BIOS zone settings and one of three time bases, and then closes the tray. From there the
 * vertical syncs are counted up to whole seconds, and each second steps the tray, the memory card
 * slots and the clock, in that order. The tray is a state machine: a countdown in TrayTimer runs
 * out, and TrayState says what happens then, often by setting the next countdown and state.
 * Opening, closing and media changes enter the same machine from outside, so they must leave timer
 * and state in agreement.
 */
#include "core/CDVD/Cdvd.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/BiosImage.h"
#include "core/HW/GSVideoMode.h"
#include "core/IOP/R3000A.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/VMManager.h"

#include "common/Logging.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/printf.h>

namespace
{
	// The clock runs in Japan Standard Time.
	constexpr std::int64_t JST_OFFSET_SECONDS = 9 * 3600;
	// Input recordings start from a fixed time, so that replays see the same clock.
	constexpr int RECORDING_YEAR = 2020;
	constexpr int RECORDING_MONTH = 3;
	constexpr int RECORDING_DAY = 4;

	// Both delays are counted in calls of CdvdTrayTick, one per emulated second. An ordinary close
	// therefore takes 3 + 2 = 5 seconds until the drive reports ready.
	constexpr std::int32_t TRAY_STEP_SECONDS = 3;
	constexpr std::int32_t SPIN_UP_SECONDS = 2;

	// The factor from IOP clock per millisecond to cycles of one revolution at reset.
	constexpr float RESET_REVOLUTION_MS = 17.68034f;
	constexpr std::uint32_t RESET_SECTORS_PER_SECOND = 1080;
	constexpr std::uint32_t RESET_SECTOR_BYTES = 2064;
	constexpr std::uint32_t RESET_SPEED = 4;

	// Two spellings of one place; CdvdResetDrive picks between them by the BIOS version, for the
	// log only.
	struct LocationName
	{
		const char* first;
		const char* second;
	};

	// By the 7-bit OSD location value.
	constexpr LocationName LOCATIONS[128] = {
		{"Afghanistan", "Kabul"},
		{"Albania", "Tirana"},
		{"Algeria", "Algiers"},
		{"Andorra", "Andorra la Vella"},
		{"Armenia", "Yerevan"},
		{"Australia – Perth", "Perth"},
		{"Australia – Adelaide", "Adelaide"},
		{"Australia – Sydney", "Sydney"},
		{"Australia – Lord Howe Island", "Lord Howe Island"},
		{"Austria", "Vienna"},
		{"Azerbaijan", "Baku"},
		{"Bahrain", "Manama"},
		{"Bangladesh", "Dhaka"},
		{"Belarus", "Minsk"},
		{"Belgium", "Brussels"},
		{"Bosnia and Herzegovina", "Sarajevo"},
		{"Bulgaria", "Sofia"},
		{"Canada – Pacific, Yukon", "Pacific (Canada)"},
		{"Canada – Mountain", "Mountain (Canada)"},
		{"Canada – Central", "Central (Canada)"},
		{"Canada – Eastern", "Eastern (Canada)"},
		{"Canada – Atlantic", "Atlantic (Canada)"},
		{"Canada – Newfoundland", "Newfoundland"},
		{"Cape Verde", "Praia"},
		{"Chile – Santiago", "Santiago"},
		{"Chile – Easter Island", "Easter Island"},
		{"China", "Beijing"},
		{"Croatia", "Zagreb"},
		{"Cyprus", "Nicosia"},
		{"Czech Republic", "Prague"},
		{"Denmark", "Copenhagen"},
		{"Egypt", "Cairo"},
		{"Estonia", "Tallinn"},
		{"Fiji", "Suva"},
		{"Finland", "Helsinki"},
		{"France", "Paris"},
		{"Georgia", "Tbilisi"},
		{"Germany", "Berlin"},
		{"Gibraltar", "Gibraltar"},
		{"Greece", "Athens"},
		{"Greenland – Pituffik", "Northwestern Greenland"},
		{"Greenland – Greenland", "Southwestern Greenland"},
		{"Greenland – Ittoqqortoormiit", "Eastern Greenland"},
		{"Hungary", "Budapest"},
		{"Iceland", "Reykjavik"},
		{"India", "Calcutta"},
		{"Iran", "Tehran"},
		{"Iraq", "Baghdad"},
		{"Ireland", "Dublin"},
		{"Israel", "Jerusalem"},
		{"Italy", "Rome"},
		{"Japan", "Tokyo"},
		{"Jordan", "Amman"},
		{"Kazakhstan – Western", "Western Kazakhstan"},
		{"Kazakhstan – Central", "Central Kazakhstan"},
		{"Kazakhstan – Eastern", "Eastern Kazakhstan"},
		{"Kuwait", "Kuwait City"},
		{"Kyrgyzstan", "Bishkek"},
		{"Latvia", "Riga"},
		{"Lebanon", "Beirut"},
		{"Liechtenstein", "Vaduz"},
		{"Lithuania", "Vilnius"},
		{"Luxembourg", "Luxembourg"},
		{"Macedonia", "Skopje"},
		{"Malta", "Valletta"},
		{"Mexico – Tijuana", "Tijuana"},
		{"Mexico – Chihuahua", "Chihuahua"},
		{"Mexico – Mexico City", "Mexico City"},
		{"Midway Islands", "Midway Islands"},
		{"Monaco", "Monaco"},
		{"Morocco", "Casablanca"},
		{"Namibia", "Windhoek"},
		{"Nepal", "Kathmandu"},
		{"Netherlands", "Amsterdam"},
		{"New Caledonia", "New Caledonia"},
		{"New Zealand", "Wellington"},
		{"Norway", "Oslo"},
		{"Oman", "Muscat"},
		{"Pakistan", "Karachi"},
		{"Panama", "Panama City"},
		{"Poland", "Warsaw"},
		{"Portugal – Azores", "Azores"},
		{"Portugal – Lisbon", "Lisbon"},
		{"Puerto Rico", "Puerto Rico"},
		{"Reunion", "Reunion"},
		{"Romania", "Bucharest"},
		{"Russian Federation – Kaliningrad", "Kaliningrad"},
		{"Russian Federation – Moscow", "Moscow"},
		{"Russian Federation – Izhevsk", "Izhevsk"},
		{"Russian Federation – Perm", "Perm"},
		{"Russian Federation – Omsk", "Omsk"},
		{"Russian Federation – Norilsk", "Norilsk"},
		{"Russian Federation – Bratsk", "Bratsk"},
		{"Russian Federation – Yakutsk", "Yakutsk"},
		{"Russian Federation – Vladivostok", "Vladivostok"},
		{"Russian Federation – Magadan", "Magadan"},
		{"Russian Federation – Petropavlovsk-Kamchatsky", "Petropavlovsk-Kamchatsky"},
		{"Samoa", "Samoa Islands"},
		{"San Marino", "San Marino"},
		{"Saudi Arabia", "Riyadh"},
		{"Slovakia", "Bratislava"},
		{"Slovenia", "Ljubljana"},
		{"South Africa", "Johannesburg"},
		{"Spain – Canary Islands", "Canary Islands"},
		{"Spain – Madrid", "Madrid"},
		{"Sweden", "Stockholm"},
		{"Switzerland", "Bern"},
		{"Syria", "Damascus"},
		{"Tunisia", "Tunis"},
		{"Turkey", "Istanbul"},
		{"Ukraine", "Kiev"},
		{"United Arab Emirates", "Abu Dhabi"},
		{"United Kingdom", "London"},
		{"United States – Hawaii", "Hawaii"},
		{"United States – Alaska", "Alaska"},
		{"United States – Pacific", "Pacific (USA)"},
		{"United States – Mountain", "Mountain (USA)"},
		{"United States – Central", "Central (USA)"},
		{"United States – Eastern", "Eastern (USA)"},
		{"Uzbekistan", "Tashkent"},
		{"Venezuela", "Caracas"},
		{"Yugoslavia", "Belgrade"},
		{"Thailand", "Bangkok"},
		{"Hong Kong", "Hong Kong"},
		{"Malaysia", "Kuala Lumpur"},
		{"Singapore", "Singapore"},
		{"Taiwan", "Taipei"},
		{"South Korea", "Seoul"},
	};

	constexpr std::uint8_t DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

	void TrayLog(const char* text)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Green, "{}", text);
	}

	bool FastBoot()
	{
		return VMManager::IsFastBootRunning();
	}

	// Takes one decimal digit from each half of the byte: 0x59 gives 9 + 5 * 10 = 59. Digits above
	// 9 are not refused, so 0xFF gives 165 and callers must bring the result into range where it
	// matters.
	std::uint8_t FromBcd(std::uint8_t x)
	{
		return static_cast<std::uint8_t>((x & 0x0F) + (x >> 4) * 10);
	}

	void SetClock(const std::tm& t)
	{
		std::uint8_t* rtc = CdvdState.Rtc;
		rtc[CDVD_RTC_SECOND] = static_cast<std::uint8_t>(t.tm_sec);
		rtc[CDVD_RTC_MINUTE] = static_cast<std::uint8_t>(t.tm_min);
		rtc[CDVD_RTC_HOUR] = static_cast<std::uint8_t>(t.tm_hour);
		rtc[CDVD_RTC_PAD] = 0;
		rtc[CDVD_RTC_DAY] = static_cast<std::uint8_t>(t.tm_mday);
		// std::tm counts months from 0 and the clock from 1. The year is likewise rebased from
		// 1900 to 2000, so a tm_year of 120 is stored as 20.
		rtc[CDVD_RTC_MONTH] = static_cast<std::uint8_t>(t.tm_mon + 1);
		rtc[CDVD_RTC_YEAR] = static_cast<std::uint8_t>(t.tm_year + 1900 - 2000);
	}

	// Reads the fields as UTC through timegm, so the host's own time zone never enters the result.
	// Together with BreakDown, its inverse, this lets zone offsets be added as plain seconds, with
	// carries into day, month and year left to the library.
	std::time_t UtcTime(int year, int month, int day, int hour, int minute, int second)
	{
		std::tm t = {};
		t.tm_year = year - 1900;
		t.tm_mon = month - 1;
		t.tm_mday = day;
		t.tm_hour = hour;
		t.tm_min = minute;
		t.tm_sec = second;
		return timegm(&t);
	}

	std::tm BreakDown(std::time_t when)
	{
		std::tm t = {};
		gmtime_r(&when, &t);
		return t;
	}

	// The OSD settings the BIOS support unpacked: the signed 11-bit zone offset in minutes, the
	// format bits and the location.
	struct OsdTime
	{
		int offsetMinutes;
		bool daylightSaving;
		bool twelveHour;
		std::uint32_t dateFormat;
		std::uint32_t location;
	};

	OsdTime ReadOsdTime()
	{
		ReadBiosOsdConfig();
		const std::uint32_t raw = (BiosInfo.OsdConfigWord1 >> 21) & 0x7FF;
		OsdTime osd;
		// Bit 10 is the sign of the 11-bit value. 0x21C stays 540 minutes (nine hours ahead),
		// while 0x7C4 is 1988 - 2048 = -60, one hour behind.
		osd.offsetMinutes = (raw & 0x400) ? static_cast<int>(raw) - 0x800 : static_cast<int>(raw);
		osd.daylightSaving = (BiosInfo.OsdConfigWord2[1] & 0x80) != 0;
		osd.twelveHour = (BiosInfo.OsdConfigWord2[1] & 0x40) != 0;
		osd.dateFormat = (BiosInfo.OsdConfigWord2[1] >> 4) & 3;
		// The mask keeps the value within 0-127, which is what makes it a valid index into
		// LOCATIONS without a further check.
		osd.location = BiosInfo.OsdConfigByte & 0x7F;
		return osd;
	}

	// The text is formatted printf-style first and then handed on as an argument of "{}", so
	// braces in the result are not taken for format fields.
	template <typename... Args>
	void ResetLog(const char* format, Args... args)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::StrongGreen, "{}", fmt::sprintf(format, args...));
	}

	void LogClock(const std::tm& t)
	{
		ResetLog("Resulting System Time: 20%02u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(t.tm_year + 1900 - 2000),
			static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
			static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
	}

	// Last step of the tray sequence. The drive also ends up idle and paused when the source is
	// NoDisc; just the log line is left out then.
	void MediaReady()
	{
		CdvdState.ReadyFlags = CDVD_READY_IDLE;
		CdvdSetStatus(CDVD_STATUS_PAUSE);
		if (CdvdCurrentSourceType() != CdvdSourceType::NoDisc)
			TrayLog("Media ready to use");
	}

	std::uint32_t DaysInMonth(std::uint32_t month, std::uint32_t year)
	{
		// A month the guest set outside 1-12 has no entry: it counts 31 days.
		if (month < 1 || month > 12)
			return 31;
		// The year is the two-digit one after 2000. Division by four is enough for 2000-2099, as
		// 2000 itself was a leap year.
		if (month == 2 && year % 4 == 0)
			return 29;
		return DAYS_IN_MONTH[month - 1];
	}

	// Each field is raised first and then tested, and the function returns at the first one that
	// does not roll over. Because the tests are for less than the limit, not for equality, a field
	// the guest set too high is also brought back: 79 seconds become 80, then 0 with a carry into
	// the minutes. After year 99 the clock starts again at 0.
	void AdvanceClockOneSecond()
	{
		std::uint8_t* rtc = CdvdState.Rtc;
		if (++rtc[CDVD_RTC_SECOND] < 60)
			return;
		rtc[CDVD_RTC_SECOND] = 0;
		if (++rtc[CDVD_RTC_MINUTE] < 60)
			return;
		rtc[CDVD_RTC_MINUTE] = 0;
		if (++rtc[CDVD_RTC_HOUR] < 24)
			return;
		rtc[CDVD_RTC_HOUR] = 0;
		if (++rtc[CDVD_RTC_DAY] <= DaysInMonth(rtc[CDVD_RTC_MONTH], rtc[CDVD_RTC_YEAR]))
			return;
		rtc[CDVD_RTC_DAY] = 1;
		if (++rtc[CDVD_RTC_MONTH] <= 12)
			return;
		rtc[CDVD_RTC_MONTH] = 1;
		rtc[CDVD_RTC_YEAR] = rtc[CDVD_RTC_YEAR] >= 99 ? 0 : static_cast<std::uint8_t>(rtc[CDVD_RTC_YEAR] + 1);
	}
} // namespace

void CdvdDetectMedium()
{
	const int type = CdvdDetectDiscType();
	// A failed detection gives -1, which would turn into 255 in the byte; it is stored as 0, no
	// disc, instead.
	CdvdState.DiscType = static_cast<std::uint8_t>(type < 0 ? 0 : type);
	if (CdvdState.DiscType == 0)
		return;
	CdvdTrackStart end;
	const CdvdSourceOps* source = CdvdCurrentSource();
	// SectorCount changes only when a disc was detected and the source answers. Otherwise it keeps
	// the value it had before.
	if (source && source->GetTrackStart(0, &end) == 0)
		CdvdState.SectorCount = end.sector;
}

void CdvdResetDrive()
{
	CdvdDriveState& s = CdvdState;
	std::memset(&s, 0, sizeof(s));
	s.SStatus = CDVD_SSTATUS_EMPTY;
	s.ReadyFlags = CDVD_READY_IDLE;
	// The drive must count as open here, because CdvdCloseTray at the end of the reset does
	// nothing when it finds the tray closed, and no tray sequence would start.
	s.DriveStatus = CDVD_STATUS_TRAY_OPEN;
	s.StickyStatus = CDVD_STATUS_TRAY_OPEN;
	s.SectorBytes = RESET_SECTOR_BYTES;
	s.SpeedFactor = RESET_SPEED;
	// IOP cycles for one sector, rounded down: a clock of 36,864,000 Hz gives 34,133. With the
	// same clock the rotation below comes to about 651,768 cycles.
	s.SectorCycles = static_cast<std::int32_t>(IopClockHz / RESET_SECTORS_PER_SECOND);
	s.RotationCycles = static_cast<std::int32_t>(static_cast<float>(IopClockHz / 1000) * RESET_REVOLUTION_MS);

	const OsdTime osd = ReadOsdTime();
	const int z = osd.offsetMinutes;
	if (z < 0)
		ResetLog("Time Zone Offset: GMT%03d:%02d", z / 60, std::abs(z % 60));
	else
		ResetLog("Time Zone Offset: GMT+%02d:%02d", z / 60, std::abs(z % 60));
	const std::uint32_t v = BiosInfo.Version;
	// The first name is used when the low byte of the version is below 0x5A and the version is
	// outside 0x200-0x2FF. So 0x10A takes the first name, while 0x15A and 0x200 take the second.
	const bool first_name = ((v & 0xFF) & ~1u) < 0x5A && !(v >= 0x200 && v <= 0x2FF);
	const LocationName& location = LOCATIONS[osd.location];
	ResetLog("Time Zone Location: %s", first_name ? location.first : location.second);
	ResetLog("DST: %s Time", osd.daylightSaving ? "Summer" : "Winter");
	ResetLog("Time Format: %s-Hour", osd.twelveHour ? "12" : "24");
	ResetLog("Date Format: %s", osd.dateFormat == 0 ? "YYYY/MM/DD" : osd.dateFormat == 2 ? "DD/MM/YYYY" : "MM/DD/YYYY");

	// Summer time adds an hour before the minutes become seconds: a zone of 60 minutes with summer
	// time gives 120 * 60 = 7200.
	const std::int64_t offset = static_cast<std::int64_t>(z + (osd.daylightSaving ? 60 : 0)) * 60;
	std::time_t clock;
	std::time_t shown;
	if (CurrentConfig.ManuallySetRealTimeClock)
	{
		ResetLog("System Time Basis: %s", "Manual RTC");
		clock = UtcTime(CurrentConfig.RtcYear + 2000, CurrentConfig.RtcMonth, CurrentConfig.RtcDay, CurrentConfig.RtcHour,
					CurrentConfig.RtcMinute, CurrentConfig.RtcSecond) +
				JST_OFFSET_SECONDS - offset;
		shown = clock;
	}
	else if (InputRecording::IsRunning())
	{
		ResetLog("System Time Basis: %s", "Default Input Recording Time");
		clock = UtcTime(RECORDING_YEAR, RECORDING_MONTH, RECORDING_DAY, 0, 0, 0) + offset - JST_OFFSET_SECONDS;
		shown = clock;
	}
	else
	{
		ResetLog("System Time Basis: %s", "Operating System Time");
		const std::time_t now = std::time(nullptr);
		// The clock is set to Japan time while the log shows the time in the configured zone, so
		// the two differ here. With an offset of 3600 the clock gets now + 32400 and the log now +
		// 3600.
		clock = now + JST_OFFSET_SECONDS;
		shown = now + offset;
	}
	SetClock(BreakDown(clock));
	LogClock(BreakDown(shown));

	CdvdCloseTray();
}

void CdvdVsyncUpdate()
{
	CdvdDriveState& s = CdvdState;
	s.RtcTickAccumulator += 1.0;
	const double rate = GetVideoModeRefreshRate();
	if (s.RtcTickAccumulator < rate)
		return;
	// Subtracting the rate instead of clearing the counter keeps the fraction, so the clock does
	// not drift at uneven rates: at 59.94 Hz the 60th sync leaves about 0.06 for the next second.
	s.RtcTickAccumulator -= rate;
	CdvdTrayTick();
	MemcardTickAllSlots();
	AdvanceClockOneSecond();
}

bool CdvdSetClockFromParams()
{
	CdvdDriveState& s = CdvdState;
	const std::uint32_t p = s.SParamIndex;
	// Fewer than seven bytes would reach before the parameters: the clock stays.
	if (p < 7 || p > CDVD_FIFO_SIZE)
		return false;
	// The bytes are taken from the end of what was written: with 7 parameters they start at index
	// 0, with 16 at index 9. The order is second, minute, hour, an ignored byte, day, month, year.
	const std::uint8_t* b = &s.SParams[p - 7];
	s.Rtc[CDVD_RTC_SECOND] = FromBcd(b[0]);
	s.Rtc[CDVD_RTC_MINUTE] = static_cast<std::uint8_t>(FromBcd(b[1]) % 60);
	s.Rtc[CDVD_RTC_HOUR] = static_cast<std::uint8_t>(FromBcd(b[2]) % 24);
	s.Rtc[CDVD_RTC_PAD] = 0;
	s.Rtc[CDVD_RTC_DAY] = FromBcd(b[4]);
	// The top bit of the month byte is dropped before the tens are counted, so 0x92 gives 12, the
	// same as 0x12.
	s.Rtc[CDVD_RTC_MONTH] = static_cast<std::uint8_t>((b[5] & 0x0F) + ((b[5] >> 4) & 7) * 10);
	s.Rtc[CDVD_RTC_YEAR] = FromBcd(b[6]);
	return true;
}

// Returns 0x80 without any change when the tray is already open, otherwise 0. For sources other
// than a physical disc no countdown is started here, so the tray stays open until a caller sets
// one or closes it.
int CdvdOpenTray()
{
	CdvdDriveState& s = CdvdState;
	if (s.DriveStatus & CDVD_STATUS_TRAY_OPEN)
		return 0x80;
	TrayLog("Open virtual disk tray");
	if (CdvdCurrentSourceType() == CdvdSourceType::Disc)
	{
		CdvdMediaChanged();
		return 0;
	}
	CdvdDetectMedium();
	CdvdSetStatus(CDVD_STATUS_TRAY_OPEN);
	s.ReadyFlags = CDVD_READY_TRAY_OPEN;
	s.DiscSpinning = 0;
	CdvdRaiseIrq(CDVD_IRQ_MEDIA_CHANGED);
	return 0;
}

int CdvdCloseTray()
{
	CdvdDriveState& s = CdvdState;
	if (!(s.DriveStatus & CDVD_STATUS_TRAY_OPEN))
		return 0x80;
	TrayLog("Close virtual disk tray");
	// A fast boot skips the countdowns and has the drive paused and spinning at once. StickyStatus
	// is only added to, so it still shows that the tray was open.
	if (FastBoot())
	{
		TrayLog("Media already loaded (fast boot)");
		s.StickyStatus |= CDVD_STATUS_PAUSE;
		s.ReadyFlags = CDVD_READY_IDLE;
		s.DriveStatus = CDVD_STATUS_PAUSE;
		s.DiscSpinning = 1;
		s.TrayTimer = 0;
		s.TrayState = CDVD_TRAY_IDLE;
	}
	else
	{
		TrayLog("Detecting media");
		s.ReadyFlags = CDVD_READY_BUSY;
		s.DriveStatus = CDVD_STATUS_STOP;
		s.DiscSpinning = 0;
		s.TrayTimer = TRAY_STEP_SECONDS;
		s.TrayState = CDVD_TRAY_SEEKING;
	}
	// Needed on both paths, since a reset has just zeroed DiscType and SectorCount.
	CdvdDetectMedium();
	return 0;
}

void CdvdMediaChanged()
{
	CdvdDriveState& s = CdvdState;
	// The cached type belongs to the previous medium; without dropping it, the detection on the
	// next line would return the old answer.
	CdvdForgetDiscType();
	CdvdDetectMedium();
	// CDVD_TRAY_CLOSING means the old medium has already been ejected, so the new one goes
	// straight to seeking. In any other state the eject is shown to the guest first, and the close
	// follows from the countdown.
	if (FastBoot() || s.TrayState == CDVD_TRAY_CLOSING)
	{
		if (s.DiscType == 0)
			return;
		TrayLog("Seeking new media");
		s.ReadyFlags = CDVD_READY_BUSY;
		CdvdSetStatus(CDVD_STATUS_SEEK);
		s.DiscSpinning = 1;
		s.TrayState = CDVD_TRAY_SEEKING;
	}
	else
	{
		TrayLog("Ejecting media");
		CdvdSetStatus(CDVD_STATUS_TRAY_OPEN);
		s.ReadyFlags = CDVD_READY_BUSY;
		s.TrayState = CDVD_TRAY_CLOSING;
		s.DiscSpinning = 0;
		CdvdRaiseIrq(CDVD_IRQ_MEDIA_CHANGED);
		// With no disc the countdown is not started here, but the state stays CDVD_TRAY_CLOSING,
		// so a later call that does find a disc takes the seeking branch above.
		if (s.DiscType == 0)
			return;
	}
	s.TrayTimer = TRAY_STEP_SECONDS;
}

void CdvdTrayTick()
{
	CdvdDriveState& s = CdvdState;
	// Zero means that nothing is pending. The state is acted on only in the tick that brings the
	// timer down to zero, so a step that should be followed by another must set the timer again.
	if (s.TrayTimer == 0)
		return;
	if (--s.TrayTimer != 0)
		return;
	switch (s.TrayState)
	{
		case CDVD_TRAY_IDLE:
			MediaReady();
			break;
		case CDVD_TRAY_SEEKING:
			TrayLog("Seeking new disc");
			CdvdSetStatus(CDVD_STATUS_SEEK);
			s.TrayTimer = SPIN_UP_SECONDS;
			s.TrayState = CDVD_TRAY_SPINNING_UP;
			break;
		case CDVD_TRAY_SPINNING_UP:
			s.DiscSpinning = 1;
			s.TrayState = CDVD_TRAY_IDLE;
			MediaReady();
			break;
		case CDVD_TRAY_CLOSING:
			CdvdCloseTray();
			break;
		case CDVD_TRAY_OPENING:
			CdvdOpenTray();
			// The tray closes by itself when there is a disc, or when the source is meant to be
			// empty. With another source whose disc was not detected, no closing is scheduled
			// here.
			if (s.DiscType != 0 || CdvdCurrentSourceType() == CdvdSourceType::NoDisc)
			{
				s.TrayTimer = TRAY_STEP_SECONDS;
				s.TrayState = CDVD_TRAY_CLOSING;
				TrayLog("Simulating ejected media");
			}
			break;
		default:
			break;
	}
}

void CdvdSwapDisc()
{
	// Replaces whatever step was pending. Without fast boot and with a disc image, the tray opens
	// on tick 1, closes on tick 4, seeks on tick 7 and is ready on tick 9.
	CdvdState.TrayTimer = 1;
	CdvdState.TrayState = CDVD_TRAY_OPENING;
}
