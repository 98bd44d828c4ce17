// The engine and the expander: what each kind of text expands to, the exact error texts, the
// raising and non-raising modes, recursion and depth protection, masking, and the wiring into
// the namespaces' resets.
#include <atomic>
#include <functional>
#include <thread>

#include "core/base/format.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expressions/expression_engine.h"
#include "core/variables/expressions/variable_sense_resolver.h"
#include "expression_fixture.h"

namespace taskelo {
namespace {

using test_support::ExpressionFixture;

class ExpanderTest : public ExpressionFixture {
 protected:
  // Engine-level expansion: whether it succeeded, its text (or "nil"), its type and the error.
  struct Outcome {
    bool ok = false;
    String text, type, error;
  };
  Outcome Engine(const String& text, bool mask = false) {
    auto root = NewRoot();
    auto stack = TVariableAntiRecursion::Create();
    TExpressionEngine engine(nullptr, TVariableSenseResolver::Create(local, root, mask), local, root, stack, mask);
    IDescriptorPtr d;
    Outcome o;
    o.ok = engine.TryExpand(text, stack, d, o.error);
    o.text = d ? d->ToString() : String(u"nil");
    o.type = d ? d->GetObjectTypeName() : String();
    return o;
  }
};

// The error context window follows each message: "[Expression Error]: <message> [<before>‸<after>]".
String Err(const String& message, const String& context) {
  return u"[Expression Error]: " + message + u" [" + context + u"]";
}

struct Case {
  const char16_t* input;
  const char16_t* output;  // the engine's text (partial text when the expansion fails)
  const char16_t* type;    // the descriptor's type name
  String error;            // empty when the expansion succeeds
};

TEST_F(ExpanderTest, TableOfTexts) {
  Set(project, u"Self", u"%Self%");
  Set(project, u"Ping", u"%Pong%");
  Set(project, u"Pong", u"x%Ping%");
  const Case cases[] = {
      {u"", u"", u"string", u""},
      {u"abc", u"abc", u"string", u""},
      {u"50%", u"50%", u"string", Err(u"Empty Variable Reference.", u"50‸%")},
      {u"%Foo Bar%", u"Foo%", u"string", Err(u"Expected . or % but got \" \".", u"%Foo‸ Bar%")},
      {u"%Undefined%", u"Undefined", u"string", Err(u"Variable\\Object \"Undefined\" does not exist!", u"%Undefined‸%")},
      {u"%Undefined% rest", u"Undefined", u"string",
       Err(u"Variable\\Object \"Undefined\" does not exist!", u"%Undefined‸% rest")},
      {u"%X%b%X%", u"locbloc", u"string", u""},
      {u"%a%b%c%", u"alphabc", u"string", Err(u"Variable\\Object \"c\" does not exist!", u"%a%b%c‸%")},
      {u"%%", u"%", u"string", u""},
      {u"a%%b", u"a%b", u"string", u""},
      {u"$(X)", u"loc", u"string", u""},
      {u"$$(X)", u"$(X)", u"string", u""},
      {u"$X and $", u"$X and $", u"string", u""},
      {u"%Obj.Func('a\\'b', %X%)%", u"a'b|loc|", u"string", u""},
      {u"%Obj.Func[x%X%, \"q\"]%", u"loc|q|", u"string", u""},
      {u"%N%", u"42", u"integer", u""},
      {u"v%N%", u"v42", u"string", u""},
      {u"%Zero%", u"007", u"string", u""},
      {u"%Flag%", u"True", u"boolean", u""},
      {u"%Half.Round()%", u"2", u"integer", u""},
      {u"%MinusHalf.Round()%", u"-2", u"integer", u""},
      {u"%MinusOneHalf.Floor()%", u"-2", u"integer", u""},
      {u"%When.Year%-%When.Month%-%When.Day%", u"2024-3-5", u"string", u""},
      {u"%Name.Length%", u"11", u"integer", u""},
      {u"%Name.SubString(1,5).ToUpper()%", u"HELLO", u"string", u""},
      // Three namespaces, each with its own X: the innermost wins, a qualified name reads its own.
      {u"%X%", u"loc", u"string", u""},
      {u"%Project.X%", u"proj", u"string", u""},
      {u"%Application.X%", u"app", u"string", u""},
      // A qualified name never reaches an inner namespace, a namespace or a longer name.
      {u"%Project.K%", u"K", u"string", Err(u"Variable\\Object \"K\" does not exist!", u"%Project.K‸%")},
      {u"%Project.Local%", u"Local", u"string", Err(u"Variable\\Object \"Local\" does not exist!", u"%Project.Local‸%")},
      {u"%Project.A(1)%", u"A(1)", u"string", Err(u"Variable\\Object \"A(1)\" does not exist!", u"%Project.A(1)‸%")},
      {u"%A(1)%", u"A(1)", u"string", Err(u"Variable\\Object \"A(1)\" does not exist!", u"%A(1)‸%")},
      // An unclosed reference names the end of the text.
      {u"a%b", u"ab", u"string",
       Err(u"Expected . or % but got \"EOF\".", u"a%b‸") + u"|" + Err(u"Expected % or . or ( but got \"EOF\".", u"a%b‸")},
      {u"%N", u"42", u"integer",
       Err(u"Expected . or % but got \"EOF\".", u"%N‸") + u"|" + Err(u"Expected % or . or ( but got \"EOF\".", u"%N‸")},
      {u"%N.", u"42", u"integer",
       Err(u"Property \"EOF\" does not exist!", u"%N.‸") + u"|" + Err(u"Expected % or . or ( but got \"EOF\".", u"%N.‸")},
      // Self reference: caught, or read raw.
      {u"%Self%", u"nil", u"", u"Recursive Variable reference found : Self"},
      {u"%Ping%", u"nil", u"", u"Recursive Variable reference found : Ping"},
      {u"%!Self%", u"%Self%", u"string", u""},
      // A password is never expanded; masked, it is asterisks.
      {u"%Secret%", u"p%X%w", u"string", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.input));
    const Outcome o = Engine(c.input);
    EXPECT_EQ(o.text, c.output);
    EXPECT_EQ(o.type, c.type);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.ok, c.error.empty());
    // The expander gives the same text, or raises the same error.
    if (c.error.empty()) {
      EXPECT_EQ(Expand(c.input, true), c.output);
    } else {
      try {
        Expand(c.input, true);
        ADD_FAILURE() << "no exception";
      } catch (const EInvalidExpressionException& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      EXPECT_EQ(Expand(c.input, false), o.text == u"nil" ? String() : o.text);
    }
  }
}

// Texts of plain references are evaluated without a parse; a "$" sends the same text through
// the parser. Both roads must agree.
TEST_F(ExpanderTest, PlainReferencesAgreeWithTheParser) {
  Set(project, u"Nested", u"[%X%|%N%]");
  for (const char16_t* text : {u"%X%", u"a%X%b%%c", u"%N%%Flag%", u"%Nested%", u"%When%", u"%Secret%", u"%Half%",
                               u"%Zero%", u"%%%X%%%", u"%Self%", u"%Undefined%", u"%Local%", u"%X %", u"%X"}) {
    SCOPED_TRACE(ToUTF8(text));
    Set(project, u"Self", u"%Self%");
    const Outcome plain = Engine(text);
    const Outcome parsed = Engine(String(text) + u"$$(");
    EXPECT_EQ(plain.ok, parsed.ok);
    if (plain.ok) EXPECT_EQ(plain.text + u"$(", parsed.text);
    else EXPECT_EQ(plain.error.substr(0, 30), parsed.error.substr(0, 30));
  }
}

// The expander copies texts of plain references to plain text variables together itself,
// before any engine is built; it must give what the engine gives, masked or not, for those and
// for every text it hands on.
TEST_F(ExpanderTest, ExpanderPlainTextsAgreeWithTheEngine) {
  Set(project, u"Nested", u"[%X%|%N%]");
  Set(project, u"Plain", u"plain text");
  Add(project, u"Var", btVariant, u"variant text");
  for (const char16_t* text : {u"%X%", u"a%X%b%%c", u"%N%%Flag%", u"%Nested%", u"%When%", u"%Secret%", u"%Half%",
                               u"%Zero%", u"%%%X%%%", u"%Self%", u"%Undefined%", u"%Local%", u"%X %", u"%X",
                               u"%Plain%", u"[ %Plain% of %Plain% ]", u"100%% %Plain%", u"%Plain%%", u"%Var%/%K%"}) {
    SCOPED_TRACE(ToUTF8(text));
    Set(project, u"Self", u"%Self%");
    for (const bool mask : {false, true}) {
      const Outcome engine = Engine(text, mask);
      const String expanded = mask ? TExpressionExpander::SafeExpandExpression(nullptr, local, text, false)
                                   : TExpressionExpander::ExpandExpression(nullptr, local, text, false);
      if (engine.ok) {
        EXPECT_EQ(expanded, engine.text) << mask;
      }
    }
  }
}

// The scan that lets plain texts through: short and long texts, characters whose bytes look
// like "%" or "$", and a sign at every position.
TEST(TextHoldsNoReference, FindsEverySignAndNothingElse) {
  const String lookAlikes = u"\u2525\u2424\u0125\u0124\u25FF\u24FF";  // bytes 0x25 and 0x24 inside other characters
  for (std::size_t size : {0u, 1u, 7u, 31u, 64u, 127u, 128u, 143u, 255u, 256u, 1000u}) {
    String text;
    while (text.size() < size) text += lookAlikes + u"abc";
    text.resize(size);
    EXPECT_TRUE(TextHoldsNoReference(text)) << size;
    for (std::size_t at = 0; at < size; at += size > 64 ? 13 : 1) {
      for (char16_t sign : {u'%', u'$'}) {
        String with = text;
        with[at] = sign;
        EXPECT_FALSE(TextHoldsNoReference(with)) << size << " at " << at;
      }
    }
  }
}

TEST_F(ExpanderTest, MaskingAndSafeExpansion) {
  EXPECT_EQ(Engine(u"%Secret%", true).text, u"****");
  EXPECT_EQ(TExpressionExpander::SafeExpandExpression(nullptr, local, u"pw=%Secret%", true), u"pw=****");
  EXPECT_EQ(TExpressionExpander::ExpandExpression(nullptr, local, u"pw=%Secret%", true), u"pw=p%X%w");
  // Through a descriptor (a member of the value) the mask is four asterisks.
  EXPECT_EQ(TExpressionExpander::SafeExpandExpression(nullptr, local, u"%Secret.Length%", true), u"4");
}

TEST_F(ExpanderTest, EntryPointsAndNamespaceAssertion) {
  const String noNs = u"Need a variable namespace";
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const EAssertionFailed& e) {
      return e.Message().substr(0, 25);
    }
    return String(u"none");
  };
  EXPECT_EQ(message([] { TExpressionExpander::ExpandExpression(nullptr, nullptr, u"", false); }), noNs);
  EXPECT_EQ(message([] { TExpressionExpander::SafeExpandExpression(nullptr, nullptr, u"x", false); }), noNs);
  EXPECT_EQ(message([] {
              TExpressionExpander::ExpandExpressionWithOptions(TExpressionExpander::CreateOptions(), nullptr, nullptr,
                                                               u"x", false);
            }),
            noNs);
  EXPECT_EQ(TExpressionExpander::ExpandExpressionDefault(nullptr, nullptr, u"", true), u"");
  EXPECT_EQ(TExpressionExpander::ExpandExpression(nullptr, local, u"", true), u"");
  EXPECT_EQ(TExpressionExpander::ExpandExpression(nullptr, local, u"no references here", true), u"no references here");
  EXPECT_EQ(TExpressionExpander::ExpandExpression(nullptr, local, u"%N%", true), u"42");

  auto options = TExpressionExpander::CreateOptions();
  EXPECT_FALSE(options->GetIgnoreDollarExpressions());
  EXPECT_FALSE(options->GetIgnorePercentExpressions());
  options->SetIgnorePercentExpressions(true);
  EXPECT_EQ(TExpressionExpander::ExpandExpressionWithOptions(options, nullptr, local, u"%N% $(N)", true), u"%N% 42");
  options->SetIgnorePercentExpressions(false);
  options->SetIgnoreDollarExpressions(true);
  EXPECT_EQ(TExpressionExpander::ExpandExpressionWithOptions(options, nullptr, local, u"%N% $(N)", true), u"42 $(N)");

  // Without the project layer's builder the root has no members; variables still resolve.
  TExpressionExpander::SetRootDescriptorBuilder(nullptr);
  EXPECT_EQ(Expand(u"%X%"), u"loc");
  EXPECT_THROW(Expand(u"%Obj.Func(a)%", true), EInvalidExpressionException);
}

