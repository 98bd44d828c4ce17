/*
 * Checks the pattern rules of Format, the errors for bad patterns, and the conversion of
 * floating-point numbers to text and back, by comparing results with fixed strings.
 */
#include "core/base/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "core/base/exceptions.h"

namespace taskelo {
namespace {

TEST(Format, Specifiers) {
  // An index also sets where the next plain specifier goes on, so "%1:s %0:s %s" gives b, a, b.
  // The * takes the width 4 from the arguments before the value 1, and %u reads -1 as 32 bits,
  // which is 2^32 - 1.
  struct Case {
    String got;
    const char16_t* expected;
  } cases[] = {
      {Format(u"%s-%d", {u"a", 5}), u"a-5"},
      {Format(u"%5d|%-5d|%.3d", {42, 42, 7}), u"   42|42   |007"},
      {Format(u"%x %.4x", {255, 10}), u"FF 000A"},
      {Format(u"%u", {-1}), u"4294967295"},
      {Format(u"%.2f %f", {3.14159, 2.0}), u"3.14 2.00"},
      {Format(u"%n", {1234567.891}), u"1,234,567.89"},
      {Format(u"%e", {1234.5}), u"1.23450000000000E+003"},
      {Format(u"%g %g %g", {0.5, 1e20, 1e-5}), u"0.5 1E20 1E-5"},
      {Format(u"%.3s", {u"abcdef"}), u"abc"},
      {Format(u"%1:s %0:s %s", {u"a", u"b"}), u"b a b"},
      {Format(u"%*d", {4, 1}), u"   1"},
      {Format(u"100%%", {}), u"100%"},
      {Format(u"with name %s is", {u""}), u"with name  is"},
      {Format(u"%s", {std::int64_t(-9)}), u"-9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, BadPatternsRaiseConvertError) {
  EXPECT_THROW(Format(u"%d", {u"text"}), EConvertError);
  EXPECT_THROW(Format(u"%q", {1}), EConvertError);
  EXPECT_THROW(Format(u"%", {1}), EConvertError);
  try {
    Format(u"%s %s", {u"one"});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"No argument for format '%s %s'");
  }
}

TEST(Format, FloatTextIsLocaleIndependent) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the text behind the pointer, so it is copied before the
  // change.
  std::string saved = old ? old : "C";
  bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(FloatToStr(1.5), u"1.5");
  double v = 0;
  EXPECT_TRUE(TryStrToFloat(u"2.25", v));
  EXPECT_EQ(v, 2.25);
  EXPECT_FALSE(TryStrToFloat(u"2,25", v));
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  (void)german;  // the machine may lack the locale; the assertions hold either way
}

TEST(Format, FloatToStrForms) {
  // At most 15 significant digits are shown, hence fifteen 3s for 1/3. 1e14 has 15 digits and is
  // written out; 1e15 would need 16 and takes the E form.
  struct Case {
    double v;
    const char16_t* text;
  } cases[] = {
      {0, u"0"},         {1, u"1"},           {-2.5, u"-2.5"},     {0.1, u"0.1"},
      {1e15, u"1E15"},   {1e14, u"100000000000000"},               {0.0001, u"0.0001"},
      {1.5e-7, u"1.5E-7"}, {1.0 / 3, u"0.333333333333333"},
      {NAN, u"NAN"},     {INFINITY, u"INF"},  {-INFINITY, u"-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.v;
  double v = 0;
  EXPECT_TRUE(TryStrToFloat(u"-inf", v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  // Outer blanks and a plus sign are accepted, but a trailing letter, as in "1.5x", is refused.
  EXPECT_TRUE(TryStrToFloat(u" +1.5e3 ", v));
  EXPECT_EQ(v, 1500);
  EXPECT_FALSE(TryStrToFloat(u"1.5x", v));
}

}  // namespace
}  // namespace taskelo
