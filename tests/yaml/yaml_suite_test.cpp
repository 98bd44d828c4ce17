// Runs the public YAML test suite: every case is accepted or refused as the suite says, the
// value read equals the case's in.json, and written YAML reads back as the same tree. The
// cases where the library deliberately differs are listed in ONE table in docs/yaml.md (in the
// section on the test suite, the rows whose first cell is a case name in backquotes); a listed case that starts to agree with
// the suite fails the test too, so the table stays exact.
//
// The suite lives outside the project (shared/testdata/yaml-test-suite beside the checkout, or
// the folder named by TASKELO_YAML_TEST_SUITE).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "yaml/yaml.h"
#include "yaml_test_util.h"

namespace taskelo {
namespace {

namespace fs = std::filesystem;

// ---- a small independent JSON reader for in.json (several values may follow each other) ----

struct JMember;

// The kind decides which other fields mean anything. A fresh node is already a null, and a number
// keeps its source text so that 1 and 1.0 can still be told apart later.
struct JNode {
  enum Kind { Null, Bool, Number, Str, Array, Object } kind = Null;
  bool b = false;
  std::string text;  // number text or string value (UTF-8)
  std::vector<JNode> items;
  std::vector<JMember> members;  // a struct, not a pair: the pair would need JNode complete here
};

// Members stay in file order and are not merged, so a repeated key would count twice.
struct JMember {
  std::string first;
  JNode second;
};

// A recursive-descent reader with one cursor, p_, which each method leaves just past what it
// consumed. It expects well-formed JSON: separators are stepped over without being checked. The
// text is held by reference, so the string must outlive the reader.
class JReader {
 public:
  explicit JReader(const std::string& s) : s_(s) {}
  // Blanks are skipped first, otherwise a final newline would look like the start of one more
  // value.
  bool AtEnd() { Skip(); return p_ >= s_.size(); }
  JNode Value() {
    Skip();
    JNode n;
    const char c = s_.at(p_);
    if (c == '{') {
      n.kind = JNode::Object;
      ++p_;
      Skip();
      // The empty object needs its own exit because the loop below begins by reading a key.
      if (s_[p_] == '}') { ++p_; return n; }
      for (;;) {
        Skip();
        std::string k = Str();
        Skip();
        ++p_;  // ':'
        n.members.push_back(JMember{k, Value()});
        Skip();
        // Steps over one character either way: a closing brace ends the object, anything else is
        // taken as the comma before the next member.
        if (s_[p_++] == '}') return n;
      }
    }
    if (c == '[') {
      n.kind = JNode::Array;
      ++p_;
      Skip();
      if (s_[p_] == ']') { ++p_; return n; }
      for (;;) {
        n.items.push_back(Value());
        Skip();
        if (s_[p_++] == ']') return n;
      }
    }
    if (c == '"') { n.kind = JNode::Str; n.text = Str(); return n; }
    // No kind is set because a new node is already Null. Near the end of the text compare works on
    // the shorter remainder, which simply comes out unequal.
    if (s_.compare(p_, 4, "null") == 0) { p_ += 4; return n; }
    if (s_.compare(p_, 4, "true") == 0) { p_ += 4; n.kind = JNode::Bool; n.b = true; return n; }
    if (s_.compare(p_, 5, "false") == 0) { p_ += 5; n.kind = JNode::Bool; return n; }
    n.kind = JNode::Number;
    while (p_ < s_.size() && std::string("+-0123456789.eE").find(s_[p_]) != std::string::npos) n.text += s_[p_++];
    // No number characters means the cursor did not move. Without the throw, a caller looping
    // until AtEnd would read the same spot forever.
    if (n.text.empty()) throw std::runtime_error("bad in.json");
    return n;
  }

 private:
  void Skip() { while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_; }
  // Appends one code point as one to four bytes, six bits in each continuation byte. For example
  // 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  static void PutUTF8(std::string& out, unsigned cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 63)); }
    else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12)); out += static_cast<char>(0x80 | ((cp >> 6) & 63));
      out += static_cast<char>(0x80 | (cp & 63));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18)); out += static_cast<char>(0x80 | ((cp >> 12) & 63));
      out += static_cast<char>(0x80 | ((cp >> 6) & 63)); out += static_cast<char>(0x80 | (cp & 63));
    }
  }
  unsigned Hex4() {
    unsigned v = static_cast<unsigned>(std::stoul(s_.substr(p_, 4), nullptr, 16));
    p_ += 4;
    return v;
  }
  std::string Str() {
    std::string out;
    ++p_;  // opening quote
    while (s_[p_] != '"') {
      char c = s_[p_++];
      if (c != '\\') { out += c; continue; }
      c = s_[p_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = Hex4();
          // Characters above 0xFFFF arrive as two escapes, a high and a low surrogate. For D83D
          // and DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which must be joined
          // before encoding to give one four-byte character.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(p_, 2, "\\u") == 0) {
            p_ += 2;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4() - 0xDC00);
          }
          PutUTF8(out, cp);
          break;
        }
        // Covers the escapes that stand for themselves: quote, backslash and slash.
        default: out += c;
      }
    }
    ++p_;
    return out;
  }
  const std::string& s_;
  std::size_t p_ = 0;
};

