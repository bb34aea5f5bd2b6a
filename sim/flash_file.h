// The emulated SPI flash as a file: what `--simulate-save DIR` leaves
// behind, so anyone can check what an upgrade really wrote.
#pragma once

#include <string>

#include "controller_emulator.h"
#include "scenario.h"

namespace zz::sim {

// Writes the emulator's flash (as programmed, without read-back flips) to
// `path` through a temporary file renamed into place.
bool SaveFlash(ControllerEmulator& emulator, const std::string& path, std::string* error);
// "DIR/flash-drive<N>.bin" for drive N.
std::string FlashFilePath(const std::string& dir, int drive);
// Saves the flash of every enclosure of the scenario into `dir` (which must
// exist); stops at the first failure.
bool SaveScenarioFlashes(const Scenario& scenario, const std::string& dir, std::string* error);

}  // namespace zz::sim
