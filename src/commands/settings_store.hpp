// SettingsStore: the key-value file "settings.json" in the application data
// folder. Loaded once per process; changes apply in memory at once and are saved
// 100 ms after the last change, or at once by save(). Never saved on destruction: the
// desktop asks for a last save of unsaved changes when its window loop ends.
// The file is replaced atomically and kept private (0600). It is a regular file or nothing:
// anything else there is read as an empty store and refused by every save.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/application_context.hpp"
#include "utils/result.hpp"

namespace vantorel_vault_lib::commands {

class SettingsStore {
public:
    // A store over `file_path`; a missing, unreadable or unparsable file gives an empty store.
    explicit SettingsStore(std::string file_path);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The process's store over <app data folder>/settings.json, loaded on first use.
    static brenik::Result<std::shared_ptr<SettingsStore>> open();

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    // Writes the whole store now (creating the folder) and cancels a pending save.
    brenik::Status save();
    // Writes the store when it holds changes not yet saved (after a failed save, say).
    brenik::Status save_if_changed();
    // Ends automatic saving of the process's store, when one was opened, and saves what
    // is unsaved; a failure is not reported. Called once, when the desktop's window loop ends.
    static void close_process_store();

    const std::string& file_path() const { return file_path_; }

private:
    void schedule_save();
    void stop_saver();
    void saver_loop();
    brenik::Status save_locked();

    std::string file_path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> save_due_;
    bool dirty_ = false;
    bool stopping_ = false;
    std::thread saver_;
};

}  // namespace vantorel_vault_lib::commands
