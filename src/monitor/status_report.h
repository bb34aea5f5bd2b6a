// What `zavizar status` prints: a one-shot report of every enclosure in the
// published table, as text for people and as JSON for scripts, and the exit
// status that sums it up.  The array and member states are derived from the
// records with the rules the status page and the event detector use; the
// records themselves are decoded only by records.cpp.  Standard C++ only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/clock.h"
#include "device/enclosure.h"
#include "device/knock.h"

namespace zz {

enum class ArrayState { Normal, Degraded, Rebuilding, Failed };
enum class MemberState { Present, Absent, Failed, Inserted };

// "normal", "degraded", "rebuilding", "failed".
const char* ArrayStateName(ArrayState s);
// "present", "absent", "failed", "inserted".
const char* MemberStateName(MemberState s);

// The member's state by memberFlags, in the order the device block tests
// them (absent, present, failed, inserted); no bit at all counts as absent.
MemberState MemberStateOf(const EnclosureStatus& st, int member);

// A running rebuild or scan (busyFlags bit 0 or 1).  `member` is 0 for HDD1,
// 1 for HDD2: the member being rebuilt, or the one being scanned.
struct TaskProgress {
  int member = 0;
  bool scan = false;
  int percent = 0;
};
// `scanReporting` as derived from the enclosure's firmware revision: without
// it a busy member is always a rebuild.
std::optional<TaskProgress> ProgressOf(const EnclosureStatus& st, bool scanReporting);

// The array's condition.  A rebuild running: rebuilding.  Otherwise, as the
// status page's centre text: both members present is normal, none present
// failed, one present degraded; except that an array which keeps no copy of
// its data (striping, NRAID, JBOD) has failed once a member is missing.
ArrayState ArrayStateOf(const EnclosureStatus& st, bool scanReporting);

// Fan and temperature, when the controller reports them: envFlags high
// nibble 0xA (set at discovery for an enclosure with sensors) and not the
// value 0xAA that hides the panel.  The alarm bits are the controller's
// (envFlags bit 0 fan, bit 2 temperature), as the status page shows them.
struct Environment {
  int fanRpm = 0;
  bool fanAlarm = false;
  int celsius = 0;
  bool temperatureAlarm = false;
};
std::optional<Environment> EnvironmentOf(const EnclosureStatus& st);

// One enclosure as `status` reports it: a copy of its table entry and
// records, and the result of the read made for the report.
struct EnclosureReport {
  int position = 0;  // list position, 0 for the first enclosure (shown as Device1)
  uint8_t drive = 0;
  ChipKind chip = ChipKind::RaidController;
  ControllerInfo info;
  EnclosureStatus status;
  uint8_t readResult = kKnockOk;  // knock result code of the read; 0 = read
};

// Reports for every enclosure of the published table, in list order.
// `readResults[i]` is the result of ReadEnclosureOnce for position i
// (missing entries count as read).
std::vector<EnclosureReport> ReportsOf(DeviceState& state,
                                       const std::vector<uint8_t>& readResults = {});

// Reads enclosure `position` once as a polling cycle does: the controller
// info when it reports fan and temperature, the status, and the progress
// while a member is busy, decoding each reply into the enclosure's records.
// Returns kKnockOk or the first failed command's result code (the records
// then keep what they held).  The channel must address
// state.TargetDrive(); this sets TargetEnclosure to `position`.
uint8_t ReadEnclosureOnce(DeviceState& state, KnockChannel& channel, Clock& clock, int position);

// Derived values of a report.
bool ScanReportingOf(const EnclosureReport& r);
ArrayState ArrayStateOf(const EnclosureReport& r);

// Text for people: one block per enclosure (the event log's device block,
// then state, progress, fan and temperature), blocks separated by a blank
// line; "No enclosure was found." when there is none.
std::string StatusText(const std::vector<EnclosureReport>& reports);

// {"enclosures": [...]} with the fields of each enclosure and its members;
// ends with a newline.
std::string StatusJson(const std::vector<EnclosureReport>& reports);

// Exit status of `status`: 3 when no enclosure was found or a read failed,
// else 1 when an array is not normal, else 0.
inline constexpr int kStatusAllNormal = 0;
inline constexpr int kStatusNotNormal = 1;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusNoneOrReadFailed = 3;
int StatusExitCode(const std::vector<EnclosureReport>& reports);

// Text from the controller made safe for JSON and for metric labels: valid
// UTF-8 passes, every other byte becomes U+FFFD.
std::string ValidUtf8(const std::string& text);
// A JSON string literal of `text`: made valid UTF-8 first (ValidUtf8), then
// quotes, backslashes and control characters escaped, so texts of any bytes
// from a disk or a controller give valid JSON.
std::string JsonString(const std::string& text);
// Leading and trailing blanks and zero bytes removed.
std::string Trimmed(const std::string& text);

}  // namespace zz
