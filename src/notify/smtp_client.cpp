/*
 * Runs one blocking SMTP session on a QSslSocket. Connect opens the socket (TLS from the start on
 * port 465), reads the 220 greeting and sends EHLO, falling back to Helo. When a peer that is not
 * loopback offers STARTTLS, it switches to TLS and greets again. Send formats the whole message
 * before any command, then sends Rset, an optional AUTH LOGIN, Mail from, one RCPT per address,
 * Data, the text and the final dot. Each exchange runs through Command or Expect to WriteAll and
 * ReadReply, and each wait is bounded by timeoutMs. Failures go through Fail, which records the
 * error, aborts the socket and clears the state that Connect and Login share.
 */
#include "notify/smtp_client.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>

#include "device/clock.h"

namespace zz {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAscii(const std::string& s) {
  // Bytes from 0x80 up count as non-ASCII, so UTF-8 "é" (0xC3 0xA9) makes the text non-ASCII; the
  // cast keeps signed chars from passing as ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Control characters become blanks: a name or subject stays one line.
std::string OneLine(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// RFC 2047 encoded words for a text that is not plain ASCII; whole UTF-8
// sequences per word, words folded onto continuation lines.
std::string EncodedWords(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // A 45-byte chunk becomes 60 Base64 characters; with "=?UTF-8?B?" and "?=" a word is 72
    // characters.
    size_t end = std::min(s.size(), i + 45);
    while (end < s.size() && end > i && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    // Only invalid UTF-8 (45 continuation bytes in a row) walks end back to i; the full 45 are
    // then taken so the loop still advances.
    if (end == i) end = std::min(s.size(), i + 45);
    QByteArray chunk(s.data() + i, static_cast<qsizetype>(end - i));
    // CR LF plus a blank folds each further word onto a continuation line of the same header.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + chunk.toBase64().toStdString() + "?=";
    i = end;
  }
  return out;
}

std::string HeaderText(const std::string& s) {
  std::string line = OneLine(s);
  return IsAscii(line) ? line : EncodedWords(line);
}

std::string DisplayName(const std::string& name) {
  std::string line = OneLine(name);
  // A non-ASCII name becomes encoded words without quotes; an ASCII one is quoted with '"' and '\'
  // escaped, so Rack "3" gives "Rack \"3\"".
  if (!IsAscii(line)) return EncodedWords(line);
  std::string q = "\"";
  for (char c : line) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string QuotedPrintable(const std::string& line) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out, cur;
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    bool last = i + 1 == line.size();
    std::string piece;
    // Printable ASCII other than '=' is kept. A blank or tab is kept only when it is not last on
    // the line, since trailing white space may be stripped, so "a=b " becomes "a=3Db=20".
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
      piece = std::string(1, static_cast<char>(c));
    else
      piece = std::string("=") + kHex[c >> 4] + kHex[c & 15];
    // Each output line stays at 75 characters plus its "=" soft break, and a three-character "=XX"
    // is never split.
    if (cur.size() + piece.size() > 75) {
      out += cur + "=\r\n";
      cur.clear();
    }
    cur += piece;
  }
  return out + cur;
}

}  // namespace

// An address is refused when it is empty or holds a control character or an angle bracket, because
// it is placed between "<" and ">" in headers and commands; no other syntax is checked.
bool SafeMailAddress(const std::string& a) {
  if (a.empty()) return false;
  return std::none_of(a.begin(), a.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '<' || c == '>';
  });
}

// Lines keep their code prefixes, so "250-a" and "250 b" give "250-a 250 b".
std::string SmtpReply::Text() const {
  std::string s;
  for (const auto& l : lines) {
    if (!s.empty()) s += ' ';
    s += l;
  }
  return s;
}

SmtpClient::SmtpClient(Clock* clock) : clock_(clock) {}

SmtpClient::~SmtpClient() {
  // Destruction drops the connection without Quit and without calling onDisconnected.
  if (socket_) socket_->abort();
}

bool SmtpClient::Connected() const { return connected_; }

bool SmtpClient::Encrypted() const { return socket_ && socket_->isEncrypted(); }

int64_t SmtpClient::Now() const {
  if (clock_)
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               clock_->WallNow().time_since_epoch())
        .count();
  return QDateTime::currentMSecsSinceEpoch();
}

