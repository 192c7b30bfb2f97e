/*
 * Defines faults and the table that hands them out. A fault is read from the control call's JSON
 * and checked for each field's type and range. It matches calls by method and by exact path or
 * path prefix, and can be written back out as JSON for listings. The table consults pending faults
 * in the order they were added and counts each use. A fault is removed once its count runs out.
 */
#include "api-server/FaultTable.h"

#include <array>
#include <utility>

namespace murmurix::apiserver {

using nlohmann::json;

namespace {

// One table serves both directions, name to kind in fromJson and kind to name in kindName, so the
// two can never disagree.
constexpr std::array<std::pair<Fault::Kind, const char*>, 5> kKindNames{{
    {Fault::Kind::Status, "status"},
    {Fault::Kind::Malformed, "malformed"},
    {Fault::Kind::Empty, "empty"},
    {Fault::Kind::Delay, "delay"},
    {Fault::Kind::Drop, "drop"},
}};

} // namespace

bool Fault::matches(const std::string& requestMethod, const std::string& requestPath) const
{
    if (!method.empty() && method != requestMethod)
        return false;
    if (!path.empty() && path.back() == '*')
        return requestPath.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
    return requestPath == path;
}

std::string Fault::kindName() const
{
    for (const auto& [k, name] : kKindNames) {
        if (k == kind)
            return name;
    }
    // Reached only if a kind were missing from kKindNames.
    return "status";
}

json Fault::toJson() const
{
    // "count" reports the uses left, not the number first given.
    json out = {{"path", path}, {"kind", kindName()}, {"status", status}, {"delayMs", delayMs}, {"count", remaining}};
    if (!method.empty())
        out["method"] = method;
    if (body)
        out["body"] = body->toStdString();
    if (!location.isEmpty())
        out["location"] = location.toStdString();
    return out;
}

std::optional<Fault> Fault::fromJson(const json& object, std::string& problem)
{
    Fault fault;
    // An optional key that is absent returns true and leaves out unchanged; a required key that is
    // absent, or a value that is not a string, sets problem and returns false.
    auto text = [&](const char* key, std::string& out, bool required) {
        auto it = object.find(key);
        if (it == object.end()) {
            if (required)
                problem = std::string("missing key \"") + key + "\"";
            return !required;
        }
        if (!it->is_string()) {
            problem = std::string("\"") + key + "\" must be a string";
            return false;
        }
        out = it->get<std::string>();
        return true;
    };
    // An absent key keeps the field's default; a value that is not an integer, or is out of range,
    // fails with a message that gives the bounds.
    auto integer = [&](const char* key, int& out, int minimum, int maximum) {
        auto it = object.find(key);
        if (it == object.end())
            return true;
        if (!it->is_number_integer() || it->get<std::int64_t>() < minimum || it->get<std::int64_t>() > maximum) {
            problem = std::string("\"") + key + "\" must be an integer from " + std::to_string(minimum) + " to "
                + std::to_string(maximum);
            return false;
        }
        out = static_cast<int>(it->get<std::int64_t>());
        return true;
    };

    std::string kind;
    if (!text("path", fault.path, true) || !text("kind", kind, true) || !text("method", fault.method, false))
        return std::nullopt;
    if (fault.path.empty() || fault.path.front() != '/') {
        problem = "\"path\" must start with \"/\"";
        return std::nullopt;
    }
    bool known = false;
    for (const auto& [k, name] : kKindNames) {
        if (kind == name) {
            fault.kind = k;
            known = true;
        }
    }
    if (!known) {
        problem = "\"kind\" must be one of status, malformed, empty, delay, drop";
        return std::nullopt;
    }
    // Set before "status" is read, so a status given in the body still overrides this 200 default.
    if (fault.kind == Kind::Malformed || fault.kind == Kind::Empty)
        fault.status = 200;
    if (!integer("status", fault.status, 100, 599) || !integer("delayMs", fault.delayMs, 0, 600000)
        || !integer("count", fault.remaining, 1, 1000000))
        return std::nullopt;
    // The key must be present, but 0 is accepted; such a delay fault is then answered at once,
    // without a timer.
    if (fault.kind == Kind::Delay && !object.contains("delayMs")) {
        problem = "a delay needs \"delayMs\"";
        return std::nullopt;
    }
    // Rejected for any other kind, because answer() reads the body only for status faults.
    if (auto it = object.find("body"); it != object.end()) {
        if (fault.kind != Kind::Status || !it->is_string()) {
            problem = "\"body\" is a string, and only for the kind status";
            return std::nullopt;
        }
        fault.body = QByteArray::fromStdString(it->get<std::string>());
    }
    if (auto it = object.find("location"); it != object.end()) {
        if (fault.kind != Kind::Status || !it->is_string()) {
            problem = "\"location\" is a string, and only for the kind status";
            return std::nullopt;
        }
        fault.location = QByteArray::fromStdString(it->get<std::string>());
    }
    return fault;
}

std::optional<Fault> FaultTable::take(const std::string& method, const std::string& path)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->matches(method, path))
            continue;
        // The copy keeps its count from before the decrement, and the stored fault is erased once
        // its count reaches 0, letting a later matching fault take effect.
        Fault fault = *it;
        if (--it->remaining == 0)
            faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

json FaultTable::toJson() const
{
    json out = json::array();
    for (const Fault& fault : faults_)
        out.push_back(fault.toJson());
    return out;
}

} // namespace murmurix::apiserver
