#include "foundation/KeyedArchive.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace murmurix::foundation::KeyedArchive {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

constexpr const char* archiverName = "NSKeyedArchiver";
constexpr std::uint64_t archiverVersion = 100000;
constexpr const char* nullMarker = "$null";
// Deeper nesting than any stored record has; the bound keeps a crafted file from exhausting the stack.
constexpr int maxDepth = 200;

plist_t classNames(const char* name)
{
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string(name));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    return classes;
}

/// Flattens a value tree into $objects. Containers take their slot before their members, as the
/// platform archiver numbers them; class descriptions and equal texts are shared.
class Writer {
public:
    Writer() : objects_(plist_new_array()) { append(plist_new_string(nullMarker)); }

    std::uint64_t encode(const PlistValue& value)
    {
        return std::visit([this](const auto& v) { return encodeValue(v); }, value.storage());
    }

    plist_t takeObjects() { return objects_.release(); }

private:
    std::uint64_t append(plist_t node)
    {
        plist_array_append_item(objects_.get(), node);
        return count_++;
    }

    std::uint64_t classRef(const char* name)
    {
        auto it = classes_.find(name);
        if (it != classes_.end())
            return it->second;
        plist_t description = plist_new_dict();
        plist_dict_set_item(description, "$classname", plist_new_string(name));
        plist_dict_set_item(description, "$classes", classNames(name));
        return classes_[name] = append(description);
    }

    std::uint64_t encodeValue(const PlistNull&) { return 0; }
    std::uint64_t encodeValue(bool b) { return append(plist_new_bool(b ? 1 : 0)); }
    // libplist keeps integers as 64-bit patterns and writes any pattern above 2^32 in eight
    // bytes, which a binary property list reads as a signed integer: negatives survive.
    std::uint64_t encodeValue(std::int64_t i) { return append(plist_new_uint(std::uint64_t(i))); }
    std::uint64_t encodeValue(double d) { return append(plist_new_real(d)); }
    // Equal texts share one object, as the platform archiver's do: every record repeats its keys.
    std::uint64_t encodeValue(const std::string& s)
    {
        auto it = texts_.find(s);
        if (it != texts_.end())
            return it->second;
        return texts_[s] = append(plist_new_string(s.c_str()));
    }

    std::uint64_t encodeValue(const PlistArray& array)
    {
        plist_t object = plist_new_dict(); // owned by $objects once appended
        std::uint64_t index = append(object);
        plist_t members = plist_new_array();
        for (const PlistValue& element : array)
            plist_array_append_item(members, plist_new_uid(encode(element)));
        plist_dict_set_item(object, "NS.objects", members);
        plist_dict_set_item(object, "$class", plist_new_uid(classRef("NSArray")));
        return index;
    }

    std::uint64_t encodeValue(const PlistDict& dict)
    {
        plist_t object = plist_new_dict(); // owned by $objects once appended
        std::uint64_t index = append(object);
        plist_t keys = plist_new_array();
        plist_t values = plist_new_array();
        for (const auto& [key, value] : dict) {
            plist_array_append_item(keys, plist_new_uid(encodeValue(key)));
            plist_array_append_item(values, plist_new_uid(encode(value)));
        }
        plist_dict_set_item(object, "NS.keys", keys);
        plist_dict_set_item(object, "NS.objects", values);
        plist_dict_set_item(object, "$class", plist_new_uid(classRef("NSDictionary")));
        return index;
    }

    PlistPtr objects_;
    std::uint64_t count_ = 0;
    std::map<std::string, std::uint64_t> classes_;
    std::map<std::string, std::uint64_t> texts_;
};

std::optional<std::uint64_t> uidOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_UID)
        return std::nullopt;
    std::uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

std::optional<std::string> stringOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (!text)
        return std::nullopt;
    std::string result(text);
    free(text);
    return result;
}

bool isArray(plist_t node) { return node && plist_get_node_type(node) == PLIST_ARRAY; }

