/*
 * Collects one HTTP response, holding the body in memory or, when a file name is given, in a
 * temporary file beside the target. Body bytes pass through WriteBuffer, which keeps the size
 * limit; FinalizeContent then rewinds the memory stream, or moves the file into place and drops
 * the stream. Raw header text waits unparsed until a method needs the headers, and
 * ReadPendingHeaders then parses it under FHeadersLock. A null FStream means the body is no longer
 * held here, so the methods that use the body test for it first.
 */
#include "http/http_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "core/base/exceptions.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "http/http_errors.h"
#include "http/http_headers.h"

namespace taskelo {
namespace {

// A stream over a descriptor that it closes.
class TOwnedHandleStream : public THandleStream {
 public:
  explicit TOwnedHandleStream(int handle) : THandleStream(handle) {}
  ~TOwnedHandleStream() override {
    if (FHandle >= 0) ::close(FHandle);
  }
  // Closes the descriptor; raises when the data could not be written out.
  void Close() {
    int fd = FHandle;
    // The descriptor is forgotten before the close, so the destructor does not close the same
    // number again, even when this raises.
    FHandle = -1;
    if (fd >= 0 && ::close(fd) != 0) RaiseLastOSError();
  }
};

bool StartsWithWord(StringView line, StringView word) {
  // The space is required: "GET /x" matches, but a header such as "GET-Id: 5" does not. The size
  // test, made first, keeps the index inside the line.
  return line.size() > word.size() && StartsText(word, line) && line[word.size()] == u' ';
}

// The text without the characters up to ' ' at either end, as Trim drops them.
StringView TrimBlanks(StringView s) {
  // The range [b, e) shrinks from both ends; a blank text ends with b equal to e and gives an
  // empty view. The result points into the caller's text and must not outlive it.
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

// A request line ("GET /x HTTP/1.1") or a status line never counts as a header.
bool IsStartLine(StringView line) {
  // Such lines can hold a colon, as in "GET /x:1 HTTP/1.1", and would otherwise be split into a
  // false header.
  for (StringView verb : {u"GET", u"POST", u"PUT", u"PATCH", u"DELETE"})
    if (StartsWithWord(line, verb)) return true;
  return StartsText(u"HTTP/", line);
}

}  // namespace

THttpResponse::THttpResponse(int httpResult, const String& errorMsg, const String& headers, const String& fileName)
    : FStatusCode(httpResult), FFileName(fileName), FErrorMessage(errorMsg) {
  for (const String& line : SplitLines(headers)) {
    String text = line;
    std::size_t colon = text.find(u':');
    // Only the first colon is changed, so "Host: a:80" is stored as "Host=a:80". Lines already
    // written as "Name=Value" pass through the same split below.
    if (colon != String::npos) text[colon] = u'=';
    std::size_t eq = text.find(u'=');
    if (eq == String::npos) FHeaders.Add(u"=");
    else FHeaders.Add(Trim(text.substr(0, eq)) + u"=" + Trim(text.substr(eq + 1)));
  }
  if (fileName.empty()) {
    auto memory = std::make_unique<TMemoryStream>();
    // A second, non-owning pointer to the stream FStream owns. Other methods compare the two to
    // learn whether the body is in memory.
    FMemory = memory.get();
    FStream = std::move(memory);
    return;
  }
  String folder = ExtractFileDir(fileName);
  if (!folder.empty() && !ForceDirectories(folder))
    throw EInOutError(u"Cannot create folder \"" + folder + u"\" for the response file");
  // The body goes to a temporary file beside the target, moved into place when complete.
  std::string pattern = ToUTF8(fileName) + ".partXXXXXX";
  // mkstemp writes the chosen name back into the pattern, so "a.pdf" becomes "a.pdf.part" plus six
  // characters. Being in the target's folder lets the later rename replace the target in one step.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    int error = errno;
    throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + SysErrorMessage(error));
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  FTempFileName = FromUTF8(pattern);
  FStream = std::make_unique<TOwnedHandleStream>(fd);
}

THttpResponse::~THttpResponse() { DiscardTempFile(); }

// Closes the stream, then removes the temporary file. FinalizeContent clears the name after its
// rename, so what is removed here is an unfinished download.
void THttpResponse::DiscardTempFile() noexcept {
  FStream.reset();
  if (!FTempFileName.empty()) {
    ::unlink(ToUTF8(FTempFileName).c_str());
    FTempFileName.clear();
  }
}

String THttpResponse::GetResponse() {
  if (!FStream || !GetIsStringResponse()) return String();
  FStream->SetPosition(0);
  try {
    if (FMemory && FStream.get() == FMemory) {
      // The bytes are decoded straight from the stream's own buffer, which avoids a second copy of
      // the body; the seek leaves the position at the end, as reading would.
      const TBytes& bytes = FMemory->Bytes();
      FStream->Seek(0, soEnd);
      return FromUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    TBytes bytes = FStream->ReadToEndBytes();
    return FromUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::bad_alloc&) {
    // The text of a body is twice its bytes: too large for the memory left is the client's error.
    throw EHttpClientException(ClientErrorToString(u"", kHttpErrorNotEnoughMemory), kHttpErrorNotEnoughMemory);
  }
}

String THttpResponse::GetContentType() const {
  ReadPendingHeaders();
  return FHeaders.Values(u"Content-Type");
}

TStringList& THttpResponse::GetHeaders() {
  ReadPendingHeaders();
  return FHeaders;
}

std::shared_ptr<IContentDisposition> THttpResponse::GetContentDisposition() const {
  ReadPendingHeaders();
  return FContentDisposition;
}

bool THttpResponse::GetIsStringResponse() const {
  ReadPendingHeaders();
  // A response counts as text unless its Content-Disposition names a file; a bare "inline" or
  // "attachment" is still text.
  return !(FContentDisposition && !FContentDisposition->GetFileName().empty());
}

String THttpResponse::GetFileName() {
  // The path given at construction wins over the server's name.
  if (!FFileName.empty()) return FFileName;
  ReadPendingHeaders();
  if (FContentDisposition && !FContentDisposition->GetFileName().empty())
    FFileName = FContentDisposition->GetFileName();
  return FFileName;
}

std::int64_t THttpResponse::GetContentLength() { return FStream ? FStream->Size() : 0; }

String THttpResponse::GetErrorMessage() const {
  // An explicit message comes first, even for a successful status; the standard phrase is used
  // only for a failure without one.
  if (!FErrorMessage.empty()) return FErrorMessage;
  if (IsSuccess()) return String();
  return HttpResultString(FStatusCode);
}

void THttpResponse::SaveTo(const String& folder, const String& fileName) {
  ReadPendingHeaders();
  String name = fileName;
  if (name.empty() && FContentDisposition) {
    // The server's name is outside input: only its last segment counts, so it can never
    // point outside the folder.
    name = FContentDisposition->GetFileName();
    // Both separators are cut: "../x/a.pdf" becomes "a.pdf". A name ending in a separator becomes
    // empty and is refused below.
    std::size_t slash = name.find_last_of(u"/\\");
    if (slash != String::npos) name = name.substr(slash + 1);
    if (name == u"." || name == u"..") name.clear();
  }
  if (name.empty())
    throw EArgumentException(u"Filename parameter is empty and content-disposition header did not provide a filename");
  // A rooted name ignores the folder. Otherwise "/t" and "a.pdf" give "/t/a.pdf".
  String target = TPathUtils::IsPathRooted(name) || folder.empty() ? name : IncludeTrailingPathDelimiter(folder) + name;
  String targetFolder = ExtractFileDir(target);
  if (!targetFolder.empty() && !ForceDirectories(targetFolder))
    throw EInOutError(u"Cannot create folder \"" + targetFolder + u"\"");
  if (FStream) {
    FStream->SetPosition(0);
    WriteFileAtomic(target, [this](TStream& out) { out.CopyFrom(*FStream, 0); });
    return;
  }
  // The body already went to its own file: copy that.
  TFileStream source(FFileName, fmOpenRead | fmShareDenyWrite);
  WriteFileAtomic(target, [&source](TStream& out) { out.CopyFrom(source, 0); });
}

void THttpResponse::SetContent(TStream* stream) {
  if (!stream) return;
  if (!FStream) throw EInvalidOperation(u"The response body was written to a file and is no longer held");
  // Copies from the source's current position to its end: size 10 at position 4 gives 6 bytes.
  std::int64_t count = stream->Size() - stream->Position();
  if (count > 0) FStream->CopyFrom(*stream, count);
  FStream->SetPosition(0);
}

void THttpResponse::SetHeaders(const String& rawHeaders) {
  // Runs before the lock is taken, because it locks the same non-recursive mutex itself. It also
  // puts waiting headers ahead of the new ones.
  ReadPendingHeaders();
  std::lock_guard<std::mutex> guard(FHeadersLock);
  AddHeaderLines(rawHeaders);
}

void THttpResponse::SetRawHeaders(std::string rawHeaders) {
  std::lock_guard<std::mutex> guard(FHeadersLock);
  // Blocks are joined as they come, so each must end with a line break, or its last header would
  // run into the first of the next.
  if (FPendingHeaders.empty()) FPendingHeaders = std::move(rawHeaders);
  else FPendingHeaders += rawHeaders;
}

void THttpResponse::ReadPendingHeaders() const {
  std::lock_guard<std::mutex> guard(FHeadersLock);
  if (FPendingHeaders.empty()) return;
  std::string raw = std::move(FPendingHeaders);
  // A moved-from string has no promised content; clearing it makes sure the same text is not
  // parsed twice.
  FPendingHeaders.clear();
  AddHeaderLines(FromUTF8(raw));
}

// One pass over the text: lines end at CR LF, CR or LF, and each header's "Name=Value" entry is
// written once into a buffer the lines share, with no copy of the line or of its parts.
void THttpResponse::AddHeaderLines(StringView rawHeaders) const {
  // The caller must hold FHeadersLock, since the header list and the parsed disposition are both
  // changed here.
  String entry;
  const std::size_t n = rawHeaders.size();
  for (std::size_t start = 0; start < n;) {
    std::size_t end = start;
    while (end < n && rawHeaders[end] != u'\r' && rawHeaders[end] != u'\n') ++end;
    StringView line = rawHeaders.substr(start, end - start);
    // CR LF counts as one line end: in "A: 1", CR, LF, "B: 2" the end is 4 and the next start 6.
    // After an unterminated last line, start passes n and the loop stops.
    start = end + (end + 1 < n && rawHeaders[end] == u'\r' && rawHeaders[end + 1] == u'\n' ? 2 : 1);
    std::size_t colon = line.find(u':');
    // Lines without a colon, blank ones included, are skipped.
    if (colon == StringView::npos || IsStartLine(line)) continue;
    StringView name = TrimBlanks(line.substr(0, colon));
    StringView value = TrimBlanks(line.substr(colon + 1));
    entry.assign(name).append(1, u'=').append(value);
    FHeaders.Add(entry);
  }
  int index = FHeaders.IndexOfName(u"Content-Disposition");
  // A new object replaces the old one, so a caller still holding the earlier disposition keeps it
  // unchanged.
  if (index >= 0) FContentDisposition = std::make_shared<TContentDisposition>(FHeaders.ValueFromIndex(index));
}

void THttpResponse::SetMaxResponseSize(std::uint64_t value) {
  // The limit is stored signed, so larger values are cut to INT64_MAX instead of turning negative.
  FMaxResponseSize = value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

std::int64_t THttpResponse::SizeLimit() const {
  if (FMaxResponseSize > 0) return FMaxResponseSize;
  // Zero means no limit: that holds for a file body without a limit of its own, while a memory
  // body gets the default.
  return FMemory && FStream.get() == FMemory ? kDefaultMaxResponseSizeInMemory : 0;
}

void THttpResponse::WriteBuffer(const void* buffer, std::int64_t count) {
  if (!FStream || count <= 0) return;
  const std::int64_t limit = SizeLimit();
  // Comparing with the room left avoids overflow in a sum. With a limit of 100 and 90 received, 10
  // more bytes pass and 11 raise, before any of that block is written.
  if (limit > 0 && count > limit - FTotalBytesReceived)
    throw EHttpClientException(u"Response size exceeds maximum allowed size", kHttpErrorInsufficientBuffer);
  FStream->WriteBuffer(buffer, count);
  FTotalBytesReceived += count;
}

void THttpResponse::ReserveBody(std::uint64_t length) {
  constexpr std::uint64_t cMaxReserve = 1ull << 30;
  const std::int64_t limit = SizeLimit();
  // A body announced over the limit is refused before any of it is read.
  if (limit > 0 && length > static_cast<std::uint64_t>(limit))
    throw EHttpClientException(u"Response size exceeds maximum allowed size", kHttpErrorInsufficientBuffer);
  // The limit above holds for file bodies too; room is reserved only in memory.
  if (!FMemory || FStream.get() != FMemory) return;
  try {
    // At most 1 GiB is reserved, however much is announced.
    FMemory->Reserve(static_cast<std::int64_t>(std::min(length, cMaxReserve)));
  } catch (const std::bad_alloc&) {
    // The room is only a head start: the body grows as it arrives, and the announcement may lie.
  }
}

void THttpResponse::FinalizeContent() {
  // For a file body a second call ends here, since the first dropped the stream.
  if (!FStream) return;
  if (FTempFileName.empty()) {
    FStream->SetPosition(0);
    return;
  }
  // The cast holds because a temporary name is set only where the constructor makes this stream
  // type.
  auto* file = static_cast<TOwnedHandleStream*>(FStream.get());
  // Keep the mode of a file being replaced; a new file gets the usual 0644.
  struct stat st {};
  // mkstemp creates the file as 0600, so the mode has to be set. The mask drops the file type
  // bits: 0100640 gives 0640.
  mode_t mode = ::stat(ToUTF8(FFileName).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  ::fchmod(file->Handle(), mode);
  // The data must reach the disk before the rename, so that a crash does not leave the target's
  // name on a half-written file. If a step from here on raises, the temporary name is still set
  // and the destructor removes the file.
  if (::fsync(file->Handle()) != 0) RaiseLastOSError();
  // Closed explicitly because the destructor ignores a failed close.
  file->Close();
  if (::rename(ToUTF8(FTempFileName).c_str(), ToUTF8(FFileName).c_str()) != 0) RaiseLastOSError();
  FTempFileName.clear();
  FStream.reset();
}

String THttpResponse::HttpResultString(int statusCode) {
  switch (statusCode) {
    case 100: return u"Continue";
    case 101: return u"Switching Protocols";
    case 200: return u"OK";
    case 201: return u"Created";
    case 202: return u"Accepted";
    case 203: return u"Non-Authoritative Information";
    case 204: return u"No Content";
    case 205: return u"Reset Content";
    case 206: return u"Partial Content";
    case 300: return u"Multiple Choices";
    case 301: return u"Moved Permanently";
    case 302: return u"Moved Temporarily";
    case 303: return u"See Other";
    case 304: return u"Not Modified";
    case 305: return u"Use Proxy";
    case 400: return u"Bad Request";
    case 401: return u"Unauthorized";
    case 402: return u"Payment Required";
    case 403: return u"Forbidden";
    case 404: return u"Not Found";
    case 405: return u"Method Not Allowed";
    case 406: return u"Not Acceptable";
    case 407: return u"Proxy Authentication Required";
    case 408: return u"Request Time-out";
    case 409: return u"Conflict";
    case 410: return u"Gone";
    case 411: return u"Length Required";
    case 412: return u"Precondition Failed";
    case 413: return u"Request Entity Too Large";
    case 414: return u"Request-URI Too Large";
    case 415: return u"Unsupported Media Type";
    case 416: return u"Range Not Satisfiaable";
    case 417: return u"Expectation Failed";
    case 418: return u"I'm a teapot";
    case 422: return u"Unprocessable Entity";
    case 425: return u"Too Early";
    case 426: return u"Upgrade Required";
    case 429: return u"Too Many Requests";
    case 431: return u"Request Header Fields Too Large";
    case 451: return u"Unavailable for Legal Reasons";
    case 500: return u"Internal Server Error";
    case 501: return u"Not Implemented";
    case 502: return u"Bad Gateway";
    case 503: return u"Service Unavailable";
    case 504: return u"Gateway Time-out";
    case 505: return u"HTTP Version not supported";
    case 506: return u"Variant Also Negotiates";
    case 507: return u"Insuffcient Storage";
    case 508: return u"Loop Detected";
    case 510: return u"Not Extended";
    case 511: return u"Network Authentication Required";
    // Codes are matched exactly, with no fallback by class: 599 gives this text, not that of 500.
    default: return u"Unknown error.";
  }
}

}  // namespace taskelo
