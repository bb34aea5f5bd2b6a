/*
 * Turns a JSON scenario into simulated enclosures and a timeline of changes to them, and refuses a
 * bad scenario with the dotted path of the offending key. LoadFile reads a bounded amount of a
 * file and hands the text to LoadText, which parses it with Qt and runs ScenarioReader. Each check
 * in the reader throws a Refusal, which LoadText turns into one error message, so reading stops at
 * the first problem. The reader builds each enclosure's ControllerModel and wraps it in a
 * ControllerEmulator held by a Slot. It turns each timeline entry into a callback. Install puts
 * plugged slots on a SimBus, and Apply then runs the callbacks whose time has come.
 */
#include "scenario.h"

#include "wire_format.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace zz::sim {

namespace {

// The built-in demo.  sim/demo.json holds the same text for users who want
// a starting point of their own; a test keeps the two identical.
constexpr const char kDemo[] = R"json({
  "description": "Two enclosures: a mirror whose HDD2 is being rebuilt and a striped pair.",
  "enclosures": [
    {
      "drive": 1,
      "identity": "raid",
      "firmware": "1001260127700000",
      "model": "Dual Bay RAID",
      "inquiryVendor": "DUALBAY",
      "inquiryProduct": "RAID Enclosure",
      "sensors": {"temperature": 38, "fan": 2100},
      "spiType": 65,
      "flashSize": 1048576,
      "mode": 2,
      "capacity": 1953525168,
      "optionFlags": 1,
      "alarmSource": 17,
      "envFlags": 160,
      "volumes": ["E"],
      "progress": {"member": 2, "scan": false, "percent": 42},
      "members": [
        {
          "state": 0,
          "model": "ZD1000LM-2CA101",
          "serial": "ZA1K7Q3M",
          "capacity": 1953525168,
          "sataSpeed": 2,
          "smart": {
            "attributes": [[1, 117, 99, 120003456], [3, 97, 96, 0], [4, 100, 100, 58],
                           [5, 30, 30, 1488], [7, 84, 60, 234567890], [9, 72, 72, 24891],
                           [10, 100, 100, 0], [12, 100, 100, 57], [194, 38, 45, 38],
                           [197, 100, 100, 16], [198, 100, 100, 16], [199, 200, 200, 0]],
            "thresholds": [[1, 6], [3, 0], [4, 20], [5, 36], [7, 30], [9, 0], [10, 97],
                           [12, 20], [194, 0], [197, 0], [198, 0], [199, 0]]
          }
        },
        {
          "state": 1,
          "model": "ZD1000LM-2CA101",
          "serial": "ZA1K9R0T",
          "capacity": 1953525168,
          "sataSpeed": 2,
          "smart": {
            "attributes": [[1, 100, 100, 1024], [3, 98, 98, 0], [4, 100, 100, 3],
                           [5, 100, 100, 0], [7, 100, 253, 1200], [9, 100, 100, 14],
                           [10, 100, 100, 0], [12, 100, 100, 3], [194, 37, 40, 37],
                           [197, 100, 100, 0], [198, 100, 100, 0], [199, 200, 200, 0]],
            "thresholds": [[1, 6], [3, 0], [4, 20], [5, 36], [7, 30], [9, 0], [10, 97],
                           [12, 20], [194, 0], [197, 0], [198, 0], [199, 0]]
          }
        }
      ]
    },
    {
      "drive": 2,
      "identity": "raid",
      "firmware": "0912150127700000",
      "model": null,
      "inquiryVendor": "DUALBAY",
      "inquiryProduct": "Stripe Enclosure",
      "sensors": null,
      "spiType": 65,
      "mode": 1,
      "capacity": 7814037168,
      "volumes": ["F", "G"],
      "members": [
        {
          "state": 0,
          "model": "HT2000SA-7K24B",
          "serial": "HT7K1A2B3C4D",
          "capacity": 3907029168,
          "sataSpeed": 1,
          "smart": {
            "attributes": [[1, 100, 100, 0], [3, 125, 118, 0], [4, 100, 100, 412],
                           [5, 100, 100, 0], [7, 100, 100, 0], [9, 61, 61, 34102],
                           [10, 100, 100, 0], [12, 100, 100, 409], [194, 162, 142, 37],
                           [197, 100, 100, 0], [198, 100, 100, 0], [199, 200, 200, 2]],
            "thresholds": [[1, 62], [3, 33], [4, 0], [5, 5], [7, 67], [9, 0], [10, 60],
                           [12, 0], [194, 0], [197, 0], [198, 0], [199, 0]]
          }
        },
        {
          "state": 0,
          "model": "HT2000SA-7K24B",
          "serial": "HT7K1A2B9Z8Y",
          "capacity": 3907029168,
          "sataSpeed": 1,
          "smart": {
            "attributes": [[1, 100, 100, 0], [3, 126, 119, 0], [4, 100, 100, 398],
                           [5, 100, 100, 0], [7, 100, 100, 0], [9, 61, 61, 34098],
                           [10, 100, 100, 0], [12, 100, 100, 395], [194, 166, 145, 36],
                           [197, 100, 100, 0], [198, 100, 100, 0], [199, 200, 200, 0]],
            "thresholds": [[1, 62], [3, 33], [4, 0], [5, 5], [7, 67], [9, 0], [10, 60],
                           [12, 0], [194, 0], [197, 0], [198, 0], [199, 0]]
          }
        }
      ]
    }
  ],
  "timeline": [
    {"at": 15, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 46}},
    {"at": 30, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 50}},
    {"at": 45, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 54}},
    {"at": 60, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 58}},
    {"at": 75, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 62}},
    {"at": 90, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 66}},
    {"at": 90, "drive": 1, "temperature": 39, "fan": 2160},
    {"at": 105, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 70}},
    {"at": 120, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 74}},
    {"at": 135, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 78}},
    {"at": 150, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 82}},
    {"at": 165, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 86}},
    {"at": 180, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 90}},
    {"at": 195, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 94}},
    {"at": 200, "drive": 1, "temperature": 40, "fan": 2220},
    {"at": 210, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 97}},
    {"at": 225, "drive": 1, "progress": {"member": 2, "scan": false, "percent": 99}},
    {"at": 240, "drive": 1, "progress": null}
  ]
}
)json";

// The largest 48-bit value, 281474976710655, is the upper bound for member capacities and SMART
// raw values. A double holds every whole number up to this exactly, so Whole's comparisons stay
// exact.
constexpr uint64_t kMax48 = (1ull << 48) - 1;
// This is 2^32 - 1. As milliseconds it is about 4.29e12, far inside the 64-bit elapsed clock that
// Apply receives.
constexpr double kMaxAtSeconds = 4294967295.0;  // about 136 years

