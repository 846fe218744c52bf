// Uploads one file to a service with the transfer client, as upload_file does, and prints
// the wall time. Run by upload_bench.sh against the stand-in service.
//   upload_bench <api base URL> <extra root PEM> <token> <file>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "api/transfer.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <api base URL> <root PEM> <token> <file>\n", argv[0]);
        return 2;
    }
    auto config = brenik::api::service_config_for(argv[1], "bench.token", "linux");
    std::ifstream in(argv[2]);
    std::ostringstream pem;
    pem << in.rdbuf();
    config.extra_root_pem = pem.str();
    auto start = std::chrono::steady_clock::now();
    brenik::api::TransferClient client(config, std::string(argv[3]));
    auto result = client.upload_file(argv[4], "bench@example.org", "en");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "upload failed: %s\n", std::string(result.error().localization_key()).c_str());
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
