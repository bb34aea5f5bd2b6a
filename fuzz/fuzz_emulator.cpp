// The controller emulator's knock parser and command decoder, fed a stream
// of reads and writes as a host (or a confused one) sends them.
//
// Input: operations, each an opcode byte:
//   0 read at a 16-bit LBA;  1 write 512 bytes at a 16-bit LBA;
//   2 a well-formed knock command (header, command, optional payload) sent
//     with its separators, then its reply polled;  3 a fault armed;
//   4 the mailbox sector written with a correct sum.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "controller_emulator.h"
#include "device/knock.h"
#include "device/mailbox.h"
#include "fuzz_input.h"

using namespace zz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::ControllerModel model;
  model.SetFlashSize(size_t{1} << 16);
  const uint8_t setup = in.Byte();
  model.identity = static_cast<sim::ControllerModel::Identity>(setup % 3);
  model.replyDelayPolls = (setup >> 2) & 3;
  auto emu = std::make_shared<sim::ControllerEmulator>(model);
  uint8_t sector[512];
  for (int ops = 0; ops < 64 && !in.Done(); ++ops) {
    switch (in.Byte() % 5) {
      case 0: emu->Read(in.Word(), sector); break;
      case 1: {
        const uint16_t lba = in.Word();
        in.Bytes(sector, sizeof sector);
        emu->Write(lba, sector);
        break;
      }
      case 2: {
        std::array<uint8_t, 4> header, command;
        in.Bytes(header.data(), 4);
        in.Bytes(command.data(), 4);
        uint8_t payload[kBlockSize];
        in.Bytes(payload, sizeof payload);
        const auto packet = BuildKnockPacket(header, command, header[0] == 1 ? payload : nullptr);
        uint32_t previous = 0;
        for (uint32_t lba : KnockSequence(packet)) {
          if (lba == previous) emu->Read(kSeparatorLba, sector);
          emu->Read(lba, sector);
          previous = lba;
        }
        for (int poll = 0; poll < 5; ++poll) {
          emu->Read(kSeparatorLba, sector);
          emu->Read(kReplyLba, sector);
        }
        break;
      }
      case 3: {
        const uint8_t kind = in.Byte();
        emu->ArmFault(static_cast<sim::FaultKind>(kind % 9), in.Byte() % 4, in.Byte());
        break;
      }
      case 4: {
        in.Bytes(sector, sizeof sector);
        sector[0] = '3';
        sector[1] = 'X';
        const uint16_t sum = MailboxChecksum(sector);
        sector[510] = static_cast<uint8_t>(sum);
        sector[511] = static_cast<uint8_t>(sum >> 8);
        emu->Write(kMailboxLba, sector);
        break;
      }
    }
  }
  emu->Inquiry(sector);
  emu->Snapshot();
  return 0;
}