// Why a scenario is refused: the key's path and the problem.
struct Refusal {
  // The key path is built with Member and Index, for example "enclosures[0].members[1].serial".
  // LoadText prints it before the problem, as "path: problem".
  std::string path;
  std::string problem;
};

// Throwing, instead of returning a status, lets every Read helper stop at the first problem
// without checking results. LoadText is the only place that catches it.
[[noreturn]] void Refuse(const std::string& path, const std::string& problem) {
  throw Refusal{path, problem};
}

// QString::toStdString yields UTF-8. The Text checks ensure that scenario values reaching here are
// plain ASCII.
std::string Std(const QString& s) { return s.toStdString(); }

// An empty path gives the bare key, so top-level keys read as "timeline", not ".timeline".
// Member("enclosures[0]", "drive") gives "enclosures[0].drive".
std::string Member(const std::string& path, const QString& key) {
  return path.empty() ? Std(key) : path + "." + Std(key);
}

// Index("enclosures", 1) gives "enclosures[1]", and nesting gives "x[2][0]" for an element inside
// a list element.
std::string Index(const std::string& path, qsizetype i) { return path + "[" + std::to_string(i) + "]"; }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Names the JSON kind actually found, for "expected X, not Y" messages. The default branch covers
// QJsonValue::Undefined, which QJsonObject::value returns for a missing key.
const char* KindOf(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "true/false";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "text";
    case QJsonValue::Array: return "a list";
    case QJsonValue::Object: return "an object";
    default: return "nothing";
  }
}

// Every type mismatch goes through here, so all such refusals share the form "expected a list, not
// text".
[[noreturn]] void Expected(const std::string& path, const char* what, const QJsonValue& v) {
  Refuse(path, std::string("expected ") + what + ", not " + KindOf(v));
}

// A whole value below 1e18 prints as an integer, so 300 shows as "300" and not
// "300.00000000000000". Other values use 17 significant digits, so 2.5 shows as "2.5" and the
// exact double a user wrote is reproduced.
std::string NumberText(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e18)
    return std::to_string(static_cast<long long>(d));
  return Std(QString::number(d, 'g', 17));
}

// Accepts only a JSON number that is finite, has no fraction and lies in [lo, hi], with the bounds
// compared as doubles. With 0..255, 2.5 is refused with "expected a whole number, not 2.5" and 300
// with "300 is out of range 0..255". A JSON string "5" is refused as text.
uint64_t Whole(const QJsonValue& v, const std::string& path, uint64_t lo, uint64_t hi) {
  if (!v.isDouble()) Expected(path, "a number", v);
  const double d = v.toDouble();
  if (!std::isfinite(d) || d != std::floor(d)) Refuse(path, "expected a whole number, not " + NumberText(d));
  if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
    Refuse(path, NumberText(d) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  return static_cast<uint64_t>(d);
}

// Byte-sized fields such as state, mode and flag bytes take 0..255, so the cast cannot truncate.
uint8_t Byte(const QJsonValue& v, const std::string& path) {
  return static_cast<uint8_t>(Whole(v, path, 0, 255));
}

// Only JSON true or false is accepted; 0, 1 and "true" are refused.
bool Flag(const QJsonValue& v, const std::string& path) {
  if (!v.isBool()) Expected(path, "true or false", v);
  return v.toBool();
}

// The character check runs before the length check, so an over-long string holding a non-ASCII
// character reports the character. Because every character is 0x20..0x7E by then, the QString
// length equals the byte length of the returned string. An empty string passes; callers that need
// a value check for emptiness themselves.
std::string Text(const QJsonValue& v, const std::string& path, size_t maxLength) {
  if (!v.isString()) Expected(path, "text", v);
  const QString q = v.toString();
  for (QChar c : q)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E)
      Refuse(path, "only printable ASCII characters are allowed");
  if (static_cast<size_t>(q.size()) > maxLength)
    Refuse(path, "longer than " + std::to_string(maxLength) + " characters");
  return Std(q);
}

// Returns a copy of the array, so callers index it freely.
QJsonArray List(const QJsonValue& v, const std::string& path) {
  if (!v.isArray()) Expected(path, "a list", v);
  return v.toArray();
}

// An object whose keys must all be known.
class Obj {
 public:
  // Every key of the object must appear in `allowed`, and the first unknown one is refused with
  // its full path. A present "comment" is validated as text of up to 100000 characters and then
  // ignored. Each caller lists "comment" in `allowed`, otherwise it would be refused as unknown
  // before this check. At the top level the path is empty, so a type error there is reported as
  // "top level".
  Obj(const QJsonValue& v, std::string path, const std::vector<const char*>& allowed)
      : path_(std::move(path)) {
    if (!v.isObject()) Expected(path_.empty() ? "top level" : path_, "an object", v);
    o_ = v.toObject();
    for (const QString& key : o_.keys()) {
      const bool known = std::any_of(allowed.begin(), allowed.end(),
                                     [&](const char* a) { return key == QLatin1String(a); });
      if (!known) Refuse(Member(path_, key), "unknown key");
    }
    if (o_.contains(QStringLiteral("comment"))) Text(o_.value(QStringLiteral("comment")), At("comment"), 100000);
  }
  bool Has(const char* key) const { return o_.contains(QLatin1String(key)); }
  // A missing key yields an Undefined value. Every reader that takes it then refuses it as
  // "nothing", so optional keys are guarded with Has first.
  QJsonValue operator[](const char* key) const { return o_.value(QLatin1String(key)); }
  // Builds the error path of a child key, such as "enclosures[1].mode" for At("mode").
  std::string At(const char* key) const { return Member(path_, QLatin1String(key)); }
  const std::string& path() const { return path_; }
  const QJsonObject& object() const { return o_; }
  // Used for keys that have no default. The refusal names the missing key's own path, not the
  // object's.
  void Require(const char* key) const {
    if (!Has(key)) Refuse(At(key), "required key missing");
  }

 private:
  std::string path_;
  QJsonObject o_;
};

// Changes to one member disk, from an enclosure's "members" or a timeline
// entry; absent keys leave the disk as it is.
struct MemberPatch {
  // Each field left empty means "leave this as it is". The same patch type therefore serves both
  // the full member description in an enclosure and a partial change in a timeline entry.
  std::optional<uint8_t> state;
  std::optional<std::string> model, serial;
  std::optional<uint64_t> capacity;
  std::optional<uint8_t> sataSpeed;
  std::optional<std::vector<SmartAttribute>> attributes;
  std::optional<std::vector<std::pair<uint8_t, uint8_t>>> thresholds;

