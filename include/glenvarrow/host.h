/* glenvarrow-host, the game's side of an update, as a plain C interface: an opaque handle,
 * UTF-8 texts, no exceptions and no C++ types across it, and no memory that changes owner.
 * It compiles as C89, C99 and C11 and as C++. A C++ game may use glenvarrow/host.hpp, a thin
 * wrapper over this interface.
 *
 * Texts are UTF-8, both ways, on every system; never the ANSI code page. On Windows a game
 * has nothing to convert: glv_host_handle_startup reads the process's own UTF-16 command line
 * (main's argv is in the ANSI code page, which loses the workspace path of a player whose
 * user name is Cyrillic, Chinese or even accented), and a NULL settings.game is the running
 * executable.
 *
 * Errors and texts:
 * - A function that can fail returns 1 on success and 0 on failure; the failure's message is
 *   then glv_host_error(handle).
 * - Every text that a function hands back (glv_host_error's and glv_host_held's included, and
 *   the texts inside glv_host_startup and glv_host_release) belongs to the handle and stays
 *   valid until the next call on that handle (glv_host_error, glv_host_try_later,
 *   glv_host_held and glv_host_cancel_download leave it alone) or glv_host_destroy. Copy what
 *   you keep.
 * - Texts passed in are copied; the caller keeps ownership of them.
 *
 * Threads: one handle is used from one thread at a time, except glv_host_cancel_download,
 * which any thread may call while a download runs.
 *
 * Linking:
 * - On Windows the declarations import from glenvarrow_host.dll (glenvarrow_host.lib for
 *   MSVC's linker, libglenvarrow_host.dll.a for mingw's); define GLV_HOST_STATIC before
 *   including this header to link the static library libglenvarrow_host.a instead.
 * - glenvarrow_host.dll is not one of the files an update replaces, so this interface is kept
 *   stable: a newer updater works with an older DLL, functions are only ever added, and no
 *   struct below ever changes its layout. A game that may run with a DLL older than its
 *   header looks up each function newer than that DLL with GetProcAddress (each such function
 *   says since which version it exists) and does without it when it is missing. */
#ifndef GLENVARROW_HOST_H_
#define GLENVARROW_HOST_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(GLV_HOST_STATIC)
#define GLV_HOST_API __declspec(dllimport)
#else
#define GLV_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct glv_host glv_host;

typedef struct glv_host_settings {
  /* The update workspace, directly inside the directory of the player data. Required. */
  const char* work;
  /* The installed game executable; NULL or "" for the running executable's own path. */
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
  int newer;  /* above the running game's sequence and not held (glv_host_held): offer it */
  int cached; /* already downloaded and intact */
} glv_host_release;

/* Receives the bytes downloaded so far and the bytes to download, each time they change;
 * returns 0 to cancel. It runs on the thread that called glv_host_download. For a whole
 * download these are the bytes of the package received and its signed size; when the release
 * lets the updater reuse what the player has already (a differential download), the bytes
 * fetched and the bytes it has to fetch (which may grow a little as it goes), and
 * glv_host_download_reused tells how much it did not have to fetch. */
typedef int (*glv_host_progress)(void* context, int64_t done, int64_t total);

/* The library's version: returns its text ("1.0.0"), static for the life of the library,
 * and stores in `*number` (unless `number` is NULL) a number that grows with every version,
 * major * 1000000 + minor * 1000 + patch (1000000 for 1.0.0). Needs no handle; any thread may
 * call it. Since 1.0.0. */
GLV_HOST_API const char* glv_host_version(uint32_t* number);
/* Its type, for GetProcAddress(dll, "glv_host_version"). */
typedef const char* (*glv_host_version_fn)(uint32_t* number);

/* A new handle over the real file system and processes, or NULL when `settings` is NULL, its
 * `work` is NULL or empty, or memory ran out; glv_host_error(NULL) then tells which. The
 * settings' texts are copied. */
GLV_HOST_API glv_host* glv_host_create(const glv_host_settings* settings);
/* Frees the handle and every text it handed back. NULL is ignored. */
GLV_HOST_API void glv_host_destroy(glv_host* host);