std::string SmtpClient::LocalName() const {
  // Only bytes above blank (other than DEL) are kept, so the name is one token on the ehlo line;
  // an empty result becomes "localhost".
  std::string n = localHostName.empty() ? QSysInfo::machineHostName().toStdString() : localHostName;
  std::string out;
  for (char c : n)
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) out += c;
  return out.empty() ? "localhost" : out;
}

// Always returns false so callers can return it directly; onDisconnected fires only when
// connected_ was set, so repeated failures, or failures before the connection, do not fire it
// again.
bool SmtpClient::Fail(const std::string& message) {
  error_ = message;
  if (socket_) socket_->abort();
  authenticated_ = false;
  if (connected_) {
    connected_ = false;
    if (onDisconnected) onDisconnected();
  }
  return false;
}

bool SmtpClient::WriteAll(const QByteArray& data) {
  if (!socket_ || socket_->write(data) != data.size())
    return Fail("Connection to " + host + " lost: " + (socket_ ? socket_->errorString().toStdString() : ""));
  QDeadlineTimer deadline(timeoutMs);
  while (socket_->bytesToWrite() > 0) {
    // One deadline covers the whole write; the wait is at least 1 ms because a zero or negative
    // wait would not bound the loop the same way.
    if (deadline.hasExpired() || !socket_->waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      if (socket_->state() != QAbstractSocket::ConnectedState)
        return Fail("Connection to " + host + " lost: " + socket_->errorString().toStdString());
      if (deadline.hasExpired()) return Fail("Time-out writing to " + host);
    }
  }
  return true;
}

// deadlineMs is the time remaining, not an absolute time.
bool SmtpClient::ReadLine(std::string& line, int64_t deadlineMs) {
  QDeadlineTimer deadline = QDeadlineTimer::current();
  deadline.setRemainingTime(deadlineMs);
  while (!socket_->canReadLine()) {
    // More than kMaxLineLength buffered bytes with no line end fails the read, so a server cannot
    // grow the buffer without limit.
    if (socket_->bytesAvailable() > kMaxLineLength)
      return Fail("Reply line from " + host + " is too long");
    if (deadline.hasExpired()) return Fail("Time-out waiting for a reply from " + host);
    if (!socket_->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      if (socket_->canReadLine()) break;
      // A timed-out wait on a socket that is still connected loops until the deadline; any other
      // error means the peer went away.
      if (socket_->error() == QAbstractSocket::SocketTimeoutError ||
          socket_->state() == QAbstractSocket::ConnectedState) {
        if (deadline.hasExpired()) return Fail("Time-out waiting for a reply from " + host);
        continue;
      }
      return Fail("Connection closed by " + host +
                  (socket_->error() == QAbstractSocket::RemoteHostClosedError
                       ? std::string()
                       : ": " + socket_->errorString().toStdString()));
    }
  }
  // The +2 leaves room for CR LF after a line of kMaxLineLength bytes.
  QByteArray l = socket_->readLine(kMaxLineLength + 2);
  while (l.endsWith('\n') || l.endsWith('\r')) l.chop(1);
  line = l.toStdString();
  return true;
}

SmtpReplyStep AddSmtpReplyLine(SmtpReply& reply, const std::string& line) {
  // "250-SIZE" gives More, "250 OK" or "250" gives Last, and "25x" or "250x" gives Bad.
  bool digits = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, IsDigit);
  if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) return SmtpReplyStep::Bad;
  int code = std::stoi(line.substr(0, 3));
  // Every line of one reply must carry the same code.
  if (!reply.lines.empty() && code != reply.code) return SmtpReplyStep::Bad;
  reply.code = code;
  reply.lines.push_back(OneLine(line));
  return line.size() == 3 || line[3] == ' ' ? SmtpReplyStep::Last : SmtpReplyStep::More;
}

