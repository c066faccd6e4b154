/* glenvarrow-host for engines that bind C: the game's side of an update behind an opaque
 * handle. Every text is UTF-8. No function lets an exception out. A function that can fail
 * returns 1 on success and 0 on failure, with the message in glv_host_error(). Texts that a
 * function hands back belong to the handle and stay valid until the next call on it.
 * One handle is used from one thread at a time. */
#ifndef GLENVARROW_HOST_H_
#define GLENVARROW_HOST_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct glv_host glv_host;

typedef struct glv_host_settings {
  /* The update workspace, directly inside the directory of the player data. */
  const char* work;
  /* The installed game executable, normally the running game's own path. */
  const char* game;
  /* The installed updater; NULL or "" for GlenvarrowUpdater.exe beside the game. */
  const char* updater;
  /* The running game's release sequence: releases at or below it are never offered. */
  int64_t sequence;
} glv_host_settings;

typedef struct glv_host_startup {
  int exit_now;                  /* quit at once without writing the player's data */
  int confirm_pending;           /* call glv_host_confirm_started once really up */
  int recovered;                 /* an update was rolled back ... */
  const char* recovered_message; /* ... for this reason ("" when unknown) */
  const char* ran;               /* "recover", "clean" or "" */
  const char* problem;           /* a start-up step that failed, or "": carry on anyway */
} glv_host_startup;

typedef struct glv_host_release {
  const char* id;
  const char* version;
  int64_t sequence;
  const char* package_url; /* the Windows package */
  const char* package_sha256;
  int64_t package_size;
  int newer;  /* above the running game's sequence: offer it */
  int cached; /* already downloaded and intact */
} glv_host_release;

/* Receives the bytes downloaded so far and the signed size; returns 0 to cancel. */
typedef int (*glv_host_progress)(void* context, int64_t done, int64_t total);

/* A new handle over the real file system and processes; NULL when out of memory. The
 * settings' texts are copied. */
glv_host* glv_host_create(const glv_host_settings* settings);
void glv_host_destroy(glv_host* host);

/* The message of the handle's last failure, or "". */
const char* glv_host_error(const glv_host* host);

/* 1 when the handle's last failure only means that another run of the updater holds the
 * workspace (another copy of the game is updating): nothing failed and nothing changed, and
 * the same call later will do. 0 otherwise. */
int glv_host_try_later(const glv_host* host);

/* Call first with main's argc and argv (UTF-8). Always fills `out`. Every function but
 * glv_host_error fails (returns 0) when given a NULL handle. */
void glv_host_handle_startup(glv_host* host, int argc, const char* const* argv,
                             glv_host_startup* out);
int glv_host_confirm_started(glv_host* host);

/* Runs check; on success fills `out`. */
int glv_host_check(glv_host* host, const char* url, glv_host_release* out);
/* Runs download for the newer release; `progress` may be NULL. */
int glv_host_download(glv_host* host, glv_host_progress progress, void* context);
int glv_host_prepare(glv_host* host);
/* On success the game must exit now, without writing the player's data. */
int glv_host_begin_install(glv_host* host);

#ifdef __cplusplus
}
#endif

#endif /* GLENVARROW_HOST_H_ */
