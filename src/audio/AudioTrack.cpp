/*
 * Builds tracks with fresh ids and converts them to and from the plist form kept in storage.
 * Reading back is strict: the whole track is rejected when any field is missing or has the wrong
 * type.
 */
#include "audio/AudioTrack.h"

#include "foundation/Storable.h"

#include <QUuid>

namespace murmurix::audio {

AudioTrack AudioTrack::make(double duration, foundation::StoragePath path)
{
    // The id is a new random UUID, upper case and without braces, so the queue sees every made
    // track as distinct.
    return AudioTrack{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(), duration,
                      std::move(path)};
}

foundation::PlistValue AudioTrack::toStorable() const
{
    return foundation::PlistDict{{"id", id}, {"duration", duration}, {"path", path.toStorable()}};
}

std::optional<AudioTrack> AudioTrack::fromStorable(const std::optional<foundation::PlistValue>& form)
{
    if (!form || !form->asDict())
        return std::nullopt;
    const foundation::PlistDict& dict = *form->asDict();
    auto id = foundation::storedField<std::string>(dict, "id");
    auto durationIt = dict.find("duration");
    std::optional<double> duration;
    // A duration stored as either a double or an integer is accepted and read as seconds in a
    // double; any other type leaves the duration empty.
    if (durationIt != dict.end() && (durationIt->second.asDouble() || durationIt->second.asInt()))
        duration = durationIt->second.numberAsDouble();
    auto pathIt = dict.find("path");
    std::optional<foundation::StoragePath> path;
    if (pathIt != dict.end())
        path = foundation::StoragePath::fromStorable(pathIt->second);
    // A missing id, duration or path rejects the whole entry rather than filling in a default.
    if (!id || !duration || !path)
        return std::nullopt;
    return AudioTrack{*id, *duration, *path};
}

} // namespace murmurix::audio
