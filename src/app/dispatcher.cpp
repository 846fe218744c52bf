/*
 * Turns a named call with JSON arguments into one run of a command body and one answer. A static
 * table pairs each name with a run mode and a binder, which pulls typed values through ArgReader
 * and yields a closure, or nothing when a read failed. dispatch_command runs that closure on the
 * calling thread or moves it to the pool along with the reply channel, and run_and_reply sends the
 * outcome. Passwords leave the JSON during binding and travel on in shared Secrets.
 * check_command_arguments follows the same binding path but drops the closure without running it.
 */
#include "app/dispatcher.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "commands/command_bodies.hpp"
#include "utils/json_wipe.hpp"

namespace vantorel_vault_lib {
namespace {

using commands::PlainReply;
using Json = nlohmann::json;

// Reads the named arguments of one call; the first failure is kept and every
// later read is skipped, so a body only runs when all reads succeeded.
class ArgReader {
public:
    // Holds a view of the name and a reference to the JSON, so both must outlive the reader. The
    // JSON is not const because secret() wipes strings inside it.
    ArgReader(std::string_view command, Json& args) : command_(command), args_(args) {}

    // Empty until a read fails. Whoever receives no thunk from a binder can dereference this,
    // since bound() withholds the thunk only when it is set.
    const std::optional<std::string>& error() const { return error_; }

    // Gives an empty string on failure and also for a valid empty argument; only error() tells the
    // two apart.
    std::string text(const char* key) {
        const Json* v = find(key);
        if (error_) return {};
        if (!v) return fail(key, "missing required key"), std::string{};
        if (!v->is_string()) return fail(key, "expected a string"), std::string{};
        return v->get<std::string>();
    }

    // A password: held in a Secret (shared by the copies of the command's closure); the
    // call's own text of it is wiped at once, also when an earlier argument failed.
    std::shared_ptr<const brenik::Secret> secret(const char* key) {
        // Unlike text(), this goes on after an earlier error so that the wipe below still happens.
        // If login gets a number for email and a string for password, the email error is kept, no
        // Secret is made, and the password text is wiped all the same.
        Json* v = find(key);
        if (!v) return fail(key, "missing required key"), nullptr;
        if (!v->is_string()) return fail(key, "expected a string"), nullptr;
        // Taken by reference, so the wipe hits the string inside the call's JSON and not a copy of
        // it.
        auto& value = v->get_ref<std::string&>();
        std::shared_ptr<const brenik::Secret> secret;
        // After an earlier error the result stays null. The bodies that dereference it never run
        // then, because bound() returns no thunk.
        if (!error_) secret = std::make_shared<const brenik::Secret>(brenik::Secret::from_text(value));
        brenik::wipe_text(value);
        return secret;
    }

    // A password that may be absent or null (then nullptr); otherwise as secret().
    std::shared_ptr<const brenik::Secret> optional_secret(const char* key) {
        // An earlier error is deliberately not checked here: a string that is present must still
        // reach secret() to be wiped. An empty string counts as given and yields a Secret, not
        // nullptr.
        const Json* v = find(key);
        if (!v || v->is_null()) return nullptr;
        if (!v->is_string()) return fail(key, "expected a string or null"), nullptr;
        return secret(key);
    }

    // Absent and null both give none, while an empty string is passed on as a value.
    std::optional<std::string> optional_text(const char* key) {
        const Json* v = find(key);
        if (error_ || !v || v->is_null()) return std::nullopt;
        if (!v->is_string()) return fail(key, "expected a string or null"), std::nullopt;
        return v->get<std::string>();
    }

