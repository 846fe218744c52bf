// The transfer library's process-wide set-up, with every block it frees wiped first: its
// request buffers hold the bodies it sent, passwords among them.
#pragma once

namespace brenik::api {

// curl_global_init with the wiping memory functions; called once, before any other use of curl.
void init_curl_with_wiping_memory();

}  // namespace brenik::api
