// The compiled part of Boost.JSON (its parser's stack and error categories), built once here
// because the Debian package ships the library as headers only for this use.
#include <boost/json/src.hpp>
