// Result<T>: a value or a BrenikError, the return type of every fallible core call.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "utils/errors.hpp"

namespace brenik {

// Index 0 of the variant is the value and index 1 the error, and ok() looks only at the index. The
// implicit constructors let a function return a plain T, a BrenikError or just its kind.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(BrenikError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    Result(BrenikError::Kind kind) : state_(std::in_place_index<1>, BrenikError(kind)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Check ok() first: with NDEBUG the assert is gone, and std::get throws on a result that holds
    // an error.
    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    // Returns a reference into this Result, so move the value out before a temporary Result ends.
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const BrenikError& error() const& { assert(!ok()); return std::get<1>(state_); }
    BrenikError&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

private:
    std::variant<T, BrenikError> state_;
};

// There is no value to keep, so an empty optional means success and "return {};" reports it.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(BrenikError error) : error_(std::move(error)) {}  // NOLINT: implicit
    Result(BrenikError::Kind kind) : error_(BrenikError(kind)) {}  // NOLINT

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const BrenikError& error() const& { assert(!ok()); return *error_; }
    BrenikError&& error() && { assert(!ok()); return std::move(*error_); }

private:
    std::optional<BrenikError> error_;
};

using Status = Result<void>;

}  // namespace brenik

// Propagates the error of a Result-returning expression; binds the value otherwise.
#define BRENIK_CONCAT_INNER(a, b) a##b
// The extra level lets __LINE__ expand to its number before ## pastes it.
#define BRENIK_CONCAT(a, b) BRENIK_CONCAT_INNER(a, b)
// Not wrapped in a block, because decl must stay visible to the code after it. It is therefore
// several statements and cannot be the body of an if without braces.
#define BRENIK_TRY_IMPL(tmp, decl, expr)           \
    auto tmp = (expr);                             \
    if (!tmp.ok()) return std::move(tmp).error();  \
    decl = std::move(tmp).value()
// The line number keeps the temporaries of several uses in one scope apart, so put only one on a
// line.
#define BRENIK_TRY(decl, expr) BRENIK_TRY_IMPL(BRENIK_CONCAT(brenik_try_, __LINE__), decl, expr)
// For a Status, which has no value() to bind. The loop makes it a single statement and keeps its
// variable local.
#define BRENIK_CHECK(expr)                                                   \
    do {                                                                     \
        auto brenik_check_result = (expr);                                   \
        if (!brenik_check_result.ok()) return std::move(brenik_check_result).error(); \
    } while (0)
