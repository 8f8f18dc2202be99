#include <semaphore.h>
#include "unistd.h"
#include <termios.h>
