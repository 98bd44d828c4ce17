// Runs Unicode regular expressions on PCRE2 in its 16-bit form, whose width must be defined before
// pcre2.h is included. TRegularExpression compiles its pattern into a CompiledPattern at the first
// use or, with the Compiled option, at once. A search fills a MatchState with offsets into a
// shared copy of the subject, and match and group objects read their answers from it. Replacing
// with a text parses it into a ReplacementTemplate once and expands that for each match. The
// static RegEx functions that match use patterns kept per thread; match data and JIT stacks belong
// to the thread as well.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "core/base/text/regular_expression.h"

#include <pcre2.h>

#include <algorithm>
#include <mutex>

#include "core/base/format.h"
#include "core/base/small_lru.h"
#include "core/base/variant.h"

namespace taskelo {

namespace {

// Limits for patterns that come from users: enough for any sane expression, small enough that a
// catastrophic backtracking pattern fails within a fraction of a second.
constexpr std::uint32_t kMatchLimit = 5'000'000;
// The depth and heap limits hold for the interpreter; JIT code does not use them and is bounded by
// the match limit and its own stack.
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

static_assert(sizeof(PCRE2_UCHAR16) == sizeof(char16_t));

PCRE2_SPTR16 Ptr(StringView s) { return reinterpret_cast<PCRE2_SPTR16>(s.data()); }

String PcreMessage(int code) {
  PCRE2_UCHAR16 buf[256];
  // The size is passed in code units, not bytes. A negative result means that no complete message
  // was stored, and the bare number takes its place.
  int n = pcre2_get_error_message_16(code, buf, sizeof buf / sizeof buf[0]);
  if (n < 0) return u"error " + IntToStr(code);
  return String(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(n));
}

// One JIT stack per thread, shared by every pattern the thread matches with.
pcre2_jit_stack_16* ThreadJitStack(void*) {
  struct Holder {
    pcre2_jit_stack_16* stack = pcre2_jit_stack_create_16(32 * 1024, kJitStackMax, nullptr);
    ~Holder() {
      if (stack) pcre2_jit_stack_free_16(stack);
    }
  };
  // Freed when the thread ends. If no stack could be made, the null goes to PCRE2, which then
  // falls back on its small block on the machine stack.
  thread_local Holder holder;
  return holder.stack;
}

// The match data of this thread, with room for at least pairs offset pairs: shared by every
// pattern the thread matches with, so that a compiled pattern holds nothing a match changes.
pcre2_match_data_16* ThreadMatchData(std::uint32_t pairs) {
  struct Holder {
    pcre2_match_data_16* data = nullptr;
    std::uint32_t pairs = 0;
    ~Holder() {
      if (data) pcre2_match_data_free_16(data);
    }
  };
  thread_local Holder holder;
  // The block only grows: a pattern with few groups runs in the one made for many. The new block
  // is made before the old one is freed, so running out of memory leaves the old one usable.
  if (holder.pairs < pairs) {
    pcre2_match_data_16* grown = pcre2_match_data_create_16(pairs, nullptr);
    if (!grown) throw ERegularExpressionError(u"Out of memory matching the regular expression");
    if (holder.data) pcre2_match_data_free_16(holder.data);
    holder.data = grown;
    holder.pairs = pairs;
  }
  return holder.data;
}

// The compiled form of a pattern and the match context it is run with; nothing in it changes
// once made (each thread matches with match data and a JIT stack of its own), so a regular
// expression, its matches and the thread's kept patterns share it, on any thread.
class CompiledPattern {
 public:
  // Turns a pattern into matching code and prepares the context that its matches run with. A
  // faulty pattern raises an error with the position and PCRE2's message.
  CompiledPattern(StringView pattern, std::uint32_t options) {
    pcre2_compile_context_16* cctx = pcre2_compile_context_create_16(nullptr);
    if (!cctx) throw ERegularExpressionError(u"Out of memory compiling the regular expression");
    // Any Unicode line ending counts as a line break for ".", "^" and "$", not only LF.
    pcre2_set_newline_16(cctx, PCRE2_NEWLINE_ANY);
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    // PCRE2_MATCH_INVALID_UTF lets a subject with a lone surrogate be searched; without it the
    // match call would report an error for such text.
    FCode = pcre2_compile_16(Ptr(pattern), pattern.size(), options | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err,
                             &errOffset, cctx);
    pcre2_compile_context_free_16(cctx);
    if (!FCode)
      throw ERegularExpressionError(Format(u"Error in regular expression at offset %d: %s",
                                           {static_cast<std::int64_t>(errOffset), PcreMessage(err)}));
    // A pattern the JIT cannot take is not an error; the interpreter runs it instead.
    FJit = pcre2_jit_compile_16(FCode, PCRE2_JIT_COMPLETE) == 0;
    std::uint32_t n = 0;
    pcre2_pattern_info_16(FCode, PCRE2_INFO_CAPTURECOUNT, &n);
    FGroupCount = static_cast<int>(n);
    FMctx = pcre2_match_context_create_16(nullptr);
    if (!FMctx) {
      // The destructor does not run for an object whose constructor throws, so the code is
      // released here.
      Free();
      throw ERegularExpressionError(u"Out of memory compiling the regular expression");
    }
    pcre2_set_match_limit_16(FMctx, kMatchLimit);
    pcre2_set_depth_limit_16(FMctx, kDepthLimit);
    pcre2_set_heap_limit_16(FMctx, kHeapLimitKiB);
    // A callback is registered, not a stack: PCRE2 calls it at match time on the matching thread,
    // which gives each thread its own stack although the context is shared.
    if (FJit) pcre2_jit_stack_assign_16(FMctx, ThreadJitStack, nullptr);
  }
  ~CompiledPattern() { Free(); }
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  int GroupCount() const noexcept { return FGroupCount; }