    // Accepts two shapes: an object with named members, or an array of exactly two values, serial
    // number first. {"recipientCommonName": "A"} and [null, "A"] give the same result, a name of A
    // and no serial number. Other object members are ignored. An absent or null argument gives
    // none, whereas {} gives a struct with both fields unset.
    std::optional<commands::CertificateParams> certificate_params(const char* key) {
        const Json* v = find(key);
        if (error_ || !v || v->is_null()) return std::nullopt;
        commands::CertificateParams params;
        // Null succeeds and leaves the field unset; only a value of another type fails, and the
        // caller words the error.
        auto member = [&](const Json& m, std::optional<std::string>& out) {
            if (m.is_null()) return true;
            if (!m.is_string()) return false;
            out = m.get<std::string>();
            return true;
        };
        if (v->is_object()) {
            // Stands in for a missing member. It is static because get returns a reference, which
            // has to stay valid after the lambda ends; member then treats missing and null alike.
            static const Json null_value;
            auto get = [&](const char* k) -> const Json& {
                auto it = v->find(k);
                return it == v->end() ? null_value : *it;
            };
            if (!member(get("recipientSerialNumber"), params.recipient_serial_number))
                return fail(key, "recipientSerialNumber: expected a string or null"), std::nullopt;
            if (!member(get("recipientCommonName"), params.recipient_common_name))
                return fail(key, "recipientCommonName: expected a string or null"), std::nullopt;
            return params;
        }
        if (v->is_array()) {
            // Checked before indexing, because operator[] on a const JSON array does not check its
            // bounds. A one-element array is reported as "invalid length 1".
            if (v->size() != 2)
                return fail(key, "invalid length " + std::to_string(v->size()) +
                                     ", expected struct CertificateParams with 2 elements"),
                       std::nullopt;
            if (!member((*v)[0], params.recipient_serial_number) || !member((*v)[1], params.recipient_common_name))
                return fail(key, "expected a string or null"), std::nullopt;
            return params;
        }
        return fail(key, "invalid type, expected struct CertificateParams"), std::nullopt;
    }

    // `settings` of save_settings: required, read by the settings code's reader.
    Json vault_settings(const char* key) {
        // Null is not taken as absent here, unlike in the optional readers: it goes to the
        // settings check like any other value.
        const Json* v = find(key);
        if (error_) return nullptr;
        if (!v) return fail(key, "missing required key"), Json(nullptr);
        if (auto problem = commands::check_vault_settings_argument(*v)) return fail(key, *problem), Json(nullptr);
        return *v;
    }

    // `certificate` of save_identity: an object, or null/absent for none.
    std::optional<Json> certificate_detail(const char* key) {
        // The check sees the value as const and only reports a problem as text, so what is
        // returned is a copy of the JSON just as it was sent.
        const Json* v = find(key);
        if (error_ || !v || v->is_null()) return std::nullopt;
        if (auto problem = commands::check_certificate_detail_argument(*v)) return fail(key, *problem), std::nullopt;
        return *v;
    }

private:
    // Gives a mutable pointer into the caller's JSON, which secret() needs for its wipe. Arguments
    // that are not an object behave as if they had no keys: required ones are reported missing,
    // optional ones read as none, and commands without arguments still run.
    Json* find(const char* key) const {
        if (!args_.is_object()) return nullptr;
        auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }

    // Later failures are dropped, so the error names the first bad argument in the binder's
    // reading order, not in the JSON's order. A login without email gives "invalid args `email`
    // for command `login`: missing required key".
    void fail(const char* key, const std::string& why) {
        if (!error_)
            error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + why;
    }