  // Only fields that were given are copied. The attributes and thresholds lists replace the disk's
  // lists as a whole; they are not merged by attribute id.
  void ApplyTo(MemberDisk& d) const {
    if (state) d.state = *state;
    if (model) d.model = *model;
    if (serial) d.serial = *serial;
    if (capacity) d.capacity = *capacity;
    if (sataSpeed) d.sataSpeed = *sataSpeed;
    if (attributes) d.attributes = *attributes;
    if (thresholds) d.thresholds = *thresholds;
  }
};

// Writes into `p` only the lists that are present, so an entry that gives just "thresholds" keeps
// the disk's attributes. Ids must be 1..255 and unique within their list; the order given is kept.
// Nothing ties threshold ids to attribute ids.
void ReadSmart(const QJsonValue& v, const std::string& path, MemberPatch& p) {
  const Obj o(v, path, {"attributes", "thresholds", "comment"});
  if (o.Has("attributes")) {
    const std::string base = o.At("attributes");
    const QJsonArray list = List(o["attributes"], base);
    // The controller's SMART page has room for 30 entries.
    if (list.size() > 30) Refuse(base, "more than 30 attributes");
    std::vector<SmartAttribute> attrs;
    std::set<int> seen;
    for (qsizetype i = 0; i < list.size(); ++i) {
      const std::string at = Index(base, i);
      const QJsonArray a = List(list[i], at);
      // Each attribute is a four-element list. [5, 100, 100] or [5, 100, 100, 0, 1] is refused at
      // that element's path.
      if (a.size() != 4) Refuse(at, "expected [id, value, worst, raw]");
      SmartAttribute s{};
      s.id = static_cast<uint8_t>(Whole(a[0], Index(at, 0), 1, 255));
      s.value = Byte(a[1], Index(at, 1));
      s.worst = Byte(a[2], Index(at, 2));
      // The raw value is limited to 48 bits, so 2^48 or more is refused.
      s.raw = Whole(a[3], Index(at, 3), 0, kMax48);
      // A repeated id is reported at the id of the second occurrence. Two entries for id 5, at
      // indexes 0 and 1, are refused at "...attributes[1][0]" with "attribute 5 is given twice".
      if (!seen.insert(s.id).second) Refuse(Index(at, 0), "attribute " + std::to_string(s.id) + " is given twice");
      attrs.push_back(s);
    }
    p.attributes = std::move(attrs);
  }
  if (o.Has("thresholds")) {
    const std::string base = o.At("thresholds");
    const QJsonArray list = List(o["thresholds"], base);
    if (list.size() > 30) Refuse(base, "more than 30 thresholds");
    std::vector<std::pair<uint8_t, uint8_t>> thr;
    std::set<int> seen;
    for (qsizetype i = 0; i < list.size(); ++i) {
      const std::string at = Index(base, i);
      const QJsonArray a = List(list[i], at);
      if (a.size() != 2) Refuse(at, "expected [id, threshold]");
      // Id 0 is refused by the lower bound of 1, the same rule as for attributes.
      const auto id = static_cast<uint8_t>(Whole(a[0], Index(at, 0), 1, 255));
      const uint8_t value = Byte(a[1], Index(at, 1));
      if (!seen.insert(id).second) Refuse(Index(at, 0), "threshold " + std::to_string(id) + " is given twice");
      thr.emplace_back(id, value);
    }
    p.thresholds = std::move(thr);
  }
}

// The member keys of `o` (shared by enclosures and timeline entries).
MemberPatch ReadMemberKeys(const Obj& o) {
  // Reads whichever member keys are present. Enclosure members reach here through an Obj that
  // allows only these keys; timeline entries reach here through one that also allows "member",
  // "at" and "drive", which this function ignores. Limits: model 40 characters, serial 20,
  // capacity 48 bits, sataSpeed 0..15.
  MemberPatch p;
  if (o.Has("state")) p.state = Byte(o["state"], o.At("state"));
  if (o.Has("model")) p.model = Text(o["model"], o.At("model"), 40);
  if (o.Has("serial")) p.serial = Text(o["serial"], o.At("serial"), 20);
  if (o.Has("capacity")) p.capacity = Whole(o["capacity"], o.At("capacity"), 0, kMax48);
  if (o.Has("sataSpeed")) p.sataSpeed = static_cast<uint8_t>(Whole(o["sataSpeed"], o.At("sataSpeed"), 0, 15));
  if (o.Has("smart")) ReadSmart(o["smart"], o.At("smart"), p);
  return p;
}

// A running task: {"member": 1|2, "scan": bool, "percent": 0..100}.
RunningTask ReadTask(const QJsonValue& v, const std::string& path) {
  // "member" is required. Scan defaults to false and percent to 0. The returned task is always
  // marked running, because a null progress is handled by the callers as "no task".
  const Obj o(v, path, {"member", "scan", "percent", "comment"});
  o.Require("member");
  RunningTask t;
  t.running = true;
  // The member is written 1-based and stored 0-based, so "member": 2 becomes index 1 and selects
  // HDD2.
  t.member = static_cast<int>(Whole(o["member"], o.At("member"), 1, 2)) - 1;
  t.scan = o.Has("scan") ? Flag(o["scan"], o.At("scan")) : false;
  t.percent = o.Has("percent") ? static_cast<uint8_t>(Whole(o["percent"], o.At("percent"), 0, 100)) : 0;
  return t;
}

// Starts (or ends, with nullopt) the task: its member is busy while it runs
// and present again after it.
void SetTask(ControllerModel& m, const std::optional<RunningTask>& task) {
  // Every member in state 1 is first put back to state 0, and then only the task's member is set
  // to 1. At most one member is busy after a task change, and a null task leaves none busy. In the
  // demo the "progress": null entry at 240 returns HDD2 to state 0.
  for (auto& d : m.members)
    if (d.state == 1) d.state = 0;
  if (task) {
    m.task = *task;
    // The task's member is 0 or 1 because ReadTask bounds it, so the index stays within members.
    m.members[task->member].state = 1;
  } else {
    m.task = {};
  }
}

struct BadSectors {
  // Up to 255 sector addresses, each 32-bit, kept in the order given and with repeats allowed.
  std::vector<uint32_t> lbas;
  // The member index is 0-based, converted from the 1-based "badMember".
  int member = 0;
};

