// The emulator's side of the wire against the independent vectors: the
// sequences are fed as raw sector reads and writes, no host encoder
// involved.
#include <gtest/gtest.h>

#include <cstring>

#include "controller_emulator.h"
#include "wire_format.h"
#include "wire_vectors.h"

using namespace zz;

namespace {

// Reads the LBAs as the host would, with the separator between equal
// neighbours, then the reply sector.
std::array<uint8_t, 512> Send(sim::ControllerEmulator& e, const std::vector<uint32_t>& lbas) {
  std::array<uint8_t, 512> sector{};
  uint32_t previous = 0;
  for (uint32_t lba : lbas) {
    if (lba == previous) e.ReadSector(0x5FFF, sector.data());
    e.ReadSector(lba, sector.data());
    previous = lba;
  }
  std::array<uint8_t, 512> reply{};
  e.ReadSector(17, reply.data());
  return reply;
}

bool Identified(const std::array<uint8_t, 512>& r) {
  return std::memcmp(r.data(), "__VELDRAN6182A__", 16) == 0 &&
         std::memcmp(r.data() + 496, "__SATA6GRAID01__", 16) == 0;
}

}  // namespace

TEST(DeviceWire, CrcOfAbc) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sim::wire::Crc32(abc, 3), vectors::kCrcOfAbc);
}

TEST(DeviceWire, QueryStatusVectorIsAnswered) {
  sim::ControllerModel m;
  m.modeRaw = 1;
  sim::ControllerEmulator e(m);
  const auto reply = Send(e, vectors::kQueryStatusLbas);
  EXPECT_TRUE(Identified(reply));
  EXPECT_EQ(reply[48], 0x00);
  EXPECT_EQ(reply[80], 1);
  EXPECT_EQ(e.CommandsExecuted(), 1u);

  // One CRC byte off: the controller ignores the packet.
  auto wrong = vectors::kQueryStatusLbas;
  wrong.back() ^= 1;
  Send(e, wrong);
  EXPECT_EQ(e.CommandsExecuted(), 1u);
  EXPECT_EQ(e.SequencesRejected(), 1u);
}

TEST(DeviceWire, SpiVectorsAddressBlock0247) {
  sim::ControllerEmulator e;
  // The payload-carrying packet: header, command, 128 payload knocks, CRC.
  std::vector<uint32_t> write = {0x043, 0x071, 0x0A7, 0x0DF};
  for (uint8_t b : vectors::kWriteSpiHeader) write.push_back(0x100u + b);
  for (uint8_t b : vectors::kWriteSpiCommand) write.push_back(0x200u + b);
  for (int i = 0; i < 128; ++i) write.push_back(0x300u + vectors::PayloadByte(i));
  for (int shift = 24; shift >= 0; shift -= 8) write.push_back(0x400u + ((vectors::kWriteSpiCrc >> shift) & 0xFF));
  EXPECT_TRUE(Identified(Send(e, write)));
  ASSERT_EQ(e.CommandsExecuted(), 1u);
  const auto flash = e.Snapshot().flash;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(flash[vectors::kSpiAddress + i], vectors::PayloadByte(i)) << i;

  const auto reply = Send(e, vectors::kReadSpiLbas);
  ASSERT_TRUE(Identified(reply));
  for (int i = 0; i < 128; ++i) ASSERT_EQ(reply[80 + i], vectors::PayloadByte(i)) << i;
}

TEST(DeviceWire, MailboxVectorIsTakenAndAWrongSumIsNot) {
  sim::ControllerEmulator e;
  auto sector = vectors::MediaScanSector();
  EXPECT_EQ(sim::wire::MailboxSum(sector.data()), vectors::kScanSum);
  sector[511] ^= 0x01;
  e.WriteSector(20, sector.data());
  EXPECT_TRUE(e.Snapshot().mailboxLog.empty());
  sector[511] ^= 0x01;
  e.WriteSector(20, sector.data());
  const auto model = e.Snapshot();
  ASSERT_EQ(model.mailboxLog.size(), 1u);
  EXPECT_EQ(model.mailboxLog[0], (std::array<uint8_t, 5>{0x24, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(model.task.running && model.task.scan);
  EXPECT_EQ(model.task.member, 1);
}
