/*
 * Builds the enclosures' state in the Prometheus text format and writes files by replacement.
 * ReadBook keeps read outcomes indexed by physical drive number, which MetricsText reads for the
 * last two families. MetricsText collects sample lines into one Family per metric while walking
 * the reports, then prints each non-empty family with its HELP and TYPE lines. WriteFileAtomically
 * wraps fileops::Replace and turns its failed step into a message.
 */
#include "monitor/metrics.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "monitor/file_ops.h"

namespace zz {

void ReadBook::Record(uint8_t drive, bool ok, std::chrono::system_clock::time_point now) {
  // Drive numbers at or above kSlotCount are ignored, and the getters return 0 for them.
  if (drive >= kSlotCount) return;
  if (ok)
    lastSuccess_[drive] =
        std::chrono::duration_cast<std::chrono::duration<double>>(now.time_since_epoch()).count();
  else
    ++failures_[drive];
}

double ReadBook::LastSuccessSeconds(uint8_t drive) const {
  return drive < kSlotCount ? lastSuccess_[drive] : 0;
}

uint64_t ReadBook::Failures(uint8_t drive) const { return drive < kSlotCount ? failures_[drive] : 0; }

std::string MetricLabelValue(const std::string& text) {
  std::string out;
  // Escaping turns a"b\c into a\"b\\c and a line break into the two characters \n.
  for (const char c : ValidUtf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

namespace {

std::string Number(double v) {
  char buf[64];
  // %.15g drops trailing zeros: 0.375 prints as 0.375 and a whole timestamp has no decimal point.
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

struct Family {
  const char* name;
  const char* type;
  const char* help;
  std::vector<std::string> samples;

  void Add(const std::string& labels, const std::string& value) {
    // A sample line is the name, braced labels when any, a space and the value, e.g.
    // zavizar_fan_speed_rpm{position="0",drive="3"} 2100.
    samples.push_back(std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + " " + value);
  }
};

std::string Label(const char* key, const std::string& value) {
  return std::string(key) + "=\"" + MetricLabelValue(value) + "\"";
}

}  // namespace

std::string MetricsText(const std::vector<EnclosureReport>& reports, const ReadBook& reads) {
  Family count{"zavizar_enclosures", "gauge", "Enclosures found on the bus.", {}};
  Family info{"zavizar_enclosure_info", "gauge", "Enclosure identity; the value is always 1.", {}};
  Family array{"zavizar_array_state", "gauge",
               "Array condition: 1 for the current state, 0 for the others.", {}};
  Family arrayBytes{"zavizar_array_capacity_bytes", "gauge", "Configured capacity of the array.", {}};
  Family member{"zavizar_member_state", "gauge",
                "Member disk state: 1 for the current state, 0 for the others.", {}};
  Family memberBytes{"zavizar_member_capacity_bytes", "gauge", "Capacity of the member disk.", {}};
  Family progress{"zavizar_task_progress_ratio", "gauge",
                  "Progress of the running rebuild or scan, from 0 to 1.", {}};
  Family fan{"zavizar_fan_speed_rpm", "gauge", "Fan speed in revolutions per minute.", {}};
  Family fanAlarm{"zavizar_fan_alarm", "gauge", "1 while the controller reports a fan alarm.", {}};
  Family temp{"zavizar_temperature_celsius", "gauge", "Enclosure temperature.", {}};
  Family tempAlarm{"zavizar_temperature_alarm", "gauge",
                   "1 while the controller reports a temperature alarm.", {}};
  Family lastRead{"zavizar_last_read_success_timestamp_seconds", "gauge",
                  "Unix time of the last successful read of the enclosure.", {}};
  Family failures{"zavizar_read_failures_total", "counter",
                  "Failed reads of the enclosure since the monitor started.", {}};

  // The count has no labels and is always added, so an empty list still prints one family with
  // value 0.
  count.Add("", std::to_string(reports.size()));
  for (const EnclosureReport& r : reports) {
    const EnclosureStatus& st = r.status;
    const std::string id = Label("position", std::to_string(r.position)) + "," +
                           Label("drive", std::to_string(r.drive));
    info.Add(id + "," + Label("chip", r.chip == ChipKind::PortMultiplier ? "portmultiplier" : "raid") +
                 "," + Label("model", Trimmed(ModelText(r.info.modelName()))) + "," +
                 Label("firmware", FirmwareRevisionText(r.info)) + "," +
                 Label("mode", ModeName(st.arrayMode())),
             "1");
    const bool scanReporting = ScanReportingOf(r);
    const ArrayState state = ArrayStateOf(st, scanReporting);
    // Every state gets a sample, 1 for the current one and 0 for the rest.
    for (ArrayState s : {ArrayState::Normal, ArrayState::Degraded, ArrayState::Rebuilding, ArrayState::Failed})
      array.Add(id + "," + Label("state", ArrayStateName(s)), s == state ? "1" : "0");
    // Multiplied by 512 for bytes: 2 gives 1024.
    arrayBytes.Add(id, std::to_string(st.arrayCapacity() * 512));
    for (int n = 0; n < 2; ++n) {
      const std::string slot = id + "," + Label("slot", n == 0 ? "HDD1" : "HDD2");
      const MemberState ms = MemberStateOf(st, n);
      for (MemberState s : {MemberState::Present, MemberState::Absent, MemberState::Failed, MemberState::Inserted})
        member.Add(slot + "," + Label("state", MemberStateName(s)), s == ms ? "1" : "0");
      memberBytes.Add(slot, std::to_string(st.memberCapacity(n) * 512));
    }
    // Present only while ProgressOf reports a task; percent 37.5 becomes the ratio 0.375.
    if (const auto p = ProgressOf(st, scanReporting))
      progress.Add(id + "," + Label("slot", p->member == 0 ? "HDD1" : "HDD2") + "," +
                       Label("task", p->scan ? "scan" : "rebuild"),
                   Number(p->percent / 100.0));
    if (const auto e = EnvironmentOf(st)) {
      fan.Add(id, std::to_string(e->fanRpm));
      fanAlarm.Add(id, e->fanAlarm ? "1" : "0");
      temp.Add(id, std::to_string(e->celsius));
      tempAlarm.Add(id, e->temperatureAlarm ? "1" : "0");
    }
    // A drive with no successful read has 0 and gets no timestamp; failures are added for every
    // enclosure, zero included.
    if (reads.LastSuccessSeconds(r.drive) > 0) lastRead.Add(id, Number(reads.LastSuccessSeconds(r.drive)));
    failures.Add(id, std::to_string(reads.Failures(r.drive)));
  }

  std::string out;
  for (const Family* f : {&count, &info, &array, &arrayBytes, &member, &memberBytes, &progress, &fan,
                          &fanAlarm, &temp, &tempAlarm, &lastRead, &failures}) {
    // A family without samples is left out with its HELP and TYPE lines, e.g. the sensor families
    // when no enclosure reports an environment.
    if (f->samples.empty()) continue;
    out += std::string("# HELP ") + f->name + " " + f->help + "\n";
    out += std::string("# TYPE ") + f->name + " " + f->type + "\n";
    for (const std::string& s : f->samples) out += s + "\n";
  }
  return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
  const std::string temp = path + ".tmp";
  fileops::ReplaceStep failed = fileops::ReplaceStep::None;
  std::string why;
  if (fileops::Replace(path, temp, content, &failed, &why)) return true;
  if (error) {
    // The message names the failed step: creating the temporary file, writing it, or renaming it
    // over path.
    if (failed == fileops::ReplaceStep::Create) *error = path + ": cannot create " + temp + ": " + why;
    else if (failed == fileops::ReplaceStep::Replace) *error = path + ": cannot replace: " + why;
    else *error = path + ": cannot write: " + why;
  }
  return false;
}

}  // namespace zz
