// Classes with metadata shared by the foundation tests: one of every property kind, a
// subclass that redeclares a property, and script-visible methods.
#pragma once

#include <stdexcept>

#include "core/foundation/metadata/attributes.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/types.h"
#include "core/base/weak_reference.h"

namespace taskelo {

TASKELO_ENUM(TTestColour, std::uint8_t, tcRed, tcGreen, tcBlue);
TASKELO_SET(TTestColours, TTestColour);

class TMetaTestBase : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TMetaTestBase, void)

  virtual String GetName() const { return FName; }
  void SetName(const String& v) { FName = v; }
  int GetReadOnlyCount() const { return 5; }
  String GetRaising() const { throw Exception(u"getter failed"); }
  void SetRaising(const String&) {}
  bool IsSecretStored() const { return !FSecret.empty(); }

  int Add(const String& s) {
    FLines.Add(s);
    return FLines.Count();
  }
  void Swap(int& a, int& b) const { std::swap(a, b); }
  static int Twice(int v) { return v * 2; }

  String FName = u"base";
  String FComment;
  int FID2 = 0;
  bool FFlag = false;
  TTestColour FColour = tcGreen;
  TTestColours FColours;
  double FRatio = 0.5;
  float FSingle = 0;
  char16_t FLetter = 0;
  std::int64_t FBig = 0;
  std::uint32_t FCardinal = 0;
  TStringList FLines;
  Variant FValue;
  String FSecret;
  bool FWordBool = true;
  TDateTime FWhen = 0;
};

class TMetaTestDerived : public TMetaTestBase {
  TASKELO_META_CLASS(TMetaTestDerived, TMetaTestBase)

  String GetUpperName() const { return UpperCase(FName); }
  int FExtra = 1;
};

// The four names whose file order is fixed: comment, ID2, Name, _Flag.
class TOrderTest : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TOrderTest, void)
  String FName, FComment;
  bool FFlag = false;
  int FID2 = 0;
};

}  // namespace taskelo
