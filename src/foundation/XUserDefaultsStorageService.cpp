#include "foundation/XUserDefaultsStorageService.h"

#include <QVariant>

#include <limits>

namespace murmurix::foundation {

namespace {

QVariant toVariant(const PlistValue& value)
{
    struct Visitor {
        QVariant operator()(const PlistNull&) const { return QVariant::fromValue(nullptr); }
        QVariant operator()(bool b) const { return b; }
        QVariant operator()(std::int64_t i) const { return qint64(i); }
        QVariant operator()(double d) const { return d; }
        QVariant operator()(const std::string& s) const { return QString::fromStdString(s); }
        QVariant operator()(const PlistArray& array) const
        {
            QVariantList list;
            for (const PlistValue& element : array)
                list.append(toVariant(element));
            return list;
        }
        QVariant operator()(const PlistDict& dict) const
        {
            QVariantMap map;
            for (const auto& [key, element] : dict)
                map.insert(QString::fromStdString(key), toVariant(element));
            return map;
        }
    };
    return std::visit(Visitor{}, value.storage());
}

/// Nothing for a kind no stored value has.
std::optional<PlistValue> fromVariant(const QVariant& variant)
{
    switch (variant.typeId()) {
    case QMetaType::Nullptr:
    case QMetaType::UnknownType:
        return PlistValue(PlistNull{});
    case QMetaType::Bool:
        return PlistValue(variant.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return PlistValue(std::int64_t(variant.toLongLong()));
    case QMetaType::ULongLong:
        if (variant.toULongLong() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return PlistValue(std::int64_t(variant.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return PlistValue(variant.toDouble());
    case QMetaType::QString:
        return PlistValue(variant.toString().toStdString());
    case QMetaType::QVariantList: {
        PlistArray array;
        for (const QVariant& element : variant.toList())
            if (auto value = fromVariant(element))
                array.push_back(std::move(*value));
        return PlistValue(std::move(array));
    }
    case QMetaType::QVariantMap: {
        PlistDict dict;
        const QVariantMap map = variant.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (auto value = fromVariant(it.value()))
                dict.emplace(it.key().toStdString(), std::move(*value));
        return PlistValue(std::move(dict));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

XUserDefaultsStorageService::XUserDefaultsStorageService(std::string rootKey, QSettings& settings, runtime::Scheduler& scheduler)
    : XCachingStorageService(std::move(rootKey), scheduler), settings_(settings)
{
    loadCache();
}

std::optional<PlistDict> XUserDefaultsStorageService::load(const std::string& rootKey)
{
    const QVariant stored = settings_.value(QString::fromStdString(rootKey));
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    auto value = fromVariant(stored);
    return *value->asDict();
}

bool XUserDefaultsStorageService::save(const PlistDict& dict, const std::string& rootKey)
{
    settings_.setValue(QString::fromStdString(rootKey), toVariant(PlistValue(dict)));
    settings_.sync();
    return settings_.status() == QSettings::NoError;
}

} // namespace murmurix::foundation