void ParseEhloReply(const SmtpReply& r, bool& startTlsOffered, std::vector<std::string>& mechanisms) {
  startTlsOffered = false;
  mechanisms.clear();
  for (size_t i = 1; i < r.lines.size(); ++i) {
    std::string u = r.lines[i];
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // STARTTLS counts only as the whole keyword, with nothing after it but blanks.
    if (u.size() >= 8 && u.compare(4, 8, "STARTTLS") == 0 &&
        u.find_first_not_of(' ', 12) == std::string::npos)
      startTlsOffered = true;
    if (u.size() > 8 && u.compare(4, 4, "AUTH") == 0 && (u[8] == ' ' || u[8] == '=')) {
      // Turning '=' into blanks makes "AUTH=LOGIN PLAIN" split like "AUTH LOGIN PLAIN", giving
      // LOGIN then PLAIN; repeats are skipped.
      std::replace(u.begin(), u.end(), '=', ' ');
      size_t pos = 9;
      while (pos < u.size()) {
        size_t b = u.find_first_not_of(' ', pos);
        if (b == std::string::npos) break;
        size_t e = u.find(' ', b);
        if (e == std::string::npos) e = u.size();
        std::string mech = u.substr(b, e - b);
        if (std::find(mechanisms.begin(), mechanisms.end(), mech) == mechanisms.end())
          mechanisms.push_back(mech);
        pos = e;
      }
    }
  }
}

bool SmtpClient::ReadReply(Reply& reply) {
  reply = Reply{};
  // One deadline covers all lines of a multi-line reply.
  QDeadlineTimer deadline(timeoutMs);
  for (int n = 0; n < kMaxReplyLines; ++n) {
    std::string line;
    // An expired deadline passes 0 ms, so ReadLine returns only a line already buffered and
    // otherwise fails.
    if (!ReadLine(line, std::max<qint64>(0, deadline.remainingTime()))) return false;
    const SmtpReplyStep step = AddSmtpReplyLine(reply, line);
    if (step == SmtpReplyStep::Bad)
      return Fail("Unexpected reply from " + host + ": " + OneLine(line));
    if (step == SmtpReplyStep::Last) {
      if (onStatus) onStatus(reply.Text());
      return true;
    }
  }
  return Fail("Reply from " + host + " has too many lines");
}

bool SmtpClient::Command(const std::string& line, Reply& reply) {
  if (!WriteAll(QByteArray::fromStdString(line + "\r\n"))) return false;
  return ReadReply(reply);
}

bool SmtpClient::Expect(const std::string& line, int code, Reply* out) {
  Reply r;
  if (!Command(line, r)) return false;
  // Any other code fails with the server's reply text as the error.
  if (r.code != code) return Fail(r.Text());
  if (out) *out = r;
  return true;
}

bool SmtpClient::Greet(bool& startTlsOffered) {
  startTlsOffered = false;
  // Clearing first lets the EHLO after STARTTLS replace the plain-text list; a Helo fallback
  // leaves no STARTTLS and no mechanisms.
  mechanisms_.clear();
  Reply r;
  if (!Command("ehlo " + LocalName(), r)) return false;
  if (r.code == 250) {
    ParseEhloReply(r, startTlsOffered, mechanisms_);
    return true;
  }
  return Expect("Helo " + LocalName(), 250);
}

bool SmtpClient::StartTls() {
  if (!QSslSocket::supportsSsl())
    return Fail(host + " offers STARTTLS but TLS is not available on this system");
  if (!Expect("STARTTLS", 220)) return false;
  // After the 220 reply the handshake runs on the same socket.
  socket_->startClientEncryption();
  if (!socket_->waitForEncrypted(timeoutMs)) {
    auto errs = socket_->sslHandshakeErrors();
    if (!errs.isEmpty()) {
      std::string t;
      for (const auto& e : errs) t += (t.empty() ? "" : "; ") + e.errorString().toStdString();
      return Fail("The certificate of " + host + " could not be verified: " + t);
    }
    return Fail("TLS with " + host + " failed: " + socket_->errorString().toStdString());
  }
  return true;
}

