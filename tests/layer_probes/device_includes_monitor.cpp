// Must not compile: the device layer cannot see the monitor's headers.
#include "device/knock.h"
#include "monitor/poll.h"
