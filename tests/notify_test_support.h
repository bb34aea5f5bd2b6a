// Shared pieces of the notification tests: temp folders, the loopback SMTP
// servers, a recording mail host and hand-made enclosure records.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device/records.h"
#include "notify/mail_service.h"

namespace zz::test {

// Reads the whole file as bytes. A missing file gives an empty string, so Events returns an empty
// list before the server has logged anything.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream replaces the file's contents and is closed at the end of this statement, so
// the text is on disk when the call returns.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// One of the servers of smtp_test_server.py on a loopback port.
class SmtpServer {
 public:
  // Starts the Python server with the mode, the log path and the extra arguments, then reads its
  // output for a line such as "PORT 2525", which sets port_ to 2525. It stops after at most 100
  // rounds, each waiting up to 100 ms, or once the process ends; port_ then stays 0.
  explicit SmtpServer(const std::string& mode, const QStringList& extra = {}) {
    logPath_ = dir_.filePath("events.jsonl").toStdString();
    proc_.setProgram("/usr/bin/python3");
    proc_.setArguments(QStringList{QString(ZZ_TEST_DIR "/smtp_test_server.py"),
                                   QString::fromStdString(mode),
                                   QString::fromStdString(logPath_)} +
                       extra);
    // Separate channels keep the PORT line on standard output and leave standard error for
    // errors().
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.start();
    if (!proc_.waitForStarted(5000)) return;
    for (int i = 0; i < 100 && port_ == 0; ++i) {
      if (!proc_.canReadLine()) proc_.waitForReadyRead(100);
      while (proc_.canReadLine()) {
        QByteArray line = proc_.readLine().trimmed();
        if (line.startsWith("PORT ")) port_ = line.mid(5).toInt();
      }
      if (proc_.state() == QProcess::NotRunning) break;
    }
  }
  ~SmtpServer() {
    // Waiting lets the process end before dir_, and the log in it, is removed.
    proc_.kill();
    proc_.waitForFinished(3000);
  }
  int port() const { return port_; }
  std::string errors() { return proc_.readAllStandardError().toStdString(); }
  // Each log line is one JSON object. An empty kind keeps every event; otherwise only events whose
  // "event" field equals kind are kept.
  std::vector<QJsonObject> Events(const std::string& kind = "") const {
    std::vector<QJsonObject> out;
    std::stringstream ss(ReadFile(logPath_));
    std::string line;
    while (std::getline(ss, line)) {
      QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      if (kind.empty() || o["event"].toString().toStdString() == kind) out.push_back(o);
    }
    return out;
  }

 private:
  QTemporaryDir dir_;
  QProcess proc_;
  std::string logPath_;
  int port_ = 0;
};

class RecordingHost : public MailHost {
 public:
  struct Box {
    std::string caption, text;
    BoxKind kind;
  };
  // panels keeps the latest text of each panel; panelTrace keeps every call in order, so
  // SetPanel(2, "Sent") adds "2:Sent".
  std::map<int, std::string> panels;
  std::vector<std::string> panelTrace;
  std::vector<Box> boxes;
  std::vector<std::string> failures;
  std::vector<std::pair<ControllerInfo, EnclosureStatus>> enclosures;
  int loads = 0;

  void SetPanel(int panel, const std::string& text) override {
    panels[panel] = text;
    panelTrace.push_back(std::to_string(panel) + ":" + text);
  }
  void ShowMessage(const std::string& caption, const std::string& text, BoxKind kind) override {
    boxes.push_back({caption, text, kind});
  }
  void ProcessMessages() override {}
  int EnclosureCount() override { return static_cast<int>(enclosures.size()); }
  // An index outside 0..EnclosureCount()-1 returns false and leaves info and st untouched.
  bool EnclosureRecords(int i, ControllerInfo& info, EnclosureStatus& st) override {
    if (i < 0 || i >= EnclosureCount()) return false;
    info = enclosures[i].first;
    st = enclosures[i].second;
    return true;
  }
  void SettingsLoaded() override { ++loads; }
  void MailFailed(const std::string& e) override { failures.push_back(e); }
};

// A mirror of two 1 TB disks; memberFlags and speeds as given.
inline std::pair<ControllerInfo, EnclosureStatus> MirrorRecords(uint8_t memberFlags,
                                                                uint8_t speeds) {
  // Both members share one layout: a 40-byte model, then a 6-byte little-endian capacity 40 bytes
  // on, with 20-byte serials at 58 and 78. 1953525168 × 512 bytes is 1000204886016 bytes, the 1 TB
  // of each disk.
  ControllerInfo info;
  ToAta(info.bytes.data() + 54, 40, "ZQ-R2 Mirror Box");
  ToAta(info.bytes.data() + 46, 8, "120501.1");
  EnclosureStatus st;
  st.bytes[57] = 1;
  st.setArrayCapacity(1953525168);
  st.bytes[104] = memberFlags;
  st.bytes[357] = speeds;
  ToAta(st.bytes.data() + 256, 40, "WDC WD10EZEX-08WN4A0");
  ToAta(st.bytes.data() + 58, 20, "WD-WCC6Y1234567");
  PutLe(st.bytes.data() + 296, 6, 1953525168);
  ToAta(st.bytes.data() + 302, 40, "ST1000DM010-2EP102");
  ToAta(st.bytes.data() + 78, 20, "Z9A1B2C3");
  PutLe(st.bytes.data() + 342, 6, 1953525168);
  return {info, st};
}

}  // namespace zz::test
