/*
 * Checks the environment handed to a child process: a block starts from the current variables,
 * applies overrides, and is rendered as text or as a double-terminated run of UTF-16 entries.
 * Tests that change the real environment undo it at their end.
 */
#include "core/foundation/process/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace taskelo {
namespace {

TStringList Lines(std::initializer_list<String> items) { return TStringList(items); }

// The entries of a block built by GetEnvironmentBlock, as UTF-8 NAME=value strings.
std::vector<std::string> EnvironmentBlockToStrings(const void* block) {
  std::vector<std::string> out;
  if (!block) return out;
  const auto* p = static_cast<const std::uint8_t*>(block);
  for (;;) {
    String entry;
    for (;;) {
      // Each character is two bytes, low byte first; a zero unit ends an entry.
      char16_t c = static_cast<char16_t>(p[0] | (p[1] << 8));
      p += 2;
      if (c == 0) break;
      entry += c;
    }
    // An entry with no characters is the second terminator, the end of the block.
    if (entry.empty()) break;
    out.push_back(ToUTF8(entry));
  }
  return out;
}

TEST(EnvironmentBlock, StartsFromTheCurrentEnvironment) {
  setenv("TASKELO_ENV_TEST", "one", 1);
  auto block = TEnvironmentBlockFactory::Create(TStringList());
  EXPECT_NE(block->GetEnvironmentBlockText().find(u"TASKELO_ENV_TEST=one\r\n"), String::npos);
  unsetenv("TASKELO_ENV_TEST");
}

TEST(EnvironmentBlock, OverridesChangeAddAndRemove) {
  setenv("TASKELO_ENV_A", "old", 1);
  // The override is spelled in lower case to show that it changes the existing variable and adds
  // no second one.
  auto block = std::make_shared<TEnvBlock>(
      Lines({u"taskelo_env_a=new", u"PATH=", u"TASKELO_ENV_NEW=", u"no equals sign here"}));
  const TStringList& vars = block->Variables();
  // Names match without regard to case; the entry keeps its place and its name.
  EXPECT_EQ(vars.Values(u"TASKELO_ENV_A"), u"new");
  EXPECT_EQ(vars.Get(vars.IndexOfName(u"TASKELO_ENV_A")), u"TASKELO_ENV_A=new");
  // An empty value removes a present variable but adds an absent one with nothing after "=".
  EXPECT_LT(vars.IndexOfName(u"PATH"), 0);
  ASSERT_GE(vars.IndexOfName(u"TASKELO_ENV_NEW"), 0);
  EXPECT_EQ(vars.Get(vars.Count() - 1), u"TASKELO_ENV_NEW=");
  EXPECT_LT(vars.IndexOf(u"no equals sign here"), 0);
  block->RemoveVariable(u"TASKELO_ENV_NEW");
  EXPECT_LT(vars.IndexOfName(u"TASKELO_ENV_NEW"), 0);
  unsetenv("TASKELO_ENV_A");
}

TEST(EnvironmentBlock, BlockFormatAndRebuild) {
  auto block = std::make_shared<TEnvBlock>(TStringList());
  // Removes the inherited variables, so the exact bytes can be compared.
  block->Clear();
  block->AddOrSet(u"B", u"2");
  block->AddOrSet(u"A", u"\u00E9");
  const auto* p = static_cast<const std::uint8_t*>(block->GetEnvironmentBlock());
  const std::uint8_t expected[] = {'B', 0, '=', 0, '2', 0, 0, 0, 'A', 0, '=', 0, 0xE9, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(p, p + sizeof expected),
            std::vector<std::uint8_t>(expected, expected + sizeof expected));
  // Unchanged: the same block; the entries keep their order (not sorted).
  EXPECT_EQ(block->GetEnvironmentBlock(), p);
  EXPECT_EQ(EnvironmentBlockToStrings(p), (std::vector<std::string>{"B=2", "A=\xC3\xA9"}));
  // This change makes the earlier pointer out of date, so the block is requested again below.
  block->AddOrSet(u"b", u"3");
  EXPECT_EQ(EnvironmentBlockToStrings(block->GetEnvironmentBlock()), (std::vector<std::string>{"B=3", "A=\xC3\xA9"}));
  EXPECT_EQ(block->GetEnvironmentBlockText(), u"B=3\r\nA=\u00E9\r\n");
}

TEST(EnvironmentBlock, GrowsPastItsFirstSize) {
  auto block = std::make_shared<TEnvBlock>(TStringList());
  block->Clear();
  // The block needs 60,982 bytes: ten entries of 304 characters, ninety of 305 and the final
  // terminator, at two bytes each.
  for (int i = 0; i < 100; ++i) block->AddOrSet(u"V" + IntToStr(i), String(300, u'x'));
  EXPECT_EQ(EnvironmentBlockToStrings(block->GetEnvironmentBlock()).size(), 100u);
}

}  // namespace
}  // namespace taskelo