// ---- comparing trees; each returns an empty text when equal, else where they differ ----

std::string U8(const String& s) { return ToUTF8(s); }

// Walks both trees together and stops at the first difference. The at argument grows with each
// level, so a message begins with a place such as doc1.items[2].
std::string CompareJSON(const IYAMLValuePtr& v, const JNode& j, const std::string& at) {
  const auto differ = [&](const std::string& what) { return at + ": " + what; };
  switch (j.kind) {
    case JNode::Null:
      return v->IsNull() ? "" : differ("expected null, got " + U8(v->ToString()));
    case JNode::Bool:
      if (!v->IsBoolean()) return differ("expected boolean, got " + U8(v->ToString()));
      return v->AsBoolean() == j.b ? "" : differ("boolean differs");
    case JNode::Number: {
      const bool jIsInt = j.text.find_first_of(".eE") == std::string::npos;
      // Two integers are compared as integers, since a double cannot tell neighbouring values
      // above 2^53 apart.
      if (v->IsInteger() && jIsInt) return v->AsInteger() == std::stoll(j.text) ? "" : differ("integer differs");
      if (v->IsNumeric()) {
        // Once either side is written as a float, both become doubles, so a YAML 1.0 agrees with a
        // JSON 1.
        const double a = v->IsInteger() ? static_cast<double>(v->AsInteger()) : v->AsFloat();
        return a == std::stod(j.text) ? "" : differ("number differs: " + U8(v->GetRawValue()) + " vs " + j.text);
      }
      return differ("expected number " + j.text + ", got " + U8(v->ToString()));
    }
    case JNode::Str:
      // JSON has no date type, so a value the library reads as a timestamp is expected as a
      // string. The raw text is compared, not a reformatted date.
      if (!v->IsString() && !v->IsTimeStamp()) return differ("expected string \"" + j.text + "\", got " + U8(v->ToString()));
      return U8(v->GetRawValue()) == j.text ? "" : differ("text differs: \"" + U8(v->GetRawValue()) + "\" vs \"" + j.text + "\"");
    case JNode::Array: {
      if (!v->IsSequence()) return differ("expected sequence, got " + U8(v->ToString()));
      IYAMLSequencePtr seq = std::dynamic_pointer_cast<IYAMLSequence>(v);
      if (seq->GetCount() != static_cast<int>(j.items.size())) return differ("item count differs");
      for (int i = 0; i < seq->GetCount(); ++i) {
        std::string d = CompareJSON(seq->GetItem(i), j.items[static_cast<std::size_t>(i)], at + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    case JNode::Object: {
      // JSON shows a set as an object whose values are all null. Both sides go into a std::set, so
      // member order does not matter.
      if (v->IsSet()) {
        IYAMLSequencePtr set = std::dynamic_pointer_cast<IYAMLSequence>(v);
        std::set<std::string> have;
        for (int i = 0; i < set->GetCount(); ++i) have.insert(U8(set->GetItem(i)->AsString()));
        std::set<std::string> want;
        for (const auto& m : j.members) {
          if (m.second.kind != JNode::Null) return differ("set member with a value");
          want.insert(m.first);
        }
        return have == want ? "" : differ("set members differ");
      }
      if (!v->IsMapping()) return differ("expected mapping, got " + U8(v->ToString()));
      IYAMLMappingPtr map = std::dynamic_pointer_cast<IYAMLMapping>(v);
      // With equal counts, finding every JSON key below also shows that the mapping has no extra
      // ones.
      if (map->GetCount() != static_cast<int>(j.members.size())) return differ("key count differs");
      for (const auto& m : j.members) {
        IYAMLValuePtr child;
        if (!map->TryGetValue(FromUTF8(m.first), child)) return differ("missing key \"" + m.first + "\"");
        std::string d = CompareJSON(child, m.second, at + "." + m.first);
        if (!d.empty()) return d;
      }
      return "";
    }
  }
  return "";
}

// Stricter than CompareJSON: value types must be identical, so an integer written back as a float
// or as quoted text is reported even if it looks the same.
std::string CompareTrees(const IYAMLValuePtr& a, const IYAMLValuePtr& b, const std::string& at, int depth = 0) {
  if (depth > 300) return "";  // aliases can make a tree look deep; the first levels decide
  if (a->GetValueType() != b->GetValueType())
    return at + ": type differs (" + U8(a->ToString()) + " / " + U8(b->ToString()) + ")";
  if (a->IsScalar()) {
    if (a->IsFloat()) {
      const double x = a->AsFloat(), y = b->AsFloat();
      // NaN is unequal to itself, so without the second test a document holding one could never
      // pass the round trip.
      return (x == y || (std::isnan(x) && std::isnan(y))) ? "" : at + ": float differs";
    }
    if (a->IsInteger()) return a->AsInteger() == b->AsInteger() ? "" : at + ": integer differs";
    if (a->IsBoolean()) return a->AsBoolean() == b->AsBoolean() ? "" : at + ": boolean differs";
    return a->AsString() == b->AsString() ? "" : at + ": text differs: \"" + U8(a->AsString()) + "\" / \"" + U8(b->AsString()) + "\"";
  }
  if (a->GetCount() != b->GetCount()) return at + ": count differs";
  if (a->IsMapping()) {
    IYAMLMappingPtr ma = std::dynamic_pointer_cast<IYAMLMapping>(a), mb = std::dynamic_pointer_cast<IYAMLMapping>(b);
    for (int i = 0; i < ma->GetCount(); ++i) {
      // Values are matched by key and not by position, so a change in key order alone is not
      // reported.
      const String k = ma->GetKey(i);
      IYAMLValuePtr cb;
      if (!mb->TryGetValue(k, cb)) return at + ": key lost: " + U8(k);
      std::string d = CompareTrees(ma->GetValue(k), cb, at + "." + U8(k), depth + 1);
      if (!d.empty()) return d;
    }
    return "";
  }
  // Whatever is neither scalar nor mapping is compared item by item in order. The equal counts
  // checked above keep the index valid on both sides.
  IYAMLSequencePtr sa = std::dynamic_pointer_cast<IYAMLSequence>(a), sb = std::dynamic_pointer_cast<IYAMLSequence>(b);
  for (int i = 0; i < sa->GetCount(); ++i) {
    std::string d = CompareTrees(sa->GetItem(i), sb->GetItem(i), at + "[" + std::to_string(i) + "]", depth + 1);
    if (!d.empty()) return d;
  }
  return "";
}

// ---- locating the suite and the table ----

// The project's root: the tests' data folder is tests/data.
fs::path ProjectRoot() { return fs::path(TASKELO_TEST_DATA_DIR).parent_path().parent_path(); }

// The environment variable wins and is returned without a check that the folder exists. Otherwise
// each folder from the project root upwards is tried, which finds a suite lying beside the
// checkout. An empty path means not found and makes the test skip.
fs::path FindSuite() {
  if (const char* env = std::getenv("TASKELO_YAML_TEST_SUITE")) return env;
  // The parent of a filesystem root is that root again, so the loop has to stop there or it would
  // never end.
  for (fs::path p = ProjectRoot(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    fs::path candidate = p / "shared" / "testdata" / "yaml-test-suite";
    if (fs::is_directory(candidate)) return candidate;
  }
  return {};
}

// Binary mode keeps line endings exactly as stored, which matters for YAML input. A file that
// cannot be opened gives an empty string and no error.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The case names of the table of deliberate differences in docs/yaml.md (the section whose
// heading names the YAML test suite).
std::set<std::string> DeliberateDifferences() {
  const fs::path doc = ProjectRoot() / "docs" / "yaml.md";
  std::istringstream in(ReadAll(doc));
  std::set<std::string> names;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    // Only second-level headings switch the section: a line starting with ### does not match, so
    // subsections stay inside it.
    if (line.rfind("## ", 0) == 0) inSection = line.find("YAML test suite") != std::string::npos;
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    // The name starts at index 3, after the bar, blank and backquote. In a row starting "| `X1` |"
    // the closing backquote is at 5, so substr(3, 2) gives X1.
    const std::size_t end = line.find('`', 3);
    if (end != std::string::npos) names.insert(line.substr(3, end - 3));
  }
  return names;
}

// The two verdicts are independent: a case that differs from the suite must still survive the
// round trip.
struct CaseResult {
  bool agrees = false;
  std::string why;              // how it differs from the suite
  std::string roundTrip;        // empty when write -> read kept every accepted document
};

// Judges one case folder. A file named error marks input that must be refused, and in.json, when
// there is one, holds the expected values. Acceptance, round trip and values are checked in that
// order, and the first disagreement with the suite fills why.
CaseResult RunCase(const fs::path& dir) {
  CaseResult r;
  const bool invalid = fs::exists(dir / "error");
  TYAMLDocumentArray docs;
  try {
    docs = TYAML::LoadAllFromString(FromUTF8(ReadAll(dir / "in.yaml")));
  } catch (const Exception& e) {
    // Refusal is the right answer only for a case marked invalid. There are no documents to write
    // back, so roundTrip stays empty.
    r.agrees = invalid;
    r.why = invalid ? "" : "refused: " + U8(e.Message());
    return r;
  }
  // Every accepted input must survive writing and reading back.
  for (std::size_t i = 0; i < docs.size() && r.roundTrip.empty(); ++i) {
    try {
      // Each document is written and read alone, so a failure belongs to one document. The loop
      // condition stops at the first failure and keeps its message.
      const String yaml = TYAML::WriteToString(docs[i]);
      IYAMLDocumentPtr back = TYAML::LoadFromString(yaml);
      r.roundTrip = CompareTrees(docs[i]->GetRoot(), back->GetRoot(), "$");
      // The written text is added so that the failure shows what was read back.
      if (!r.roundTrip.empty()) r.roundTrip += "\n" + U8(yaml);
    } catch (const Exception& e) {
      r.roundTrip = "written text refused: " + U8(e.Message());
    }
  }
  // Tested only after the round trip, so input accepted against the suite's verdict is still
  // written and read back.
  if (invalid) {
    r.why = "accepted invalid YAML";
    return r;
  }
  // Without expected values, acceptance is all that can be checked.
  if (!fs::exists(dir / "in.json")) {
    r.agrees = true;
    return r;
  }
  // Needs a named string because the reader keeps only a reference to it.
  const std::string json = ReadAll(dir / "in.json");
  JReader reader(json);
  std::vector<JNode> want;
  while (!reader.AtEnd()) want.push_back(reader.Value());
  // An empty stream is one document with a null root here.
  if (want.empty() && docs.size() == 1 && docs[0]->GetRoot()->IsNull()) {
    r.agrees = true;
    return r;
  }
  // The counts must match before the loop below, which uses one index for both lists.
  if (want.size() != docs.size()) {
    r.why = "document count " + std::to_string(docs.size()) + " vs " + std::to_string(want.size());
    return r;
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    r.why = CompareJSON(docs[i]->GetRoot(), want[i], "doc" + std::to_string(i + 1));
    if (!r.why.empty()) return r;
  }
  r.agrees = true;
  return r;
}

// Runs every folder holding an in.yaml and compares the outcome with the table in both directions:
// an unlisted case must agree and a listed one must not. The round trip is required of both kinds.
TEST(YAMLTestSuite, EveryCaseAgreesOrIsListedAndRoundTrips) {
  const fs::path suite = FindSuite();
  if (suite.empty()) GTEST_SKIP() << "the YAML test suite is not present (set TASKELO_YAML_TEST_SUITE)";
  const std::set<std::string> listed = DeliberateDifferences();
  std::vector<fs::path> cases;
  // The search is recursive because a case may sit in a subfolder. Its name is then the path
  // relative to the suite.
  for (const auto& e : fs::recursive_directory_iterator(suite))
    if (e.is_regular_file() && e.path().filename() == "in.yaml") cases.push_back(e.path().parent_path());
  // Directory iteration has no fixed order; sorting makes reports comparable between runs and
  // platforms.
  std::sort(cases.begin(), cases.end());
  // Guards against passing on an incomplete folder, where the few cases found might all agree.
  ASSERT_GT(cases.size(), 300u);

  int agree = 0, inTable = 0;
  // Setting this variable, to any value, prints one line for each differing case, listed or not,
  // which helps when updating the table.
  const bool dump = std::getenv("TASKELO_YAML_SUITE_DUMP") != nullptr;
  for (const fs::path& dir : cases) {
    // generic_string uses forward slashes on every platform, so the name matches the spelling in
    // the table.
    const std::string name = fs::relative(dir, suite).generic_string();
    const CaseResult r = RunCase(dir);
    const bool isListed = listed.count(name) != 0;
    if (dump && !r.agrees) std::printf("DIFF %s\t%s\n", name.c_str(), r.why.substr(0, 200).c_str());
    if (r.agrees) ++agree;
    if (isListed) {
      ++inTable;
      EXPECT_FALSE(r.agrees) << name << " agrees with the suite now: take it out of the table in docs/yaml.md";
    } else {
      EXPECT_TRUE(r.agrees) << name << " (" << ReadAll(dir / "===") << "): " << r.why;
    }
    EXPECT_EQ(r.roundTrip, "") << name << ": write -> read changed the tree";
  }
  // The loop above visits only cases that exist, so a misspelt or outdated table entry would go
  // unnoticed without this check.
  for (const std::string& name : listed)
    EXPECT_TRUE(fs::exists(suite / name / "in.yaml")) << name << " is listed but is no case of the suite";
  std::printf("YAML test suite: %zu cases, %d agree, %d in the table of deliberate differences\n", cases.size(), agree,
              inTable);
}

}  // namespace
}  // namespace taskelo
