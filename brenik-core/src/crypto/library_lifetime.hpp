// The crypto library's state lives as long as the process. By default OpenSSL frees it from
// an exit handler, while threads that are still running (a service request in its TLS
// hand-shake, an encryption when the window closes) may be using it: the process then
// crashes on its way out. Called first thing at start-up, before anything uses OpenSSL.
#pragma once

namespace brenik {

void keep_crypto_library_until_exit();

}  // namespace brenik
