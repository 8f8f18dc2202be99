// The one translation unit that compiles Asio's TLS layer (Asio itself is compiled in src/runtime).
#include <boost/asio/ssl/impl/src.hpp>
