// Text for readers that take only UTF-8 (cairo, the readers of a results file), from bytes that
// need not be (a file name is any bytes).
#ifndef TOOL_UTF8_H
#define TOOL_UTF8_H

#include <string>

// text with each byte of a sequence that is not UTF-8, or that encodes a noncharacter (which cairo
// refuses too), replaced by U+FFFD; valid text is returned as it is.
std::string valid_utf8(const std::string& text);
// Valid UTF-8 text (as valid_utf8 gives) as UTF-16, characters past U+FFFF as surrogate pairs.
std::u16string utf16(const std::string& valid);

#endif
