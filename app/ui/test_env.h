#pragma once
// A variable of this process's environment set or cleared for a test, where the
// C runtime's getenv sees it (SetEnvironmentVariableW alone would not reach it).

#include <cstdlib>
#include <ctime>

namespace sk::ui::testing {

// `value` null: the variable goes.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

// The C runtime reads TZ again.
inline void reread_time_zone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

}  // namespace sk::ui::testing