TEST_F(ExpanderTest, DefaultsReadTheDefaultValues) {
  auto d = project->AddVariable(u"D", String(), btString, String(), u"def-%X%", false, false, false, String(), String());
  d->SetAsString(u"current");
  EXPECT_EQ(Expand(u"%D%"), u"current");
  EXPECT_EQ(TExpressionExpander::ExpandExpressionDefault(nullptr, local, u"[%D%]", true), u"[def-loc]");
}

TEST_F(ExpanderTest, ResetsExpandThroughTheNamespace) {
  auto out = project->AddVariable(u"Out", String(), btString, String(), u"%Name%\\out", false, false, false, String(),
                                  String());
  out->Reset();
  EXPECT_EQ(out->GetAsString(), u"Hello World\\out");
  // A String keeps its text; an Integer converts.
  auto zero = Add(project, u"Zero2", btString, u"007");
  EXPECT_EQ(zero->GetAsString(), u"007");
  auto iv = Add(project, u"Int", btInteger, u"0");
  iv->SetDefaultValue(u"%N%");
  iv->Reset();
  EXPECT_EQ(iv->GetAsVariant().AsInt64(), 42);
  // A default that refers to itself fails its reset.
  auto loop = project->AddVariable(u"Loop", String(), btString, String(), u"%Loop%", false, false, false, String(),
                                   String());
  EXPECT_THROW(loop->Reset(), EVariableResetException);
}