  // Number of the named group, or -1.
  int GroupNumber(StringView name) const {
    if (name.empty()) return -1;
    // The lookup expects a NUL-terminated name, which a view into a longer text does not provide.
    String z(name);
    int n = pcre2_substring_number_from_name_16(FCode, Ptr(z));
    return n > 0 ? n : -1;
  }

  // Matches subject (already cut to the range in play) from offset; fills ov with 2 * (groups + 1)
  // offsets (PCRE2_UNSET for groups that took no part). Raises on any failure but "no match".
  bool Exec(StringView subject, std::size_t offset, std::uint32_t options, std::vector<std::size_t>& ov) const {
    // PCRE2 would report an offset past the end as an error; here it is simply no match, so a
    // start beyond the text finds nothing.
    if (offset > subject.size()) return false;
    const std::size_t pairs = static_cast<std::size_t>(FGroupCount) + 1;
    pcre2_match_data_16* data = ThreadMatchData(static_cast<std::uint32_t>(pairs));
    int rc = pcre2_match_16(FCode, Ptr(subject), subject.size(), offset, options, data, FMctx);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0)
      throw ERegularExpressionError(Format(u"Error in regular expression at offset %d: %s",
                                           {static_cast<std::int64_t>(offset), PcreMessage(rc)}));
    const PCRE2_SIZE* v = pcre2_get_ovector_pointer_16(data);
    // The offsets are copied because the thread's next match overwrites the block, and that match
    // may come from an evaluator called halfway through a replace.
    ov.assign(v, v + 2 * pairs);
    // rc counts the pairs that were set; the rest hold stale values from earlier matches.
    for (std::size_t i = static_cast<std::size_t>(rc) * 2; i < ov.size(); ++i) ov[i] = PCRE2_UNSET;
    // Later code computes ov[1] - ov[0] unsigned, which would wrap around if the start lay past
    // the end.
    if (ov[0] > ov[1]) throw ERegularExpressionError(u"Error in regular expression: \\K moved the match start past its end");
    return true;
  }

  // The match after the one ending at prevEnd: an empty previous match is first retried as a
  // non-empty match at the same place, then the search moves on by one whole character (a
  // surrogate pair or a CR LF counts as one), so iteration always ends.
  bool ExecNext(StringView subject, std::size_t prevEnd, bool prevEmpty, std::vector<std::size_t>& ov) const {
    std::size_t offset = prevEnd;
    // "a*" on "baa" matches empty at 0; the retry there fails on "b", the search moves to 1 and
    // finds "aa", and from 3 it finds the empty match at the end. That one is the last, since
    // nothing is left to step over.
    if (prevEmpty) {
      if (offset >= subject.size()) return false;
      if (Exec(subject, offset, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, ov)) return true;
      offset += StepLength(subject, offset);
    }
    return Exec(subject, offset, 0, ov);
  }

  static std::size_t StepLength(StringView s, std::size_t i) noexcept {
    if (i + 1 < s.size()) {
      if (s[i] == u'\r' && s[i + 1] == u'\n') return 2;
      if (IsHighSurrogate(s[i]) && IsLowSurrogate(s[i + 1])) return 2;
    }
    return 1;
  }

 private:
  void Free() noexcept {
    if (FMctx) pcre2_match_context_free_16(FMctx);
    if (FCode) pcre2_code_free_16(FCode);
    FMctx = nullptr;
    FCode = nullptr;
  }

