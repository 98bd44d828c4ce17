// Unit-test results rendered as one XML text (no declaration, no line breaks).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/strings.h"

namespace taskelo {

struct TZBUnitTestResult {
  bool Result = false;
  bool Executed = false;
  String Name;
  String Message;
  String StackTrace;
  std::int64_t Time = 0;  // in the producer's unit
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;

  String AsXmlString() const;
};

using TZBArrayOfNUnitTestResult = std::vector<TZBUnitTestResult>;

class TZBUnitTestRun {
 public:
  explicit TZBUnitTestRun(TZBArrayOfNUnitTestResult results) : Results(std::move(results)) {}

  String Name;
  std::int32_t TotalRun = 0;
  std::int32_t TotalNotRun = 0;
  std::int32_t TotalPassed = 0;
  std::int32_t TotalFailed = 0;
  double TotalDuration = 0;
  TZBArrayOfNUnitTestResult Results;

  String AsXmlString() const;
};

// Counts the results: not executed, passed, failed; TotalRun is their sum; the duration adds
// the Time of the executed results.
std::unique_ptr<TZBUnitTestRun> GetResultsTotal(const TZBArrayOfNUnitTestResult& results, StringView name);

}  // namespace taskelo