// libplist finds an element of a parsed array by walking from the start, so indexing in a loop
// would be quadratic: take the elements once, in order.
std::vector<plist_t> itemsOf(plist_t array)
{
    std::vector<plist_t> items;
    items.reserve(plist_array_get_size(array));
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    for (plist_t item = nullptr;;) {
        plist_array_next_item(array, iter, &item);
        if (!item)
            break;
        items.push_back(item);
    }
    free(iter);
    return items;
}

/// Rebuilds the value tree from $objects, leaving out what it cannot read and noting the first damage.
class Reader {
public:
    Reader(plist_t objects, KeyedArchiveReading& reading) : objects_(itemsOf(objects)), reading_(reading) {}

    std::optional<PlistValue> decodeRef(plist_t reference, int depth)
    {
        auto uid = uidOf(reference);
        if (!uid)
            return fail(KeyedArchiveError::badReference, "a member is not a reference");
        return decode(*uid, depth);
    }

private:
    std::optional<PlistValue> fail(KeyedArchiveError error, const std::string& message)
    {
        if (!reading_.error) {
            reading_.error = error;
            reading_.message = message;
        }
        return std::nullopt;
    }

    std::optional<PlistValue> decode(std::uint64_t uid, int depth)
    {
        if (uid == 0)
            return PlistValue(PlistNull{});
        if (uid >= objects_.size())
            return fail(KeyedArchiveError::badReference, "reference " + std::to_string(uid) + " is outside $objects");
        if (depth > maxDepth)
            return fail(KeyedArchiveError::badReference, "objects nest deeper than " + std::to_string(maxDepth));
        for (std::uint64_t open : open_)
            if (open == uid)
                return fail(KeyedArchiveError::badReference, "object " + std::to_string(uid) + " contains itself");

        plist_t node = objects_[uid];
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return PlistValue(std::int64_t(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PlistValue(d);
        }
        case PLIST_STRING:
            return PlistValue(*stringOf(node));
        case PLIST_DICT: {
            open_.push_back(uid);
            auto value = decodeObject(uid, node, depth);
            open_.pop_back();
            return value;
        }
        default:
            return fail(KeyedArchiveError::unsupportedValue, "object " + std::to_string(uid) + " is of an unsupported kind");
        }
    }

    std::optional<PlistValue> decodeObject(std::uint64_t uid, plist_t node, int depth)
    {
        std::optional<std::string> className;
        if (auto classUid = uidOf(plist_dict_get_item(node, "$class")); classUid && *classUid < objects_.size()) {
            plist_t description = objects_[*classUid];
            if (plist_get_node_type(description) == PLIST_DICT)
                className = stringOf(plist_dict_get_item(description, "$classname"));
        }
        if (!className)
            return fail(KeyedArchiveError::badReference, "object " + std::to_string(uid) + " has no class");

        if (*className == "NSDictionary" || *className == "NSMutableDictionary")
            return decodeDictionary(uid, node, depth);
        if (*className == "NSArray" || *className == "NSMutableArray")
            return decodeArray(uid, node, depth);
        if (*className == "NSString" || *className == "NSMutableString") {
            if (auto text = stringOf(plist_dict_get_item(node, "NS.string")))
                return PlistValue(*text);
            return fail(KeyedArchiveError::unsupportedValue, "text object " + std::to_string(uid) + " has no text");
        }
        if (*className == "NSNull")
            return PlistValue(PlistNull{});
        return fail(KeyedArchiveError::unsupportedValue, "object " + std::to_string(uid) + " is of the unsupported class " + *className);
    }

    std::optional<PlistValue> decodeArray(std::uint64_t uid, plist_t node, int depth)
    {
        plist_t members = plist_dict_get_item(node, "NS.objects");
        if (!isArray(members))
            return fail(KeyedArchiveError::notKeyedArchive, "array " + std::to_string(uid) + " has no members list");
        PlistArray array;
        for (plist_t member : itemsOf(members))
            if (auto element = decodeRef(member, depth + 1))
                array.push_back(std::move(*element));
        return PlistValue(std::move(array));
    }

