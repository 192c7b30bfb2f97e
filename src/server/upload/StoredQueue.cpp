/*
 * Rebuilds the upload queue from its two stored lists and the recordings folder: one Reader fills
 * one StoredQueue, reading held records first, then the queue, then scanning the folder, then
 * writing how many log lines went unwritten. Its set of normalized full paths is shared by every
 * step: it decides which item loses a shared file and which folder files count as unreferenced, so
 * the order of the calls in read matters. Every drop, repair and skipped file goes through note,
 * which writes only the first namedDrops lines and counts the rest.
 */
#include "server/upload/StoredQueue.h"

#include "audio/AudioRecorder.h"
#include "foundation/Debug.h"
#include "platform/opus/OpusFileEncoder.h"

#include <QFileInfo>

#include <filesystem>
#include <set>
#include <sstream>

namespace murmurix::server {

namespace {

bool fileExists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

// Purely lexical, with no file system access, so "a/./b.opus" and "a/b.opus" compare equal in the
// path set while links are not resolved.
std::string normal(const std::string& path)
{
    return std::filesystem::path(path).lexically_normal().string();
}

// Default stream formatting (six significant digits), so a stored 0 prints as "0" and 12.3 as
// "12.3" in the log lines.
std::string seconds(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Adds positivity to the recorder's own check, so a zero or negative duration is refused whatever
// that check says.
bool isRecordingDuration(double duration)
{
    return audio::AudioRecorder::isUsableTrackDuration(duration) && duration > 0;
}

// Reads the records of one stored list after another, remembering every recording an item kept
// so far refers to.
class Reader {
public:
    // Seeding the path set makes findUnreferenced skip the file in progress, and a stored item
    // naming it is dropped as naming an earlier item's recording.
    explicit Reader(const foundation::FileStorageService& files, StoredQueue& out) : files_(files), out_(out)
    {
        // The recorder owns its file in progress and restores it itself.
        if (std::optional<std::string> inProgress = files_.fullPath(audio::AudioRecorder::storagePath))
            referenced_.insert(normal(*inProgress));
    }

    void readHeld(const std::optional<foundation::PlistValue>& stored, foundation::Date now)
    {
        // A missing list gives null and the loop does not run, so an absent store reads as empty
        // without setting unreadable.
        const foundation::PlistArray* records = list(stored, "the held recordings, which are not a list");
        for (std::size_t i = 0; records && i < records->size(); ++i) {
            // One-based for the log, e.g. "held record 2 of 5".
            const std::string what = "held record " + std::to_string(i + 1) + " of " + std::to_string(records->size());
            auto held = HeldItem::read((*records)[i], now);
            if (!held) {
                unreadable(what, held.error());
                continue;
            }
            // A record without an item of its own has just been given a local id, which is
            // stored before it is sent.
            const foundation::PlistDict& dict = *(*records)[i].asDict();
            auto item = dict.find("item");
            if (item == dict.end() || UploadItem::lacksLocalId(item->second))
                out_.changed = true;
            if (keep(held.value().item, what))
                out_.held.push_back(std::move(held).value());
        }
    }

    void readQueue(const std::optional<foundation::PlistValue>& stored)
    {
        const foundation::PlistArray* records = list(stored, "the stored queue, which is not a list");
        for (std::size_t i = 0; records && i < records->size(); ++i) {
            const std::string what = "record " + std::to_string(i + 1) + " of " + std::to_string(records->size());
            auto item = UploadItem::read((*records)[i]);
            if (!item) {
                unreadable(what, item.error());
                continue;
            }
            if (UploadItem::lacksLocalId((*records)[i]))
                out_.changed = true;
            if (keep(item.value(), what))
                out_.items.push_back(std::move(item).value());
        }
    }

    /// Every recording in the folder that no kept item refers to.
    void findUnreferenced()
    {
        // Each folder file with the recording extension is normalized the same way as in keep, so
        // only paths no kept item claimed get through.
        for (const foundation::StoragePath& path : files_.files(audio::AudioRecorder::storagePath.ext)) {
            std::optional<std::string> full = files_.fullPath(path);
            if (!full || referenced_.contains(normal(*full)))
                continue;
            // A file whose duration cannot be read or is unusable is neither queued nor deleted,
            // only noted.
            std::optional<double> duration = opus::opusDuration(*full);
            if (!duration || !isRecordingDuration(*duration)) {
                note("Upload queue: left alone a file that is not a recording: " + path.withExtension());
                continue;
            }
            out_.unreferenced.push_back(audio::AudioTrack::make(*duration, path));
        }
    }

    /// Counts the lines that were not written.
    void finish()
    {
        // Written directly rather than through note, so it always appears; e.g. eight noted lines
        // give five written and "3 more".
        if (unnamed_ > 0)
            write("Upload queue: " + std::to_string(unnamed_) + " more drops and repairs like these are not listed");
    }

private:
    const foundation::PlistArray* list(const std::optional<foundation::PlistValue>& stored, const std::string& notAList)
    {
        if (!stored)
            return nullptr;
        if (const foundation::PlistArray* records = stored->asArray())
            return records;
        // A stored value that is not a list is dropped whole and marks the store unreadable, so
        // its file as it was is kept aside.
        out_.unreadable = true;
        note("Upload queue: dropped " + notAList);
        return nullptr;
    }

    void unreadable(const std::string& what, const std::string& why)
    {
        out_.unreadable = true;
        note("Upload queue: dropped " + what + ", which cannot be read: " + why);
    }

    /// Whether the item read from a record is worth keeping; repairs its duration.
    bool keep(UploadItem& item, const std::string& what)
    {
        // Checks run in order: inside the folder, present, not claimed by an earlier item, usable
        // duration.
        const std::string name = item.audioTrack.path.withExtension();
        std::optional<std::string> full = files_.fullPath(item.audioTrack.path);
        if (!full)
            return drop("Upload queue: dropped " + what + ", whose recording is outside the recordings folder: " + name);
        if (!fileExists(*full))
            return drop("Upload queue: dropped " + what + ", whose recording is gone: " + name);
        // The path is claimed before the duration check, so an item dropped for its duration still
        // keeps its file out of the unreferenced list, which is why that file stays.
        if (!referenced_.insert(normal(*full)).second)
            return drop("Upload queue: dropped " + what + ", which names the recording of an earlier item: " + name);
        // Repair example: a stored 0 with a file lasting 12.3 s sets the duration to 12.3, marks
        // the queue changed and logs "had a duration of 0 s; its recording … lasts 12.3 s".
        if (!isRecordingDuration(item.audioTrack.duration)) {
            const std::string stored = seconds(item.audioTrack.duration);
            std::optional<double> fromFile = opus::opusDuration(*full);
            if (!fromFile || !isRecordingDuration(*fromFile))
                return drop("Upload queue: dropped " + what + ", whose duration of " + stored
                            + " s is no recording's and whose file gives none; the file stays: " + name);
            item.audioTrack.duration = *fromFile;
            out_.changed = true;
            note("Upload queue: " + what + " had a duration of " + stored + " s; its recording " + name + " lasts "
                 + seconds(*fromFile) + " s");
        }
        return true;
    }

    // Marking changed makes the store be rewritten without the dropped item; the false return is
    // keep's verdict.
    bool drop(const std::string& line)
    {
        out_.changed = true;
        note(line);
        return false;
    }

    void note(const std::string& line)
    {
        // The limit counts every noted line, repairs and skipped folder files as well as drops.
        if (named_ < StoredQueue::namedDrops) {
            ++named_;
            write(line);
        } else {
            ++unnamed_;
        }
    }

    static void write(const std::string& line)
    {
        foundation::Debug::shared().print(line);
        foundation::Debug::shared().log(line);
    }

    const foundation::FileStorageService& files_;
    StoredQueue& out_;
    std::set<std::string> referenced_;
    std::size_t named_ = 0;
    std::size_t unnamed_ = 0;
};

} // namespace

// Held records must come before the queue so a held item keeps a shared file, and the folder scan
// after both so every kept item has claimed its path first.
StoredQueue StoredQueue::read(const std::optional<foundation::PlistValue>& queue,
                              const std::optional<foundation::PlistValue>& held, const foundation::FileStorageService& files,
                              foundation::Date now)
{
    StoredQueue out;
    Reader reader(files, out);
    reader.readHeld(held, now);
    reader.readQueue(queue);
    reader.findUnreferenced();
    reader.finish();
    return out;
}

} // namespace murmurix::server
