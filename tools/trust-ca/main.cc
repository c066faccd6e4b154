// glenvarrow-trust-ca: puts a private test authority among the current user's trusted roots,
// and takes it out again, so that a trial of the updater over HTTPS can run against a server
// whose certificate that authority signed. Windows only; the SDK ships it.
//
//   add <certificate-file>
//   remove <certificate-file>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/win32/root_store.h"
#include "platform/command_line.h"
#include "platform/std_streams.h"

namespace {

constexpr char kUsage[] =
    "usage:\n"
    "  glenvarrow-trust-ca add <certificate-file>\n"
    "      Adds the certificates of the file (PEM or DER) to the current user's trusted root\n"
    "      certificates: Windows, and so the updater, then trusts the servers they signed.\n"
    "  glenvarrow-trust-ca remove <certificate-file>\n"
    "      Removes them again.\n";

std::string Count(int n) { return std::to_string(n) + (n == 1 ? " certificate" : " certificates"); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = glv::platform::CommandLineArguments(argc, argv);
  if (args.size() != 3 || (args[1] != "add" && args[1] != "remove")) {
    glv::platform::WriteStandardError(kUsage);
    return 2;
  }
  const std::string& file = args[2];
  const bool add = args[1] == "add";
  glv::Result<int> done =
      add ? glv::http::win32::AddToUserRoot(file) : glv::http::win32::RemoveFromUserRoot(file);
  if (!done.ok()) {
    glv::platform::WriteStandardError("glenvarrow-trust-ca: " + done.error().message() + "\n");
    return 1;
  }
  const std::string text =
      add ? "added " + Count(*done) + " of " + file + " to the current user's trusted roots\n"
          : "removed " + Count(*done) + " of " + file + " from the current user's trusted roots\n";
  return glv::platform::WriteStandardOutput(text).ok() ? 0 : 1;
}
