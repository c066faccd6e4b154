// glenvarrow_host.dll and the programs say what they are: each has a version resource with
// the project's version, the one glv_host_version() reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "glenvarrow/host.h"
#include "platform/win32/wide.h"

namespace glv {
namespace {

// Read fills this and the test compares it field by field. A field whose lookup fails stays empty,
// so a program without a version resource fails the comparisons with the path in the trace instead
// of crashing.
struct VersionResource {
  std::string file_version;    // FILEVERSION, "a.b.c.d"
  std::string string_version;  // the "FileVersion" string
  std::string original_name;   // the "OriginalFilename" string
};

// VerQueryValueW hands out pointers into data, so the fields are copied to strings before data is
// freed on return.
VersionResource Read(const std::string& path) {
  const std::wstring wide = platform::win32::Wide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) return {};
  VersionResource out;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    out.file_version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                       std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                       std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                       std::to_string(LOWORD(fixed->dwFileVersionLS));
  }
  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    // 0409 is US English and 04B0 is code page 1200, Unicode. Strings stored under another pair
    // are not found and read as empty.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) ||
        chars == 0) {
      return std::string();
    }
    // The count includes the terminating null, which is dropped here. The zero check above keeps
    // chars - 1 from wrapping around.
    return platform::win32::Utf8(std::wstring_view(value, chars - 1));
  };
  out.string_version = text(L"FileVersion");
  out.original_name = text(L"OriginalFilename");
  return out;
}

TEST(VersionResourceTest, DllAndProgramsCarryTheProjectVersion) {
  const std::string version = glv_host_version(nullptr);
  const struct {
    const char* path;
    const char* name;
  } files[] = {
      {GLV_HOST_DLL_PATH, "glenvarrow_host.dll"},
      {GLV_UPDATER_PATH, "GlenvarrowUpdater.exe"},
      {GLV_GLENVARROW_RELEASE_PATH, "glenvarrow-release.exe"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const VersionResource resource = Read(f.path);
    EXPECT_EQ(resource.file_version, version + ".0");
    EXPECT_EQ(resource.string_version, version);
    EXPECT_EQ(resource.original_name, f.name);
  }
}

}  // namespace
}  // namespace glv
