#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murmurix::foundation {

/// Builds a binary property list ("bplist00") object by object, in time and memory linear in its
/// size. Each add gives the new object's index; a container takes the indices of objects added
/// before it. Equal texts and equal UIDs are stored once. Not thread-safe; one list per writer.
class BinaryPlistWriter {
public:
    std::uint64_t text(std::string_view value);
    std::uint64_t integer(std::int64_t value);
    std::uint64_t real(double value);
    std::uint64_t boolean(bool value);
    std::uint64_t uid(std::uint64_t value);
    std::uint64_t array(const std::vector<std::uint64_t>& members);
    /// Keys must be text objects.
    std::uint64_t dictionary(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries);

    /// The property list's bytes, with `top` as its top object.
    std::string finish(std::uint64_t top) const;

private:
    enum class Kind : std::uint8_t { leaf, array, dictionary };
    struct Object {
        Kind kind;
        std::uint64_t start; // leaf: in leafBytes_; container: in refs_
        std::uint64_t size;  // leaf: bytes; container: members (a dictionary's keys then values)
    };

    std::uint64_t leaf(const std::string& bytes);
    std::uint64_t container(Kind kind, std::uint64_t count);

    std::vector<Object> objects_;
    std::string leafBytes_;
    std::vector<std::uint64_t> refs_;
    std::unordered_map<std::string, std::uint64_t> texts_;
    std::unordered_map<std::uint64_t, std::uint64_t> uids_;
};

} // namespace murmurix::foundation
