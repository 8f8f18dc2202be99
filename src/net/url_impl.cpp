// The one translation unit that compiles Boost.URL (the build defines BOOST_URL_NO_LIB).
#include <boost/url/src.hpp>
