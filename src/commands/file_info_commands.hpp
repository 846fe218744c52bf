// get_file_info (a .cry header summarised without decrypting) and get_file_size.
#pragma once

#include "commands/command_bodies.hpp"
#include "models/brenik_doc.hpp"

namespace vantorel_vault_lib::commands::file_info_commands {

// FileInfoResponse {version, cipherAlgo, encryptionMode, kdfAlgo, fileName, isStreaming,
// chunkCount, encryptedSize, supportsCertificate} of a header.
Reply file_info_response(const brenik::BrenikDoc& doc);

}  // namespace vantorel_vault_lib::commands::file_info_commands
