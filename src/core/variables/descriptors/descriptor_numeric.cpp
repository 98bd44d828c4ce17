#include "core/variables/descriptors/descriptor_numeric.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/base/format.h"
#include "core/variables/descriptors/descriptor_function.h"

namespace taskelo {

namespace {

// The whole number w as a value: a 32-bit integer when it fits and the function promises one,
// else a 64-bit integer. Numbers beyond 64 bits (and NaN) raise instead of wrapping round.
TDescriptorValue WholeNumber(const char16_t* function, double w, bool int32) {
  constexpr double cTwo63 = 9223372036854775808.0;
  if (!(w >= -cTwo63 && w < cTwo63))
    throw Exception(Format(u"%s: %s is outside the range of a 64-bit integer.", {String(function), FloatToStr(w)}));
  const auto i = static_cast<std::int64_t>(w);
  if (int32 && i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
    return TDescriptorValue(static_cast<std::int32_t>(i));
  return TDescriptorValue(i);
}

// Nearest whole number, halves to the even neighbour, whatever the floating-point rounding mode.
double RoundHalfEven(double v) {
  const double f = std::floor(v);
  const double diff = v - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

IDescriptorPtr NumberFunction(const IDescriptorPtr& self, const char16_t* name, double (*op)(double), bool int32) {
  return TFunctionDescriptor::Create(self, u"integer",
                                     [name, op, int32](const IDescriptorPtr& parent, const std::vector<String>&) {
                                       double v = 0;
                                       TNumericDescriptor::TryGetValue(parent, v);
                                       return WholeNumber(name, op(v), int32);
                                     });
}

}  // namespace

bool TNumericDescriptor::TryGetValue(const IDescriptorPtr& descriptor, double& value) {
  if (const auto numeric = Supports<INumericDescriptor>(descriptor)) {
    value = numeric->NumericValue();
    return true;
  }
  value = 0;
  return false;
}

bool TNumericDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor.reset();
  if (SameText(name, u"Round")) descriptor = NumberFunction(Self(), u"Round", RoundHalfEven, false);
  else if (SameText(name, u"Floor")) descriptor = NumberFunction(Self(), u"Floor", [](double v) { return std::floor(v); }, true);
  else if (SameText(name, u"Ceil")) descriptor = NumberFunction(Self(), u"Ceil", [](double v) { return std::ceil(v); }, true);
  return descriptor != nullptr;
}

}  // namespace taskelo
