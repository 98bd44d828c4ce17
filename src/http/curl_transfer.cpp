/*
 * Runs single HTTP transfers over libcurl and translates their results into the client's own error
 * numbers and outcomes. Run first has Apply bring the session's long-lived easy handle in line
 * with the request's options, then drives it through a multi handle, so that it can also watch for
 * cancellation, a deadline and a stalled upload. During the transfer libcurl calls the C
 * callbacks, which collect headers, pass body bytes on and note upload progress in one shared
 * state object; Run reads that object when the loop ends. One session carries one transfer at a
 * time, since handle, state and remembered options are shared without a lock. CheckUrl and
 * ResolveUrl use only libcurl's URL parser and need no session.
 */
#include "http/curl_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "core/base/scope_exit.h"
#include "core/base/sync.h"
#include "http/http_errors.h"

namespace taskelo {
namespace {

// Each public way into libcurl here passes through this first. The once flag matters because two
// threads may open their first sessions together, and global initialisation must not run twice at
// once.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's result as the Windows HTTP service's error number.
std::uint32_t MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_OK: return 0;
    // Also the code Run sets itself when an upload stalls.
    case CURLE_OPERATION_TIMEDOUT: return kHttpErrorTimeout;
    case CURLE_URL_MALFORMAT: return kHttpErrorInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return kHttpErrorUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kHttpErrorNameNotResolved;
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN: return kHttpErrorInvalidOption;
    case CURLE_LOGIN_DENIED: return kHttpErrorLoginFailure;
    case CURLE_ABORTED_BY_CALLBACK: return kHttpErrorOperationCancelled;
    case CURLE_COULDNT_CONNECT: return kHttpErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return kHttpErrorConnectionError;
    case CURLE_SSL_CLIENTCERT: return kHttpErrorClientAuthCertNeeded;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_PEER_FAILED_VERIFICATION: return kHttpErrorSecureFailure;
    case CURLE_SSL_INVALIDCERTSTATUS: return kHttpErrorSecureCertRevFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return kHttpErrorInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return kHttpErrorRedirectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return kHttpErrorSecureChannelError;
    // A callback that returns too few bytes ends the transfer with CURLE_WRITE_ERROR, which would
    // land here; Run therefore looks at the callbacks' own flags before it maps a code.
    default: return kHttpErrorInternalError;
  }
}

// Gives libcurl exactly one method, so it does not choose among several itself; an unknown scheme
// gives none.
unsigned long CurlAuth(std::uint32_t scheme) {
  switch (scheme) {
    case AuthSchemeBasic: return CURLAUTH_BASIC;
    case AuthSchemeNtlm: return CURLAUTH_NTLM;
    case AuthSchemeNegotiate: return CURLAUTH_NEGOTIATE;
    default: return CURLAUTH_NONE;
  }
}

// The proxy bypass list in libcurl's form: host names separated by commas. "<local>" (names
// without a dot) has no counterpart and is left out.
std::string NoProxyList(const std::string& bypass) {
  // For "a.com; <local>,b.com" the semicolon stores a.com, the space finds an empty item and adds
  // nothing, the comma drops <local>, and the last flush adds b.com: "a.com,b.com".
  std::string result, item;
  auto flush = [&] {
    if (!item.empty() && item != "<local>") result += (result.empty() ? "" : ",") + item;
    item.clear();
  };
  for (char c : bypass) {
    if (c == ';' || c == ',' || c == ' ' || c == '\t') flush();
    else item += c;
  }
  // The last name has no separator after it, so it is still waiting in item.
  flush();
  return result;
}

// What the callbacks of one transfer share with Run. It lives as long as the session, at a
// fixed address the easy handle's callback data points to.
struct TTransferState {
  TTransferEvents* Events = nullptr;
  CURL* Easy = nullptr;
  std::string Headers;  // raw headers of the current response
  // 0 until the blank line that ends the header block has arrived.
  int Status = 0;
  bool Decided = false;  // AcceptBody was asked for the current response
  bool Accepted = false;
  bool HeadersTooLarge = false;
  std::exception_ptr Exception;
  // Send stall detection: the last time the uploaded count moved.
  std::int64_t Uploaded = -1;
  std::uint64_t LastUploadMs = 0;
  // Once the whole body is out, waiting for the response no longer counts as a send stall.
  bool UploadDone = false;

  // Must run before each transfer, because the object outlives them all and would otherwise show
  // the last one's flags. It keeps a bare pointer to events, which has to outlive the transfer.
  void Begin(TTransferEvents& events) {
    Events = &events;
    Headers.clear();
    // The last block went to its response; room for a usual one at once, not grown line by line.
    Headers.reserve(512);
    Status = 0;
    Decided = Accepted = HeadersTooLarge = UploadDone = false;
    Exception = nullptr;
    Uploaded = -1;
    LastUploadMs = 0;
  }

