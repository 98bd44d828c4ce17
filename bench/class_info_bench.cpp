// Property lookups on the load and save paths: by name, the cached sorted list of a class, and
// values as text.
#include <benchmark/benchmark.h>

#include "core/foundation/metadata/rtti.h"
#include "core/foundation/metadata/class_info.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

// Times four uses of one class's metadata: finding a property by name, fetching the class's
// property list, turning an object's properties into text, and setting one property from text. The
// class supplies eleven properties (six strings, two integers, two flags and a double), registered
// through the meta block that the lookups then search. Objects, registration and test values are
// prepared before each timed loop, so that only the metadata calls are measured.
class TBenchAction : public TSerializableObject {
  TASKELO_META_CLASS(TBenchAction, TSerializableObject)
  String FName = u"name", FDescription, FComment, FCommand, FFolder, FArguments;
  // These initial values match the Default() values registered below; if the two drift apart, the
  // write benchmark no longer meets them as defaults.
  int FRetries = 0, FPause = 0;
  bool FEnabled = true, FIgnoreFailure = false;
  double FRatio = 0.5;
};

TASKELO_DEFINE_META(TBenchAction, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"bench.action");
  meta.Property(u"Name", &TBenchAction::FName);
  meta.Property(u"Description", &TBenchAction::FDescription);
  meta.Property(u"Comment", &TBenchAction::FComment);
  meta.Property(u"Command", &TBenchAction::FCommand);
  meta.Property(u"Folder", &TBenchAction::FFolder);
  meta.Property(u"Arguments", &TBenchAction::FArguments);
  meta.Property(u"Retries", &TBenchAction::FRetries).Default(0);
  meta.Property(u"Pause", &TBenchAction::FPause).Default(0);
  meta.Property(u"Enabled", &TBenchAction::FEnabled).Default(true);
  meta.Property(u"IgnoreFailure", &TBenchAction::FIgnoreFailure).Default(false);
  meta.Property(u"Ratio", &TBenchAction::FRatio);
}

static void BM_FindProperty(benchmark::State& state) {
  const TMetaClass& meta = TBenchAction::MetaClass();
  // The name is lower case while the property is registered as "IgnoreFailure", so a hit depends
  // on the lookup ignoring case.
  for (auto _ : state) benchmark::DoNotOptimize(meta.FindProperty(u"ignorefailure"));
}
BENCHMARK(BM_FindProperty);

static void BM_GetObjectTypeInfo(benchmark::State& state) {
  TSerializationRegistry::RegisterClass<TBenchAction>();
  auto obj = std::make_shared<TBenchAction>();
  for (auto _ : state) benchmark::DoNotOptimize(&GetObjectTypeInfo(*obj));
}
BENCHMARK(BM_GetObjectTypeInfo);

// What a writer does per object: every published property as text.
static void BM_WriteAllPropertiesAsText(benchmark::State& state) {
  TSerializationRegistry::RegisterClass<TBenchAction>();
  auto obj = std::make_shared<TBenchAction>();
  for (auto _ : state) {
    // IsStored is asked first, and a property that fails either test costs no text conversion.
    for (const TMetaProperty* p : GetObjectTypeInfo(*obj).props)
      if (p->IsStored(*obj) && !p->IsDefaultValue(*obj)) benchmark::DoNotOptimize(TValueUtils::GetPropAsString(*obj, p));
  }
}
BENCHMARK(BM_WriteAllPropertiesAsText);

// What a reader does per property: find it by name and set it from text.
static void BM_ReadPropertyFromText(benchmark::State& state) {
  auto obj = std::make_shared<TBenchAction>();
  const TMetaClass& meta = TBenchAction::MetaClass();
  const String value = u"C:\\Tools\\run.exe";
  // The lookup is repeated in each iteration, so the figure covers finding the property as well as
  // setting it.
  for (auto _ : state) TValueUtils::SetPropAsString(*obj, meta.FindProperty(u"command"), value);
}
BENCHMARK(BM_ReadPropertyFromText);

}  // namespace taskelo
