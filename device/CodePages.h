// The display's code page: text goes from UTF-8 to windows-1251 and from
// there to code page 866.
#pragma once

#include <string>

// Converts the zero-terminated UTF-8 text `in` to windows-1251 in `out`,
// which holds `size` bytes. Reads at most `size` input bytes, never past
// the input's terminating zero, and never writes more than `size` bytes,
// the terminating zero included. One byte for each character: a Latin-1
// character windows-1251 lacks becomes its ASCII letter without the mark,
// an ASCII lookalike or "?", a C1 control a space. Any other character
// windows-1251 lacks, or a sequence that is not well-formed UTF-8 (an
// overlong form, a surrogate, a value beyond U+10FFFF, a cut sequence: the
// rule of support/Utf8.h), becomes one "?" and the rest is converted.
// Returns 1 when every character was converted (Latin-1 included), 0 when
// one of the others became "?".
int convert_utf8_to_windows1251(const char* in, char* out, unsigned long size);

// windows-1251 to code page 866, one byte for one byte. The letters А to я
// keep their place; Ё, ё and the other letters and signs of 0x80 to 0xBF
// become the letter without its mark, a lookalike ASCII character or "?".
std::string AnsiTo866(std::string& text);
