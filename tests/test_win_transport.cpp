// The Windows pass-through backend: the request bytes, the outcome rules,
// volume extents, logical drives and open failures through a stand-in for
// kernel32, and what Wine's real kernel32 can show (a missing drive).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/transport.h"
#include "device/win_transport.h"

using namespace zz;

namespace {

// kernel32 as a test wants it.  Handles are small numbers; `errors` makes an
// open of a path fail with that error.
class FakeStorage final : public Win32Storage {
 public:
  // Paths that appear here fail to open with the mapped error code; any other path opens.
  std::map<std::string, uint32_t> errors;
  // Every open attempt is recorded, including the ones that fail, so tests can check the exact
  // path and access rights that were asked for.
  std::vector<std::pair<std::string, uint32_t>> opens;  // path, access
  std::vector<Handle> closed;
  using ControlFn = std::function<bool(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                       uint32_t& returned, uint32_t& error)>;
  // Stands in for the device control call. When it is unset, every Control call reports failure
  // with error 0.
  ControlFn control;
  uint32_t controlCalls = 0;
  uint32_t mask = 0;
  std::vector<std::string> roots;

  // Handles come from the running count of opens, failed ones included. The first open gives 0x101
  // and the next 0x102, so handles never repeat and are never null, which the transport treats as
  // failure.
  Handle Open(const std::string& path, uint32_t access, uint32_t& error) override {
    opens.emplace_back(path, access);
    auto it = errors.find(path);
    if (it != errors.end()) {
      error = it->second;
      return nullptr;
    }
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(0x100 + opens.size()));
  }
  bool Control(Handle, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t& returned,
               uint32_t& error) override {
    ++controlCalls;
    // Clears both outputs before the callback runs, so a callback that only sets what it needs
    // reports nothing stale.
    returned = 0;
    error = 0;
    return control ? control(code, in, inSize, out, outSize, returned, error) : false;
  }
  void Close(Handle h) override { closed.push_back(h); }
  uint32_t LogicalDriveMask() override { return mask; }
  // Records each root that is asked about and answers 3 for every one. The DriveType test compares
  // that answer with kDriveFixed.
  uint32_t DriveTypeOf(const std::string& root) override {
    roots.push_back(root);
    return 3;
  }
};

// Writes little-endian and expects b to hold at least at+4 bytes. For example, 0x0102 at 8 gives
// the bytes 02 01 00 00.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The x64 layout of SCSI_PASS_THROUGH_DIRECT: Length 0, ScsiStatus 2,
// PathId 3, TargetId 4, Lun 5, CdbLength 6, SenseInfoLength 7, DataIn 8,
// DataTransferLength 12, TimeOutValue 16, DataBuffer 24 (8 bytes),
// SenseInfoOffset 32, Cdb 36..51; 56 bytes; the sense area follows at 56.
TEST(WinPassThrough, LayoutIsThePlatformsNotThe32BitOne) {
  const PassThroughLayout l = PassThroughRequestLayout();
  EXPECT_EQ(l.structureSize, 56u);
  EXPECT_EQ(l.senseOffset, 56u);
  // The 56-byte structure plus a 32-byte sense area placed at senseOffset.
  EXPECT_EQ(l.requestSize, 88u);
  EXPECT_EQ(l.scsiStatusOffset, 2u);
  EXPECT_EQ(l.senseLengthOffset, 7u);
  EXPECT_EQ(l.dataBufferOffset, 24u);
  EXPECT_EQ(l.cdbOffset, 36u);
}

