// Must not compile: the application core cannot see the windows.
#include "app/core.h"
#include "ui/main_window.h"
