#pragma once

#include "foundation/XCachingStorageService.h"

#include <QSettings>

namespace murmurix::foundation {

/// A store kept in the user defaults (QSettings) under the key `rootKey`, as one map whose values
/// keep their kinds. No store of the application uses it; it exists for stores that belong with
/// the settings. Main thread only.
class XUserDefaultsStorageService : public XCachingStorageService {
public:
    /// `settings` must outlive the store.
    XUserDefaultsStorageService(std::string rootKey, QSettings& settings, runtime::Scheduler& scheduler);

protected:
    /// The map under `rootKey`; nothing when the key holds anything else.
    std::optional<PlistDict> load(const std::string& rootKey) override;
    /// Writes the map under `rootKey` and syncs the settings.
    bool save(const PlistDict& dict, const std::string& rootKey) override;

private:
    QSettings& settings_;
};

} // namespace murmurix::foundation
