/*
 * Keeps the whole dictionary as one nested QVariantMap value in QSettings under rootKey. Each
 * PlistValue is converted to a QVariant of the matching kind and back again. load reads and
 * converts that map; save writes it, syncs at once and reports the settings status. Both are
 * called through the caching base class, which the constructor primes with loadCache.
 */
#include "foundation/XUserDefaultsStorageService.h"

#include <QVariant>

#include <limits>

namespace murmurix::foundation {

namespace {

QVariant toVariant(const PlistValue& value)
{
    struct Visitor {
        // Null is stored as a nullptr variant. fromVariant maps both Nullptr and UnknownType, an
        // invalid variant, back to PlistNull.
        QVariant operator()(const PlistNull&) const { return QVariant::fromValue(nullptr); }
        QVariant operator()(bool b) const { return b; }
        // Integers are stored as qint64, so the full 64-bit range survives the round trip.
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

/// Puts the value into `out`; false for a kind no stored value has. (An out parameter rather than
/// an optional: GCC 12 at -O3 wrongly warns about the variant moved into an optional.)
bool fromVariant(const QVariant& variant, PlistValue& out)
{
    switch (variant.typeId()) {
    case QMetaType::Nullptr:
    case QMetaType::UnknownType:
        out = PlistNull{};
        return true;
    case QMetaType::Bool:
        out = variant.toBool();
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        out = std::int64_t(variant.toLongLong());
        return true;
    case QMetaType::ULongLong:
        // Values above INT64_MAX cannot be held; for example, 2^63 is refused. Anything at or
        // below it passes through toLongLong unchanged.
        if (variant.toULongLong() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = std::int64_t(variant.toLongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        out = variant.toDouble();
        return true;
    case QMetaType::QString:
        out = variant.toString().toStdString();
        return true;
    case QMetaType::QVariantList: {
        PlistArray array;
        for (const QVariant& element : variant.toList())
            if (PlistValue value; fromVariant(element, value))
                array.push_back(std::move(value));
        out = std::move(array);
        return true;
    }
    case QMetaType::QVariantMap: {
        PlistDict dict;
        const QVariantMap map = variant.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (PlistValue value; fromVariant(it.value(), value))
                dict.emplace(it.key().toStdString(), std::move(value));
        out = std::move(dict);
        return true;
    }
    default:
        return false;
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
    // Checking the type first means fromVariant below takes its QVariantMap branch and yields a
    // dictionary, so asDict() is not null.
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    PlistValue value;
    fromVariant(stored, value);
    return *value.asDict();
}

bool XUserDefaultsStorageService::save(const PlistDict& dict, const std::string& rootKey)
{
    settings_.setValue(QString::fromStdString(rootKey), toVariant(PlistValue(dict)));
    // sync writes now, so status() reflects this save rather than a later flush.
    settings_.sync();
    return settings_.status() == QSettings::NoError;
}

} // namespace murmurix::foundation