TEST(WinPassThrough, RequestBytesAsComputedByHand) {
  uint8_t data[512];
  // The data buffer's own address must appear in bytes 24..31 in little-endian order, so the
  // expectation is built from it.
  const auto pointer = reinterpret_cast<uint64_t>(static_cast<void*>(data));
  // Bytes 0..55, then 32 zero bytes of sense area.  The rows differ in
  // DataIn (8), DataTransferLength (12), TimeOutValue (16) and the CDB (36).
  struct Row {
    const char* what;
    ScsiCommand command;
    uint8_t dataIn;
    uint32_t length, timeout;
    std::array<uint8_t, 10> cdb;
  };
  // The CDB holds the LBA big-endian in bytes 2..5 and the block count in bytes 7..8. With 0x5FFF
  // that gives 00 00 5F FF, and -2 wraps to FF FF FF FE. DataIn is 1 for reads and INQUIRY and 0
  // for writes.
  const Row rows[] = {
      {"READ(10) at 0x5FFF", MakeRead10(0x5FFF, 1), 1, 512, 3000, {0x28, 0, 0, 0, 0x5F, 0xFF, 0, 0, 1, 0}},
      {"WRITE(10) at 20", MakeWrite10(20, 1), 0, 512, 1000, {0x2A, 0, 0, 0, 0, 20, 0, 0, 1, 0}},
      {"WRITE(10) at -2", MakeWrite10(-2, 1), 0, 512, 1000, {0x2A, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1, 0}},
      {"INQUIRY", MakeInquiry(), 1, 36, 200, {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> expected(88, 0);
    expected[0] = 56;    // Length = sizeof(SCSI_PASS_THROUGH_DIRECT)
    expected[4] = 1;     // TargetId
    expected[6] = 10;    // CdbLength, INQUIRY included
    expected[7] = 24;    // SenseInfoLength
    expected[8] = r.dataIn;
    Put32(expected, 12, r.length);
    Put32(expected, 16, r.timeout);
    for (int i = 0; i < 8; ++i) expected[24 + i] = static_cast<uint8_t>(pointer >> (8 * i));
    Put32(expected, 32, 56);  // SenseInfoOffset
    std::memcpy(&expected[36], r.cdb.data(), 10);

    // The buffer starts filled with 0xCC, so any byte the builder leaves unwritten, such as
    // padding or the sense area, fails the comparison with the zeroed expectation.
    std::vector<uint8_t> request(PassThroughRequestLayout().requestSize, 0xCC);
    BuildPassThroughRequest(r.command, data, request.data());
    EXPECT_EQ(request, expected) << r.what;
  }
}

// What the call and the port driver reported decides, by the rules of the
// Linux backend: a failed call never counts, a device error with sense does.
TEST(WinPassThrough, OutcomeTable) {
  struct Row {
    const char* what;
    bool call;
    uint8_t status;
    uint8_t sense;
    bool done;
  };
  // Done only when the call succeeded and the status is 0x00 or 0x04, or 0x02 with a nonzero sense
  // length. Every other status, and any failed call whatever bytes it left behind, is not done.
  const Row rows[] = {
      {"GOOD", true, 0x00, 0, true},
      {"CONDITION MET", true, 0x04, 0, true},
      {"CHECK CONDITION with sense (MEDIUM ERROR)", true, 0x02, 18, true},
      {"CHECK CONDITION without sense", true, 0x02, 0, false},
      {"BUSY", true, 0x08, 0, false},
      {"RESERVATION CONFLICT", true, 0x18, 0, false},
      {"TASK SET FULL", true, 0x28, 0, false},
      {"TASK ABORTED", true, 0x40, 0, false},
      {"call failed (Wine: ERROR_NOT_SUPPORTED)", false, 0x00, 0, false},
      {"call failed with stale sense", false, 0x02, 18, false},
  };
  const PassThroughLayout l = PassThroughRequestLayout();
  for (const Row& r : rows) {
    // Only the status and sense-length bytes vary; the rest of the request stays zero.
    std::vector<uint8_t> request(l.requestSize, 0);
    request[l.scsiStatusOffset] = r.status;
    request[l.senseLengthOffset] = r.sense;
    EXPECT_EQ(PassThroughDone(WinOutcome(r.call, request.data())), r.done) << r.what;
  }
}

TEST(WinTransport, ExecuteSendsTheRequestAndJudgesTheOutcome) {
  FakeStorage api;
  WinTransport t(api);
  const PassThroughLayout l = PassThroughRequestLayout();
  uint8_t status = 0, sense = 0;
  bool succeed = true;
  std::vector<uint8_t> lastRequest;
  // The fake checks the ioctl code and that one request-sized buffer serves as both input and
  // output. It keeps a copy, then either fails with kErrorNotSupported or answers with the status
  // and sense length chosen by the test.
  api.control = [&](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t& returned,
                    uint32_t& error) {
    EXPECT_EQ(code, kIoctlScsiPassThroughDirect);
    EXPECT_EQ(in, out);  // one buffer, in and out
    EXPECT_EQ(inSize, l.requestSize);
    EXPECT_EQ(outSize, l.requestSize);
    auto* bytes = static_cast<uint8_t*>(in);
    lastRequest.assign(bytes, bytes + inSize);
    if (!succeed) {
      error = kErrorNotSupported;
      return false;
    }
    void* buffer;
    // Reads back the data pointer the transport stored at offset 24, which lets the fake write
    // into the caller's memory the way the driver would.
    std::memcpy(&buffer, bytes + l.dataBufferOffset, sizeof buffer);
    uint32_t length;
    std::memcpy(&length, bytes + 12, 4);  // DataTransferLength
    // Byte 8 is DataIn. Only reads get their buffer filled with 0xA5, for DataTransferLength
    // bytes.
    if (bytes[8] == 1) std::memset(buffer, 0xA5, length);
    bytes[l.scsiStatusOffset] = status;
    bytes[l.senseLengthOffset] = sense;
    returned = inSize;
    return true;
  };
  // The test only runs if the open through the fake succeeds.
  ScopedDrive d(t, 1);
  ASSERT_TRUE(d.ok());
  std::array<uint8_t, 520> storage{};
  // The storage has 520 bytes, so the second pass, one byte off, still has 512 bytes. The result
  // must not depend on the buffer's alignment.
  for (uint8_t* buf : {storage.data(), storage.data() + 1}) {  // aligned, and not
    std::fill(storage.begin(), storage.end(), 0);
    status = 0;
    succeed = true;
    EXPECT_TRUE(ReadSectors(t, d.get(), 0x5FFF, 1, buf));
    EXPECT_TRUE(std::all_of(buf, buf + 512, [](uint8_t b) { return b == 0xA5; }));
    // Byte 36 is the opcode and bytes 40..41 the low LBA bytes, so 0x5FFF shows as 5F FF.
    EXPECT_EQ(lastRequest[36], 0x28);
    EXPECT_EQ(lastRequest[40], 0x5F);
    EXPECT_EQ(lastRequest[41], 0xFF);

    std::fill(storage.begin(), storage.end(), 0x11);
    succeed = false;  // a failed call leaves the buffer as it was
    EXPECT_FALSE(ReadSectors(t, d.get(), 0x5FFF, 1, buf));
    EXPECT_TRUE(std::all_of(buf, buf + 512, [](uint8_t b) { return b == 0x11; }));

    succeed = true;
    // CHECK CONDITION with 18 sense bytes counts as done for the write. With no sense, the same
    // status makes the INQUIRY fail.
    status = kScsiCheckCondition;
    sense = 18;
    EXPECT_TRUE(WriteSectors(t, d.get(), 20, 1, buf));
    sense = 0;
    EXPECT_FALSE(InquiryDevice(t, d.get(), buf));
  }
  // A handle never returned by OpenDrive is refused before any Control call, as the unchanged call
  // count shows.
  const uint32_t calls = api.controlCalls;
  uint8_t buf[512];
  EXPECT_FALSE(ReadSectors(t, 999, 0, 1, buf));  // not a handle of ours
  EXPECT_EQ(api.controlCalls, calls);
}

TEST(WinTransport, SelectorsOpenDrivesAndVolumesForReadingAndWriting) {
  FakeStorage api;
  WinTransport t(api);
  struct Row {
    uint8_t selector;
    OpenMode mode;
    const char* path;
  };
  // Numeric selectors are printed in decimal, so 0x42 becomes PhysicalDrive66, while the letters
  // 'C' and 'Z' become volume paths.
  const Row rows[] = {
      {0, OpenMode::ReadOnly, "\\\\.\\PhysicalDrive0"},
      {9, OpenMode::ReadWrite, "\\\\.\\PhysicalDrive9"},
      {0x42, OpenMode::ReadOnly, "\\\\.\\PhysicalDrive66"},
      {'C', OpenMode::ReadOnly, "\\\\.\\C:"},
      {'Z', OpenMode::ReadWrite, "\\\\.\\Z:"},
  };
  std::vector<DriveHandle> handles;
  for (const Row& r : rows) {
    const DriveHandle h = t.OpenDrive(r.selector, r.mode);
    EXPECT_NE(h, kInvalidHandle) << r.path;
    ASSERT_FALSE(api.opens.empty());
    EXPECT_EQ(api.opens.back().first, r.path);
    // Pass-through needs both rights, whatever the handle is for.
    EXPECT_EQ(api.opens.back().second, kGenericRead | kGenericWrite) << r.path;
    // Each open must give a handle distinct from the ones still open.
    EXPECT_EQ(std::count(handles.begin(), handles.end(), h), 0);
    handles.push_back(h);
  }
  for (DriveHandle h : handles) t.CloseDrive(h);
  EXPECT_EQ(api.closed.size(), handles.size());
  // Closing a handle a second time must not reach Close again.
  t.CloseDrive(handles[0]);  // twice: the second does nothing
  EXPECT_EQ(api.closed.size(), handles.size());
}

TEST(WinTransport, PermissionRefusalIsToldApartFromAMissingDrive) {
  FakeStorage api;
  WinTransport t(api);
  api.errors["\\\\.\\PhysicalDrive1"] = kErrorAccessDenied;
  api.errors["\\\\.\\PhysicalDrive2"] = kErrorFileNotFound;
  api.errors["\\\\.\\E:"] = kErrorSharingViolation;
  api.errors["\\\\.\\F:"] = kErrorPathNotFound;
  // Not-found errors on PhysicalDrive2 and F: are silent, so only the two refusals below are kept.
  EXPECT_EQ(t.OpenDrive(1), kInvalidHandle);
  EXPECT_EQ(t.OpenDrive(2), kInvalidHandle);
  EXPECT_EQ(t.OpenDrive('E'), kInvalidHandle);
  EXPECT_EQ(t.OpenDrive('F'), kInvalidHandle);
  // E: comes first although it was opened last, so the list is not kept in the order of the
  // attempts. Only the access refusal carries the permission flag and a hint.
  const std::vector<OpenFailure> expected = {
      {"\\\\.\\E:", "Device or resource busy", false, ""},
      {"\\\\.\\PhysicalDrive1", "Permission denied", true, "run as administrator"},
  };
  EXPECT_EQ(t.OpenFailures(), expected);

  // A later successful open of the same path drops its earlier failure from the list.
  api.errors.erase("\\\\.\\PhysicalDrive1");  // run elevated now
  const DriveHandle h = t.OpenDrive(1);
  EXPECT_NE(h, kInvalidHandle);
  t.CloseDrive(h);
  EXPECT_EQ(t.OpenFailures(), (std::vector<OpenFailure>{expected[0]}));
}

TEST(WinTransport, OpenErrorsInTheLinuxBackendsWords) {
  struct Row {
    uint32_t error;
    bool reported;
    const char* reason;
    bool permission;
  };
  const Row rows[] = {
      {kErrorFileNotFound, false, "", false},
      {kErrorPathNotFound, false, "", false},
      {kErrorNoSuchDevice, false, "", false},
      {kErrorAccessDenied, true, "Permission denied", true},
      {kErrorSharingViolation, true, "Device or resource busy", false},
      {kErrorNotReady, true, "No medium found", false},
      {87, true, "Windows error 87", false},
  };
  for (const Row& r : rows) {
    std::string reason;
    // Starts as true so that a reported error must clear the flag explicitly to pass as a
    // non-permission case.
    bool permission = true;
    EXPECT_EQ(DescribeOpenError(r.error, reason, permission), r.reported) << r.error;
    if (!r.reported) continue;
    EXPECT_EQ(reason, r.reason) << r.error;
    EXPECT_EQ(permission, r.permission) << r.error;
  }
}

TEST(WinTransport, VolumeExtentsTakeTheFirstExtentAndNeverInventDiskZero) {
  // VOLUME_DISK_EXTENTS on x64: NumberOfDiskExtents at 0, the first
  // DISK_EXTENT at 8: DiskNumber 8, StartingOffset 16, ExtentLength 24.
  ASSERT_EQ(VolumeDiskExtentsReplySize(), 32u);
  struct Row {
    const char* what;
    bool call;
    uint32_t returned;
    uint32_t count;
    bool ok;
  };
  // Only a successful call returning all 32 bytes with exactly one extent yields ok. A zero count,
  // a short or empty reply, and a failed call all give false.
  const Row rows[] = {
      {"one extent", true, 32, 1, true},
      {"no extent (Wine answers so)", true, 32, 0, false},
      {"a reply cut short", true, 16, 1, false},
      {"nothing returned", true, 0, 1, false},
      {"on two disks: ERROR_MORE_DATA", false, 0, 2, false},
  };
  for (const Row& r : rows) {
    FakeStorage api;
    WinTransport t(api);
    api.control = [&](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t& returned,
                      uint32_t& error) {
      EXPECT_EQ(code, kIoctlVolumeGetVolumeDiskExtents);
      EXPECT_EQ(in, nullptr);
      EXPECT_EQ(inSize, 0u);
      EXPECT_EQ(outSize, 32u);
      std::vector<uint8_t> reply(32, 0);
      Put32(reply, 0, r.count);
      Put32(reply, 8, 0x0102);                    // disk 258: the low byte is 2
      Put32(reply, 16, 0x00100000);                // 1 MiB
      Put32(reply, 24, 0x80000000u);               // 6 GiB: 0x1_8000_0000 with
      reply[28] = 0x01;                            // the high half's low byte
      std::memcpy(out, reply.data(), 32);
      returned = r.returned;
      if (!r.call) error = kErrorMoreData;
      return r.call;
    };
    ScopedDrive d(t, 'D');
    // Seeded with odd values so the failing rows can prove the extent is left untouched.
    VolumeExtent e{7, 77, 777};
    EXPECT_EQ(t.QueryVolumeExtents(d.get(), e), r.ok) << r.what;
    if (r.ok) {
      EXPECT_EQ(e.diskNumber, 2);
      EXPECT_EQ(e.startingOffset, 0x100000u);
      EXPECT_EQ(e.extentLength, 0x180000000ull);
    } else {
      EXPECT_EQ(e.diskNumber, 7) << r.what;  // untouched
      EXPECT_EQ(e.startingOffset, 77u);
      EXPECT_EQ(e.extentLength, 777u);
    }
  }
}

TEST(WinTransport, LogicalDrivesFromTheMaskCUpwardAndTheirType) {
  FakeStorage api;
  WinTransport t(api);
  // Bit n stands for the letter 'A'+n. A and B are skipped, so bits 2, 4 and 25 give C, E and Z.
  api.mask = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 25);  // A B C E Z
  EXPECT_EQ(t.LogicalDrives(), (std::vector<char>{'C', 'E', 'Z'}));
  api.mask = 0;
  EXPECT_TRUE(t.LogicalDrives().empty());
  EXPECT_EQ(t.DriveType('E'), kDriveFixed);
  // DriveType asks about the root path with a trailing backslash, not the bare letter.
  EXPECT_EQ(api.roots, (std::vector<std::string>{"E:\\"}));
}

// Against the real kernel32 (Wine's in CI).
TEST(WinTransportSystem, PhysicalDrive9IsNotFoundAndNoFailureIsReported) {
  // Built without a storage argument, so it works against the system's kernel32.
  WinTransport t;
  // A drive that does not exist fails in both modes and, like the not-found errors above, adds no
  // entry to OpenFailures.
  EXPECT_EQ(t.OpenDrive(9), kInvalidHandle);
  EXPECT_EQ(t.OpenDrive(9, OpenMode::ReadWrite), kInvalidHandle);
  EXPECT_TRUE(t.OpenFailures().empty());
}

TEST(WinTransportSystem, DriveCIsAFixedVolume) {
  WinTransport t;
  const auto letters = t.LogicalDrives();
  ASSERT_NE(std::find(letters.begin(), letters.end(), 'C'), letters.end());
  EXPECT_EQ(t.DriveType('C'), kDriveFixed);
  // A is never listed, consistent with enumeration starting at C.
  EXPECT_EQ(std::find(letters.begin(), letters.end(), 'A'), letters.end());
}
