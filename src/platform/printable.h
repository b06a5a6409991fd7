// Text from modules and servers made safe for a terminal or a log file:
// what a terminal would act on instead of show (control characters, the
// escape sequences they start, bytes that are not UTF-8) becomes visible
// text, so that no one can move the cursor, change the colours or begin a
// line of their own in another program's output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// The text with every control character except tab (0x00-0x1F, 0x7F, and
// U+0080-U+009F written in UTF-8) and every byte that is not part of a
// well-formed UTF-8 character written as \xNN (two upper-case hex digits).
// Everything else, backslashes included, stays as it is.
std::string printable_text(const char* text, size_t length);
std::string printable_text(const std::string& text);
// The same with line breaks kept: for what programs print line by line.
std::string printable_lines(const char* text, size_t length);
// How many bytes at the end of the text begin a well-formed UTF-8 character
// that further bytes could finish (0-3): text written in pieces keeps them
// back until the rest comes, instead of having them escaped.
size_t printable_unfinished(const char* text, size_t length);

// vsnprintf into a string of whatever length it takes (to be escaped whole).
std::string format_text(const char* format, va_list arguments);
