// winhttp-probe <url> <file>: downloads one URL with WinHTTP into a file, the way a plain
// Windows program does (the synchronous API, reads of 1 MiB, WriteFile), and nothing else:
// no digest, no size check, no redirect policy. It is the Windows counterpart of `curl -o`
// in tests/bench/peer_pairs.sh, the yardstick for the updater's `download` under Wine. It
// opens its session as the updater does (the system's proxy settings) and fails, with exit
// status 1 and a line on standard error, on any error or a status other than 200.
//
//   x86_64-w64-mingw32-g++ -O2 -static -municode winhttp_probe.cc -lwinhttp -o winhttp-probe.exe
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "winhttp-probe: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: winhttp-probe <url> <file>\n");
    return 2;
  }
  wchar_t host[256];
  wchar_t path[4096];
  URL_COMPONENTS url = {};
  url.dwStructSize = sizeof url;
  url.lpszHostName = host;
  url.dwHostNameLength = ARRAYSIZE(host);
  url.lpszUrlPath = path;
  url.dwUrlPathLength = ARRAYSIZE(path);
  if (!WinHttpCrackUrl(argv[1], 0, 0, &url)) return Fail("WinHttpCrackUrl");

  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return Fail("WinHttpOpen");
  HINTERNET connection = WinHttpConnect(session, host, url.nPort, 0);
  if (connection == nullptr) return Fail("WinHttpConnect");
  const DWORD flags = url.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (request == nullptr) return Fail("WinHttpOpenRequest");
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          0)) {
    return Fail("WinHttpSendRequest");
  }
  if (!WinHttpReceiveResponse(request, nullptr)) return Fail("WinHttpReceiveResponse");
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return Fail("WinHttpQueryHeaders");
  }
  if (status != 200) {
    std::fprintf(stderr, "winhttp-probe: status %lu\n", status);
    return 1;
  }

  HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (out == INVALID_HANDLE_VALUE) return Fail("CreateFileW");
  std::vector<char> buffer(1024 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      return Fail("WinHttpReadData");
    }
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
      return Fail("WriteFile");
    }
  }
  if (!CloseHandle(out)) return Fail("CloseHandle");
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return 0;
}
