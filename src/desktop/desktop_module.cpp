// The desktop mode as a loadable module: its one exported entry.
#include "desktop/desktop_module.hpp"

#include "app/run.hpp"

extern "C" __attribute__((visibility("default"))) int brenik_desktop_main() {
    vantorel_vault_lib::run();
    return 0;
}
