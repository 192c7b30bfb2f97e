/*
 * Holds either a T (index 0) or an E (index 1) in one variant. The implicit constructors let a
 * bare value or error be returned where a Result is expected, so T and E must be distinct types.
 */
#pragma once

#include <utility>
#include <variant>

namespace murmurix::server {

/// A value or the error that stands in its place.
template <typename T, typename E>
class Result {
public:
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : storage_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(storage_); }
    T& value() { return std::get<0>(storage_); }
    const E& error() const { return std::get<1>(storage_); }

private:
    std::variant<T, E> storage_;
};

} // namespace murmurix::server
