// The bodies of the page's 33 commands, as the dispatcher calls them.
//
// The dispatcher (src/app/dispatcher.cpp) extracts and checks every argument
// before a body runs, so a body receives typed values only and never rejects a
// call for a missing or mistyped argument. A body answers its reply record as an
// ordered_json value: every key written, in the record's order, absent values
// as null. Four commands resolve with a plain value or reject with a text; they
// answer a PlainReply.
//
// Where the bodies live:
//   src/commands/commands.cpp          settings and certificate commands
//   src/commands/encrypt_commands.cpp  encrypt_file
//   src/commands/decrypt_commands.cpp  the three decryption commands
//   src/commands/file_info_commands.cpp get_file_info, get_file_size
//   src/commands/clipboard_commands.cpp copy_to_clipboard, clear_clipboard
//   src/commands/platform_commands.cpp get_platform, get_transfer_limits, get_stored_credentials
//   src/commands/account_commands.cpp  sign-in, remembered login, account maintenance
//   src/commands/transfer_commands.cpp uploads, transfer list, deletion, SMS
//
// Threads: synchronous bodies run on the main thread inside the dispatch;
// asynchronous ones on a worker thread (many may run at once). Work that must
// run on the main thread goes through ShellHandle::call_on_main_thread or
// vantorel_vault_lib::call_on_main_thread (src/runtime/main_thread.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/shell_handle.hpp"
#include "utils/secret.hpp"

namespace vantorel_vault_lib::commands {

using Reply = nlohmann::ordered_json;

// The reply of get_file_info, get_file_size, copy_to_clipboard and clear_clipboard:
// a value the call resolves with, or a text it is rejected with.
struct PlainReply {
    bool ok = true;
    Reply value;            // when ok (null for the clipboard commands)
    std::string rejection;  // when not ok

    static PlainReply resolve(Reply v) { return PlainReply{true, std::move(v), {}}; }
    static PlainReply reject(std::string text) { return PlainReply{false, nullptr, std::move(text)}; }
};

// The optional `certificateParams` argument of encrypt_file, read by the dispatcher
// (an object with the two keys, each missing/null or a text, or an array of exactly
// two elements, each null or a text). The recipient counts only when both are non-empty.
struct CertificateParams {
    std::optional<std::string> recipient_serial_number;
    std::optional<std::string> recipient_common_name;
};

// ---- Structured-argument readers (owned by the settings and certificate code) ----
// The dispatcher calls these before the body runs: none means the value reads,
// a text is the reader's error and the call is rejected with it. The bodies then
// read the same JSON value again with the same reader.

// `settings` of save_settings: a JSON object (or array of the twelve values).
std::optional<std::string> check_vault_settings_argument(const nlohmann::json& value);
// `certificate` of save_identity, when not null: a CertificateDetail object or array.
std::optional<std::string> check_certificate_detail_argument(const nlohmann::json& value);

// ---- Synchronous commands (main thread, inside the dispatch) ----

Reply get_settings(ShellHandle& app);                                        // SettingsResponse
Reply save_settings(ShellHandle& app, const nlohmann::json& settings);       // SettingsResponse
Reply save_identity(ShellHandle& app, const std::optional<nlohmann::json>& certificate);  // SettingsResponse
Reply list_certificates();                                                   // CertificateListResponse
Reply list_identity_certificates();                                          // CertificateListResponse
Reply import_certificate(const std::string& file_path);                      // CertificateImportResponse
Reply import_p12_certificate(const std::string& file_path, const brenik::Secret& password);
Reply get_platform();         // the string "linux"
Reply get_transfer_limits();  // TransferLimits
Reply logout(ShellHandle& app);                                // AccountActionResponse
Reply check_auth_status(ShellHandle& app);                     // AuthStatusResponse
Reply get_stored_credentials(ShellHandle& app);                // StoredCredentialsResponse
Reply get_stored_credentials_with_password(ShellHandle& app);  // StoredCredentialsWithPasswordResponse
Reply clear_stored_credentials(ShellHandle& app);              // null, or an AccountActionResponse failure

// ---- Asynchronous commands (worker thread) ----

Reply encrypt_file(ShellHandle& app, const std::string& file_path,
                   const std::optional<std::string>& output_path,
                   const std::optional<CertificateParams>& certificate_params,
                   const std::string& encryption_mode);  // EncryptionResponse
Reply decrypt_file(const std::string& file_path, const brenik::Secret& password,
                   const std::optional<std::string>& output_path);  // DecryptionResponse
Reply decrypt_file_with_certificate(ShellHandle& app, const std::string& file_path,
                                    const std::string& certificate_serial_number,
                                    const std::string& certificate_common_name,
                                    std::shared_ptr<const brenik::Secret> certificate_password,
                                    const std::optional<std::string>& output_path);
Reply decrypt_file_with_any_certificate(ShellHandle& app, const std::string& file_path,
                                        std::shared_ptr<const brenik::Secret> p12_password,
                                        const std::optional<std::string>& output_path);
PlainReply get_file_info(const std::string& file_path);  // FileInfoResponse, or a text
PlainReply get_file_size(const std::string& file_path);  // unsigned size, or a text
PlainReply copy_to_clipboard(const brenik::Secret& text);  // null, or a text
PlainReply clear_clipboard();                            // null, or a text

Reply login(ShellHandle& app, const std::string& email, const brenik::Secret& password);
Reply login_and_save(ShellHandle& app, const std::string& email, const brenik::Secret& password);
Reply auto_login(ShellHandle& app);  // LoginResponse
Reply create_account(const std::string& username, const brenik::Secret& password,
                     const std::string& email, const std::string& language);  // AccountActionResponse
Reply forgot_password(const std::string& email, const std::string& language);
Reply verify_reset_code(const std::string& email, const std::string& code,
                        const brenik::Secret& new_password);
Reply change_password(ShellHandle& app, const brenik::Secret& current_password,
                      const brenik::Secret& new_password);
Reply upload_file(const std::string& file_path, const std::string& recipient_email,
                  const std::string& language);  // UploadResponse
Reply get_transfer_history();                    // TransferHistoryResponse
Reply delete_transfer(const std::string& transfer_id);  // DeleteTransferResponse
Reply send_sms(const std::string& phone_number, const brenik::Secret& password,
               const std::string& language);  // SmsResponse

// ---- Helpers the bodies share ----

// The remembered e-mail address (secret item "vantorel-vault" / "user-email"), or none
// when it is missing, unreadable or not UTF-8. Never fails.
std::optional<std::string> credentials_get_email();

}  // namespace vantorel_vault_lib::commands
