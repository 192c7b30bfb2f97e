/*
 * Tests the device identifier. A hardware address is repeated to fill a UUID, a simulated sysfs
 * network tree picks which interface supplies that address, and uuidText gives the canonical form.
 * addInterface lays out each fake interface with an address file, a type file and, for physical
 * buses, a device link. macAddressDeviceUUID then has to prefer a built-in interface, pass over
 * virtual or non-matching ones, and give none when nothing usable remains.
 */
#include "foundation/DeviceIdentifier.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace murmurix;
namespace fs = std::filesystem;

namespace {

// The identifier the six-byte address 0a:1b:2c:3d:4e:5f yields; several cases below reach it by
// different routes.
const char* const workedExampleId = "0A1B2C3D-4E5F-0A1B-2C3D-4E5F0A1B2C3D";

// Maps an absent identifier to "none" so every case compares as text.
std::string idText(const std::optional<QUuid>& uuid)
{
    return uuid ? foundation::uuidText(*uuid) : "none";
}

enum class Bus { pci, usb, virtualOnly };

struct Nic {
    std::string name;
    std::string address;
    Bus bus = Bus::pci;
    // Type "1" is what the chooser accepts; cases that must be passed over set another value.
    std::string type = "1";
};

// Lays out interfaces the way the kernel does: /sys/class/net/<name> links to the interface's
// folder under /sys/devices, whose `device` link (physical interfaces only) points back up to
// the device's folder, on a PCI or a USB bus.
void addInterface(const fs::path& sys, const Nic& nic, int index)
{
    // Index-based slots give each interface its own device folder, so two plug-in adapters never
    // share one.
    std::string slot = std::to_string(index);
    fs::path device;
    if (nic.bus == Bus::pci)
        device = sys / "devices/pci0000:00" / ("0000:00:1c." + slot);
    else if (nic.bus == Bus::usb)
        device = sys / "devices/pci0000:00/0000:00:14.0/usb2" / ("2-" + slot) / ("2-" + slot + ":1.0");
    else
        device = sys / "devices/virtual";
    fs::path dir = device / "net" / nic.name;
    fs::create_directories(dir);
    std::ofstream(dir / "address") << nic.address << "\n";
    std::ofstream(dir / "type") << nic.type << "\n";
    // Virtual interfaces get no device link; that missing link marks them as not physical.
    if (nic.bus != Bus::virtualOnly)
        fs::create_directory_symlink("../../../" + device.filename().string(), dir / "device");
    fs::create_directories(sys / "class/net");
    fs::create_directory_symlink(dir, sys / "class/net" / nic.name);
}

} // namespace

TEST(DeviceIdentifierTest, AddressBytesBecomeAStableIdentifier)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> address;
        const char* id;
    };
    // Bytes are repeated in order until 32 hex digits are filled, then cut. Six bytes give
    // 0a1b2c3d4e5f, then 0a1b2c3d4e5f, then 0a1b2c3d. One byte repeats sixteen times, seventeen
    // bytes lose the last, and no bytes give no identifier.
    const Case cases[] = {
        {"worked example", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, workedExampleId},
        {"one byte doubles up to 32 digits", {0xab}, "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB"},
        {"eight bytes fill exactly twice", {1, 2, 3, 4, 5, 6, 7, 8}, "01020304-0506-0708-0102-030405060708"},
        {"long address is cut at 32 digits",
            {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x12},
            "FFEEDDCC-BBAA-9988-7766-554433221100"},
        {"no bytes", {}, "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(idText(foundation::deviceUUIDFromAddress(c.address)), c.id) << c.name;
        // Asking twice must give the same identifier; nothing random goes into it.
        EXPECT_EQ(idText(foundation::deviceUUIDFromAddress(c.address)), c.id) << c.name << " (again)";
    }
}

TEST(DeviceIdentifierTest, ChoosesTheBuiltInInterfaceOfASysTree)
{
    struct Case {
        const char* name;
        std::vector<Nic> nics;
        const char* id;
    };
    // A PCI interface wins over a USB one wherever each sorts. Among interfaces of the same kind
    // the first by name wins, as eno1 over wlp2s0 and enxb over enxc. Interfaces without a device
    // link, a non-matching type, or an unreadable or empty address give none.
    const Case cases[] = {
        {"worked example", {{"eno1", "0a:1b:2c:3d:4e:5f"}}, workedExampleId},
        {"first built-in by name wins over the second",
            {{"wlp2s0", "11:11:11:11:11:11"}, {"eno1", "0a:1b:2c:3d:4e:5f"}}, workedExampleId},
        {"built-in wins over a plug-in adapter that sorts first",
            {{"enx001122334455", "00:11:22:33:44:55", Bus::usb}, {"wlp2s0", "0a:1b:2c:3d:4e:5f"}}, workedExampleId},
        {"two plug-in adapters do not hide the built-in one",
            {{"enxa", "aa:aa:aa:aa:aa:aa", Bus::usb}, {"enxb", "bb:bb:bb:bb:bb:bb", Bus::usb},
                {"wlp2s0", "0a:1b:2c:3d:4e:5f"}},
            workedExampleId},
        {"only a plug-in adapter still yields",
            {{"enxb", "0a:1b:2c:3d:4e:5f", Bus::usb}, {"enxc", "cc:cc:cc:cc:cc:cc", Bus::usb}}, workedExampleId},
        {"loopback and virtual interfaces are passed over",
            {{"lo", "00:00:00:00:00:00", Bus::virtualOnly, "772"}, {"docker0", "02:42:ac:11:00:02", Bus::virtualOnly},
                {"veth1", "0e:0e:0e:0e:0e:0e", Bus::virtualOnly}},
            "none"},
        {"a physical interface that is not Ethernet-like is passed over",
            {{"ib0", "80:00:00:48:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0f:a1:b2", Bus::pci, "32"}}, "none"},
        {"an unreadable address gives none", {{"eno1", "not-an-address"}}, "none"},
        {"an empty address gives none", {{"eno1", ""}}, "none"},
        {"no interface at all", {}, "none"},
    };
    for (const Case& c : cases) {
        test::TempDir sys;
        int index = 0;
        for (const Nic& nic : c.nics)
            addInterface(sys.path(), nic, index++);
        EXPECT_EQ(idText(foundation::macAddressDeviceUUID(sys.path())), c.id) << c.name;
    }
}

TEST(DeviceIdentifierTest, CanonicalTextIsUpperCaseWithoutBraces)
{
    auto id = foundation::deviceUUIDFromAddress({0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
    ASSERT_TRUE(id);
    // QUuid parses the lower-case form to the same value as the upper-case text below.
    EXPECT_EQ(*id, QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-0a1b-2c3d-4e5f0a1b2c3d")));
    EXPECT_EQ(foundation::uuidText(*id), workedExampleId);
}