  pcre2_code_16* FCode = nullptr;
  pcre2_match_context_16* FMctx = nullptr;
  bool FJit = false;
  // The highest group number; group 0, the whole match, is not counted.
  int FGroupCount = 0;
};

using CompiledPtr = std::shared_ptr<const CompiledPattern>;

// What one match knows: its subject (cut to the range searched), where it matched and the
// offsets of its groups.
struct MatchState {
  CompiledPtr pattern;
  std::shared_ptr<const String> subject;
  std::size_t limit = 0;  // length of the subject in play (a range match stops early)
  bool success = false;
  // Start and end offsets in pairs, group 0 first: group g lies from ov[2 * g] up to ov[2 * g +
  // 1]. They have a meaning only when success is true.
  std::vector<std::size_t> ov;

  // The cut makes limit the end of the text for "$" and lookahead, while the text before the
  // search start stays visible to lookbehind.
  StringView Subject() const { return StringView(*subject).substr(0, limit); }
  bool GroupSet(int g) const {
    // The bound check turns away numbers beyond the pattern's groups, which a replacement such as
    // "$9" can ask for.
    return success && g >= 0 && static_cast<std::size_t>(g) * 2 + 1 < ov.size() && ov[2 * g] != PCRE2_UNSET;
  }
  StringView GroupText(int g) const {
    if (!GroupSet(g)) return StringView();
    return StringView(*subject).substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
  }
};

// --- Replacement templates ---

enum class CaseMode { None, Upper, Lower, First };

struct ReplacementPart {
  enum Kind { Literal, Group, Whole, Before, After, Subject, LastGroup } kind = Literal;
  String text;
  // -1 also stands for an unknown name: GroupSet turns it down, so the part expands to nothing.
  int group = -1;
  CaseMode mode = CaseMode::None;
};

String ApplyCase(StringView s, CaseMode mode) {
  switch (mode) {
    case CaseMode::Upper: return AnsiUpperCase(s);
    case CaseMode::Lower: return AnsiLowerCase(s);
    case CaseMode::First: {
      // The whole text is lowered and then its first character raised: "hELLO" becomes "Hello".
      // The surrogate check keeps a first character made of two units whole.
      String r = AnsiLowerCase(s);
      if (!r.empty()) {
        std::size_t n = (r.size() > 1 && IsHighSurrogate(r[0]) && IsLowSurrogate(r[1])) ? 2 : 1;
        r.replace(0, n, AnsiUpperCase(StringView(r).substr(0, n)));
      }
      return r;
    }
    case CaseMode::None: break;
  }
  return String(s);
}

class ReplacementTemplate {
 public:
  // Parses the replacement text into parts. Whatever does not form a reference is copied as it
  // stands, one character at a time. The pattern is held by reference and must outlive the
  // template.
  ReplacementTemplate(StringView text, const CompiledPattern& pattern) : FPattern(pattern) {
    std::size_t i = 0;
    while (i < text.size()) {
      ReplacementPart part;
      std::size_t used = ParseReference(text, i, part);
      // A case letter changes the reference right after it: "\U$1" is group 1 in upper case and
      // uses 2 + 2 characters. Before an escape such as "$$", or with no reference behind it, the
      // backslash stays plain text.
      if (used == 0 && text[i] == u'\\' && i + 1 < text.size()) {
        CaseMode mode = CaseOf(text[i + 1]);
        if (mode != CaseMode::None) {
          std::size_t refUsed = ParseReference(text, i + 2, part);
          if (refUsed > 0 && part.kind != ReplacementPart::Literal) {
            part.mode = mode;
            FParts.push_back(std::move(part));
            i += 2 + refUsed;
            continue;
          }
          part = ReplacementPart();
        }
      }
      if (used > 0) {
        if (part.kind == ReplacementPart::Literal)
          AddLiteral(part.text);
        else
          FParts.push_back(std::move(part));
        i += used;
      } else {
        AddLiteral(text.substr(i, 1));
        ++i;
      }
    }
  }

  // Needs a successful match, since the text before and after it is cut at ov[0] and ov[1] without
  // a check. Groups that took no part add nothing.
  void Expand(const MatchState& m, String& out) const {
    for (const ReplacementPart& p : FParts) {
      if (p.kind == ReplacementPart::Literal) {
        out += p.text;
        continue;
      }
      StringView piece;
      StringView subject = m.Subject();
      switch (p.kind) {
        case ReplacementPart::Group: piece = m.GroupText(p.group); break;
        case ReplacementPart::Whole: piece = m.GroupText(0); break;
        case ReplacementPart::Before: piece = subject.substr(0, m.ov[0]); break;
        case ReplacementPart::After: piece = subject.substr(m.ov[1]); break;
        case ReplacementPart::Subject: piece = subject; break;
        // The highest-numbered group, whether or not it took part; in a pattern without groups the
        // number is 0 and the whole match comes out.
        case ReplacementPart::LastGroup: piece = m.GroupText(FPattern.GroupCount()); break;
        case ReplacementPart::Literal: break;
      }
      if (p.mode == CaseMode::None)
        out += piece;
      else
        out += ApplyCase(piece, p.mode);
    }
  }

