// Uploads, the transfer list, deletion and the password by SMS. Each command builds its own
// client with the token stored now; no failure rejects the page's call: it becomes
// `success` false with the failure's key and nulls elsewhere.
#include "commands/transfer_commands.hpp"

namespace vantorel_vault_lib::transfer_commands {
namespace {

using brenik::api::TransferClient;

// The key is copied into an owned string, so the reply does not depend on the error object that
// gave it.
Reply key_of(const brenik::BrenikError& error) { return std::string(error.localization_key()); }

// The test is for presence, not for the value, so a stored 0 stays 0 and only an absent value
// becomes null. Both branches are wrapped in Reply because a conditional expression needs one
// common type.
template <class T>
Reply value_or_null(const std::optional<T>& value) {
    return value ? Reply(*value) : Reply(nullptr);
}

TransferClient client_for(const ServiceContext& ctx) {
    return TransferClient::with_stored_token(ctx.config, ctx.token_storage());
}

}  // namespace

// The two flags come from the status text alone: "available" and "downloaded" set both, "expired"
// gives isPresent true and isActive false, and any other status gives false for both. The dates
// play no part in the flags.
Reply file_transfer_dto(const brenik::api::FileTransfer& t) {
    const bool active = t.status == "available" || t.status == "downloaded";
    Reply r = Reply::object();
    r["id"] = t.id;
    r["recipientEmail"] = t.recipient_email;
    r["originalFilename"] = t.original_filename;
    r["expiresAt"] = t.expires_at_iso;
    r["downloadedAt"] = value_or_null(t.downloaded_at_iso);
    r["fileDeletedAt"] = value_or_null(t.file_deleted_at_iso);
    r["status"] = t.status;
    r["isPresent"] = active || t.status == "expired";
    r["isActive"] = active;
    return r;
}

// Every key is written on success and on failure, so the page can read a field without testing
// whether it exists. The outcome is tested before each access to its value. storageUsed can be
// null on success too, so errorKey or success tells the cases apart.
Reply upload_file(const ServiceContext& ctx, const std::string& file_path, const std::string& recipient_email,
                  const std::string& language) {
    auto outcome = client_for(ctx).upload_file(file_path, recipient_email, language);
    Reply r = Reply::object();
    r["success"] = outcome.ok();
    r["transferId"] = outcome ? Reply(outcome->transfer_id) : Reply(nullptr);
    r["expiresAt"] = outcome ? Reply(outcome->expires_at) : Reply(nullptr);
    r["storageUsed"] = outcome ? value_or_null(outcome->storage_used) : Reply(nullptr);
    r["errorKey"] = outcome ? Reply(nullptr) : key_of(outcome.error());
    return r;
}

Reply get_transfer_history(const ServiceContext& ctx) {
    auto outcome = client_for(ctx).get_history();
    // Starts as an array so that a failed call answers an empty list rather than null.
    Reply transfers = Reply::array();
    if (outcome) {
        for (const auto& t : outcome->transfers) transfers.push_back(file_transfer_dto(t));
    }
    Reply r = Reply::object();
    r["success"] = outcome.ok();
    r["transfers"] = std::move(transfers);
    r["storageUsed"] = outcome ? value_or_null(outcome->storage_used) : Reply(nullptr);
    r["errorKey"] = outcome ? Reply(nullptr) : key_of(outcome.error());
    return r;
}

Reply delete_transfer(const ServiceContext& ctx, const std::string& transfer_id) {
    auto outcome = client_for(ctx).delete_transfer(transfer_id);
    Reply r = Reply::object();
    r["success"] = outcome.ok();
    // Two layers are unwrapped here: `*outcome` takes the optional figure out of the result, then
    // value_or_null handles an absent figure. A deletion that succeeds without a figure gives
    // success true with both storageUsed and errorKey null.
    r["storageUsed"] = outcome ? value_or_null(*outcome) : Reply(nullptr);
    r["errorKey"] = outcome ? Reply(nullptr) : key_of(outcome.error());
    return r;
}

// The password is handed on as a Secret, and the reply carries only the outcome, the remaining
// credits and the error key.
Reply send_sms(const ServiceContext& ctx, const std::string& phone_number, const brenik::Secret& password,
               const std::string& language) {
    auto outcome = client_for(ctx).send_sms(phone_number, password, language);
    Reply r = Reply::object();
    r["success"] = outcome.ok();
    r["creditsRemaining"] = outcome ? value_or_null(*outcome) : Reply(nullptr);
    r["errorKey"] = outcome ? Reply(nullptr) : key_of(outcome.error());
    return r;
}

}  // namespace vantorel_vault_lib::transfer_commands

namespace vantorel_vault_lib::commands {

Reply upload_file(const std::string& file_path, const std::string& recipient_email, const std::string& language) {
    return transfer_commands::upload_file(*current_service_context(), file_path, recipient_email, language);
}
Reply get_transfer_history() { return transfer_commands::get_transfer_history(*current_service_context()); }
Reply delete_transfer(const std::string& transfer_id) {
    return transfer_commands::delete_transfer(*current_service_context(), transfer_id);
}
Reply send_sms(const std::string& phone_number, const brenik::Secret& password, const std::string& language) {
    return transfer_commands::send_sms(*current_service_context(), phone_number, password, language);
}

}  // namespace vantorel_vault_lib::commands
