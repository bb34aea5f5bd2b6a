// A minimal SMTP server on a loopback port, in this process (a thread of its
// own), for tests that cannot start a process: the ThreadSanitizer run
// stops in QProcess's clone().  It takes every command, answers the
// conversation a client needs to deliver a mail and keeps the messages.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zz::test {

class LoopbackSmtp {
 public:
  LoopbackSmtp() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackSmtp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }
  LoopbackSmtp(const LoopbackSmtp&) = delete;
  LoopbackSmtp& operator=(const LoopbackSmtp&) = delete;

  int port() const { return port_; }
  std::vector<std::string> Messages() {
    std::lock_guard lock(m_);
    return messages_;
  }

 private:
  // Waits up to 100 ms for `fd` to become readable (so a stop is seen).
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }
  void Send(int fd, const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

  void Serve() {
    while (!stop_) {
      if (!Readable(listen_)) continue;
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      Converse(fd);
      ::close(fd);
    }
  }

  void Converse(int fd) {
    Send(fd, "220 loopback.test ESMTP\r\n");
    std::string buffer, message;
    bool inData = false;
    while (!stop_) {
      size_t eol;
      while ((eol = buffer.find("\r\n")) != std::string::npos) {
        const std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        if (inData) {
          if (line == ".") {
            inData = false;
            {
              std::lock_guard lock(m_);
              messages_.push_back(message);
            }
            message.clear();
            Send(fd, "250 accepted\r\n");
          } else {
            message += line + "\n";
          }
          continue;
        }
        std::string verb = line.substr(0, 4);
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (verb == "EHLO") {
          Send(fd, "250-loopback.test\r\n250 8BITMIME\r\n");
        } else if (verb == "DATA") {
          inData = true;
          Send(fd, "354 go ahead\r\n");
        } else if (verb == "QUIT") {
          Send(fd, "221 bye\r\n");
          return;
        } else {
          Send(fd, "250 OK\r\n");
        }
      }
      if (!Readable(fd)) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> messages_;
};

}  // namespace zz::test
