/*
 * Converts date-times between UTC and the process's local zone, and serves a date-time's parts,
 * conversions and formatting as descriptor members. Both conversions take the zone offset from
 * localtime_r: UTC to local needs one reading, while local to UTC has to search for the offset
 * that fits. Without a zone reading both return their input unchanged.
 */
#include "core/variables/descriptors/descriptor_date_time.h"

#include <ctime>

#include "core/base/format.h"
#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_numeric.h"

namespace taskelo {

namespace {

struct TZoneReading {
  long offsetSeconds = 0;  // local minus UTC
  bool isDst = false;
};

bool ReadZone(std::int64_t unixSeconds, TZoneReading& out) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  out.offsetSeconds = tm.tm_gmtoff;
  // A negative tm_isdst means unknown and counts as standard time here.
  out.isDst = tm.tm_isdst > 0;
  return true;
}

}  // namespace

TDateTime UTCDateTimeToLocal(TDateTime utc) {
  const std::int64_t ms = DateTimeToUnixMs(utc);
  TZoneReading zone;
  if (!ReadZone(DateTimeToUnix(utc), zone)) return utc;
  return UnixMsToDateTime(ms + static_cast<std::int64_t>(zone.offsetSeconds) * 1000);
}

TDateTime LocalDateTimeToUTC(TDateTime local) {
  // The wall-clock reading taken as if it were UTC; each offset in force within a day of it is a
  // candidate, and a candidate is a true reading when the instant it gives shows that offset.
  const std::int64_t wallMs = DateTimeToUnixMs(local);
  const std::int64_t wall = DateTimeToUnix(local);
  TZoneReading candidates[3];
  int count = 0;
  // Probing a day to either side brings in the offsets before and after a nearby clock change.
  for (const std::int64_t probe : {wall, wall - 86400, wall + 86400}) {
    TZoneReading z;
    if (ReadZone(probe, z)) candidates[count++] = z;
  }
  if (count == 0) return local;
  const TZoneReading* chosen = nullptr;
  const TZoneReading* standard = nullptr;
  for (int i = 0; i < count; ++i) {
    const TZoneReading& c = candidates[i];
    if (!c.isDst && !standard) standard = &c;
    TZoneReading check;
    // Take clocks going from +1 h to +2 h at 01:00 UTC and a skipped 02:30: +2 h gives 00:30 UTC,
    // where +1 h holds, and +1 h gives 01:30 UTC, where +2 h holds, so both candidates fail.
    if (!ReadZone(wall - c.offsetSeconds, check) || check.offsetSeconds != c.offsetSeconds) continue;
    // In a repeated hour both offsets pass the check, and the standard one displaces a summer one
    // found earlier.
    if (!chosen || (chosen->isDst && !c.isDst)) chosen = &c;
  }
  // Reached for a skipped time: in the example above, the standard +1 h turns 02:30 into 01:30
  // UTC.
  if (!chosen) chosen = standard ? standard : &candidates[0];
  return UnixMsToDateTime(wallMs - static_cast<std::int64_t>(chosen->offsetSeconds) * 1000);
}

bool TDateTimeDescriptor::TryGetValue(const IDescriptorPtr& descriptor, TDateTime& value) {
  if (const auto dateTime = Supports<IDateTimeDescriptor>(descriptor)) {
    value = dateTime->DateTimeValue();
    return true;
  }
  value = cMinDateTime;
  return false;
}

std::vector<String> TDateTimeDescriptor::GetMemberNames() {
  // TryGetMember tests its own literals, so a member added there must be added here too, or
  // HasMember will deny it.
  return {u"Day", u"Month", u"Year", u"Hour", u"Minute", u"Second", u"ToUTC", u"ToLocal", u"Format"};
}

bool TDateTimeDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor.reset();
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(FValue, year, month, day, hour, minute, second, msec);
  const struct {
    const char16_t* name;
    int value;
  } parts[] = {{u"Day", day}, {u"Month", month}, {u"Year", year}, {u"Hour", hour}, {u"Minute", minute}, {u"Second", second}};
  for (const auto& part : parts)
    if (SameText(name, part.name)) {
      descriptor = TNumericDescriptor::Create(part.value);
      return true;
    }
  if (SameText(name, u"ToUTC")) descriptor = Create(LocalDateTimeToUTC(FValue));
  else if (SameText(name, u"ToLocal")) descriptor = Create(UTCDateTimeToLocal(FValue));
  else if (SameText(name, u"Format"))
    descriptor = TFunctionDescriptor::Create(Self(), u"string", [](const IDescriptorPtr& p, const std::vector<String>& params) {
      // The value comes from the parent passed in, so the lambda captures nothing; Self() keeps
      // that parent alive.
      TDateTime value;
      TryGetValue(p, value);
      if (params.empty()) {
        const TFormatSettings& fs = FormatSettings();
        return TDescriptorValue(FormatDateTime(fs.ShortDateFormat + u" " + fs.LongTimeFormat, value));
      }
      return TDescriptorValue(FormatDateTime(params[0], value));
    });
  return descriptor != nullptr;
}

}  // namespace taskelo