TEST_F(ExpanderTest, OnlyOurExceptionsBecomeErrorText) {
  auto root = NewRoot();
  auto obj = std::make_shared<TDynamicDescriptor>();
  obj->RegisterMember(u"Ours", TFunctionDescriptor::Create(nullptr, u"string", [](auto&, auto&) -> TDescriptorValue {
                        throw EConvertError(u"bad argument");
                      }));
  obj->RegisterMember(u"Bug", TFunctionDescriptor::Create(nullptr, u"string", [](auto&, auto&) -> TDescriptorValue {
                        throw std::logic_error("a fault");
                      }));
  TExpressionExpander::SetRootDescriptorBuilder([obj](const IInterfacePtr&) {
    auto r = std::make_shared<TRootDescriptor>();
    r->RegisterMember(u"T", obj);
    return r;
  });
  EXPECT_EQ(Expand(u"%T.Ours()%", false), u"");
  try {
    Expand(u"%T.Ours()%", true);
    ADD_FAILURE();
  } catch (const EInvalidExpressionException& e) {
    EXPECT_EQ(e.Message(), u"bad argument");
  }
  EXPECT_THROW(Expand(u"a%T.Bug()%", false), std::logic_error);
}

// A chain V0 -> V1 -> ... of distinct variables, each value referring to the next: the nesting
// stops with an error naming the variable where it went too deep, on a worker thread's stack.
TEST_F(ExpanderTest, LongChainsStopAtTheDepthLimit) {
  constexpr int kChain = 100000;
  for (int i = 0; i < kChain; ++i)
    Set(project, u"V" + IntToStr(i), i + 1 < kChain ? u"%V" + IntToStr(i + 1) + u"%" : String(u"end"));
  String result, error;
  std::thread worker([&] {
    try {
      result = Expand(u"%V0%", true);
    } catch (const EInvalidExpressionException& e) {
      error = e.Message();
    }
  });
  worker.join();
  EXPECT_EQ(result, u"");
  EXPECT_EQ(error, Format(u"Expanding variable V%d nests deeper than %d levels.",
                          {cMaxVariableNestingDepth, cMaxVariableNestingDepth}));
  // Within the limit the chain expands.
  EXPECT_EQ(Expand(u"%V" + IntToStr(kChain - 50) + u"%", true), u"end");

  // The same through default values read by resets.
  auto ns = NewNamespace(u"Chain", vtProject, nullptr);
  for (int i = 0; i < 1000; ++i)
    ns->AddVariable(u"D" + IntToStr(i), String(), btString, String(),
                    i + 1 < 1000 ? u"%D" + IntToStr(i + 1) + u"%" : String(u"end"), false, false, false, String(),
                    String());
  std::thread resetter([&] {
    try {
      result = TExpressionExpander::ExpandExpressionDefault(nullptr, ns, u"%D0%", true);
    } catch (const EInvalidExpressionException& e) {
      error = e.Message();
    }
  });
  resetter.join();
  EXPECT_NE(error.find(u"nests deeper than"), String::npos) << ToUTF8(error);

  // Macros recompute from their defaults at every read, through resets.
  for (int i = 0; i < 1000; ++i) {
    auto m = project->AddVariable(u"M" + IntToStr(i), String(), btString, String(), String(), false, true, false,
                                  String(), String());
    m->SetDefaultValue(i + 1 < 1000 ? u"%M" + IntToStr(i + 1) + u"%" : String(u"end"));
  }
  error.clear();
  std::thread macros([&] {
    try {
      result = Expand(u"%M0%", true);
    } catch (const EInvalidExpressionException& e) {
      error = e.Message();
    }
  });
  macros.join();
  EXPECT_NE(error.find(u"nests deeper than 200 levels."), String::npos) << ToUTF8(error);
  EXPECT_EQ(Expand(u"%M900%", true), u"end");
}

