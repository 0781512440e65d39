// A built-in 5x7 bitmap font for picture labels: digits, upper and lower case letters, and the
// signs . , - + ( ) | / : % = ? and blank.
#ifndef EXAMPLES_FONT_H
#define EXAMPLES_FONT_H

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// The kGlyphHeight rows of c's glyph, top row first, each kGlyphWidth characters with '#' for a
// set pixel and '.' for a clear one. Characters the font lacks get the glyph of '?'.
const char* const* glyph_rows(char c);

#endif
