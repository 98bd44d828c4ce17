#include "http/curl_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "core/base/sync.h"
#include "http/http_errors.h"

namespace taskelo {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's result as the Windows HTTP service's error number.
std::uint32_t MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_OK: return 0;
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
    default: return kHttpErrorInternalError;
  }
}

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
  std::string result, item;
  auto flush = [&] {
    if (!item.empty() && item != "<local>") result += (result.empty() ? "" : ",") + item;
    item.clear();
  };
  for (char c : bypass) {
    if (c == ';' || c == ',' || c == ' ' || c == '\t') flush();
    else item += c;
  }
  flush();
  return result;
}

struct TTransferState {
  TTransferEvents* Events = nullptr;
  CURL* Easy = nullptr;
  std::string Headers;  // raw headers of the current response
  int Status = 0;
  bool Decided = false;  // AcceptBody was asked for the current response
  bool Accepted = false;
  bool HeadersTooLarge = false;
  std::exception_ptr Exception;
  // Send stall detection: the last time the uploaded count moved.
  std::int64_t Uploaded = -1;
  std::uint64_t LastUploadMs = 0;
  bool UploadDone = false;

  bool Decide() {
    if (!Decided) {
      Decided = true;
      try {
        Accepted = Events->AcceptBody ? Events->AcceptBody(Status, Headers) : true;
      } catch (...) {
        Exception = std::current_exception();
        Accepted = false;
      }
    }
    return Accepted;
  }
};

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
  if (state->Headers.size() + length > MaxResponseHeaderBytes) {
    state->HeadersTooLarge = true;
    return 0;
  }
  state->Headers.append(line);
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

// The session's easy handle for one transfer: reset to no options, and the request's header
// list freed when the transfer ends.
struct TEasyHandle {
  CURL* Easy;
  curl_slist* Headers = nullptr;
  explicit TEasyHandle(CURL* easy) : Easy(easy) {
    if (Easy) curl_easy_reset(Easy);
  }
  ~TEasyHandle() {
    if (Headers) curl_slist_free_all(Headers);
  }
  TEasyHandle(const TEasyHandle&) = delete;
  TEasyHandle& operator=(const TEasyHandle&) = delete;
};

}  // namespace

std::uint32_t SecureProtocolFlags(bool enableTLS1_3) { return enableTLS1_3 ? 0x2800 : 0x800; }

TCurlSession::TCurlSession() {
  GlobalInit();
  FMulti = curl_multi_init();
  FEasy = curl_easy_init();
}

TCurlSession::~TCurlSession() {
  if (FEasy) curl_easy_cleanup(static_cast<CURL*>(FEasy));
  if (FMulti) curl_multi_cleanup(static_cast<CURLM*>(FMulti));
}

std::uint32_t TCurlSession::CheckUrl(const std::string& url) {
  GlobalInit();
  CURLU* handle = curl_url();
  if (!handle) return kHttpErrorInternalError;
  std::uint32_t result = 0;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    result = kHttpErrorInvalidUrl;
  } else if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
             (std::string_view(scheme) != "http" && std::string_view(scheme) != "https")) {
    result = kHttpErrorUnrecognizedScheme;
  } else if (curl_url_get(handle, CURLUPART_HOST, &host, 0) != CURLUE_OK || !*host) {
    result = kHttpErrorInvalidUrl;
  }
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

TTransferResult TCurlSession::Run(const TTransferOptions& options, TTransferEvents& events, int cancelHandle,
                                  const std::function<bool()>& isCancelled, std::uint64_t deadlineMs) {
  TTransferResult result;
  auto* multi = static_cast<CURLM*>(FMulti);
  TEasyHandle handle(static_cast<CURL*>(FEasy));
  if (!multi || !handle.Easy) {
    result.Error = kHttpErrorOutOfHandles;
    return result;
  }
  CURL* easy = handle.Easy;
  TTransferState state;
  state.Events = &events;
  state.Easy = easy;

  curl_easy_setopt(easy, CURLOPT_URL, options.Url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // the client follows redirects itself
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.UserAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   options.UseHttp2 ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1));
  long tls = long(CURL_SSLVERSION_TLSv1_2) |
             ((options.SecureProtocols & 0x2000) ? long(CURL_SSLVERSION_MAX_TLSv1_3) : long(CURL_SSLVERSION_MAX_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, tls);
  if (options.ConnectionTimeout > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(options.ConnectionTimeout));
  if (options.EnableCertificateRevocationCheck) curl_easy_setopt(easy, CURLOPT_SSL_VERIFYSTATUS, 1L);
  if (options.AllowSelfSignedCertificates) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!options.ProxyUrl.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, options.ProxyUrl.c_str());
    std::string noProxy = NoProxyList(options.ProxyBypass);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.empty() ? nullptr : noProxy.c_str());
  }
  if (options.ServerAuth.Scheme) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CurlAuth(options.ServerAuth.Scheme));
    curl_easy_setopt(easy, CURLOPT_USERNAME, options.ServerAuth.UserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, options.ServerAuth.Password.c_str());
  }
  if (options.ProxyAuth.Scheme) {
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CurlAuth(options.ProxyAuth.Scheme));
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, options.ProxyAuth.UserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, options.ProxyAuth.Password.c_str());
  }
  for (const std::string& header : options.Headers) {
    curl_slist* list = curl_slist_append(handle.Headers, header.c_str());
    if (!list) {
      result.Error = kHttpErrorOutOfHandles;
      return result;
    }
    handle.Headers = list;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handle.Headers);
  if (options.SendBody) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.DataLength));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, options.Data ? reinterpret_cast<const char*>(options.Data) : "");
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, options.Method.c_str());
  } else if (options.Method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, options.Method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  // The progress callback watches only an upload's stalls; without a body libcurl need not call it.
  if (options.SendBody && options.SendTimeout > 0) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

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
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
      break;
    }
    std::uint64_t now = MonotonicMs();
    int wait = 200;
    if (deadlineMs) wait = static_cast<int>(std::min<std::uint64_t>(wait, deadlineMs > now ? deadlineMs - now : 0));
    curl_waitfd extra{};
    extra.fd = cancelHandle;
    extra.events = CURL_WAIT_POLLIN;
    curl_multi_poll(multi, cancelHandle >= 0 ? &extra : nullptr, cancelHandle >= 0 ? 1u : 0u, wait, nullptr);
    if (isCancelled && isCancelled()) {
      result.Outcome = TTransferOutcome::Cancelled;
      break;
    }
    now = MonotonicMs();
    if (deadlineMs && now >= deadlineMs) {
      result.Outcome = TTransferOutcome::TimedOut;
      break;
    }
    if (options.SendTimeout > 0 && state.Uploaded >= 0 && !state.UploadDone &&
        now - state.LastUploadMs >= static_cast<std::uint64_t>(options.SendTimeout)) {
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  if (result.Outcome == TTransferOutcome::Cancelled || result.Outcome == TTransferOutcome::TimedOut) return result;

  // A response without body bytes is offered to AcceptBody at its end.
  if (code == CURLE_OK && state.Status > 0) state.Decide();
  result.Status = state.Status;
  result.RawHeaders = state.Headers;
  result.Exception = state.Exception;
  result.BodyDiscarded = state.Decided && !state.Accepted && !state.Exception;
  long connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);

  if (state.Exception) {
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