 private:
  static CaseMode CaseOf(char16_t c) {
    switch (c) {
      case u'U': case u'u': return CaseMode::Upper;
      case u'L': case u'l': return CaseMode::Lower;
      case u'F': case u'f': case u'I': case u'i': return CaseMode::First;
      default: return CaseMode::None;
    }
  }

  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

  void AddLiteral(StringView s) {
    if (!FParts.empty() && FParts.back().kind == ReplacementPart::Literal && FParts.back().mode == CaseMode::None)
      FParts.back().text += s;
    else
      FParts.push_back(ReplacementPart{ReplacementPart::Literal, String(s), -1, CaseMode::None});
  }

  // Group number of "123" or a name; -1 when there is no such group.
  int Resolve(StringView ref) const {
    if (ref.empty()) return -1;
    if (std::all_of(ref.begin(), ref.end(), IsDigit)) {
      int n = 0;
      for (char16_t c : ref) {
        n = n * 10 + (c - u'0');
        // Stops before the int can overflow. A smaller number with no such group is returned as it
        // is and expands to nothing later.
        if (n > 100000) return -1;
      }
      return n;
    }
    return FPattern.GroupNumber(ref);
  }

  // Parses one "$..." or "\..." reference at i; returns the characters used (0 if none) and
  // fills part (a Literal part for the escaped "$" and "\").
  std::size_t ParseReference(StringView t, std::size_t i, ReplacementPart& part) const {
    if (i + 1 >= t.size()) return 0;
    const char16_t lead = t[i], c = t[i + 1];
    if (lead != u'$' && lead != u'\\') return 0;
    if (IsDigit(c)) {
      int n = c - u'0';
      std::size_t used = 2;
      // Takes a second digit only when the pattern has that many groups: "$12" is group 12 with
      // twelve or more groups, else group 1 followed by the text "2".
      if (i + 2 < t.size() && IsDigit(t[i + 2]) && n * 10 + (t[i + 2] - u'0') <= FPattern.GroupCount()) {
        n = n * 10 + (t[i + 2] - u'0');
        used = 3;
      }
      part.kind = ReplacementPart::Group;
      part.group = n;
      return used;
    }
    if (lead == u'$') {
      switch (c) {
        case u'&': part.kind = ReplacementPart::Whole; return 2;
        case u'`': part.kind = ReplacementPart::Before; return 2;
        case u'\'': part.kind = ReplacementPart::After; return 2;
        case u'_': part.kind = ReplacementPart::Subject; return 2;
        case u'+': part.kind = ReplacementPart::LastGroup; return 2;
        case u'$': part.kind = ReplacementPart::Literal; part.text = u"$"; return 2;
        case u'{': {
          std::size_t close = t.find(u'}', i + 2);
          // Without the closing brace nothing is used, so the "$" becomes plain text.
          if (close == StringView::npos) return 0;
          part.kind = ReplacementPart::Group;
          part.group = Resolve(t.substr(i + 2, close - i - 2));
          return close - i + 1;
        }
        default: return 0;
      }
    }
    switch (c) {
      case u'$': part.kind = ReplacementPart::Literal; part.text = u"$"; return 2;
      case u'\\': part.kind = ReplacementPart::Literal; part.text = u"\\"; return 2;
      case u'g': {
        if (i + 2 >= t.size() || t[i + 2] != u'<') return 0;
        std::size_t close = t.find(u'>', i + 3);
        if (close == StringView::npos) return 0;
        part.kind = ReplacementPart::Group;
        part.group = Resolve(t.substr(i + 3, close - i - 3));
        return close - i + 1;
      }
      default: return 0;
    }
  }

  const CompiledPattern& FPattern;
  std::vector<ReplacementPart> FParts;
};

// --- Results ---

class TGroup : public virtual IGroup {
 public:
  TGroup(std::shared_ptr<const MatchState> state, int group) : FState(std::move(state)), FGroup(group) {}
  // One-based: a group at offset 0 has index 1, and 0 means that the group took no part.
  int Index() const override {
    return FState->GroupSet(FGroup) ? static_cast<int>(FState->ov[2 * FGroup]) + 1 : 0;
  }
  int Length() const override {
    return FState->GroupSet(FGroup) ? static_cast<int>(FState->ov[2 * FGroup + 1] - FState->ov[2 * FGroup]) : 0;
  }
  String Value() const override { return String(FState->GroupText(FGroup)); }
  bool Success() const override { return FState->GroupSet(FGroup); }

