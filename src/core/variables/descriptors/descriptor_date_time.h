// TDateTimeDescriptor: a date-time ("datetime"). Members: Day, Month, Year, Hour, Minute and
// Second (float descriptors), ToUTC and ToLocal (date-time descriptors converted with the
// process's local time zone) and the function Format([pattern]).
#pragma once

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

class TDateTimeDescriptor : public TBaseDescriptor, public virtual IDateTimeDescriptor {
 public:
  // The smallest date-time value (0001-01-01), answered by TryGetValue for other descriptors.
  static constexpr TDateTime cMinDateTime = -693593.0;

  explicit TDateTimeDescriptor(TDateTime AValue) : FValue(AValue) {}
  static IDescriptorPtr Create(TDateTime AValue) { return std::make_shared<TDateTimeDescriptor>(AValue); }
  // The date-time of a descriptor that offers IDateTimeDescriptor; else false and cMinDateTime.
  static bool TryGetValue(const IDescriptorPtr& descriptor, TDateTime& value);

  TDateTime DateTimeValue() override { return FValue; }
  String GetObjectTypeName() override { return u"datetime"; }
  std::vector<String> GetMemberNames() override;
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override { return TDescriptorValue::FromDate(FValue); }
  const char16_t* ClassName() const noexcept override { return u"TDateTimeDescriptor"; }

 private:
  const TDateTime FValue;
};

// Conversions with the process's local time zone (the TZ rules of the C library). A local time
// that occurs twice (the hour repeated when summer time ends) is read as standard time; one
// that does not occur (the hour skipped when it starts) is read with the standard offset too.
TDateTime LocalDateTimeToUTC(TDateTime local);
TDateTime UTCDateTimeToLocal(TDateTime utc);

}  // namespace taskelo
