/* A game built the way an MSVC studio builds it: the C interface of glenvarrow_host.dll,
 * compiled for the MSVC ABI (clang --target=x86_64-pc-windows-msvc) and linked by lld-link
 * against glenvarrow_host.lib. The test machine has no MSVC headers or runtime, so the game is
 * freestanding: it declares the few kernel32 functions it calls and has an entry point of its
 * own.
 *
 * Like a game whose entry point is main(int argc, char** argv), it passes the library the
 * arguments as the MSVC runtime makes them: GetCommandLineA, in the ANSI code page, split. Its
 * own path it does not pass at all.
 *
 * It is installed as Glenvarrow.exe beside glenvarrow_host.dll. Beside it, "game.cfg" names the
 * workspace ("work PATH") and the release endpoint ("url URL"), and the game's pack file
 * "Glenvarrow.pck" ("pack SEQUENCE", then "fail-start" for a build that cannot start) tells
 * which release it is. Every start appends what the library answered to "game.log" beside it,
 * one line per call, each beginning with "v" and the sequence.
 *
 * At a start with --update-ack it confirms (or, as a failing build, exits with 3 without
 * confirming) and exits. After a rollback it logs the reason and exits. Any other start runs
 * the start-up check, then check (logging whether the release is held, and why) and, for a
 * newer release, download, prepare and the install, and exits. */
#include "glenvarrow/host.h"

typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned short WCHAR;
typedef void* HANDLE;

#define WINAPI __stdcall
#define GENERIC_READ 0x80000000ul
#define FILE_APPEND_DATA 0x0004ul
#define FILE_SHARE_ALL 0x0007ul
#define OPEN_EXISTING 3ul
#define OPEN_ALWAYS 4ul
#define FILE_ATTRIBUTE_NORMAL 0x80ul
#define INVALID_HANDLE ((HANDLE)(long long)-1)

__declspec(dllimport) char* WINAPI GetCommandLineA(void);
__declspec(dllimport) DWORD WINAPI GetModuleFileNameW(HANDLE module, WCHAR* name, DWORD size);
__declspec(dllimport) HANDLE WINAPI
    CreateFileW(const WCHAR* name, DWORD access, DWORD share, void* security, DWORD disposition,
                DWORD flags, HANDLE template_file);
__declspec(dllimport) BOOL WINAPI
    ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped);
__declspec(dllimport) BOOL WINAPI
    WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) BOOL WINAPI CloseHandle(HANDLE handle);
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(unsigned code);

enum { kPathSize = 1024, kTextSize = 4096, kMaxArgs = 16 };

/* Everything lives in static storage: no allocator, and no stack probes for large frames. */
static WCHAR dir_w[kPathSize];
static WCHAR file_w[kPathSize];
static char work[kPathSize * 3];
static char url[kPathSize];
static char config[kTextSize];
static char pack[256];
static char line[kTextSize];
static char arg_text[kTextSize * 2];
static const char* argv_ansi[kMaxArgs];
static int argc_ansi;
static long long sequence;

static int length(const char* text) {
  int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static int starts_with(const char* text, const char* prefix) {
  while (*prefix != '\0') {
    if (*text++ != *prefix++) return 0;
  }
  return 1;
}

static int contains(const char* text, const char* part) {
  for (; *text != '\0'; ++text) {
    if (starts_with(text, part)) return 1;
  }
  return 0;
}

/* The path of `name` in the executable's directory, in file_w. */
static const WCHAR* beside(const WCHAR* name) {
  int i = 0, j = 0;
  while (dir_w[i] != 0) file_w[j++] = dir_w[i++];
  while (*name != 0 && j < kPathSize - 1) file_w[j++] = *name++;
  file_w[j] = 0;
  return file_w;
}

/* Reads the file `name` beside the executable into `out` as text; "" when it cannot. */
static void read_beside(const WCHAR* name, char* out, DWORD size) {
  DWORD got = 0;
  HANDLE file = CreateFileW(beside(name), GENERIC_READ, FILE_SHARE_ALL, 0, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, 0);
  out[0] = '\0';
  if (file == INVALID_HANDLE) return;
  if (ReadFile(file, out, size - 1, &got, 0)) out[got] = '\0';
  CloseHandle(file);
}

/* The value of the first "KEY VALUE" line of the configuration, cut at its line end, in `out`. */
static void setting(const char* key, char* out) {
  const char* at = config;
  int n = length(key), i = 0;
  out[0] = '\0';
  while (*at != '\0') {
    if (starts_with(at, key) && at[n] == ' ') {
      at += n + 1;
      while (*at != '\0' && *at != '\r' && *at != '\n') out[i++] = *at++;
      out[i] = '\0';
      return;
    }
    while (*at != '\0' && *at != '\n') ++at;
    if (*at == '\n') ++at;
  }
}

/* The line being built, appended to game.log once complete. */
static void add(const char* text) {
  int n = length(line);
  while (*text != '\0' && n < kTextSize - 2) line[n++] = *text++;
  line[n] = '\0';
}

static void add_number(long long value) {
  char digits[24];
  int n = 0;
  if (value < 0) {
    add("-");
    value = -value;
  }
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) {
    char one[2];
    one[0] = digits[--n];
    one[1] = '\0';
    add(one);
  }
}

static void begin_line(void) {
  line[0] = '\0';
  add("v");
  add_number(sequence);
  add(" ");
}

static void end_line(void) {
  DWORD written = 0;
  HANDLE log = CreateFileW(beside(L"game.log"), FILE_APPEND_DATA, FILE_SHARE_ALL, 0, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, 0);
  add("\n");
  if (log == INVALID_HANDLE) return;
  WriteFile(log, line, (DWORD)length(line), &written, 0);
  CloseHandle(log);
}

