// A small blocking SMTP client on Qt Network sockets and the mail message
// it sends.  Used from one thread; every operation waits for the server, and
// every wait is bounded by timeoutMs.
//
// Transport security: port 465 is TLS from the first byte; on any other port
// a server on another machine that offers STARTTLS is switched to TLS before
// anything else is sent (and its refusal, or a certificate that does not
// verify, ends the attempt); a server that offers no STARTTLS is spoken to
// in plain text.  A server on this machine (a loopback peer, the usual local
// relay) is spoken to in plain text even when it offers STARTTLS: the
// conversation never leaves the machine, and a local relay's certificate is
// commonly one nobody can verify (Debian's Postfix ships a self-signed
// one), which would stop every alert.  Login credentials never travel in
// plain text to another machine that advertised STARTTLS.
//
// Line breaks in headers and commands: an address holding a control
// character (CR, LF ...) or '<' '>' is refused with an error; in the From
// name and the subject every control character becomes a blank.  Neither can
// start a new header line or SMTP command.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSslSocket;

namespace zz {

class Clock;

enum class AuthenticationType { atNone, atLogin };

struct MailMessage {
  std::string fromName;
  std::string fromAddress;
  std::vector<std::string> recipients;
  std::vector<std::string> ccList, bccList;  // kept empty by the program
  std::string subject;                       // one line
  std::vector<std::string> body;             // lines of plain text
};

// A server reply: its three-digit code and its lines ("250-..." then
// "250 ...").
struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // the full reply lines, control characters made blanks
  std::string Text() const;
};
// Takes the next line of a reply being read into `reply`: More when a line
// follows ("250-"), Last when it ended the reply ("250 " or "250"), Bad when
// it is no reply line or its code differs from the earlier lines'; `reply`
// then holds the lines before it.
enum class SmtpReplyStep { More, Last, Bad };
SmtpReplyStep AddSmtpReplyLine(SmtpReply& reply, const std::string& line);
// The extensions a 250 reply to EHLO announces: STARTTLS, and the AUTH
// mechanisms (upper case, each once, in order).
void ParseEhloReply(const SmtpReply& reply, bool& startTlsOffered,
                    std::vector<std::string>& mechanisms);

class SmtpClient {
 public:
  static constexpr int kDefaultTimeoutMs = 30000;
  static constexpr int kMaxReplyLines = 100;
  static constexpr int kMaxLineLength = 4096;

  // Client settings, set before each Connect.
  std::string host;
  int port = 25;
  AuthenticationType authenticationType = AuthenticationType::atNone;
  std::string userId;
  std::string password;
  std::string mailAgent;  // "X-Mailer"
  int timeoutMs = kDefaultTimeoutMs;
  // Extra trusted certificates (a site's own CA); the system's are always
  // trusted.
  QList<QSslCertificate> caCertificates;
  // Takes STARTTLS on a loopback peer too (the TLS tests' servers are all
  // on loopback).
  bool startTlsOnLoopback = false;
  // The name given in "ehlo"/"Helo"; the machine's host name when empty.
  std::string localHostName;

  // Events.
  std::function<void()> onConnected, onDisconnected, onWorkBegin, onWorkEnd;
  std::function<void(const std::string&)> onStatus;

  // The Date header's clock; the system's wall clock when null.
  explicit SmtpClient(Clock* clock = nullptr);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // False on failure, with the reason in LastError() (the server's reply
  // text or the socket error); the connection is then closed.
  bool Connect();
  bool Send(const MailMessage& message);
  // Sends "Quit" when connected and closes the connection.
  void Disconnect();
  bool Connected() const;

  const std::string& LastError() const { return error_; }
  const std::vector<std::string>& AuthMechanisms() const { return mechanisms_; }
  bool Authenticated() const { return authenticated_; }
  bool Encrypted() const;

  // The message as sent after "Data": headers, blank line, body, CR LF line
  // ends, dot-stuffed, without the final ".".  Refuses (false, error) bad
  // addresses.
  bool FormatMessage(const MailMessage& m, QByteArray& out);

 private:
  using Reply = SmtpReply;
  bool Command(const std::string& line, Reply& reply);
  bool Expect(const std::string& line, int code, Reply* reply = nullptr);
  bool ReadReply(Reply& reply);
  bool ReadLine(std::string& line, int64_t deadline);
  bool WriteAll(const QByteArray& data);
  bool Fail(const std::string& message);
  bool Greet(bool& startTlsOffered);
  bool StartTls();
  bool Login();
  std::string LocalName() const;
  int64_t Now() const;

  Clock* clock_;
  std::unique_ptr<QSslSocket> socket_;
  std::vector<std::string> mechanisms_;
  bool authenticated_ = false;
  bool startTlsAdvertised_ = false;
  bool connected_ = false;
  std::string error_;
};

// True for an address that may go into a header and an SMTP command.
bool SafeMailAddress(const std::string& address);

}  // namespace zz
