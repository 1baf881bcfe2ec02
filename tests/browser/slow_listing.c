// Loaded into the native binary by browser tests (LD_PRELOAD) to make reading a
// games folder slow without any switch in the program: every opendir() of a
// path below a folder named "games" first waits KORVANE_SLOW_LISTING_MS.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

DIR* opendir(const char* name) {
  static DIR* (*real)(const char*);
  if (!real) real = (DIR * (*)(const char*)) dlsym(RTLD_NEXT, "opendir");
  const char* wait = getenv("KORVANE_SLOW_LISTING_MS");
  const size_t length = strlen(name);
  const int belowGames =
      strstr(name, "/games/") != NULL || (length >= 6 && strcmp(name + length - 6, "/games") == 0);
  if (wait && belowGames) {
    const long ms = strtol(wait, NULL, 10);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
  return real(name);
}
