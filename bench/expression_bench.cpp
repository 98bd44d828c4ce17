// The first steps of every expansion: cutting a property text into tokens, and walking a member
// chain of descriptors (a text's SubString called through a dynamic object).
#include <benchmark/benchmark.h>

#include "core/variables/descriptors/descriptor_dynamic.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expressions/variable_sense_lexer.h"

namespace {

using taskelo::String;

// Times the lexer over generated text and a member lookup that ends in a function call. The text
// repeats one piece holding quotes, plain references and a call with arguments until it reaches at
// least the requested length, so it can run over by part of a piece.
String MakeText(std::size_t approxSize) {
  static const String piece = u"copy \"%PROJECTDIR%\\bin\\%Config%\\app.exe\" to %Target.SubString(1, 4)%; ";
  String t;
  while (t.size() < approxSize) t += piece;
  return t;
}

void BM_LexExpandableText(benchmark::State& state) {
  const String text = MakeText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    taskelo::TVariableSenseLexer lexer(text);
    int n = 0;
    while (lexer.Next().GetTokenKind() != taskelo::TTokenKind::tkEOF) ++n;
    benchmark::DoNotOptimize(n);
  }
  // Sizes count UTF-16 units of two bytes each, hence the factor of 2.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_DescriptorMemberChain(benchmark::State& state) {
  auto object = std::make_shared<taskelo::TDynamicDescriptor>();
  object->RegisterMember(u"Title", taskelo::TTextDescriptor::Create(u"Release build of the installer"));
  for (auto _ : state) {
    // Each lookup overwrites d with the member it found, so every iteration must start again from
    // the object.
    taskelo::IDescriptorPtr d = object;
    d->TryGetMember(u"title", d);
    d->TryGetMember(u"SubString", d);
    taskelo::Supports<taskelo::IFunctionDescriptor>(d)->SetParameters({u"1", u"7"});
    benchmark::DoNotOptimize(d->ToString());
  }
}

}  // namespace

BENCHMARK(BM_LexExpandableText)->Arg(256)->Arg(16 << 10);
BENCHMARK(BM_DescriptorMemberChain);