 protected:
  std::shared_ptr<const MatchState> FState;
  int FGroup;
};

class TGroupCollection;

// Starts before the first item, so MoveNext has to come before GetCurrent, which gives null until
// then. The shared pointer keeps the collection alive for as long as the enumerator.
class TGroupCollectionEnumerator : public IGroupCollectionEnumerator {
 public:
  explicit TGroupCollectionEnumerator(std::shared_ptr<const TGroupCollection> c) : c_(std::move(c)) {}
  bool MoveNext() override;
  void Reset() override { FIndex = -1; }
  IGroupPtr GetCurrent() const override;

 private:
  std::shared_ptr<const TGroupCollection> c_;
  int FIndex = -1;
};

// The groups of one match; a group object is made per request and shares the match's state.
// GetEnumerator uses shared_from_this, so a collection must be owned by a shared pointer, as
// Groups creates it.
class TGroupCollection : public IGroupCollection, public std::enable_shared_from_this<TGroupCollection> {
 public:
  explicit TGroupCollection(std::shared_ptr<const MatchState> state) : FState(std::move(state)) {}
  int Count() const override { return FState->success ? FState->pattern->GroupCount() + 1 : 0; }
  IGroupPtr Item(int index) const override {
    if (index < 0 || index >= Count()) return nullptr;
    // A group that took no part still gets an object, whose Success is false; null is for an index
    // out of range.
    return std::make_shared<TGroup>(FState, index);
  }
  IGroupPtr Item(StringView name) const override {
    if (!FState->success) return nullptr;
    return Item(FState->pattern->GroupNumber(name));
  }
  IGroupPtr Item(const Variant& index) const override {
    // A string is taken as a name even when it holds digits: "1" does not reach group 1.
    if (index.IsString()) return Item(StringView(index.AsString()));
    if (index.IsOrdinal() && !index.IsEmpty()) {
      std::int64_t i = index.AsInt64();
      if (i >= 0 && i < Count()) return Item(static_cast<int>(i));
    }
    return nullptr;
  }
  std::shared_ptr<IGroupCollectionEnumerator> GetEnumerator() const override {
    return std::make_shared<TGroupCollectionEnumerator>(shared_from_this());
  }

 private:
  std::shared_ptr<const MatchState> FState;
};

bool TGroupCollectionEnumerator::MoveNext() {
  if (FIndex + 1 >= c_->Count()) return false;
  ++FIndex;
  return true;
}
IGroupPtr TGroupCollectionEnumerator::GetCurrent() const { return c_->Item(FIndex); }

// A match is group 0 of its own state, so Index, Length, Value and Success come from TGroup.
class TMatch : public TGroup, public IMatch {
 public:
  explicit TMatch(std::shared_ptr<const MatchState> state) : TGroup(std::move(state), 0) {}
  IGroupCollectionPtr Groups() const override { return std::make_shared<TGroupCollection>(FState); }
  IMatchPtr NextMatch() const override {
    // The search for the next match needs this match's end and whether it was empty; pattern and
    // subject are shared. After a failed match the result is another failed match, not null.
    auto next = std::make_shared<MatchState>();
    next->pattern = FState->pattern;
    next->subject = FState->subject;
    next->limit = FState->limit;
    if (FState->success)
      next->success = FState->pattern->ExecNext(next->Subject(), FState->ov[1], FState->ov[0] == FState->ov[1], next->ov);
    return std::make_shared<TMatch>(std::move(next));
  }
  String Result(StringView replacement) const override {
    if (!FState->success) return String();
    String out;
    ReplacementTemplate(replacement, *FState->pattern).Expand(*FState, out);
    return out;
  }
};

class TMatchCollection;

class TMatchCollectionEnumerator : public IMatchCollectionEnumerator {
 public:
  explicit TMatchCollectionEnumerator(std::shared_ptr<const TMatchCollection> c) : c_(std::move(c)) {}
  bool MoveNext() override;
  void Reset() override { FIndex = -1; }
  IMatchPtr GetCurrent() const override;

