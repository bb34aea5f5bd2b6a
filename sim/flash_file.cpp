/*
 * Writes each emulated enclosure's SPI flash to a file named after its drive. The flash is taken
 * from a snapshot of the controller model, so read-back bit flips armed on the emulator never
 * appear in the file.
 */
#include "flash_file.h"

#include <QSaveFile>
#include <QString>

namespace zz::sim {

// QSaveFile writes to a temporary file that only commit puts in place; on failure, cancelWriting
// drops it.
bool SaveFlash(ControllerEmulator& emulator, const std::string& path, std::string* error) {
  const std::vector<uint8_t> flash = emulator.Snapshot().flash;
  QSaveFile file(QString::fromStdString(path));
  bool ok = file.open(QIODevice::WriteOnly);
  if (ok) {
    const auto size = static_cast<qint64>(flash.size());
    ok = file.write(reinterpret_cast<const char*>(flash.data()), size) == size;
  }
  if (ok) ok = file.commit();
  if (!ok) {
    if (error) *error = path + ": cannot be written (" + file.errorString().toStdString() + ")";
    file.cancelWriting();
  }
  return ok;
}

// "out" and "out/" with drive 2 both give out/flash-drive2.bin.
std::string FlashFilePath(const std::string& dir, int drive) {
  std::string p = dir;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + "flash-drive" + std::to_string(drive) + ".bin";
}

bool SaveScenarioFlashes(const Scenario& scenario, const std::string& dir, std::string* error) {
  // Drives without an enclosure are skipped, and error keeps the message of the first failure.
  for (int drive : scenario.Drives()) {
    auto emulator = scenario.Enclosure(drive);
    if (emulator && !SaveFlash(*emulator, FlashFilePath(dir, drive), error)) return false;
  }
  return true;
}

}  // namespace zz::sim
