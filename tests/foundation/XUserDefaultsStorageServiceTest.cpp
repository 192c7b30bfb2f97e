/*
 * Checks XUserDefaultsStorageService, which keeps the whole store as one map under a single key of
 * a QSettings INI file. Values written with setStorable and sync must come back with their kinds
 * unchanged after a restart, and anything but a map under that key loads as empty.
 */
#include "foundation/XUserDefaultsStorageService.h"
#include "platform/runtime/VirtualScheduler.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>

using namespace murmurix;
using namespace murmurix::foundation;

TEST(XUserDefaultsStorageServiceTest, ValuesKeepTheirKindsAcrossARestart)
{
    // The smallest int64 and a UTF-8 text with an accented letter check that neither the number
    // nor the text bytes change on the way through the INI file. A null and an empty array nested
    // inside a map must survive too.
    const PlistDict values{
        {"flag", true},
        {"ints", PlistArray{0, -1, std::numeric_limits<std::int64_t>::min()}},
        {"double", 2.0},
        {"text", "t\xc3\xa9xt"},
        {"record", PlistDict{{"absent", PlistNull{}}, {"nested", PlistArray{}}}},
    };
    runtime::VirtualScheduler scheduler;
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("settings.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        XUserDefaultsStorageService store("xStorage", settings, scheduler);
        for (const auto& [key, value] : values)
            store.setStorable(value, key);
        store.sync();
    }
    // A new QSettings reads the file again after the first one has gone with the block.
    QSettings settings(path, QSettings::IniFormat);
    XUserDefaultsStorageService store("xStorage", settings, scheduler);
    EXPECT_EQ(store.cacheDic(), values);
}

TEST(XUserDefaultsStorageServiceTest, AnythingButAMapUnderTheKeyLoadsEmpty)
{
    runtime::VirtualScheduler scheduler;
    test::TempDir dir;
    QSettings settings(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat);
    settings.setValue("xStorage", QVariantList{1, 2});
    XUserDefaultsStorageService store("xStorage", settings, scheduler);
    EXPECT_TRUE(store.cacheDic().empty());
}
