// The transfer client as the commands use it, timed, for upload_bench.sh against the
// stand-in service:
//   upload_bench <api base URL> <extra root PEM> <token> <file>
//       uploads the file as upload_file does and prints the wall time
//   upload_bench history <api base URL> <extra root PEM> <token> <count>
//       reads the transfer list `count` times, each with a client of its own as each
//       command makes, and prints each read's wall time
//   upload_bench roots
//       prints the roots compiled into the client (PEM), so curl can be given the same
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "api/root_certificates.hpp"
#include "api/transfer.hpp"

namespace {

brenik::api::ServiceConfig config_for(const char* base, const char* root_pem) {
    auto config = brenik::api::service_config_for(base, "bench.token", "linux");
    std::ifstream in(root_pem);
    std::ostringstream pem;
    pem << in.rdbuf();
    config.extra_root_pem = pem.str();
    return config;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "roots") == 0) {
        std::fputs(brenik::api::embedded_root_certificates().c_str(), stdout);
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "history") == 0) {
        const auto config = config_for(argv[2], argv[3]);
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            auto start = std::chrono::steady_clock::now();
            brenik::api::TransferClient client(config, std::string(argv[4]));
            auto history = client.get_history();
            const double seconds = seconds_since(start);
            if (!history) {
                std::fprintf(stderr, "history failed: %s\n", std::string(history.error().localization_key()).c_str());
                return 1;
            }
            std::printf("%.6f\n", seconds);
        }
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <api base URL> <root PEM> <token> <file>\n"
                     "       %s history <api base URL> <root PEM> <token> <count>\n"
                     "       %s roots\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const auto config = config_for(argv[1], argv[2]);
    auto start = std::chrono::steady_clock::now();
    brenik::api::TransferClient client(config, std::string(argv[3]));
    auto result = client.upload_file(argv[4], "bench@example.org", "en");
    const double seconds = seconds_since(start);
    if (!result) {
        std::fprintf(stderr, "upload failed: %s\n", std::string(result.error().localization_key()).c_str());
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