  // Asks AcceptBody at most once per response and remembers the answer, so OnWrite can call this
  // for each block and Run once more at the end. Without an AcceptBody function the body is
  // accepted.
  bool Decide() {
    if (!Decided) {
      // Set before the call, so that an AcceptBody that throws is not asked again.
      Decided = true;
      try {
        Accepted = Events->AcceptBody ? Events->AcceptBody(Status, Headers) : true;
      } catch (...) {
        // An exception must not pass through libcurl's C code; it is stored here, and Run hands it
        // to the caller in the result.
        Exception = std::current_exception();
        Accepted = false;
      }
    }
    return Accepted;
  }
};

// libcurl calls this once per header line, with no terminating zero, hence the explicit length.
// Returning anything other than that length makes libcurl end the transfer.
std::size_t OnHeader(char* buffer, std::size_t size, std::size_t count, void* userdata) {
  auto* state = static_cast<TTransferState*>(userdata);
  std::size_t length = size * count;
  std::string_view line(buffer, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a 1xx, an authentication round or a redirect) starts over.
    state->Headers.clear();
    state->Decided = false;
    state->Accepted = false;
    state->Status = 0;
  }
  // The limit covers one response's block, as a new status line empties Headers. A block of
  // exactly MaxResponseHeaderBytes still fits.
  if (state->Headers.size() + length > MaxResponseHeaderBytes) {
    state->HeadersTooLarge = true;
    return 0;
  }
  state->Headers.append(line);
  // The blank line closes the block. The status is read here so that it is known before the first
  // body byte makes OnWrite call Decide.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(state->Easy, CURLINFO_RESPONSE_CODE, &code);
    state->Status = static_cast<int>(code);
  }
  return length;
}

std::size_t OnWrite(char* buffer, std::size_t size, std::size_t count, void* userdata) {
  auto* state = static_cast<TTransferState*>(userdata);
  std::size_t length = size * count;
  if (!state->Decide()) return 0;  // ends the transfer; the caller knows why
  try {
    if (state->Events->OnData) state->Events->OnData(buffer, length);
  } catch (...) {
    state->Exception = std::current_exception();
    return 0;
  }
  return length;
}

// Notes when the uploaded count last moved; Run compares that time with SendTimeout. Uploaded
// starts at -1, so even a first report of 0 bytes counts as a move and starts the clock. Returning
// 0 lets the transfer go on.
int OnProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* state = static_cast<TTransferState*>(userdata);
  if (ultotal > 0 && !state->UploadDone) {
    if (ulnow != state->Uploaded) {
      state->Uploaded = ulnow;
      state->LastUploadMs = MonotonicMs();
    }
    if (ulnow >= ultotal) state->UploadDone = true;
  }
  return 0;
}

}  // namespace

struct TCurlSession::TState {
  CURLM* Multi = nullptr;
  CURL* Easy = nullptr;
  TTransferState Transfer;
  // The options the easy handle carries now (Applied false: unknown, reset before the next
  // transfer), and the header list it points to.
  bool Applied = false;
  TTransferOptions Last;
  curl_slist* HeaderList = nullptr;

  // The easy handle goes before the multi handle, and the header list last, because the easy
  // handle points to it. The handles can be null if the constructor could not create them.
  ~TState() {
    if (Easy) curl_easy_cleanup(Easy);
    if (Multi) curl_multi_cleanup(Multi);
    if (HeaderList) curl_slist_free_all(HeaderList);
  }

  std::uint32_t Apply(const TTransferOptions& options);
};