 private:
  std::shared_ptr<const TMatchCollection> c_;
  int FIndex = -1;
};

// Every match of one subject: the offsets are kept in one flat array and a match object is made
// only when asked for, so collecting many matches costs little memory.
class TMatchCollection : public IMatchCollection, public std::enable_shared_from_this<TMatchCollection> {
 public:
  // Each match takes FStride offsets: with two groups that is 2 * 3 = 6, so 18 offsets are three
  // matches. FStride is computed from the FPattern member, which must stay declared before it
  // because the parameter has been moved from.
  TMatchCollection(CompiledPtr pattern, std::shared_ptr<const String> subject, std::vector<std::size_t> offsets)
      : FPattern(std::move(pattern)), FSubject(std::move(subject)), FOffsets(std::move(offsets)),
        FStride(2 * (static_cast<std::size_t>(FPattern->GroupCount()) + 1)) {}
  int Count() const override { return static_cast<int>(FOffsets.size() / FStride); }
  IMatchPtr Item(int index) const override {
    if (index < 0 || index >= Count()) return nullptr;
    auto m = std::make_shared<MatchState>();
    m->pattern = FPattern;
    m->subject = FSubject;
    m->limit = FSubject->size();
    m->success = true;
    const auto from = FOffsets.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(index) * FStride);
    m->ov.assign(from, from + static_cast<std::ptrdiff_t>(FStride));
    return std::make_shared<TMatch>(std::move(m));
  }
  std::shared_ptr<IMatchCollectionEnumerator> GetEnumerator() const override {
    return std::make_shared<TMatchCollectionEnumerator>(shared_from_this());
  }

 private:
  CompiledPtr FPattern;
  std::shared_ptr<const String> FSubject;
  std::vector<std::size_t> FOffsets;
  std::size_t FStride;
};

bool TMatchCollectionEnumerator::MoveNext() {
  if (FIndex + 1 >= c_->Count()) return false;
  ++FIndex;
  return true;
}
IMatchPtr TMatchCollectionEnumerator::GetCurrent() const { return c_->Item(FIndex); }

// --- The regular expression ---

std::uint32_t CompileOptions(RegExOptions o) {
  // RegExOption::Compiled has no bit here; it decides when a TRegularExpression compiles, not how.
  std::uint32_t r = 0;
  if (o.Contains(RegExOption::IgnoreCase)) r |= PCRE2_CASELESS;
  if (o.Contains(RegExOption::MultiLine)) r |= PCRE2_MULTILINE;
  if (o.Contains(RegExOption::ExplicitCapture)) r |= PCRE2_NO_AUTO_CAPTURE;
  if (o.Contains(RegExOption::SingleLine)) r |= PCRE2_DOTALL;
  if (o.Contains(RegExOption::IgnorePatternSpace)) r |= PCRE2_EXTENDED;
  return r;
}

// Turns a one-based start into an offset; 1, 0 and negative values mean the beginning.
std::size_t StartOffset(int start) { return start > 1 ? static_cast<std::size_t>(start - 1) : 0; }

// Compiles on first use and keeps the result. IsMatch also writes to FScratch, so one object must
// not be used by two threads at once.
class TRegularExpression : public IRegularExpression {
 public:
  TRegularExpression(StringView pattern, RegExOptions options) : FPattern(pattern), FOptions(options) {
    if (FPattern.empty()) throw ERegularExpressionError(u"A regular expression specified in RegEx is required");
    // A faulty pattern is then reported here; otherwise the error comes with the first match.
    if (options.Contains(RegExOption::Compiled)) Compiled();
  }
  // A pattern compiled already (the thread's kept patterns).
  TRegularExpression(StringView pattern, RegExOptions options, CompiledPtr compiled)
      : FPattern(pattern), FOptions(options), FCompiled(std::move(compiled)) {}

  IMatchPtr Match(StringView input) override { return MatchFrom(input, 0, input.size()); }
  IMatchPtr Match(StringView input, int start) override { return MatchFrom(input, StartOffset(start), input.size()); }
  IMatchPtr Match(StringView input, int start, int length) override {
    const std::size_t from = StartOffset(start);
    // Start 3 and length 4 give offsets 2 to 6, cut to the input's size. A length of zero or less
    // leaves an empty range, in which a pattern can still match the empty text.
    const std::size_t end = length <= 0 ? from : std::min(input.size(), from + static_cast<std::size_t>(length));
    return MatchFrom(input, from, end);
  }
  bool IsMatch(StringView input) override { return IsMatch(input, 1); }
  bool IsMatch(StringView input, int start) override {
    return Compiled().Exec(input, StartOffset(start), 0, FScratch);
  }