    std::optional<PlistValue> decodeDictionary(std::uint64_t uid, plist_t node, int depth)
    {
        plist_t keys = plist_dict_get_item(node, "NS.keys");
        plist_t values = plist_dict_get_item(node, "NS.objects");
        if (!isArray(keys) || !isArray(values))
            return fail(KeyedArchiveError::notKeyedArchive, "dictionary " + std::to_string(uid) + " has no keys or members list");
        const std::vector<plist_t> keyRefs = itemsOf(keys);
        const std::vector<plist_t> valueRefs = itemsOf(values);
        if (keyRefs.size() != valueRefs.size())
            fail(KeyedArchiveError::notKeyedArchive, "dictionary " + std::to_string(uid) + " has unequal key and value counts");
        PlistDict dict;
        for (std::size_t i = 0; i < std::min(keyRefs.size(), valueRefs.size()); ++i) {
            auto key = decodeRef(keyRefs[i], depth + 1);
            if (!key)
                continue;
            if (!key->asString()) {
                fail(KeyedArchiveError::unsupportedValue, "dictionary " + std::to_string(uid) + " has a key that is not a text");
                continue;
            }
            if (auto value = decodeRef(valueRefs[i], depth + 1))
                dict.insert_or_assign(*key->asString(), std::move(*value));
        }
        return PlistValue(std::move(dict));
    }

    const std::vector<plist_t> objects_;
    KeyedArchiveReading& reading_;
    std::vector<std::uint64_t> open_;
};

} // namespace

std::string write(const PlistValue& root)
{
    Writer writer;
    std::uint64_t rootUid = writer.encode(root);

    PlistPtr archive(plist_new_dict());
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(rootUid));
    plist_dict_set_item(archive.get(), "$archiver", plist_new_string(archiverName));
    plist_dict_set_item(archive.get(), "$version", plist_new_uint(archiverVersion));
    plist_dict_set_item(archive.get(), "$top", top);
    plist_dict_set_item(archive.get(), "$objects", writer.takeObjects());

    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(archive.get(), &bytes, &length);
    std::string result(bytes ? bytes : "", bytes ? length : 0);
    plist_to_bin_free(bytes);
    return result;
}

KeyedArchiveReading read(const std::string& bytes)
{
    KeyedArchiveReading reading;
    auto failWith = [&reading](KeyedArchiveError error, std::string message) {
        reading.error = error;
        reading.message = std::move(message);
        return reading;
    };

    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()
        || !plist_is_binary(bytes.data(), std::uint32_t(bytes.size())))
        return failWith(KeyedArchiveError::notPropertyList, "not a binary property list");
    plist_t parsed = nullptr;
    plist_from_bin(bytes.data(), std::uint32_t(bytes.size()), &parsed);
    PlistPtr archive(parsed);
    if (!archive)
        return failWith(KeyedArchiveError::notPropertyList, "the property list is truncated or garbled");

    if (plist_get_node_type(archive.get()) != PLIST_DICT
        || stringOf(plist_dict_get_item(archive.get(), "$archiver")) != std::optional<std::string>(archiverName))
        return failWith(KeyedArchiveError::notKeyedArchive, "not a keyed archive");
    plist_t objects = plist_dict_get_item(archive.get(), "$objects");
    if (!isArray(objects) || plist_array_get_size(objects) == 0
        || stringOf(plist_array_get_item(objects, 0)) != std::optional<std::string>(nullMarker))
        return failWith(KeyedArchiveError::notKeyedArchive, "the archive's $objects list is missing or does not start with $null");
    plist_t top = plist_dict_get_item(archive.get(), "$top");
    plist_t rootRef = top && plist_get_node_type(top) == PLIST_DICT ? plist_dict_get_item(top, "root") : nullptr;
    if (!uidOf(rootRef))
        return failWith(KeyedArchiveError::notKeyedArchive, "the archive has no root object");

    Reader reader(objects, reading);
    reading.root = reader.decodeRef(rootRef, 0);
    return reading;
}

} // namespace murmurix::foundation::KeyedArchive
