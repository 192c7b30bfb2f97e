#include "api-server/StateFile.h"

#include "platform/files/DurableWrite.h"

#include <QDir>
#include <QFile>

namespace murmurix::apiserver {

using nlohmann::json;

StateFile::StateFile(const QString& folder)
    : folder_(folder)
    , path_(QDir(folder).filePath(QStringLiteral("state.json")))
{
}

std::optional<json> StateFile::load(std::string& error) const
{
    QFile file(path_);
    // A missing file is not an error: null tells the caller that nothing was kept yet.
    if (!file.exists())
        return json();
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString().toStdString();
        return std::nullopt;
    }
    // Parsing without exceptions yields a discarded value on bad JSON; a top-level array or scalar
    // is rejected too.
    json state = json::parse(file.readAll().toStdString(), nullptr, false);
    if (state.is_discarded() || !state.is_object()) {
        error = "it is not a JSON object";
        return std::nullopt;
    }
    return state;
}

std::optional<std::string> StateFile::save(const json& state) const
{
    if (!QDir().mkpath(folder_))
        return "cannot create the folder " + folder_.toStdString();
    // A full disk fails the change instead of leaving a short file that stops the next start.
    if (std::optional<QString> why = files::replaceFile(path_, QByteArray::fromStdString(state.dump(2) + "\n")))
        return "cannot write " + path_.toStdString() + ": " + why->toStdString();
    return std::nullopt;
}

} // namespace murmurix::apiserver