  String Replace(StringView input, StringView replacement) override { return Replace(input, replacement, -1); }
  String Replace(StringView input, const TMatchEvaluator& evaluator) override { return Replace(input, evaluator, -1); }
  String Replace(StringView input, StringView replacement, int count) override {
    const CompiledPattern& p = Compiled();
    ReplacementTemplate tpl(replacement, p);
    return ReplaceEach(input, count, [&](const std::shared_ptr<MatchState>& m, String& out) { tpl.Expand(*m, out); });
  }
  String Replace(StringView input, const TMatchEvaluator& evaluator, int count) override {
    return ReplaceEach(input, count, [&](const std::shared_ptr<MatchState>& m, String& out) {
      out += evaluator(std::make_shared<TMatch>(m));
    });
  }

  IMatchCollectionPtr Matches(StringView input) override { return Matches(input, 1); }
  IMatchCollectionPtr Matches(StringView input, int start) override {
    const CompiledPattern& p = Compiled();
    // A copy of its own, because the collection can outlive the caller's text.
    auto subject = std::make_shared<const String>(input);
    std::vector<std::size_t> offsets;
    ForEachMatch(p, *subject, StartOffset(start), -1,
                 [&](const std::vector<std::size_t>& ov) { offsets.insert(offsets.end(), ov.begin(), ov.end()); });
    return std::make_shared<TMatchCollection>(FCompiled, std::move(subject), std::move(offsets));
  }

  // Without a count the text is cut at no more than 99 matches; the rest stays in the last piece.
  std::vector<String> Split(StringView input) override { return Split(input, 100, 1); }
  std::vector<String> Split(StringView input, int count) override { return Split(input, count, 1); }
  std::vector<String> Split(StringView input, int count, int start) override {
    const CompiledPattern& p = Compiled();
    std::vector<String> pieces;
    if (count == 1) {
      pieces.emplace_back(input);
      return pieces;
    }
    const int groups = p.GroupCount();
    // Begins at 0 whatever start is, so the text before the search start is part of the first
    // piece.
    std::size_t from = 0;
    // n pieces need n - 1 cuts: count 3 stops after two matches. Zero or less means no limit.
    ForEachMatch(p, input, StartOffset(start), count <= 0 ? -1 : count - 1, [&](const std::vector<std::size_t>& ov) {
      pieces.emplace_back(input.substr(from, ov[0] - from));
      // The text of the highest-numbered group follows the piece, empty when it took no part, and
      // does not use up count: "a,b" split at "(,)" gives "a", "," and "b".
      if (groups > 0) {
        const std::size_t g = static_cast<std::size_t>(groups) * 2;
        pieces.emplace_back(ov[g] == PCRE2_UNSET ? StringView() : input.substr(ov[g], ov[g + 1] - ov[g]));
      }
      from = ov[1];
    });
    pieces.emplace_back(input.substr(std::min(from, input.size())));
    return pieces;
  }

 private:
  const CompiledPattern& Compiled() {
    if (!FCompiled) FCompiled = std::make_shared<const CompiledPattern>(FPattern, CompileOptions(FOptions));
    return *FCompiled;
  }

  IMatchPtr MatchFrom(StringView input, std::size_t from, std::size_t end) {
    const CompiledPattern& p = Compiled();
    auto m = std::make_shared<MatchState>();
    m->pattern = FCompiled;
    // The match and its groups read this copy after the call has returned. Subject() needs both
    // subject and limit, so they are set before the search.
    m->subject = std::make_shared<const String>(input);
    m->limit = end;
    m->success = p.Exec(m->Subject(), from, 0, m->ov);
    return std::make_shared<TMatch>(std::move(m));
  }

  // Calls f for each successive match from offset, at most max times (negative: no limit).
  template <typename F>
  static void ForEachMatch(const CompiledPattern& p, StringView subject, std::size_t offset, int max, F&& f) {
    std::vector<std::size_t> ov;
    if (max == 0 || !p.Exec(subject, offset, 0, ov)) return;
    for (int n = 1;; ++n) {
      f(ov);
      if (max > 0 && n >= max) return;
      // The end and the emptiness of the last match are passed by value, so the call may overwrite
      // ov.
      if (!p.ExecNext(subject, ov[1], ov[0] == ov[1], ov)) return;
    }
  }

