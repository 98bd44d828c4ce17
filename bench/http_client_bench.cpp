// The HTTP client against a bare libcurl loop, side by side, on a keep-alive server of the
// benchmark's own on 127.0.0.1: 2,000 small GETs over one connection, and one 100 MB body held
// in memory. The ratio of the two is the client's own overhead; each client benchmark prints it
// as "x_<peer>" (wall time per iteration over the peer's, measured earlier in the same run);
// the alternated benchmarks give min and median ratios of interleaved rounds.
//
// The peers: a bare loop (libcurl's defaults, the body appended to a std::string), and libcurl
// sending exactly the request the client sends (its user agent, no Accept or Expect) or, for the
// large body, sizing the string from Content-Length first. The loops are functions of their own,
// so that bench/http_client_instructions.sh can count each side's instructions under callgrind.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "peer_ratio.h"

namespace {

using bench::Measure;

// Answers every request on every connection with the body its path names: "/small" 64 bytes,
// "/large" 100 MB. HTTP/1.1 keep-alive; one thread per connection.
class TKeepAliveServer {
 public:
  TKeepAliveServer() : large_(100u << 20, 'x'), small_(64, 's') {
    setenv("no_proxy", "*", 1);  // the environment's proxies must not see the loopback server
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] {
      for (;;) {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread([this, fd] { Serve(fd); }).detach();
      }
    }).detach();
  }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buffer;
    char chunk[8192];
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      const bool large = buffer.compare(0, 11, "GET /large ") == 0;
      buffer.erase(0, end + 4);
      const std::string& body = large ? large_ : small_;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n";
      if (!SendAll(fd, head.data(), head.size()) || !SendAll(fd, body.data(), body.size())) {
        ::close(fd);
        return;
      }
    }
  }
  static bool SendAll(int fd, const char* p, std::size_t n) {
    while (n) {
      ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  int listen_ = -1;
  int port_ = 0;
  std::string large_, small_;
};

TKeepAliveServer& Server() {
  static TKeepAliveServer server;
  return server;
}

constexpr int cSmallGets = 2000;
constexpr int cRoundGets = 200;  // one round of the alternated benchmarks
constexpr std::size_t cLargeBody = 100u << 20;

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The body string sized from Content-Length before the first byte, as a careful caller does.
std::size_t AppendSizedBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* target = static_cast<std::pair<CURL*, std::string*>*>(user);
  if (target->second->empty()) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(target->first, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      target->second->reserve(static_cast<std::size_t>(length));
  }
  target->second->append(data, size * count);
  return size * count;
}

// A reused easy handle, and the header list of the client's own request. One GET first, so
// that one-time set-up (libcurl's global state, the connection) is left out, on both sides.
struct TCurl {
  CURL* Easy = curl_easy_init();
  curl_slist* Headers = nullptr;
  explicit TCurl(bool sameRequest) {
    // As the client sets it: no signals (a time-out with signals costs a sigaction per transfer).
    curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
    if (sameRequest) {
      curl_easy_setopt(Easy, CURLOPT_USERAGENT, "Keldra.HttpClient");
      Headers = curl_slist_append(curl_slist_append(nullptr, "Accept:"), "Expect:");
      curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Headers);
    }
    std::string body;
    curl_easy_setopt(Easy, CURLOPT_URL, Server().Url("/small").c_str());
    curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(Easy);
  }
  ~TCurl() {
    curl_easy_cleanup(Easy);
    curl_slist_free_all(Headers);
  }
};

taskelo::IHttpClientPtr WarmClient() {
  taskelo::IHttpClientPtr client = taskelo::THttpClientFactory::CreateClient(taskelo::FromUTF8(Server().Url("")));
  client->Get(client->CreateRequest(u"small"));
  return client;
}

[[gnu::noinline]] bool LibcurlSmallGets(CURL* easy, const std::string& url, int count = cSmallGets) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    body.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK || body.size() != 64) return false;
  }
  return true;
}

[[gnu::noinline]] bool ClientSmallGets(const taskelo::IHttpClientPtr& client, int count = cSmallGets) {
  for (int i = 0; i < count; ++i) {
    taskelo::IHttpResponsePtr response = client->Get(client->CreateRequest(u"small"));
    if (response->GetStatusCode() != 200 || response->GetContentLength() != 64) return false;
  }
  return true;
}