// libcurl keeps an easy handle's options from one transfer to the next, so only the options
// that differ from the previous transfer's are set; an option dropped goes back to libcurl's
// default. A transfer with credentials, and the first after one, start from a reset handle:
// libcurl's own authentication state never carries over from one request to another.
std::uint32_t TCurlSession::TState::Apply(const TTransferOptions& options) {
  // Example: a plain request, one with Basic, then a plain one. The first resets because nothing
  // is applied yet, the second because of its own scheme, the third because Last still holds a
  // scheme.
  const bool fresh = !Applied || options.ServerAuth.Scheme || options.ProxyAuth.Scheme || Last.ServerAuth.Scheme ||
                     Last.ProxyAuth.Scheme;
  // Stays false until the last line of this method, so an early return leaves the handle marked as
  // unknown and the next call resets it.
  Applied = false;
  if (fresh) {
    // The reset clears options but keeps open connections for reuse. It also drops the callbacks
    // and the fixed options, so they must be set again here.
    curl_easy_reset(Easy);
    curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would not suit a program with several
    // threads.
    curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 0L);  // the client follows redirects itself
    curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(Easy, CURLOPT_HEADERDATA, &Transfer);
    curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &Transfer);
    curl_easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(Easy, CURLOPT_XFERINFODATA, &Transfer);
  }
  const TTransferOptions* last = fresh ? nullptr : &Last;
  // Compares one field, named by a member pointer, with the last transfer's. After a reset it is
  // true for any field, so the whole set is applied.
  auto changed = [&](auto TTransferOptions::*field) { return !last || options.*field != last->*field; };

  // libcurl copies string options like this one, so they need not outlive the call. The header
  // list and the body are not copied and are handled with more care below.
  if (changed(&TTransferOptions::Url)) curl_easy_setopt(Easy, CURLOPT_URL, options.Url.c_str());
  if (changed(&TTransferOptions::UserAgent)) curl_easy_setopt(Easy, CURLOPT_USERAGENT, options.UserAgent.c_str());
  if (changed(&TTransferOptions::UseHttp2))
    curl_easy_setopt(Easy, CURLOPT_HTTP_VERSION,
                     options.UseHttp2 ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1));
  if (changed(&TTransferOptions::SecureProtocols)) {
    // TLS 1.2 is the lowest version in both cases; bit 0x2000 decides the highest. 0x2800 contains
    // it and allows up to 1.3, 0x800 does not and stops at 1.2.
    long tls = long(CURL_SSLVERSION_TLSv1_2) | ((options.SecureProtocols & 0x2000) ? long(CURL_SSLVERSION_MAX_TLSv1_3)
                                                                                     : long(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(Easy, CURLOPT_SSLVERSION, tls);
  }
  // 0 is libcurl's default connect time-out.
  if (changed(&TTransferOptions::ConnectionTimeout))
    curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(options.ConnectionTimeout, 0)));
  if (changed(&TTransferOptions::EnableCertificateRevocationCheck))
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYSTATUS, options.EnableCertificateRevocationCheck ? 1L : 0L);
  if (changed(&TTransferOptions::AllowSelfSignedCertificates)) {
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, options.AllowSelfSignedCertificates ? 0L : 1L);
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, options.AllowSelfSignedCertificates ? 0L : 2L);
  }
  // No proxy URL: libcurl's default, the environment's settings.
  if (changed(&TTransferOptions::ProxyUrl) || changed(&TTransferOptions::ProxyBypass)) {
    std::string noProxy = options.ProxyUrl.empty() ? std::string() : NoProxyList(options.ProxyBypass);
    // Null and an empty string differ for libcurl: null restores the default, which reads the
    // environment, while an empty string would switch proxies off.
    curl_easy_setopt(Easy, CURLOPT_PROXY, options.ProxyUrl.empty() ? nullptr : options.ProxyUrl.c_str());
    curl_easy_setopt(Easy, CURLOPT_NOPROXY, noProxy.empty() ? nullptr : noProxy.c_str());
  }
  // No comparison is needed for credentials: a scheme in either set forces the reset above, so the
  // handle holds none at this point.
  if (options.ServerAuth.Scheme) {
    curl_easy_setopt(Easy, CURLOPT_HTTPAUTH, CurlAuth(options.ServerAuth.Scheme));
    curl_easy_setopt(Easy, CURLOPT_USERNAME, options.ServerAuth.UserName.c_str());
    curl_easy_setopt(Easy, CURLOPT_PASSWORD, options.ServerAuth.Password.c_str());
  }
  if (options.ProxyAuth.Scheme) {
    curl_easy_setopt(Easy, CURLOPT_PROXYAUTH, CurlAuth(options.ProxyAuth.Scheme));
    curl_easy_setopt(Easy, CURLOPT_PROXYUSERNAME, options.ProxyAuth.UserName.c_str());
    curl_easy_setopt(Easy, CURLOPT_PROXYPASSWORD, options.ProxyAuth.Password.c_str());
  }
  if (changed(&TTransferOptions::Headers)) {
    curl_slist* list = nullptr;
    // Frees the partly built list if an append fails. The guard refers to the variable, not its
    // first value, so it follows the list as it grows; Release below passes ownership on.
    auto discard = ScopeExit([&]() noexcept { curl_slist_free_all(list); });
    for (const std::string& header : options.Headers) {
      curl_slist* longer = curl_slist_append(list, header.c_str());
      if (!longer) return kHttpErrorOutOfHandles;
      list = longer;
    }
    discard.Release();
    // The handle is pointed at the new list before the old one is freed, as libcurl keeps only the
    // pointer. With no headers the list is null, which clears the option.
    curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, list);
    if (HeaderList) curl_slist_free_all(HeaderList);
    HeaderList = list;
  }
  // The verb. The body's address is the caller's and changes with every transfer; leaving a body
  // behind, the handle drops its address too.
  if (options.SendBody) {
    curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.DataLength));
    // libcurl does not copy these bytes, so the body must stay valid until Run returns. An empty
    // body is passed as "" because a null pointer would make libcurl ask a read callback for the
    // data.
    curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, options.Data ? reinterpret_cast<const char*>(options.Data) : "");
    // Setting the body makes the request a POST; the custom verb then replaces the name, for
    // example with PUT or PATCH.
    curl_easy_setopt(Easy, CURLOPT_CUSTOMREQUEST, options.Method.c_str());
  } else if (changed(&TTransferOptions::SendBody) || changed(&TTransferOptions::Method)) {
    if (last && last->SendBody) {
      // -1 is libcurl's default, meaning no size was given.
      curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
      curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, nullptr);
    }
    curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(Easy, CURLOPT_CUSTOMREQUEST, options.Method == "GET" ? nullptr : options.Method.c_str());
  }
  // The progress callback watches only an upload's stalls; without one libcurl need not call it.
  const bool watchUpload = options.SendBody && options.SendTimeout > 0;
  if (!last || watchUpload != (last->SendBody && last->SendTimeout > 0))
    curl_easy_setopt(Easy, CURLOPT_NOPROGRESS, watchUpload ? 0L : 1L);

  // What the handle carries now, field by field: most transfers repeat the last one's texts,
  // which are then compared, not copied again.
  auto keep = [](auto& kept, const auto& now) {
    if (!(kept == now)) kept = now;
  };
  keep(Last.Url, options.Url);
  keep(Last.Method, options.Method);
  Last.SendBody = options.SendBody;
  Last.Data = nullptr;  // the caller's, gone after this transfer
  Last.DataLength = options.DataLength;
  keep(Last.Headers, options.Headers);
  keep(Last.UserAgent, options.UserAgent);
  Last.ConnectionTimeout = options.ConnectionTimeout;
  Last.SendTimeout = options.SendTimeout;
  Last.UseHttp2 = options.UseHttp2;
  Last.SecureProtocols = options.SecureProtocols;
  Last.EnableCertificateRevocationCheck = options.EnableCertificateRevocationCheck;
  Last.AllowSelfSignedCertificates = options.AllowSelfSignedCertificates;
  keep(Last.ProxyUrl, options.ProxyUrl);
  keep(Last.ProxyBypass, options.ProxyBypass);
  keep(Last.ServerAuth, options.ServerAuth);
  keep(Last.ProxyAuth, options.ProxyAuth);
  // Only now do Last and the handle agree, so the next call may set differences alone.
  Applied = true;
  return 0;
}

