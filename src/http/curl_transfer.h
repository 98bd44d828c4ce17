// Our small layer over libcurl in place of the operating system's HTTP service: a session that
// keeps connections for reuse, and one transfer (request and response) run to its end on the
// caller's thread.
//
// The transfer is driven by the caller's own thread (libcurl's multi interface), waiting on
// the sockets, the cancellation handle and the deadline together; no other thread ever calls
// back into the client, so nothing from an abandoned request can reach a later one.
// Failures carry the error numbers of the Windows HTTP service (12002 time-out, 12029 cannot
// connect, ...), which the client's messages are built from.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace taskelo {

// Authentication schemes, numbered as the Windows HTTP service numbers them.
enum : std::uint32_t {
  AuthSchemeBasic = 0x1,
  AuthSchemeNtlm = 0x2,
  AuthSchemeNegotiate = 0x10,
};

// Secure-protocol flags: TLS 1.2 (0x800) and TLS 1.3 (0x2000).
std::uint32_t SecureProtocolFlags(bool enableTLS1_3);

struct TTransferCredentials {
  std::uint32_t Scheme = 0;  // 0: send none
  std::string UserName;
  std::string Password;
  bool operator==(const TTransferCredentials&) const = default;
};

// One transfer's options. The session keeps the last transfer's field by field (Apply): a
// field added here is kept there too.
struct TTransferOptions {
  std::string Url;  // absolute, already escaped
  std::string Method;
  bool SendBody = false;  // false for GET: no body at all
  const std::uint8_t* Data = nullptr;
  std::size_t DataLength = 0;
  std::vector<std::string> Headers;  // "Name: value"
  std::string UserAgent;
  int ConnectionTimeout = 0;  // milliseconds, 0: no limit
  int SendTimeout = 0;        // longest stall while sending the body, 0: no limit
  bool UseHttp2 = false;
  std::uint32_t SecureProtocols = 0x800;
  bool EnableCertificateRevocationCheck = false;
  bool AllowSelfSignedCertificates = false;
  std::string ProxyUrl;     // empty: the environment's proxy settings
  std::string ProxyBypass;  // hosts separated by ";", "," or blanks
  TTransferCredentials ServerAuth;
  TTransferCredentials ProxyAuth;
};

struct TTransferEvents {
  // Called with the status and raw headers (status line first, CR LF lines) before the first
  // body byte of a response, or at its end when it has no body. False discards the response's
  // body and ends the transfer there (a response the client answers with a new request).
  std::function<bool(int status, const std::string& rawHeaders)> AcceptBody;
  // Receives body bytes; an exception ends the transfer and is kept in the result.
  std::function<void(const char* data, std::size_t size)> OnData;
};

enum class TTransferOutcome { Completed, Failed, Cancelled, TimedOut };

struct TTransferResult {
  TTransferOutcome Outcome = TTransferOutcome::Failed;
  std::uint32_t Error = 0;  // with Failed: the error number
  std::exception_ptr Exception;  // thrown by a callback
  int Status = 0;
  std::string RawHeaders;  // of the last response
  bool BodyDiscarded = false;  // AcceptBody said no
};

// The longest header block accepted from a server.
constexpr std::size_t MaxResponseHeaderBytes = 64 * 1024;

class TCurlSession {
 public:
  TCurlSession();
  ~TCurlSession();
  TCurlSession(const TCurlSession&) = delete;
  TCurlSession& operator=(const TCurlSession&) = delete;

  // Runs one transfer to its end. cancelHandle (-1: none) is a descriptor that turns readable
  // on cancellation, isCancelled confirms it; deadlineMs (0: none) is a MonotonicMs instant.
  TTransferResult Run(const TTransferOptions& options, TTransferEvents& events, int cancelHandle,
                      const std::function<bool()>& isCancelled, std::uint64_t deadlineMs);

  // Validates an absolute http or https URL; 0, 12005 (invalid url) or 12006 (scheme).
  static std::uint32_t CheckUrl(const std::string& url);
  // Resolves a Location value against the URL it came from; empty when it cannot.
  static std::string ResolveUrl(const std::string& base, const std::string& location);

 private:
  struct TState;
  // The multi handle that keeps connections, the one easy handle every transfer reuses, and
  // the options that handle carries now: a transfer sets only the options that differ.
  std::unique_ptr<TState> FState;
};

}  // namespace taskelo
