/*
 * Totals a list of unit-test results and renders the run as one XML string. GetResultsTotal copies
 * the results into a new run and fills its counters; the run's AsXmlString writes those counters
 * as attributes and appends each result's own element. Rendering does not recompute the counters,
 * so code that changes Results afterwards must update them too.
 */
#include "core/foundation/xml/unit_test_xml.h"

#include "core/base/format.h"
#include "core/foundation/xml/xml_utils.h"

namespace taskelo {

namespace {
// Zeros go in front until the width is reached, so Pad(7, 3) gives 007; a longer number is not
// cut.
String Pad(int v, int width) {
  String s = IntToStr(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), u'0');
  return s;
}

// Local date and time without zone: yyyy-mm-ddThh:nn:ss.zzz.
String IsoLocal(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  return Pad(y, 4) + u"-" + Pad(mo, 2) + u"-" + Pad(d, 2) + u"T" + Pad(h, 2) + u":" + Pad(mi, 2) + u":" +
         Pad(s, 2) + u"." + Pad(ms, 3);
}

const char16_t* BoolText(bool v) { return v ? u"true" : u"false"; }
}  // namespace

// Name sits in an attribute, so its quotes are escaped. Message and StackTrace sit in CDATA, where
// markup stays literal and just the section's end mark has to be split.
String TZBUnitTestResult::AsXmlString() const {
  return u"<ZBUnitTestResult Name=\"" + EscapeForXML(Name, true, false) + u"\" Executed=\"" + BoolText(Executed) +
         u"\" Result=\"" + BoolText(Result) + u"\" Time=\"" + IntToStr(Time) + u"\" StartTime=\"" +
         IsoLocal(StartTime) + u"\" EndTime=\"" + IsoLocal(EndTime) + u"\"> <Message><![CDATA[" +
         EscapeForXML(Message, false, true) + u"]]></Message> <StackTrace><![CDATA[" +
         EscapeForXML(StackTrace, false, true) + u"]]></StackTrace></ZBUnitTestResult>";
}

String TZBUnitTestRun::AsXmlString() const {
  // The duration is written with "." whatever the locale: readers parse it as a number.
  String out = u"<ZBUnitTestRun Name=\"" + EscapeForXML(Name, true, false) + u"\" TotalRun=\"" + IntToStr(TotalRun) +
               u"\" TotalNotRun=\"" + IntToStr(TotalNotRun) + u"\" TotalPassed=\"" + IntToStr(TotalPassed) +
               u"\" TotalFailed=\"" + IntToStr(TotalFailed) + u"\" TotalDuration=\"" + FloatToStr(TotalDuration, 15) +
               u"\"><Results>";
  for (const TZBUnitTestResult& r : Results) out += r.AsXmlString();
  out += u"</Results></ZBUnitTestRun>";
  return out;
}

std::unique_ptr<TZBUnitTestRun> GetResultsTotal(const TZBArrayOfNUnitTestResult& results, StringView name) {
  auto run = std::make_unique<TZBUnitTestRun>(results);
  run->Name = String(name);
  for (const TZBUnitTestResult& r : results) {
    // A skipped result adds no time: one skipped, one passed in 40 and one failed in 60 give
    // TotalRun 3 and TotalDuration 100.
    if (!r.Executed) {
      ++run->TotalNotRun;
      continue;
    }
    if (r.Result) ++run->TotalPassed;
    else ++run->TotalFailed;
    run->TotalDuration += static_cast<double>(r.Time);
  }
  run->TotalRun = run->TotalNotRun + run->TotalPassed + run->TotalFailed;
  return run;
}

}  // namespace taskelo
