/*
 * Splits text into items and carries the encoding and byte-order mark from load to save. Loading
 * picks an encoding, decodes the bytes after the mark and passes the text to SetText. Saving goes
 * through Encoded, which joins the items and encodes them as FEncoding and FWriteBom say.
 */
#include "core/base/text/keldra_string_list.h"

#include "core/base/io/files.h"
#include "core/base/io/streams.h"

namespace taskelo {

TKeldraStringList::TKeldraStringList() { SetTrailingLineBreak(false); }

String TKeldraStringList::Text() const { return TStringList::Text(); }

void TKeldraStringList::SetText(StringView text) {
  BeginUpdate();
  Clear();
  const String& lb = LineBreak();
  // With the CR LF break, a CR, an LF or the pair each end an item. "a\r\n" gives "a" and an empty
  // item, while "a\n" gives just "a".
  if (lb == u"\r\n") {
    std::size_t start = 0;
    const std::size_t n = text.size();
    bool lastEndWasCR = false;
    for (std::size_t i = 0; i < n; ++i) {
      char16_t c = text[i];
      if (c == u'\r' || c == u'\n') {
        Add(String(text.substr(start, i - start)));
        lastEndWasCR = c == u'\r';
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
        start = i + 1;
      }
    }
    if (start < n) Add(String(text.substr(start)));
    else if (n > 0 && lastEndWasCR) Add(String());
  } else if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      // An empty line break cannot be searched for, so the whole text becomes one item.
      std::size_t p = lb.empty() ? StringView::npos : text.find(lb, start);
      if (p == StringView::npos) {
        if (start < text.size()) Add(String(text.substr(start)));
        break;
      }
      Add(String(text.substr(start, p - start)));
      start = p + lb.size();
    }
  }
  EndUpdate();
}

void TKeldraStringList::LoadFromStream(TStream& stream, const TEncoding* encoding) {
  TBytes bytes = stream.ReadToEndBytes();
  std::size_t start = 0;
  if (!encoding) {
    encoding = TEncoding::DetectBOM(bytes.data(), bytes.size(), start);
    if (!encoding) encoding = TEncoding::ANSI();
  } else {
    start = encoding->PreambleLengthAt(bytes.data(), bytes.size());
  }
  BeginUpdate();
  SetText(encoding->GetString(bytes.data() + start, bytes.size() - start));
  FEncoding = encoding;
  // start is the length of the mark that was skipped, so above zero means there was one.
  FHasBOM = start > 0;
  FWriteBom = FHasBOM;
  EndUpdate();
}

void TKeldraStringList::LoadFromFile(const String& fileName, const TEncoding* encoding) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f, encoding);
}

TBytes TKeldraStringList::Encoded() const {
  const TEncoding* e = TEncoding::OrDefault(FEncoding, TEncoding::ANSI());
  TBytes out = FWriteBom ? e->GetPreamble() : TBytes();
  TBytes body = e->GetBytes(Text());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void TKeldraStringList::SaveToStream(TStream& stream) const { stream.WriteBytes(Encoded()); }

void TKeldraStringList::SaveToFile(const String& fileName) const { WriteFileAtomic(fileName, Encoded()); }

void TKeldraStringList::SaveToFile(const String& fileName, const TEncoding* encoding) {
  // The encoding stays recorded for later saves; whether a mark is written is left as it was.
  FEncoding = encoding;
  SaveToFile(fileName);
}

}  // namespace taskelo
