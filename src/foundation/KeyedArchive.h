#pragma once

#include "foundation/PlistValue.h"

#include <optional>
#include <string>

namespace murmurix::foundation {

/// Why a keyed archive could not be read whole.
enum class KeyedArchiveError {
    notPropertyList, ///< not a binary property list, or a truncated or garbled one
    notKeyedArchive, ///< a property list, but without the archiver's $top/$objects layout
    badReference,    ///< a reference outside $objects, or one that leads back into itself
    unsupportedValue, ///< an object of a kind a stored value never has (data, date, unknown class)
    /// nesting deeper than any stored value, or shared objects that would expand to far more
    /// values than the file holds references
    tooLarge
};

/// What reading a keyed archive gave. `root` is everything that could be read: nothing when the
/// layout itself is broken; with damage further down, the parts that could not be read are left
/// out (an array element dropped, a dictionary entry dropped). `error` and `message` describe the
/// first damage met; both are empty when the archive was read whole.
struct KeyedArchiveReading {
    std::optional<PlistValue> root;
    std::optional<KeyedArchiveError> error;
    std::string message;
};

/// The keyed-archive form of a property-list value: a binary property list in the archiver's
/// layout ($archiver "NSKeyedArchiver", $version 100000, $top {root: UID}, $objects starting with
/// "$null"). Dictionaries and arrays are objects of the classes NSDictionary and NSArray that refer
/// to their members by UID; texts and numbers (which keep their kind) are plain entries of
/// $objects; the null value is a reference to "$null". Pure functions, any thread.
namespace KeyedArchive {

/// The archive bytes of `root`.
std::string write(const PlistValue& root);

/// Reads archive bytes. Never throws; a damaged archive gives what could be read (see above).
/// Each archive object is decoded once and copied where it is shared; the work is bounded by a
/// small multiple of the references the file holds, so a small file cannot ask for gigabytes.
KeyedArchiveReading read(const std::string& bytes);

} // namespace KeyedArchive

} // namespace murmurix::foundation