BadSectors ReadBadSectors(const Obj& o) {
  // "badMember" is required whenever sectors are read. The caller ensures "badSectors" is present,
  // since a missing one would reach List as Undefined.
  o.Require("badMember");
  BadSectors b;
  b.member = static_cast<int>(Whole(o["badMember"], o.At("badMember"), 1, 2)) - 1;
  const std::string base = o.At("badSectors");
  const QJsonArray list = List(o["badSectors"], base);
  if (list.size() > 255) Refuse(base, "more than 255 sectors");
  for (qsizetype i = 0; i < list.size(); ++i)
    b.lbas.push_back(static_cast<uint32_t>(Whole(list[i], Index(base, i), 0, 0xFFFFFFFFull)));
  return b;
}

// The list of bad sectors and the member they were found on (busyFlags
// 0x04 for HDD1, 0x08 for HDD2); an empty list clears the member's bit.
void SetBadSectors(ControllerModel& m, const BadSectors& b) {
  // Member 0 uses bit 0x04 and member 1 uses 0x08. The enclosure keeps one sector list, and a new
  // list replaces the old one whichever member it names. With busyExtra 0x0C, an empty list for
  // member 0 leaves 0x08, and a non-empty list for member 1 leaves 0x0C.
  const uint8_t bit = b.member == 0 ? 0x04 : 0x08;
  m.badSectors = b.lbas;
  m.busyExtra = static_cast<uint8_t>(b.lbas.empty() ? (m.busyExtra & ~bit) : (m.busyExtra | bit));
}

