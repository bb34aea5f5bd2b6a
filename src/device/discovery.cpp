/*
 * Finds enclosures among physical drives 0 through 9. A pass first maps drive letters to disk
 * extents. It then probes each drive that opens through the knock channel (identify, controller
 * info, then status and either progress or capacity) and writes the results into the caller's
 * DetectionResult. Accepted enclosures take consecutive list positions in found and traits, while
 * info and status stay indexed by drive number. ctx.pump runs between drives and volumes, so the
 * caller can keep handling events.
 */
#include "device/discovery.h"

#include <cstring>

namespace zz {

int PhysicalDriveCount(Transport& t) {
  int n = 0;
  for (uint8_t i = 0; i < 10; ++i) {
    DriveHandle h = t.OpenDrive(i);
    if (h != kInvalidHandle) {
      t.CloseDrive(h);
      ++n;
    }
  }
  return n;
}

std::vector<char> LogicalDriveList(Transport& t) {
  std::vector<char> letters;
  for (char c : t.LogicalDrives())
    if (c >= 'C' && c <= 'Z' && letters.size() < 24) letters.push_back(c);
  return letters;
}

std::vector<VolumeRecord> BuildVolumeMap(ProbeContext& ctx) {
  std::vector<VolumeRecord> map;
  for (char letter : LogicalDriveList(ctx.transport)) {
    // A 21st letter calls tooManyVolumes and ends the map at 20 entries.
    if (map.size() >= kMaxVolumes) {
      if (ctx.tooManyVolumes) ctx.tooManyVolumes();
      break;
    }
    if (ctx.pump) ctx.pump();
    VolumeRecord v;
    v.letter = letter;
    v.driveType = ctx.transport.DriveType(letter);
    ScopedDrive d(ctx.transport, static_cast<uint8_t>(letter));
    if (!d.ok()) {
      // A letter that cannot be opened stays in the map, marked unopenable, with no disk number.
      v.driveType = kDriveUnopenable;
    } else {
      VolumeExtent e;
      if (ctx.transport.QueryVolumeExtents(d.get(), e)) {
        v.diskNumber = e.diskNumber;
        v.startingOffset = e.startingOffset;
        v.extentLength = e.extentLength;
      }
    }
    map.push_back(v);
  }
  return map;
}

int ProbeEnclosures(ProbeContext& ctx, DetectionResult& out) {
  DeviceState& s = ctx.state;
  out.count = 0;
  out.info = {};
  out.found = {};
  int j = 0;
  int opened = 0;
  std::array<uint8_t, 512> scratch, statusReply;

  for (uint8_t i = 0; i < 10; ++i) {
    if (s.closing) break;
    if (ctx.pump) ctx.pump();
    {
      DriveHandle h = ctx.transport.OpenDrive(i);
      // Drives that do not open are skipped and do not count towards `opened`.
      if (h == kInvalidHandle) continue;
      ctx.transport.CloseDrive(h);
    }
    // While probing, probeEntry decides TargetDrive(), so the self-opening knock commands address
    // drive i.
    s.probeEntry = i;

    ControllerInfo& info = out.info[i];
    uint8_t* r = info.bytes.data();
    bool accepted = false;
    if (ctx.channel.Identify(r) == kKnockOk) {
      ctx.clock.SleepMs(200);
      if (ctx.channel.QueryControllerInfo(r) == kKnockOk) {
        std::memcpy(r + 46, r + reply::kInfoFirmware, 8);
        // Controllers of the two excluded kinds report 0x50 or 0x05 with a
        // zero beside it.
        accepted = !(r[51] == 0 && (r[50] == 0x50 || r[50] == 0x05));
      }
    }

    if (accepted) {
      EnclosureTraits& tr = out.traits[static_cast<size_t>(j)];
      tr = {};
      tr.chipKind = ctx.channel.LastChipKind();

      uint8_t head[256];
      if (ctx.readSpi && ctx.readSpi(i, 0, sizeof head, head)) tr.spiTypeByte = head[149];

      if (r[reply::kInfoModel] != 0) {
        tr.hasControllerModel = true;
        std::memcpy(r + 54, r + reply::kInfoModel, 40);
      } else {
        // Without a model from the controller, the drive's own inquiry data fills those 40 bytes:
        // 16 bytes from the inquiry, then 24 spaces.
        ScopedDrive d(ctx.transport, i);
        uint8_t inq[36];
        if (d.ok() && InquiryDevice(ctx.transport, d.get(), inq)) {
          // Vendor and the first eight product bytes, stored in ATA order.
          for (int k = 0; k < 16; k += 2) {
            r[54 + k] = inq[8 + k + 1];
            r[54 + k + 1] = inq[8 + k];
          }
          std::memset(r + 70, ' ', 24);
        }
      }
      tr.hdd1OnPort1 = !(r[49] & 0x10);
      tr.hasEnvSensors = r[124] == 0 && r[125] == 0;

      EnclosureStatus& st = out.status[i];
      ctx.clock.SleepMs(200);
      const bool statusRead = ctx.channel.QueryStatus(statusReply.data()) == kKnockOk;
      if (statusRead) {
        tr.busyAtDiscovery = DecodeStatusReply(statusReply.data(), st, info, i, true,
                                               ctx.transport.StatusExtensionTrusted());
        if (st.arrayMode() == 1) {
          ctx.clock.SleepMs(200);
          if (ctx.channel.QueryProgress(scratch.data()) == kKnockOk)
            DecodeProgressAtDiscovery(scratch.data(), st);
        } else {
          ConfiguredCapacityAtDiscovery(st, info, tr.hasControllerModel);
        }
      }
      DecodeEnvironment(r, st, tr.hasEnvSensors, true);
      // Alarms the controller already reports count from the first draw.
      if (statusRead && ctx.transport.StatusExtensionTrusted())
        ApplyReportedEnvFlags(statusReply.data(), st);

      s.probeEntry = i | kIdentifiedBit;
      out.found[static_cast<size_t>(j)] = i | kIdentifiedBit;
      ++j;
    }
    // The scan stops once as many drives have opened as physicalDriveCount gives; with a count of
    // 0 it never stops early.
    if (++opened == s.physicalDriveCount) break;
  }
  out.count = j;
  return j;
}

int RunDetectionPass(ProbeContext& ctx, DetectionResult& out) {
  out.volumes = BuildVolumeMap(ctx);
  int n = ProbeEnclosures(ctx, out);
  // Retries once when nothing was found and no shutdown is under way; the volume map is not
  // rebuilt.
  if (n == 0 && !ctx.state.closing) n = ProbeEnclosures(ctx, out);
  return n;
}

}  // namespace zz
