// printf-style formatting into a std::string, for the messages of the library and what stands on it.
#ifndef MODEL_FORMAT_H
#define MODEL_FORMAT_H

#include <cstdarg>
#include <cstdio>
#include <string>

__attribute__((format(printf, 1, 2))) inline std::string format(const char* pattern, ...) {
  va_list args, again;
  va_start(args, pattern);
  va_copy(again, args);
  char text[1024];
  const int length = std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  std::string out = text;
  if (length >= int(sizeof text)) {  // a long path must not cut off the reason after it
    out.resize(size_t(length) + 1);
    std::vsnprintf(out.data(), out.size(), pattern, again);
    out.pop_back();
  }
  va_end(again);
  return out;
}

#endif