std::array<uint8_t, 8> ReadFirmware(const QJsonValue& v, const std::string& path) {
  // Text allows up to 64 characters so that an over-long value still gets the specific "16
  // hexadecimal digits" message below.
  const std::string hex = Text(v, path, 64);
  if (hex.size() != 16 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    Refuse(path, "expected 16 hexadecimal digits (the 8 bytes)");
  std::array<uint8_t, 8> bytes{};
  // The digits are read in pairs from the left, so "1001260127700000" gives bytes[0] = 0x10 and
  // bytes[1] = 0x01. std::stoi cannot fail here because every character was checked to be a hex
  // digit.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

struct Fault {
  // A fault defaults to a single command. `status` also carries the sense value for
  // checkCondition. An afterReads of -1 means "not given", and the timeline callback then skips
  // SetVanishAfterReads.
  FaultKind kind = FaultKind::None;
  int commands = 1;
  uint8_t status = 0;
  int afterReads = -1;
};

// Each optional key is accepted only for the kind it belongs to: status for "status", sense for
// "checkCondition" and afterReads for "vanish". A stray one is refused rather than silently
// ignored. The kind names are the scenario's own spellings and map onto FaultKind values as
// listed.
Fault ReadFault(const QJsonValue& v, const std::string& path) {
  const Obj o(v, path, {"kind", "commands", "status", "afterReads", "sense", "comment"});
  o.Require("kind");
  static const std::map<std::string, FaultKind> kKinds = {
      {"noReply", FaultKind::NoReply},           {"readError", FaultKind::KnockReadFails},
      {"replyReadError", FaultKind::ReplyReadFails}, {"badIdentity", FaultKind::BadIdentity},
      {"status", FaultKind::Status},             {"vanish", FaultKind::Vanish},
      {"checkCondition", FaultKind::CheckCondition}, {"hostTimeout", FaultKind::HostTimeout}};
  const std::string kind = Text(o["kind"], o.At("kind"), 64);
  auto it = kKinds.find(kind);
  if (it == kKinds.end())
    Refuse(o.At("kind"), Quoted(kind) +
                             " is not a fault kind (noReply, readError, replyReadError, badIdentity, status, vanish, "
                             "checkCondition, hostTimeout)");
  Fault f;
  f.kind = it->second;
  // Commands run from 1 to 1000000. Without the key the fault covers one command.
  if (o.Has("commands")) f.commands = static_cast<int>(Whole(o["commands"], o.At("commands"), 1, 1000000));
  if (f.kind == FaultKind::Status) {
    o.Require("status");
    f.status = Byte(o["status"], o.At("status"));
  } else if (o.Has("status")) {
    Refuse(o.At("status"), "only a fault of kind \"status\" takes a status");
  }
  if (f.kind == FaultKind::CheckCondition) {
    // A checkCondition fault without "sense" uses the medium-error sense. The sense is stored in
    // the status field, which ArmFault receives.
    f.status = kSenseMediumError;
    if (o.Has("sense")) {
      const std::string sense = Text(o["sense"], o.At("sense"), 64);
      if (sense == "mediumError")
        f.status = kSenseMediumError;
      else if (sense == "abortedCommand")
        f.status = kSenseAbortedCommand;
      else
        Refuse(o.At("sense"), Quoted(sense) + " is not a sense (mediumError, abortedCommand)");
    }
  } else if (o.Has("sense")) {
    Refuse(o.At("sense"), "only a fault of kind \"checkCondition\" takes a sense");
  }
  if (o.Has("afterReads")) {
    if (f.kind != FaultKind::Vanish) Refuse(o.At("afterReads"), "only a fault of kind \"vanish\" takes afterReads");
    // afterReads runs from 1 to 1000, so a stored value is always positive and the timeline
    // callback's `> 0` test tells "given" from the default.
    f.afterReads = static_cast<int>(Whole(o["afterReads"], o.At("afterReads"), 1, 1000));
  }
  return f;
}

struct FlashFault {
  // `opcode` holds the wire opcode of the flash operation to fail, and `times` how many of them
  // fail, 1 by default.
  uint8_t opcode = 0;
  uint32_t address = 0;
  int times = 1;
};

// Both "op" and "address" are required. The op name selects a wire opcode, and the address must
// lie in 0..0x7FFFFF.
FlashFault ReadFlashFault(const QJsonValue& v, const std::string& path) {
  const Obj o(v, path, {"op", "address", "times", "comment"});
  o.Require("op");
  o.Require("address");
  static const std::map<std::string, uint8_t> kOps = {
      {"read", wire::kOpReadSpi}, {"write", wire::kOpWriteSpi}, {"erase", wire::kOpEraseSpi}};
  const std::string op = Text(o["op"], o.At("op"), 64);
  auto it = kOps.find(op);
  if (it == kOps.end()) Refuse(o.At("op"), Quoted(op) + " is not a flash operation (erase, write, read)");
  FlashFault f;
  f.opcode = it->second;
  f.address = static_cast<uint32_t>(Whole(o["address"], o.At("address"), 0, 0x7FFFFF));
  if (o.Has("times")) f.times = static_cast<int>(Whole(o["times"], o.At("times"), 1, 1000000));
  return f;
}

// The enclosure's "flash": a file, relative to the scenario, whose bytes the
// flash starts with; the rest stays erased.
void ReadFlashFile(const Obj& o, const std::string& baseDir, std::vector<uint8_t>& flash) {
  // A relative name is joined to baseDir, which is the scenario file's folder. When baseDir is
  // empty, for example for text loaded under a bare name, the name stays relative to the process's
  // working directory.
  const std::string name = Text(o["flash"], o.At("flash"), 4096);
  if (name.empty()) Refuse(o.At("flash"), "expected a file name, not an empty text");
  std::filesystem::path path(name);
  if (path.is_relative() && !baseDir.empty()) path = std::filesystem::path(baseDir) / path;
  std::error_code ec;
  // The directory test uses an error_code, so a missing path raises no exception here and fails at
  // the open below instead.
  if (std::filesystem::is_directory(path, ec)) Refuse(o.At("flash"), path.string() + " is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(o.At("flash"), path.string() + " cannot be opened (" + std::strerror(errno) + ")");
  // The whole file is read. A file of exactly flash.size() bytes fills the flash; anything larger
  // is refused before any byte is copied.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Refuse(o.At("flash"), path.string() + " cannot be read");
  if (bytes.size() > flash.size())
    Refuse(o.At("flash"), path.string() + " holds " + std::to_string(bytes.size()) + " bytes, more than the " +
                              std::to_string(flash.size()) + " of the flash (see \"flashSize\")");
  // Bytes go to the start of the flash. Bytes past the file's length are not touched.
  std::copy(bytes.begin(), bytes.end(), flash.begin());
}

// For "plug" and "unplug" the key itself selects the change, so only true is accepted. false is
// refused rather than treated as "do nothing".
void TrueOnly(const Obj& o, const char* key) {
  if (!Flag(o[key], o.At(key))) Refuse(o.At(key), "only true is meaningful here");
}

}  // namespace

// Builds a Scenario from a parsed document; throws Refusal.
class ScenarioReader {
 public:
  // `baseDir`: the folder the scenario's own file names are relative to.
  static Scenario Read(const QJsonObject& root, const std::string& baseDir = {}) {
    // Enclosures are read before the timeline because each entry checks its drive against the
    // `drives` map filled here. "description" is validated as text and then discarded.
    Scenario s;
    const Obj top(root, "", {"description", "comment", "enclosures", "timeline"});
    if (top.Has("description")) Text(top["description"], "description", 100000);
    top.Require("enclosures");
    const QJsonArray encl = List(top["enclosures"], "enclosures");
    if (encl.size() > SimBus::kDrives) Refuse("enclosures", "more than 10 enclosures");
    // Shared across all enclosures, so a drive number or volume letter used twice anywhere is
    // refused at its second use and the message names the first user.
    std::map<int, std::string> drives;   // drive -> path of its enclosure
    std::map<char, int> letters;         // volume letter -> drive
    for (qsizetype i = 0; i < encl.size(); ++i)
      s.slots_.push_back(ReadEnclosure(encl[i], Index("enclosures", i), drives, letters, baseDir));
    if (top.Has("timeline")) {
      const QJsonArray tl = List(top["timeline"], "timeline");
      // Entries keep file order. Apply never sorts them, so entries with the same "at" run in the
      // order written, as with the two entries at 90 in the demo.
      for (qsizetype i = 0; i < tl.size(); ++i) s.entries_.push_back(ReadEntry(tl[i], Index("timeline", i), drives));
    }
    return s;
  }

 private:
  // Starts from a default ControllerModel and overrides only the keys present. "flashSize" is
  // applied before "flash", so the file is checked against the new size. "members" is applied
  // before "progress", so a task's busy state wins over a member's own "state".
  static Scenario::Slot ReadEnclosure(const QJsonValue& v, const std::string& path,
                                      std::map<int, std::string>& drives, std::map<char, int>& letters,
                                      const std::string& baseDir) {
    const Obj o(v, path,
                {"drive", "identity", "firmware", "model", "inquiryVendor", "inquiryProduct", "sensors",
                 "spiType", "flashSize", "mode", "capacity", "members", "volumes", "plugged", "progress",
                 "optionFlags", "alarmSource", "envFlags", "backupPeriod", "badSectors", "badMember",
                 "replyDelayPolls", "flash", "comment"});
    o.Require("drive");
    Scenario::Slot slot;
    // The drive must lie in 0..kDrives-1 and be unused by any earlier enclosure.
    slot.drive = static_cast<int>(Whole(o["drive"], o.At("drive"), 0, SimBus::kDrives - 1));
    if (auto it = drives.find(slot.drive); it != drives.end())
      Refuse(o.At("drive"), "drive " + std::to_string(slot.drive) + " is already used by " + it->second);
    drives[slot.drive] = path;

    ControllerModel m;
    if (o.Has("identity")) {
      const std::string id = Text(o["identity"], o.At("identity"), 64);
      if (id == "raid")
        m.identity = ControllerModel::Identity::Raid;
      else if (id == "portmultiplier")
        m.identity = ControllerModel::Identity::PortMultiplier;
      else if (id == "none")
        m.identity = ControllerModel::Identity::None;
      else
        Refuse(o.At("identity"), Quoted(id) + " is not an identity (raid, portmultiplier, none)");
    }
    if (o.Has("firmware")) m.firmware = ReadFirmware(o["firmware"], o.At("firmware"));
    // A null model gives an empty string, which differs from an absent key: an absent key keeps
    // the default model.
    if (o.Has("model")) m.model = o["model"].isNull() ? std::string() : Text(o["model"], o.At("model"), 40);
    if (o.Has("inquiryVendor")) m.inquiryVendor = Text(o["inquiryVendor"], o.At("inquiryVendor"), 8);
    if (o.Has("inquiryProduct")) m.inquiryProduct = Text(o["inquiryProduct"], o.At("inquiryProduct"), 16);
    if (o.Has("sensors")) {
      // A null "sensors" turns the sensors off. An object turns them on, and its temperature and
      // fan apply only when given.
      if (o["sensors"].isNull()) {
        m.sensors = false;
      } else {
        const Obj sn(o["sensors"], o.At("sensors"), {"temperature", "fan", "comment"});
        m.sensors = true;
        if (sn.Has("temperature")) m.temperature = Byte(sn["temperature"], sn.At("temperature"));
        if (sn.Has("fan")) m.fanRpm = static_cast<uint16_t>(Whole(sn["fan"], sn.At("fan"), 0, 65535));
      }
    }
    if (o.Has("flashSize")) {
      // The size must be 4096..16 MiB and a multiple of 4096. The demo's 1048576 is 256 × 4096 and
      // passes; 6000 is refused.
      const uint64_t size = Whole(o["flashSize"], o.At("flashSize"), 4096, 16u << 20);
      if (size % 4096) Refuse(o.At("flashSize"), "not a multiple of 4096");
      m.SetFlashSize(size);
    }
    if (o.Has("flash")) ReadFlashFile(o, baseDir, m.flash);
    if (o.Has("spiType")) m.SetSpiType(Byte(o["spiType"], o.At("spiType")));
    if (o.Has("mode")) m.modeRaw = Byte(o["mode"], o.At("mode"));
    if (o.Has("capacity")) m.capacity = Whole(o["capacity"], o.At("capacity"), 0, kMax48);
    if (o.Has("optionFlags")) m.optionFlags = Byte(o["optionFlags"], o.At("optionFlags"));
    if (o.Has("alarmSource")) m.alarmSource = Byte(o["alarmSource"], o.At("alarmSource"));
    if (o.Has("envFlags")) m.envFlags = Byte(o["envFlags"], o.At("envFlags"));
    if (o.Has("backupPeriod")) m.backupPeriod = Byte(o["backupPeriod"], o.At("backupPeriod"));
    if (o.Has("replyDelayPolls"))
      m.replyDelayPolls = static_cast<int>(Whole(o["replyDelayPolls"], o.At("replyDelayPolls"), 0, 1000));
    if (o.Has("plugged")) slot.plugged = Flag(o["plugged"], o.At("plugged"));

    if (o.Has("members")) {
      const std::string base = o.At("members");
      const QJsonArray list = List(o["members"], base);
      // Exactly two members are required, for HDD1 and HDD2, so the loop below can index 0 and 1
      // directly.
      if (list.size() != 2) Refuse(base, "expected exactly 2 members (HDD1, HDD2), not " + std::to_string(list.size()));
      for (qsizetype i = 0; i < 2; ++i) {
        const Obj mo(list[i], Index(base, i),
                     {"state", "model", "serial", "capacity", "sataSpeed", "smart", "comment"});
        // Each member is read as a patch over the default disk, so keys left out keep the
        // ControllerModel's defaults.
        ReadMemberKeys(mo).ApplyTo(m.members[i]);
      }
    }
    // A null "progress" means the same as no key: no task is started.
    if (o.Has("progress") && !o["progress"].isNull()) SetTask(m, ReadTask(o["progress"], o.At("progress")));
    if (o.Has("badSectors")) {
      SetBadSectors(m, ReadBadSectors(o));
    } else if (o.Has("badMember")) {
      Refuse(o.At("badMember"), "only goes with \"badSectors\"");
    }

    if (o.Has("volumes")) {
      const std::string base = o.At("volumes");
      const QJsonArray list = List(o["volumes"], base);
      for (qsizetype i = 0; i < list.size(); ++i) {
        const std::string at = Index(base, i);
        const std::string letter = Text(list[i], at, 64);
        // The letter must be a single uppercase character from C to Z; "c", "CD" and "A" are
        // refused.
        if (letter.size() != 1 || letter[0] < 'C' || letter[0] > 'Z')
          Refuse(at, Quoted(letter) + " is not a volume letter C..Z");
        if (auto it = letters.find(letter[0]); it != letters.end())
          Refuse(at, "volume " + letter + " is already on drive " + std::to_string(it->second));
        // The letter is recorded at once, so a repeat within the same enclosure is refused as
        // well.
        letters[letter[0]] = slot.drive;
        slot.volumes.push_back(letter[0]);
      }
    }
    // The model is moved into the emulator. The slot keeps a shared pointer that Install and the
    // "plug" change also hand to the bus.
    slot.emulator = std::make_shared<ControllerEmulator>(std::move(m));
    return slot;
  }

  // One timeline entry: "at", "drive" and one change.  The changes and the
  // keys each one takes:
  struct Change {
    // `name` is what ReadEntryKeys dispatches on. `keys` are the entry keys that select this
    // change and that it accepts.
    const char* name;
    std::vector<const char*> keys;
  };
  // Each key appears in exactly one change, so changeOf finds a unique owner. "member" must stay
  // first, because ReadEntry selects it by index 0.
  static const std::vector<Change>& Changes() {
    static const std::vector<Change> kChanges = {
        {"member", {"member", "state", "model", "serial", "capacity", "sataSpeed", "smart"}},
        {"progress", {"progress"}},
        {"envFlags", {"envFlags", "alarmSource"}},
        {"sensors", {"temperature", "fan"}},
        {"badSectors", {"badSectors", "badMember"}},
        {"unplug", {"unplug"}},
        {"plug", {"plug"}},
        {"fault", {"fault"}},
        {"settings", {"mode", "optionFlags", "backupPeriod"}},
        {"flashFault", {"flashFault"}},
        {"flashFlip", {"flashFlip"}},
    };
    return kChanges;
  }

  static Scenario::Entry ReadEntry(const QJsonValue& v, const std::string& path,
                                   const std::map<int, std::string>& drives) {
    // Entry keys are scanned before building the Obj because the allowed keys depend on which
    // change the entry makes. For {"at": 5, "drive": 1, "member": 2, "progress": null}, "member"
    // is chosen up front, then "progress" maps to another change. The entry is refused with
    // "cannot share an entry with "member"".
    if (!v.isObject()) Expected(path, "an object", v);
    const QJsonObject raw = v.toObject();

    // Which change the entry makes: "member" decides when present (its
    // "state", "model", ... belong to it), otherwise the first key that
    // names a change.  All other keys must belong to the same change.
    const Change* change = nullptr;
    auto changeOf = [&](const QString& key) -> const Change* {
      for (const auto& c : Changes())
        for (const char* k : c.keys)
          if (key == QLatin1String(k)) return &c;
      return nullptr;
    };
    std::string firstKey;
    if (raw.contains(QStringLiteral("member"))) {
      change = &Changes()[0];
      firstKey = "member";
    }
    for (const QString& key : raw.keys()) {
      if (key == QLatin1String("at") || key == QLatin1String("drive") || key == QLatin1String("comment"))
        continue;
      const Change* c = changeOf(key);
      // A key that names no change is refused here. The Obj built below therefore never finds an
      // unknown key, and it only checks "comment".
      if (!c) Refuse(Member(path, key), "unknown key");
      if (change && change != c)
        Refuse(Member(path, key), "cannot share an entry with \"" + firstKey +
                                      "\": an entry makes one change");
      if (!change) firstKey = Std(key);
      change = c;
    }

    // When no key names a change, only "at", "drive" and "comment" are allowed. ReadEntryKeys then
    // checks "at" and "drive" before reporting the missing change.
    std::vector<const char*> allowed = {"at", "drive", "comment"};
    if (change) allowed.insert(allowed.end(), change->keys.begin(), change->keys.end());
    return ReadEntryKeys(Obj(raw, path, allowed), change, drives);
  }

  static Scenario::Entry ReadEntryKeys(const Obj& o, const Change* change,
                                       const std::map<int, std::string>& drives) {
    // The checks run in a fixed order: "at", then "drive", then the change. A file with several
    // mistakes reports the first in that order.
    o.Require("at");
    o.Require("drive");
    Scenario::Entry e;
    if (!o["at"].isDouble()) Expected(o.At("at"), "a number", o["at"]);
    // "at" may have a fraction, so 1.5 fires once 1500 ms have elapsed.
    e.at = o["at"].toDouble();
    if (!std::isfinite(e.at) || e.at < 0) Refuse(o.At("at"), "expected a number of seconds >= 0");
    // A time no run reaches (the run's clock counts milliseconds in 64 bits)
    // is a mistake in the file, not a change to wait for.
    if (e.at > kMaxAtSeconds) Refuse(o.At("at"), "expected at most 4294967295 seconds");
    e.drive = static_cast<int>(Whole(o["drive"], o.At("drive"), 0, SimBus::kDrives - 1));
    // The drive must belong to an enclosure read earlier. Entries cannot create enclosures.
    if (!drives.count(e.drive)) Refuse(o.At("drive"), "no enclosure on drive " + std::to_string(e.drive));
    if (!change) Refuse(o.path(), "no change given (member, progress, envFlags, temperature, fan, badSectors, "
                                  "unplug, plug, fault, mode, optionFlags, backupPeriod, flashFault, flashFlip)");

    const std::string name = change->name;
    // Wraps a model edit in a callback that applies it through the emulator's Update. Changes that
    // edit ControllerModel fields go this way, while unplug, plug, fault and flash changes call
    // the bus or emulator directly.
    auto update = [](std::function<void(ControllerModel&)> f) {
      return [f = std::move(f)](SimBus&, const Scenario::Slot& s) { s.emulator->Update(f); };
    };
    if (name == "member") {
      o.Require("member");
      const int member = static_cast<int>(Whole(o["member"], o.At("member"), 1, 2)) - 1;
      const MemberPatch p = ReadMemberKeys(o);
      // A "member" key with nothing else is refused, because the entry would change nothing.
      if (!p.state && !p.model && !p.serial && !p.capacity && !p.sataSpeed && !p.attributes && !p.thresholds)
        Refuse(o.At("member"), "says which member changes but not what (state, model, serial, ...)");
      // The patch is captured by value, so the callback holds its own copy after the reader
      // returns.
      e.apply = update([member, p](ControllerModel& m) { p.ApplyTo(m.members[member]); });
    } else if (name == "progress") {
      std::optional<RunningTask> task;
      // "progress": null ends any running task through SetTask; an object starts or replaces one.
      if (!o["progress"].isNull()) task = ReadTask(o["progress"], o.At("progress"));
      e.apply = update([task](ControllerModel& m) { SetTask(m, task); });
    } else if (name == "envFlags") {
      // This change is chosen only when "envFlags" or "alarmSource" is present, so at least one of
      // the two is always set. The same holds for the sensors and settings changes below.
      std::optional<uint8_t> env, source;
      if (o.Has("envFlags")) env = Byte(o["envFlags"], o.At("envFlags"));
      if (o.Has("alarmSource")) source = Byte(o["alarmSource"], o.At("alarmSource"));
      e.apply = update([env, source](ControllerModel& m) {
        if (env) m.envFlags = *env;
        if (source) m.alarmSource = *source;
      });
    } else if (name == "sensors") {
      std::optional<uint8_t> temperature;
      std::optional<uint16_t> fan;
      if (o.Has("temperature")) temperature = Byte(o["temperature"], o.At("temperature"));
      if (o.Has("fan")) fan = static_cast<uint16_t>(Whole(o["fan"], o.At("fan"), 0, 65535));
      e.apply = update([temperature, fan](ControllerModel& m) {
        if (temperature) m.temperature = *temperature;
        if (fan) m.fanRpm = *fan;
      });
    } else if (name == "badSectors") {
      // This change can also be chosen by "badMember" alone, so the missing list gets its own
      // message here rather than reaching List as Undefined.
      if (!o.Has("badSectors")) Refuse(o.At("badSectors"), "required key missing (\"badMember\" goes with it)");
      const BadSectors b = ReadBadSectors(o);
      e.apply = update([b](ControllerModel& m) { SetBadSectors(m, b); });
    } else if (name == "unplug") {
      TrueOnly(o, "unplug");
      e.apply = [](SimBus& bus, const Scenario::Slot& s) {
        const auto n = static_cast<uint8_t>(s.drive);
        // The volumes are removed before the enclosure is unplugged.
        bus.RemoveVolumesOf(n);
        bus.Unplug(n);  // raises the notice
      };
    } else if (name == "plug") {
      TrueOnly(o, "plug");
      e.apply = [](SimBus& bus, const Scenario::Slot& s) {
        const auto n = static_cast<uint8_t>(s.drive);
        // The slot's volumes are added again before the enclosure returns to the bus.
        for (char letter : s.volumes) bus.AddVolume(SimVolume{letter, n, kDriveFixed});
        s.emulator->PowerOn();    // a firmware written to its flash takes over
        bus.Plug(n, s.emulator);  // raises the notice
      };
    } else if (name == "fault") {
      const Fault f = ReadFault(o["fault"], o.At("fault"));
      e.apply = [f](SimBus&, const Scenario::Slot& s) {
        // The vanish count is set before the fault is armed, and only when "afterReads" was given.
        if (f.afterReads > 0) s.emulator->SetVanishAfterReads(f.afterReads);
        s.emulator->ArmFault(f.kind, f.commands, f.status);
      };
    } else if (name == "flashFault") {
      const FlashFault f = ReadFlashFault(o["flashFault"], o.At("flashFault"));
      e.apply = [f](SimBus&, const Scenario::Slot& s) { s.emulator->FailFlashOp(f.opcode, f.address, f.times); };
    } else if (name == "flashFlip") {
      const Obj fo(o["flashFlip"], o.At("flashFlip"), {"address", "bit", "comment"});
      fo.Require("address");
      fo.Require("bit");
      // The flip's address runs 0..0xFFFFFF and the bit 0..7, so bit 7 is the byte's top bit.
      const auto address = static_cast<uint32_t>(Whole(fo["address"], fo.At("address"), 0, 0xFFFFFF));
      const int bit = static_cast<int>(Whole(fo["bit"], fo.At("bit"), 0, 7));
      e.apply = [address, bit](SimBus&, const Scenario::Slot& s) { s.emulator->FlipFlashBit(address, bit); };
    } else {  // settings
      std::optional<uint8_t> mode, options, period;
      if (o.Has("mode")) mode = Byte(o["mode"], o.At("mode"));
      if (o.Has("optionFlags")) options = Byte(o["optionFlags"], o.At("optionFlags"));
      if (o.Has("backupPeriod")) period = Byte(o["backupPeriod"], o.At("backupPeriod"));
      e.apply = update([mode, options, period](ControllerModel& m) {
        if (mode) m.modeRaw = *mode;
        if (options) m.optionFlags = *options;
        if (period) m.backupPeriod = *period;
      });
    }
    return e;
  }
};

// Returns nullopt on failure and, when `error` is non-null, writes "name: message" into it. `name`
// is also the path whose folder becomes the base for "flash" file names.
std::optional<Scenario> Scenario::LoadText(const std::string& json, const std::string& name, std::string* error) {
  auto refuse = [&](const std::string& message) -> std::optional<Scenario> {
    if (error) *error = name + ": " + message;
    return std::nullopt;
  };
  QJsonParseError pe{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &pe);
  // Whitespace-only text is reported as empty before any parse error, which would otherwise
  // describe an unhelpful position.
  if (json.find_first_not_of(" \t\r\n") == std::string::npos) return refuse("the file is empty");
  if (pe.error != QJsonParseError::NoError) {
    const size_t offset = std::min<size_t>(static_cast<size_t>(std::max(0, pe.offset)), json.size());
    const size_t line = 1 + std::count(json.begin(), json.begin() + offset, '\n');
    const size_t lineStart = json.rfind('\n', offset == 0 ? 0 : offset - 1);
    const size_t column = offset - (lineStart == std::string::npos || offset == 0 ? 0 : lineStart + 1) + 1;
    return refuse("not valid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                  Std(pe.errorString()));
  }
  // Valid JSON whose top level is a list or a plain value is refused here, before the reader runs.
  if (!doc.isObject()) return refuse("top level: expected an object");
  try {
    // "scenarios/a.json" gives the base folder "scenarios". A bare "a.json" gives an empty base.
    return ScenarioReader::Read(doc.object(), std::filesystem::path(name).parent_path().string());
  } catch (const Refusal& r) {
    return refuse(r.path + ": " + r.problem);
  } catch (const std::exception& ex) {
    return refuse(std::string("cannot be read: ") + ex.what());
  }
}

std::optional<Scenario> Scenario::LoadFile(const std::string& path, std::string* error) {
  std::error_code ec;
  // A folder is reported with its own message rather than as an open or read failure.
  if (std::filesystem::is_directory(path, ec)) {
    if (error) *error = path + ": is a folder, not a scenario file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be opened (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  // Read at most one byte past the limit, so an endless file (/dev/zero, a
  // pipe that never ends) or a huge one is refused instead of filling memory.
  std::string text(kMaxFileBytes + 1, '\0');
  // At most kMaxFileBytes + 1 bytes are read. Reaching the end of the file early sets failbit, not
  // badbit, so a short file is not an error here.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    if (error) *error = path + ": cannot be read";
    return std::nullopt;
  }
  // gcount is the number of bytes actually read, so the buffer shrinks to the file's real size.
  text.resize(static_cast<size_t>(in.gcount()));
  // A file of exactly kMaxFileBytes passes. One byte more can only have been read if the file
  // exceeds the limit, so it is refused.
  if (text.size() > kMaxFileBytes) {
    if (error)
      *error = path + ": larger than " + std::to_string(kMaxFileBytes / 1024) +
               " KiB; a scenario file is a short JSON text";
    return std::nullopt;
  }
  return LoadText(text, path, error);
}

// Returns the built-in scenario text, the same JSON that a user could load from a file.
const char* Scenario::DemoJson() { return kDemo; }

// Slots with `plugged` false stay off the bus until a "plug" entry adds them. Plugged slots get
// their volumes and join the bus with notify false, so they are present from the start without a
// plug notice.
void Scenario::Install(SimBus& bus) {
  for (const Slot& s : slots_) {
    if (!s.plugged) continue;
    const auto n = static_cast<uint8_t>(s.drive);
    for (char letter : s.volumes) bus.AddVolume(SimVolume{letter, n, kDriveFixed});
    bus.Plug(n, s.emulator, /*notify=*/false);
  }
}

// Converts the elapsed milliseconds to seconds and runs every entry that is not yet done and whose
// time has come, in file order. It returns how many ran. For elapsedMs 90000, now is 90.0, so the
// demo's entries at 15 through 90 are all due, including both entries at 90. Entries missed
// between calls all run on the next call.
int Scenario::Apply(SimBus& bus, uint64_t elapsedMs) {
  const double now = static_cast<double>(elapsedMs) / 1000.0;
  int applied = 0;
  for (Entry& e : entries_) {
    if (e.done || e.at > now) continue;
    // The entry is marked done before its callback runs, so each entry fires at most once.
    e.done = true;
    for (const Slot& s : slots_)
      if (s.drive == e.drive) e.apply(bus, s);
    ++applied;
  }
  return applied;
}

// Returns null when no enclosure uses that drive number.
std::shared_ptr<ControllerEmulator> Scenario::Enclosure(int drive) const {
  for (const Slot& s : slots_)
    if (s.drive == drive) return s.emulator;
  return nullptr;
}

// Drive numbers come back in the order the enclosures appear in the scenario.
std::vector<int> Scenario::Drives() const {
  std::vector<int> d;
  for (const Slot& s : slots_) d.push_back(s.drive);
  return d;
}

// Counts entries not yet applied; zero means the whole timeline has run.
size_t Scenario::PendingEntries() const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.done; }));
}

}  // namespace zz::sim
