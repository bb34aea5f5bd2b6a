// SMART dump files: the raw tables written to "dSMART00.bin" (values) and
// "sSMART00.bin" (thresholds) in the data folder, never over an existing
// file.  Standard C++ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zz {

inline constexpr char kDataDumpName[] = "dSMART00.bin";
inline constexpr char kThresholdDumpName[] = "sSMART00.bin";
// The character of the name that advances: '0'..'9', then 'A'..'Z'.
inline constexpr size_t kDumpCounterIndex = 7;

struct DumpResult {
  enum class Kind { Saved, AllNamesTaken, CreateFailed } kind = Kind::CreateFailed;
  std::string path;  // the file written, or the last name tried
};

// Writes `length` bytes to the first free name from `baseName` in `folder`.
// `pump` (may be empty) lets the user interface run before each name is
// tested.  A file that could not be written completely is removed and
// reported as CreateFailed.
DumpResult SaveDumpFile(const std::string& folder, const std::string& baseName, const uint8_t* bytes,
                        size_t length, const std::function<void()>& pump = {});

// What the program shows for a result.
inline constexpr char kDumpSavedText[] = "Svae File OK :";
inline constexpr char kDumpNamesTakenText[] = "Create File Error";
inline constexpr char kDumpCreateFailedText[] = "Fail to create file";
inline constexpr char kDumpCreateFailedCaption[] = "GetSPIFWInfo:";

}  // namespace zz
