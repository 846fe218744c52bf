// The page-facing key-value store: JSON object files in the app data folder,
// written pretty-printed with two-space indentation. The page itself keeps its
// preferences in local storage; this serves the store operations of the
// permission set. The settings commands keep "settings.json" through their own
// store: this one refuses that file, so neither overwrites the other.
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "platform/data_folder.hpp"
#include "shell/service.hpp"
#include "utils/atomic_file.hpp"
#include "utils/input_file.hpp"
#include "utils/json_depth.hpp"

namespace vantorel_vault_lib::shell {
namespace {

using Json = nlohmann::json;

// Answers key-value requests from an in-memory copy of each store file. A request is first checked
// for a usable file name and a string key, then `open` finds the file's JSON object in `stores_`
// or reads it from disk. Changes act on that cached object alone and reach the disk only with
// "save", while "reload" drops them and reads the file again. Once a request is recognised or
// refused, the reply is sent and true is returned.
class StoreService final : public ShellService {
public:
    std::string_view name() const override { return "store"; }

    bool handle(std::string_view operation, const Json& args, std::shared_ptr<ReplyChannel> reply,
                const ShellEnv&) override {
        auto file = string_arg(args, "path");
        if (auto refusal = refusal_for(file)) return reply->reject(*refusal), true;
        // A key that is left out passes and becomes the empty string below, since "length" or
        // "save" need none.
        if (args.contains("key") && !args["key"].is_string())
            return reply->reject("store: `key` must be a string"), true;
        Json& store = open(*file);
        const std::string key = string_arg(args, "key").value_or(std::string());

        if (operation == "load" || operation == "get_store") return reply->resolve(*file), true;
        if (operation == "get") {
            // A missing key and a key holding null both answer null; "has" tells them apart.
            if (!store.contains(key)) return reply->resolve(nullptr), true;
            return reply->resolve(nlohmann::ordered_json::parse(store[key].dump())), true;
        }
        // The comma operator runs the assignment before the reply. A set without `value` stores
        // null.
        if (operation == "set") return store[key] = args.value("value", Json()), reply->resolve(nullptr), true;
        if (operation == "has") return reply->resolve(store.contains(key)), true;
        if (operation == "delete") return reply->resolve(store.erase(key) > 0), true;
        if (operation == "clear" || operation == "reset") return store = Json::object(), reply->resolve(nullptr), true;
        if (operation == "length") return reply->resolve(store.size()), true;
        if (operation == "keys" || operation == "values" || operation == "entries") {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            // Json keeps its members sorted by key, so the three lists of one store line up:
            // {"b":2,"a":1} gives keys ["a","b"] and values [1,2].
            for (auto& [k, v] : store.items()) {
                nlohmann::ordered_json value = nlohmann::ordered_json::parse(v.dump());
                if (operation == "keys") list.push_back(k);
                else if (operation == "values") list.push_back(std::move(value));
                else list.push_back(nlohmann::ordered_json::array({nlohmann::ordered_json(k), std::move(value)}));
            }
            return reply->resolve(list), true;
        }
        // The erase ends the object `store` refers to, so nothing after it may use `store`.
        if (operation == "reload") return stores_.erase(*file), open(*file), reply->resolve(nullptr), true;
        if (operation == "save") {
            auto folder = brenik::platform::ensure_app_data_folder();
            if (!folder) return reply->reject(folder.error().display()), true;
            auto out = brenik::AtomicOutputFile::create(*folder + "/" + *file,
                                                       brenik::AtomicOutputFile::Accept::RegularFileOrNothing);
            if (!out) return reply->reject(out.error().display()), true;
            out->set_final_mode(0600);
            const std::string text = store.dump(2) + "\n";
            brenik::Status written = brenik::write_all(out->fd(), text.data(), text.size());
            // Commit runs only after a complete write; the check below reports the failure of
            // either step.
            if (written.ok()) written = out->commit();
            if (!written.ok()) return reply->reject(written.error().display()), true;
            return reply->resolve(nullptr), true;
        }
        // An unknown operation gets no reply here, only false.
        return false;
    }

private:
    // Only plain names of store files in the app data folder.
    static std::optional<std::string> refusal_for(const std::optional<std::string>& file) {
        // The NUL test matters because `c_str()` below would end at it, and a shorter name than
        // the given one would be checked.
        if (!file || file->empty() || file->find('/') != std::string::npos || file->find('\0') != std::string::npos ||
            *file == "." || *file == "..")
            return "store: `path` must be a file name";
        if (*file == kSettingsFileName) return "store: " + *file + " belongs to the settings and is not a store";
        struct stat st {};
        const std::string full = brenik::platform::app_data_folder() + "/" + *file;
        // `lstat` does not follow links, so a symbolic link is refused too. A name that does not
        // exist passes, which lets a new store begin.
        if (::lstat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return "store: " + *file + " is not a store file (a folder or another kind of entry has that name)";
        return std::nullopt;
    }

    // The reference points into the map and stays good while other stores are added; only erasing
    // this entry ends it.
    Json& open(const std::string& file) {
        auto it = stores_.find(file);
        if (it != stores_.end()) return it->second;
        // Regular files only, opened without waiting: this runs on the window's thread.
        std::string text;
        if (auto in = brenik::InputFile::open_regular(brenik::platform::app_data_folder() + "/" + file)) {
            text.resize(static_cast<std::size_t>(in->size()));
            auto got = in->read_full(text.data(), text.size());
            // A failed read leaves no text, and a short one only the bytes that arrived.
            text.resize(got ? *got : 0);
        }
        Json loaded = brenik::parse_json_bounded(text);
        // Valid JSON of another type, such as [1,2], is also replaced, because the key operations
        // need an object.
        if (!loaded.is_object()) loaded = Json::object();  // missing or unreadable: empty store
        return stores_[file] = std::move(loaded);
    }

    std::map<std::string, Json> stores_;
};

}  // namespace

std::unique_ptr<ShellService> make_store_service() { return std::make_unique<StoreService>(); }

}  // namespace vantorel_vault_lib::shell
