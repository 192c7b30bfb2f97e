#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <deque>
#include <optional>
#include <string>

namespace murmurix::apiserver {

/// One injected fault: what happens to the next `remaining` calls of a path.
struct Fault {
    enum class Kind {
        Status,     ///< answer `status` with `body` (the default body is a JSON error), unhandled
        Malformed,  ///< answer `status` (200 unless given) with a body that is not JSON, unhandled
        Empty,      ///< answer `status` (200 unless given) with an empty body, unhandled
        Delay,      ///< handle the call normally after `delayMs`
        Drop,       ///< close the connection in the middle of the answer, unhandled
    };
    std::string method;  ///< empty: any method
    std::string path;    ///< exact path, or a prefix when it ends with "*"
    Kind kind = Kind::Status;
    int status = 500;
    std::optional<QByteArray> body;
    QByteArray location; ///< for the kind status: sent as the "Location" header (a redirect)
    int delayMs = 0;     ///< for every kind: wait this long before answering
    int remaining = 1;

    bool matches(const std::string& requestMethod, const std::string& requestPath) const;
    std::string kindName() const;
    nlohmann::json toJson() const;
    /// Reads a fault from the control call's body; fills `problem` when it cannot.
    static std::optional<Fault> fromJson(const nlohmann::json& object, std::string& problem);
};

/// The pending faults, consulted in the order they were added. Main thread only.
class FaultTable {
public:
    void add(Fault fault) { faults_.push_back(std::move(fault)); }
    /// The first pending fault that matches the call, counted as used; nothing when none does.
    std::optional<Fault> take(const std::string& method, const std::string& path);
    void clear() { faults_.clear(); }
    nlohmann::json toJson() const;

private:
    std::deque<Fault> faults_;
};

} // namespace murmurix::apiserver