/* "what ok" or "what failed: <message>", for a call that returned `ok`. */
static void log_call(glv_host* host, const char* what, int ok) {
  begin_line();
  add(what);
  if (ok) {
    add(" ok");
  } else {
    add(" failed: ");
    add(glv_host_error(host));
  }
  end_line();
}

/* Splits the ANSI command line the way the C runtime does for argv (quotes, and backslashes
 * before a quote): what main's argv holds, in the ANSI code page. */
static void split_command_line(void) {
  const char* at = GetCommandLineA();
  char* out = arg_text;
  char* end = arg_text + sizeof arg_text - 1;
  argc_ansi = 0;
  while (argc_ansi < kMaxArgs) {
    int quoted = 0, first = argc_ansi == 0;
    while (*at == ' ' || *at == '\t') ++at;
    if (*at == '\0') break;
    argv_ansi[argc_ansi++] = out;
    while (*at != '\0' && (quoted || (*at != ' ' && *at != '\t')) && out < end - 2) {
      int slashes = 0;
      while (!first && *at == '\\') {
        ++slashes;
        ++at;
      }
      if (*at == '"') {
        for (; slashes >= 2; slashes -= 2) *out++ = '\\';
        if (slashes == 1) {
          *out++ = '"';
        } else if (quoted && at[1] == '"') {
          *out++ = '"';
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        for (; slashes > 0 && out < end - 2; --slashes) *out++ = '\\';
        if (*at != '\0' && (quoted || (*at != ' ' && *at != '\t'))) *out++ = *at++;
      }
    }
    *out++ = '\0';
  }
}

static int on_progress(void* context, int64_t done, int64_t total) {
  long long* seen = (long long*)context; /* last done, last total, calls, repeats */
  if (seen[2] > 0 && seen[0] == done && seen[1] == total) ++seen[3];
  seen[0] = done;
  seen[1] = total;
  ++seen[2];
  return 1;
}

static unsigned play(void) {
  glv_host_settings settings = {0};
  glv_host_startup startup;
  glv_host_release release;
  glv_host* host;
  const char* held_message = 0;
  long long seen[4] = {0, 0, 0, 0};
  int i, ok;

  i = (int)GetModuleFileNameW(0, dir_w, kPathSize);
  while (i > 0 && dir_w[i - 1] != '\\') --i;
  dir_w[i] = 0;
  read_beside(L"game.cfg", config, sizeof config);
  read_beside(L"Glenvarrow.pck", pack, sizeof pack);
  for (i = 0; pack[i] != '\0' && (pack[i] < '0' || pack[i] > '9'); ++i) continue;
  for (; pack[i] >= '0' && pack[i] <= '9'; ++i) sequence = sequence * 10 + (pack[i] - '0');
  setting("work", work);
  setting("url", url);
  split_command_line();

  settings.work = work;
  settings.game = 0; /* the running executable */
  settings.updater = 0;
  settings.sequence = sequence;
  host = glv_host_create(&settings);
  if (host == 0) {
    log_call(0, "create", 0);
    return 0;
  }

  glv_host_handle_startup(host, argc_ansi, argv_ansi, &startup);
  begin_line();
  add("startup ran=\"");
  add(startup.ran);
  add("\" exit_now=");
  add_number(startup.exit_now);
  add(" confirm=");
  add_number(startup.confirm_pending);
  add(" recovered=");
  add_number(startup.recovered);
  add(" problem=\"");
  add(startup.problem);
  add("\"");
  end_line();
  if (startup.exit_now) {
    glv_host_destroy(host);
    return 0;
  }
  if (startup.confirm_pending) {
    if (contains(pack, "fail-start")) {
      begin_line();
      add("fails to start");
      end_line();
      glv_host_destroy(host);
      return 3;
    }
    log_call(host, "confirm", glv_host_confirm_started(host));
    glv_host_destroy(host);
    return 0;
  }
  if (startup.recovered) {
    /* The update did not take; the player hears why, and the game does not retry at once. */
    begin_line();
    add("recovered: ");
    add(startup.recovered_message);
    end_line();
    glv_host_destroy(host);
    return 0;
  }

  ok = glv_host_check(host, url, &release);
  if (!ok) {
    log_call(host, "check", 0);
    glv_host_destroy(host);
    return 0;
  }
  begin_line();
  add("check ");
  add(release.id);
  add(" version ");
  add(release.version);
  add(" sequence ");
  add_number(release.sequence);
  add(" newer ");
  add_number(release.newer);
  add(" cached ");
  add_number(release.cached);
  add(" held ");
  add_number(glv_host_held(host, &held_message));
  if (held_message != 0) {
    add(": ");
    add(held_message);
  }
  end_line();
  if (!release.newer) {
    glv_host_destroy(host);
    return 0;
  }

  ok = glv_host_download(host, on_progress, seen);
  begin_line();
  add("download ");
  add(ok ? "ok" : "failed: ");
  if (!ok) add(glv_host_error(host));
  add(" last ");
  add_number(seen[0]);
  add("/");
  add_number(seen[1]);
  add(" repeated ");
  add_number(seen[3]);
  end_line();
  if (ok) {
    ok = glv_host_prepare(host);
    log_call(host, "prepare", ok);
  }
  if (ok) {
    ok = glv_host_begin_install(host);
    log_call(host, "begin_install", ok);
  }
  glv_host_destroy(host);
  /* After a successful begin_install the updater waits for this process to end. */
  return 0;
}

void GameMain(void) { ExitProcess(play()); }