bool SmtpClient::Connect() {
  // Reconnecting first sends Quit on the old connection.
  if (connected_) Disconnect();
  error_.clear();
  mechanisms_.clear();
  authenticated_ = false;
  startTlsAdvertised_ = false;
  if (host.empty()) return Fail("No SMTP server is set");
  if (port <= 0 || port > 65535) return Fail("Invalid SMTP port " + std::to_string(port));

  socket_ = std::make_unique<QSslSocket>();
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  if (!caCertificates.isEmpty()) conf.addCaCertificates(caCertificates);
  conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket_->setSslConfiguration(conf);
  const QString qhost = QString::fromStdString(host);
  const bool implicitTls = port == 465;
  if (implicitTls) {
    if (!QSslSocket::supportsSsl()) return Fail("TLS is not available on this system");
    socket_->connectToHostEncrypted(qhost, static_cast<quint16>(port));
    if (!socket_->waitForEncrypted(timeoutMs)) {
      auto errs = socket_->sslHandshakeErrors();
      if (!errs.isEmpty()) {
        std::string t;
        for (const auto& e : errs) t += (t.empty() ? "" : "; ") + e.errorString().toStdString();
        return Fail("The certificate of " + host + " could not be verified: " + t);
      }
      return Fail("Cannot connect to " + host + ":" + std::to_string(port) + ": " +
                  (socket_->error() == QAbstractSocket::UnknownSocketError
                       ? std::string("time-out")
                       : socket_->errorString().toStdString()));
    }
  } else {
    socket_->connectToHost(qhost, static_cast<quint16>(port));
    if (!socket_->waitForConnected(timeoutMs))
      return Fail("Cannot connect to " + host + ":" + std::to_string(port) + ": " +
                  (socket_->error() == QAbstractSocket::SocketTimeoutError
                       ? std::string("time-out")
                       : socket_->errorString().toStdString()));
  }
  // connected_ is set before the greeting is read, so every later failure reports the
  // disconnection.
  connected_ = true;
  if (onConnected) onConnected();

  Reply greeting;
  if (!ReadReply(greeting)) return false;
  if (greeting.code != 220) return Fail(greeting.Text());
  bool startTls = false;
  if (!Greet(startTls)) return false;
  const bool loopback = socket_->peerAddress().isLoopback();
  // STARTTLS is taken only when offered, not already on TLS, and the peer is not loopback unless
  // startTlsOnLoopback is set.
  if (startTls && !implicitTls && (!loopback || startTlsOnLoopback)) {
    // Set only when STARTTLS is taken, so a loopback peer that offers it still gets the login in
    // plain text.
    startTlsAdvertised_ = true;
    if (!StartTls()) return false;
    // The second greeting refreshes the server's extensions over TLS, mechanisms included.
    if (!Greet(startTls)) return false;
  }
  return true;
}

bool SmtpClient::Login() {
  // No login is attempted, and true is returned, when the type is not atLogin, the session is
  // already logged in, or LOGIN was not announced.
  if (authenticationType != AuthenticationType::atLogin || authenticated_) return true;
  if (std::find(mechanisms_.begin(), mechanisms_.end(), "LOGIN") == mechanisms_.end())
    return true;
  if (startTlsAdvertised_ && !Encrypted())
    return Fail("Refusing to send the login to " + host + " without TLS");
  // The server answers 334 to prompt for the Base64 user and password, then 235 on success.
  if (!Expect("auth LOGIN", 334)) return false;
  if (!Expect(QByteArray::fromStdString(userId).toBase64().toStdString(), 334)) return false;
  if (!Expect(QByteArray::fromStdString(password).toBase64().toStdString(), 235)) return false;
  authenticated_ = true;
  return true;
}

