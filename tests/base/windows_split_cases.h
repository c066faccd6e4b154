// Command lines and the arguments that CommandLineToArgvW splits them into, shared by the
// test of our own split and the Windows test that checks the table against the system.
#pragma once

#include <string>
#include <vector>

namespace glv {

struct WindowsSplitCase {
  const char* line;
  std::vector<std::string> args;
};

inline const std::vector<WindowsSplitCase> kWindowsSplitCases = {
    {R"("C:\Games\GlenvarrowUpdater.exe" prepare -work "C:\Users\John Smith\work")",
     {R"(C:\Games\GlenvarrowUpdater.exe)", "prepare", "-work", R"(C:\Users\John Smith\work)"}},
    {"C:\\a\\p.exe  x\t \ty", {R"(C:\a\p.exe)", "x", "y"}},
    {R"("C:\dir with space\p.exe"next a)", {R"(C:\dir with space\p.exe)", "next", "a"}},
    {R"("C:\x\" a)", {R"(C:\x\)", "a"}},
    {R"("p)", {"p"}},
    {"p", {"p"}},
    {"  p a", {"", "p", "a"}},
    {R"(p a\\\\"b c" d)", {"p", R"(a\\b c)", "d"}},
    {R"(p a\\\"b)", {"p", R"(a\"b)"}},
    {R"(p a\\b trailing\)", {"p", R"(a\\b)", R"(trailing\)"}},
    {R"(p "" "")", {"p", "", ""}},
    {R"(p "a""b" c)", {"p", R"(a"b c)"}},
    {R"(p """")", {"p", R"(")"}},
    {R"(p """ x)", {"p", R"(")", "x"}},
    {R"(p "a"""b)", {"p", R"(a"b)"}},
    {R"(p "a b)", {"p", "a b"}},
    {R"(p a"b c"d)", {"p", "ab cd"}},
    {"p \"Zoë Пользователь\" 用户", {"p", "Zoë Пользователь", "用户"}},
    {"p a\nb", {"p", "a\nb"}},
};

}  // namespace glv
