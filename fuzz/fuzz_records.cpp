// The status-record decoders and every text made of a record: any reply
// bytes decode into a record whose texts, log lines included, can be made.
#include <cstdint>
#include <string>

#include "device/clock.h"
#include "device/records.h"
#include "fuzz_input.h"
#include "monitor/event_log.h"

using namespace zz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  uint8_t reply[512], progress[512];
  ControllerInfo info;
  in.Bytes(reply, sizeof reply);
  in.Bytes(info.bytes.data(), info.bytes.size());
  in.Bytes(progress, sizeof progress);

  EnclosureStatus st;
  in.Bytes(st.bytes.data(), st.bytes.size());  // what the slot held before
  DecodeStatusReply(reply, st, info, flags & 0x0F, flags & 0x10, flags & 0x20);
  DecodeProgressReply(progress, st);
  DecodeProgressAtDiscovery(progress, st);
  ApplyReportedEnvFlags(reply, st);
  DecodeEnvironment(info.bytes.data(), st, flags & 0x40, flags & 0x80);
  ConfiguredCapacityAtDiscovery(st, info, flags & 0x01);

  std::string all;
  for (int m = 0; m < 2; ++m) {
    ConditionOfState(st.memberState(m));
    all += ModelText(st.memberModel(m)) + ModelText(st.memberModel(m), true);
    const std::string serial = SerialText(st.memberSerial(m));
    SerialIsEmpty(serial);
    all += serial + SataSpeedName(st.memberSataSpeed(m)) + CapacityText(st.memberCapacity(m)) +
           CapacityWithSectors(st.memberCapacity(m));
  }
  all += ModeName(st.arrayMode()) + CapacityText(st.arrayCapacity()) +
         CapacityWithSectors(st.arrayCapacity());
  const std::string revision = FirmwareRevisionText(info);
  FirmwareDate(revision);
  ScanReportingFor(revision);
  EnvDisplayFor(revision, flags & 1);
  all += FromAta(reply, in.Byte() % 64);
  for (unsigned k = 0; k < st.badSectorCount(); ++k) st.badSectorLba(k);

  // The log's device block and event lines of the record.
  ManualClock clock;
  EventLog log("", clock);
  log.WriteDeviceBlock(flags & 1, st, info);
  for (int e = 0; e <= static_cast<int>(LogEvent::BadSectorsFound); ++e)
    for (int m = 0; m < 2; ++m) log.AddEventLine(static_cast<LogEvent>(e), 0, m, st, "ts");
  for (const std::string& l : log.Lines())
    if (l.find('\n') != std::string::npos) __builtin_trap();  // one line is one line
  return all.empty() ? 0 : 0;
}
