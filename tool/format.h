// printf-style formatting into a std::string, for the tool's messages.
#ifndef TOOL_FORMAT_H
#define TOOL_FORMAT_H

#include <cstdarg>
#include <cstdio>
#include <string>

__attribute__((format(printf, 1, 2))) inline std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  char text[1024];
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

#endif
