// libFuzzer target for the command-line flag parser. The input is split at NUL bytes into
// arguments. Oracles: a failed parse always explains itself on standard error's text; an
// integer that reads, written in decimal, reads back to the same value.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/flags.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t start = 0;
  for (;;) {
    const size_t end = input.find('\0', start);
    args.push_back(input.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  std::string work, url, executable, result;
  int64_t parent = 0;
  glv::driver::FlagSet flags("prepare");
  flags.AddString("work", &work, "workspace directory");
  flags.AddString("url", &url, "release endpoint");
  flags.AddString("executable", &executable, "installed game executable");
  flags.AddString("result", &result, "result file");
  flags.AddInt64("parent", &parent, "game process id");
  std::string diagnostics;
  const glv::Status parsed = flags.Parse(args, &diagnostics);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.error().message().empty());
    FUZZ_CHECK(diagnostics.find(flags.Usage()) != std::string::npos);
  }

  for (const std::string& arg : args) {
    auto n = glv::driver::ParseInteger(arg);
    if (!n.ok()) continue;
    auto back = glv::driver::ParseInteger(std::to_string(*n));
    FUZZ_CHECK(back.ok() && *back == *n);
  }
  return 0;
}
