#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace murmurix::apiserver {

/// The file a stand-in keeps its state in ("state.json" in a folder of its own), so that a
/// restart finds the accounts and sign-ins a local run of the app relies on.
///
/// Every save replaces the whole file atomically: a stand-in killed in the middle of one leaves
/// the previous state. Main thread only, like the stand-in.
class StateFile {
public:
    explicit StateFile(const QString& folder);

    QString path() const { return path_; }

    /// The kept state: null when nothing was kept yet. On failure returns nothing and tells why
    /// in `error`; the file is left as it is.
    std::optional<nlohmann::json> load(std::string& error) const;
    /// Replaces the kept state; the problem, or nothing when it is on disk.
    std::optional<std::string> save(const nlohmann::json& state) const;

private:
    QString folder_;
    QString path_;
};

} // namespace murmurix::apiserver
