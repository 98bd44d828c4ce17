// A tiny HTTP/1.1 server for the client tests: one thread, a listening socket on 127.0.0.1 with
// an ephemeral port, one connection at a time, every answer closes its connection. Requests are
// recorded; a handler builds each raw answer. Bounded: at most MaxRequests requests, receive
// time-outs on every socket, and a held answer is released at the latest when the server stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace taskelo::testing {

struct TReceivedRequest {
  std::string Method;
  std::string Target;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // The first header of that name (any letter case), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class TTestHttpServer {
 public:
  // A handler's answer that sends nothing and keeps the connection open until Release or stop.
  static constexpr const char* Hold = "\x01hold";
  using THandler = std::function<std::string(const TReceivedRequest&)>;

  explicit TTestHttpServer(THandler handler, int maxRequests = 32);
  ~TTestHttpServer();

  int Port() const { return port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<TReceivedRequest> Requests() const;
  // Waits (at most timeoutMs) until count requests have arrived.
  bool WaitForRequests(std::size_t count, int timeoutMs = 10000) const;
  // Ends every held answer.
  void Release();

  // A complete answer with Content-Length and Connection: close.
  static std::string Reply(int status, const std::string& body = std::string(),
                           const std::vector<std::string>& headers = {});

 private:
  void Run(int maxRequests);
  void Serve(int fd);

  THandler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TReceivedRequest> requests_;  // guarded by mutex_
  bool released_ = false;                   // guarded by mutex_
  std::thread thread_;
};

}  // namespace taskelo::testing