/* The message of the handle's last failure, or "" after a success. With NULL: why the last
 * glv_host_create on this thread returned NULL, or "no handle" when none did. Valid until the
 * next call on the handle (for NULL, the next glv_host_create on this thread). */
GLV_HOST_API const char* glv_host_error(const glv_host* host);

/* 1 when the handle's last failure, or the problem of its last glv_host_handle_startup, only
 * means that another run of the updater holds the workspace (another copy of the game is
 * updating): nothing failed and nothing changed, and the same call later will do. 0
 * otherwise, and for NULL. */
GLV_HOST_API int glv_host_try_later(const glv_host* host);

/* Call first. Always fills `out`. The arguments it looks for ("--update-ack PATH",
 * "--update-recovered") are read on Windows from the process's own UTF-16 command line,
 * whatever argc and argv say (argv may be NULL there); elsewhere pass main's argc and argv.
 * Every function but glv_host_error and glv_host_destroy fails (returns 0) when given a NULL
 * handle. */
GLV_HOST_API void glv_host_handle_startup(glv_host* host, int argc, const char* const* argv,
                                          glv_host_startup* out);
GLV_HOST_API int glv_host_confirm_started(glv_host* host);

/* Runs check; on success fills `out`. A release whose install was rolled back on this machine
 * (a new game that did not confirm its start) is held: its `newer` is 0, so that it is not
 * installed and rolled back at every start, until a release with a higher sequence is checked,
 * which lifts the hold. glv_host_held tells why; glv_host_retry_held offers it anyway. */
GLV_HOST_API int glv_host_check(glv_host* host, const char* url, glv_host_release* out);
/* Runs download for the newer release; `progress` may be NULL. First, before anything is
 * fetched or removed, it fails at once when the game's folder does not accept a new file
 * (Program Files without elevation, a read-only share, Controlled folder access), with a
 * message that names the folder and what the player can do: the update could never be
 * installed there. */
GLV_HOST_API int glv_host_download(glv_host* host, glv_host_progress progress, void* context);
/* Asks the download that runs on this handle to stop, from any thread; glv_host_download
 * then fails with "download cancelled". Asked while no download runs, it applies to the next
 * one, unless glv_host_check runs first. */
GLV_HOST_API void glv_host_cancel_download(glv_host* host);
GLV_HOST_API int glv_host_prepare(glv_host* host);
/* On success the game must exit now, without writing the player's data. */
GLV_HOST_API int glv_host_begin_install(glv_host* host);

/* 1 when the last glv_host_check held its release back, with *message (unless `message` is
 * NULL) the message of the rollback ("" when unknown); 0 otherwise, and for NULL. The hold is
 * kept in the workspace: it outlives the game and applies to that release only (the same id,
 * sequence and package digest). */
GLV_HOST_API int glv_host_held(const glv_host* host, const char** message);
/* Only on the player's explicit request ("try this update again"): the release that the last
 * glv_host_check held back counts as newer for this handle, so that glv_host_download,
 * glv_host_prepare and glv_host_begin_install go ahead with it. The hold stays for later
 * checks. Fails with "no held release to retry" when that check held nothing back. */
GLV_HOST_API int glv_host_retry_held(glv_host* host);
/* 1 when the last glv_host_download succeeded without fetching anything: the package of the
 * release that glv_host_check offered was already downloaded and intact (its `cached`), as
 * after a download that went on alone when the game was closed; `progress` then heard the
 * total once. 0 otherwise, and for NULL. */
GLV_HOST_API int glv_host_download_cached(const glv_host* host);

/* The bytes of the package that the running or last glv_host_download did not fetch: taken
 * from files on the player's machine (the installed game, an earlier download) or kept from
 * an earlier attempt. 0 for a whole download, and for NULL. Called from the progress
 * callback, it tells how far the download has got; the bytes fetched and these make up the
 * package once it is done. */
GLV_HOST_API int64_t glv_host_download_reused(const glv_host* host);

#ifdef __cplusplus
}
#endif

#endif /* GLENVARROW_HOST_H_ */
