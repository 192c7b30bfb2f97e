#pragma once

#include <QTemporaryDir>

#include <string>

namespace murmurix::test {

/// A folder that lives as long as the test and is removed with it.
class TempDir {
public:
    TempDir() { dir_.setAutoRemove(true); }
    std::string path() const { return dir_.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }

private:
    QTemporaryDir dir_;
};

} // namespace murmurix::test
