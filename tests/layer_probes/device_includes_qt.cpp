// Must not compile: the device layer is standard C++ only.
#include "device/knock.h"
#include <QObject>
