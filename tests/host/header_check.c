/* Compiled, never run: the C interface's header on its own, as C89, C99 and C11 under
 * -pedantic-errors (tests/CMakeLists.txt builds it once per standard), used the way a C game
 * uses it. */
#include "glenvarrow/host.h"

static int on_progress(void* context, int64_t done, int64_t total) {
  (void)context;
  return done <= total;
}

int glv_header_check(int argc, const char* const* argv);

int glv_header_check(int argc, const char* const* argv) {
  glv_host_settings settings;
  glv_host_startup startup;
  glv_host_release release;
  glv_host_progress progress = on_progress;
  glv_host* host;

  settings.work = "update";
  settings.game = "Glenvarrow.exe";
  settings.updater = 0;
  settings.sequence = 1;
  host = glv_host_create(&settings);
  if (host == 0) return glv_host_error(0)[0] != '\0';
  glv_host_handle_startup(host, argc, argv, &startup);
  if (startup.confirm_pending) (void)glv_host_confirm_started(host);
  if (glv_host_check(host, "https://example.invalid/release.json", &release) && release.newer &&
      glv_host_download(host, progress, 0) && glv_host_prepare(host)) {
    (void)glv_host_begin_install(host);
  }
  glv_host_cancel_download(host);
  glv_host_destroy(host);
  return 0;
}