// 0x2800 is 0x800 plus 0x2000, the bit Apply tests for TLS 1.3.
std::uint32_t SecureProtocolFlags(bool enableTLS1_3) { return enableTLS1_3 ? 0x2800 : 0x800; }

// Does not report a failed handle creation; Run checks for null handles and returns
// kHttpErrorOutOfHandles.
TCurlSession::TCurlSession() : FState(std::make_unique<TState>()) {
  GlobalInit();
  FState->Multi = curl_multi_init();
  FState->Easy = curl_easy_init();
}

// Defined here, where TState is a complete type, as destroying the unique_ptr requires.
TCurlSession::~TCurlSession() = default;

std::uint32_t TCurlSession::CheckUrl(const std::string& url) {
  GlobalInit();
  CURLU* handle = curl_url();
  if (!handle) return kHttpErrorInternalError;
  std::uint32_t result = 0;
  char* scheme = nullptr;
  char* host = nullptr;
  // Without flags the parser wants a scheme, so "example.com/a" is an invalid URL and not taken as
  // http.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    result = kHttpErrorInvalidUrl;
  } else if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
             (std::string_view(scheme) != "http" && std::string_view(scheme) != "https")) {
    result = kHttpErrorUnrecognizedScheme;
  } else if (curl_url_get(handle, CURLUPART_HOST, &host, 0) != CURLUE_OK || !*host) {
    result = kHttpErrorInvalidUrl;
  }
  // Runs on all paths; curl_free accepts null, which is what the texts not fetched still are.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(handle);
  return result;
}

