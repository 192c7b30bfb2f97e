#pragma once

#include "foundation/XStorageService.h"
#include "platform/runtime/Scheduler.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace murmurix::foundation {

/// A store that keeps every value in memory and saves the whole dictionary through its back end:
/// once per burst of changes, 1.0 s after the main thread handled the first change of the burst,
/// or at once on sync(). The base class loads nothing and saves nothing; subclasses override
/// load() and save() and call loadCache() at the end of their constructor. A back end may finish
/// a save later, off the main thread (waitForSaves() then waits for it).
///
/// Changes not yet saved are written when the application quits (QCoreApplication::aboutToQuit,
/// hooked at construction when an application object exists); an application shell that ends
/// the process another way calls flush() first.
///
/// Main thread only, like the scheduler's work. Releasing a store cancels its pending save.
class XCachingStorageService : public XStorageService {
public:
    static constexpr runtime::Milliseconds saveDelay{1000};

    XCachingStorageService(std::string rootKey, runtime::Scheduler& scheduler);
    ~XCachingStorageService() override;

    void setStorable(std::optional<PlistValue> form, const std::string& key) override;
    std::optional<PlistValue> storable(const std::string& key) const override;
    /// Cancels the pending delayed save, saves the whole store and leaves it clean.
    void sync() override;
    /// Posts `done` with the outcome of the last save: this store's own saves are done before
    /// sync() returns.
    void whenSaved(std::function<void(bool written)> done) override;
    /// Keeps nothing: this store loads nothing.
    std::optional<std::string> keepLoadedCopy(const std::string&) override { return std::nullopt; }
    /// Saves at once when a change has not been saved yet, then waits until every save is done.
    void flush();
    /// Blocks until the saves already handed to the back end are done; at once when none is.
    virtual void waitForSaves() {}

    const std::string& rootKey() const { return rootKey_; }
    /// True while a delayed save is arranged and has not run yet.
    bool isSyncScheduled() const { return isSyncScheduled_; }
    /// The storable forms of every stored value.
    const PlistDict& cacheDic() const { return cacheDic_; }

protected:
    /// The stored dictionary, or nothing when there is none.
    virtual std::optional<PlistDict> load(const std::string& rootKey);
    /// Writes the whole dictionary, or takes it to be written later; false when it could not.
    virtual bool save(const PlistDict& dict, const std::string& rootKey);
    /// Fills the cache from load(); a constructor of the base cannot reach the subclass's load().
    void loadCache();
    /// A save taken to be written later failed: the next change, sync or quit tries again.
    void saveFailed() { hasUnsavedChanges_ = true; }

private:
    void scheduleSync();
    void syncNow() { sync(); }

    PlistDict cacheDic_;
    bool isSyncScheduled_ = false;
    bool hasUnsavedChanges_ = false;
    bool lastSaveOk_ = true;
    std::string rootKey_;
    runtime::Scheduler& scheduler_;
    std::optional<runtime::TimerId> pendingSave_;
    // Posted work holds this weakly: it must do nothing once the store is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    QObject quitHook_;
};

} // namespace murmurix::foundation
