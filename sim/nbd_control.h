// The side channel of the emulator's NBD export (nbdkit_plugin.cpp), through
// which a test program inside a virtual machine steers the export and reads
// back what the emulator saw.  It lives on two LBAs far above anything the
// controller or a partition scan uses; neither reaches the emulator.
//
// A one-sector write to kControlLba carries one text command, NUL- or
// newline-terminated:
//   mark              forget the trace and start a new one
//   eio LBA COUNT     the next COUNT reads of LBA fail with EIO (after the
//                     emulator has seen them, as a disk behind a controller
//                     that saw the read)
//   late LBA MS       the next read of LBA is answered MS milliseconds late
//   unplug LBA        when LBA is read next, the export tells the host (the
//                     unplug-signal file) to remove the USB device, and
//                     answers every read from then on 300 ms late
//   clear             drop every armed fault
// Anything else is refused with EINVAL.
//
// An eight-sector read at kReportLba returns a text report, NUL-padded:
//   executed=N rejected=N reads=N writes=N
//   mailbox=OP:P3,P4,P5,P6;...        (hex, every mailbox command taken)
//   trace=LBA,LBA,wLBA,...            (hex, reads and writes since "mark",
//                                      writes prefixed "w"; the first 400)
#pragma once

#include <cstdint>

namespace zz::sim {

inline constexpr uint32_t kControlLba = 0x7FFF0000;
inline constexpr uint32_t kReportLba = 0x7FFF0008;
inline constexpr uint32_t kReportSectors = 8;
// The export's size in sectors: 1 TiB, room for the control LBAs.
inline constexpr uint64_t kExportSectors = 1ull << 31;

}  // namespace zz::sim