[[gnu::noinline]] bool LibcurlLargeBody(CURL* easy, const std::string& url, bool sized) {
  std::string body;
  std::pair<CURL*, std::string*> target(easy, &body);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sized ? &AppendSizedBody : &AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, sized ? static_cast<void*>(&target) : static_cast<void*>(&body));
  return curl_easy_perform(easy) == CURLE_OK && body.size() == cLargeBody;
}

[[gnu::noinline]] bool ClientLargeBody(const taskelo::IHttpClientPtr& client) {
  taskelo::IHttpResponsePtr response = client->Get(client->CreateRequest(u"large"));
  return response->GetStatusCode() == 200 && response->GetContentLength() == static_cast<std::int64_t>(cLargeBody);
}

void BM_Libcurl_SmallGets(benchmark::State& state) {
  TCurl curl(false);
  const std::string url = Server().Url("/small");
  Measure(state, "libcurl", {}, [&] {
    if (!LibcurlSmallGets(curl.Easy, url)) state.SkipWithError("libcurl failed");
  });
}

void BM_LibcurlSameRequest_SmallGets(benchmark::State& state) {
  TCurl curl(true);
  const std::string url = Server().Url("/small");
  Measure(state, "libcurl_same_request", {}, [&] {
    if (!LibcurlSmallGets(curl.Easy, url)) state.SkipWithError("libcurl failed");
  });
}

void BM_Client_SmallGets(benchmark::State& state) {
  taskelo::IHttpClientPtr client = WarmClient();
  Measure(state, "client_small", {"libcurl", "libcurl_same_request"}, [&] {
    if (!ClientSmallGets(client)) state.SkipWithError("client failed");
  });
}

// The client and libcurl sending the same request, alternated round by round (one warm-up
// round each), so that both meet the same load, server and connection state: min and median of
// each side's rounds. Short rounds (200 GETs), many of them: on a busy machine most rounds meet
// a preemption, and the min and median of many short ones still show the work itself. Two clocks: the calling thread's processor time (the client's own work,
// libcurl's included; loopback waits left out) and wall time (what a caller waits for).
void AlternateSmallGets(benchmark::State& state, bool wallClock) {
  taskelo::IHttpClientPtr client = WarmClient();
  TCurl curl(true);
  const std::string url = Server().Url("/small");
  bench::Alternate(
      state, "client", "libcurl_same_request",
      [&] {
        if (!ClientSmallGets(client, cRoundGets)) state.SkipWithError("client failed");
      },
      [&] {
        if (!LibcurlSmallGets(curl.Easy, url, cRoundGets)) state.SkipWithError("libcurl failed");
      },
      wallClock);
}

void BM_Alternated_SmallGets_Cpu(benchmark::State& state) { AlternateSmallGets(state, false); }
void BM_Alternated_SmallGets_Wall(benchmark::State& state) { AlternateSmallGets(state, true); }

void BM_Libcurl_LargeBody(benchmark::State& state) {
  TCurl curl(false);
  const std::string url = Server().Url("/large");
  Measure(state, "libcurl_large", {}, [&] {
    if (!LibcurlLargeBody(curl.Easy, url, false)) state.SkipWithError("libcurl failed");
  });
}

void BM_LibcurlSized_LargeBody(benchmark::State& state) {
  TCurl curl(false);
  const std::string url = Server().Url("/large");
  Measure(state, "libcurl_sized", {}, [&] {
    if (!LibcurlLargeBody(curl.Easy, url, true)) state.SkipWithError("libcurl failed");
  });
}

void BM_Client_LargeBody(benchmark::State& state) {
  taskelo::IHttpClientPtr client = WarmClient();
  Measure(state, "client_large", {"libcurl_large", "libcurl_sized"}, [&] {
    if (!ClientLargeBody(client)) state.SkipWithError("client failed");
  });
}

}  // namespace

BENCHMARK(BM_Libcurl_SmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibcurlSameRequest_SmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Client_SmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Alternated_SmallGets_Cpu)->Iterations(151)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alternated_SmallGets_Wall)->Iterations(151)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libcurl_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibcurlSized_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Client_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();
