/*
 * Decodes UTF-8 by hand in two passes: the first checks every sequence and repairs bad bytes, so
 * that the second can decode without checks.
 */
#include "utf8.h"

#include <cstddef>
#include <cstdint>

std::string valid_utf8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = text[i];
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // Smallest code point each length may encode, which rejects overlong forms: C0 80 decodes to
    // 0, below 0x80.
    static const uint32_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07},
                          least[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = length != 0 && i + length <= text.size();
    uint32_t c = lead & lead_bits[length];
    for (size_t j = 1; valid && j < length; ++j) {
      const unsigned char next = text[i + j];
      valid = (next >> 6) == 0x2;
      c = c << 6 | (next & 0x3F);
    }
    // The mask matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
    valid = valid && c >= least[length] && c < 0x110000 && (c < 0xD800 || c > 0xDFFF) &&
            (c < 0xFDD0 || c > 0xFDEF) && (c & 0xFFFE) != 0xFFFE;
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      // Advancing one byte rescans the rest, so a valid character after a truncated sequence
      // survives.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Reads continuation bytes without a bounds check, so a truncated sequence would overrun.
std::u16string utf16(const std::string& valid) {
  std::u16string out;
  for (size_t i = 0; i < valid.size();) {
    const unsigned char lead = valid[i];
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t j = 1; j < length; ++j) c = c << 6 | (valid[i + j] & 0x3F);
    // U+1F600 leaves 0xF600, giving D83D DE00.
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += length;
  }
  return out;
}
