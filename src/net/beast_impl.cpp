// The one translation unit that compiles Beast (the build defines BOOST_BEAST_SEPARATE_COMPILATION).
#include <boost/beast/src.hpp>
