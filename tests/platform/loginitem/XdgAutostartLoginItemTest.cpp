/*
 * Checks that the XDG autostart login item writes, reads back and deletes a desktop entry in the
 * config folder named by XDG_CONFIG_HOME. The fixture points that variable at a temporary folder
 * in SetUp and restores or unsets it in TearDown, so each test starts from an empty config and the
 * entry path is derived from it. The tests cover registering and unregistering, entries switched
 * off by the Hidden or GNOME keys, an autostart folder that cannot be created, and a write cut
 * short by a file size limit.
 */
#include "platform/loginitem/XdgAutostartLoginItem.h"

#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace murmurix::loginitem {
namespace {

// Points XDG_CONFIG_HOME at a private folder for one test.
class XdgAutostartLoginItemTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The string from getenv is copied into previous_ straight away, because the setenv call
        // below may invalidate that pointer.
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        if (previous) {
            previous_ = previous;
        }
        // The last argument 1 overwrites any existing value. The temp folder lives as long as the
        // fixture, so the variable never names a folder that has been removed during a test.
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    }
    void TearDown() override
    {
        // The variable goes back to exactly how it was before the test, so later tests in the same
        // process never see this fixture's temp folder.
        if (previous_) {
            setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    // This is where the entry is expected: autostart/murmurix.desktop under the redirected config.
    // The first test checks that entryPath() agrees with it.
    std::string entry() const { return config_.file("autostart/murmurix.desktop"); }
    // Overwrites the entry with raw text, as a desktop environment editing it would. Inside a void
    // helper, ASSERT_TRUE returns only from the helper, not from the test.
    void writeEntry(const QByteArray& text)
    {
        QFile file(QString::fromStdString(entry()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    test::TempDir config_;
    std::optional<std::string> previous_;
};

TEST_F(XdgAutostartLoginItemTest, RegisterWritesAnEntryThatStartsTheProgramAndUnregisterRemovesIt)
{
    // The path holds a space and a double quote, so the Exec line has to quote and escape it.
    XdgAutostartLoginItem item("/opt/Mur mix/bin/mur\"mix");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(XdgAutostartLoginItem::entryPath().toStdString(), entry());

    // registerApp returns an optional error, so EXPECT_FALSE here means the call succeeded.
    EXPECT_FALSE(item.registerApp());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    QSettings desktop(QString::fromStdString(entry()), QSettings::IniFormat);
    desktop.beginGroup("Desktop Entry");
    EXPECT_EQ(desktop.value("Type").toString(), "Application");
    EXPECT_EQ(desktop.value("Name").toString(), "Murmurix");
    QFile file(QString::fromStdString(entry()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw bytes are checked rather than a parsed value: the whole path is in quotes and the
    // inner quote is escaped with a backslash.
    EXPECT_TRUE(file.readAll().contains("\nExec=\"/opt/Mur mix/bin/mur\\\"mix\"\n"));

    EXPECT_FALSE(item.registerApp()) << "registering twice replaces the entry";
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    EXPECT_FALSE(item.unregisterApp());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(item.unregisterApp()) << "nothing to remove is no error";
}

TEST_F(XdgAutostartLoginItemTest, AnEntrySwitchedOffByTheDesktopIsNotEnabled)
{
    XdgAutostartLoginItem item("/usr/bin/murmurix");
    ASSERT_FALSE(item.registerApp());
    // Hidden counts only inside the [Desktop Entry] group. The same key under a Desktop Action
    // group leaves the entry enabled.
    const struct {
        const char* name;
        QByteArray text;
        LoginItemStatus status;
    } cases[] = {
        {"hidden", "[Desktop Entry]\nType=Application\nExec=murmurix\nHidden=true\n", LoginItemStatus::notRegistered},
        {"gnome switch off", "[Desktop Entry]\nExec=murmurix\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::notRegistered},
        {"switch in another group", "[Desktop Entry]\nExec=murmurix\n[Desktop Action x]\nHidden=true\n",
         LoginItemStatus::enabled},
        {"plain entry", "[Desktop Entry]\nExec=murmurix\n", LoginItemStatus::enabled},
    };
    // The same entry is overwritten for each case, and status changes with nothing else happening,
    // so status reads the file again on every call.
    for (const auto& c : cases) {
        writeEntry(c.text);
        EXPECT_EQ(item.status(), c.status) << c.name;
    }
}

TEST_F(XdgAutostartLoginItemTest, RegisteringReportsAConfigFolderThatCannotBeWritten)
{
    // A plain file where the autostart folder belongs.
    QFile blocker(QString::fromStdString(config_.file("autostart")));
    // A regular file named autostart sits where the folder must go, so creating the folder fails.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    XdgAutostartLoginItem item("/usr/bin/murmurix");
    const auto error = item.registerApp();
    ASSERT_TRUE(error);
    // The error message must name the autostart location so the user can find the problem.
    EXPECT_NE(error->message.find("autostart"), std::string::npos) << error->message;
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartLoginItemTest, RegisteringOntoAFullDiskFailsAndLeavesTheEntryAsItWas)
{
    XdgAutostartLoginItem item("/usr/bin/murmurix");
    const QByteArray switchedOff = "[Desktop Entry]\nExec=murmurix\nHidden=true\n";
    // The loop runs twice, with no entry and over a switched-off entry, to show that a failed
    // write neither creates a partial entry nor replaces the old one.
    for (const std::optional<QByteArray>& before : {std::optional<QByteArray>(), std::optional(switchedOff)}) {
        SCOPED_TRACE(before ? "over an entry switched off" : "no entry yet");
        // The folder is rebuilt empty in each round, so leftovers from the first round cannot
        // affect the second.
        std::filesystem::remove_all(config_.file("autostart"));
        std::filesystem::create_directory(config_.file("autostart"));
        if (before) {
            writeEntry(*before);
        }
        std::optional<LoginItemError> error;
        {
            // The limit is too small for the entry and applies only inside this block. The reads
            // below and the next round are not affected by it.
            test::FileSizeLimit full(16);
            error = item.registerApp();
        }
        ASSERT_TRUE(error);
        EXPECT_NE(error->message.find("File too large"), std::string::npos) << error->message;
        // In both rounds the result is notRegistered, because the earlier entry already had
        // Hidden=true.
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
        QFile file(QString::fromStdString(entry()));
        // A missing file maps to nullopt, so this one comparison checks both that no entry
        // appeared and that old bytes are unchanged.
        EXPECT_EQ(file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt, before);
        // The folder holds one file when an old entry was there and none otherwise. Any extra file
        // would be a leftover temporary.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_.file("autostart")), {}), before ? 1 : 0)
            << "no temporary file is left behind";
    }
}

} // namespace
} // namespace murmurix::loginitem
