// The Linux backend: drive numbering and the sg_io_hdr outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/sg_transport.h"
#include "device/transport.h"

using namespace zz;

// The expected list keeps only whole sd disks and orders them shorter name first, so sdz comes
// before sdaa; the partition sda1 and the nvme0n1, loop0 and sr0 names are left out of the
// numbering.
TEST(SgTransport, PhysicalDriveNumbersFollowDiskNameOrder) {
  const auto order = SgTransport::DriveOrder({"sdaa", "sdb", "nvme0n1", "sda1", "sdz", "sda", "loop0", "sr0"});
  EXPECT_EQ(order, (std::vector<std::string>{"sda", "sdb", "sdz", "sdaa"}));
}

// The whole sg_io_hdr outcome decides whether a command completed.  Rows as
// a real kernel reports them (USB mass storage in a qemu guest gave the
// time-out and the device-error rows).
TEST(PassThroughOutcome, OnlyACompletedCommandCountsAsDone) {
  // One outcome as sg_io_hdr reports it: the ioctl return, the SCSI status, the host and driver
  // status, the sense length, and whether PassThroughDone must call it completed.
  struct Row {
    const char* what;
    int ioctl;
    uint8_t status;
    uint16_t host, driver;
    uint8_t sense;
    bool done;
  };
  // Sense data with CHECK CONDITION counts as completed whether the driver byte flags it, carries
  // the suggestion bit or is clear. It fails without any sense, with any nonzero host status, and
  // with DRIVER_HARD.
  const Row rows[] = {
      {"good", 0, 0x00, 0x00, 0x00, 0, true},
      {"condition met", 0, 0x04, 0x00, 0x00, 0, true},
      {"device error: CHECK CONDITION, DRIVER_SENSE, sense", 0, 0x02, 0x00, 0x08, 18, true},
      {"CHECK CONDITION with sense, driver byte clear", 0, 0x02, 0x00, 0x00, 18, true},
      {"CHECK CONDITION flagged DRIVER_SENSE, no length", 0, 0x02, 0x00, 0x08, 0, true},
      {"CHECK CONDITION without any sense", 0, 0x02, 0x00, 0x00, 0, false},
      {"DRIVER_SENSE with a suggestion bit", 0, 0x02, 0x00, 0x18, 18, true},
      {"ioctl itself failed", -1, 0x00, 0x00, 0x00, 0, false},
      {"DID_NO_CONNECT", 0, 0x00, 0x01, 0x00, 0, false},
      {"DID_BUS_BUSY", 0, 0x00, 0x02, 0x00, 0, false},
      {"DID_TIME_OUT, buffer untouched", 0, 0x00, 0x03, 0x00, 0, false},
      {"DID_ABORT", 0, 0x00, 0x05, 0x00, 0, false},
      {"DID_ERROR", 0, 0x00, 0x07, 0x00, 0, false},
      {"DID_RESET", 0, 0x00, 0x08, 0x00, 0, false},
      {"DID_ERROR with stale sense", 0, 0x02, 0x07, 0x08, 18, false},
      {"DRIVER_TIMEOUT", 0, 0x00, 0x00, 0x06, 0, false},
      {"DRIVER_ERROR", 0, 0x00, 0x00, 0x04, 0, false},
      {"DRIVER_HARD", 0, 0x02, 0x00, 0x07, 18, false},
      {"BUSY", 0, 0x08, 0x00, 0x00, 0, false},
      {"RESERVATION CONFLICT", 0, 0x18, 0x00, 0x00, 0, false},
      {"TASK SET FULL", 0, 0x28, 0x00, 0x00, 0, false},
      {"TASK ABORTED", 0, 0x40, 0x00, 0x00, 0, false},
  };
  // Each row is built through SgOutcome, and the label is streamed, so a failure names its own
  // row.
  for (const Row& r : rows)
    EXPECT_EQ(PassThroughDone(SgOutcome(r.ioctl, r.status, r.host, r.driver, r.sense)), r.done) << r.what;
}
