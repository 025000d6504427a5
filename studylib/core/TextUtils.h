// Text routines of the study library: case-insensitive comparison (the 26
// ASCII letters only), white-space folding, bounded copies and number texts.
// Numbers are formatted and parsed in the C locale whatever the process's
// locale is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

int StrCmpNoCase(const char *a, const char *b);
int StrCmpNoCase(std::string a, std::string b);
int StrNCmpNoCase(const char *a, const char *b, size_t n);

bool IsWhiteSpace(char c);
// Leading white space dropped, inner runs folded to one blank, trailing dropped.
void CompactSpaces(char *text);
void CompactSpaces(std::string &text);
void RemoveAllSpaces(char *text);

// A zero-filled heap copy (length + 1) freed with free(); null or empty input
// gives an empty text.  Out of memory raises the class library's memory exception.
void AllocStringCopy(char **out, const char *text);

// Appends what fits so that dest with its terminator stays within size bytes.
void StrCatBounded(char *dest, const char *src, size_t size);

bool IsBigEndianHost();

// The text itself when it ends with suffix, else text + suffix.
std::string EnsureSuffix(const std::string &text, const std::string &suffix);

// "1,234,567"; buffer of at least 15 characters.  Both return 0.
int FormatIntThousands(std::int32_t value, char *buffer);
int FormatUIntThousands(std::uint32_t value, char *buffer);
// Base-36 digits, least significant first ("Z1" for 71), "-" before a negative value.
std::string FormatBase36(std::int32_t value);

// Locale-independent number texts.
// Reads an integer at the start of text (after white space, with an optional
// sign), as "%ld" does; false when no digit is there.  Values beyond 32 bits
// are clamped.  *end (when given) points after the number.
bool ParseInt32(const char *text, std::int32_t &value, const char **end = nullptr);
// Reads a real number at the start of text as "%f" does.
bool ParseFloat(const char *text, float &value, const char **end = nullptr);
// "%f" in the C locale.
std::string FormatFloatFixed(double value);
