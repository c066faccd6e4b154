/* A game written in C that updates itself through the C interface of glenvarrow-host: the
 * minimal game loop of docs/game-integration.md, plus the calls that must fail. It prints one
 * line per call; the end-to-end test compares the whole output.
 *
 * usage: glv-host-c-game WORK GAME URL SEQUENCE [cancel] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "glenvarrow/host.h"

struct progress_seen {
  int calls;
  long long done;
  long long total;
  int cancel;
};

static int on_progress(void* context, int64_t done, int64_t total) {
  struct progress_seen* seen = (struct progress_seen*)context;
  seen->calls++;
  seen->done = (long long)done;
  seen->total = (long long)total;
  return !seen->cancel;
}

int main(int argc, char** argv) {
  glv_host_settings settings;
  glv_host* host;
  glv_host_startup startup;
  glv_host_release release;
  struct progress_seen seen = {0, -1, -1, 0};
  const char* program[1];
  int ok;

  if (argc < 5) {
    fprintf(stderr, "usage: %s WORK GAME URL SEQUENCE [cancel]\n", argv[0]);
    return 2;
  }
  seen.cancel = argc > 5 && strcmp(argv[5], "cancel") == 0;
  memset(&settings, 0, sizeof settings);
  settings.work = argv[1];
  settings.game = argv[2];
  settings.updater = NULL;
  settings.sequence = strtoll(argv[4], NULL, 10);
  host = glv_host_create(&settings);
  if (host == NULL) return 3;

  /* A handle that glv_host_create could not make fails every call. */
  printf("no handle %d \"%s\"\n", glv_host_prepare(NULL), glv_host_error(NULL));

  program[0] = argv[0];
  glv_host_handle_startup(host, 1, program, &startup);
  printf("startup exit_now=%d confirm=%d recovered=%d ran=\"%s\" problem=\"%s\"\n",
         startup.exit_now, startup.confirm_pending, startup.recovered, startup.ran,
         startup.problem);
  if (startup.exit_now) return 0;

  ok = glv_host_confirm_started(host);
  printf("confirm %d \"%s\"\n", ok, glv_host_error(host));

  ok = glv_host_download(host, NULL, NULL);
  printf("download before check %d \"%s\"\n", ok, glv_host_error(host));

  ok = glv_host_check(host, argv[3], &release);
  if (!ok) {
    printf("check 0 \"%s\"\n", glv_host_error(host));
    glv_host_destroy(host);
    return 0;
  }
  printf("check 1 id=%s version=%s sequence=%lld size=%lld newer=%d cached=%d\n", release.id,
         release.version, (long long)release.sequence, (long long)release.package_size,
         release.newer, release.cached);
  if (!release.newer) {
    ok = glv_host_prepare(host);
    printf("prepare %d \"%s\"\n", ok, glv_host_error(host));
    glv_host_destroy(host);
    return 0;
  }

  ok = glv_host_download(host, on_progress, &seen);
  printf("download %d \"%s\" last=%lld/%lld\n", ok, glv_host_error(host), seen.done, seen.total);
  if (!ok) {
    glv_host_destroy(host);
    return 0;
  }

  ok = glv_host_begin_install(host);
  printf("begin_install %d \"%s\"\n", ok, glv_host_error(host));
  glv_host_destroy(host);
  /* On success the updater waits for this process to end: exit now. */
  return 0;
}
