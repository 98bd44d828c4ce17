#include "yaml/yaml_json_reader.h"

#include <type_traits>
#include <vector>

#include "yaml/yaml_classes.h"
#include "yaml/yaml_parser.h"
#include "yaml/yaml_tag_info.h"

namespace taskelo {

namespace {

// Thrown inside the reader only: the text is left to the general reader.
struct TGiveUp {};

// Below the general reader's depth limit, so that whatever nests deeper is refused by it.
constexpr int kMaxDepth = YAMLMaxParseDepth - 8;

// What the memory budget charges, as the general reader charges it: a node beyond its text, a
// collection, and a mapping entry beyond its key and value.
constexpr std::size_t YAMLNodeBytes = sizeof(TYAMLValue) + 32;
constexpr std::size_t YAMLCollectionBytes = sizeof(TYAMLMapping) + 32;
constexpr std::size_t YAMLEntryBytes = 96;

// TChar: char16_t for a String, char for UTF-8 bytes.
template <typename TChar>
class TPlainJSONReader {
 public:
  TPlainJSONReader(const TChar* text, std::size_t length, std::uint64_t budget)
      : FAt(text), FEnd(text + length), FBudget(budget) {}

  IYAMLValuePtr ReadRoot() {
    SkipBlanks();
    if (FAt == FEnd || (*FAt != u'[' && *FAt != u'{')) throw TGiveUp();
    IYAMLValuePtr root = ReadCollection(nullptr);
    SkipBlanks();
    if (FAt != FEnd) throw TGiveUp();
    return root;
  }

 private:
  void Charge(std::size_t bytes) {
    FBytes += bytes;
    if (FBytes > FBudget) throw TGiveUp();
  }

  void SkipBlanks() {
    while (FAt != FEnd && (*FAt == u' ' || *FAt == u'\n' || *FAt == u'\r' || *FAt == u'\t')) ++FAt;
  }

  void Expect(char16_t c) {
    if (FAt == FEnd || *FAt != c) throw TGiveUp();
    ++FAt;
  }

  IYAMLValuePtr ReadCollection(const IYAMLValuePtr& parent) {
    if (++FDepth > kMaxDepth) throw TGiveUp();
    IYAMLValuePtr value = *FAt == u'[' ? ReadArray(parent) : ReadObject(parent);
    --FDepth;
    return value;
  }

  IYAMLValuePtr ReadArray(const IYAMLValuePtr& parent) {
    Charge(YAMLCollectionBytes);
    auto sequence = std::make_shared<TYAMLSequence>(parent);
    const IYAMLValuePtr self = sequence;
    ++FAt;
    SkipBlanks();
    if (FAt != FEnd && *FAt == u']') {
      ++FAt;
      return self;
    }
    for (;;) {
      if (FAt == FEnd) throw TGiveUp();
      if (*FAt == u'[' || *FAt == u'{') {
        Charge(sizeof(std::uint64_t) + sizeof(IYAMLValuePtr));
        sequence->AddValue(ReadCollection(self));
      } else {
        TYAMLValueType type;
        ReadScalar(type);
        Charge(sequence->AddScalar(type, FText));
      }
      SkipBlanks();
      if (FAt == FEnd) throw TGiveUp();
      if (*FAt == u']') {
        ++FAt;
        return self;
      }
      Expect(u',');
      SkipBlanks();
    }
  }

  IYAMLValuePtr ReadObject(const IYAMLValuePtr& parent) {
    Charge(YAMLCollectionBytes);
    auto mapping = std::make_shared<TYAMLMapping>(parent);
    const IYAMLValuePtr self = mapping;
    ++FAt;
    SkipBlanks();
    if (FAt != FEnd && *FAt == u'}') {
      ++FAt;
      return self;
    }
    FShapes.Reserve(*mapping, FDepth);
    String key;
    for (;;) {
      if (FAt == FEnd || *FAt != u'"') throw TGiveUp();
      ReadString();
      key.swap(FText);
      Charge(YAMLEntryBytes + key.size() * sizeof(char16_t));
      SkipBlanks();
      Expect(u':');
      SkipBlanks();
      if (FAt == FEnd) throw TGiveUp();
      if (*FAt == u'[' || *FAt == u'{') {
        mapping->AddOrSetValue(key, ReadCollection(self));
      } else {
        // Charged as the general reader charges a scalar member: a node of its own, one level
        // below the mapping (the mapping keeps it compact until it is asked for as a node).
        if (FDepth + 1 > kMaxDepth) throw TGiveUp();
        TYAMLValueType type;
        ReadScalar(type);
        Charge(YAMLNodeBytes + (FText.size() > 7 ? (FText.size() + 1) * sizeof(char16_t) : 0));
        mapping->AddParsedScalar(key, type, FText);
      }
      SkipBlanks();
      if (FAt == FEnd) throw TGiveUp();
      if (*FAt == u'}') {
        ++FAt;
        FShapes.Finish(*mapping, FDepth);
        return self;
      }
      Expect(u',');
      SkipBlanks();
    }
  }

