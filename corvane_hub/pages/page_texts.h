// The two screens, compiled into the binary from glance.html and detail.html
// with shared_script.js put into each at build time.
#pragma once

#include <string_view>

namespace corvane {

// The glance page as stored; the server fills in its build tag before serving.
std::string_view glancePageText();
// The detail page, served byte for byte.
std::string_view detailPageText();

}  // namespace corvane
