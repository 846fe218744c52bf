// The command line's error value: one English message, optionally wrapping the
// failure that caused it. Only the message is ever printed ("Error: <message>").
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "utils/errors.hpp"

namespace vantorel_vault::cli {

struct CliError {
    std::string message;
    std::optional<brenik::BrenikError> cause;

    explicit CliError(std::string text) : message(std::move(text)) {}
    CliError(std::string text, brenik::BrenikError wrapped)
        : message(std::move(text)), cause(std::move(wrapped)) {}
};

// encrypt and decrypt, when something is at the output path and --force was not given
// (found before the work, or taken by another command while it ran).
inline CliError output_exists(const std::string& output) {
    return CliError("Output file '" + output + "' already exists. Use --force to overwrite.");
}

// A value or a CliError, for the command line's own steps.
template <class T>
class [[nodiscard]] CliResult {
public:
    CliResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    CliResult(CliError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    T* operator->() { return &value(); }
    const CliError& error() const& { return std::get<1>(state_); }
    CliError&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, CliError> state_;
};

template <>
class [[nodiscard]] CliResult<void> {
public:
    CliResult() = default;
    CliResult(CliError error) : error_(std::move(error)) {}  // NOLINT: implicit
    bool ok() const { return !error_.has_value(); }
    const CliError& error() const& { return *error_; }
    CliError&& error() && { return std::move(*error_); }

private:
    std::optional<CliError> error_;
};

using CliStatus = CliResult<void>;

}  // namespace vantorel_vault::cli

// Returns the CliError of a failed CliResult expression; binds the value otherwise.
#define CLI_TRY_IMPL(tmp, decl, expr)                \
    auto tmp = (expr);                               \
    if (!tmp.ok()) return std::move(tmp).error();    \
    decl = std::move(tmp).value()
#define CLI_CONCAT_INNER(a, b) a##b
#define CLI_CONCAT(a, b) CLI_CONCAT_INNER(a, b)
#define CLI_TRY(decl, expr) CLI_TRY_IMPL(CLI_CONCAT(cli_try_, __LINE__), decl, expr)
#define CLI_CHECK(expr)                                      \
    do {                                                     \
        auto cli_check_result = (expr);                      \
        if (!cli_check_result.ok()) return std::move(cli_check_result).error(); \
    } while (0)
