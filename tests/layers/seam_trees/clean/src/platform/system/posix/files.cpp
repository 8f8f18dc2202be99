// An implementation may include the operating system's headers.
#include <unistd.h>
#include <sys/stat.h>