  // A string, a number, true, false or null into FText.
  void ReadScalar(TYAMLValueType& type) {
    const char16_t c = *FAt;
    if (c == u'"') {
      ReadString();
      type = vtString;
    } else if (c == u'-' || (c >= u'0' && c <= u'9')) {
      type = ReadNumber();
    } else if (Word(u"true", 4) || Word(u"false", 5)) {
      type = vtBoolean;
    } else if (Word(u"null", 4)) {
      type = vtNull;
    } else {
      throw TGiveUp();
    }
  }

  // The word at the current position, ended by a blank or a structural character.
  bool Word(const char16_t* word, std::size_t n) {
    if (static_cast<std::size_t>(FEnd - FAt) < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (FAt[i] != word[i]) return false;
    if (!EndsWord(FAt + n)) return false;
    FText.assign(FAt, FAt + n);
    FAt += n;
    return true;
  }

  bool EndsWord(const TChar* p) const {
    return p == FEnd || *p == u',' || *p == u']' || *p == u'}' || *p == u' ' || *p == u'\n' || *p == u'\r' ||
           *p == u'\t';
  }

  static bool Digit(char16_t c) { return c >= u'0' && c <= u'9'; }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, typed as the general reader types it.
  TYAMLValueType ReadNumber() {
    const TChar* p = FAt;
    if (*p == u'-') ++p;
    if (p == FEnd || !Digit(*p)) throw TGiveUp();
    if (*p == u'0') {
      ++p;
    } else {
      while (p != FEnd && Digit(*p)) ++p;
    }
    bool isFloat = false;
    if (p != FEnd && *p == u'.') {
      ++p;
      if (p == FEnd || !Digit(*p)) throw TGiveUp();
      while (p != FEnd && Digit(*p)) ++p;
      isFloat = true;
    }
    if (p != FEnd && (*p == u'e' || *p == u'E')) {
      ++p;
      if (p != FEnd && (*p == u'+' || *p == u'-')) ++p;
      if (p == FEnd || !Digit(*p)) throw TGiveUp();
      while (p != FEnd && Digit(*p)) ++p;
      isFloat = true;
    }
    if (!EndsWord(p)) throw TGiveUp();
    const std::size_t n = static_cast<std::size_t>(p - FAt);
    // Integers past 18 digits take the general reader's range checks.
    if (!isFloat && n > 18) throw TGiveUp();
    FText.assign(FAt, p);
    FAt = p;
    return isFloat ? vtFloat : vtInteger;
  }

  static int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  // Characters a JSON string holds as they stand: printable ASCII and the letters past it, but
  // no control characters, line or paragraph separators, byte-order marks or non-characters.
  static bool PlainLetter(char32_t c) { return c >= 0xA0 && c != 0x2028 && c != 0x2029 && c != 0xFEFF && c < 0xFFFE; }
  static bool Plain(TChar c) {
    const auto u = static_cast<std::make_unsigned_t<TChar>>(c);
    if (u >= 0x20 && u < 0x7F) return u != u'"' && u != u'\\';
    return sizeof(TChar) == 2 && PlainLetter(u);
  }

  // Appends the plain characters from the current position; UTF-8 sequences are decoded, and
  // any that is malformed or not plain leaves the text to the general reader.
  void AppendPlain() {
    for (;;) {
      const TChar* start = FAt;
      while (FAt != FEnd && Plain(*FAt)) ++FAt;
      FText.append(start, FAt);
      if constexpr (sizeof(TChar) == 2) {
        return;
      } else {
        if (FAt == FEnd || static_cast<unsigned char>(*FAt) < 0x80) return;
        DecodeUTF8();
      }
    }
  }

  void DecodeUTF8() {
    const auto byte = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(FAt[i]); };
    const unsigned char b = byte(0);
    const std::ptrdiff_t left = FEnd - FAt;
    const auto tail = [&](std::ptrdiff_t i) {
      if (i >= left || (byte(i) & 0xC0) != 0x80) throw TGiveUp();
      return static_cast<char32_t>(byte(i) & 0x3F);
    };
    char32_t c;
    std::ptrdiff_t n;
    if (b >= 0xC2 && b < 0xE0) {
      c = (static_cast<char32_t>(b & 0x1F) << 6) | tail(1);
      n = 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      c = (static_cast<char32_t>(b & 0x0F) << 12) | (tail(1) << 6) | tail(2);
      if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) throw TGiveUp();
      n = 3;
    } else if (b >= 0xF0 && b < 0xF5) {
      c = (static_cast<char32_t>(b & 0x07) << 18) | (tail(1) << 12) | (tail(2) << 6) | tail(3);
      if (c < 0x10000 || c > 0x10FFFF) throw TGiveUp();
      n = 4;
    } else {
      throw TGiveUp();
    }
    if (c < 0x10000) {
      if (!PlainLetter(c)) throw TGiveUp();
      FText += static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      FText += static_cast<char16_t>(0xD800 + (c >> 10));
      FText += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    FAt += n;
  }

