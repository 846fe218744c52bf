// The public root certificates the service client trusts, compiled into the program from
// the build machine's bundle; the system's trust store is never read at run time.
#pragma once

#include <cstddef>
#include <string>

namespace brenik::api {

// Every root as PEM text, one after the other.
std::string embedded_root_certificates();
std::size_t embedded_root_certificate_count();

}  // namespace brenik::api
