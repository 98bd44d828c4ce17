// The HTTP client against a bare libcurl loop, side by side, on a keep-alive server of the
// benchmark's own on 127.0.0.1: many small GETs over one connection, and one large body held
// in memory. The ratio of the two is the client's own overhead.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"

namespace {

// Answers every request on every connection with the body its path names: "/small" 64 bytes,
// "/large" 100 MB. HTTP/1.1 keep-alive; one thread per connection.
class TKeepAliveServer {
 public:
  TKeepAliveServer() : large_(100u << 20, 'x'), small_(64, 's') {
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

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_Libcurl_SmallGets(benchmark::State& state) {
  setenv("no_proxy", "*", 1);
  CURL* easy = curl_easy_init();
  const std::string url = Server().Url("/small");
  std::string body;
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      body.clear();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendBody);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("libcurl failed");
    }
  }
  curl_easy_cleanup(easy);
}

void BM_Client_SmallGets(benchmark::State& state) {
  using namespace taskelo;
  setenv("no_proxy", "*", 1);
  IHttpClientPtr client = THttpClientFactory::CreateClient(FromUTF8(Server().Url("")));
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      IHttpResponsePtr response = client->Get(client->CreateRequest(u"small"));
      if (response->GetStatusCode() != 200) state.SkipWithError("client failed");
    }
  }
}

void BM_Libcurl_LargeBody(benchmark::State& state) {
  setenv("no_proxy", "*", 1);
  CURL* easy = curl_easy_init();
  const std::string url = Server().Url("/large");
  for (auto _ : state) {
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK || body.size() != (100u << 20)) state.SkipWithError("libcurl failed");
  }
  curl_easy_cleanup(easy);
}

void BM_Client_LargeBody(benchmark::State& state) {
  using namespace taskelo;
  setenv("no_proxy", "*", 1);
  IHttpClientPtr client = THttpClientFactory::CreateClient(FromUTF8(Server().Url("")));
  for (auto _ : state) {
    IHttpResponsePtr response = client->Get(client->CreateRequest(u"large"));
    if (response->GetContentLength() != (100 << 20)) state.SkipWithError("client failed");
  }
}

}  // namespace

BENCHMARK(BM_Libcurl_SmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Client_SmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libcurl_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Client_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();
