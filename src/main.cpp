// One executable, two modes: any argument selects the command line, none the desktop.
#include <cstdio>

#ifdef BRENIK_HAS_DESKTOP
#include "lib/run.hpp"
#endif

int main(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        std::fputs("Error: the command line is not available in this build\n", stderr);
        return 1;
    }
#ifdef BRENIK_HAS_DESKTOP
    vantorel_vault_lib::run();
    return 0;
#else
    std::fputs("Error: the desktop mode is not available in this build\n", stderr);
    return 1;
#endif
}
