// The compiled part of Boost.URL, once for the binary: the clients' URLs
// (net/http_url.cpp) and the Origin and Host headers a page sends.
#include <boost/url/src.hpp>
