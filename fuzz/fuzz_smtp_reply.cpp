// The SMTP reply parser: any server lines make replies or are refused, and
// an EHLO reply's extensions can always be read.
#include <cstdint>
#include <string>
#include <vector>

#include "notify/smtp_client.h"

using namespace zz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SmtpReply reply;
  size_t start = 0;
  // Using <= also feeds the text after the last newline, including an empty line when the text is
  // empty or ends in a newline.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    switch (AddSmtpReplyLine(reply, line)) {
      case SmtpReplyStep::More: break;
      // A finished reply must have a code from 0 to 999 and at least one line. The reply is then
      // reset to parse the next one.
      case SmtpReplyStep::Last: {
        if (reply.code < 0 || reply.code > 999 || reply.lines.empty()) __builtin_trap();
        bool startTls = false;
        std::vector<std::string> mechanisms;
        ParseEhloReply(reply, startTls, mechanisms);
        for (const std::string& m : mechanisms)
          if (m.empty() || m.find(' ') != std::string::npos) __builtin_trap();
        reply.Text();
        reply = SmtpReply{};
        break;
      }
      // A refused line discards the partly built reply.
      case SmtpReplyStep::Bad: reply = SmtpReply{}; break;
    }
    start = end + 1;
  }
  // The whole input also goes through SafeMailAddress; its result is unused.
  SafeMailAddress(text);
  return 0;
}
