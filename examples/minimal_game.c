/* A minimal game over glenvarrow-host's C interface: the start-up check before anything else,
 * then the update offered from the game's menu. The printf calls stand for the game's own
 * screens and log; PlayerData/update for the game's own path of its player data. It is the game
 * of the trial in the SDK's README.md: example/bin/minimal_game.exe is this file, built.
 *
 * With MSVC (an x64 Native Tools Command Prompt, in the SDK's directory):
 *   cl /nologo /W4 /I include /c example\minimal_game.c
 *   link /nologo /out:minimal_game.exe minimal_game.obj lib\glenvarrow_host.lib
 *   copy bin\glenvarrow_host.dll .
 * With mingw-w64 (in the SDK's directory):
 *   x86_64-w64-mingw32-gcc -Wall -I include example/minimal_game.c lib/libglenvarrow_host.dll.a
 *     -o minimal_game.exe
 *   cp bin/glenvarrow_host.dll .
 * With CMake: example/CMakeLists.txt (find_package(GlenvarrowHost CONFIG)). */
/* fopen and fscanf as they are, without MSVC's advice to use its own variants. */
#define _CRT_SECURE_NO_WARNINGS
#include <stdio.h>
#include <string.h>

#include "glenvarrow/host.h"

/* Where this build of the game asks for updates: the loopback server of the trial in the SDK's
 * README.md. A released game asks its studio's HTTPS endpoint, as in
 * "https://releases.example.com/glenvarrow/release.json". */
#define RELEASE_ENDPOINT "http://127.0.0.1:8731/release.json"

/* The sequence this build was released with. A game compiles it in or keeps it with its data;
 * this one reads "sequence N" from Glenvarrow.pck beside it, so that one program serves as
 * every version of the trial. 0 (every release is newer) when there is none. */
static int64_t release_sequence(const char* game) {
  char path[4096];
  const char* slash = strrchr(game, '/');
  const char* backslash = strrchr(game, '\\');
  size_t dir;
  long sequence = 0;
  FILE* pack;
  if (backslash != NULL && (slash == NULL || backslash > slash)) slash = backslash;
  dir = slash == NULL ? 0 : (size_t)(slash - game) + 1;
  if (dir + sizeof "Glenvarrow.pck" > sizeof path) return 0;
  memcpy(path, game, dir);
  memcpy(path + dir, "Glenvarrow.pck", sizeof "Glenvarrow.pck");
  pack = fopen(path, "r");
  if (pack == NULL) return 0;
  if (fscanf(pack, "sequence %ld", &sequence) != 1) sequence = 0;
  fclose(pack);
  return sequence;
}

static int on_progress(void* context, int64_t done, int64_t total) {
  (void)context;
  printf("downloaded %lu of %lu KiB\n", (unsigned long)(done / 1024),
         (unsigned long)(total / 1024));
  return 1; /* 0 cancels the download */
}

int main(int argc, char** argv) {
  glv_host_settings settings = {0};
  glv_host_startup startup;
  glv_host_release release;
  glv_host* host;
  const char* why;

  /* The workspace lies directly inside the directory of the player data, in UTF-8 (never the
   * ANSI code page). */
  settings.work = "PlayerData/update";
  settings.game = NULL;    /* the running executable */
  settings.updater = NULL; /* GlenvarrowUpdater.exe beside the game */
  settings.sequence = release_sequence(argv[0]);
  printf("release %ld, glenvarrow-host %s\n", (long)settings.sequence, glv_host_version(NULL));
  host = glv_host_create(&settings);
  if (host == NULL) {
    printf("no updates: %s\n", glv_host_error(NULL));
    printf("running the game\n");
    return 0;
  }

  /* First thing, before the player's data is opened. On Windows argv is in the ANSI code page,
   * which cannot hold every player's path: the library reads the UTF-16 command line itself. */
  glv_host_handle_startup(host, argc, (const char* const*)argv, &startup);
  if (startup.exit_now) {
    /* recover takes over an interrupted install and restarts the game. */
    glv_host_destroy(host);
    return 0;
  }
  if (startup.problem[0] != '\0') printf("start-up check: %s\n", startup.problem);
  if (startup.recovered) printf("the update did not take: %s\n", startup.recovered_message);

  /* ... the game loads everything ... */
  if (startup.confirm_pending && !glv_host_confirm_started(host)) {
    printf("could not confirm the start: %s\n", glv_host_error(host));
  }

  /* The update menu: not right after a rollback, which would only try the same again. */
  if (!startup.recovered) {
    if (!glv_host_check(host, RELEASE_ENDPOINT, &release)) {
      printf("update check failed: %s\n", glv_host_error(host));
    } else if (glv_host_held(host, &why)) {
      /* Rolled back here before: offered again only on the player's explicit request, with
       * glv_host_retry_held. */
      printf("version %s is held back on this machine: %s\n", release.version, why);
    } else if (release.newer) {
      printf("version %s is available\n", release.version);
      if (glv_host_download(host, on_progress, NULL)) {
        /* A package that a download left running when the game was closed finished is not
         * fetched again. */
        if (glv_host_download_cached(host)) {
          printf("version %s is already downloaded\n", release.version);
        }
        if (glv_host_prepare(host) && glv_host_begin_install(host)) {
          /* Exit now, without saving over the player's data: the updater waits for it. */
          glv_host_destroy(host);
          return 0;
        }
      }
      printf("update failed: %s\n", glv_host_error(host));
    }
  }
  glv_host_destroy(host);
  printf("running the game\n");
  return 0;
}
