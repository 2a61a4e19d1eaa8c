// Behaviours the fuzz targets check only once this tree has them. Each
// flag names a behaviour the driver is being given elsewhere; while a flag
// is false the targets do not demand that behaviour (and do not feed the
// inputs that would crash the driver without it). Set a flag to true when
// the behaviour lands; building with VARDENO_FUZZ_EXPECT_ALL
// (scripts/fuzz.sh --expect-all) checks every one of them regardless.
#pragma once

namespace FuzzMends {

#if defined(VARDENO_FUZZ_EXPECT_ALL)
#define VARDENO_MEND(flag) true
#else
#define VARDENO_MEND(flag) flag
#endif

// The host may pass null where it passes a pointer: GetClassObject's and
// DestroyObject's object slot, RegisterExtensionAs's name slot,
// GetParamDefValue's record, CallAsFunc's result record and its argument
// array (with a count that matches). Each gives its failure value and
// touches nothing.
constexpr bool nullHostPointersRefused = VARDENO_MEND(false);

// "GetLastError" never changes the stored error, not even when it cannot
// hand the text to the host.
constexpr bool lastErrorKeptByGetLastError = VARDENO_MEND(false);

// FindMethod and FindProp compare names in place: no allocation, so no
// std::bad_alloc can leave them.
constexpr bool nameLookupWithoutAllocation = VARDENO_MEND(false);

// Every byte below 0x20 and 0x7F of a line is sent as a space, so a text
// can never act as a display command.
constexpr bool controlBytesSentAsSpaces = VARDENO_MEND(false);

// The text road reads and writes UTF-8 whatever the process locale: the
// screen and the reports are the same under "C" as under a UTF-8 locale.
constexpr bool utf8TextRoadInAnyLocale = VARDENO_MEND(false);

// Windows-1251 typography (0x80 to 0xBF) is shown as a look-alike or "?",
// never as a box-drawing glyph or another letter.
constexpr bool typographyShownAlike = VARDENO_MEND(false);

// printText (and so StringOutputOnCustomerDisplay) is false when a line
// could not be sent.
constexpr bool printTextReportsFailure = VARDENO_MEND(false);

// DeviceTest never loses its report: the captions, the version (unreadable
// bytes as "?") and the speed always reach the host.
constexpr bool deviceTestReportKept = VARDENO_MEND(false);

// Input waiting right after an opening is dropped before the command is
// written, so a late tail of one answer is never read as the next one.
constexpr bool staleInputDropped = VARDENO_MEND(false);

#undef VARDENO_MEND

} // namespace FuzzMends