std::string TCurlSession::ResolveUrl(const std::string& base, const std::string& location) {
  GlobalInit();
  CURLU* handle = curl_url();
  if (!handle) return std::string();
  std::string result;
  char* text = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK)
    result = text;
  curl_free(text);
  curl_url_cleanup(handle);
  return result;
}

// Blocks until the transfer ends, is cancelled or passes the deadline. deadlineMs is a point on
// the MonotonicMs clock, not a duration, and 0 means none; a negative cancelHandle means there is
// no descriptor to watch.
TTransferResult TCurlSession::Run(const TTransferOptions& options, TTransferEvents& events, int cancelHandle,
                                  const std::function<bool()>& isCancelled, std::uint64_t deadlineMs) {
  TTransferResult result;
  CURLM* multi = FState->Multi;
  CURL* easy = FState->Easy;
  if (!multi || !easy) {
    result.Error = kHttpErrorOutOfHandles;
    return result;
  }
  if (std::uint32_t error = FState->Apply(options)) {
    result.Error = error;
    return result;
  }
  TTransferState& state = FState->Transfer;
  state.Begin(events);
  state.Easy = easy;

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    result.Error = kHttpErrorInternalError;
    return result;
  }
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int queued = 0;
      // The transfer's own result comes only through this queue; curl_multi_perform reports just
      // the state of the multi handle.
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
      break;
    }
    std::uint64_t now = MonotonicMs();
    // At most 200 ms pass between checks, so a stall or a cancellation without a descriptor is
    // noticed. With 50 ms left to the deadline the wait is 50, and with the deadline passed it is
    // 0.
    int wait = 200;
    if (deadlineMs) wait = static_cast<int>(std::min<std::uint64_t>(wait, deadlineMs > now ? deadlineMs - now : 0));
    // A readable descriptor only wakes the poll early; whether the transfer is cancelled is for
    // isCancelled to say.
    curl_waitfd extra{};
    extra.fd = cancelHandle;
    extra.events = CURL_WAIT_POLLIN;
    curl_multi_poll(multi, cancelHandle >= 0 ? &extra : nullptr, cancelHandle >= 0 ? 1u : 0u, wait, nullptr);
    if (isCancelled && isCancelled()) {
      result.Outcome = TTransferOutcome::Cancelled;
      break;
    }
    // Read again because the poll may have slept. Cancellation was tested first, so it wins when
    // both apply.
    now = MonotonicMs();
    if (deadlineMs && now >= deadlineMs) {
      result.Outcome = TTransferOutcome::TimedOut;
      break;
    }
    // With SendTimeout 5000 and the last movement at 10000, the transfer fails from 15000 on.
    // Uploaded is still -1 until OnProgress has seen an upload, which keeps the clock from
    // starting at 0. This ends as an error number, not as the TimedOut outcome.
    if (options.SendTimeout > 0 && state.Uploaded >= 0 && !state.UploadDone &&
        now - state.LastUploadMs >= static_cast<std::uint64_t>(options.SendTimeout)) {
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
  }
  // All ways out of the loop pass here. Removing the handle stops a transfer still running and
  // frees the handle for the next Run.
  curl_multi_remove_handle(multi, easy);
  if (result.Outcome == TTransferOutcome::Cancelled || result.Outcome == TTransferOutcome::TimedOut) return result;

  // A response without body bytes is offered to AcceptBody at its end.
  if (code == CURLE_OK && state.Status > 0) state.Decide();
  result.Status = state.Status;
  result.RawHeaders = std::move(state.Headers);
  // Refusing a body makes OnWrite end the transfer, so code is then an error although nothing went
  // wrong; this flag lets the checks below count it as Completed.
  result.BodyDiscarded = state.Decided && !state.Accepted && !state.Exception;
  result.Exception = std::move(state.Exception);
  // The state lives on with the session and must not keep the exception alive.
  state.Exception = nullptr;
  long connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);

  // The order matters: an exception and oversized headers also end the transfer through a
  // callback, so they are told apart by their own marks before code is considered.
  if (result.Exception) {
    result.Outcome = TTransferOutcome::Failed;
  } else if (state.HeadersTooLarge) {
    result.Error = kHttpErrorHeaderSizeOverflow;
  } else if (result.BodyDiscarded || code == CURLE_OK) {
    result.Outcome = TTransferOutcome::Completed;
  } else if (connectCode == kHttpStatusProxyAuthenticationRequired) {
    // The proxy refused the tunnel: answered like any other 407.
    result.Status = kHttpStatusProxyAuthenticationRequired;
    result.BodyDiscarded = true;
    result.Outcome = TTransferOutcome::Completed;
  } else {
    result.Error = MapCurlError(code);
  }
  return result;
}

}  // namespace taskelo
