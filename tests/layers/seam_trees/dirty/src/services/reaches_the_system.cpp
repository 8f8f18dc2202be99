// Headers of the operating system that no list of names would think of: only an allow-list of
// the standard library's and the build's libraries' headers catches each.
#include <string>
#include <winsock2.h>
#include <shlobj.h>
#include <objbase.h>
#include <io.h>
#include <linux/input.h>
#include <X11/Xlib.h>
#include <stdio.h>