bool SmtpClient::FormatMessage(const MailMessage& m, QByteArray& out) {
  // Errors here set error_ without Fail, so the connection is untouched; Send turns them into
  // failures.
  if (!SafeMailAddress(m.fromAddress)) {
    error_ = "Invalid sender address \"" + OneLine(m.fromAddress) + "\"";
    return false;
  }
  std::vector<std::string> all = m.recipients;
  all.insert(all.end(), m.ccList.begin(), m.ccList.end());
  all.insert(all.end(), m.bccList.begin(), m.bccList.end());
  if (all.empty()) {
    error_ = "The mail has no recipients";
    return false;
  }
  for (const auto& a : all)
    if (!SafeMailAddress(a)) {
      error_ = "Invalid recipient address \"" + OneLine(a) + "\"";
      return false;
    }

  std::string h;
  h += "From: " + (m.fromName.empty() ? "" : DisplayName(m.fromName) + " ") + "<" +
       m.fromAddress + ">\r\n";
  auto list = [](const std::vector<std::string>& v) {
    std::string s;
    // Addresses are joined with a comma and folded onto continuation lines; Bcc addresses never
    // appear in a header.
    for (const auto& a : v) s += (s.empty() ? "" : ",\r\n ") + a;
    return s;
  };
  if (!m.recipients.empty()) h += "To: " + list(m.recipients) + "\r\n";
  if (!m.ccList.empty()) h += "Cc: " + list(m.ccList) + "\r\n";
  h += "Subject: " + HeaderText(m.subject) + "\r\n";
  h += "Date: " + QDateTime::fromMSecsSinceEpoch(Now()).toString(Qt::RFC2822Date).toStdString() +
       "\r\n";
  h += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "@" +
       LocalName() + ">\r\n";
  if (!mailAgent.empty()) h += "X-Mailer: " + HeaderText(mailAgent) + "\r\n";
  h += "MIME-Version: 1.0\r\n";
  h += "Content-Type: text/plain; charset=UTF-8\r\n";

  // Body lines: any CR or LF inside a line breaks it.
  std::vector<std::string> lines;
  // CR, LF and CR LF each end a line, so "a\r\nb" gives "a" and "b", while "a\n\rb" gives "a", ""
  // and "b".
  for (const auto& l : m.body) {
    std::string cur;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '\r' || l[i] == '\n') {
        lines.push_back(cur);
        cur.clear();
        if (l[i] == '\r' && i + 1 < l.size() && l[i + 1] == '\n') ++i;
      } else {
        cur += l[i];
      }
    }
    lines.push_back(cur);
  }
  // 7bit is used only when every line has at most 998 bytes, is ASCII and has no NUL; otherwise
  // every line is quoted-printable.
  bool plain = std::all_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.size() <= 998 && IsAscii(l) &&
           std::none_of(l.begin(), l.end(), [](char c) { return c == '\0'; });
  });
  h += plain ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: quoted-printable\r\n";
  h += "\r\n";
  std::string body;
  for (const auto& l : lines) body += (plain ? l : QuotedPrintable(l)) + "\r\n";

  // Dot-stuffing, line by line.
  std::string all_text = h + body, stuffed;
  size_t pos = 0;
  // The text always ends in CR LF, so find never misses before pos reaches the end. A line
  // starting with '.' gets a second one (".x" becomes "..x"), so the server never reads a lone "."
  // as the end.
  while (pos < all_text.size()) {
    size_t e = all_text.find("\r\n", pos);
    std::string line = all_text.substr(pos, e - pos);
    if (!line.empty() && line[0] == '.') stuffed += '.';
    stuffed += line + "\r\n";
    pos = e + 2;
  }
  out = QByteArray::fromStdString(stuffed);
  return true;
}

bool SmtpClient::Send(const MailMessage& m) {
  // Nothing is open, so the error is set without Fail.
  if (!connected_) {
    error_ = "Not connected to " + host;
    return false;
  }
  QByteArray data;
  if (!FormatMessage(m, data)) {
    std::string e = error_;
    return Fail(e);
  }
  Reply r;
  // Rset clears any transaction left on a reused connection.
  if (!Command("Rset", r)) return false;  // any reply accepted
  if (!Login()) return false;
  if (!Expect("Mail from:<" + m.fromAddress + ">", 250)) return false;
  std::vector<std::string> all = m.recipients;
  all.insert(all.end(), m.ccList.begin(), m.ccList.end());
  all.insert(all.end(), m.bccList.begin(), m.bccList.end());
  for (const auto& a : all) {
    // Each To, Cc and Bcc address gets its own RCPT; 250 or 251 accepts it.
    if (!Command("RCPT to:<" + a + ">", r)) return false;
    if (r.code != 250 && r.code != 251) return Fail(r.Text());
  }
  if (!Expect("Data", 354)) return false;
  if (onWorkBegin) onWorkBegin();
  if (!WriteAll(data)) return false;
  // Work ends when the server has taken the message, so nobody is told of
  // a success the server refused.
  if (!Expect(".", 250)) return false;
  if (onWorkEnd) onWorkEnd();
  return true;
}

void SmtpClient::Disconnect() {
  if (!connected_) return;
  // Quit is best effort: each wait is at most 2 s (less if timeoutMs is smaller), and the reply is
  // never checked.
  if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
    socket_->write("Quit\r\n");
    socket_->waitForBytesWritten(std::min(timeoutMs, 2000));
    socket_->waitForReadyRead(std::min(timeoutMs, 2000));
    socket_->disconnectFromHost();
    if (socket_->state() != QAbstractSocket::UnconnectedState)
      socket_->waitForDisconnected(std::min(timeoutMs, 2000));
  }
  // The abort runs even after a clean close, so the socket always ends unconnected.
  if (socket_) socket_->abort();
  connected_ = false;
  authenticated_ = false;
  if (onDisconnected) onDisconnected();
}

}  // namespace zz
