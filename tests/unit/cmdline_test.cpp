// Windows command-line quoting by the C runtime's rules: the exact text per argument.
#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

struct quoteCase {
  const char* arg;
  const char* quoted;
};

TEST(CommandLineQuoting, EachArgumentByTheRuntimeRules) {
  const quoteCase cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(q"q)", R"(q\"q)"},
      {R"(")", R"(\")"},
      // Backslashes are literal unless a quote follows them.
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\Program Files\x\)", R"("C:\Program Files\x\\")"},
      {R"(a\\ b\\)", R"("a\\ b\\\\")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      // Nothing else is special to the runtime: the shell's characters pass as they are.
      {"a&b|c<d>e^f%PATH%", "a&b|c<d>e^f%PATH%"},
      {"http://127.0.0.1:47923/?a=1&b=%20", "http://127.0.0.1:47923/?a=1&b=%20"},
      {"שלום עולם", "\"שלום עולם\""},
      {"/select,", "/select,"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::quoteArgument(c.arg), c.quoted) << "argument: " << c.arg;
}

TEST(CommandLineQuoting, JoinsWithSingleSpaces) {
  EXPECT_EQ(plat::joinCommandLine({}), "");
  EXPECT_EQ(plat::joinCommandLine({"explorer.exe", "/select,", R"(C:\a b\c.txt)"}),
            R"(explorer.exe /select, "C:\a b\c.txt")");
  EXPECT_EQ(plat::joinCommandLine({"rundll32.exe", "url.dll,FileProtocolHandler", "http://127.0.0.1:47923/"}),
            "rundll32.exe url.dll,FileProtocolHandler http://127.0.0.1:47923/");
  EXPECT_EQ(plat::joinCommandLine({R"(C:\Program Files\Edge\msedge.exe)", "", "x"}),
            R"("C:\Program Files\Edge\msedge.exe" "" x)");
}

}  // namespace