    std::string_view command_;
    Json& args_;
    std::optional<std::string> error_;
};

// A body with its arguments bound, ready to run.
using Thunk = std::function<PlainReply()>;
// Reads the arguments; returns the thunk, or none with the reader holding the error.
using Binder = std::function<std::optional<Thunk>(ArgReader&, ShellHandle&)>;

// The name views a string literal from the table, so views copied from it stay valid for the whole
// run of the program.
struct Entry {
    std::string_view name;
    CommandRuns runs;
    Binder bind;
};

// Fits a body's Reply to the PlainReply a Thunk returns. Bodies such as get_file_size, whose
// result is returned directly, do not pass through here.
PlainReply record(commands::Reply r) { return PlainReply::resolve(std::move(r)); }

// The binders below list each command's arguments in table order.
template <class F>
std::optional<Thunk> bound(ArgReader& a, F&& f) {
    // By now the closure already exists, perhaps holding empty strings or null Secrets from failed
    // reads, and it is discarded here without being run. A binder must therefore finish all its
    // reads before it calls bound().
    if (a.error()) return std::nullopt;
    return Thunk(std::forward<F>(f));
}

// The 33 commands in table order, each with how it runs and its argument binder. A command
// that reaches the Secret Service runs on the worker pool: a locked one asks the user to
// unlock it, and the window must not wait for that answer.
const std::vector<Entry>& entries() {
    using S = ShellHandle;
    constexpr auto sync = CommandRuns::Synchronously;
    constexpr auto async = CommandRuns::Asynchronously;
    // The closures copy their arguments, since a worker may run them after the call's JSON is
    // gone. Only app is captured by reference, so the handle must outlive every queued command.
    // The table is static and const because find_entry keeps pointers into it.
    static const std::vector<Entry> table = {
        {"get_settings", sync, [](ArgReader& a, S& app) { return bound(a, [&app] { return record(commands::get_settings(app)); }); }},
        {"save_settings", sync, [](ArgReader& a, S& app) {
             auto settings = a.vault_settings("settings");
             return bound(a, [&app, settings] { return record(commands::save_settings(app, settings)); });
         }},
        {"save_identity", sync, [](ArgReader& a, S& app) {
             auto certificate = a.certificate_detail("certificate");
             return bound(a, [&app, certificate] { return record(commands::save_identity(app, certificate)); });
         }},
        {"list_certificates", sync, [](ArgReader& a, S&) { return bound(a, [] { return record(commands::list_certificates()); }); }},
        {"list_identity_certificates", sync, [](ArgReader& a, S&) {
             return bound(a, [] { return record(commands::list_identity_certificates()); });
         }},
        {"import_certificate", sync, [](ArgReader& a, S&) {
             auto file_path = a.text("filePath");
             return bound(a, [file_path] { return record(commands::import_certificate(file_path)); });
         }},
        {"import_p12_certificate", async, [](ArgReader& a, S&) {
             auto file_path = a.text("filePath");
             auto password = a.secret("password");
             // The dereference happens when the body runs, and a thunk exists only if every read
             // succeeded, so the Secret cannot be null here. Copies of the closure share one
             // Secret, not several copies of the password.
             return bound(a, [file_path, password] { return record(commands::import_p12_certificate(file_path, *password)); });
         }},
        {"get_platform", sync, [](ArgReader& a, S&) { return bound(a, [] { return record(commands::get_platform()); }); }},
        {"get_transfer_limits", sync, [](ArgReader& a, S&) { return bound(a, [] { return record(commands::get_transfer_limits()); }); }},
        {"encrypt_file", async, [](ArgReader& a, S& app) {
             auto file_path = a.text("filePath");
             auto output_path = a.optional_text("outputPath");
             auto params = a.certificate_params("certificateParams");
             // Only the type is checked here; any string goes on to encrypt_file as the mode.
             auto mode = a.text("encryptionMode");
             return bound(a, [&app, file_path, output_path, params, mode] {
                 return record(commands::encrypt_file(app, file_path, output_path, params, mode));
             });
         }},
        {"decrypt_file", async, [](ArgReader& a, S&) {
             auto file_path = a.text("filePath");
             auto password = a.secret("password");
             auto output_path = a.optional_text("outputPath");
             return bound(a, [file_path, password, output_path] {
                 return record(commands::decrypt_file(file_path, *password, output_path));
             });
         }},
        {"decrypt_file_with_certificate", async, [](ArgReader& a, S& app) {
             auto file_path = a.text("filePath");
             auto serial = a.text("certificateSerialNumber");
             auto common_name = a.text("certificateCommonName");
             // The pointer itself is handed on rather than dereferenced, because null is a valid
             // value here and means that no password was given.
             auto certificate_password = a.optional_secret("certificatePassword");
             auto output_path = a.optional_text("outputPath");
             return bound(a, [&app, file_path, serial, common_name, certificate_password, output_path] {
                 return record(commands::decrypt_file_with_certificate(app, file_path, serial, common_name,
                                                                  certificate_password, output_path));
             });
         }},
        {"decrypt_file_with_any_certificate", async, [](ArgReader& a, S& app) {
             auto file_path = a.text("filePath");
             auto p12_password = a.optional_secret("p12Password");
             auto output_path = a.optional_text("outputPath");
             return bound(a, [&app, file_path, p12_password, output_path] {
                 return record(commands::decrypt_file_with_any_certificate(app, file_path, p12_password, output_path));
             });
         }},
        {"get_file_info", async, [](ArgReader& a, S&) {
             auto file_path = a.text("filePath");
             return bound(a, [file_path] { return commands::get_file_info(file_path); });
         }},
        {"get_file_size", async, [](ArgReader& a, S&) {
             auto file_path = a.text("filePath");
             return bound(a, [file_path] { return commands::get_file_size(file_path); });
         }},
        {"copy_to_clipboard", async, [](ArgReader& a, S&) {
             auto text = a.secret("text");  // a document's password
             return bound(a, [text] { return commands::copy_to_clipboard(*text); });
         }},
        {"clear_clipboard", async, [](ArgReader& a, S&) { return bound(a, [] { return commands::clear_clipboard(); }); }},
        {"login", async, [](ArgReader& a, S& app) {
             auto email = a.text("email");
             auto password = a.secret("password");
             return bound(a, [&app, email, password] { return record(commands::login(app, email, *password)); });
         }},
        {"login_and_save", async, [](ArgReader& a, S& app) {
             auto email = a.text("email");
             auto password = a.secret("password");
             return bound(a, [&app, email, password] { return record(commands::login_and_save(app, email, *password)); });
         }},
        {"auto_login", async, [](ArgReader& a, S& app) { return bound(a, [&app] { return record(commands::auto_login(app)); }); }},
        {"logout", async, [](ArgReader& a, S& app) { return bound(a, [&app] { return record(commands::logout(app)); }); }},
        {"create_account", async, [](ArgReader& a, S&) {
             // The reading order decides which problem is reported: if username and email are both
             // missing, the rejection names username.
             auto username = a.text("username");
             auto password = a.secret("password");
             auto email = a.text("email");
             auto language = a.text("language");
             return bound(a, [username, password, email, language] {
                 return record(commands::create_account(username, *password, email, language));
             });
         }},
        {"forgot_password", async, [](ArgReader& a, S&) {
             auto email = a.text("email");
             auto language = a.text("language");
             return bound(a, [email, language] { return record(commands::forgot_password(email, language)); });
         }},
        {"verify_reset_code", async, [](ArgReader& a, S&) {
             auto email = a.text("email");
             auto code = a.text("code");
             auto new_password = a.secret("newPassword");
             return bound(a, [email, code, new_password] {
                 return record(commands::verify_reset_code(email, code, *new_password));
             });
         }},
        {"change_password", async, [](ArgReader& a, S& app) {
             auto current_password = a.secret("currentPassword");
             auto new_password = a.secret("newPassword");
             return bound(a, [&app, current_password, new_password] {
                 return record(commands::change_password(app, *current_password, *new_password));
             });
         }},
        {"check_auth_status", async, [](ArgReader& a, S& app) { return bound(a, [&app] { return record(commands::check_auth_status(app)); }); }},
        {"get_stored_credentials", async, [](ArgReader& a, S& app) {
             return bound(a, [&app] { return record(commands::get_stored_credentials(app)); });
         }},
        {"get_stored_credentials_with_password", async, [](ArgReader& a, S& app) {
             return bound(a, [&app] { return record(commands::get_stored_credentials_with_password(app)); });
         }},
        {"clear_stored_credentials", async, [](ArgReader& a, S& app) {
             return bound(a, [&app] { return record(commands::clear_stored_credentials(app)); });
         }},
        {"upload_file", async, [](ArgReader& a, S&) {
             auto file_path = a.text("filePath");
             auto recipient_email = a.text("recipientEmail");
             auto language = a.text("language");
             return bound(a, [file_path, recipient_email, language] {
                 return record(commands::upload_file(file_path, recipient_email, language));
             });
         }},
        {"get_transfer_history", async, [](ArgReader& a, S&) { return bound(a, [] { return record(commands::get_transfer_history()); }); }},
        {"delete_transfer", async, [](ArgReader& a, S&) {
             auto transfer_id = a.text("transferId");
             return bound(a, [transfer_id] { return record(commands::delete_transfer(transfer_id)); });
         }},
        {"send_sms", async, [](ArgReader& a, S&) {
             auto phone_number = a.text("phoneNumber");
             auto password = a.secret("password");
             auto language = a.text("language");
             return bound(a, [phone_number, password, language] {
                 return record(commands::send_sms(phone_number, *password, language));
             });
         }},
    };
    return table;
}

// The index is built once from the static table and not changed afterwards, so the returned
// pointers stay valid and lookups need no lock. An unknown name gives null.
const Entry* find_entry(std::string_view name) {
    static const std::unordered_map<std::string_view, const Entry*> by_name = [] {
        std::unordered_map<std::string_view, const Entry*> map;
        // emplace keeps the first entry for a name, so a second row with the same name would still
        // be listed by command_table() but never be dispatched.
        for (const Entry& entry : entries()) map.emplace(entry.name, &entry);
        return map;
    }();
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

// Runs a bound body and sends its one answer; a body that throws is answered
// with a rejection rather than leaving the page's call open.
void run_and_reply(const Thunk& thunk, ReplyChannel& reply, std::string_view name) {
    // Declared outside the try so that it can still be sent and wiped after the body has ended,
    // however it ended.
    PlainReply outcome;
    try {
        outcome = thunk();
    } catch (const std::exception& e) {
        outcome = PlainReply::reject("command `" + std::string(name) + "` failed: " + e.what());
    } catch (...) {
        outcome = PlainReply::reject("command `" + std::string(name) + "` failed");
    }
    // Answering stays outside the try, so an exception thrown while sending is not turned into a
    // second answer.
    if (outcome.ok)
        reply.resolve(outcome.value);
    else
        reply.reject(outcome.rejection);
    // Has to follow the reply, which reads this same value; wiping earlier would send blanked
    // texts to the page.
    brenik::wipe_json_texts(outcome.value);  // a reply may carry the remembered password
    // A password the body handed on may sit in registers that a library call saved below.
    brenik::wipe_stack_below();
}

// Test builds only: BRENIK_TEST_SLOW_COMMAND="name=seconds" holds that command's answer back, so a
// window test can have calls outlast the web engine's idle times as a long decryption does.
void hold_answer_for_tests([[maybe_unused]] std::string_view name) {
#ifdef BRENIK_AUTOMATION
    const char* value = std::getenv("BRENIK_TEST_SLOW_COMMAND");
    if (value == nullptr) return;
    const std::string_view setting(value);
    const auto equals = setting.find('=');
    if (equals == std::string_view::npos || setting.substr(0, equals) != name) return;
    const long seconds = std::strtol(std::string(setting.substr(equals + 1)).c_str(), nullptr, 10);
    // With "login=30" the thread sleeps 30 seconds. "login=601" is over the limit and "login=abc"
    // parses as 0, so neither waits.
    if (seconds > 0 && seconds <= 600) std::this_thread::sleep_for(std::chrono::seconds(seconds));
#endif
}

}  // namespace

// Derived from entries() on first use, so names, order and run modes cannot drift from what is
// dispatched. The binders are left out.
const std::vector<CommandInfo>& command_table() {
    static const std::vector<CommandInfo> table = [] {
        std::vector<CommandInfo> infos;
        for (const Entry& entry : entries()) infos.push_back({entry.name, entry.runs});
        return infos;
    }();
    return table;
}

// Used by both the page handler and the argument check, so an unknown name gets the same text from
// each.
std::string unknown_command_text(std::string_view name) { return "Unknown command: " + std::string(name); }

std::optional<std::string> check_command_arguments(std::string_view name, const nlohmann::json& args) {
    const Entry* found = find_entry(name);
    if (!found) return unknown_command_text(name);
    // Binding wipes the password strings it reads, so it needs JSON it may change; the caller's
    // const arguments stay as they were.
    brenik::WipedJson<Json> own_args(args);  // a copy of the passwords, wiped with it
    ArgReader reader(found->name, *own_args);
    // A default handle is enough: binders only capture a reference to it, and the thunk is
    // destroyed before any body could use it.
    ShellHandle app;
    if (!found->bind(reader, app)) return *reader.error();
    return std::nullopt;
}

// Takes the call by value, so a caller that needs the reply or the name afterwards must copy them
// first. On false the reply has not been touched; on true it has been answered or now belongs to a
// pool task.
bool dispatch_command(CommandCall call, ShellHandle& app, WorkerPool& pool) {
    const Entry* found = find_entry(call.name);
    if (!found) return false;
    const Entry& entry = *found;
    // Views the table's literal, not call.name: the call ends with this function, while a worker
    // may use the name later.
    const std::string_view name = entry.name;

    ArgReader reader(name, *call.args);
    // Changes call.args by wiping the secrets it reads. The thunk owns its arguments from here on,
    // so nothing below reads the JSON again.
    std::optional<Thunk> thunk = entry.bind(reader, app);
    brenik::wipe_stack_below();  // the binders copied the passwords out of the call
    if (!thunk) {
        // A bad argument still counts as taken and returns true; returning false would make
        // answer_page_command reject the same call a second time.
        call.reply->reject(*reader.error());
        return true;
    }
    // The body and its answer both finish before this returns, so a slow synchronous command holds
    // up the calling thread.
    if (entry.runs == CommandRuns::Synchronously) {
        run_and_reply(*thunk, *call.reply, name);
        return true;
    }
    // The reply channel moves into the task, which keeps it alive until the worker has answered.
    pool.spawn([thunk = std::move(*thunk), reply = std::move(call.reply), name] {
        // Waits before the body starts, not between its result and the answer. Synchronous
        // commands do not pass here, so the setting has no effect on them.
        hold_answer_for_tests(name);
        run_and_reply(thunk, *reply, name);
    });
    return true;
}

void answer_page_command(CommandCall call, ShellHandle& app, WorkerPool& pool) {
    // Both are copied before the call is moved away. When dispatch_command returns false, this
    // copy of the reply is what gives the call its single answer.
    auto reply = call.reply;
    const std::string name = call.name;
    if (!dispatch_command(std::move(call), app, pool)) reply->reject(unknown_command_text(name));
}

}  // namespace vantorel_vault_lib
