// A second process for the single-instance tests.
//   zz_instance_probe          exits 10 when it got the mutex, 11 when another
//                              instance holds it, 12 when it could not tell
//   zz_instance_probe hold RELEASE READY
//                              takes the mutex, sets the named event READY
//                              and keeps the mutex until the named event
//                              RELEASE is set (at most 30 s); exits 10 or 11
#include <windows.h>

#include <cstring>

#include "app/single_instance.h"

int main(int argc, char** argv) {
  zz::SingleInstance instance;
  const int code = instance.Acquired() ? 10 : instance.HeldElsewhere() ? 11 : 12;
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0 && instance.Acquired()) {
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3])) {
      SetEvent(ready);
      CloseHandle(ready);
    }
    if (release) {
      WaitForSingleObject(release, 30000);
      CloseHandle(release);
    }
  }
  return code;
}