// --- Parses kept between expansions ---

// A thread keeps the parses of the texts it expanded; a new thread starts with none, so what it
// gives is what a first parse gives.
class KeptParseTest : public ExpanderTest {
 protected:
  struct Result {
    String text, error;  // without raising; the message when raising ("" when it does not raise)
    bool operator==(const Result&) const = default;
    friend void PrintTo(const Result& r, std::ostream* os) { *os << ToUTF8(r.text) << " / " << ToUTF8(r.error); }
  };
  Result Both(const String& text) {
    Result r;
    r.text = Expand(text, false);
    try {
      Expand(text, true);
    } catch (const EInvalidExpressionException& e) {
      r.error = e.Message();
    }
    return r;
  }
  Result OnFreshThread(const String& text) {
    Result r;
    std::thread fresh([&] { r = Both(text); });
    fresh.join();
    return r;
  }
};

// Every name is bound again at each expansion: a kept parse follows a variable that changes its
// value, its type, gets an inner override or a dotted sibling, or is deleted.
TEST_F(KeptParseTest, NamesAreBoundAgainAtEveryExpansion) {
  const String texts[] = {u"%Obj.Func(%A%,x)%", u"%A.ToUpper()%", u"%Project.A%", u"%A.B%", u"[$(A)]",
                          u"%!A% %A.Length%",   u"%Local.A%"};
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"as defined", [] {}},
      {"new value", [&] { Set(project, u"A", u"beta %X%"); }},
      {"new type", [&] {
         project->RemoveVariable(u"A");
         Add(project, u"A", btInteger, u"7");
       }},
      {"inner override", [&] { Set(local, u"A", u"inner"); }},
      {"dotted sibling", [&] { Set(project, u"A.B", u"dotted"); }},
      {"deleted", [&] {
         local->RemoveVariable(u"A");
         project->RemoveVariable(u"A");
       }},
      {"defined again", [&] { Set(app, u"A", u"app level"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (const String& text : texts) {
      SCOPED_TRACE(ToUTF8(text));
      const Result first = Both(text);  // kept from the step before, or parsed now
      EXPECT_EQ(Both(text), first);     // kept from just now
      EXPECT_EQ(first, OnFreshThread(text));
    }
  }
  // Spot checks of what the steps led to.
  EXPECT_EQ(Expand(u"%Obj.Func(%A%,x)%"), u"app level|x|");
  EXPECT_EQ(Expand(u"%Project.A%"), u"app level");
  EXPECT_EQ(Expand(u"%A.B%"), u"dotted");
}

// An object that changes between expansions, and lookups that run a function (a function's
// members exist only while its result is a text): a kept parse runs each function as often as a
// first parse does, also when the names after it have changed.
TEST_F(KeptParseTest, FunctionsRunAsOftenAsOnAFirstParse) {
  int runs = 0;
  bool withObj = true;
  TExpressionExpander::SetRootDescriptorBuilder([&](const IInterfacePtr&) {
    auto counter = std::make_shared<TDynamicDescriptor>();
    counter->RegisterMember(u"Next", TFunctionDescriptor::Create(nullptr, u"string", [&](auto&, auto&) {
                              ++runs;
                              return TDescriptorValue(String(u"abc"));
                            }));
    IRootDescriptorPtr root = withObj ? NewRoot() : std::make_shared<TRootDescriptor>();
    root->RegisterMember(u"C", counter);
    return root;
  });
  const String text = u"%C.Next.Length%-%Obj.Func(%Q%)%";
  auto runsOf = [&](auto expand) {
    const int before = runs;
    const Result r = expand();
    return std::make_pair(r, runs - before);
  };
  for (const int step : {0, 1, 2, 3}) {
    SCOPED_TRACE(step);
    if (step == 1) Set(local, u"Q", u"q");
    if (step == 2) withObj = false;
    if (step == 3) local->RemoveVariable(u"Q");
    const auto warm = runsOf([&] { return Both(text); });
    const auto cold = runsOf([&] { return OnFreshThread(text); });
    EXPECT_EQ(warm, cold);
  }
}

// Calls of one function descriptor in one text (the object's Func is a single registered
// descriptor): each call gets its own arguments and value, however the calls nest, and runs once;
// a kept parse gives the same.
TEST_F(KeptParseTest, EachCallKeepsItsOwnArgumentsAndValue) {
  int runs = 0;
  TExpressionExpander::SetRootDescriptorBuilder([&](const IInterfacePtr&) {
    IRootDescriptorPtr root = NewRoot();
    IDescriptorPtr obj;
    root->TryGetMember(u"Obj", obj);
    std::dynamic_pointer_cast<IDynamicDescriptor>(obj)->RegisterMember(
        u"Func", TFunctionDescriptor::Create(nullptr, u"string", [&](const IDescriptorPtr&, const std::vector<String>& p) {
          ++runs;
          String joined;
          for (const String& s : p) joined += s + u"|";
          return TDescriptorValue(joined);
        }));
    return root;
  });
  struct Call {
    const char16_t* text;
    const char16_t* output;
    int runs;  // of Func, per expansion
  };
  const Call cases[] = {
      {u"%Obj.Func(a)%-%Obj.Func(b)%", u"a|-b|", 2},
      {u"$(Obj.Func(a))-$(Obj.Func(b))", u"a|-b|", 2},
      {u"%Obj.Func(%Obj.Func(a)%)%", u"a||", 2},
      {u"%Obj.Func(a)%-%Obj.Func(%Obj.Func(b)%, c)%", u"a|-b||c|", 3},
      {u"%Obj.Func($(Obj.Func(a)))%-%Obj.Func(b)%", u"a||-b|", 3},
      {u"%Obj.Func(a).ToUpper()%-%Obj.Func(b).ToUpper()%", u"A|-B|", 4},
      {u"%Obj.Func(a).Dummy(%Obj.Func(b)%)%", u"a|b|", 3},
      {u"%Obj.Func(abc).Length%-%Obj.Func(a).Length%", u"4-2", 4},
  };
  for (const Call& c : cases) {
    SCOPED_TRACE(ToUTF8(c.text));
    runs = 0;
    EXPECT_EQ(Expand(c.text, true), c.output);  // parsed, or kept from another test
    EXPECT_EQ(runs, c.runs);
    runs = 0;
    EXPECT_EQ(Expand(c.text, true), c.output);  // kept from just now
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(OnFreshThread(c.text), (Result{c.output, u""}));
  }
}

// Threads expanding the same texts at once each keep their own parses and agree.
TEST_F(KeptParseTest, ThreadsExpandingTheSameTextsAgree) {
  const String texts[] = {u"%Obj.Func(%X%)%", u"%Project.X%-%Application.X%", u"%Name.SubString(1,5).ToUpper()%",
                          u"$(N) and %When.Year%", u"%Undefined% rest", u"%Obj.Func[x%X%, \"q\"]%"};
  std::vector<Result> expected;
  for (const String& text : texts) expected.push_back(OnFreshThread(text));
  std::atomic<int> disagreements{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        for (std::size_t i = 0; i < std::size(texts); ++i)
          if (!(Both(texts[i]) == expected[i])) ++disagreements;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(disagreements.load(), 0);
}

}  // namespace
}  // namespace taskelo
