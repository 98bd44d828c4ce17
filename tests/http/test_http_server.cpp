/*
 * Runs a loopback HTTP server on one thread that records requests and sends back the raw text a
 * handler returns. The constructor binds the socket and starts the thread; its loop accepts one
 * connection at a time, reads headers and body, stores the request and then asks the handler for
 * an answer. One mutex guards the stored requests and the release flag, and one condition variable
 * wakes both tests waiting for requests and a held answer. Destruction stops the loop, frees a
 * held answer and joins the thread before closing the listening socket.
 */
#include "test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace taskelo::testing {
namespace {

constexpr std::size_t MaxHeaderBytes = 64 * 1024;
constexpr std::size_t MaxBodyBytes = 16 * 1024 * 1024;

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts are needed because tolower is undefined for negative char values, which bytes above
  // 127 can be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  std::size_t e = s.find_last_not_of(" \t\r");
  // For a lone "\r" b is 0 and e is npos, so the length wraps to 0 and the result is empty as
  // well.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    default: return "Status";
  }
}

}  // namespace

std::string TReceivedRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : Headers)
    if (SameNoCase(n, name)) return v;
  return std::string();
}

bool TReceivedRequest::HasHeader(const std::string& name) const {
  for (const auto& header : Headers)
    if (SameNoCase(header.first, name)) return true;
  return false;
}

std::string TTestHttpServer::Reply(int status, const std::string& body, const std::vector<std::string>& headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  // Headers are given without a line ending. Content-Length and Connection are added below, so
  // callers should not pass those themselves.
  for (const std::string& header : headers) text += header + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return text;
}

TTestHttpServer::TTestHttpServer(THandler handler, int maxRequests) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into addr.
  addr.sin_port = 0;
  socklen_t length = sizeof(addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket already listens, so a client may connect as soon as the
  // constructor returns.
  thread_ = std::thread([this, maxRequests] { Run(maxRequests); });
}

TTestHttpServer::~TTestHttpServer() {
  // Set before Release so that a woken holder and the accept loop both see it. The socket is
  // closed after the join because the loop still polls it.
  stop_ = true;
  Release();
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::vector<TReceivedRequest> TTestHttpServer::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

bool TTestHttpServer::WaitForRequests(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

void TTestHttpServer::Release() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Stays set, so later Hold answers end at once too.
  released_ = true;
  changed_.notify_all();
}

void TTestHttpServer::Run(int maxRequests) {
  for (int served = 0; served < maxRequests && !stop_;) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit bounds how long an idle loop takes to notice stop_; a time-out does not
    // count as served.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    Serve(fd);
    ::close(fd);
    // Counts connections, so one closed without a request also uses up a slot.
    ++served;
  }
}

void TTestHttpServer::Serve(int fd) {
  std::string data;
  char buffer[8192];
  std::size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > MaxHeaderBytes) return;
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;  // a connection closed without a request (a probe, a cancelled client)
    data.append(buffer, static_cast<std::size_t>(n));
  }
  TReceivedRequest request;
  std::size_t lineEnd = data.find("\r\n");
  std::string requestLine = data.substr(0, lineEnd);
  std::size_t sp1 = requestLine.find(' ');
  std::size_t sp2 = requestLine.rfind(' ');
  request.Method = requestLine.substr(0, sp1);
  // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so two characters from position 4 give "/a".
  request.Target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  for (std::size_t pos = lineEnd + 2; pos < headerEnd;) {
    std::size_t end = data.find("\r\n", pos);
    std::string line = data.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) request.Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    pos = end + 2;
  }
  std::size_t length = 0;
  std::string lengthText = request.Header("Content-Length");
  if (!lengthText.empty()) length = std::stoul(lengthText);
  if (length > MaxBodyBytes) return;
  // The last read may have gone past the blank line, so the body starts with what is already here.
  request.Body = data.substr(headerEnd + 4);
  while (request.Body.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    request.Body.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Stored before the handler runs, so WaitForRequests sees a request whose answer is held.
    requests_.push_back(request);
    changed_.notify_all();
  }
  std::string answer = handler_(request);
  if (answer == Hold) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_ || stop_; });
    return;
  }
  for (std::size_t sent = 0; sent < answer.size();) {
    // send may take just part of the text, hence the loop. Without MSG_NOSIGNAL, a client that has
    // gone away would raise SIGPIPE and end the test process.
    ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace taskelo::testing
