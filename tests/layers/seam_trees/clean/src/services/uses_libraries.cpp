// Outside the per-OS folders: the standard library's, the compiler's and the build's libraries'
// headers, the tree's own and the one the build configures from a template of the tree.
#include <cstdio>
#include <string_view>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <zlib.h>
#include <immintrin.h>
#include "platform/shell/shell.hpp"
#include "app_config/settings.hpp"