  // Builds the result from the text between matches and what replaceOne appends. With "\d+"
  // replaced by "<$0>", "a1b22" becomes "a<1>b<22>" while from goes 0, 2, 5. A count of 0 returns
  // the input unchanged.
  template <typename F>
  String ReplaceEach(StringView input, int count, F&& replaceOne) {
    const CompiledPattern& p = Compiled();
    auto state = std::make_shared<MatchState>();
    state->pattern = FCompiled;
    state->subject = std::make_shared<const String>(input);
    state->limit = input.size();
    state->success = true;
    String out;
    out.reserve(input.size());
    std::size_t from = 0;
    // Remains valid when state is exchanged below, since the new state shares the same subject
    // string.
    const StringView subject = *state->subject;
    ForEachMatch(p, subject, 0, count < 0 ? -1 : count, [&](const std::vector<std::size_t>& ov) {
      out.append(subject.substr(from, ov[0] - from));
      state->ov = ov;
      replaceOne(state, out);
      from = ov[1];
      // A TMatch handed to an evaluator shares state; once it has been let go, the same state
      // serves the next match, which saves an allocation.
      if (state.use_count() > 1) {
        // An evaluator kept the match: give the next match a state of its own.
        auto fresh = std::make_shared<MatchState>(*state);
        state = std::move(fresh);
      }
    });
    out.append(subject.substr(from));
    return out;
  }

  const String FPattern;
  const RegExOptions FOptions;
  std::shared_ptr<const CompiledPattern> FCompiled;
  std::vector<std::size_t> FScratch;
};

// The patterns the static helpers were asked for last on this thread, compiled: a condition or a
// loop that matches against the same pattern again and again pays for pcre2's compile and JIT
// once. A compiled pattern serves one thread at a time, as a regular expression object does, so
// the patterns are kept per thread.
IRegularExpressionPtr KeptRegularExpression(StringView pattern, RegExOptions options) {
  // Checked here because the constructor that takes a compiled pattern does not check.
  if (pattern.empty()) throw ERegularExpressionError(u"A regular expression specified in RegEx is required");
  struct TKept {
    std::uint32_t options;
    String pattern;
    CompiledPtr compiled;
  };
  thread_local TSmallLru<TKept, 32> kept;
  // Keyed by PCRE2 bits rather than options, so a pattern asked for with and without
  // RegExOption::Compiled shares one entry.
  const std::uint32_t bits = CompileOptions(options);
  if (const TKept* k = kept.Find([&](const TKept& e) { return e.options == bits && e.pattern == pattern; }))
    return std::make_shared<TRegularExpression>(pattern, options, k->compiled);
  // Raises on a faulty pattern before anything is added, so only patterns that compile are kept.
  auto compiled = std::make_shared<const CompiledPattern>(pattern, bits);
  kept.Add(TKept{bits, String(pattern), compiled});
  // The object shares ownership of the compiled pattern, so it stays usable if the kept entry is
  // dropped.
  return std::make_shared<TRegularExpression>(pattern, options, std::move(compiled));
}

}  // namespace

// --- RegEx ---

IRegularExpressionPtr RegEx::NewRegularExpression(StringView pattern) {
  return std::make_shared<TRegularExpression>(pattern, RegExOptions{});
}

IRegularExpressionPtr RegEx::NewRegularExpression(StringView pattern, RegExOptions options) {
  return std::make_shared<TRegularExpression>(pattern, options);
}

bool RegEx::IsMatch(StringView input, StringView pattern, RegExOptions options) {
  return KeptRegularExpression(pattern, options)->IsMatch(input);
}

IMatchPtr RegEx::Match(StringView input, StringView pattern, RegExOptions options) {
  return KeptRegularExpression(pattern, options)->Match(input);
}

IMatchCollectionPtr RegEx::Matches(StringView input, StringView pattern, RegExOptions options) {
  return KeptRegularExpression(pattern, options)->Matches(input);
}

String RegEx::Replace(StringView input, StringView pattern, StringView replacement, RegExOptions options) {
  return KeptRegularExpression(pattern, options)->Replace(input, replacement);
}

String RegEx::Replace(StringView input, StringView pattern, const TMatchEvaluator& evaluator, RegExOptions options) {
  return KeptRegularExpression(pattern, options)->Replace(input, evaluator);
}

std::vector<String> RegEx::Split(StringView input, StringView pattern, RegExOptions options) {
  return KeptRegularExpression(pattern, options)->Split(input);
}

// Makes a text match itself when used as a pattern. With useWildcards, "*" and "?" become
// capturing groups instead: "a*.txt" gives "a(.*)\.txt".
String RegEx::Escape(StringView text, bool useWildcards) {
  static constexpr StringView kSpecial = u"\\[]^$.|?*+(){}";
  String r;
  r.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The pair is written as visible escapes; a CR or LF on its own is copied unchanged.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      r += u"\\r\\n";
      ++i;
    } else if (kSpecial.find(c) != StringView::npos) {
      if (useWildcards && c == u'*')
        r += u"(.*)";
      else if (useWildcards && c == u'?')
        r += u"(.)";
      else {
        r += u'\\';
        r += c;
      }
    } else {
      r += c;
    }
  }
  return r;
}

}  // namespace taskelo
