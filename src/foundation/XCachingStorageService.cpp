#include "foundation/XCachingStorageService.h"

#include <QCoreApplication>

namespace murmurix::foundation {

XCachingStorageService::XCachingStorageService(std::string rootKey, runtime::Scheduler& scheduler)
    : rootKey_(std::move(rootKey)), scheduler_(scheduler)
{
    // Without this, changes made less than a second before the end would be lost. Direct: the
    // signal comes on the main thread, where the store lives.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &quitHook_, [this] { flush(); }, Qt::DirectConnection);
}

XCachingStorageService::~XCachingStorageService()
{
    if (pendingSave_)
        scheduler_.cancel(*pendingSave_);
}

void XCachingStorageService::loadCache()
{
    cacheDic_ = load(rootKey_).value_or(PlistDict{});
}

std::optional<PlistDict> XCachingStorageService::load(const std::string&)
{
    return PlistDict{};
}

bool XCachingStorageService::save(const PlistDict&, const std::string&)
{
    return true;
}

void XCachingStorageService::setStorable(std::optional<PlistValue> form, const std::string& key)
{
    if (form)
        cacheDic_.insert_or_assign(key, std::move(*form));
    else
        cacheDic_.erase(key);
    hasUnsavedChanges_ = true;
    scheduleSync();
}

std::optional<PlistValue> XCachingStorageService::storable(const std::string& key) const
{
    auto it = cacheDic_.find(key);
    if (it == cacheDic_.end())
        return std::nullopt;
    return it->second;
}

void XCachingStorageService::sync()
{
    if (pendingSave_) {
        scheduler_.cancel(*pendingSave_);
        pendingSave_.reset();
    }
    hasUnsavedChanges_ = false;
    lastSaveOk_ = save(cacheDic_, rootKey_);
    if (!lastSaveOk_)
        hasUnsavedChanges_ = true; // kept in memory; the next change, sync or quit tries again
    isSyncScheduled_ = false;
}

void XCachingStorageService::whenSaved(std::function<void(bool written)> done)
{
    scheduler_.post([done = std::move(done), ok = lastSaveOk_] { done(ok); });
}

void XCachingStorageService::flush()
{
    if (hasUnsavedChanges_)
        sync();
    waitForSaves();
}

void XCachingStorageService::scheduleSync()
{
    // Posted even on the main thread, so the burst's one save is timed from when the main queue
    // reaches the first change; a save already arranged keeps its time.
    scheduler_.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired() || isSyncScheduled_)
            return;
        isSyncScheduled_ = true;
        pendingSave_ = scheduler_.after(saveDelay, [this, alive] {
            if (alive.expired())
                return;
            pendingSave_.reset();
            syncNow();
        });
    });
}

} // namespace murmurix::foundation
