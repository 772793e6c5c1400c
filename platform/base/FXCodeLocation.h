// FXCodeLocation: where a failure was made or a log line was written.
// Holds pointers to string literals only: copying is free, nothing is owned.
// Thread contract: immutable value.
#pragma once

struct FXCodeLocation {
  FXCodeLocation(const char* file, const char* function, int line)
      : m_file(file), m_function(function), m_line(line) {}

  const char* m_file;      // source file name without directory
  const char* m_function;  // full signature text of the enclosing function
  int m_line;
};

#if defined(__FILE_NAME__)
#define IDX_SOURCE_FILE_NAME __FILE_NAME__
#else
#define IDX_SOURCE_FILE_NAME __FILE__
#endif

// The location of the statement that uses it.
#define FXLOC FXCodeLocation(IDX_SOURCE_FILE_NAME, __PRETTY_FUNCTION__, __LINE__)