  // A quoted string, its escapes decoded, into FText.
  void ReadString() {
    ++FAt;
    FText.clear();
    AppendPlain();
    for (;;) {
      if (FAt == FEnd) throw TGiveUp();
      const char16_t c = *FAt;
      if (c == u'"') {
        ++FAt;
        return;
      }
      if (c != u'\\' || FEnd - FAt < 2) throw TGiveUp();
      const char16_t e = FAt[1];
      FAt += 2;
      switch (e) {
        case u'"': FText += u'"'; break;
        case u'\\': FText += u'\\'; break;
        case u'/': FText += u'/'; break;
        case u'b': FText += u'\b'; break;
        case u'f': FText += u'\f'; break;
        case u'n': FText += u'\n'; break;
        case u'r': FText += u'\r'; break;
        case u't': FText += u'\t'; break;
        case u'u': {
          if (FEnd - FAt < 4) throw TGiveUp();
          int v = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = HexValue(FAt[i]);
            if (d < 0) throw TGiveUp();
            v = v * 16 + d;
          }
          FAt += 4;
          FText += static_cast<char16_t>(v);
          break;
        }
        default: throw TGiveUp();
      }
      AppendPlain();
    }
  }

  const TChar* FAt;
  const TChar* FEnd;
  std::uint64_t FBudget;
  std::uint64_t FBytes = 0;
  int FDepth = 0;
  String FText;
  TYAMLMappingShapes FShapes;
};

template <typename TChar>
IYAMLDocumentPtr TryRead(const TChar* text, std::size_t length, std::uint64_t memoryBudget) {
  if (length > static_cast<std::size_t>(YAMLMaxInputLength)) return nullptr;
  IYAMLValuePtr root;
  try {
    root = TPlainJSONReader<TChar>(text, length, memoryBudget).ReadRoot();
  } catch (const TGiveUp&) {
    return nullptr;
  }
  const TYAMLTagDirectiveList directives = {std::make_shared<TYAMLTagDirective>(u"!", u"!"),
                                            std::make_shared<TYAMLTagDirective>(u"!!", YAMLStandardTagPrefix)};
  return std::make_shared<TYAMLDocument>(root, TYAMLVersionDirective::YAML_1_2(), &directives);
}

}  // namespace

IYAMLDocumentPtr TryReadPlainJSON(const char16_t* text, std::size_t length, std::uint64_t memoryBudget) {
  return TryRead(text, length, memoryBudget);
}

IYAMLDocumentPtr TryReadPlainJSONUTF8(const char* text, std::size_t length, std::uint64_t memoryBudget) {
  return TryRead(text, length, memoryBudget);
}

}  // namespace taskelo
