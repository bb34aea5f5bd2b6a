// Must not compile: the monitor cannot see the application core.
#include "monitor/poll.h"
#include "app/core.h"
