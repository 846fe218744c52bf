// The transfer and SMS commands over a given service context; the dispatcher's bodies
// (command_bodies.hpp) call these with the current context.
#pragma once

#include <string>

#include "api/transfer.hpp"
#include "commands/command_bodies.hpp"
#include "commands/service_context.hpp"

namespace vantorel_vault_lib::transfer_commands {

using commands::Reply;
using commands::ServiceContext;

// One transfer as the page sees it, with the two flags its status gives.
Reply file_transfer_dto(const brenik::api::FileTransfer& transfer);

Reply upload_file(const ServiceContext& ctx, const std::string& file_path, const std::string& recipient_email,
                  const std::string& language);
Reply get_transfer_history(const ServiceContext& ctx);
Reply delete_transfer(const ServiceContext& ctx, const std::string& transfer_id);
Reply send_sms(const ServiceContext& ctx, const std::string& phone_number, const brenik::Secret& password,
               const std::string& language);

}  // namespace vantorel_vault_lib::transfer_commands
