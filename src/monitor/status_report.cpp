/*
 * Builds the status report. ReportsOf copies each enclosure's records into EnclosureReport values,
 * and ReadEnclosureOnce refreshes one enclosure's records with a single command sequence.
 * StatusText, StatusJson and StatusExitCode render those reports. They share the derived views
 * ArrayStateOf, MemberStateOf, ProgressOf and EnvironmentOf, so text, JSON and exit code read the
 * status bits the same way; ProgressOf follows the busy-bit rules of the monitor's Progress.
 * ValidUtf8 and JsonString turn arbitrary bytes into valid UTF-8 and escaped JSON strings.
 */
#include "monitor/status_report.h"

#include <algorithm>
#include <cstdio>

#include "monitor/event_log.h"

namespace zz {

const char* ArrayStateName(ArrayState s) {
  switch (s) {
    case ArrayState::Normal: return "normal";
    case ArrayState::Degraded: return "degraded";
    case ArrayState::Rebuilding: return "rebuilding";
    case ArrayState::Failed: return "failed";
  }
  // Fallback for values outside the enumerators.
  return "failed";
}

const char* MemberStateName(MemberState s) {
  switch (s) {
    case MemberState::Present: return "present";
    case MemberState::Absent: return "absent";
    case MemberState::Failed: return "failed";
    case MemberState::Inserted: return "inserted";
  }
  return "absent";
}

MemberState MemberStateOf(const EnclosureStatus& st, int member) {
  const MemberBits& bits = kMemberBits[member];
  const uint8_t flags = st.memberFlags();
  // Checked in the same order as the monitor's member events, so the first set bit wins. With none
  // set the member counts as absent.
  if (flags & bits.absent) return MemberState::Absent;
  if (flags & bits.present) return MemberState::Present;
  if (flags & bits.failed) return MemberState::Failed;
  if (flags & bits.inserted) return MemberState::Inserted;
  return MemberState::Absent;
}

std::optional<TaskProgress> ProgressOf(const EnclosureStatus& st, bool scanReporting) {
  const uint8_t busy = st.busyFlags();
  if (!(busy & 0x03)) return std::nullopt;
  TaskProgress p;
  // Bit 0: HDD1 is the busy member (rebuilt from HDD2, or scanned).
  p.member = (busy & 0x01) ? 0 : 1;
  // A busy task counts as a scan only if the firmware reports scans and bit 7 is set; otherwise it
  // is a rebuild.
  p.scan = scanReporting && (busy & 0x80);
  p.percent = st.progressPercent();
  return p;
}

ArrayState ArrayStateOf(const EnclosureStatus& st, bool scanReporting) {
  const auto task = ProgressOf(st, scanReporting);
  // A running scan does not make the array rebuilding; its state then comes from the member bits
  // below.
  if (task && !task->scan) return ArrayState::Rebuilding;
  const uint8_t present = st.memberFlags() & (kMemberBits[0].present | kMemberBits[1].present);
  if (present == (kMemberBits[0].present | kMemberBits[1].present)) return ArrayState::Normal;
  if (present == 0) return ArrayState::Failed;
  // One member left: a mirror (or disks passed through one by one) still
  // holds the data; a striped or spanned array does not.
  const uint8_t mode = st.arrayMode();
  if (mode == 0 || mode == 2 || mode == 3) return ArrayState::Failed;
  return ArrayState::Degraded;
}

std::optional<Environment> EnvironmentOf(const EnclosureStatus& st) {
  const uint8_t env = st.envFlags();
  // A high nibble other than 0xA, or the value 0xAA, gives no environment; the renderers then
  // print "no sensor" or null.
  if ((env & 0xF0) != 0xA0 || env == 0xAA) return std::nullopt;
  Environment e;
  e.fanRpm = st.fanRpm();
  e.fanAlarm = env & 0x01;
  e.celsius = st.temperature();
  e.temperatureAlarm = env & 0x04;
  return e;
}

std::vector<EnclosureReport> ReportsOf(DeviceState& state, const std::vector<uint8_t>& readResults) {
  std::vector<EnclosureReport> out;
  // The count is clamped to 0..kSlotCount, so a negative count yields no reports.
  const int count = std::min(std::max(state.EnclosureCount, 0), kSlotCount);
  for (int i = 0; i < count; ++i) {
    EnclosureReport r;
    r.position = i;
    r.drive = DriveOf(state.entries[static_cast<size_t>(i)]);
    r.chip = state.traits[static_cast<size_t>(i)].chipKind;
    r.info = state.InfoAt(i);
    r.status = state.StatusAt(i);
    // When readResults is shorter, readResult keeps its default for the remaining positions.
    if (static_cast<size_t>(i) < readResults.size()) r.readResult = readResults[static_cast<size_t>(i)];
    out.push_back(r);
  }
  return out;
}

// Unlike Monitor::ReadOnce, this sends status before progress, asks for progress at most once and
// returns the first failing code at once. It has no panel trace and no turn limit.
uint8_t ReadEnclosureOnce(DeviceState& state, KnockChannel& channel, Clock& clock, int position) {
  if (position < 0 || position >= state.EnclosureCount) return kKnockOpenFailed;
  EnclosureStatus& st = state.StatusAt(position);
  const ControllerInfo& info = state.InfoAt(position);
  const uint8_t drive = DriveOf(state.entries[static_cast<size_t>(position)]);
  std::array<uint8_t, 512> r{};
  uint8_t rc = kKnockOk;

  state.TargetEnclosure = position;
  if (state.traits[static_cast<size_t>(position)].hasEnvSensors) {
    clock.SleepMs(200);
    rc = channel.QueryControllerInfo(r.data());
    if (rc != kKnockOk) return rc;
    DecodeEnvironment(r.data(), st, true, false);
  }
  clock.SleepMs(200);
  state.TargetEnclosure = position;
  rc = channel.QueryStatus(r.data());
  if (rc != kKnockOk) return rc;
  const bool busy = DecodeStatusReply(r.data(), st, info, drive, false,
                                      channel.transport().StatusExtensionTrusted());
  // Progress is queried only when the status showed a busy member, and its decode result is
  // ignored.
  if (busy) {
    clock.SleepMs(200);
    state.TargetEnclosure = position;
    rc = channel.QueryProgress(r.data());
    if (rc != kKnockOk) return rc;
    DecodeProgressReply(r.data(), st);
  }
  return kKnockOk;
}

bool ScanReportingOf(const EnclosureReport& r) {
  return ScanReportingFor(FirmwareRevisionText(r.info));
}

ArrayState ArrayStateOf(const EnclosureReport& r) { return ArrayStateOf(r.status, ScanReportingOf(r)); }

namespace {

std::string Hdd(int member) { return member == 0 ? "HDD1" : "HDD2"; }

// Example: a scan of member 1 at 42 gives "HDD2 Scan 42%", and a rebuild of member 0 at 42 gives
// "HDD2 --> HDD1 42%".
std::string ProgressText(const TaskProgress& p) {
  const std::string pct = std::to_string(p.percent) + "%";
  if (p.scan) return Hdd(p.member) + " Scan " + pct;
  // The event log's direction: towards the member being rebuilt.
  return (p.member == 0 ? "HDD2 --> HDD1 " : "HDD1 --> HDD2 ") + pct;
}

// buf fits two digits and the terminator for any uint8_t.
std::string Hex2(uint8_t v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

}  // namespace

std::string StatusText(const std::vector<EnclosureReport>& reports) {
  if (reports.empty()) return "No enclosure was found.\n";
  std::string out;
  SystemClock clock;
  for (size_t k = 0; k < reports.size(); ++k) {
    const EnclosureReport& r = reports[k];
    if (k > 0) out += "\n";
    // The very device block the event log writes.
    EventLog block("", clock);
    // A new EventLog per report means Lines() holds only this enclosure's block.
    block.WriteDeviceBlock(r.position, r.status, r.info);
    // Invalid bytes in a block line print as U+FFFD rather than breaking the UTF-8 output.
    for (const std::string& line : block.Lines()) out += ValidUtf8(line) + "\n";
    const bool scanReporting = ScanReportingOf(r);
    out += "State : " + std::string(ArrayStateName(ArrayStateOf(r.status, scanReporting))) + "\n";
    if (const auto p = ProgressOf(r.status, scanReporting)) out += "Progress : " + ProgressText(*p) + "\n";
    if (const auto e = EnvironmentOf(r.status)) {
      out += "Fan : " + std::to_string(e->fanRpm) + " rpm" + (e->fanAlarm ? " (alarm)" : "") + "\n";
      out += "Temperature : " + std::to_string(e->celsius) + " C" +
             (e->temperatureAlarm ? " (alarm)" : "") + "\n";
    } else {
      out += "Fan : no sensor\nTemperature : no sensor\n";
    }
    // The figures printed above are the records held from before the failed reading.
    if (r.readResult != kKnockOk)
      out += "Reading failed (error " + Hex2(r.readResult) + "); shown as last known.\n";
  }
  return out;
}

namespace {

// Encodes at most three bytes, so only code points below 0x10000; it is only ever given 0xFFFD
// here.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// Each byte that does not start a complete, well-formed sequence becomes one U+FFFD, and the scan
// moves on by one byte. For example, "\xC3(" gives U+FFFD then "(".
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    int len = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms (below the minimum for their length), values above U+10FFFF and
    // surrogates.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(text, i, static_cast<size_t>(len));
      i += static_cast<size_t>(len);
    } else {
      AppendUtf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

std::string JsonString(const std::string& raw) {
  // Validating first keeps the output valid UTF-8; bytes at or above 0x80 are then copied
  // unescaped.
  const std::string s = ValidUtf8(raw);
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string Trimmed(const std::string& text) {
  // NUL counts as a blank, so trailing zero padding is trimmed too. An all-blank string gives "".
  const std::string blanks(" \t\0", 3);
  const size_t b = text.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  const size_t e = text.find_last_not_of(blanks);
  return text.substr(b, e - b + 1);
}

std::string StatusJson(const std::vector<EnclosureReport>& reports) {
  std::string o = "{\"enclosures\": [";
  for (size_t k = 0; k < reports.size(); ++k) {
    const EnclosureReport& r = reports[k];
    const EnclosureStatus& st = r.status;
    const bool scanReporting = ScanReportingOf(r);
    // The separator goes before each element, so no trailing comma appears.
    o += k == 0 ? "\n" : ",\n";
    o += "  {\n";
    o += "    \"position\": " + std::to_string(r.position) + ",\n";
    o += "    \"drive\": " + std::to_string(r.drive) + ",\n";
    o += "    \"chip\": " + JsonString(r.chip == ChipKind::PortMultiplier ? "portmultiplier" : "raid") + ",\n";
    o += "    \"model\": " + JsonString(Trimmed(ModelText(r.info.modelName()))) + ",\n";
    o += "    \"firmware\": " + JsonString(FirmwareRevisionText(r.info)) + ",\n";
    o += "    \"mode\": " + JsonString(ModeName(st.arrayMode())) + ",\n";
    o += "    \"capacity\": " + JsonString(CapacityText(st.arrayCapacity())) + ",\n";
    o += "    \"capacitySectors\": " + std::to_string(st.arrayCapacity()) + ",\n";
    o += "    \"state\": " + JsonString(ArrayStateName(ArrayStateOf(st, scanReporting))) + ",\n";
    // The progress member is 1-based here, matching the HDD1/HDD2 slot names.
    if (const auto p = ProgressOf(st, scanReporting))
      o += "    \"progress\": {\"member\": " + std::to_string(p->member + 1) + ", \"task\": " +
           JsonString(p->scan ? "scan" : "rebuild") + ", \"percent\": " + std::to_string(p->percent) +
           "},\n";
    else
      o += "    \"progress\": null,\n";
    if (const auto e = EnvironmentOf(st)) {
      o += "    \"fan\": {\"rpm\": " + std::to_string(e->fanRpm) + ", \"alarm\": " + Bool(e->fanAlarm) + "},\n";
      o += "    \"temperature\": {\"celsius\": " + std::to_string(e->celsius) + ", \"alarm\": " +
           Bool(e->temperatureAlarm) + "},\n";
    } else {
      o += "    \"fan\": null,\n    \"temperature\": null,\n";
    }
    o += "    \"members\": [";
    for (int n = 0; n < 2; ++n) {
      o += n == 0 ? "\n" : ",\n";
      o += "      {\"slot\": " + JsonString(Hdd(n)) + ", \"state\": " +
           JsonString(MemberStateName(MemberStateOf(st, n))) + ", \"model\": " +
           JsonString(Trimmed(ModelText(st.memberModel(n)))) + ", \"serial\": " +
           JsonString(Trimmed(SerialText(st.memberSerial(n)))) + ", \"capacity\": " +
           JsonString(CapacityText(st.memberCapacity(n))) + ", \"capacitySectors\": " +
           std::to_string(st.memberCapacity(n)) + ", \"sataSpeed\": " +
           JsonString(SataSpeedName(st.memberSataSpeed(n))) + "}";
    }
    o += "\n    ]\n  }";
  }
  // An empty list closes as {"enclosures": []}.
  o += reports.empty() ? "]}\n" : "\n]}\n";
  return o;
}

int StatusExitCode(const std::vector<EnclosureReport>& reports) {
  // No reports, or any failed reading, gives kStatusNoneOrReadFailed, even when an earlier
  // enclosure was already found not normal.
  if (reports.empty()) return kStatusNoneOrReadFailed;
  bool allNormal = true;
  for (const EnclosureReport& r : reports) {
    if (r.readResult != kKnockOk) return kStatusNoneOrReadFailed;
    if (ArrayStateOf(r) != ArrayState::Normal) allNormal = false;
  }
  return allNormal ? kStatusAllNormal : kStatusNotNormal;
}

}  // namespace zz
