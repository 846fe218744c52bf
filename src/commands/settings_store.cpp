/*
 * Keeps settings as a JSON object in memory and writes them to a file shortly after they change.
 * set and remove alter the values and schedule a save; a background thread, started by the first
 * change, writes once changes pause. One mutex guards the values, the dirty flag, the due time and
 * the stop flag. The process shares one store through open, and close_process_store stops the
 * thread before the last save.
 */
#include "commands/settings_store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "certificates/file_bytes.hpp"
#include "platform/data_folder.hpp"
#include "utils/atomic_file.hpp"
#include "utils/json_depth.hpp"

namespace vantorel_vault_lib::commands {
namespace {

constexpr std::chrono::milliseconds kAutoSaveDelay{100};

}  // namespace

// A file that cannot be read, or that holds something other than a JSON object, leaves values_ as
// initialised.
SettingsStore::SettingsStore(std::string file_path) : file_path_(std::move(file_path)) {
    auto bytes = brenik::certificates::read_file_bytes(file_path_);
    if (!bytes) return;
    nlohmann::json loaded = brenik::parse_json_bounded(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (loaded.is_object()) values_ = std::move(loaded);
}

SettingsStore::~SettingsStore() {
    // Nothing is saved here: the process's store is destroyed during exit, after the
    // libraries a save needs may already be gone. close_process_store() is the last save.
    stop_saver();
}

// The flag is set under the mutex so the saver cannot miss it between its check and its wait. The
// lock is released before the join because the saver needs it to leave its loop. A second call
// finds nothing to join.
void SettingsStore::stop_saver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (saver_.joinable()) saver_.join();
}

namespace {
std::mutex process_store_mutex;
std::shared_ptr<SettingsStore> process_store;
}  // namespace

brenik::Result<std::shared_ptr<SettingsStore>> SettingsStore::open() {
    std::lock_guard lock(process_store_mutex);
    auto& store = process_store;
    if (!store) {
        std::string folder = brenik::platform::app_data_folder();
        if (folder.empty() || folder[0] != '/') return brenik::BrenikError::io("no application data folder");
        store = std::make_shared<SettingsStore>(folder + "/" + kSettingsFileName);
    }
    return store;
}

void SettingsStore::close_process_store() {
    std::shared_ptr<SettingsStore> store;
    {
        std::lock_guard lock(process_store_mutex);
        // Copied so that the join and the save run without holding process_store_mutex.
        store = process_store;
    }
    if (!store) return;
    store->stop_saver();
    (void)store->save_if_changed();
}

brenik::Status SettingsStore::save_if_changed() {
    std::lock_guard lock(mutex_);
    save_due_.reset();
    if (!dirty_) return {};
    return save_locked();
}

std::optional<nlohmann::json> SettingsStore::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
    }
    // schedule_save locks mutex_ itself, so the block above has to release it first.
    schedule_save();
}

void SettingsStore::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }
    schedule_save();
}

brenik::Status SettingsStore::save() {
    std::lock_guard lock(mutex_);
    save_due_.reset();
    return save_locked();
}

void SettingsStore::schedule_save() {
    std::lock_guard lock(mutex_);
    dirty_ = true;
    if (stopping_) return;  // closed: no further automatic saves
    // Each change moves the due time: changes at 0, 60 and 120 ms lead to one save at about 220
    // ms.
    save_due_ = std::chrono::steady_clock::now() + kAutoSaveDelay;
    if (!saver_.joinable()) saver_ = std::thread([this] { saver_loop(); });
    wake_.notify_all();
}

void SettingsStore::saver_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!save_due_) {
            wake_.wait(lock);
        } else if (std::chrono::steady_clock::now() >= *save_due_) {
            // Cleared before the attempt so a failed save is not repeated in a tight loop; dirty_
            // stays true, and the next change or the closing save tries again.
            save_due_.reset();
            (void)save_locked();
        } else {
            wake_.wait_until(lock, *save_due_);
        }
    }
}

// The caller must hold mutex_. Any early error return leaves dirty_ true, since it is cleared only
// after the commit.
brenik::Status SettingsStore::save_locked() {
    std::size_t slash = file_path_.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        BRENIK_CHECK(brenik::platform::make_private_folders(file_path_.substr(0, slash)));
    }
    // Invalid UTF-8 in a value is written as U+FFFD; the default handler would throw instead.
    std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Our own file: a FIFO, device or socket at its name is refused, never waited on.
    BRENIK_TRY(auto file,
               brenik::AtomicOutputFile::create(file_path_, brenik::AtomicOutputFile::Accept::RegularFileOrNothing));
    file.set_final_mode(0600);  // the file names the user's identity
    BRENIK_CHECK(brenik::write_all(file.fd(), text.data(), text.size()));
    BRENIK_CHECK(file.commit());
    dirty_ = false;
    return {};
}

}  // namespace vantorel_vault_lib::commands
