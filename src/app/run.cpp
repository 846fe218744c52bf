#include "app/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "config/application_context.hpp"
#include "crypto/library_lifetime.hpp"
#include "app/dispatcher.hpp"
#include "commands/clipboard_commands.hpp"
#include "commands/output_naming.hpp"
#include "commands/settings_store.hpp"
#include "runtime/shell_handle.hpp"
#include "runtime/worker_pool.hpp"
#include "shell/shell.hpp"
#include "utils/atomic_file.hpp"

namespace vantorel_vault_lib {
namespace {

constexpr std::size_t kConfigurationStackSize = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;
// How long the end waits for an output that is just making its hidden stand-in.
constexpr std::chrono::milliseconds kOutputsSettleWait{2000};

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalStatus);
}

struct ConfigurationJob {
    std::optional<ApplicationContext> context;
    std::string failure;
};

void* build_configuration(void* data) {
    auto* job = static_cast<ConfigurationJob*>(data);
    pthread_setname_np(pthread_self(), "app-config");
    try {
        job->context.emplace(generate_application_context());
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack, and
// start-up waits for it.
ApplicationContext configuration_on_own_thread() {
    ConfigurationJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigurationStackSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_configuration, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.context) fatal("error while creating the application context: " + job.failure);
    return std::move(*job.context);
}

}  // namespace

void run() {
    // Before anything uses the crypto library: requests and encryptions may still be running
    // on worker threads when the window closes and the process exits.
    brenik::keep_crypto_library_until_exit();
    // A peer that goes away, or a write past the file-size limit, must not kill the process:
    // both come back as write errors.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Ended by a signal (a logout, say) halfway through a command: no empty file is left
    // holding an output's name.
    commands::remove_unfinished_outputs_on_interrupt();

    shell::ShellBuilder builder;
    builder.register_service(shell::make_opener_service())
        .register_service(shell::make_dialog_service())
        .register_service(shell::make_shell_open_service())
        .register_service(shell::make_store_service());

    static ShellHandle handle;
    builder.command_handler(
        [](CommandCall call) { answer_page_command(std::move(call), handle, WorkerPool::shared()); });

    // A page that is gone can no longer clear the password it copied: the program does.
    builder.on_page_gone([] { commands::clipboard_commands::clear_clipboard_on_main_thread(); });

    ApplicationContext context = configuration_on_own_thread();

    std::string error;
    if (!builder.run(std::move(context), error)) fatal("error while running the application: " + error);
    commands::SettingsStore::close_process_store();
    // The window is closed, but file commands may still be writing on the worker threads, and
    // the process ends with them: as on an interrupt, their unfinished outputs go first, and
    // from now on none of them can leave a new one.
    brenik::AtomicOutputFile::end_stand_ins(kOutputsSettleWait);
}

}  // namespace vantorel_vault_lib
