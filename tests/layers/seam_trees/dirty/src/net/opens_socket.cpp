#include <string>
#include <netinet/in.h>

#include <pwd.h>
